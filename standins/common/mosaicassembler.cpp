/*
 * Builds one picture of a mosaic: each tile entry is found on disk, loaded, and drawn scaled into
 * a canvas covering the mosaic's extent, with an optional mask of covered pixels. Assemble calls
 * TilePath once per entry, in entry order, so a later tile overdraws an earlier one where they
 * overlap.
 */
#include "mosaicassembler.h"

#include "standinerror.h"
#include "standinio.h"
#include "standinprogress.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <cmath>

MosaicAssembler::MosaicAssembler(const MosaicFile& mosaic, const QString& mosaicPath, const QString& imageDir)
    : mosaic(mosaic), mosaicPath(mosaicPath), imageDir(imageDir)
{
}

// Candidates are tried in this order and the first existing regular file wins, so a file of the
// same name in imageDir hides the written path.
QString MosaicAssembler::TilePath(const MosaicFile::Entry& entry) const
{
    QStringList candidates;
    if (!imageDir.isEmpty())
        candidates.append(QDir(imageDir).filePath(QFileInfo(entry.image).fileName()));
    candidates.append(entry.image);
    candidates.append(QFileInfo(mosaicPath).dir().filePath(entry.image));
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    throw StandinError{EXIT_INPUT, QString("tile image %1 of %2 not found").arg(entry.image, mosaicPath)};
}

QImage MosaicAssembler::Assemble(double scale, const StandinProgress* progress, QImage* mask) const
{
    const QRectF extent = mosaic.Extent();
    // Each side is rounded up and kept at least 1 pixel: an extent of 1000 by 750 at scale 0.25
    // gives 250 by 188, and a mosaic without entries gives 1 by 1.
    const QSize size(qMax(1, int(std::ceil(extent.width() * scale))), qMax(1, int(std::ceil(extent.height() * scale))));
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    if (mask) {
        *mask = QImage(size, QImage::Format_RGB32);
        mask->fill(Qt::black);
    }

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stays true only while every loaded tile is grey-scale, and then the result is converted to
    // Grayscale8; with no entries it also stays true.
    bool grey = true;
    for (int i = 0; i < mosaic.entries.size(); ++i) {
        const MosaicFile::Entry& entry = mosaic.entries[i];
        const QImage tile = StandinIo::LoadImage(TilePath(entry));
        grey = grey && tile.isGrayscale();
        const QRectF rect = entry.Rect();
        const QRectF target((rect.left() - extent.left()) * scale, (rect.top() - extent.top()) * scale,
                            rect.width() * scale, rect.height() * scale);
        painter.drawImage(target, tile);
        if (mask) {
            QPainter maskPainter(mask);
            maskPainter.fillRect(target, Qt::white);
        }
        if (progress)
            progress->Item(i + 1, mosaic.entries.size());
    }
    painter.end();
    if (mask)
        *mask = mask->convertToFormat(QImage::Format_Grayscale8);
    return grey ? canvas.convertToFormat(QImage::Format_Grayscale8) : canvas;
}
