#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

// Reads an internal tool's command line word by word. A word equal, exactly,
// to one of the tool's flags is that flag and never a value; any other word
// is a value of the current flag (ignored before the first flag). So flags
// may come in any order and more than once.
//
//     ToolArguments arguments({{"-channels", ToolArguments::LIST}, {"-save", ToolArguments::SINGLE}},
//                             task->arguments);
//     arguments.Values("-channels"); arguments.Value("-save");
class ToolArguments
{
public:
    enum Kind {
        // Every value is kept, in order. A flag whose values the tool ignores
        // is declared as a list and asked with IsSet.
        LIST,
        // The last value replaces earlier ones.
        SINGLE,
        // Turns on where it appears and leaves the current flag as it was.
        SWITCH
    };

    ToolArguments(std::initializer_list<std::pair<QString, Kind>> flags, const QStringList& words);

    // The values of a list flag, or the one value of a single flag.
    QStringList Values(const QString& flag) const;
    // The value of a single flag (the last value of a list), or `fallback`
    // when the flag had none.
    QString Value(const QString& flag, const QString& fallback = QString()) const;
    // Whether the flag appeared at all.
    bool IsSet(const QString& flag) const;

private:
    QHash<QString, Kind> kinds;
    QHash<QString, QStringList> values;
};
