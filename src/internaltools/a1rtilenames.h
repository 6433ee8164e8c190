#pragma once

#include <QString>
#include <QStringList>

// The tile images of a Nikon A1R export: one TIFF per tile (xy), z plane and
// channel, the numbers in the name ("scan-xy1z2c1.tif" in layout 1,
// "run-c1xy01z02.tif" in layout 2), written with as many digits as in the
// first listed file.
class A1RTileNames
{
public:
    // The name filter of the layout's images.
    static QString Filter(int layout);
    // From the directory's image names in listing order; false when the first
    // does not carry the layout's numbers.
    bool Read(const QStringList& fileNames, int layout);
    int ChannelCount() const { return channelCount; }
    // The first image of the tile, z plane and channel (from 1); empty when
    // the export lacks it.
    QString FileName(int tile, int z, int channel) const;

private:
    QStringList names;
    int layout = 0;
    int channelCount = 0;
    int xyWidth = 0;
    int zWidth = 0;
    int channelWidth = 0;
};
