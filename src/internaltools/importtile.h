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
// does not fit one is refused, never written as an infinity. Returns
// `number`, what the layout made of the field `written` (after a scaling
// factor, say); the report quotes `written` as the metadata wrote it, and
// `where` names the tile.
double RequireSinglePrecision(double number, const QString& written, const QString& where);
// The report for the number `written`, as the metadata wrote it, whose
// position or size does not fit.
QString TooLargeText(const QString& where, const QString& written);
