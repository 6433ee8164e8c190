#pragma once

#include "volume/volumeindex.h"

class Slice;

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

    // Writes the node's element of the volume file with the summary `choice`
    // names; the final volume file of a save also saves the index file, at
    // once or in `batch`.
    void WriteXml(QXmlStreamWriter& writer, FileDoor::Batch* batch = nullptr, SummaryChoice choice = SUMMARY_NOW);
};
