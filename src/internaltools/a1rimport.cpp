// The Nikon A1R import: one section per export, one slice per z plane, the
// tiles placed by the stage positions of the export's stage text file.
#include "internaltools/volumeimporter.h"

#include "door/filedoor.h"
#include "internaltools/a1rstagereader.h"
#include "internaltools/a1rtilenames.h"
#include "internaltools/importfilenames.h"
#include "tools/outputinformation.h"

#include <QFileInfo>

namespace {

// Micrometres to pixels when "-scaleFactor" gives none: the objectives the
// two export layouts were recorded with.
float Scale(float given, int layout)
{
    // Zero means no scale factor was given; any other value, negative included, is used as it
    // stands.
    if (given != 0)
        return given;
    return layout == 2 ? 0.81f : 1.61f;
}

} // namespace

// Makes the directory through FileDoor below the import root. On failure the door's reason goes
// out as a message, and a QString naming the absolute path is thrown for the caller to unwind on.
QDir VolumeImporter::MakeA1RDirectory(const QString& path)
{
    try {
        FileDoor::MakeDirectory(Root(), path);
    } catch (const QString& reason) {
        emit OutputMessage(reason + QLatin1Char('\n'));
        throw tr("Could not create directory %1.").arg(QFileInfo(path).absoluteFilePath());
    }
    return QDir(path);
}

// A folder counts as an export when it holds "<folder>.txt" or "<folder>_data.txt" in any letter
// case, or when its absolute path ends in "export".
bool VolumeImporter::IsA1RExport(const QDir& dir)
{
    const QString name = dir.dirName();
    return !ImportFileNames::FindIgnoringCase(dir, name + QStringLiteral(".txt")).isEmpty()
           || !ImportFileNames::FindIgnoringCase(dir, name + QStringLiteral("_data.txt")).isEmpty()
           || dir.absolutePath().endsWith(QLatin1String("export"));
}

