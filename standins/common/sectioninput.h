#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

class StandinProgress;

// The picture of one section as the slice-to-slice tools take it: either a
// ".mosaic" file whose tiles are assembled, or a single image file.
class SectionInput
{
public:
    // Size in transform pixels: the mosaic's extent or the image's size.
    static QSizeF Extent(const QString& path);
    // The section drawn at `scale`; mosaic tiles are looked up in `imageDir`
    // first (see MosaicAssembler).
    static QImage Render(const QString& path, const QString& imageDir, double scale,
                         const StandinProgress* progress = nullptr);

private:
    static bool IsMosaic(const QString& path);
};
