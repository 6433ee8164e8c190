/*
 * Writes a TovrinXML description of the volume: one Volume element holding, for each slice, its
 * stos transforms, its mosaic transforms, its channel pyramids and its tilesets. CopyStartValues
 * must run first. It gathers the stos aliases, counts their finished outputs, and copies each
 * section's control, stos paths, slice directories and tileset description paths into `sections`,
 * reading the volume under its mutex. Work then uses only those copies and the task's arguments,
 * so a failure met while copying is kept in `startFailure` and thrown from WriteXml. Tileset
 * descriptions are read back from disk by ReadLevels and merged into one Tileset element per
 * channel.
 */
#include "internaltools/writetovrinxml.h"

#include "door/filedoor.h"
#include "internaltools/toolarguments.h"
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Compared with each alias's type and passed to AliasType, so stos aliases and outputs are found
// by the first value and tiling outputs by the second.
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
        // Only start elements named level, in any letter case, give an entry; attribute names must
        // match exactly, and a missing attribute gives an empty text that is written out as it
        // stands.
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
    // The tool's own alias 0 comes first, then every pipeline alias of the stos type; when no such
    // tool exists, only the pipeline aliases are collected.
    if (Tool* tool = Tool::GetTool(stosToolType))
        stosAliases.append(tool->GetAlias(0));
    for (ToolAlias* alias : std::as_const(volume->GetPipeline()->aliasList)) {
        if (alias->aliasType.Type() == stosToolType)
            stosAliases.append(alias);
    }
    // Start may not fail: what goes wrong here is the worker's report.
    try {
        CopyRecords();
    } catch (const QString& report) {
        startFailure = report;
    }
}

void WriteTovrinXml::CopyRecords()
{
    volumeDir = volume->VolumeDir();
    stosCount = 0;
    {
        QMutexLocker locker(&volume->mutex);
        for (ToolAlias* alias : std::as_const(stosAliases)) {
            int done = 0;
            int total = 0;
            volume->CountAliasOutputs(alias, startValues.selectedChannels, &done, &total);
            // Only `done` is summed, so num_stos counts the finished stos outputs of the selected
            // channels over all collected aliases.
            stosCount += done;
        }
    }
    sections.clear();
    const QList<VolumeIndex*> indices = task->indicesToUpdate;
    for (VolumeIndex* index : indices) {
        SectionEntry entry;
        if (VolumeIndex* control = index->GetControl()) {
            entry.hasControl = true;
            // This is the control's position in the task's index list; a control outside the list
            // gives -1, which WriteStos later turns into control section 0.
            entry.controlPosition = int(indices.indexOf(control));
            entry.stosPaths = index->GetOutputPaths(AliasType(stosToolType, 0), QString(), true, true);
        }
        QList<Slice*> slices;
        if (Section* section = VolumeIndex::GetSection(index)) {
            QMutexLocker locker(&volume->mutex);
            slices = section->GetSlices();
        }
        for (Slice* slice : std::as_const(slices))
            entry.slices.append(CopySlice(slice));
        sections.append(entry);
    }
}

WriteTovrinXml::SliceEntry WriteTovrinXml::CopySlice(Slice* slice) const
{
    SliceEntry entry;
    entry.slice = slice;
    entry.dir = slice->MosaicDir().absolutePath();
    for (const QString& channel : std::as_const(startValues.channelList)) {
        for (const QString& downsample : std::as_const(startValues.downsampleList)) {
            // Resolving a directory the slice lacks would make it; no
            // description lies in one anyway.
            if (!slice->HasValidDirectory(channel, downsample))
                continue;
            // Resolved for this downsample, never the one the window shows.
            const QStringList paths =
                slice->GetOutputPaths(AliasType(tilingToolType, 0), channel, true, true, downsample);
            if (paths.isEmpty())
                continue;
            const QString levelDir = slice->ImageDir(channel, downsample).absolutePath();
            // Each description path of the tiling output becomes its own tileset, and all of them
            // share the one level directory.
            for (const QString& path : paths)
                entry.tilesets.append({channel, downsample, path, levelDir});
        }
    }
    return entry;
}

void WriteTovrinXml::Work()
{
    if (!WriteXml())
        failed = true;
}

