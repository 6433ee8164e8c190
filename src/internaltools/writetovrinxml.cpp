#include "internaltools/writetovrinxml.h"

#include "internaltools/toolarguments.h"
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

#include <QMutexLocker>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const int stosToolType = 7;
const int tilingToolType = 22;

// One level of a tileset description, its attribute texts as written.
struct TilesetLevel
{
    QString gridDimX;
    QString gridDimY;
    QString tileXDim;
    QString tileYDim;
    QString filePrefix;
    QString filePostfix;
};

// The levels of a tileset description; those before an XML error count.
QList<TilesetLevel> ReadLevels(QIODevice* file)
{
    QList<TilesetLevel> levels;
    QXmlStreamReader reader(file);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement
            || reader.name().compare(QLatin1String("level"), Qt::CaseInsensitive) != 0)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        auto text = [&attributes](const char* name) { return attributes.value(QLatin1String(name)).toString(); };
        levels.append({text("GridDimX"), text("GridDimY"), text("TileXDim"), text("TileYDim"), text("FilePrefix"),
                       text("FilePostfix")});
    }
    return levels;
}

} // namespace

WriteTovrinXml::WriteTovrinXml() = default;

void WriteTovrinXml::CopyStartValues()
{
    volume = VorlGui::GetInstance()->GetVolume();
    stosAliases.clear();
    if (Tool* tool = Tool::GetTool(stosToolType))
        stosAliases.append(tool->GetAlias(0));
    for (ToolAlias* alias : std::as_const(volume->GetPipeline()->aliasList)) {
        if (alias->aliasType.Type() == stosToolType)
            stosAliases.append(alias);
    }
}

void WriteTovrinXml::Work()
{
    if (!WriteXml())
        failed = true;
}

bool WriteTovrinXml::WriteXml()
{
    const ToolArguments arguments({{QStringLiteral("-saveName"), ToolArguments::SINGLE},
                                   {QStringLiteral("-httpPath"), ToolArguments::SINGLE}},
                                  task->arguments);
    const QString saveName = arguments.Value(QStringLiteral("-saveName"));
    httpPath = arguments.Value(QStringLiteral("-httpPath"));
    volumeDir = volume->VolumeDir();
    channels = startValues.channelList;

    // The description lies in the volume root, whatever the name holds.
    if (saveName.contains(QLatin1Char('/')) || saveName.contains(QLatin1Char('\\')))
        throw tr("The save name %1 must be a plain file name.").arg(saveName);
    WriteVolume(PathGuard::Confine(volumeDir, saveName + tr(".TovrinXML")));
    return true;
}

void WriteTovrinXml::WriteVolume(const QString& path)
{
    // Written aside and put in place once complete: a failed run leaves the
    // last description as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw tr("Oh no!  We can't seem open the file for writing: ") + path;
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();

    int stosCount = 0;
    {
        QMutexLocker locker(&volume->mutex);
        for (ToolAlias* alias : std::as_const(stosAliases)) {
            int done = 0;
            int total = 0;
            volume->CountAliasOutputs(alias, startValues.selectedChannels, &done, &total);
            stosCount += done;
        }
    }
    const QList<VolumeIndex*> indices = task->indicesToUpdate;
    writer.writeStartElement(QStringLiteral("Volume"));
    writer.writeAttribute(QStringLiteral("name"), startValues.volumeName);
    writer.writeAttribute(QStringLiteral("num_stos"), QString::number(stosCount));
    writer.writeAttribute(QStringLiteral("num_sections"), QString::number(indices.size()));
    writer.writeAttribute(QStringLiteral("path"), httpPath);

    int total = 0;
    for (VolumeIndex* index : indices) {
        if (Section* section = VolumeIndex::GetSection(index))
            total += int(section->GetSlices().size());
    }
    int number = 1;
    QHash<int, int> sectionNumbers;
    for (int position = 0; position < indices.size(); ++position) {
        sectionNumbers.insert(position, number);
        Section* section = VolumeIndex::GetSection(indices[position]);
        if (!section)
            continue;
        for (Slice* slice : section->GetSlices()) {
            WriteStos(writer, position, number, sectionNumbers);
            WriteSection(writer, position, number, slice);
            emit SetToolProgress(double(number) / total, false);
            ++number;
        }
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    if (writer.hasError() || !file.commit())
        throw tr("Oh no!  We can't seem to open the file for writing: ") + path;
}

void WriteTovrinXml::WriteStos(QXmlStreamWriter& writer, int position, int number,
                               const QHash<int, int>& sectionNumbers)
{
    VolumeIndex* index = task->indicesToUpdate.at(position);
    VolumeIndex* control = index->GetControl();
    if (!control)
        return;
    const int controlNumber = sectionNumbers.value(int(task->indicesToUpdate.indexOf(control)), 0);
    bool spacingIsNumber = false;
    const int pixelSpacing = startValues.currentDownsample.toInt(&spacingIsNumber, 10);
    const QStringList paths = index->GetOutputPaths(AliasType(stosToolType, 0), QString(), true, true);
    for (const QString& path : paths) {
        writer.writeStartElement(QStringLiteral("stos"));
        writer.writeAttribute(QStringLiteral("mappedSection"), QString::number(number));
        writer.writeAttribute(QStringLiteral("controlSection"), QString::number(controlNumber));
        writer.writeAttribute(QStringLiteral("pixelSpacing"), QString::number(spacingIsNumber ? pixelSpacing : 0));
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("grid"));
        writer.writeAttribute(QStringLiteral("path"), volumeDir.relativeFilePath(path));
        writer.writeEndElement();
    }
}

