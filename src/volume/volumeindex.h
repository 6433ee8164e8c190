#pragma once

#include "volume/aliastype.h"
#include "volume/storedvolumefile.h"
#include "volume/toolrun.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace FileDoor {
class Batch;
}
class QIODevice;
class QueuedTask;
class QXmlStreamReader;
class QXmlStreamWriter;
class Section;
class Slice;
class Volume;

// The nine path tags, in the order an untagged pattern tries them.
extern QStringList pathTags;

// Appends each text of `more` that `list` does not hold yet.
void AppendUnique(QStringList& list, const QStringList& more);

// The common base of every volume node: sections, slices, images and the
// volume-level node. Holds the node's directory, its index file, the channel
// and downsample directories that exist for it, and its tool runs.
class VolumeIndex
{
public:
    enum IndexType { SECTION = 0, SLICE = 1, IMAGE = 2, VOLUME = 3 };

    explicit VolumeIndex(int indexType);
    virtual ~VolumeIndex();

    VolumeIndex(const VolumeIndex&) = delete;
    VolumeIndex& operator=(const VolumeIndex&) = delete;

    // Tells the node apart from every other of the process, also from one
    // made later at the same address.
    const quint64 serial;
    QList<ToolRun> toolsRun;
    QHash<QString, QStringList> validDirectories;
    QHash<QString, QHash<QString, QString>> imageDirs;
    QHash<QString, QHash<QString, QDir>> imageDirCache;
    bool ownsFiles = true;
    QString name;
    QString savePath;
    // The node's own directory and the volume root as the node knows them, as
    // absolute paths. Empty means "no directory": never the working directory.
    QString mosaicDir;
    QString rootDir;
    bool valid = false;
    int indexType;
    bool loaded = false;
    // Whether the node has been read from its index file before: a later
    // read replaces the outputs it meets instead of adding them again.
    bool everLoaded = false;
    // Whether runs or directories changed since the node's index file was
    // last read or written; an unchanged node's index file is already what a
    // save would write.
    bool modified = false;
    // Why the node's index file could not be read, with file, line and column;
    // empty once a read succeeds. Such a file is never written over: it keeps
    // its bytes until it is repaired or its node is removed.
    QString readProblem;
    // What the node's index file said of its directories that the volume
    // does not give the node ("... names A as the directory of N, which is
    // D."); empty when it said nothing else. Such a directory is never
    // followed: a node's files live where the volume file places its index
    // file, and its root is the volume's.
    QString strayDirectories;
    // Whether the volume file on disk lists the node, and the runs its
    // summary there names (alias and channels): the index file on disk never
    // holds a run outside them, which a save keeps true at every moment. The
    // volume's stored file (StoredVolumeFile) holds the same.
    bool committed = false;
    StoredVolumeFile::Runs storedRuns;
    // Runs the node's index file holds that the volume file does not list
    // for it: another volume file sharing the index file (the other file of
    // a Save As) recorded them. They are kept aside, unseen, and written back
    // with the node's own runs, so that the other file still reads them. A
    // clean puts here a run that another volume file lists too: it leaves
    // this volume file only.
    QList<ToolRun> unlistedRuns;
    // A digest of the runs the node's index file held when this window last
    // read or wrote it (see RunsMark); empty before either. A write that
    // another window on the root may steer compares the file on disk with it.
    QByteArray indexRunsMark;

