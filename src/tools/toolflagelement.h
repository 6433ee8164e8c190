#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QObject>

#include <optional>

class QGridLayout;
class QLabel;
class QLayoutItem;
class QValidator;
class QWidget;
class QXmlStreamReader;
class QXmlStreamWriter;
class Tool;
class ToolFlag;
class VolumeIndex;

// One value element of a tool flag: a fixed text, a tagged path, an input
// chosen from upstream outputs, a check box or a group of channel boxes, a
// line edit, a combo box and its options, a directory button, a directory
// list and its entries. The element owns the widget that edits it; the
// widget's state is the element's value when arguments are built. It is the
// Qt parent of its validators; its widget, while no settings dialog holds it,
// is kept without parent and deleted with it. A plain object, not a widget: a
// pipeline of thousands of steps holds tens of thousands of elements.
class ToolFlagElement : public QObject
{
    Q_OBJECT

public:
    enum ElementType {
        ELEMENT_UNKNOWN = 0,
        ELEMENT_STATIC = 1,
        ELEMENT_PATH = 2,
        ELEMENT_INPUTBOX = 3,
        ELEMENT_CHECKBOX = 4,
        ELEMENT_LINEEDIT = 5,
        ELEMENT_COMBOBOX = 6,
        ELEMENT_OPTION = 7,
        ELEMENT_DIRBUTTON = 9,
        ELEMENT_LISTBOX = 10,
        ELEMENT_LISTBOXELEMENT = 11
    };

    ToolFlagElement(ToolFlag* flag, ToolFlagElement* parent);
    // A Static element without parent holding `value` (flag values forced
    // for one run).
    ToolFlagElement(ToolFlag* flag, const QString& value);
    ~ToolFlagElement() override;

    QString value;
    QString channel;
    QStringList format;
    int elementType = ELEMENT_UNKNOWN;
    int slices = 0;
    int control = 0;
    QLayoutItem* item = nullptr;
    ToolFlagElement* parent = nullptr;
    QList<QObject*> ownedObjects;
    ToolFlag* toolFlag = nullptr;

    // What a DirButton's file dialog is made of. Each click of the button
    // makes a new dialog from it and deletes it once answered: a dialog kept
    // and run again leaves its completer's popup over the settings dialog.
    struct FileDialogSettings
    {
        // Where the dialog starts: the directory of the catalog's "dirtype"
        // when read, then the one the last dialog was left in.
        QString directory;
        QString filter;
        // Picks a file; otherwise a directory.
        bool files = false;
    };
    // Set for a DirButton read from a catalog or copied from one.
    std::optional<FileDialogSettings> fileDialog;

    // The kind of a value element's (lower-cased) name.
    static int TypeFromName(const QString& lowerName);

    // Reads one element from its start tag; leaves the reader on the token
    // after the start tag. Also re-reads a saved record into this element.
    void ReadXml(QXmlStreamReader& reader);
    ToolFlagElement* Clone(ToolFlag* newFlag, ToolFlagElement* newParent) const;

    // The element's arguments for one index (null: a run without index);
    // false when a control section or slice it needs is missing.
    bool AppendArguments(QStringList& args, VolumeIndex* index, const QString& imageName, Tool* tool);
    void AppendValues(QStringList& values, VolumeIndex* index, const QString& imageName, bool isControl, Tool* tool);

    // The channel into which the element writes its flag's output for
    // `index` ("Tiled_C01" for "Tiled_%Channel"): a channel the run creates.
    // Empty when the element writes into the current channel or no output.
    QString OutputChannel(VolumeIndex* index) const;

    // The element's widget, or null before a settings dialog first made it.
    QWidget* Widget() const;
    void UpdateEnabled();
    bool IsDisabled() const;
    void ConnectDependency(ToolFlag* dependent, const QString& code);
    void ConnectFilterDependency(ToolFlag* dependent);

    // Makes or refreshes the element's widget. With a settings dialog the
    // widget is placed into the dialog's grids (found by their form names)
    // and reports edits to its FlagsChanged slots; without one it is only
    // made and kept by the element. False when an input box of an
    // Argument or Checkbox flag has no entry.
    bool CreateWidget(QWidget* dialog, const QList<QVariant>& candidates);

    // The name of the saved record this kind of element writes, lower-cased;
    // empty for the kinds that write none.
    QString RecordName() const;
    // Writes the record of the element's current value (see WidgetValues);
    // nothing for kinds that write none.
    void WriteXml(QXmlStreamWriter& writer) const;
    // Reads this element's saved record up to its end tag: the value, or for
    // a combo box its index. Returns the entries of a saved list.
    QStringList ReadRecord(QXmlStreamReader& reader);

private:
    // The validator of a line edit element (its first one), or null.
    QValidator* Validator() const;
    // A validator of the same kind, shared by all elements, for records.
    const QValidator* RecordValidator() const;
    bool CreateInputBox(QWidget* dialog, const QList<QVariant>& candidates);
    bool CreateCheckBox(QWidget* dialog);
    bool CreateLineEdit(QWidget* dialog);
    bool CreateComboBox(QWidget* dialog);
    bool CreateOption();
    bool CreateDirButton(QWidget* dialog);
    // Runs a new file dialog for the DirButton; a choice goes to the parent
    // element's widget.
    void ChooseFile();
    bool CreateListBox(QWidget* dialog);
    bool CreateListBoxElement();
    // Whether the element's widget holds places the user chose with a
    // directory button of its own: a volume's, not the tool's.
    bool HoldsChosenPlaces() const;

    // Steps that every maker shares.
    void AdoptWidget(QWidget* widget);
    QGridLayout* Grid(QWidget* dialog) const;
    void Refresh(QWidget* host, bool followFlag);
    void PlaceAtNextColumn(QWidget* dialog);
    void AddDescriptionLabel(QWidget* dialog) const;

    void ReadValidator(const QString& kind);
    // The kind of the element's validator ("int", "double", "percent",
    // "percentorint"); empty without one.
    QString validatorKind;
    void ReadFileDialog(const QString& dirType, const QString& filter, bool files);
    void InputValues(QStringList& values, VolumeIndex* index, const QString& channelName, bool isControl, Tool* tool);
    // The values the widget shows; without a widget, the values it would be
    // made with (a step read from a file keeps its record until its settings
    // are first needed).
    void WidgetValues(QStringList& values) const;
    void InitialValues(QStringList& values) const;
    // A combo box's entries and the index of the selected one, from its
    // widget or as its widget would be made.
    QStringList ComboEntries(int* selected) const;
};
