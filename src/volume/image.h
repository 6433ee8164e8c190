#pragma once

#include "volume/volumeindex.h"

class Slice;

// One image file of a slice for the shown channel and downsample.
class Image : public VolumeIndex
{
public:
    Image(Slice* parent, const QString& name, bool listed);

    Slice* parent;

    // The image's file: its slice's image directory joined with its name.
    QString FilePath() const;
};
