#pragma once

#include "volume/volumeindex.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// Snapshots copied back over their nodes as one write. Every copy the
// restore needs, the index files and the outputs their runs name, is read or
// looked at before anything is replaced; then, in the root's turn, the
// volume file and each index file to be replaced are compared with what this
// window last read or wrote of them, and only when another window saved
// neither since are the copies put in place.
class SnapshotRestore
{
public:
    SnapshotRestore();
    ~SnapshotRestore();
    SnapshotRestore(const SnapshotRestore&) = delete;
    SnapshotRestore& operator=(const SnapshotRestore&) = delete;

    // Adds the restore of `node`, a section with its slices, from its
    // snapshot in `dir`. Throws, with nothing written, when a copy is missing
    // or does not read, or an output the node's runs name stands on disk
    // without a copy to replace it (a run recorded after the snapshot).
    void Add(VolumeIndex* node, const QDir& dir, const VolumeIndex::SnapshotScope& scope);
    // Restores what was added, in order. `goOn` is asked before each added
    // node (false: stop there, keeping what came back) and `done` told after
    // each. Throws, with nothing written, when the root's turn cannot be had
    // or the volume file or an index file changed on disk; a copy that fails
    // later throws with the nodes that came back and those that did not.
    void Run(const std::function<bool()>& goOn = {}, const std::function<void()>& done = {});

    // "Oh no!  Failed to copy" with the file name of `path`.
    static QString CopyFailedText(const QString& path);

private:
    struct File
    {
        QString copy;
        QString destination;
    };
    // One node's restore.
    struct Step
    {
        VolumeIndex* node = nullptr;
        VolumeIndex::SnapshotScope scope;
        // The snapshot directory it comes from, for reports.
        QString from;
        File index;
        QList<File> outputs;
        // The last node of what one Add added.
        bool ends = false;
    };

    void AddNode(VolumeIndex* node, const QDir& dir, const VolumeIndex::SnapshotScope& scope);
    // The nodes restored and those not, once `restored` steps came back.
    QString Report(int restored) const;

    QList<Step> steps;
    // Each node as it will read once the steps added so far are done: a
    // second channel's copy is read over the first's.
    QHash<VolumeIndex*, std::shared_ptr<VolumeIndex>> restoredStates;
};
