#pragma once

#include "volume/volumeindex.h"

class Image;
class Section;

// A slice of a section: its directory lies directly under the volume root,
// and its image rows show the current channel and downsample.
class Slice : public VolumeIndex
{
public:
    explicit Slice(const QString& name);
    ~Slice() override;

    bool imagesPending = true;
    Section* parent = nullptr;
    QList<Image*> images;

    // Sets the slice up from its directory or its index file; returns the
    // section name taken from the directory name. Throws when an index file
    // cannot be found.
    QString SetDirectory(const QFileInfo& path);
    // The same for a path already known to exist as a directory or a file.
    QString SetExistingPath(const QString& absolutePath, bool isDir, bool isFile);
    // The index file of the slice `name` whose directory is `directory`.
    static QString IndexFileIn(const QString& directory, const QString& name);
    static QString SectionNameFromPath(const QFileInfo& path);
    static QString SectionNameOf(const QString& directoryName);

    // Builds the image rows through the main window's volume when they are
    // pending.
    void LoadImages();
    QList<Image*> GetImages() const { return images; }
    int IndexOfImage(Image* image) const { return int(images.indexOf(image)); }
    // The image at row, after the rows were built; null outside the rows.
    Image* GetImage(int row);

};
