// The Autodoc import: the tiles a montage description (".adoc", ".idoc")
// names, into one new slice with the ".mosaic" file of their positions.
#include "internaltools/volumeimporter.h"

#include "internaltools/autodocreader.h"
#include "internaltools/importfilenames.h"

#include <QFileInfo>

bool VolumeImporter::ImportAutodoc(const QString& path)
{
    const QString file = AutodocReader::FindFile(path);
    if (file.isEmpty())
        return Refuse(
            tr("This is not a valid .adoc directory.  Please select a directory with at least one .adoc file"));
    const QFileInfo info(file);
    emit OutputMessage(tr("Importing adoc file: ") + (QFileInfo(path).isDir() ? info.fileName() : path)
                       + QLatin1Char('\n'));
    // The whole file is read before anything is made, so a malformed one
    // leaves no slice behind.
    const QList<ImportTile> tiles = AutodocReader::ReadFile(file);
    const QDir imageDir = info.absoluteDir();

    VolumeIndex* slice = CreateImportSlice(-1);
    QString entries;
    uint count = 0;
    for (const ImportTile& tile : tiles) {
        if (canceled)
            return false;
        emit OutputMessage(tr("Parsing idoc image: ") + tile.fileName + QLatin1Char('\n'));
        // Written on a file system that ignores case; a name that is missing
        // here is copied under its own name, and that copy's failure reported.
        QString source = ImportFileNames::FindIgnoringCase(imageDir, tile.fileName);
        if (source.isEmpty())
            source = imageDir.filePath(tile.fileName);
        QString imagePath;
        ImportImage(slice, int(count), QStringLiteral("16-bit"), source, imagePath);
        entries += MosaicEntry(imagePath, tile.x, tile.y, tile.halfWidth, tile.halfHeight);
        ++count;
    }
    WriteMosaic(slice->MosaicDir().absoluteFilePath(QStringLiteral("adoc_import.mosaic")), entries, count);
    WriteImageLists();
    return true;
}