    virtual QString Text() const;
    virtual VolumeIndex* GetControl() const;
    // Records a finished task's run on this node and the channels it made.
    virtual void AddTaskOutputs(QueuedTask* task);
    // The files that the path outputs `outputs` name on this node, absolute.
    // One that leads out of the root names none; why, when `unresolved` is
    // given, goes there.
    QStringList NamedFiles(const ChannelOutputs& outputs, QStringList* unresolved = nullptr);
    // Why a task may not write or record `files` (absolute) on this node: a
    // run that the node's index file on disk holds and this window's volume
    // file does not list, which another volume file saved there, names one
    // of them. Empty when none does. Read under the root's lock.
    QString OtherFilesRunNaming(const QStringList& files);
    // The run of `alias` as a report names it.
    static QString RunName(AliasType alias);
    // Rebuilds the node's runs from the outputs every known alias would have
    // written on disk; the node then counts as read.
    virtual void ScanToolRuns(const QStringList& channels);
    virtual void RefreshImageDirs(const QHash<QString, QStringList>& channelDownsamples, bool clear,
                                  bool forceList);

    QString Name() const { return name; }
    bool IsValid() const { return valid; }
    void Invalidate() { valid = false; }

    // The node's directory and volume root, after reading its index file.
    // Both throw when the node has no such directory.
    QDir MosaicDir();
    QDir VolumeDir();
    bool HasMosaicDir();

    QList<ToolRun> GetToolsRun() const { return toolsRun; }

    static Section* GetSection(VolumeIndex* index);
    static Slice* ResolveSlice(VolumeIndex* index, bool last);
    template <typename Node>
    static QList<VolumeIndex*> ToIndexList(const QList<Node*>& nodes)
    {
        QList<VolumeIndex*> list;
        list.reserve(nodes.size());
        for (Node* node : nodes)
            list.append(node);
        return list;
    }
    // The order of sibling rows placed by name.
    static bool NameLessThan(const VolumeIndex* a, const VolumeIndex* b);
    static bool NameLessThan(const QString& a, const QString& b);
    // Moves a slice between sections of the main window's volume.
    static void MoveSlice(Section* from, int fromRow, Section* to, int toRow);

    // Tool runs.
    int IndexOf(AliasType alias) const;
    QList<int> IndicesOfType(AliasType alias) const;
    bool HasOutputs(AliasType alias, const QString& channel) const;
    int HighestTool(const QStringList& channels) const;
    QList<ToolData> GetOutputs(AliasType alias, const QString& channel, bool allOfType);
    ToolData GetInput(const ToolData& input, const QString& channel, bool allOfType);
    void RecordRun(AliasType alias, const ChannelOutputs& outputs);
    bool InsertToolRun(const ToolRun& run);
    bool RemoveToolRun(const ToolRun& run);
    // Image directories in the paths are those of `downsample` (empty: the
    // current one); workers pass the downsample they copied at their start.
    QStringList GetOutputPaths(AliasType alias, const QString& channel, bool absolute, bool allOfType,
                               const QString& downsample = QString());

