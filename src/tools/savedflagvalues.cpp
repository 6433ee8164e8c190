// Saved flag records: the values a user set in a tool's settings dialog,
// written per alias into the pipeline file and the preferences file, and
// read back into an alias's copies of the catalog flags.
#include "door/filedoor.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "volume/volume.h"
#include "workbench/vorlgui.h"

#include <QComboBox>
#include <QScopeGuard>
#include <QValidator>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// The record text of an input box's selection: the selected candidate as
// text, or the text of an entry without data ("Specify...", "Disabled"), so
// that those choices are restored too; empty when nothing is selected.
QString SelectedInput(const QComboBox* box)
{
    const int index = box->currentIndex();
    if (index < 0)
        return QString();
    const QVariant data = box->itemData(index, Qt::UserRole);
    return data.isValid() ? ToolData::VariantText(data) : box->itemText(index);
}

} // namespace

void Tool::WriteXml(QXmlStreamWriter& writer, bool buildWidgets)
{
    if (!currentAlias)
        currentAlias = GetAlias(0);
    FlagTable& aliasFlags = currentAlias->CustomArgs();
    if (buildWidgets) {
        // Every element gets an up-to-date widget, the one thing a record reads.
        QList<VolumeIndex*> indices = VorlGui::GetSelectedIndices(runOnSection, false);
        QList<VolumeIndex*>* previous = selection;
        selection = &indices;
        const auto restore = qScopeGuard([this, previous]() { selection = previous; });
        ExecuteSettingsDialog(aliasFlags, false);
    }

    writer.writeStartElement(QStringLiteral("Tool"));
    writer.writeAttribute(QStringLiteral("type"), QString::number(toolType));
    writer.writeAttribute(QStringLiteral("id"), QString::number(currentAlias->Id()));
    for (const QString& key : aliasFlags.keys()) {
        const ToolFlag* flag = overrideArgs && overrideArgs->contains(key) ? overrideArgs->value(key)
                                                                           : aliasFlags.value(key);
        flag->WriteXml(writer);
    }
    writer.writeEndElement();
}

void Tool::SaveCustomArgs()
{
    const QDir toolsDir = Volume::ToolsDir(false);
    const QString path = toolsDir.absoluteFilePath(QStringLiteral("ToolPreferences.xml"));
    try {
        FileDoor::WriteXml(toolsDir, path, QString(),
                           [this](QXmlStreamWriter& writer) {
                               writer.setAutoFormatting(true);
                               writer.writeStartDocument();
                               writer.writeStartElement(QStringLiteral("Tools"));
                               QList<int> uids = toolList.keys();
                               std::sort(uids.begin(), uids.end());
                               for (const int uid : std::as_const(uids)) {
                                   // This tool's dialog is open: its widgets hold the values to save.
                                   Tool* tool = toolList.value(uid);
                                   tool->WriteXml(writer, tool != this);
                               }
                               writer.writeEndElement();
                               writer.writeEndDocument();
                           });
    } catch (const QString&) {
        // A preferences file that cannot be written is passed over in silence.
    }
}

void ToolFlag::WriteXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(flagType == FLAG_CHECKBOX   ? QStringLiteral("Checkbox")
                             : flagType == FLAG_ARGUMENT ? QStringLiteral("Argument")
                                                         : QStringLiteral("InputBox"));
    // An InputBox flag is on while its own box shows "Specify...": its state
    // is kept as well, so that a restored "Specify..." takes the values below it.
    if (flagType == FLAG_CHECKBOX || flagType == FLAG_INPUTBOX)
        writer.writeAttribute(QStringLiteral("default"), checked ? QStringLiteral("true") : QStringLiteral("false"));
    if (!type.isEmpty())
        writer.writeAttribute(QStringLiteral("type"), type);
    if (!name.isEmpty())
        writer.writeAttribute(QStringLiteral("name"), name);
    writer.writeAttribute(QStringLiteral("flag"), flag);
    for (const ToolFlagElement* element : elements)
        element->WriteXml(writer);
    writer.writeEndElement();
}

// Element records are matched to the elements that write records of their
// kind, in element order, rather than to positions among all elements: an
// element without record (a fixed value, a "..." button, the flag's own check
// box) then takes nothing meant for its neighbour, and the entries of a
// saved list stay entries of that list.
bool ToolFlag::ReadRecord(QXmlStreamReader& reader)
{
    // A record restores what a user edits, never what the catalog defines:
    // its "type", "name", "required", "advanced" or "off_flag" are not read.
    if (!ReadKind(reader))
        return false;

    int next = 0;
    while (reader.readNextStartElement()) {
        const QString record = reader.name().toString().toLower();
        int at = next;
        while (at < elements.size() && elements.at(at)->RecordName() != record)
            ++at;
        if (at == elements.size()) {
            // Nothing of this kind is left to take it: the catalog changed.
            reader.skipCurrentElement();
            continue;
        }
        ToolFlagElement* element = elements.at(at);
        const QStringList entries = element->ReadRecord(reader);
        if (element->elementType == ToolFlagElement::ELEMENT_LISTBOX)
            ReplaceListEntries(element, entries);
        next = int(elements.indexOf(element)) + 1;
    }
    return true;
}

