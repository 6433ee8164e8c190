#include "door/filebatch.h"

#include "door/doorwalk.h"
#include "door/filedoor.h"
#include "door/workerthreads.h"
#include "door/workplace.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QXmlStreamWriter>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DoorWalk;
using FileDoor::XmlDocument;

namespace {

// A file of a batch between its writing and its rename.
struct PendingEntry
{
    int stage;
    QString path;
    QString failure;
    // The document, until it is written, or what makes it on the worker.
    QByteArray content;
    std::function<void(QXmlStreamWriter&)> make;
    // The work place it is written in, and its name and identity there.
    std::shared_ptr<FileDoor::WorkPlace> work;
    QByteArray temporary;
    struct stat made {};
    // Why it was not written or renamed, after `failure`.
    QString problem;
    bool renamed = false;
};

std::function<void(int)> stageHook;

} // namespace

struct FileDoor::Batch::State
{
    QDir root;
    // The root's work place, held for the batch when no one holds it: its
    // files then share one place rather than one each.
    std::shared_ptr<WorkPlace> work;
    // Opened by the first file: every walk of the batch starts there.
    Descriptor heldRoot;
    // In the order added; a deque, so that a worker's entry stays where it is
    // while more are added.
    std::deque<PendingEntry> entries;
    // The files are written and renamed side by side: the time goes to the
    // file system, which works on many directories at once.
    WorkerThreads workers{QThread::idealThreadCount()};
    // Entries not yet handed to a worker, which takes several at once: a
    // hand-over costs about as much as writing a small file.
    std::vector<PendingEntry*> unwritten;
    static constexpr std::size_t entriesPerTask = 32;
    static constexpr qsizetype largeFile = 256 * 1024;
    QMutex fileSystemsMutex;
    // One open directory per file system the files lie on, for its sync.
    std::vector<std::pair<dev_t, Descriptor>> fileSystems;
    // Files written since a worker last started a sync (see SyncEarly).
    std::atomic<std::size_t> writtenSinceSync{0};
    std::atomic_bool syncingEarly{false};
    static constexpr std::size_t filesPerEarlySync = 8192;

    int HeldRoot()
    {
        if (heldRoot.Get() < 0)
            heldRoot = OpenRoot(root);
        return heldRoot.Get();
    }

    void NoteFileSystem(int directory, dev_t device)
    {
        QMutexLocker locker(&fileSystemsMutex);
        for (const auto& known : fileSystems) {
            if (known.first == device)
                return;
        }
        fileSystems.emplace_back(device, Descriptor(::fcntl(directory, F_DUPFD_CLOEXEC, 0)));
    }

    // Syncs every file system the batch writes on; returns the reason it failed.
    QString Sync() const
    {
        for (const auto& fileSystem : fileSystems) {
            if (::syncfs(fileSystem.second.Get()) != 0)
                return ErrnoText(errno);
        }
        return QString();
    }

    // On a worker, after a file is written: every so many files, puts those
    // written so far on their way to the disk, while the caller still makes
    // and hands over documents, so that the sync before the renames, which
    // the commit waits for, finds little left. That sync follows all the
    // same, and reports what fails here.
    void SyncEarly()
    {
        if (++writtenSinceSync < filesPerEarlySync || syncingEarly.exchange(true))
            return;
        writtenSinceSync = 0;
        std::vector<int> directories;
        {
            QMutexLocker locker(&fileSystemsMutex);
            for (const auto& fileSystem : fileSystems)
                directories.push_back(fileSystem.second.Get());
        }
        for (const int directory : directories)
            ::syncfs(directory);
        syncingEarly = false;
    }

    // On a worker: the entry's content to a new file in the work place.
    void Write(PendingEntry& entry)
    {
        if (entry.make) {
            try {
                entry.content = XmlDocument(std::exchange(entry.make, {}), entry.failure);
            } catch (const QString& report) {
                entry.problem = report;
                return;
            }
        }
        try {
            const Place place = Locate(root, entry.path, false, heldRoot.Get());
            Descriptor fd = MakeTemporary(place, EntryStatus(place), entry.work, entry.temporary, entry.made);
            NoteFileSystem(entry.work->Directory(), entry.made.st_dev);
            const QString problem = WriteAll(fd.Get(), entry.content.constData(), entry.content.size());
            if (!problem.isEmpty())
                throw problem;
            if (::close(fd.Release()) != 0)
                throw ErrnoText(errno);
        } catch (const QString& reason) {
            entry.problem = entry.failure + reason;
        }
        entry.content = QByteArray();
        SyncEarly();
    }