bool WriteTovrinXml::WriteXml()
{
    if (!startFailure.isEmpty())
        throw startFailure;
    const ToolArguments arguments({{QStringLiteral("-saveName"), ToolArguments::SINGLE},
                                   {QStringLiteral("-httpPath"), ToolArguments::SINGLE}},
                                  task->arguments);
    const QString saveName = arguments.Value(QStringLiteral("-saveName"));
    httpPath = arguments.Value(QStringLiteral("-httpPath"));
    channels = startValues.channelList;

    // The description lies in the volume root, whatever the name holds.
    if (saveName.contains(QLatin1Char('/')) || saveName.contains(QLatin1Char('\\')))
        throw tr("The save name %1 must be a plain file name.").arg(saveName);
    // For saveName "Run1" the file is "<volume root>/Run1.TovrinXML"; the suffix passes through
    // tr.
    WriteVolume(volumeDir.absoluteFilePath(saveName + tr(".TovrinXML")));
    return true;
}

void WriteTovrinXml::WriteVolume(const QString& path)
{
    // Written aside and put in place once complete, never through a link: a
    // failed run leaves the last description as it was.
    const QString failure = tr("Oh no!  We can't seem open the file for writing: ") + path + QLatin1Char('\n');
    FileDoor::WriteXml(volumeDir, path, failure, [this](QXmlStreamWriter& writer) {
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("Volume"));
        writer.writeAttribute(QStringLiteral("name"), startValues.volumeName);
        writer.writeAttribute(QStringLiteral("num_stos"), QString::number(stosCount));
        writer.writeAttribute(QStringLiteral("num_sections"), QString::number(sections.size()));
        writer.writeAttribute(QStringLiteral("path"), httpPath);

        int total = 0;
        for (const SectionEntry& section : std::as_const(sections))
            total += int(section.slices.size());
        // Slices, not sections, are numbered: `number` runs from 1 over every slice in section
        // order. Sections of 2, 1 and 3 slices give sectionNumbers {0:1, 1:3, 2:4} and slice
        // numbers 1 to 6, with progress rising by 1/6 per slice. With no slices the loop never
        // divides by the zero total.
        int number = 1;
        QHash<int, int> sectionNumbers;
        for (int position = 0; position < sections.size(); ++position) {
            // This is inserted before the section's slices are written, so WriteStos finds a
            // control number only when the control's position came earlier; a later control gives
            // 0.
            sectionNumbers.insert(position, number);
            for (const SliceEntry& slice : std::as_const(sections[position].slices)) {
                // This runs once per slice, so a section with two slices writes its stos elements
                // twice, each time with that slice's number as mappedSection.
                WriteStos(writer, position, number, sectionNumbers);
                WriteSection(writer, number, slice);
                emit SetToolProgress(double(number) / total, false);
                ++number;
            }
        }
        writer.writeEndElement();
        writer.writeEndDocument();
    });
}

void WriteTovrinXml::WriteStos(QXmlStreamWriter& writer, int position, int number,
                               const QHash<int, int>& sectionNumbers)
{
    const SectionEntry& section = sections.at(position);
    if (!section.hasControl)
        return;
    const int controlNumber = sectionNumbers.value(section.controlPosition, 0);
    bool spacingIsNumber = false;
    // A downsample such as "004" gives pixelSpacing 4; a non-numeric one gives 0.
    const int pixelSpacing = startValues.currentDownsample.toInt(&spacingIsNumber, 10);
    for (const QString& path : section.stosPaths) {
        writer.writeStartElement(QStringLiteral("stos"));
        writer.writeAttribute(QStringLiteral("mappedSection"), QString::number(number));
        writer.writeAttribute(QStringLiteral("controlSection"), QString::number(controlNumber));
        writer.writeAttribute(QStringLiteral("pixelSpacing"), QString::number(spacingIsNumber ? pixelSpacing : 0));
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("grid"));
        writer.writeAttribute(QStringLiteral("path"), volumeDir.relativeFilePath(path));
        writer.writeEndElement();
    }
}

