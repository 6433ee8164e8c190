#pragma once

#include "volume/aliastype.h"
#include "volume/sectionnames.h"
#include "volume/storeddocument.h"
#include "volume/storedvolumefile.h"
#include "volume/volumeindex.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

class QFileInfo;
class QLineEdit;
class QMenu;
class ConfinedEntries;
namespace LeftoverFiles {
class OtherVolumeFiles;
}
namespace FileDoor {
class Batch;
class RootLock;
class VolumeLock;
class WorkPlace;
}
class Image;
class Pipeline;
class QueuedTask;
class QXmlStreamReader;
class XmlText;
class ToolAlias;
class Section;
class Slice;
class VolumeIndex;

// The one open volume: its root, sections, channels and downsamples, default
// pipeline and run statistics, shown as the main window's tree model.
class Volume : public QAbstractItemModel
{
    Q_OBJECT

public:
    Volume();
    ~Volume() override;

    QString savePath;
    // A volume file that failed to read part-way: saving never goes back to
    // it, since the volume holds only what came before the damage.
    QString partlyReadFile;
    QLineEdit* nameEdit = nullptr;
    QDir volumeDir;
    bool dirty = false;
    bool volumeOpen = false;
    QMenu* recentMenu = nullptr;
    float totalRuntime = 0;
    int totalRuns = 0;
    float recentRuntime = 0;
    int recentRuns = 0;
    QList<Section*> sections;
    QHash<QString, Section*> sectionsByName;
    QStringList channelList;
    QStringList downsampleList;
    QString shownChannel;
    QString shownDownsample;
    Pipeline* defaultPipeline = nullptr;
    QMutex mutex;
    VolumeIndex* volumeIndex = nullptr;
    // The root's work place, where the volume's files are written before
    // they take their names; held while the volume is open for writing.
    std::shared_ptr<FileDoor::WorkPlace> workPlace;

    static QString currentChannel;
    static QString currentDownsample;
    static QStringList imageFilters;
    static QStringList imageExtensions;
    static QHash<int, QIcon> toolIcons;

    QString Name() const;
    QStringList GetChannelList() const { return channelList; }
    QStringList GetDownsampleList() const { return downsampleList; }
    QList<Section*> GetSections() const { return sections; }
    static QString CurrentChannel() { return currentChannel; }
    static QString CurrentDownsample() { return currentDownsample; }
    static QStringList ImageFilters() { return imageFilters; }

    // The volume root; throws the "no volume" text when none is open.
    QDir VolumeDir() const;
    static QDir ApplicationDir(bool useApplicationPath);
    static QDir ToolsDir(bool useApplicationPath);

    // The default pipeline, the built-in one loaded on first use.
    Pipeline* GetPipeline();
    // Makes `pipeline` the default pipeline; the one it replaces is deleted.
    void ReplacePipeline(Pipeline* pipeline);
    // Writes the default pipeline to `path`; the root's own pipeline file
    // only in a turn, as a save does (see PlanPipelineWrite), and never over
    // what another window saved there since this one read it.
    void SavePipeline(const QString& path);
    void CountAliasOutputs(ToolAlias* alias, int* done, int* total);
    // The same over `channels` instead of the main window's ticked ones, for
    // workers, which may not read the window.
    void CountAliasOutputs(ToolAlias* alias, const QStringList& channels, int* done, int* total);
    // The share of the alias's (node, ticked channel) pairs that are done,
    // for the strip: 1 for a tool that declares no outputs, 0 where there is
    // nothing to count.
    float AliasProgress(ToolAlias* alias);
    // Deletes the alias's output files on the indices and forgets its runs
    // (AliasCleaning says which go), in one turn of the root. Throws, with
    // nothing done, when the volume file or the index file of a node to
    // change is not what this window last read or wrote; tells the files it
    // kept. The outputs of `channels` go, of the current one when empty.
    void CleanToolAlias(const QList<VolumeIndex*>& indices, ToolAlias* alias,
                        const QStringList& channels = QStringList());