    // On a worker: the entry's file over its target.
    void Rename(PendingEntry& entry)
    {
        try {
            const Place place = Locate(root, entry.path, false, heldRoot.Get());
            const QString problem = RenameMade(entry.work->Directory(), entry.temporary, entry.made, place);
            if (!problem.isEmpty())
                throw problem;
            entry.renamed = true;
        } catch (const QString& reason) {
            entry.problem = entry.failure + reason;
        }
    }

    // Runs `work` on the workers for each of `list`, several entries a task.
    void OnWorkers(const std::vector<PendingEntry*>& list, void (State::*work)(PendingEntry&))
    {
        for (std::size_t first = 0; first < list.size(); first += entriesPerTask) {
            const std::vector<PendingEntry*> task(list.begin() + first,
                                                  list.begin() + std::min(list.size(), first + entriesPerTask));
            workers.Start([this, task, work]() {
                for (PendingEntry* entry : task)
                    (this->*work)(*entry);
            });
        }
    }

    // Takes `entry` in as the batch's file for `path`, handed to the workers
    // with the ones before it once there are enough for a task.
    void Add(int stage, const QString& path, const QString& failure, PendingEntry&& entry)
    {
        try {
            HeldRoot();
        } catch (const QString& reason) {
            throw failure + reason;
        }
        entry.stage = stage;
        entry.path = path;
        entry.failure = failure;
        entries.push_back(std::move(entry));
        // A large file (a volume file) is written on a worker of its own at
        // once, beside the others.
        if (entries.back().content.size() >= largeFile) {
            OnWorkers({&entries.back()}, &State::Write);
            return;
        }
        unwritten.push_back(&entries.back());
        if (unwritten.size() >= entriesPerTask)
            WriteUnwritten();
    }

    // Hands the unwritten entries to the workers.
    void WriteUnwritten()
    {
        OnWorkers(unwritten, &State::Write);
        unwritten.clear();
    }

    // Throws the first problem of `list`.
    static void ThrowFirstProblem(const std::vector<PendingEntry*>& list)
    {
        for (const PendingEntry* entry : list) {
            if (!entry->problem.isEmpty())
                throw entry->problem;
        }
    }
};

FileDoor::Batch::Batch(const QDir& root) : state(std::make_unique<State>())
{
    state->root = root;
    const QString rootPath = QDir::cleanPath(root.absolutePath());
    state->work = WorkPlace::Covering(rootPath);
    if (!state->work)
        state->work = WorkPlace::Hold(root);
}

FileDoor::Batch::~Batch()
{
    state->workers.WaitForDone();
    for (const PendingEntry& entry : state->entries) {
        if (!entry.renamed && !entry.temporary.isEmpty())
            ::unlinkat(entry.work->Directory(), entry.temporary.constData(), 0);
    }
}

QDir FileDoor::Batch::Root() const
{
    return state->root;
}

void FileDoor::Batch::Add(int stage, const QString& path, const QString& failure, const QByteArray& content)
{
    PendingEntry entry;
    entry.content = content;
    state->Add(stage, path, failure, std::move(entry));
}

void FileDoor::Batch::AddXml(int stage, const QString& path, const QString& failure,
                             std::function<void(QXmlStreamWriter&)> write)
{
    PendingEntry entry;
    entry.make = std::move(write);
    state->Add(stage, path, failure, std::move(entry));
}

void FileDoor::Batch::SetStageHook(std::function<void(int stage)> hook)
{
    stageHook = std::move(hook);
}

void FileDoor::Batch::Commit()
{
    state->WriteUnwritten();
    state->workers.WaitForDone();
    std::map<int, std::vector<PendingEntry*>> stages;
    for (PendingEntry& entry : state->entries)
        stages[entry.stage].push_back(&entry);
    for (const auto& stage : stages)
        State::ThrowFirstProblem(stage.second);
    const QString synced = state->Sync();
    if (!synced.isEmpty())
        throw Tr("Could not write the files to disk: %1").arg(synced);
    if (stageHook)
        stageHook(-1);
    // Stage by stage: a journalling file system keeps the renames in the
    // order they are made, so one sync at the end puts them all on disk, and
    // the files of a stage never go in place before those of the one before.
    for (const auto& stage : stages) {
        state->OnWorkers(stage.second, &State::Rename);
        state->workers.WaitForDone();
        State::ThrowFirstProblem(stage.second);
        if (stageHook)
            stageHook(stage.first);
    }
    const QString renamesSynced = state->Sync();
    if (!renamesSynced.isEmpty())
        throw Tr("Could not write the files to disk: %1").arg(renamesSynced);
}
