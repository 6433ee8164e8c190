#pragma once

#include <QString>
#include <QStringList>

class Volume;

// The importer of microscope data layouts. So far only its import record
// "VolumeInfo.xml", which the volume shows when it is opened.
class VolumeImporter
{
public:
    // "VolumeInfo.xml" at the volume root.
    static QString VolumeInfoPath(Volume* volume);
    // The texts of the record's "Name" and "Slice" elements in document
    // order; empty when there is no readable record.
    static QStringList ReadVolumeInfo(Volume* volume);
};
