#include "door/doorwalk.h"

#include "door/filedoor.h"
#include "door/volumelock.h"
#include "door/workplace.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace DoorWalk {

QString Tr(const char* text)
{
    return QCoreApplication::translate("FileDoor", text);
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

namespace {
thread_local int lastError = 0;
std::function<void(const QString&)> removalHook;
} // namespace


QString ErrnoText(int error)
{
    lastError = error;
    return QString::fromLocal8Bit(strerror(error));
}

int LastError()
{
    return lastError;
}

void ClearLastError()
{
    lastError = 0;
}

void Descriptor::Reset(int other)
{
    if (fd >= 0 && owned)
        ::close(fd);
    fd = other;
    owned = true;
}

QString OpenRegularDescriptor(const QString& path, int flags, Descriptor& fd, struct stat* status)
{
    const QByteArray name = QFile::encodeName(path);
    fd.Reset(::open(name.constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
        return ErrnoText(errno);
    struct stat own {};
    if (!status)
        status = &own;
    if (::fstat(fd.Get(), status) != 0 || !S_ISREG(status->st_mode)) {
        fd.Reset();
        return Tr("%1 is not a regular file.").arg(Native(path));
    }
    // Reads and writes of a regular file never wait; clear the flag for
    // plain ones.
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return QString();
}

QString OutsideText(const QString& path, const QDir& root)
{
    return Tr("The path %1 does not lie inside the volume %2 and will not be touched.")
        .arg(Native(path), Native(QDir::cleanPath(root.absolutePath())));
}

namespace {

// Copies what is left of `from` to `to` through a buffer. Returns the reason
// it failed, or an empty text.
QString CopyThroughBuffer(int from, int to)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count == 0)
            return QString();
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoText(errno);
        }
        const QString problem = WriteAll(to, buffer.data(), count);
        if (!problem.isEmpty())
            return problem;
    }
}

} // namespace

QStringList PartsBelow(const QDir& root, const QString& path)
{
    const QString clean = QDir::cleanPath(root.absoluteFilePath(path));
    const QString cleanRoot = QDir::cleanPath(root.absolutePath());
    QStringList parts;
    const auto below = [&clean, &parts](const QString& base) {
        if (base.isEmpty())
            return false;
        const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
        if (!clean.startsWith(prefix) || clean.size() <= prefix.size())
            return false;
        parts = clean.mid(prefix.size()).split(QLatin1Char('/'));
        return true;
    };
    // The canonical form reads every link on the way: only when the plain
    // one does not match.
    if (below(cleanRoot) || below(QFileInfo(cleanRoot).canonicalFilePath()))
        return parts;
    throw OutsideText(clean, root);
}

