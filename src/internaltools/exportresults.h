#pragma once

#include "internaltools/internaltool.h"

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

private:
    void Export();
    void ExportIndices(int toolType, const QList<VolumeIndex*>& indices, const QString& directory);
    void ExportIndex(int toolType, VolumeIndex* index, const QString& directory, bool prefix);

    QString stomOutput;
    QString assembleOutput;
    QStringList channels;
};