    // Index files. Without a batch the file is written at once; with one it
    // is put in place when the batch commits. A node that needs no saving is
    // left as it is.
    void Save(FileDoor::Batch* batch = nullptr);
    // The runs the node's index file holds: its own, then those kept aside.
    QList<ToolRun> RunsToWrite() const;
    static void WriteToolsRun(const QList<ToolRun>& runs, QXmlStreamWriter& writer);
    // What a read does with runs the index file holds that the volume file
    // does not list: keep them aside and tell the user once; keep them aside
    // quietly (a worker's copy being restored); or record them as the node's
    // own (a restore, which brings the node back as its copy was; the GUI
    // thread only, since recording reaches the section and the pipeline).
    enum UnlistedRuns { TELL_UNLISTED, KEEP_UNLISTED, ADOPT_UNLISTED };
    // Such runs are told of once for each volume opened: a volume opened
    // anew calls this.
    static void TellUnlistedRunsAgain();
    // Whether the node's index file on disk holds the runs this window last
    // read or wrote there; another window on the root may have saved it
    // since. A node whose file this window never read or wrote has nothing
    // to compare, and a file gone since counts as changed.
    bool IndexFileAsKnown() const;
    void Load(UnlistedRuns unlisted = TELL_UNLISTED);
    void EnsureLoaded(UnlistedRuns unlisted = TELL_UNLISTED);
    // Marks the node unread, so that its index file is read again on next
    // need; that read replaces the output lists it meets.
    void MarkUnread();
    void ReadImageDirs(QXmlStreamReader& reader);
    void ReadValidDirectories(QXmlStreamReader& reader);
    // The runs the node's summary names, with their channels joined; with
    // `stored`, also those the volume file on disk names.
    StoredVolumeFile::Runs SummaryRuns(bool stored = false) const;
    // The node's entry in a volume file: its name, index file and summary.
    // An index file that could not be read is kept, so its summary keeps
    // every run the file on disk names for it. With `asStored`, the runs are
    // those the volume file on disk names for the node.
    StoredVolumeFile::Node Summary(bool asStored = false) const;
    // Whether a save writes the node's index file: a node that is new, or
    // changed, or a section or slice whose file is missing. An unread,
    // unchanged or stored node's file already holds what would be written;
    // one that could not be read is never written over.
    bool NeedsSaving() const;
    // Whether the directory that holds the node's index file is gone from
    // the disk: renamed or deleted through another window or volume file,
    // or by hand, with everything the node had there.
    bool DirectoryGone() const;
    // What a save saw of the node's index file and of its directory, for
    // the time of that save: it looks at every node's at once before it
    // writes (LookAtFiles), and NeedsSaving and DirectoryGone take what it
    // saw rather than look one at a time again.
    struct FilesSeen
    {
        bool looked = false;
        bool indexFile = false;
        bool directory = false;
    };
    FilesSeen filesSeen;
    // Looks at the index file and the directory of each of `nodes`, on a
    // few threads at once: one stat after another for every node of a large
    // volume takes a save longer than writing what changed.
    static void LookAtFiles(const QList<VolumeIndex*>& nodes);
    void ReadToolSummary(QXmlStreamReader& reader);

    // Channel and downsample directories and image lists.
    static void DefaultChannelDownsample(QString& channel, QString& downsample);
    void AddValidDirectories(const QString& channel, const QStringList& downsamples);
    bool HasValidDirectory(const QString& channel, const QString& downsample) const;
    QDir ChannelDir(QString channel, QString downsample);
    QDir ImageDir(QString channel, QString downsample);
    QStringList ImageList(QString channel, QString downsample);
    bool HasImageList(QString channel, QString downsample);
    void ReadImageListRoot(QString channel, QString downsample);

    // Snapshots: the index file and the run outputs copied into, or back from,
    // the directory of the node's name in `dir`, which lies in the volume, a
    // section's slices inside it. A restore is a SnapshotRestore: it checks
    // every copy it needs, and what it replaces, before it replaces
    // anything. Throws.
    struct SnapshotScope
    {
        // Outputs common to every channel, or under no channel, resolve with
        // this channel.
        QString channel;
        // Image directories are those of this downsample (empty: the current).
        QString downsample;
        // The root a snapshot is written below, never through a link under
        // it; empty: the volume's.
        QString snapshotRoot;
    };
    void Snapshot(const QDir& dir, bool restore, const SnapshotScope& scope = {});
    // Refuses, before anything is made, a snapshot of the node (a section
    // with its slices) into `dir` that could not be taken whole: a node whose
    // index file is not on disk (not saved since it was made), or one whose
    // snapshot `dir` already holds. Throws.
    void CheckSnapshotTarget(const QDir& dir);
    void RestoreSnapshot(const QDir& dir, const SnapshotScope& scope = {});
    // The files named by the outputs of `runs` that the node's snapshot
    // holds, absolute, each once: the node's own runs (a section's, not those
    // it carries for its slices), under no channel, "*" or a channel the node
    // has.
    QStringList SnapshotFiles(const QList<ToolRun>& runs, const SnapshotScope& scope);
    // The node as it reads once its index file holds `document`, the
    // snapshot copy read from `indexCopy`: the copy's output lists replace
    // those the node holds, and runs the node does not have are kept aside.
    // The aliases of every run the copy holds go to `held`. Throws when the
    // copy does not read.
    std::unique_ptr<VolumeIndex> ReadAsRestored(const QByteArray& document, const QString& indexCopy,
                                                QList<AliasType>& held) const;

