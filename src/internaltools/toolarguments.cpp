/*
 * Parses the word list once, in the constructor, against the declared flags into a hash from flag
 * to values; Values, Value and IsSet only read that hash.
 */
#include "internaltools/toolarguments.h"

ToolArguments::ToolArguments(std::initializer_list<std::pair<QString, Kind>> flags, const QStringList& words)
{
    for (const auto& flag : flags)
        kinds.insert(flag.first, flag.second);
    QString current;
    for (const QString& word : words) {
        const auto kind = kinds.constFind(word);
        if (kind != kinds.cend()) {
            // Inserting the key even with no value makes IsSet true for a bare flag. A SWITCH
            // leaves `current` alone, so with "-a x -s y" (-a a LIST, -s a SWITCH) -a gets "x" and
            // "y".
            values[word];
            if (*kind != SWITCH)
                current = word;
            continue;
        }
        if (current.isEmpty())
            continue;
        QStringList& list = values[current];
        // For SINGLE, "-save a b" keeps only "b".
        if (kinds.value(current) == SINGLE)
            list = QStringList{word};
        else
            list.append(word);
    }
}

QStringList ToolArguments::Values(const QString& flag) const
{
    return values.value(flag);
}

QString ToolArguments::Value(const QString& flag, const QString& fallback) const
{
    const QStringList list = values.value(flag);
    return list.isEmpty() ? fallback : list.last();
}

bool ToolArguments::IsSet(const QString& flag) const
{
    return values.contains(flag);
}