    // The volume file. A file that cannot be opened gives false and, in
    // `whyNot`, the reason.
    bool OpenVolume(const QString& path, QString* whyNot = nullptr);
    bool Initialize(const QFileInfo& location);
    // `entries` confines and looks at the paths the file names. Sections and
    // slices that cannot be read are left out and told in one box.
    void ReadVolume(QXmlStreamReader& xml, ConfinedEntries& entries);
    // Reads one section element; `entries` holds the directory listings of
    // the current read. A slice that cannot be read is left out, its report
    // added to `problems`.
    Section* ReadSection(QXmlStreamReader& xml, ConfinedEntries& entries, QStringList& problems);
    Slice* ReadSlice(Section* section, QXmlStreamReader& xml, ConfinedEntries& entries);
    // Takes `indexFile` as the index file of the node `name` of `type` being
    // read; throws the words that leave the node out when another node of
    // the file named it first or it is not an index file of that type.
    void ClaimIndexFile(const QString& indexFile, int type, const QString& name);
    // The order in which a save puts its files in place (see Save).
    enum SaveStage { INTERIM_STAGE, INDEX_STAGE, FINAL_STAGE };
    // Saves, in `batch`, the index file of every node that changed or whose
    // file is not there.
    void SaveIndexFiles(FileDoor::Batch* batch);
    // False when the user cancels closing over unsaved changes.
    bool MaybeSave();
    void AddRecentVolume(const QString& path);
    void RefreshRecentMenu();
    // Records the run statistics and outputs of a task that succeeded.
    void TaskFinished(QueuedTask* task, int msecs);
    static QIcon ToolIcon(int toolType);

    // Sections. Every change is made in memory, in the model and on disk at
    // once, under `mutex`; a node inserted at row -1 goes to its place in
    // name order.
    unsigned NextSectionNumber();
    // The section of that name, made with its directory first when there is
    // none; an empty name means the next free number ("0001", ...).
    Section* CreateSection(QString name);
    void AddSection(Section* section, const QString& controlName, int row);
    // A new section or slice node with its directory under `root` (made when
    // missing, never taken through a link), not yet part of the volume: a worker thread makes its nodes
    // this way and the GUI thread adds them, so the model changes there only.
    Section* NewSection(const QDir& root, const QString& name) const;
    Slice* NewSlice(const QDir& root, const QString& name) const;
    // With destroy the section's directory and the object are deleted too;
    // otherwise the caller owns the object again.
    void RemoveSection(Section* section, bool destroy);
    void MoveSection(int from, int to);
    Section* FindSection(const QString& name) const;
    Section* SectionAt(int row) const;
    // Whether a section or slice holds `name`; no scan of the slices.
    bool NodeNameTaken(const QString& name) const;

    // Slices: their directories lie directly under the root.
    Slice* CreateSlice(Section* section, QString name);
    void AddSlice(Section* section, Slice* slice, int row);
    void RemoveSlice(Slice* slice, bool destroy);
    void MoveSlice(Section* from, int row, Section* to, int toRow);
    QList<Slice*> AllSlices();

    // Removes every section with its slices and images.
    void Clear();
    // Whether this window opened the volume read-only: another window
    // writes it, or the user may not write its root. Reading, viewing,
    // export and snapshots, which write outside the volume, work; every
    // command that would write into it is refused before it starts.
    bool ReadOnly() const { return !readOnlyReason.isEmpty(); }
    // Why, in words, with who holds the volume as the holder recorded it.
    QString ReadOnlyReason() const { return readOnlyReason; }
    // Throws `notDone` followed by why and what the user can do about it,
    // when the window opened the volume read-only.
    void RefuseWhileReadOnly(const QString& notDone) const;
    // Whether this window holds the write lock of its volume: every other
    // window that takes the lock opened the volume read-only and writes
    // nothing into it, nor takes a turn at a write there.
    bool HoldsWriteLock() const;

