// A flag's value element: reading it from a catalog or saved record, copying
// it for an alias, and turning it into command-line values for one index.
#include "tools/toolflagelement.h"

#include "door/pathguard.h"
#include "tools/tool.h"
#include "tools/toolflag.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/tooldata.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "volume/vorlpath.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QSet>
#include <QXmlStreamReader>

#include <map>
#include <memory>

namespace {

const QString saveMark = QStringLiteral("%Save");
const QString volumeTag = QStringLiteral("VolumeDir:");
const QString indexTag = QStringLiteral("IndexDir:");
const QString sectionFirstMosaicTag = QStringLiteral("SectionFirstMosaic:");

// The path tag at the start of `text`, or an empty text.
QString LeadingTag(const QString& text)
{
    VolumeIndex::InitPathTags();
    for (const QString& tag : std::as_const(pathTags)) {
        if (text.startsWith(tag))
            return tag;
    }
    return QString();
}

// An earlier run's output, named in `index`'s own directory, taken as input
// there. A section carries the runs of a tool that works on slices while
// every one of its slices has them, and their files lie in the slices'
// directories, which the section shares only when its one slice lives there.
// So a section takes the file from its own directory when it is there, and
// otherwise from the slice that the flag's other values name: the last slice
// of a control section, the first of the section itself.
QString SectionInput(VolumeIndex* index, const QString& text)
{
    if (index->indexType != VolumeIndex::SECTION || !text.startsWith(indexTag))
        return text;
    return sectionFirstMosaicTag + text.mid(indexTag.size());
}

// A path that names one of the tool's declared outputs names the file as the
// run records it: with the number of the pipeline step that writes it, as
// "%Save" does, so that two steps of one tool keep their files apart.
QString AsRecorded(const Tool* tool, const QString& text)
{
    for (ToolData output : tool->outputs) {
        if (VorlPath::Of(output.value) == text) {
            output.SetAlias(tool->currentAlias);
            return output.toString();
        }
    }
    return text;
}

// A "%Save" that stands for a tagged output path brings its own directory:
// the tag that the element's "dir" put in front of the placeholder gives way
// to it, so that the value names the declared output and not a path inside
// some other directory.
QString YieldTagToSave(const QString& text, const QString& save)
{
    if (LeadingTag(save).isEmpty())
        return text;
    const QString tag = LeadingTag(text);
    if (tag.isEmpty() || !text.mid(tag.size()).startsWith(saveMark))
        return text;
    return text.mid(tag.size());
}

// What a filter dependency matches for an input box entry: the file the
// entry stands for, not the label that describes it ("Mesh [Volume - 1 ]"),
// and without the step tag "_id_<n>", so that "*mesh.stos" finds the mesh
// of every step. An entry without data ("Specify...") gives its text.
QString FilterText(const QComboBox* box, int index)
{
    if (index < 0)
        return QString();
    const QVariant data = box->itemData(index, Qt::UserRole);
    if (!data.isValid())
        return box->itemText(index);
    static const QRegularExpression stepTag(QStringLiteral("_id_[0-9]+(?=(\\.[^./]*)?$)"));
    return ToolData::VariantText(data).remove(stepTag);
}

// The validator a catalog's "validator" attribute names, or null.
QValidator* MakeValidator(const QString& kind, QObject* parent)
{
    if (kind == QLatin1String("int"))
        return new QIntValidator(parent);
    if (kind == QLatin1String("double")) {
        // The C locale keeps "." as the decimal point whatever the user's locale.
        auto* validator = new QDoubleValidator(parent);
        validator->setLocale(QLocale::c());
        return validator;
    }
    if (kind == QLatin1String("percentorint"))
        return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("100%|\\d{0,2}%|\\d+")), parent);
    if (kind == QLatin1String("percent")) {
        return new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("((\\d{0,2})(\\.?(\\d*))?%)|([0,1]?\\.\\d+)|[0,1]")), parent);
    }
    return nullptr;
}

QObject* CopyOwnedObject(const QObject* object, ToolFlagElement* owner)
{
    if (const auto* validator = qobject_cast<const QIntValidator*>(object))
        return new QIntValidator(validator->bottom(), validator->top(), owner);
    if (const auto* validator = qobject_cast<const QDoubleValidator*>(object)) {
        auto* copy = new QDoubleValidator(validator->bottom(), validator->top(), validator->decimals(), owner);
        copy->setNotation(validator->notation());
        copy->setLocale(validator->locale());
        return copy;
    }
    if (const auto* validator = qobject_cast<const QRegularExpressionValidator*>(object))
        return new QRegularExpressionValidator(validator->regularExpression(), owner);
    return nullptr;
}

} // namespace

ToolFlagElement::ToolFlagElement(ToolFlag* flag, ToolFlagElement* parent)
    : parent(parent)
    , toolFlag(flag)
{
}

