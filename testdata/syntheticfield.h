#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

// A made-up section: soft blobs on a gentle gradient, fixed by a seed. Tiles
// cut from the same field share the pixels of their overlap, and
// neighbouring slices differ by a small drift, so registration tools have
// something to align. Only integer and IEEE arithmetic is used (no libm
// calls), so the same seed gives the same bytes on every machine.
class SyntheticField
{
public:
    // `key` names the field (a data set and channel); equal keys give equal fields.
    SyntheticField(const QString& key, QSize canvas);

    // The part `region` of the field at slice `slice` (from 1) as a grey
    // image of `format` (Format_Grayscale8 or Format_Grayscale16).
    QImage Render(const QRect& region, int slice, QImage::Format format) const;

private:
    struct Blob
    {
        double x;
        double y;
        double driftX;
        double driftY;
        double radius;
        double amplitude;
    };

    QSize canvas;
    QList<Blob> blobs;
};