    // The node's directory and image directories after the directory `from`
    // moved to `to`.
    void MoveDirectories(const QString& from, const QString& to);

    // Takes the directories and run records of `original`, for a copy of it
    // that another thread reads while the original changes.
    void TakeStateOf(const VolumeIndex& original);

    // Tagged paths and placeholders.
    static void InitPathTags();
    static bool GetTag(QString& tag, const QString& path);
    static bool IsImagePath(const QString& path);
    static QString TagForDir(const QString& dir);
    bool ResolveTag(QDir& dir, QString& tag, QString& baseTag, const QString& path, const QString& channel,
                    bool last, const QString& downsample = QString());
    QString ResolvePath(const QString& path, const QString& channel, bool last, const QString& downsample = QString());
    QStringList FindFiles(const ToolData& data, const QString& channel, bool relative);
    static QStringList ListMatching(const QDir& dir, const QString& tag, const QString& pattern);
    static bool SubstitutePlaceholders(QString& text, const QString& channel, VolumeIndex* index,
                                       const QString& save);
    static bool ToPattern(QString& name, VolumeIndex* index, VolumeIndex* control);

    // This node's "Selection" elements for the viewers, appended to the
    // element the writer has open.
    void WriteViewerSelection(QXmlStreamWriter& writer);

    // The open volume of the main window; throws when there is none.
    static Volume* MainVolume();

private:
    QString NoDirectoryText() const;

    // Reads the index file at `path` into the node; runs the node does not
    // have go to `unlistedRuns`. Returns why its XML could not be read;
    // throws when it cannot be opened or holds a channel or output outside
    // a run.
    QString Read(const QString& path);
    // The same for the index file `document`, named `path` in reports.
    QString ReadDocument(const QByteArray& document, const QString& path);
    QString ReadFrom(QIODevice& file, const QString& path);
    // After a read of the index file `path`: the node's directory is the one
    // its index file lies in and its root `root`, whatever the file named
    // (`namedIndexDir`, `namedVolumeDir`, absolute; empty where it named
    // none). What it named otherwise goes to `strayDirectories`.
    void TakeOwnDirectories(const QString& root, const QString& path, const QString& namedIndexDir,
                            const QString& namedVolumeDir);
    // Before the index file is written over: takes aside again the runs it
    // holds now that neither memory nor this node's volume file has, which
    // another volume file sharing it may have saved since it was read.
    // Throws, with nothing written, when the file holds another volume
    // file's run of a tool that this window ran on the node and has not
    // saved: one file holds one run of a tool per node, so this window's
    // would take the other's place.
    void KeepOtherFilesRuns();
    // The runs the index file on disk holds that this node's volume file
    // does not list: saved there through another volume file, or restored
    // here since this window's last save; false when the file is not there
    // or does not read.
    bool OtherFilesRuns(QList<ToolRun>& runs) const;
    // After the node's index file was read: drops the channels that the
    // volume file listed for a run and the index file holds no outputs of,
    // and marks the node changed when its volume file says otherwise.
    void KeepRecordedChannels();
    // Whether two summaries name the same runs with the same channels.
    static bool SameRuns(const StoredVolumeFile::Runs& a, const StoredVolumeFile::Runs& b);

    // A digest of `runs` in the order an index file holds them, as
    // WriteToolsRun writes them.
    static QByteArray RunsMark(const QList<ToolRun>& runs);

    // The node's own part of a snapshot, its slices left out.
    void TakeSnapshotOwn(const QDir& dir, const SnapshotScope& scope);
    // The slices a section's snapshot takes along; none for other nodes.
    QList<Slice*> SnapshotSlices() const;
};
