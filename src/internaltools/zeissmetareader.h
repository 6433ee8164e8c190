#pragma once

#include "importtile.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

class QTextStream;

// Zeiss tile metadata in its two layouts. Layout A: beside each image a text
// file "<image>_meta.xml" with one tag per line; the tile, z and channel
// numbers are in the image's name. Layout B: one XML document "_meta.xml" per
// folder whose elements named like "p0z2c1" describe the tiles through slot
// pairs ("I<n>" the tag identifier, "V<n>" its value).
// Stage positions are divided by the scaling factors to give pixels; a factor
// that is missing counts as 1, one that is 0, negative or not a number too,
// with a warning, so a ".mosaic" never receives inf or nan.
class ZeissMetaReader
{
public:
    // The tile, z and channel numbers of a layout A metadata file name
    // ("Image_p1t1z3c2.tif_meta.xml"); false when the name carries none.
    // A number too large for a node name throws a report.
    static bool TileNumbers(const QString& metaFileName, ImportTile& tile);
    // Reads the placement of a layout A tile into `tile`. A missing or
    // unreadable position or size tag throws a report.
    static void ReadTileText(QTextStream& text, const QString& path, ImportTile& tile, QStringList& warnings);
    // Reads the layout A metadata file `metaPath` whole: numbers from its
    // name, placement from its text, image name without "_meta.xml".
    static ImportTile ReadTileFile(const QString& metaPath, QStringList& warnings);
    // The tiles of the folder's "_meta.xml" (found in any letter case), each
    // with the name of its "png" image in `dir`. A document that does not
    // parse, an unexpected slot set, a number too large or a missing image
    // throws; an element that lacks one of the values of its slot set, or
    // holds one that is empty or no number, is left out with a warning.
    static QList<ImportTile> ReadFolderFile(const QDir& dir, QStringList& warnings);
};
