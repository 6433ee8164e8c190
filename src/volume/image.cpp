#include "volume/image.h"

Image::Image(Slice* parent, const QString& name, bool listed)
    : VolumeIndex(IMAGE)
    , parent(parent)
{
    this->name = name;
    ownsFiles = !listed;
    // An image row stands for a file that was listed for its slice.
    valid = true;
}