ToolFlagElement::ToolFlagElement(ToolFlag* flag, const QString& value)
    : value(value)
    , elementType(ELEMENT_STATIC)
    , toolFlag(flag)
{
}

ToolFlagElement::~ToolFlagElement()
{
    const QList<QObject*> owned = ownedObjects;
    ownedObjects.clear();
    qDeleteAll(owned);
    if (item) {
        QWidget* widget = item->widget();
        if (widget) {
            disconnect(widget, nullptr, this, nullptr);
            delete widget;
        }
        delete item;
        item = nullptr;
    }
}

int ToolFlagElement::TypeFromName(const QString& lowerName)
{
    static const QHash<QString, int> kinds = {
        {QStringLiteral("static"), ELEMENT_STATIC},
        {QStringLiteral("path"), ELEMENT_PATH},
        {QStringLiteral("inputbox"), ELEMENT_INPUTBOX},
        {QStringLiteral("checkbox"), ELEMENT_CHECKBOX},
        {QStringLiteral("lineedit"), ELEMENT_LINEEDIT},
        {QStringLiteral("combobox"), ELEMENT_COMBOBOX},
        {QStringLiteral("option"), ELEMENT_OPTION},
        {QStringLiteral("dirbutton"), ELEMENT_DIRBUTTON},
        {QStringLiteral("listbox"), ELEMENT_LISTBOX},
        {QStringLiteral("listboxelement"), ELEMENT_LISTBOXELEMENT},
    };
    return kinds.value(lowerName, ELEMENT_UNKNOWN);
}

void ToolFlagElement::ReadXml(QXmlStreamReader& reader)
{
    elementType = TypeFromName(reader.name().toString().toLower());
    const QXmlStreamAttributes attributes = reader.attributes();

    if (attributes.hasAttribute(QLatin1String("validator")))
        ReadValidator(attributes.value(QLatin1String("validator")).toString());
    if (elementType == ELEMENT_DIRBUTTON) {
        ReadFileDialog(attributes.value(QLatin1String("dirtype")).toString(),
                       attributes.value(QLatin1String("filter")).toString(),
                       attributes.value(QLatin1String("files")) == QLatin1String("true"));
    }
    bool ok = false;
    const int sliceCount = attributes.value(QLatin1String("slices")).toInt(&ok, 10);
    if (ok)
        slices = sliceCount;
    const int controlCount = attributes.value(QLatin1String("control")).toInt(&ok, 10);
    if (ok)
        control = controlCount;
    const QString channelText = attributes.value(QLatin1String("channel")).toString();
    if (!channelText.isEmpty())
        channel = channelText;

    reader.readNext();
    if (elementType != ELEMENT_CHECKBOX || parent)
        value = reader.isCharacters() ? reader.text().toString() : QString();
    value.prepend(VolumeIndex::TagForDir(attributes.value(QLatin1String("dir")).toString()));

    if (elementType == ELEMENT_COMBOBOX) {
        const int index = attributes.value(QLatin1String("index")).toInt(&ok, 10);
        if (ok)
            value = QString::number(index);
    }
    if (elementType == ELEMENT_PATH)
        format.append(attributes.value(QLatin1String("format")).toString());
}

void ToolFlagElement::ReadValidator(const QString& kind)
{
    if (QValidator* validator = MakeValidator(kind, this)) {
        validatorKind = kind;
        ownedObjects.append(validator);
    }
}

const QValidator* ToolFlagElement::RecordValidator() const
{
    // Saved records are checked by one validator per kind: each element's
    // own would compile its expression anew for every step of a pipeline.
    static std::map<QString, std::unique_ptr<QValidator>> shared;
    if (validatorKind.isEmpty())
        return nullptr;
    std::unique_ptr<QValidator>& validator = shared[validatorKind];
    if (!validator)
        validator.reset(MakeValidator(validatorKind, nullptr));
    return validator.get();
}

void ToolFlagElement::ReadFileDialog(const QString& dirType, const QString& filter, bool files)
{
    fileDialog = FileDialogSettings{lastDirHash.value(dirType).toString(), filter, files};
}

ToolFlagElement* ToolFlagElement::Clone(ToolFlag* newFlag, ToolFlagElement* newParent) const
{
    auto* copy = new ToolFlagElement(newFlag, newParent);
    copy->value = value;
    copy->elementType = elementType;
    copy->slices = slices;
    copy->control = control;
    copy->channel = channel;
    copy->format = format;
    copy->validatorKind = validatorKind;
    copy->fileDialog = fileDialog;
    for (const QObject* object : ownedObjects) {
        if (QObject* twin = CopyOwnedObject(object, copy))
            copy->ownedObjects.append(twin);
    }
    return copy;
}