Descriptor EnterDirectory(int parent, const QString& part, bool create, const QString& walked)
{
    const QByteArray name = QFile::encodeName(part);
    const auto enter = [parent, &name]() {
        return Descriptor(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    // Most directories on the way exist already: entered at once, made only
    // when missing.
    Descriptor fd = enter();
    if (fd.Get() < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, name.constData(), 0777) != 0 && errno != EEXIST)
            throw Tr("Could not make the directory %1: %2").arg(Native(walked), ErrnoText(errno));
        fd = enter();
    }
    if (fd.Get() >= 0)
        return fd;
    const int error = errno;
    struct stat status {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        throw Tr("The path %1 is a symbolic link; nothing is written through it.").arg(Native(walked));
    if (error == ENOTDIR)
        throw Tr("%1 is not a directory.").arg(Native(walked));
    throw Tr("Could not open the directory %1: %2").arg(Native(walked), ErrnoText(error));
}

Descriptor OpenRoot(const QDir& root)
{
    const QString cleanRoot = QDir::cleanPath(root.absolutePath());
    Descriptor fd(::open(QFile::encodeName(cleanRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        throw Tr("Could not open the directory %1: %2").arg(Native(cleanRoot), ErrnoText(errno));
    return fd;
}

namespace {

bool Same(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the directory `from` is `target` or lies below it, told by walking
// up through ".." to the top, whatever path led to it.
bool AtOrBelow(int from, const struct stat& target)
{
    struct stat at {};
    if (::fstat(from, &at) != 0)
        return false;
    Descriptor up;
    int current = from;
    while (!Same(at, target)) {
        Descriptor parent(::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (parent.Get() < 0 || ::fstat(parent.Get(), &above) != 0 || Same(above, at))
            return false;
        up = std::move(parent);
        current = up.Get();
        at = above;
    }
    return true;
}

Place Walk(const QDir& root, const QString& path, bool create, int heldRoot, bool writing)
{
    const QStringList parts = PartsBelow(root, path);
    const QString cleanRoot = QDir::cleanPath(root.absolutePath());
    Place place;
    place.path = QDir::cleanPath(root.absoluteFilePath(path));
    place.directory = heldRoot >= 0 ? Descriptor::Borrowed(heldRoot) : OpenRoot(root);
    // A directory made on the way is a write too: each one the walk may
    // make a directory in is looked at first.
    const bool makes = writing && create;
    if (makes)
        RefuseReadOnly(place.directory.Get(), QString());
    QString walked = cleanRoot;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        walked += QLatin1Char('/') + parts[i];
        place.directory = EnterDirectory(place.directory.Get(), parts[i], create, walked);
        if (makes)
            RefuseReadOnly(place.directory.Get(), QString());
    }
    place.name = parts.last();
    if (writing)
        RefuseReadOnly(place.directory.Get(), place.name);
    return place;
}

} // namespace

void RefuseReadOnly(int directory, const QString& name)
{
    const QStringList roots = FileDoor::VolumeLock::ReadOnlyRoots();
    if (roots.isEmpty())
        return;
    struct stat entry {};
    const bool entryIsDirectory =
        !name.isEmpty()
        && ::fstatat(directory, QFile::encodeName(name).constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(entry.st_mode);
    for (const QString& root : roots) {
        const Descriptor opened(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat rootStatus {};
        if (opened.Get() < 0 || ::fstat(opened.Get(), &rootStatus) != 0)
            continue;
        if (AtOrBelow(directory, rootStatus) || (entryIsDirectory && AtOrBelow(opened.Get(), entry))) {
            throw FileDoor::VolumeLock::ReadOnlyHere(root)
                + Tr("  A window that opened a volume read-only writes, copies, renames and removes nothing "
                     "in it.");
        }
    }
}

Place Locate(const QDir& root, const QString& path, bool create, int heldRoot)
{
    return Walk(root, path, create, heldRoot, true);
}

Place LocateFor(const QDir& root, const QString& path, const QString& failure, int heldRoot)
{
    try {
        return Locate(root, path, false, heldRoot);
    } catch (const QString& reason) {
        throw failure + reason;
    }
}

Place LocateToRead(const QDir& root, const QString& path, const QString& failure)
{
    try {
        return Walk(root, path, false, -1, false);
    } catch (const QString& reason) {
        throw failure + reason;
    }
}

bool EntryNames(int directory, QList<QByteArray>& names)
{
    std::vector<char> buffer(32 * 1024);
    for (;;) {
        const ssize_t count = ::getdents64(directory, buffer.data(), buffer.size());
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        for (ssize_t offset = 0; offset < count;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
            offset += entry->d_reclen;
        }
    }
}

struct stat EntryStatus(const Place& place)
{
    struct stat status {};
    if (::fstatat(place.directory.Get(), QFile::encodeName(place.name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        status.st_mode = 0;
    return status;
}

QString WriteAll(int to, const char* data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const ssize_t step = ::write(to, data + written, size_t(size - written));
        if (step < 0 && errno != EINTR)
            return ErrnoText(errno);
        written += std::max<ssize_t>(step, 0);
    }
    return QString();
}

QString CopyContent(int from, int to, qint64 size)
{
    qint64 copiedAll = 0;
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (copied > 0) {
            copiedAll += copied;
            // What was there at the start is copied: no call to learn
            // that the end was reached.
            if (size > 0 && copiedAll >= size)
                return QString();
            continue;
        }
        if (copied == 0 && copiedAll > 0)
            return QString();
        // Some file systems report nothing to copy for files that do hold
        // something (those of /proc among them), others refuse: the buffer
        // goes on from where the offsets stand.
        if (copied == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
            || errno == EPERM)
            return CopyThroughBuffer(from, to);
        if (errno != EINTR)
            return ErrnoText(errno);
    }
}

namespace {

[[noreturn]] void FailRemoval(const QString& path, int error, QString* failedPath)
{
    if (failedPath)
        *failedPath = path;
    throw Tr("Could not remove %1: %2").arg(Native(path), ErrnoText(error));
}

} // namespace

void RemoveEntry(int directory, const QByteArray& name, const QString& path, QString* failedPath)
{
    if (::unlinkat(directory, name.constData(), 0) == 0 || errno == ENOENT)
        return;
    if (errno != EISDIR && errno != EPERM)
        FailRemoval(path, errno, failedPath);
    // A directory: entered without following a link, so one swapped in
    // meanwhile is met by the unlink again below.
    if (removalHook)
        removalHook(path);
    Descriptor child(::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.Get() < 0) {
        if (errno == ENOENT)
            return;
        if ((errno == ELOOP || errno == ENOTDIR) && (::unlinkat(directory, name.constData(), 0) == 0 || errno == ENOENT))
            return;
        FailRemoval(path, errno, failedPath);
    }
    RemoveChildren(child.Get(), path, failedPath);
    if (::unlinkat(directory, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        FailRemoval(path, errno, failedPath);
}

void RemoveChildren(int directory, const QString& path, QString* failedPath)
{
    QList<QByteArray> names;
    if (!EntryNames(directory, names))
        FailRemoval(path, errno, failedPath);
    for (const QByteArray& name : std::as_const(names))
        RemoveEntry(directory, name, path + QLatin1Char('/') + QFile::decodeName(name), failedPath);
}

Descriptor OpenSource(const QString& source, const QString& failure, struct stat& status)
{
    Descriptor input;
    const QString problem = OpenRegularDescriptor(source, O_RDONLY, input, &status);
    if (!problem.isEmpty())
        throw failure + problem;
    return input;
}

Descriptor MakeTemporary(const Place& place, const struct stat& looked, std::shared_ptr<FileDoor::WorkPlace>& work,
                         QByteArray& name, struct stat& made)
{
    if (S_ISDIR(looked.st_mode))
        throw Tr("%1 is a directory.").arg(Native(place.path));
    if (!work)
        work = FileDoor::WorkPlace::For(place.directory.Get(), QFileInfo(place.path).path());
    const QByteArray temporary = work->NewName(QStringLiteral(".tmp"));
    Descriptor fd(::openat(work->Directory(), temporary.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
        throw ErrnoText(errno);
    const auto fail = [&work, &temporary]() {
        const int error = errno;
        ::unlinkat(work->Directory(), temporary.constData(), 0);
        return ErrnoText(error);
    };
    // Made with the default permissions, 0666 less the umask.
    if (::fstat(fd.Get(), &made) != 0)
        throw fail();
    // The new file keeps the permissions of a file of the user's own with
    // no other name. Someone else's file says nothing of what the user
    // wants, and leaves the default. A file of the user's own with more
    // names (hard-link backups make them) holds the user's wish too, but a
    // second name may also be one that someone else linked to a file of the
    // user's and put at the target's name: its bits only narrow the default,
    // so the new file is looser neither than the old one nor than the
    // default. Where the narrower mode cannot be set, nothing is written.
    if (S_ISREG(looked.st_mode) && looked.st_uid == ::geteuid()) {
        const mode_t mode = looked.st_nlink == 1 ? looked.st_mode & 07777 : looked.st_mode & made.st_mode & 0777;
        if (::fchmod(fd.Get(), mode) != 0)
            throw fail();
    }
    name = temporary;
    return fd;
}

PendingFile::PendingFile(Place&& target, const struct stat* looked, std::shared_ptr<FileDoor::WorkPlace> given)
    : place(std::move(target)), work(std::move(given))
{
    fd = MakeTemporary(place, looked ? *looked : EntryStatus(place), work, temporary, made);
}

PendingFile::~PendingFile()
{
    fd.Reset();
    if (!committed)
        ::unlinkat(work->Directory(), temporary.constData(), 0);
}

QString PendingFile::Commit()
{
    if (::fsync(fd.Get()) != 0)
        return ErrnoText(errno);
    if (::close(fd.Release()) != 0)
        return ErrnoText(errno);
    const QString problem = RenameMade(work->Directory(), temporary, made, place);
    if (!problem.isEmpty())
        return problem;
    committed = true;
    return QString();
}

QString RenameMade(int from, const QByteArray& name, const struct stat& made, const Place& place)
{
    struct stat status {};
    if (::fstatat(from, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return ErrnoText(errno);
    if (!S_ISREG(status.st_mode) || status.st_dev != made.st_dev || status.st_ino != made.st_ino
        || status.st_nlink != 1)
        return Tr("%1 is no longer the file written for it.").arg(Native(place.path));
    const QByteArray target = QFile::encodeName(place.name);
    // Where nothing stands at the target, a link puts the file there as
    // whole as a rename would; renames between directories wait for each
    // other in the kernel, links do not. The work place's name then goes;
    // should that fail, the clean-up takes it later.
    if (::linkat(from, name.constData(), place.directory.Get(), target.constData(), 0) == 0) {
        ::unlinkat(from, name.constData(), 0);
        return QString();
    }
    if (::renameat(from, name.constData(), place.directory.Get(), target.constData()) != 0)
        return ErrnoText(errno);
    return QString();
}

std::unique_ptr<PendingFile> Pending(Place&& place, const QString& failure, const struct stat* looked,
                                     std::shared_ptr<FileDoor::WorkPlace> work)
{
    try {
        return std::make_unique<PendingFile>(std::move(place), looked, std::move(work));
    } catch (const QString& reason) {
        throw failure + reason;
    }
}

void Commit(PendingFile& pending, const QString& failure)
{
    const QString problem = pending.Commit();
    if (!problem.isEmpty())
        throw failure + problem;
}

struct stat CopyTo(const Descriptor& input, const struct stat& from, Place&& place, const QString& failure,
                   std::shared_ptr<FileDoor::WorkPlace> work)
{
    const struct stat to = EntryStatus(place);
    if (S_ISREG(to.st_mode) && from.st_dev == to.st_dev && from.st_ino == to.st_ino)
        return to;
    const std::unique_ptr<PendingFile> pending = Pending(std::move(place), failure, &to, std::move(work));
    const QString problem = CopyContent(input.Get(), pending->Handle(), from.st_size);
    if (!problem.isEmpty())
        throw failure + problem;
    Commit(*pending, failure);
    return pending->Made();
}

} // namespace DoorWalk

void FileDoor::SetRemovalHook(std::function<void(const QString& directory)> hook)
{
    DoorWalk::removalHook = std::move(hook);
}
