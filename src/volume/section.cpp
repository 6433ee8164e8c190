#include "volume/section.h"

#include "volume/filebatch.h"
#include "volume/filedoor.h"
#include "volume/slice.h"
#include "volume/volume.h"

#include <QXmlStreamWriter>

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
    if (sliceRunCounts.value(run.aliasType) == slices.size()) {
        InsertToolRun(run);
        return;
    }
    if (!run.sectionRun)
        RemoveToolRun(run);
}

void Section::WriteXml(QXmlStreamWriter& writer, FileDoor::Batch* batch, SummaryChoice choice)
{
    // A volume file that stands before the index files of a save names only
    // the nodes whose files are on disk already.
    if (choice != SUMMARY_NOW && !committed)
        return;
    const QDir root = batch ? batch->Root() : MainVolume()->VolumeDir();
    writer.writeStartElement(QStringLiteral("Section"));
    writer.writeAttribute(QStringLiteral("name"), name);
    writer.writeAttribute(QStringLiteral("path"), root.relativeFilePath(savePath));
    writer.writeAttribute(QStringLiteral("control"), ControlName());
    WriteFormerPath(writer);
    WriteSummary(writer, choice == SUMMARY_NOW ? SavedChoice() : choice);
    for (Slice* slice : std::as_const(slices))
        slice->WriteXml(writer, root, batch, choice);
    writer.writeEndElement();
    if (choice == SUMMARY_NOW)
        Save(batch);
}
