// The file-name pattern import: tile index, slice and channel numbers read
// from each file name, tiles laid out on a serpentine grid.
#include "internaltools/volumeimporter.h"

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

namespace {

// Per slice number, per channel number, in number order.
template <typename Value>
using SliceChannelTable = QMap<int, QMap<int, Value>>;

} // namespace

bool VolumeImporter::ImportParsedFilenames(const QString& path)
{
    emit OutputMessage(tr("Importing the following directory: ") + path + QLatin1Char('\n'));

    QStringList sources = filenameFormat;
    if (sources.isEmpty()) {
        // With the default patterns, a file named "xy12z3c1.png" gives tile 12, slice 3 and
        // channel 1.
        sources = {QStringLiteral("xy(\\d+)z"), QStringLiteral("z(\\d+)c"), QStringLiteral("c(\\d+)\\.")};
    } else {
        for (QString& source : sources) {
            // Each placeholder becomes one digit capture, so a pattern needs exactly one:
            // "t{I}_z{Z}" would get two captures and be skipped for every file below.
            for (const char* placeholder : {"{I}", "{Z}", "{C}"})
                source.replace(QLatin1String(placeholder), QStringLiteral("(\\d+)"));
        }
    }
    // Only the first three patterns give numbers; any further pattern must still match for a file
    // to be used.
    if (sources.size() < 3)
        return Refuse(tr("Three file-name patterns are needed: tile index, slice and channel."));
    QList<QRegularExpression> patterns;
    for (const QString& source : std::as_const(sources)) {
        const QRegularExpression pattern(source);
        // An empty pattern passes this check and stands for the number 0.
        if (!source.isEmpty() && (!pattern.isValid() || pattern.captureCount() < 1))
            return Refuse(tr("The file-name pattern %1 does not capture a number.").arg(source));
        patterns.append(pattern);
    }
    if (numberX < 1)
        return Refuse(tr("The number of tiles per row must be at least 1, not %1.").arg(numberX));
    const QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return Refuse(tr("The directory %1 does not exist.").arg(path));
    if (imageSize.size() < 2 || overlapPixels.size() < 2 || imageSize.at(0) < 1 || imageSize.at(1) < 1)
        return Refuse(tr("The tile size is unknown: no image in %1 could be read, and none was given.").arg(path));

    // Steps are negative: a 1024 by 1024 tile with 100 pixels of overlap gives -924 for both; the
    // half sizes use integer division, so 1025 becomes 512.
    const double columnStep = -(imageSize.at(0) - overlapPixels.at(0));
    const double rowStep = -(imageSize.at(1) - overlapPixels.at(1));
    const int halfWidth = imageSize.at(0) / 2;
    const int halfHeight = imageSize.at(1) / 2;

    SliceChannelTable<QString> mosaicPaths;
    SliceChannelTable<QString> entries;
    SliceChannelTable<uint> counts;
    // Files and subdirectories alike, dangling links and other entries that
    // are no regular file too: a tile name on one of these is a failed copy,
    // never a tile silently left out. Sorted by name, so that an import is
    // reproducible.
    const QFileInfoList files =
        dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& file : files) {
        if (canceled)
            return false;
        const QString name = file.fileName();
        QList<int> numbers;
        for (const QRegularExpression& pattern : std::as_const(patterns)) {
            if (pattern.pattern().isEmpty()) {
                numbers.append(0);
                continue;
            }
            // No number is appended, so the file fails the count check below; the warning is
            // repeated for each file.
            if (pattern.captureCount() > 1) {
                emit OutputMessage(tr("WARNING: Import format is not unique.  Skipping file: ") + name
                                   + QLatin1Char('\n'));
                continue;
            }
            const QRegularExpressionMatch match = pattern.match(name);
            bool ok = false;
            // A pattern that does not match, or digits that overflow an int, leave `ok` false and
            // no number is added, which skips the file.
            const int number = match.hasMatch() ? match.captured(1).toInt(&ok, 10) : 0;
            if (ok)
                numbers.append(number);
            else
                emit OutputMessage(tr("WARNING: Cannot parse number from filename.\n"));
        }
        if (numbers.size() < patterns.size())
            continue;
        const int index = numbers.at(0) - 1;
        if (index < 0) {
            emit OutputMessage(tr("WARNING: Tiles are counted from 1.  Skipping file: ") + name + QLatin1Char('\n'));
            continue;
        }
        const int z = numbers.at(1);
        const int c = numbers.at(2);

        const int row = index / numberX;
        int column = index % numberX;
        // Serpentine layout: with columnsIncrease true, odd rows run right to left, so with
        // numberX 3 tile 4 (index 3, row 1, column 0) moves to column 2, right under tile 3; with
        // it false, even rows are the ones mirrored.
        if ((row % 2 == 1) == columnsIncrease)
            column = numberX - column - 1;

        // Channel numbers are zero-padded to two digits: 1 gives "C01", 123 gives "C123".
        const QString channel = QString::asprintf("C%02d", c);
        VolumeIndex* slice = CreateImportSlice(z);
        QString imagePath;
        ImportImage(slice, index, channel, file.absoluteFilePath(), imagePath);

        // Each tile of the same slice and channel sets the same path, so one .mosaic file is kept
        // per pair.
        mosaicPaths[z][c] = slice->MosaicDir().absoluteFilePath(channel + QStringLiteral(".mosaic"));
        // The placement is the grid cell times the step: column 2 with a step of -924 gives x =
        // -1848.
        entries[z][c] += MosaicEntry(imagePath, column * columnStep, row * rowStep, halfWidth, halfHeight);
        ++counts[z][c];
    }

    // QMap iterates slices, then channels, in ascending number order, so the files are written in
    // a reproducible order.
    for (auto slice = mosaicPaths.cbegin(); slice != mosaicPaths.cend(); ++slice) {
        for (auto channel = slice->cbegin(); channel != slice->cend(); ++channel) {
            if (canceled)
                return false;
            WriteMosaic(channel.value(), entries[slice.key()][channel.key()], counts[slice.key()][channel.key()]);
        }
    }
    // The image lists are written once, after every .mosaic file.
    WriteImageLists();
    return true;
}
