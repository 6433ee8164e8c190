#pragma once

#include "internaltools/internaltool.h"
#include "volume/ownfiles.h"

// Saves the index files and outputs of the task's sections (and their
// slices) into one snapshot directory per channel below "-snapshotDir".
// "-appendNum" numbers the directories so that every save keeps its own.
// With "-restore" the window restores them from there at once (Restore),
// never as a queued task: a restore may ask the user, and takes out the runs
// recorded since as Clean does, on the GUI thread.
class Snapshot : public InternalTool
{
    Q_OBJECT

public:
    Snapshot();

    // The directory `base` + "_" + n that a run uses with "-appendNum": for a
    // save the lowest n not present, for a restore the lowest n present;
    // empty when a restore finds none.
    static QString NumberedDirectory(const QDir& location, const QString& base, bool restore);

    // Whether the command line `arguments` asks for a restore.
    static bool Restores(const QStringList& arguments);
    // GUI thread: restores the snapshots that `arguments` name of `indices`
    // and their slices, every channel's, as one SnapshotRestore. Throws,
    // with nothing written, while tools run, when nothing is selected or
    // checked, or when a channel has no snapshot; false when the user kept
    // the runs recorded since.
    static bool Restore(const QStringList& arguments, const QList<VolumeIndex*>& indices);

protected:
    void Work() override;
    // The worker copies from copies of the nodes: the GUI thread goes on
    // recording other tasks' outputs on the originals. What the volume
    // keeps, which no snapshot writes over, is taken there too.
    void CopyStartValues() override;

private:
    OwnFiles ownFiles;
};