void WriteTovrinXml::WriteSection(QXmlStreamWriter& writer, int number, const SliceEntry& slice)
{
    const QDir sliceDir(slice.dir);
    writer.writeStartElement(QStringLiteral("Section"));
    writer.writeAttribute(QStringLiteral("number"), QString::number(number));
    writer.writeAttribute(QStringLiteral("path"), volumeDir.relativeFilePath(slice.dir));

    // The channel and downsample copied at the start, never the window's
    // current ones: without them there is no image list.
    QStringList images;
    if (!startValues.currentChannel.isEmpty() && !startValues.currentDownsample.isEmpty())
        images = slice.slice->ImageList(startValues.currentChannel, startValues.currentDownsample);
    // This is the text after the last dot of the first image name, e.g. "png" for "a.b.png"; a
    // name with no dot gives the whole name.
    const QString extension = images.isEmpty() ? QString() : images.first().section(QLatin1Char('.'), -1);
    const QStringList mosaics = sliceDir.entryList({QStringLiteral("*.mosaic")}, QDir::Files | QDir::NoDotAndDotDot,
                                                   QDir::Name | QDir::IgnoreCase);
    for (int i = 0; i < mosaics.size(); ++i) {
        // The match is exact and case-sensitive, and the throw only happens when the slice has at
        // least one mosaic file.
        if (extension == QLatin1String("tif"))
            throw tr("Tovrin does not support tif files.  The recommended Tovrin format is png.");
        writer.writeStartElement(QStringLiteral("transform"));
        writer.writeAttribute(QStringLiteral("name"), mosaics[i]);
        writer.writeAttribute(QStringLiteral("path"), volumeDir.relativeFilePath(sliceDir.absoluteFilePath(mosaics[i])));
        // Mosaics are sorted by name ignoring case, and only the first in that order is marked for
        // use by the volume.
        writer.writeAttribute(QStringLiteral("UseForVolume"), i == 0 ? QStringLiteral("true") : QStringLiteral("false"));
        if (!images.isEmpty())
            writer.writeAttribute(QStringLiteral("FilePostfix"), QLatin1Char('.') + extension);
        writer.writeEndElement();
    }

    // Every Section repeats the full Pyramid list for all channels.
    WritePyramids(writer);

    for (const QString& channel : std::as_const(channels)) {
        // `toOpen` is shared by all tilesets of the channel, so they fill one Tileset element. The
        // first level found opens it, and it is closed below only if something opened it.
        bool toOpen = true;
        for (const Tileset& tileset : slice.tilesets) {
            if (tileset.channel == channel)
                WriteTileset(writer, slice, tileset, toOpen);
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
            // Downsample holds the parsed number, so "008" becomes 8, while path keeps the
            // directory text "008"; a non-numeric downsample gets no Level.
            writer.writeAttribute(QStringLiteral("Downsample"), QString::number(level));
            writer.writeAttribute(QStringLiteral("path"), downsample);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
}

bool WriteTovrinXml::WriteTileset(QXmlStreamWriter& writer, const SliceEntry& slice, const Tileset& tileset,
                                  bool& toOpen)
{
    QFile file(tileset.path);
    // A description that cannot be opened as a regular file is skipped, leaving `toOpen` as it was
    // for the channel's next tileset.
    if (!FileDoor::OpenRegular(file).isEmpty())
        return false;
    // The tiles of a level lie in the slice's image directory for the
    // channel and the downsample; the tileset is the directory above it.
    const QDir levelDir(tileset.levelDir);
    const QString tilesetDir = QFileInfo(levelDir.absolutePath()).absolutePath();
    const QString tilesetName = QDir(slice.dir).relativeFilePath(tilesetDir);
    // Level directory <slice>/x/y/001 gives tileset directory <slice>/x/y, tilesetName "x/y" and
    // levelPath "001".
    const QString levelPath = QDir(tilesetDir).relativeFilePath(levelDir.absolutePath());

    const QList<TilesetLevel> levels = ReadLevels(&file);
    for (const TilesetLevel& level : levels) {
        // The Tileset attributes come from the first level of the first description read for this
        // channel; later levels and tilesets only add Level elements under it.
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
        // Downsample is the downsample text as listed, not a parsed number as in the Pyramid
        // levels.
        writer.writeAttribute(QStringLiteral("Downsample"), tileset.downsample);
        writer.writeAttribute(QStringLiteral("path"), levelPath);
        writer.writeAttribute(QStringLiteral("GridDimX"), level.gridDimX);
        writer.writeAttribute(QStringLiteral("GridDimY"), level.gridDimY);
        writer.writeEndElement();
    }
    return !levels.isEmpty();
}