    // Whether the volume file on disk is what this window last read or
    // wrote; another window on the volume may have saved it since. A file
    // that is not there holds nothing to lose.
    bool StoredIsCurrent() const;
    // The refusal of a window whose volume file changed on disk.
    QString StoredChangedText() const;
    // How the report of a failed write of the volume or pipeline file
    // `path` starts: it names the file, since a save writes several.
    static QString SaveFailure(const QString& path);
    // A turn at a write that another window on the root may steer: the
    // root's lock, held while the caller looks at what it will replace and
    // writes. Throws, having taken nothing, when the lock cannot be had or
    // the volume file on disk is not what this window last read or wrote.
    std::unique_ptr<FileDoor::RootLock> CheckedTurn() const;
    // The root's lock for an operation that writes the volume's files,
    // taken before `mutex` is (a wait may last and processes events); a
    // refusal starts with `notDone`, which says what did not happen.
    std::unique_ptr<FileDoor::RootLock> Turn(const QString& notDone) const;

    // Writes the volume file on disk with `runs` as the runs it lists for
    // each node a snapshot restore brings back, beside those it lists now
    // with `keepListed`; a node the file does not list is passed over, and
    // nothing else the window has not saved is written.
    void ListRestoredRuns(const QList<QPair<VolumeIndex*, StoredVolumeFile::Runs>>& runs, bool keepListed);

    // Writes the volume file on disk without `nodes`, which a removal
    // deletes, before anything of them goes, so that the file never names a
    // directory that is not there nor a node that is gone: deleting without
    // saving loses nothing else. Throws when the file cannot be written;
    // then nothing should be deleted.
    void ForgetStored(const QList<VolumeIndex*>& nodes);

    // Deletes the file or the directory tree at `path`, which must lie below
    // `root`. Symbolic links are removed, never followed. A refusal or a
    // failed deletion is reported; the result says whether all of it went.
    // The entry `last` of the directory goes after everything else in it: a
    // node's index file, which tells what a stopped deletion left.
    static bool RemoveDirectory(const QString& path, const QDir& root, const QString& last = QString());

    // Image rows of the shown channel and downsample.
    void AddImages(Slice* slice);
    void ClearImages(Slice* slice);
    // Takes `image`, made with `slice` as its parent. When the slice already
    // shows an image of that name, `image` is deleted and that row returned.
    Image* AddImage(Slice* slice, Image* image, int row);
    void RemoveImage(Image* image, bool destroy);
    void MoveImage(Slice* from, int row, Slice* to);
    QList<Image*> AllImages();

    // The image directory of `slice` that files are copied into for a channel
    // and downsample (empty: the current ones). Throws when an image list
    // places it outside the volume.
    QDir ImageTargetDir(Slice* slice, QString channel, QString downsample) const;

    // Image files.
    static bool CopyImage(QString& newPath, const QDir& dir, const QString& source, unsigned number, bool quiet);
    static int NextImageNumber(const QDir& dir);
    static bool IsImageFile(const QFileInfo& file, bool mustExist);
    static bool MatchesImageFilter(const QString& name);

    // Tree model.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Dragged rows carry their nodes; dropped files are copied into the volume.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    static VolumeIndex* NodeOf(const QModelIndex& index);
    QModelIndex IndexOfNode(VolumeIndex* node, int column = 0) const;
    QModelIndex SectionModelIndex(Section* section) const;
    QModelIndex SliceModelIndex(Slice* slice) const;
    QModelIndex ModelIndexOf(VolumeIndex* node) const;
    // Tells the views that the runs of `nodes` changed: their rows, and the
    // rows of the sections of slices, which carry a run once all their
    // slices have it. Call it with `mutex` free: a view reads back at once.
    void RunsChanged(const QList<VolumeIndex*>& nodes);

