#pragma once

// The door's work place, where what is half written lies; see
// FileDoor::HoldWorkPlace. Used by the door's own files only.
#include "volume/doorwalk.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

#include <sys/types.h>

namespace FileDoor {

// A directory of this process's own, "<owner mark>.<number>", inside the
// directory ".VorlWork-<uid>" (mode 0700, the user's own) of a root or of a
// target's directory. No other user can put anything in either, so what is
// written there is what this process wrote. The owner mark names the
// machine, its boot, the process id namespace, the process id and the
// process's start time: whether its process still runs can be told.
class WorkPlace
{
public:
    // A place in the directory `parent` (borrowed while the place is made),
    // whose path is `parentPath`. A held place opens its root by path when
    // first needed instead and keeps it.
    WorkPlace(const QString& parentPath, int parent);
    explicit WorkPlace(const QString& rootPath);
    ~WorkPlace();
    WorkPlace(const WorkPlace&) = delete;
    WorkPlace& operator=(const WorkPlace&) = delete;

    // The place for writing into the open directory `directory`, whose path
    // is `path`: the held place of a volume root above it on the same file
    // system, else a place made in the directory itself for this write.
    static std::shared_ptr<WorkPlace> For(int directory, const QString& path);
    // A held place for the root `root`, made on first need; writes below the
    // root take it while it lives.
    static std::shared_ptr<WorkPlace> Hold(const QDir& root);
    // The held place whose root holds the directory `path`, if any.
    static std::shared_ptr<WorkPlace> Covering(const QString& path);

    // The open directory of this place's own, made on first need. Throws.
    int Directory();
    // A name not used before in this place, ending in `suffix`; a path
    // relative to Directory(). Throws.
    QByteArray NewName(const QString& suffix = QString());
    // The path of the entry `name` of the place, for reports.
    QString PathOf(const QByteArray& name) const;

    // The work place directory of the user in `parent`, when it is there and
    // the user's own; -1 otherwise.
    static DoorWalk::Descriptor OpenShared(int parent);
    // Removes what processes that have ended left in the work place
    // directory `shared`.
    static void RemoveEnded(int shared, const QString& sharedPath);

    // The name of the work place directory in a root.
    static QString SharedName();

private:
    void Make();

    const QString parentPath;
    DoorWalk::Descriptor parent;
    const bool held;
    QMutex mutex;
    DoorWalk::Descriptor shared;
    DoorWalk::Descriptor own;
    QByteArray ownName;
    std::atomic<quint64> names{0};
    // A held place spreads its names over subdirectories: files made at once
    // by many threads in one directory wait for each other there.
    static constexpr int shardCount = 32;
    std::atomic<bool> shardMade[shardCount] = {};
};

} // namespace FileDoor
