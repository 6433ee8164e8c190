#pragma once

#include "volume/volumeindex.h"

class Slice;
class XmlText;

// A section of the volume: its slices in row order and the section it is
// registered to.
class Section : public VolumeIndex
{
public:
    explicit Section(const QString& name);
    ~Section() override;

    QList<Slice*> slices;
    QHash<AliasType, int> sliceRunCounts;
    QString controlName;
    VolumeIndex* control = nullptr;

    VolumeIndex* GetControl() const override { return control; }

    // The section's entry in a volume file with its slices' entries; with
    // `asStored`, the runs the volume file on disk names for each.
    StoredVolumeFile::Node Entry(bool asStored = false) const;
    // Writes the section's "Section" element with its slices into a volume
    // file, saves the index files of the section and its slices that need
    // it, and returns what it wrote. A save makes its volume file whole from
    // every node's entry (Volume::Save) and saves the index files apart.
    StoredVolumeFile::Node WriteXml(XmlText& writer);

    Slice* GetSlice(int row) const;
    QList<Slice*> GetSlices() const { return slices; }
    int IndexOfSlice(Slice* slice) const { return int(slices.indexOf(slice)); }
    QString ControlName() const;
    int IndexOfSliceName(const QString& sliceName) const;
    // Registers the section to `control` (none for null). Neither marks the
    // volume changed nor tells the model.
    void SetControl(VolumeIndex* control);

    // Records a slice's run; the section carries the run while every one of
    // its slices has it.
    void RecordSliceRun(const ToolRun& run, Slice* slice);

};