    // "None" and the names of all sections: the choices of a control section.
    QStringList ControlNames() const;

public slots:
    bool New(const QString& path = QString());
    void Open();
    // Opens the volume file again, re-reading what was saved: a read-only
    // window takes the volume over once the window that wrote it let go.
    // False when nothing was read: no volume is open, or the user kept the
    // changes that were not saved.
    bool Reopen();
    void OpenRecent(const QString& path);
    bool Save();
    bool SaveAs();
    void Relocate();
    void RunDefaultPipeline();
    void LoadPipeline(const QString& pipelinePath = QString());
    bool ImportPipeline(const QString& pipelinePath = QString());
    bool ExportPipeline(const QString& pipelinePath = QString());
    void DownsampleChanged(const QString& downsample);
    void ChannelChanged(const QString& channel = QString());
    void Dirty();
    void AddDownsamples(const QStringList& downsamples);
    void AddChannels(const QStringList& channels);
    void RefreshImages();
    void ControlChanged(int item);

private:
    // Reads which files the volume keeps: its nodes and its pipeline file.
    friend class OwnFiles;

    void ShowCurrent();
    // Calls `visit` on every section, every slice and the volume's own node.
    void ForEachNode(const std::function<void(VolumeIndex*)>& visit) const;
    // Every node is as the stored volume file names it.
    void NoteStored();
    // The volume as a volume file names it, every section and slice
    // included; `asStored` takes the runs the file on disk names for each
    // node rather than those in memory.
    StoredVolumeFile Snapshot(const QString& pipelinePath, bool asStored = false) const;
    // Puts `file` on disk in place of the volume file it describes, when
    // that is there: a change made on disk at once (a rename, a delete) is
    // never lost to a volume file that does not know it.
    void WriteStored(const StoredVolumeFile& file);
    // The nodes the volume file on disk lists whose index files a save is to
    // write with runs that file does not list for them: a save then first
    // puts down an interim volume file (see Save).
    QHash<quint64, const VolumeIndex*> NodesGainingRuns() const;
    // The volume file on disk, and its bytes as this window last read or
    // wrote them: a comparison with the bytes on disk costs less than a
    // digest of them, and the bytes are in memory when read or written.
    // Each comparison may note the file's identity (a const look at the disk).
    StoredVolumeFile stored;
    mutable StoredDocument storedDocument;
    // This window's hold on the volume it writes; none while it opened it
    // read-only (`readOnlyReason` says why) or where this process's windows
    // take no lock.
    std::unique_ptr<FileDoor::VolumeLock> writeLock;
    QString readOnlyReason;
    // What the user can do about it, in words that fit the reason.
    QString readOnlyAdvice;
    // Takes the write lock of `root` unless this window holds it already.
    void TakeWriteLock(const QDir& root);
    // The root's pipeline file as this window last read or wrote it (or
    // found it missing or unreadable): another window on the root may have
    // saved its own pipeline there since.
    struct PipelineFileState
    {
        enum Kind { ABSENT, READ, UNREADABLE };
        Kind kind = ABSENT;
        QByteArray bytes;
        bool operator==(const PipelineFileState& other) const
        {
            return kind == other.kind && bytes == other.bytes;
        }
        bool operator!=(const PipelineFileState& other) const { return !(*this == other); }
    };
    PipelineFileState seenPipeline;
    static PipelineFileState PipelineFileAt(const QString& path);
    // The root's pipeline file, the one every save of the volume writes.
    QString PipelineFilePath() const;
    // Whether `document` differs from what this window last read or wrote
    // of the root's pipeline file: only then has the window a pipeline of
    // its own to save there.
    bool PipelineChanged(const QByteArray& document) const;
    // What putting `document` in the root's pipeline file comes to; the
    // caller holds the root's lock from this look to the write. The file
    // holding `document` already needs nothing; one that is no longer what
    // this window last read or wrote must not be written over.
    enum PipelineWrite { PIPELINE_IN_PLACE, PIPELINE_TO_WRITE, PIPELINE_CHANGED_ON_DISK };
    PipelineWrite PlanPipelineWrite(const QByteArray& document);
    QString PipelineChangedText() const;
    void ReportKeptIndexFiles() const;
    // The sections a save makes the directory of again, for its report;
    // throws, naming them, when the directory of a slice is gone: a save
    // never names an index file that is not there, nor makes one in silence
    // where another window or volume file took a node's directory away.
    // Notes on every node what it saw of its files, for the rest of the save.
    QStringList SectionsToMakeAgain() const;
    // Refuses, with a report, while tasks hold processor budget.
    bool RefusedWhileToolsRun() const;
    // Throws `text` while tasks are queued or run: they hold nodes and files
    // that an operation would delete.
    void ThrowWhileToolsRun(const QString& text) const;
    // Offers to import what an existing directory holds into a new volume.
    void OfferImport();
    void ResolveControls();
    void ForgetPartlyReadFile();
    // Set while a volume file is read: controls are linked once at its end.
    bool readingVolume = false;
    // While a volume file is read: sections read back under the name they
    // had before a rename that did not finish, by the name the file gives.
    QHash<QString, QString> formerNames;
    // While a volume file is read: the index files its nodes named so far,
    // with the words that name each node ("the section 0001").
    QHash<QString, QString> indexFilesNamed;
    // What a rename or a delete that did not finish may have left where no
    // node names it: an index file under the other name of a node's rename,
    // as the volume file read says ("formerPath", "formerName"); a deleted
    // node's index file with its directory or its own files there, as the
    // user's own records of deletes say (UnfinishedDeletes), never a volume
    // file. The next save removes what is provably the node's own and tells
    // the rest once; a file's word alone removes nothing.
    struct Leftover
    {
        QString path;
        bool renamed = false;
        // Renames: the node's type, the name the other side gives it, and
        // its directories on both sides, one of which its index file names.
        int type = -1;
        QString otherName;
        QStringList directories;
        // Deletes: the inode the index file had.
        quint64 inode = 0;
    };
    QList<Leftover> leftovers;
    // Removes the rename leftovers and what the records of deletes that did
    // not finish name, while the save of `target` holds the root.
    void RemoveLeftovers(const QString& target);
    // The records of this window's deletes in progress, with the index
    // files whose removals are still to be carried out: a record goes once
    // all of them went.
    struct RecordedDelete
    {
        QString root;
        QString record;
        QSet<QString> indexFiles;
    };
    QList<RecordedDelete> recordedDeletes;
    // What a delete removes of a node: its directory whole, its index file
    // last, so that a stop leaves what tells what the rest was; or, in a
    // directory a kept node lives in, the files of its own runs that no kept
    // node names, then its index file.
    struct Removal
    {
        QString directory;
        QString indexFile;
        QSet<QString> files;
        bool IsEmpty() const;
    };
    // Why the leftover is kept, in words; empty when `removal` (perhaps
    // nothing) is what it left.
    QString LeftoverRemoval(const Leftover& leftover, LeftoverFiles::OtherVolumeFiles& others, Removal& removal);
    QList<Removal> Removals(const QList<VolumeIndex*>& nodes);
    Removal RemovalOf(VolumeIndex* node, const QSet<const VolumeIndex*>& going);
    // Carries `removal` out; failures are reported. Whether all of it went.
    static bool CarryOut(const Removal& removal, const QDir& root);
    // Records `removals` in the user's work place before the volume file
    // stops naming their nodes. Throws when it cannot.
    void RecordDelete(const QList<Removal>& removals);
    // Carries out the removals of a delete in `root`, each taken off its
    // record once all of it went.
    void CarryOutRecorded(const QList<Removal>& removals, const QString& root);
    // The index files and the files of the runs of the nodes that are not
    // `going` and live in `directory`; `unknown` is set when one of them
    // cannot be read.
    QSet<QString> FilesKeptIn(const QString& directory, const QSet<const VolumeIndex*>& going, bool* unknown);
    // How many slices of the volume hold each name (slices of different
    // sections may share one), so that naming a node never scans them all.
    // After a volume file is read it is counted at the first look: opening
    // does not pay for what only naming uses.
    mutable QHash<QString, int> sliceNames;
    mutable bool sliceNamesCounted = true;
    // Names looked for among the slices one by one since the last opening.
    mutable int uncountedLooks = 0;
    static constexpr int looksBeforeCounting = 8;
    // The names of the sections in `sections`, for the next number and the
    // row of a new section.
    SectionNames sectionNames;
    // How many neighbouring sections of `sections` stand against name order.
    // While none do, the row of a section, and the row a new one takes, are
    // found by halving the list rather than by a look at every section.
    int sectionsOutOfOrder = 0;
    // Sections of the list registered to a name that no section held when
    // they were added or that their control gave up by leaving; a section
    // added under that name takes them. An entry is checked before use,
    // since the registration may have changed meanwhile, and leaves with its
    // section.
    QMultiHash<QString, Section*> waitingControls;