bool ToolFlagElement::AppendArguments(QStringList& args, VolumeIndex* index, const QString& imageName, Tool* tool)
{
    // The control sections it needs, farthest first.
    QList<VolumeIndex*> chain;
    QSet<VolumeIndex*> visited;
    VolumeIndex* next = index ? index->GetControl() : nullptr;
    int count = 0;
    while (count < control || control < 0) {
        if (!next || visited.contains(next))
            return false;
        VolumeIndex* taken = next;
        visited.insert(taken);
        next = taken->GetControl();
        if (!next && control < 0) {
            if (control == -1)
                chain.prepend(taken);
            break;
        }
        chain.prepend(taken);
        ++count;
    }
    const int controlGroups = int(chain.size());
    chain.append(index);
    if (slices != 0 && !index)
        return false;

    const QString join = format.value(0);
    for (int group = 0; group < chain.size(); ++group) {
        VolumeIndex* member = chain.at(group);
        QList<VolumeIndex*> members{member};
        if (slices != 0) {
            const Section* section = VolumeIndex::GetSection(member);
            const QList<Slice*> sectionSlices = section ? section->slices : QList<Slice*>();
            if (slices > 0 && sectionSlices.size() < slices)
                return false;
            const int first = slices == -2 ? 1 : 0;
            const int end = slices > 0 ? slices : int(sectionSlices.size());
            for (int i = first; i < end; ++i)
                members.append(sectionSlices.at(i));
        }

        if (!join.isEmpty())
            args.append(QString::number(group));
        QStringList values;
        for (VolumeIndex* node : std::as_const(members))
            AppendValues(values, node, imageName, group < controlGroups, tool);
        if (join.isEmpty())
            args += values;
        else
            args.append(values.join(join));
    }
    return true;
}

void ToolFlagElement::AppendValues(QStringList& values, VolumeIndex* index, const QString& imageName,
                                   bool isControl, Tool* tool)
{
    QString text = value;
    if (!imageName.isEmpty())
        text += imageName;
    QString channelText = channel;

    QString save;
    if (tool && (text.contains(saveMark) || channelText.contains(saveMark))) {
        save = tool->GetOutput(toolFlag->name).toString();
        text = YieldTagToSave(text, save);
    } else if (tool && elementType == ELEMENT_PATH) {
        text = AsRecorded(tool, text);
    }
    const bool textHadChannel = text.contains(QLatin1String("%Channel"));
    const bool channelHadSave = channelText.contains(saveMark);
    const bool writesOwnChannel = !OutputChannel(index).isEmpty();

    const QString currentChannel = Volume::CurrentChannel();
    VolumeIndex::SubstitutePlaceholders(text, currentChannel, index, save);
    VolumeIndex::SubstitutePlaceholders(channelText, currentChannel, index, save);

    QStringList channels;
    if (channelText.contains(QLatin1String("%SelectedChannels"))) {
        if (VorlGui* gui = VorlGui::GetInstance())
            channels = gui->GetSelectedChannels(false);
    } else {
        channels.append(channelText);
    }

    const QString downsample = Volume::CurrentDownsample();
    for (QString channelName : std::as_const(channels)) {
        if (channelName.isEmpty())
            channelName = currentChannel;

        switch (elementType) {
        case ELEMENT_STATIC:
            values.append(text);
            break;
        case ELEMENT_PATH: {
            bool present = !index || index->HasValidDirectory(channelName, downsample);
            if (!present && text.startsWith(QLatin1String("SectionFirstImage:"))) {
                if (const Slice* slice = VolumeIndex::ResolveSlice(index, true))
                    present = slice->HasValidDirectory(channelName, downsample);
            }
            // An output channel is made by the run itself, when the
            // arguments are resolved.
            if (!present)
                present = (!VolumeIndex::IsImagePath(text) && !textHadChannel) || channelHadSave || writesOwnChannel;

            if (index && present) {
                values.append(index->ResolvePath(text, channelName, isControl));
            } else if (text.startsWith(volumeTag)) {
                QString rest = text;
                rest.remove(volumeTag);
                values.append(PathGuard::Confine(VolumeIndex::MainVolume()->VolumeDir(), rest));
            }
            break;
        }
        case ELEMENT_INPUTBOX:
            InputValues(values, index, channelName, isControl, tool);
            break;
        default:
            WidgetValues(values);
            break;
        }
    }
}

QString ToolFlagElement::OutputChannel(VolumeIndex* index) const
{
    if (elementType != ELEMENT_PATH || !value.contains(saveMark) || channel.isEmpty() || channel.contains(saveMark)
        || channel.contains(QLatin1String("%SelectedChannels")))
        return QString();
    QString name = channel;
    VolumeIndex::SubstitutePlaceholders(name, Volume::CurrentChannel(), index, QString());
    return name == Volume::CurrentChannel() ? QString() : name;
}

