/*
 * Derives a grid's canvas size and tile rectangles from Step, which rounds each axis's overlap to
 * whole pixels.
 */
#include "tilegrid.h"

#include <cmath>

QSize TileGrid::Step() const
{
    return QSize(tile.width() - int(std::lround(tile.width() * overlap)),
                 tile.height() - int(std::lround(tile.height() * overlap)));
}

QSize TileGrid::CanvasSize() const
{
    const QSize step = Step();
    return QSize(tile.width() + (columns - 1) * step.width(), tile.height() + (rows - 1) * step.height());
}

QRect TileGrid::TileRect(int index) const
{
    const QSize step = Step();
    // Index 3 in 2 columns, with 100x80 tiles at 0.15 overlap: the step is 85x68, so the origin is
    // (85, 68).
    const QPoint origin((index % columns) * step.width(), (index / columns) * step.height());
    return QRect(origin, tile);
}
