#pragma once

#include "dataplan.h"
#include "tilegrid.h"

#include <functional>

// Adds one grey tile image per tile, slice and channel of a tile export to a
// plan, each channel its own field, tiles cut from it by `grid`. `name` gives
// the file name for (tile, slice, channel), all counted from 1; the images
// lie in `directory`, whose path also seeds the fields.
void AddTileImages(DataPlan& plan, const QString& directory, const TileGrid& grid, int slices, int channels,
                   const std::function<QString(int tile, int slice, int channel)>& name,
                   QImage::Format format = QImage::Format_Grayscale8);