void ToolFlagElement::InputValues(QStringList& values, VolumeIndex* index, const QString& channelName,
                                  bool isControl, Tool* tool)
{
    const auto* box = qobject_cast<QComboBox*>(Widget());
    if (!box || !index)
        return;
    if (box->currentIndex() < 0) {
        throw tr("Cannot run %1, no valid input was supplied.  If this is run from a pipeline, the pipeline will "
                 "not be run.  Please fix the errors in the pipeline before attemping to run again.")
            .arg(tool ? tool->name : QString());
    }
    const QVariant data = box->itemData(box->currentIndex(), Qt::UserRole);
    QString text;
    if (data.metaType() == QMetaType::fromType<ToolData>())
        text = SectionInput(index, index->GetInput(data.value<ToolData>(), channelName, false).toString());
    else
        text = ToolData::VariantText(data);
    VolumeIndex::SubstitutePlaceholders(text, Volume::CurrentChannel(), index, QString());
    values.append(index->ResolvePath(text, channelName, isControl));
}

void ToolFlagElement::WidgetValues(QStringList& values) const
{
    if (elementType == ELEMENT_COMBOBOX) {
        int selected = -1;
        const QStringList entries = ComboEntries(&selected);
        if (selected >= 0)
            values.append(entries.at(selected));
        return;
    }
    QWidget* widget = Widget();
    if (!widget) {
        InitialValues(values);
        return;
    }
    if (elementType == ELEMENT_CHECKBOX && parent && widget->layout()) {
        // A channel group gives the names of its ticked boxes in the group's
        // order; a flag's own check box carries no value.
        const QLayout* group = widget->layout();
        for (int i = 0; i < group->count(); ++i) {
            const auto* box = qobject_cast<QCheckBox*>(group->itemAt(i)->widget());
            if (box && box->isChecked())
                values.append(box->text());
        }
    } else if (const auto* edit = qobject_cast<QLineEdit*>(widget); edit && elementType == ELEMENT_LINEEDIT) {
        values.append(edit->text());
    } else if (const auto* list = qobject_cast<QListWidget*>(widget); list && elementType == ELEMENT_LISTBOX) {
        for (int i = 0; i < list->count(); ++i)
            values.append(list->item(i)->text());
    }
}

QWidget* ToolFlagElement::Widget() const
{
    return item ? item->widget() : nullptr;
}

void ToolFlagElement::UpdateEnabled()
{
    QWidget* widget = Widget();
    if (!widget)
        return;
    const bool on = toolFlag->checked || toolFlag->required;
    if (!parent && elementType == ELEMENT_CHECKBOX) {
        auto* box = static_cast<QCheckBox*>(widget);
        if (box->isChecked() != on)
            box->setChecked(on);
    } else if (!parent && elementType == ELEMENT_INPUTBOX) {
        // The flag's own input box chooses; it is never switched off.
    } else {
        widget->setEnabled(on);
    }
}

bool ToolFlagElement::IsDisabled() const
{
    // The "Disabled" entry has no data; a candidate that happens to show
    // that text is an input like any other.
    const auto* box = qobject_cast<QComboBox*>(Widget());
    return elementType == ELEMENT_INPUTBOX && box && box->currentIndex() >= 0
           && box->itemText(box->currentIndex()) == QLatin1String("Disabled")
           && !box->itemData(box->currentIndex(), Qt::UserRole).isValid();
}

void ToolFlagElement::ConnectDependency(ToolFlag* dependent, const QString& code)
{
    auto* box = qobject_cast<QCheckBox*>(Widget());
    if (elementType != ELEMENT_CHECKBOX || !box)
        return;
    const int bits = code.toInt();
    void (ToolFlag::*slot)(int) = nullptr;
    if (bits & 1)
        slot = (bits & 2) ? &ToolFlag::CheckedEnables : &ToolFlag::CheckedDisables;
    else
        slot = (bits & 2) ? &ToolFlag::UncheckedEnables : &ToolFlag::UncheckedDisables;
    disconnect(box, &QCheckBox::stateChanged, dependent, slot);
    connect(box, &QCheckBox::stateChanged, dependent, slot);
}

void ToolFlagElement::ConnectFilterDependency(ToolFlag* dependent)
{
    auto* box = qobject_cast<QComboBox*>(Widget());
    if (elementType != ELEMENT_INPUTBOX || !box)
        return;
    disconnect(box, nullptr, dependent, nullptr);
    connect(box, &QComboBox::currentIndexChanged, dependent,
            [box, dependent](int index) { dependent->IndexChanged(FilterText(box, index)); });
    dependent->IndexChanged(FilterText(box, box->currentIndex()));
}
