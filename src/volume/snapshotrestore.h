#pragma once

#include "volume/storedvolumefile.h"
#include "volume/volumeindex.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// Snapshots copied back over their nodes as one write, on the GUI thread.
// Every copy the restore needs, the index files and the outputs their runs
// name, is read or looked at before anything is replaced, and only plain
// files of the snapshot's own directory are taken (see
// FileDoor::PlainFileProblem): a link or a file of more names there could
// bring anything the user may read into the volume. Runs of the nodes that a
// snapshot does not hold (recorded after it was taken) are taken out as
// Clean takes them out, once the user agreed. Then, in the root's turn, the
// volume file and each index file to be replaced are compared with what this
// window last read or wrote of them, and only when another window saved
// neither since are the copies put in place, the volume file listing the
// restored runs in the same turn.
class SnapshotRestore
{
public:
    SnapshotRestore();
    ~SnapshotRestore();
    SnapshotRestore(const SnapshotRestore&) = delete;
    SnapshotRestore& operator=(const SnapshotRestore&) = delete;

    // Adds the restore of `node`, a section with its slices, from its
    // snapshot in `dir`. Throws, with nothing written, when the snapshot has
    // no directory of the node's name, a copy is missing, is no plain file or
    // does not read, an output that a run the restore brings back names
    // stands on disk without a copy to replace it, or a run to be taken out
    // can no longer be cleaned.
    void Add(VolumeIndex* node, const QDir& dir, const VolumeIndex::SnapshotScope& scope);
    // The runs the restore takes out, one line per tool: "tool on node,
    // node", at most five nodes named, then "and N more".
    QStringList RunsTakenOut() const;
    // Restores what was added, in order. When runs are to be taken out, the
    // user is asked once first; on no, nothing is written and false is
    // returned. Throws, with nothing written, when the root's turn cannot be
    // had or the volume file or an index file changed on disk; a copy that
    // fails later throws with the nodes that came back and those that did
    // not.
    bool Run();

    // What a restore that ran whole did, in one line: the snapshot
    // directories it came from and the nodes that came back.
    QString Done() const;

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
        // The snapshot's own directory: every copy is a plain file below it.
        QDir snapshot;
        // The snapshot directory it comes from, for reports.
        QString from;
        // The index file's copy as read, and its place.
        QByteArray document;
        QString indexFile;
        QList<File> outputs;
        // The runs the volume file lists for the node once it is restored.
        StoredVolumeFile::Runs runs;
    };
    // A run recorded after the snapshot, taken out before the copies go in.
    struct TakeOut
    {
        VolumeIndex* node = nullptr;
        AliasType alias;
        // The channel its outputs are cleaned in; empty: the current one.
        QString channel;
    };

    void AddNode(VolumeIndex* node, const QDir& dir, const QDir& snapshot, const VolumeIndex::SnapshotScope& scope);
    // The files the tool of `run` writes on `node`, absolute: in every
    // channel the run recorded outputs in and in `channel` (empty: the
    // current one), as Clean derives them. A copy naming any other is
    // refused.
    static QSet<QString> DeclaredFiles(VolumeIndex* node, const ToolRun& run, const QString& channel);
    // Asks whether to take the runs out.
    bool TakingOutAgreed() const;
    // Cleans the runs to be taken out, as Clean does.
    void TakeOutRuns() const;
    // The restored runs listed in the volume file on disk: with those it
    // lists now too (`keepListed`), before the index files go in place, or
    // alone once they are.
    void ListRuns(bool keepListed) const;
    // The nodes restored and those not, once `restored` steps came back.
    QString Report(int restored) const;
    // How the reports name each step's node, in step order: with its
    // snapshot directory when several are restored from.
    QStringList Labels() const;

    QList<Step> steps;
    QList<TakeOut> takeOuts;
    // Each node as it will read once the steps added so far are done: a
    // second channel's copy is read over the first's.
    QHash<VolumeIndex*, std::shared_ptr<VolumeIndex>> restoredStates;
};
