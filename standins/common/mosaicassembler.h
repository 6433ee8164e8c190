#pragma once

#include "mosaicfile.h"

#include <QImage>
#include <QString>

class StandinProgress;

// Finds the tile images of a mosaic and paints them at their places.
class MosaicAssembler
{
public:
    MosaicAssembler(const MosaicFile& mosaic, const QString& mosaicPath, const QString& imageDir);

    // The tile's file: its name inside the image directory, else its path as
    // written (relative to the working directory), else relative to the
    // mosaic's directory. Throws a StandinError with EXIT_INPUT when none
    // exists.
    QString TilePath(const MosaicFile::Entry& entry) const;

    // The mosaic's extent scaled by `scale`, every tile drawn into its
    // rectangle; `mask`, when given, is white where a tile lies and black
    // elsewhere. Grey-scale tiles give a grey-scale image. Reports one
    // progress item per tile when `progress` is given.
    QImage Assemble(double scale, const StandinProgress* progress = nullptr, QImage* mask = nullptr) const;

private:
    MosaicFile mosaic;
    QString mosaicPath;
    QString imageDir;
};
