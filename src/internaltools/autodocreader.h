#pragma once

#include "importtile.h"

#include <QDir>
#include <QList>
#include <QString>

class QTextStream;

// Reads a montage description in the Autodoc text format (".adoc", ".idoc"):
// "ImageSize = w h" gives the half sizes of the images that follow, each
// "[Image = name]" section names a tile whose position is the third and
// fourth blank-separated field of the section's second line.
class AutodocReader
{
public:
    // The Autodoc file that `path` names, or the first in name order of the
    // directory `path`; the suffix matches in any letter case. Empty when
    // there is none.
    static QString FindFile(const QString& path);
    // The tiles of the file, in the order of their sections, all in slice 1
    // and channel 1. A malformed or incomplete file, or an image name that
    // leaves the file's directory, throws a report before any tile is used.
    static QList<ImportTile> Read(QTextStream& text, const QString& path);
    static QList<ImportTile> ReadFile(const QString& path);
};
