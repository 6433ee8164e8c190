#pragma once

#include "tools/flagtable.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

class ProcessSettings;
class QXmlStreamReader;
class QXmlStreamWriter;
class Tool;
class ToolData;
class ToolFlagElement;
class VolumeIndex;

// A flag's dependency on another flag of the same tool: the other flag's text
// and either a wildcard pattern matched against the other flag's selected
// input, or a digit "0" to "3" (bit 0: reacts when the other flag is checked,
// bit 1: switches this flag on).
struct FlagDependency
{
    QString flag;
    QString code;
};

// One command-line flag of a catalog tool: its text, kind, description,
// dependencies and the value elements that give its values and widgets.
// Every alias works on its own deep copies (Clone).
class ToolFlag : public QObject
{
    Q_OBJECT

public:
    enum FlagType { FLAG_CHECKBOX = 0, FLAG_ARGUMENT = 1, FLAG_INPUTBOX = 2 };

    explicit ToolFlag(const QString& flag);
    // A flag forced on for one run, with one fixed value per entry.
    ToolFlag(const QString& flag, const QStringList& values);
    ~ToolFlag() override;

    QString flag;
    QString offFlag;
    QList<ToolFlagElement*> elements;
    QString type;
    QString name;
    QString description;
    QString moreInfo;
    bool checked = false;
    bool required = false;
    bool advanced = false;
    int column = 0;
    int row = 0;
    QList<FlagDependency> dependencies;
    int flagType = -1;
    int order = 0;

    // Reads a flag element of a catalog; numbers it among the basic or the
    // advanced flags of its tool. What the catalog gets wrong without
    // costing the flag is added to `problems`.
    static ToolFlag* Create(QXmlStreamReader& reader, int* basicCount, int* advancedCount,
                            QStringList* problems = nullptr);
    // Reads a catalog flag element; false when its kind differs from the
    // kind already known.
    bool ReadXml(QXmlStreamReader& reader, QStringList* problems = nullptr);
    ToolFlagElement* CreateElement(ToolFlagElement* parent, QXmlStreamReader& reader);
    ToolFlag* Clone() const;

    // Makes or refreshes the widgets of every element (see
    // ToolFlagElement::CreateWidget); false when an input box of an Argument
    // or Checkbox flag has no entry.
    bool CreateWidgets(QWidget* dialog, const QHash<QString, QList<QVariant>>& candidates);
    void SetupDependencies(const FlagTable& flags);
    // False when the flag's input box, as an Argument or Checkbox flag's
    // one, would offer nothing, given the input types that have candidates.
    bool InputsOffered(const QSet<QString>& types) const;
    // Takes the element widgets out of the dialog's layouts and out of the
    // dialog, so that they outlive it; their elements keep them.
    void TakeBackWidgets(ProcessSettings* dialog);

    // The saved record of the flag's current values: its kind, state and
    // text, and one record per element widget.
    void WriteXml(QXmlStreamWriter& writer) const;
    // Reads a saved record into this flag, each element record into the
    // element that wrote it; false, with nothing read, when the record is
    // of another kind than the flag.
    bool ReadRecord(QXmlStreamReader& reader);

    // Appends the flag's group (its text, then its values) for one index;
    // false when an element cannot give its values for it.
    bool AppendArguments(QStringList& args, VolumeIndex* index, const QString& imageName, Tool* tool);

    // Whether the flag names the file of `declared`, one of `tool`'s declared
    // outputs: through "%Save" (the output of its name, the first for none)
    // or as the same tagged path.
    bool Writes(const ToolData& declared, const Tool* tool) const;

    // The channel into which the flag writes its output for `index`, when
    // that is not the current channel (see ToolFlagElement::OutputChannel).
    QString OutputChannel(VolumeIndex* index) const;

    // The control sections the flag's elements need: 0 none, N the nearest N,
    // -1 the whole chain, -2 the chain without its root.
    int RequiredControls() const;
    static bool ControlOverrides(int candidate, int current);

public slots:
    void CheckedEnables(int state);
    void CheckedDisables(int state);
    void UncheckedEnables(int state);
    void UncheckedDisables(int state);
    void IndexChanged(const QString& text);

private:
    // Kind and on state of a flag element or saved record; false when the
    // kind differs from the one already known.
    bool ReadKind(QXmlStreamReader& reader);
    // ReadKind, then the catalog's own attributes: the input type, the output
    // name, required, advanced and the off text.
    bool ReadHeader(QXmlStreamReader& reader);
    // Makes the entries of a saved list the entry elements of `list`, in order.
    void ReplaceListEntries(ToolFlagElement* list, const QStringList& entries);
    void StateChanged(int state, bool whenChecked, bool value);
    void SetChecked(bool on);
    void ReadDependency(QXmlStreamReader& reader);
};
