// The Zeiss tile import: a folder of tiles with a metadata file beside each,
// or with one "_meta.xml" for all of them, into one section whose slices are
// the z positions.
#include "internaltools/volumeimporter.h"

#include "door/filedoor.h"
#include "internaltools/importfilenames.h"
#include "internaltools/zeissmetareader.h"

#include <QMap>

namespace {

const QString metaFile = QStringLiteral("_meta.xml");

struct MosaicText
{
    QString entries;
    uint count = 0;
};

} // namespace

bool VolumeImporter::ImportZeiss(const QDir& dir)
{
    QString extension = QStringLiteral("tif");
    QStringList metaFiles;
    for (const QString& candidate : {QStringLiteral("tif"), QStringLiteral("png")}) {
        extension = candidate;
        metaFiles = dir.entryList({QStringLiteral("*p*t*z*c*.") + candidate + metaFile}, QDir::Files,
                                  QDir::Name | QDir::IgnoreCase);
        if (!metaFiles.isEmpty())
            break;
    }
    if (metaFiles.isEmpty()) {
        if (!ImportFileNames::FindIgnoringCase(dir, metaFile).isEmpty())
            return ImportZeissMeta(dir, QStringLiteral("png"));
        return Refuse(tr("Folder %1 does not contain Zeiss input files.").arg(dir.path()));
    }

    // Every metadata file is read before anything is copied, so a damaged
    // one leaves no half-imported folder.
    QList<ImportTile> tiles;
    QStringList warnings;
    for (const QString& name : std::as_const(metaFiles)) {
        ImportTile numbers;
        if (ZeissMetaReader::TileNumbers(name, numbers))
            tiles.append(ZeissMetaReader::ReadTileFile(dir.absoluteFilePath(name), warnings));
    }
    ImportZeissTiles(dir, tiles, warnings, extension, false);
    return true;
}

bool VolumeImporter::ImportZeissMeta(const QDir& dir, const QString& extension)
{
    // A document that cannot be read or is not laid out as expected ends the
    // import before anything is copied.
    QStringList warnings;
    const QList<ImportTile> tiles = ZeissMetaReader::ReadFolderFile(dir, warnings);
    ImportZeissTiles(dir, tiles, warnings, extension, true);
    return true;
}

void VolumeImporter::ImportZeissTiles(const QDir& dir, const QList<ImportTile>& tiles, const QStringList& warnings,
                                      const QString& extension, bool copyFailureEnds)
{
    for (const QString& warning : warnings)
        emit OutputMessage(warning + QLatin1Char('\n'));
    AddVolumeInfoSlice(dir);
    const QString downsample = QStringLiteral("001");
    QStringList channels;
    // Per ".mosaic" file, in path order.
    QMap<QString, MosaicText> mosaics;
    for (int i = 0; i < tiles.size(); ++i) {
        const ImportTile& tile = tiles.at(i);
        emit SetToolProgress(double(i + 1) / tiles.size(), false);
        const QString channel = QString::asprintf("C%02d", tile.channel);
        VolumeIndex* slice = CreateImportSlice(tile.slice);
        slice->AddValidDirectories(channel, {downsample});
        if (!channels.contains(channel))
            channels.append(channel);
        const QString source = dir.absoluteFilePath(tile.fileName);
        const QString imageName = QString::asprintf("%04d.", tile.tile) + extension;
        const QString target = ImportDir(slice, channel, downsample).absoluteFilePath(imageName);
        // Copies never overwrite: a tile imported before keeps its copy.
        const QString reason = TransferImage(target, [&]() { CopyImage(source, target); });
        if (!reason.isEmpty()) {
            const QString failure = tr("Unable to copy %1 to %2.").arg(source, target);
            emit OutputMessage(reason + QLatin1Char('\n'));
            if (copyFailureEnds)
                throw failure;
            // A tile left out fails the run: the section has a gap.
            ReportFailure(failure + QLatin1Char('\n'));
            continue;
        }
        MosaicText& mosaic = mosaics[slice->MosaicDir().absoluteFilePath(channel + QStringLiteral(".mosaic"))];
        // The stage values are single precision.
        mosaic.entries += MosaicEntry(imageName, float(tile.x), float(tile.y), float(tile.halfWidth),
                                      float(tile.halfHeight));
        ++mosaic.count;
    }
    for (auto mosaic = mosaics.cbegin(); mosaic != mosaics.cend(); ++mosaic)
        WriteMosaic(mosaic.key(), mosaic->entries, mosaic->count);
    for (const QString& channel : std::as_const(channels))
        Announce(channel);
}
