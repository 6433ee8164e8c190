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

// The ".mosaic" numbers of a tile are single precision: a placement that
// does not fit one is refused, never written as an infinity. `where` names
// the tile in the report.
void RequireSinglePrecision(const ImportTile& tile, const QString& where);
// The report for `number` (as the metadata wrote it) that does not fit.
QString TooLargeText(const QString& where, const QString& number);
