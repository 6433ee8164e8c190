/*
 * Wraps Qt file and image calls so that each failure becomes a StandinError: input checks and
 * reads use EXIT_INPUT, while directory creation and writes use EXIT_OUTPUT. Loading first checks
 * that the path is a regular file, so a directory or a missing path fails before any decoding.
 */
#include "standinio.h"

#include "standinerror.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>

void StandinIo::RequireFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        throw StandinError{EXIT_INPUT, QString("input file %1 does not exist").arg(path)};
}

void StandinIo::RequireDir(const QString& path)
{
    if (!QFileInfo(path).isDir())
        throw StandinError{EXIT_INPUT, QString("input directory %1 does not exist").arg(path)};
}

QImage StandinIo::LoadImage(const QString& path)
{
    RequireFile(path);
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        throw StandinError{EXIT_INPUT, QString("cannot read image %1: %2").arg(path, reader.errorString())};
    return image;
}

QSize StandinIo::ImageSize(const QString& path)
{
    RequireFile(path);
    QImageReader reader(path);
    // The reader gives the size from the file's header where the format allows it; otherwise the
    // whole image is decoded to learn its size.
    QSize size = reader.size();
    if (!size.isValid())
        size = LoadImage(path).size();
    return size;
}

void StandinIo::MakeParentDir(const QString& path)
{
    // absolutePath resolves a relative name against the working directory; mkpath also succeeds
    // when the directory already exists.
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw StandinError{EXIT_OUTPUT, QString("cannot create directory %1").arg(dir)};
}

void StandinIo::SaveImage(const QImage& image, const QString& path)
{
    MakeParentDir(path);
    // The suffix is lowered first, so "out.TIF" matches the "tif" format.
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    QImageWriter writer(path, QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray("png"));
    if (!writer.write(image))
        throw StandinError{EXIT_OUTPUT, QString("cannot write image %1: %2").arg(path, writer.errorString())};
}

QImage StandinIo::Scaled(const QImage& image, double scale)
{
    if (scale == 1.0)
        return image;
    // Each side is rounded up and kept at least 1: a width of 1000 at scale 0.25 gives 250, and a
    // width of 3 gives ceil(0.75) = 1.
    return image.scaled(qMax(1, int(std::ceil(image.width() * scale))), qMax(1, int(std::ceil(image.height() * scale))),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPair<int, int> StandinIo::GreyRange(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // An image without pixels keeps these starting values and returns {255, 0}, with low above
    // high.
    int low = 255;
    int high = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            low = qMin(low, int(line[x]));
            high = qMax(high, int(line[x]));
        }
    }
    return {low, high};
}
