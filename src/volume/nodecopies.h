#pragma once

#include <QHash>
#include <QList>

#include <memory>
#include <vector>

class VolumeIndex;

// Copies of volume nodes for a worker thread. Made on the GUI thread when a
// tool starts, they hold the nodes' directories and run records as they were
// then: the worker reads them (and reads their index files again) while the
// GUI thread goes on recording other tasks' outputs on the originals. A
// section is copied with all its slices and a slice with its section, so
// tagged paths resolve among the copies. Images are not copied, and a copied
// section has no control: ask the original for its control.
class NodeCopies
{
public:
    NodeCopies();
    ~NodeCopies();
    NodeCopies(const NodeCopies&) = delete;
    NodeCopies& operator=(const NodeCopies&) = delete;

    // GUI thread: replaces the copies by copies of `originals`.
    void Reset(const QList<VolumeIndex*>& originals);
    // The copy of `original`; throws when it was not copied.
    VolumeIndex* Copy(VolumeIndex* original) const;
    // The original of `copy`; null for a node that is no copy.
    VolumeIndex* Original(VolumeIndex* copy) const;

private:
    void Map(VolumeIndex* original, VolumeIndex* copy);

    // The top-level copies: sections own their slices.
    std::vector<std::unique_ptr<VolumeIndex>> owned;
    QHash<VolumeIndex*, VolumeIndex*> copies;
    QHash<VolumeIndex*, VolumeIndex*> originals;
};