bool VolumeImporter::ImportNikonA1R(const QDir& dir)
{
    // Maximum projections are exported beside the stacks; they are no stack.
    if (dir.dirName().contains(QLatin1String("max"), Qt::CaseInsensitive))
        return false;
    const A1RStageReader::StageFile stageFile = A1RStageReader::Find(dir);
    // Layout 0 is what Find returns when it found no stage file at all.
    if (stageFile.layout == 0)
        return Refuse(tr("Folder %1 does not contain A1R input files.").arg(dir.path()));
    const QFileInfo stageInfo(stageFile.path);
    OutputInformation::Instance()->AppendToLog(
        tr("Importing from %1/%2\n").arg(stageInfo.absolutePath(), stageInfo.fileName()));

    // Everything is read and checked before the first directory is made.
    const QList<QList<QPointF>> stage = A1RStageReader::ReadFile(stageFile, [this]() { return bool(canceled); });
    // A canceled read still returns the fields read so far; they are dropped here and nothing is
    // made.
    if (canceled)
        return false;
    if (stage.isEmpty())
        return Refuse(tr("No A1R fields are specified in %1.").arg(stageFile.path));
    // The file pattern depends on the layout, and the names come sorted by name.
    const QStringList images = dir.entryList({A1RTileNames::Filter(stageFile.layout)}, QDir::Files, QDir::Name);
    if (images.isEmpty())
        return Refuse(tr("Folder %1 does not contain exported A1R .tif image files.").arg(dir.path()));
    A1RTileNames tileNames;
    // A false Read ends the import before anything is made, with no Refuse message from here.
    if (!tileNames.Read(images, stageFile.layout))
        return false;
    // The stage list is indexed [tile][plane], and the plane count comes from the first field.
    // Read throws when a later field is shorter than the first, so stage.at(tile - 1).at(z - 1)
    // below stays in range.
    const int tiles = int(stage.size());
    const int planes = int(stage.first().size());
    const int channels = tileNames.ChannelCount();
    const float scaleX = Scale(scaleFactorX, stageFile.layout);
    const float scaleY = Scale(scaleFactorY, stageFile.layout);
    // Layout 2 counts the stage's y upwards, layout 1 downwards.
    const float signY = stageFile.layout == 2 ? -1.0f : 1.0f;

    // With mosaicOnly set, the volume info slice, the image copies and the index entries are
    // skipped, but directories and mosaic files are still made.
    if (!mosaicOnly)
        AddVolumeInfoSlice(dir);
    const QDir root = Root();
    const QString downsample = QStringLiteral("001");
    QStringList channelNames;
    // Each z plane becomes a slice of the same section number; for example, nextSectionNumber 7
    // and z 3 give the slice "0007-0003".
    for (int z = 1; z <= planes; ++z) {
        const QString sectionName = QString::asprintf("%04d", nextSectionNumber);
        const QString sliceName = sectionName + QString::asprintf("-%04d", z);
        const QDir sliceDir = MakeA1RDirectory(root.absoluteFilePath(sliceName));
        QStringList planeChannels;
        for (int channel = 1; channel <= channels; ++channel) {
            // Channel 2 gives "C02", with its directory "C02/001" inside the slice.
            planeChannels.append(QString::asprintf("C%02d", channel));
            const QDir channelDir =
                MakeA1RDirectory(sliceDir.filePath(planeChannels.last() + QLatin1Char('/') + downsample));
            if (mosaicOnly)
                continue;
            for (int tile = 1; tile <= tiles; ++tile) {
                const QString fileName = tileNames.FileName(tile, z, channel);
                // A tile with no image for this plane and channel gets no copy, but it still gets
                // a mosaic entry below.
                if (fileName.isEmpty())
                    continue;
                const QString source = dir.absoluteFilePath(fileName);
                const QString target = channelDir.absoluteFilePath(QString::asprintf("%04d.tif", tile));
                // Copies never overwrite: a second import into the same
                // slices is refused.
                const QString reason = TransferImage(target, [&]() { CopyImage(source, target); });
                // A failed copy stops the import at once; the directories and the copies already
                // made stay on disk.
                if (!reason.isEmpty()) {
                    emit OutputMessage(reason + QLatin1Char('\n'));
                    return Refuse(QStringLiteral("Error: could not copy file: ") + source + QStringLiteral(" to ")
                                  + target);
                }
            }
        }
        if (!mosaicOnly) {
            // Each channel of the plane is registered with the single downsample level "001".
            VolumeIndex* slice = nodes.CreateSlice(nodes.CreateSection(sectionName), sliceName);
            for (const QString& channel : std::as_const(planeChannels))
                slice->AddValidDirectories(channel, {downsample});
        }

        QString entries;
        // Worked through with layout 1 and the default scale: the stage position (100, 50) is
        // placed at x = -161 and y = 80.5.
        for (int tile = 1; tile <= tiles; ++tile) {
            const QPointF position = stage.at(tile - 1).at(z - 1);
            entries += MosaicEntry(QString::asprintf("%04d.tif", tile), -float(position.x()) * scaleX,
                                   signY * float(position.y()) * scaleY, 256, 256);
        }
        // The mosaic lies in the slice directory, beside its channel directories.
        WriteA1RMosaic(sliceDir.absoluteFilePath(QStringLiteral("a1r_import.mosaic")), entries, tiles);

        // Collects the distinct channel names in the order first seen, so that each is announced
        // once after all planes.
        for (const QString& channel : std::as_const(planeChannels)) {
            if (!channelNames.contains(channel))
                channelNames.append(channel);
        }
        // The progress is z / (planes + 1), so it never reaches 1 here; with 4 planes the last
        // value is 0.8.
        emit SetToolProgress(double(z) / (planes + 1), false);
    }
    for (const QString& channel : std::as_const(channelNames))
        Announce(channel);
    return true;
}

void VolumeImporter::WriteA1RMosaic(const QString& path, const QString& entries, int count)
{
    // This variant ends right after its last entry.
    try {
        // The header carries the tile count, and the entries follow it directly. A failure is sent
        // as a message and rethrown as a QString naming the path.
        FileDoor::Write(Root(), path, (MosaicHeader(uint(count)) + entries).toLocal8Bit(), QString());
    } catch (const QString& reason) {
        emit OutputMessage(reason + QLatin1Char('\n'));
        throw tr("Could not open %1 to write .mosaic.").arg(path);
    }
}
