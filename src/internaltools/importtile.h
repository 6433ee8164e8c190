#pragma once

#include <QString>

// One tile as a layout's metadata describes it, before anything is copied:
// the image file (a plain name inside the import directory), where it goes
// (tile, slice and channel numbers, counted from 1; channel 0 when the
// layout names none) and its ".mosaic" placement in pixels.
struct ImportTile
{
    QString fileName;
    int tile = 1;
    int slice = 1;
    int channel = 1;
    double x = 0;
    double y = 0;
    double halfWidth = 0;
    double halfHeight = 0;
};
