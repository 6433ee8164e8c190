#pragma once

#include "internaltools/internaltool.h"

// Saves the index files and outputs of the task's sections (and their
// slices) into one snapshot directory per channel below "-snapshotDir", or
// restores them from there with "-restore". "-appendNum" numbers the
// directories so that every save keeps its own.
class Snapshot : public InternalTool
{
    Q_OBJECT

public:
    Snapshot();

    // The directory `base` + "_" + n that a run uses with "-appendNum": for a
    // save the lowest n not present, for a restore the lowest n present;
    // empty when a restore finds none.
    static QString NumberedDirectory(const QDir& location, const QString& base, bool restore);

signals:
    // A restore replaced the index file of `node`, which is read again.
    void IndexRestored(VolumeIndex* node);

protected:
    void Work() override;
    // The worker copies from copies of the nodes: the GUI thread goes on
    // recording other tasks' outputs on the originals.
    void CopyStartValues() override;

private:
    bool TakeSnapshot();
    // The name of the snapshot directory of `channel` at the downsample the
    // run started with, unnumbered; throws when it is no plain name.
    QString ChannelDirectory(const QString& channel) const;
};
