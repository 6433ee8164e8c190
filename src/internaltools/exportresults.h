#pragma once

#include "internaltools/internaltool.h"
#include "volume/ownfiles.h"

// Copies finished results out of the volume: the assembled images of the
// task sections' slices into "-assembleOutput" and the sections' assembled
// volume images into "-stomOutput", for the task's channels.
class ExportResults : public InternalTool
{
    Q_OBJECT

public:
    ExportResults() = default;

protected:
    void Work() override;
    // The worker reads the outputs from copies of the nodes: the GUI thread
    // goes on recording other tasks' outputs on the originals. What the
    // volume keeps, which no export writes over, is taken there too.
    void CopyStartValues() override;

private:
    void Export();
    void ExportIndices(int toolType, const QList<VolumeIndex*>& indices, const QDir& directory);
    void ExportIndex(int toolType, VolumeIndex* index, const QDir& dir, bool prefix);

    QString stomOutput;
    QString assembleOutput;
    QStringList channels;
    OwnFiles ownFiles;
};
