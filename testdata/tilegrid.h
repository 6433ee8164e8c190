#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Tiles of one section laid out row by row, neighbours overlapping by a
// fraction of the tile size, the way a microscope steps its stage.
struct TileGrid
{
    int columns = 1;
    int rows = 1;
    QSize tile;
    double overlap = 0.15;

    int Count() const { return columns * rows; }
    // Stage step in pixels: the tile size less the overlap.
    QSize Step() const;
    QSize CanvasSize() const;
    // Tile `index` (from 0) covers this part of the section, row-major.
    QRect TileRect(int index) const;
};