void ToolFlag::ReplaceListEntries(ToolFlagElement* list, const QStringList& entries)
{
    QList<ToolFlagElement*> children;
    for (ToolFlagElement* element : std::as_const(elements)) {
        if (element->parent == list && element->elementType == ToolFlagElement::ELEMENT_LISTBOXELEMENT)
            children.append(element);
    }
    int insertAt = int(elements.indexOf(children.isEmpty() ? list : children.last())) + 1;
    for (int i = 0; i < entries.size(); ++i) {
        if (i < children.size()) {
            children.at(i)->value = entries.at(i);
            continue;
        }
        auto* entry = new ToolFlagElement(this, list);
        entry->elementType = ToolFlagElement::ELEMENT_LISTBOXELEMENT;
        entry->value = entries.at(i);
        elements.insert(insertAt++, entry);
    }
    // Entries the user removed before saving stay removed.
    for (int i = int(entries.size()); i < children.size(); ++i) {
        elements.removeOne(children.at(i));
        delete children.at(i);
    }
}

QString ToolFlagElement::RecordName() const
{
    switch (elementType) {
    case ELEMENT_INPUTBOX:
        return QStringLiteral("inputbox");
    case ELEMENT_CHECKBOX:
        // A flag's own check box is kept in the flag's "default".
        return parent ? QStringLiteral("checkbox") : QString();
    case ELEMENT_LINEEDIT:
        return QStringLiteral("lineedit");
    case ELEMENT_COMBOBOX:
        return QStringLiteral("combobox");
    case ELEMENT_LISTBOX:
        return QStringLiteral("listbox");
    default:
        return QString();
    }
}

void ToolFlagElement::WriteXml(QXmlStreamWriter& writer) const
{
    if (RecordName().isEmpty())
        return;

    QStringList values;
    switch (elementType) {
    case ELEMENT_INPUTBOX: {
        // Without a box the choice read from the record stands.
        const auto* box = qobject_cast<const QComboBox*>(Widget());
        writer.writeTextElement(QStringLiteral("InputBox"), box ? SelectedInput(box) : value);
        break;
    }
    case ELEMENT_CHECKBOX:
        WidgetValues(values);
        writer.writeTextElement(QStringLiteral("CheckBox"),
                                values.isEmpty() ? QString() : values.join(QLatin1Char(';')) + QLatin1Char(';'));
        break;
    case ELEMENT_LINEEDIT:
        WidgetValues(values);
        writer.writeTextElement(QStringLiteral("LineEdit"), values.value(0));
        break;
    case ELEMENT_COMBOBOX: {
        int selected = -1;
        const QStringList entries = ComboEntries(&selected);
        writer.writeStartElement(QStringLiteral("ComboBox"));
        writer.writeAttribute(QStringLiteral("index"), QString::number(selected));
        for (const QString& entry : entries)
            writer.writeTextElement(QStringLiteral("Option"), entry);
        writer.writeEndElement();
        break;
    }
    case ELEMENT_LISTBOX:
        WidgetValues(values);
        writer.writeStartElement(QStringLiteral("ListBox"));
        for (const QString& entry : std::as_const(values))
            writer.writeTextElement(QStringLiteral("ListBoxElement"), entry);
        writer.writeEndElement();
        break;
    default:
        break;
    }
}

// A combo box keeps the options of its catalog entry and takes back only the
// saved index: its "Option" records show what it offered when saved, but
// options made from the volume (its downsample levels) are made anew, so that
// a box saved while the volume had no levels still offers them later.
QStringList ToolFlagElement::ReadRecord(QXmlStreamReader& reader)
{
    QStringList entries;
    if (elementType == ELEMENT_COMBOBOX) {
        bool ok = false;
        const int index = reader.attributes().value(QLatin1String("index")).toInt(&ok, 10);
        if (ok)
            value = QString::number(index);
        reader.skipCurrentElement();
    } else if (elementType == ELEMENT_LISTBOX) {
        while (reader.readNextStartElement()) {
            if (reader.name().toString().toLower() == QLatin1String("listboxelement"))
                entries.append(reader.readElementText(QXmlStreamReader::SkipChildElements));
            else
                reader.skipCurrentElement();
        }
    } else {
        QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        // A text its line edit would refuse to take from the keyboard is not
        // a value the user set: the catalog's value stays.
        int position = 0;
        const QValidator* validator = elementType == ELEMENT_LINEEDIT ? RecordValidator() : nullptr;
        if (!validator || validator->validate(text, position) != QValidator::Invalid)
            value = text;
    }
    return entries;
}