    // Helpers of the structure operations; the caller holds `mutex`.
    unsigned HighestSectionNumber() const;
    // Whether a section, a slice or an entry of the root holds `name`.
    bool NameTaken(const QDir& root, const QString& name) const;
    // Whether `section` is one of the volume's sections; no scan.
    bool HoldsSection(const Section* section) const;
    // The row of `section` in `sections`, or -1.
    int SectionRow(const Section* section) const;
    // How many neighbours (row, row + 1) from row `first` up to `last` stand
    // against name order; rows outside the list are left out.
    int OutOfOrderPairs(int first, int last) const;
    // Counts a slice name in or out of `sliceNames`.
    void CountSliceName(const QString& name, int change);
    // Counts the names of every slice into `sliceNames` when they are not.
    void CountSliceNames() const;
    QString NextSliceName(const QDir& root, const Section* section) const;
    void InsertSection(Section* section, const QString& controlName, int row);
    void TakeSection(Section* section);
    void InsertSlice(Section* section, Slice* slice, int row);
    void TakeSlice(Slice* slice);
    void Propagate(Section* section, const Slice* slice, bool added);
    void InsertImage(Slice* slice, Image* image, int row);
    void TakeImage(Image* image);
    // Makes the directory of a new section or slice `name` under `root`;
    // returns its path.
    QString MakeNodeDirectory(const QDir& root, const QString& name) const;
    // The directory a removed node leaves to delete: empty when there is none
    // or it is not the node's own alone. `going` are the nodes removed with it.
    QString DirectoryToDelete(VolumeIndex* node, bool destroy, const QSet<const VolumeIndex*>& going) const;
    // Whether a section or slice that is not `going` has its directory or
    // index file at or below `dir`, or its directory above it: a slice moved
    // to another section may live in its former section's directory.
    bool DirectoryShared(const QString& dir, const QSet<const VolumeIndex*>& going) const;
    // The section or slice that is not `going` and names `indexFile` as its
    // index file; null when there is none.
    const VolumeIndex* NodeNamingIndexFile(const QString& indexFile, const QSet<const VolumeIndex*>& going) const;
    // Whether `node` has its directory at, below or above the clean `dir`,
    // or its index file at or below it.
    static bool Shares(const VolumeIndex* node, const QString& dir);
    // The nodes, each section followed by its slices.
    static QList<VolumeIndex*> EachWithSlices(const QList<VolumeIndex*>& nodes);

    // Tree model helpers.
    void LoadRows(Slice* slice) const;
    QVariant DisplayText(const VolumeIndex* node, int column, const QStringList& checked) const;
    bool Rename(VolumeIndex* node, const QString& name);
    void RenameDirectory(VolumeIndex* node, const QString& name);
    void RenameImageFile(Image* image, const QString& name);
    void CheckNameFree(VolumeIndex* node, const QString& name) const;

    // Drops; both throw what the user is told.
    void DropNodes(const QMimeData* data, int row, VolumeIndex* target);
    void MoveNode(VolumeIndex* node, int row, VolumeIndex* target);
};
