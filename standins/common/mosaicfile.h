#pragma once

#include <QList>
#include <QRectF>
#include <QString>

// A ".mosaic" transform list: four header lines, then per tile the lines
// "image:", the image path and a Legendre transform line whose last four
// numbers are x, y, half width and half height. A tile's top-left corner lies
// at (-x, -y) in mosaic pixels.
class MosaicFile
{
public:
    struct Entry
    {
        QString image;
        double x = 0;
        double y = 0;
        double halfWidth = 0;
        double halfHeight = 0;

        QRectF Rect() const;
    };

    // Throws a StandinError with EXIT_INPUT when the file is missing or
    // does not parse.
    static MosaicFile Read(const QString& path);
    // Writes the header, the entries and one closing empty line; creates the
    // parent directories. Throws EXIT_OUTPUT on failure.
    void Write(const QString& path) const;
    // The union of all tile rectangles (empty without entries).
    QRectF Extent() const;
    // The tile whose top-left corner lies at `left`, `top`.
    static Entry Place(const QString& image, double left, double top, double width, double height);

    QList<Entry> entries;
};