void WriteTovrinXml::WriteSection(QXmlStreamWriter& writer, int /*position*/, int number, Slice* slice)
{
    const QDir sliceDir = slice->MosaicDir();
    writer.writeStartElement(QStringLiteral("Section"));
    writer.writeAttribute(QStringLiteral("number"), QString::number(number));
    writer.writeAttribute(QStringLiteral("path"), volumeDir.relativeFilePath(sliceDir.absolutePath()));

    const QStringList images = slice->ImageList(startValues.currentChannel, startValues.currentDownsample);
    const QString extension = images.isEmpty() ? QString() : images.first().section(QLatin1Char('.'), -1);
    const QStringList mosaics = sliceDir.entryList({QStringLiteral("*.mosaic")}, QDir::Files | QDir::NoDotAndDotDot,
                                                   QDir::Name | QDir::IgnoreCase);
    for (int i = 0; i < mosaics.size(); ++i) {
        if (extension == QLatin1String("tif"))
            throw tr("Tovrin does not support tif files.  The recommended Tovrin format is png.");
        writer.writeStartElement(QStringLiteral("transform"));
        writer.writeAttribute(QStringLiteral("name"), mosaics[i]);
        writer.writeAttribute(QStringLiteral("path"), volumeDir.relativeFilePath(sliceDir.absoluteFilePath(mosaics[i])));
        writer.writeAttribute(QStringLiteral("UseForVolume"), i == 0 ? QStringLiteral("true") : QStringLiteral("false"));
        if (!images.isEmpty())
            writer.writeAttribute(QStringLiteral("FilePostfix"), QLatin1Char('.') + extension);
        writer.writeEndElement();
    }

    WritePyramids(writer);

    for (const QString& channel : std::as_const(channels)) {
        bool toOpen = true;
        for (const QString& downsample : std::as_const(startValues.downsampleList)) {
            // Resolved for this downsample, never the one the window shows.
            const QStringList paths =
                slice->GetOutputPaths(AliasType(tilingToolType, 0), channel, true, true, downsample);
            for (const QString& path : paths)
                WriteTileset(writer, slice, path, channel, downsample, toOpen);
        }
        if (!toOpen)
            writer.writeEndElement();
    }
    writer.writeEndElement();
}

void WriteTovrinXml::WritePyramids(QXmlStreamWriter& writer)
{
    for (const QString& channel : std::as_const(channels)) {
        writer.writeStartElement(QStringLiteral("Pyramid"));
        writer.writeAttribute(QStringLiteral("name"), channel);
        writer.writeAttribute(QStringLiteral("path"), channel);
        for (const QString& downsample : std::as_const(startValues.downsampleList)) {
            bool isNumber = false;
            const uint level = downsample.toUInt(&isNumber, 10);
            if (!isNumber)
                continue;
            writer.writeStartElement(QStringLiteral("Level"));
            writer.writeAttribute(QStringLiteral("Downsample"), QString::number(level));
            writer.writeAttribute(QStringLiteral("path"), downsample);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
}

bool WriteTovrinXml::WriteTileset(QXmlStreamWriter& writer, Slice* slice, const QString& path,
                                  const QString& /*channel*/, const QString& downsample, bool& toOpen)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // The tiling tool writes the tiles beside their description: its
    // directory is the level's, inside the tileset's.
    const QDir levelDir = QFileInfo(path).absoluteDir();
    QDir tilesetDir = levelDir;
    tilesetDir.cdUp();
    const QString tilesetName = slice->MosaicDir().relativeFilePath(tilesetDir.absolutePath());
    const QString levelPath = tilesetDir.relativeFilePath(levelDir.absolutePath());

    const QList<TilesetLevel> levels = ReadLevels(&file);
    for (const TilesetLevel& level : levels) {
        if (toOpen) {
            writer.writeStartElement(QStringLiteral("Tileset"));
            writer.writeAttribute(QStringLiteral("name"), tilesetName);
            writer.writeAttribute(QStringLiteral("path"), tilesetName);
            writer.writeAttribute(QStringLiteral("FilePrefix"), level.filePrefix);
            writer.writeAttribute(QStringLiteral("FilePostfix"), level.filePostfix);
            writer.writeAttribute(QStringLiteral("TileXDim"), level.tileXDim);
            writer.writeAttribute(QStringLiteral("TileYDim"), level.tileYDim);
            toOpen = false;
        }
        writer.writeStartElement(QStringLiteral("Level"));
        writer.writeAttribute(QStringLiteral("Downsample"), downsample);
        writer.writeAttribute(QStringLiteral("path"), levelPath);
        writer.writeAttribute(QStringLiteral("GridDimX"), level.gridDimX);
        writer.writeAttribute(QStringLiteral("GridDimY"), level.gridDimY);
        writer.writeEndElement();
    }
    return !levels.isEmpty();
}
