/*
 * Compares, renders and rewrites the value of one tool input or output, writes it as XML, and
 * labels it for selection lists. Rendered text is the value's path or plain text with the
 * producing alias's id appended. The step number and level shown in a label are read back out of
 * that text.
 */
#include "volume/tooldata.h"

#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"

#include <QRegularExpression>
#include <QXmlStreamWriter>

namespace {

const QRegularExpression& IdTag()
{
    static const QRegularExpression expression(QStringLiteral("_id_[0-9]+"));
    return expression;
}

// The pipeline step number written into a rendered output name, 0 when none.
int StepNumber(const QString& rendered)
{
    if (!rendered.contains(IdTag()))
        return 0;
    // Takes the characters after the first "_id_" up to the first dot. "cell_id_12.tif" gives 12,
    // while "cell_id_3_b.tif" leaves "3_b", which does not parse, so the result is 0.
    QString rest = rendered.mid(rendered.indexOf(QLatin1String("_id_")) + 4);
    const int dot = rest.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        rest = rest.left(dot);
    bool ok = false;
    const int number = rest.toInt(&ok);
    return ok ? number : 0;
}

// A tag starting with "Section" or "Slice" names that level; any other tag, or none, counts as
// volume.
QString LevelWord(const QString& rendered)
{
    QString tag;
    VolumeIndex::GetTag(tag, rendered);
    if (tag.startsWith(QLatin1String("Section")))
        return QStringLiteral("Section");
    if (tag.startsWith(QLatin1String("Slice")))
        return QStringLiteral("Slice");
    return QStringLiteral("Volume");
}

} // namespace

bool ToolData::operator==(const ToolData& other) const
{
    return type == other.type && name == other.name && aliasType == other.aliasType;
}

void ToolData::SetAlias(const ToolAlias* alias)
{
    aliasType = alias ? alias->aliasType : AliasType::FromWord(0xFFFF);
}

ToolAlias* ToolData::Alias() const
{
    if (!aliasType.NamesAlias())
        return nullptr;
    return ToolAlias::FindAlias(aliasType);
}

QString ToolData::toString() const
{
    const QString text = VorlPath::IsPath(value) ? VorlPath::Of(value) : value.toString();
    if (const ToolAlias* alias = Alias())
        return alias->AppendId(text);
    return text;
}

void ToolData::Substitute(const QString& channel, VolumeIndex* index, const QString& save)
{
    if (VorlPath::IsPath(value)) {
        QString text = VorlPath::Of(value);
        VolumeIndex::SubstitutePlaceholders(text, channel, index, save);
        // Wrapping the text back in VorlPath keeps a path value a path after substitution.
        value = QVariant::fromValue(VorlPath{text});
    } else {
        QString text = value.toString();
        VolumeIndex::SubstitutePlaceholders(text, channel, index, save);
        value = text;
    }
}

void ToolData::WriteXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(VorlPath::IsPath(value) ? QStringLiteral("Path") : QStringLiteral("Value"));
    writer.writeAttribute(QStringLiteral("type"), type);
    writer.writeAttribute(QStringLiteral("name"), name);
    // The element text is the rendered name with the alias id, not the raw value.
    writer.writeCharacters(toString());
    writer.writeEndElement();
}

QString ToolData::VariantText(const QVariant& item)
{
    if (item.metaType() == QMetaType::fromType<ToolData>())
        return item.value<ToolData>().toString();
    if (VorlPath::IsPath(item))
        return VorlPath::Of(item);
    return item.toString();
}

// Always returns true. For a non-ToolData item the icon is cleared and the text set only if the
// item converts to QString. For tool "T", output "mask" and a rendered name with a Section tag and
// "_id_2", the label is "T - mask  [Section - 2 ]". Without a known tool, the prefix is left out
// and the icon left untouched.
bool ToolData::Describe(const QVariant& item, QString* text, QIcon* icon)
{
    if (item.metaType() != QMetaType::fromType<ToolData>()) {
        if (item.canConvert<QString>())
            *text = item.toString();
        *icon = QIcon();
        return true;
    }

    const ToolData data = item.value<ToolData>();
    const QString rendered = data.toString();
    const ToolAlias* alias = data.Alias();
    Tool* tool = alias ? alias->BaseTool() : nullptr;

    QString label;
    if (tool)
        label = tool->name + QStringLiteral(" - ");
    label += data.name + QStringLiteral("  [") + LevelWord(rendered) + QStringLiteral(" - ")
             + QString::number(StepNumber(rendered)) + QStringLiteral(" ]");
    *text = label;
    if (tool)
        *icon = Volume::ToolIcon(tool->toolType);
    return true;
}
