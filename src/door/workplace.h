#pragma once

// The door's work place, where what is half written lies; see
// FileDoor::HoldWorkPlace. Used by the door's own files only.
#include "door/doorwalk.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <map>
#include <memory>

#include <sys/types.h>

namespace FileDoor {

// A directory of this process's own, "<owner mark>.<number>", inside the
// user's work place directory in a root, a file system's top directory below
// it, or a target's directory. That directory is ".VorlWork-<uid>" when the
// name leads to a real directory of the user's own of mode 0700, as the
// program makes it; anything else at that name (someone else's entry taken
// first, or a directory of another mode) gives this place a directory of its
// own instead, ".VorlWork-<uid>-<random>", made new and exclusively. No other
// user can put anything in either, so what is written there is what this
// process wrote.
// The owner mark names the machine, its boot, the process id namespace, the
// process id and the process's start time: whether its process still runs
// can be told.
class WorkPlace
{
public:
    // A place in the directory `parent` (taken over), whose path is
    // `parentPath`; a held one spreads its files over subdirectories. A held
    // place of a root opens the root by path when first needed instead and
    // keeps it.
    WorkPlace(const QString& parentPath, DoorWalk::Descriptor parent, bool held);
    explicit WorkPlace(const QString& rootPath);
    ~WorkPlace();
    WorkPlace(const WorkPlace&) = delete;
    WorkPlace& operator=(const WorkPlace&) = delete;

    // The place for writing into the open directory `directory`, whose path
    // is `path`: the held place of a volume root above it, or, on another
    // file system, a place that root holds at that file system's top
    // directory below it; else a place made in the directory itself for this
    // write.
    static std::shared_ptr<WorkPlace> For(int directory, const QString& path);
    // A held place for the root `root`, made on first need; writes below the
    // root take it while it lives.
    static std::shared_ptr<WorkPlace> Hold(const QDir& root);
    // The held place whose root holds the directory `path`, if any.
    static std::shared_ptr<WorkPlace> Covering(const QString& path);
    // The held place of the root `rootPath` itself, if any.
    static std::shared_ptr<WorkPlace> HeldAt(const QString& rootPath);

    // Puts a new delete record holding `content`, synced, in the work place
    // directory this place's own lies in; returns its name below the
    // parent. Throws.
    QString AddRecord(const QByteArray& content);
    // Whether delete records may lie in places of single processes even
    // while the shared name is a place: this place is one, or one held a
    // record when the root was held.
    bool RecordsElsewhere() const { return recordsElsewhere; }
    void NoteRecordsElsewhere() { recordsElsewhere = true; }

    // The open directory of this place's own, made on first need. Throws.
    int Directory();
    // A name not used before in this place, ending in `suffix`; a path
    // relative to Directory(). Throws.
    QByteArray NewName(const QString& suffix = QString());
    // The path of the entry `name` of the place, for reports.
    QString PathOf(const QByteArray& name) const;

private:
    void Make();
    // Makes this process's place inside a work place directory of its own
    // under a fresh name; the directory goes to `shared`.
    void MakePrivate();
    // The held place at the top directory, below this held root, of the file
    // system that holds `directory`, whose path is `path`; null when there
    // is none.
    std::shared_ptr<WorkPlace> MountPlace(int directory, const QString& path);

    const QString parentPath;
    DoorWalk::Descriptor parent;
    const bool held;
    QMutex mutex;
    // The work place directory and its name in the parent.
    DoorWalk::Descriptor shared;
    QByteArray sharedName;
    DoorWalk::Descriptor own;
    QByteArray ownName;
    std::atomic<quint64> names{0};
    std::atomic<bool> recordsElsewhere{false};
    // A held place spreads its names over subdirectories: files made at once
    // by many threads in one directory wait for each other there.
    static constexpr int shardCount = 32;
    std::atomic<bool> shardMade[shardCount] = {};
    // A held root's places on the other file systems mounted below it, by
    // device.
    QMutex mountMutex;
    std::map<dev_t, std::shared_ptr<WorkPlace>> mountPlaces;
};

} // namespace FileDoor
