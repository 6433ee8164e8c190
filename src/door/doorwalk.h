#pragma once

// The door's own helpers, shared by its files and used nowhere else: open
// descriptors, the walk from a root to a place inside it that never follows
// a link, and files written in the work place before they take their names.
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

#include <sys/stat.h>

namespace FileDoor {
class WorkPlace;
}

namespace DoorWalk {

QString Tr(const char* text);
QString Native(const QString& path);
// The text of the system error `error`, which the calling thread's last
// error then is: a caller of the door that must tell one failure from
// another (running out of descriptors) asks for it after a report.
QString ErrnoText(int error);
int LastError();
void ClearLastError();

// A descriptor closed when it goes out of scope, unless it is borrowed from
// an owner that outlives it.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)), owned(other.owned) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        Reset(std::exchange(other.fd, -1));
        owned = other.owned;
        return *this;
    }
    ~Descriptor() { Reset(); }

    static Descriptor Borrowed(int fd)
    {
        Descriptor borrowed(fd);
        borrowed.owned = false;
        return borrowed;
    }

    int Get() const { return fd; }
    int Release() { return std::exchange(fd, -1); }
    void Reset(int other = -1);

private:
    int fd;
    bool owned = true;
};

// Opens `path` with `flags` without waiting on a FIFO; the descriptor is
// kept only when it leads to a regular file, whose status goes to `status`
// when given. Returns the reason otherwise.
QString OpenRegularDescriptor(const QString& path, int flags, Descriptor& fd, struct stat* status = nullptr);

// A place inside a root: the open directory that holds the entry, and the
// entry's name in it.
struct Place
{
    Descriptor directory;
    QString name;
    // The whole path, for reports.
    QString path;
};

QString OutsideText(const QString& path, const QDir& root);

// The parts of `path` below `root`, by its text; throws when it does not
// lie below. The root may be named through links, and the path may name it
// by its canonical form.
QStringList PartsBelow(const QDir& root, const QString& path);

// The root directory opened as it is named, as every walk starts.
Descriptor OpenRoot(const QDir& root);

// Enters the directory `part` of `parent` without following a link; makes it
// first when `create` is set and it is missing. `walked` names it in reports.
Descriptor EnterDirectory(int parent, const QString& part, bool create, const QString& walked);

// Walks from `root` to the directory of `path` (made on the way when
// `create`), never through a link. The walk starts at `heldRoot` when given,
// the root opened once for many walks.
Place Locate(const QDir& root, const QString& path, bool create, int heldRoot = -1);

// Locate without making directories, reporting a refusal after `failure`.
Place LocateFor(const QDir& root, const QString& path, const QString& failure, int heldRoot = -1);

// The same walk for a reader, which writes nothing and so is never refused
// for a volume opened read-only.
Place LocateToRead(const QDir& root, const QString& path, const QString& failure);

// Throws, before anything is written, when the open `directory` is or lies
// in a volume root that a window of this process opened read-only, or when
// its entry `name` (none: the directory alone) is a directory that is or
// holds such a root. Decided by the directories' identities, walking up
// from them, so that no path, link or second mount of the root leads a write
// past it. Every write, copy, move, link and removal of the door asks this
// of the place it is about to change; so does every directory it makes.
void RefuseReadOnly(int directory, const QString& name);

// The names in the open `directory`, "." and ".." left out, read from the
// descriptor's position, the start for a freshly opened one; entries can be
// removed through it afterwards. False, with errno set, when the directory
// cannot be listed.
bool EntryNames(int directory, QList<QByteArray>& names);

// What stands at the entry of `place`, links not followed; a mode of 0 when
// nothing does.
struct stat EntryStatus(const Place& place);

// Writes all `size` bytes at `data` to `to`. Returns the reason it failed,
// or an empty text.
QString WriteAll(int to, const char* data, qint64 size);

// Copies what is left of `from`, `size` bytes when it was opened, to `to`,
// inside the kernel where the file systems allow it. Returns the reason it
// failed, or an empty text.
QString CopyContent(int from, int to, qint64 size);

// Removes the entry `name` of the open `directory`, whose path is `path`,
// with everything below it, never following a link; see FileDoor::RemoveTree.
// Throws the first entry that cannot be removed, which `failedPath` receives.
void RemoveEntry(int directory, const QByteArray& name, const QString& path, QString* failedPath);

// The same for everything inside the open directory `directory`, whose path
// is `path`.
void RemoveChildren(int directory, const QString& path, QString* failedPath);

// The regular file `source` opened for a copy, reporting a refusal after
// `failure`.
Descriptor OpenSource(const QString& source, const QString& failure, struct stat& status);

// A new file in the work place `work` (the place for `place` when none is
// given) that is to replace what stands at `place`, whose status is `looked`:
// it keeps the permissions of a file of the user's own with no other name,
// those of a file of the user's own with more names as far as the default
// ones (0666 less the umask) allow, and takes the default ones otherwise.
// Its name in the work place and its identity go to `name` and `made`.
// Throws the reason it cannot be made.
Descriptor MakeTemporary(const Place& place, const struct stat& looked, std::shared_ptr<FileDoor::WorkPlace>& work,
                         QByteArray& name, struct stat& made);

// A file being written in the work place for the target at a place, put in
// the target's place on Commit and removed otherwise. Only the file it made
// takes the target's name.
class PendingFile
{
public:
    // `looked` is what stands at the target's entry, when looked at already;
    // `work` the work place to write in, when known already. Throws the
    // reason the file cannot be made.
    explicit PendingFile(Place&& target, const struct stat* looked = nullptr,
                         std::shared_ptr<FileDoor::WorkPlace> work = nullptr);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    int Handle() const { return fd.Get(); }

    // Returns the reason the file could not be put in place, or an empty text.
    QString Commit();
    // The file as it was made.
    const struct stat& Made() const { return made; }

private:
    Place place;
    std::shared_ptr<FileDoor::WorkPlace> work;
    QByteArray temporary;
    Descriptor fd;
    struct stat made {};
    bool committed = false;
};

// A pending replacement of the file at `place`, reporting a refusal after
// `failure`.
std::unique_ptr<PendingFile> Pending(Place&& place, const QString& failure, const struct stat* looked = nullptr,
                                     std::shared_ptr<FileDoor::WorkPlace> work = nullptr);

// Puts `pending` in place, reporting a failure after `failure`.
void Commit(PendingFile& pending, const QString& failure);

// Replaces the file at `place` by a copy of `input`, whose status is `from`,
// written in `work` when given; copying a file onto itself leaves it as it
// is. Returns the identity of the file now at the place.
struct stat CopyTo(const Descriptor& input, const struct stat& from, Place&& place, const QString& failure,
                   std::shared_ptr<FileDoor::WorkPlace> work = nullptr);

// Moves the entry `name` of the work place directory `from` to `place` (a
// rename, or a link and an unlink where nothing stands there), when it is
// still the file `made` (a regular file of one name): whatever else stands
// at that name is not put in place. Returns the reason it was not, or an
// empty text.
QString RenameMade(int from, const QByteArray& name, const struct stat& made, const Place& place);

} // namespace DoorWalk
