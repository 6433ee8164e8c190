/*
 * A section owns its slices and deletes them with itself. Per tool, it counts how many of its
 * slices have recorded a run, and it carries that run itself while every slice has it. Writing it
 * puts its entry into the volume file, then saves its own index file and each slice's.
 */
#include "volume/section.h"

#include "volume/slice.h"
#include "volume/volume.h"
#include "volume/xmltext.h"

Section::Section(const QString& name)
    : VolumeIndex(SECTION)
{
    this->name = name;
    valid = true;
}

Section::~Section()
{
    qDeleteAll(slices);
    slices.clear();
}

Slice* Section::GetSlice(int row) const
{
    return row >= 0 && row < slices.size() ? slices.at(row) : nullptr;
}

QString Section::ControlName() const
{
    return controlName.isEmpty() ? QStringLiteral("None") : controlName;
}

void Section::SetControl(VolumeIndex* control)
{
    this->control = control;
    controlName = control ? control->name : QString();
}

int Section::IndexOfSliceName(const QString& sliceName) const
{
    for (int row = 0; row < slices.size(); ++row) {
        if (slices.at(row)->name == sliceName)
            return row;
    }
    return -1;
}

void Section::RecordSliceRun(const ToolRun& run, Slice* slice)
{
    if (slice->InsertToolRun(run))
        ++sliceRunCounts[run.aliasType];
    // The count rises only when the slice's InsertToolRun returns true. With 3 slices, the third
    // such record brings the count to 3, and the section records the run.
    if (sliceRunCounts.value(run.aliasType) == slices.size()) {
        InsertToolRun(run);
        return;
    }
    // A run recorded on the section itself (sectionRun) stays. One carried only for its slices
    // goes while any slice lacks it.
    if (!run.sectionRun)
        RemoveToolRun(run);
}

StoredVolumeFile::Node Section::Entry(bool asStored) const
{
    StoredVolumeFile::Node entry = Summary(asStored);
    entry.control = ControlName();
    entry.slices.reserve(slices.size());
    for (const Slice* slice : slices)
        entry.slices.append(slice->Summary(asStored));
    return entry;
}

StoredVolumeFile::Node Section::WriteXml(XmlText& writer)
{
    const StoredVolumeFile::Node entry = Entry();
    StoredVolumeFile::WriteSection(writer, MainVolume()->VolumeDir(), entry);
    Save();
    for (Slice* slice : std::as_const(slices))
        slice->Save();
    return entry;
}
