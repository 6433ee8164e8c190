#include "volume/filedoor.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("FileDoor", text);
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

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
    int Release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }
    void Reset(int other = -1)
    {
        if (fd >= 0 && owned)
            ::close(fd);
        fd = other;
        owned = true;
    }

private:
    int fd;
    bool owned = true;
};

// Opens `path` with `flags` without waiting on a FIFO; the descriptor is
// kept only when it leads to a regular file, whose status goes to `status`
// when given. Returns the reason otherwise.
QString OpenRegularDescriptor(const QString& path, int flags, Descriptor& fd, struct stat* status = nullptr)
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

// A place inside a root: the open directory that holds the entry, and the
// entry's name in it.
struct Place
{
    Descriptor directory;
    QString name;
    // The whole path, for reports.
    QString path;
    // Set when the directory was looked at for stale temporary files already.
    bool staleRemoved = false;
};

QString OutsideText(const QString& path, const QDir& root)
{
    return Tr("The path %1 does not lie inside the volume %2 and will not be touched.")
        .arg(Native(path), Native(QDir::cleanPath(root.absolutePath())));
}

// The parts of `path` below `root`, by its text. The root may be named
// through links, and the path may name it by its canonical form.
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

// Enters the directory `part` of `parent` without following a link; makes it
// first when `create` is set and it is missing.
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

// The root directory opened as it is named, as every walk starts.
Descriptor OpenRoot(const QDir& root)
{
    const QString cleanRoot = QDir::cleanPath(root.absolutePath());
    Descriptor fd(::open(QFile::encodeName(cleanRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        throw Tr("Could not open the directory %1: %2").arg(Native(cleanRoot), ErrnoText(errno));
    return fd;
}

// Walks from `root` to the directory of `path` (made on the way when
// `create`), never through a link. The walk starts at `heldRoot` when given,
// the root opened once for many walks.
Place Locate(const QDir& root, const QString& path, bool create, int heldRoot = -1)
{
    const QStringList parts = PartsBelow(root, path);
    const QString cleanRoot = QDir::cleanPath(root.absolutePath());
    Place place;
    place.path = QDir::cleanPath(root.absoluteFilePath(path));
    place.directory = heldRoot >= 0 ? Descriptor::Borrowed(heldRoot) : OpenRoot(root);
    QString walked = cleanRoot;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        walked += QLatin1Char('/') + parts[i];
        place.directory = EnterDirectory(place.directory.Get(), parts[i], create, walked);
    }
    place.name = parts.last();
    return place;
}

// The names in the open `directory`, "." and ".." left out, read from the
// descriptor's position, the start for a freshly opened one; entries can be
// removed through it afterwards. False, with errno set, when the directory
// cannot be listed.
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

// When this process started: a temporary file older than that was left by a
// process that has ended, never by a write still going on in this one or in
// a tool it started.
const std::chrono::system_clock::time_point processStart = std::chrono::system_clock::now();

// Whether `name` has the form of the door's temporary names, ".<name>.<8 hex>.tmp".
bool IsTemporaryName(const QByteArray& name)
{
    static const QByteArray suffix = QByteArrayLiteral(".tmp");
    const int hex = int(name.size()) - int(suffix.size()) - 8;
    if (!name.startsWith('.') || !name.endsWith(suffix) || hex < 3 || name.at(hex - 1) != '.')
        return false;
    for (int i = hex; i < hex + 8; ++i) {
        if (!isxdigit(static_cast<unsigned char>(name.at(i))))
            return false;
    }
    return true;
}

// What tells the open `directory` apart from every other: its file system,
// inode and birth time (a new directory may take the inode of one removed
// before). False when it cannot be read.
bool DirectoryIdentity(int directory, struct statx& own)
{
    return ::statx(directory, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &own) == 0;
}

// Removes the door's temporary files that a killed or crashed process left in
// `directory`, whose identity is `own`, once per directory and process: the
// first write there looks.
void RemoveStaleTemporaries(int directory, const struct statx& own)
{
    static QMutex mutex;
    static std::set<std::tuple<quint64, quint64, qint64, quint32>> looked;
    {
        QMutexLocker locker(&mutex);
        const auto key = std::make_tuple(quint64(makedev(own.stx_dev_major, own.stx_dev_minor)), quint64(own.stx_ino),
                                         qint64(own.stx_btime.tv_sec), quint32(own.stx_btime.tv_nsec));
        if (!looked.insert(key).second)
            return;
    }
    QList<QByteArray> names;
    if (!EntryNames(directory, names))
        return;
    for (const QByteArray& name : std::as_const(names)) {
        struct stat status {};
        if (!IsTemporaryName(name)
            || ::fstatat(directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        if (written < processStart)
            ::unlinkat(directory, name.constData(), 0);
    }
}

// What stands at the entry of `place`, links not followed; a mode of 0 when
// nothing does.
struct stat EntryStatus(const Place& place)
{
    struct stat status {};
    if (::fstatat(place.directory.Get(), QFile::encodeName(place.name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        status.st_mode = 0;
    return status;
}

// Makes a new temporary file beside the target at `place`, with the
// permissions of the file it will replace, whose status is `target`; its name
// goes to `temporary`.
Descriptor CreateTemporary(const Place& place, const struct stat& target, QByteArray& temporary)
{
    if (S_ISDIR(target.st_mode))
        throw Tr("%1 is a directory.").arg(Native(place.path));
    const int mode = S_ISREG(target.st_mode) ? int(target.st_mode & 07777) : -1;
    struct statx own {};
    if (!place.staleRemoved && DirectoryIdentity(place.directory.Get(), own))
        RemoveStaleTemporaries(place.directory.Get(), own);
    Descriptor fd;
    for (int attempt = 0; attempt < 100 && fd.Get() < 0; ++attempt) {
        temporary = QFile::encodeName(QStringLiteral(".%1.%2.tmp")
                                          .arg(place.name.left(100))
                                          .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        fd.Reset(::openat(place.directory.Get(), temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.Get() < 0 && errno != EEXIST)
            break;
    }
    if (fd.Get() < 0)
        throw ErrnoText(errno);
    if (mode >= 0)
        ::fchmod(fd.Get(), mode_t(mode));
    return fd;
}

// A file being written beside its target, renamed over it on Commit and
// removed otherwise.
class PendingFile
{
public:
    // `target` is what stands at the place's entry, when looked at already.
    explicit PendingFile(Place&& target, const struct stat* looked = nullptr)
        : place(std::move(target)), fd(CreateTemporary(place, looked ? *looked : EntryStatus(place), temporary))
    {
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile()
    {
        file.close();
        fd.Reset();
        if (!committed)
            ::unlinkat(place.directory.Get(), temporary.constData(), 0);
    }

    // The file as a device, opened when first asked for: a copy writes
    // through the descriptor alone.
    QFile& Device()
    {
        if (!file.isOpen())
            file.open(fd.Get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        return file;
    }
    int Handle() const { return fd.Get(); }

    // Returns the reason the file could not be put in place, or an empty text.
    QString Commit()
    {
        if (file.isOpen() && !file.flush())
            return file.errorString();
        file.close();
        if (::fsync(fd.Get()) != 0)
            return ErrnoText(errno);
        if (::close(fd.Release()) != 0)
            return ErrnoText(errno);
        const QByteArray name = QFile::encodeName(place.name);
        if (::renameat(place.directory.Get(), temporary.constData(), place.directory.Get(), name.constData()) != 0)
            return ErrnoText(errno);
        committed = true;
        return QString();
    }

private:
    Place place;
    QByteArray temporary;
    Descriptor fd;
    QFile file;
    bool committed = false;
};

// Locate without making directories, reporting a refusal after `failure`.
Place LocateFor(const QDir& root, const QString& path, const QString& failure, int heldRoot = -1)
{
    try {
        return Locate(root, path, false, heldRoot);
    } catch (const QString& reason) {
        throw failure + reason;
    }
}

// Opens the pending replacement of the file at `place`, reporting a refusal
// after `failure`.
std::unique_ptr<PendingFile> Pending(Place&& place, const QString& failure, const struct stat* looked = nullptr)
{
    try {
        return std::make_unique<PendingFile>(std::move(place), looked);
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


// The place of a moved entry: inside the root it is reached as a target is,
// never through a link; outside it is taken as named.
Place SourcePlace(const QDir& root, const QString& source, const QString& failure)
{
    try {
        PartsBelow(root, source);
    } catch (const QString&) {
        Place place;
        place.path = QDir::cleanPath(QDir(root).absoluteFilePath(source));
        const QFileInfo info(place.path);
        place.name = info.fileName();
        place.directory.Reset(
            ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (place.directory.Get() < 0)
            throw failure + ErrnoText(errno);
        return place;
    }
    return LocateFor(root, source, failure);
}

// The name under which the system reaches `name` in the open `directory`,
// whatever the directory's own path leads to by now.
QString HeldPath(int directory, const QString& name)
{
    return QStringLiteral("/proc/self/fd/%1/%2").arg(directory).arg(name);
}

// The second half of a move across file systems: a link is made anew, a
// regular file copied; anything else stays where it is.
void MoveAcross(const QDir& root, const Place& from, const QString& target, const Place& to)
{
    const QString failure = Tr("Could not move %1 to %2: ").arg(Native(from.path), Native(target));
    const QByteArray name = QFile::encodeName(from.name);
    struct stat status {};
    if (::fstatat(from.directory.Get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw failure + ErrnoText(errno);
    if (S_ISLNK(status.st_mode)) {
        QByteArray linked(status.st_size > 0 ? status.st_size + 1 : 4096, '\0');
        const ssize_t length = ::readlinkat(from.directory.Get(), name.constData(), linked.data(), linked.size());
        if (length < 0 || length >= linked.size())
            throw failure + ErrnoText(length < 0 ? errno : ENAMETOOLONG);
        linked.truncate(length);
        if (::symlinkat(linked.constData(), to.directory.Get(), QFile::encodeName(to.name).constData()) != 0)
            throw failure + ErrnoText(errno);
        return;
    }
    if (!S_ISREG(status.st_mode))
        throw failure + ErrnoText(EXDEV);
    FileDoor::Copy(root, HeldPath(from.directory.Get(), from.name), target);
}

// Removes everything inside the open directory `directory`, whose path is
// `path`; see FileDoor::RemoveTree.
void RemoveChildren(int directory, const QString& path, QString* failedPath)
{
    const auto fail = [&](const QString& entry, int error) {
        if (failedPath)
            *failedPath = entry;
        throw Tr("Could not remove %1: %2").arg(Native(entry), ErrnoText(error));
    };
    QList<QByteArray> names;
    if (!EntryNames(directory, names))
        fail(path, errno);
    for (const QByteArray& name : std::as_const(names)) {
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        if (::unlinkat(directory, name.constData(), 0) == 0 || errno == ENOENT)
            continue;
        if (errno != EISDIR && errno != EPERM)
            fail(entryPath, errno);
        // A directory: entered without following a link, so one swapped
        // in meanwhile is met by the unlink again below.
        Descriptor child(::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.Get() < 0) {
            if (errno == ENOENT)
                continue;
            if ((errno == ELOOP || errno == ENOTDIR) && (::unlinkat(directory, name.constData(), 0) == 0 || errno == ENOENT))
                continue;
            fail(entryPath, errno);
        }
        RemoveChildren(child.Get(), entryPath, failedPath);
        if (::unlinkat(directory, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            fail(entryPath, errno);
    }
}

// The name of a program's output written in place of `target`: hidden, and
// ending in the target's suffix.
QString ProgramOutputName(const QString& target, quint32 mark)
{
    const QString suffix = QFileInfo(target).suffix();
    const QString hex = QStringLiteral("%1").arg(mark, 8, 16, QLatin1Char('0'));
    return QStringLiteral(".%1.%2.out").arg(target.left(100), hex)
           + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

// Whether `name` is a program's output written in place of `target`.
bool IsProgramOutputOf(const QString& name, const QString& target)
{
    const QString head = QLatin1Char('.') + target.left(100) + QLatin1Char('.');
    if (!name.startsWith(head))
        return false;
    return ProgramOutputName(target, name.mid(head.size(), 8).toUInt(nullptr, 16)) == name;
}

// The regular file `source` opened for a copy, reporting a refusal after
// `failure`.
Descriptor OpenSource(const QString& source, const QString& failure, struct stat& status)
{
    Descriptor input;
    const QString problem = OpenRegularDescriptor(source, O_RDONLY, input, &status);
    if (!problem.isEmpty())
        throw failure + problem;
    return input;
}

// Writes all `size` bytes at `data` to `to`. Returns the reason it failed,
// or an empty text.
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

// Copies what is left of `from`, `size` bytes when it was opened, to `to`,
// inside the kernel where the file systems allow it. Returns the reason it
// failed, or an empty text.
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

// Replaces the file at `place` by a copy of `input`, whose status is `from`;
// copying a file onto itself leaves it as it is.
void CopyTo(const Descriptor& input, const struct stat& from, Place&& place, const QString& failure)
{
    const struct stat to = EntryStatus(place);
    if (S_ISREG(to.st_mode) && from.st_dev == to.st_dev && from.st_ino == to.st_ino)
        return;
    const std::unique_ptr<PendingFile> pending = Pending(std::move(place), failure, &to);
    const QString problem = CopyContent(input.Get(), pending->Handle(), from.st_size);
    if (!problem.isEmpty())
        throw failure + problem;
    Commit(*pending, failure);
}

} // namespace

QString FileDoor::OpenRegular(QFile& file, QIODevice::OpenMode mode)
{
    // Embedded resources live in memory and never block.
    if (file.fileName().startsWith(QLatin1Char(':')))
        return file.open(mode | QIODevice::ReadOnly) ? QString() : file.errorString();
    Descriptor fd;
    const QString problem = OpenRegularDescriptor(file.fileName(), O_RDONLY, fd);
    if (!problem.isEmpty())
        return problem;
    if (!file.open(fd.Get(), mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return file.errorString();
    fd.Release();
    return QString();
}

QString FileDoor::OpenForAppend(QFile& file)
{
    Descriptor fd;
    const QString problem = OpenRegularDescriptor(file.fileName(), O_WRONLY | O_APPEND | O_CREAT, fd);
    if (!problem.isEmpty())
        return problem;
    if (!file.open(fd.Get(), QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle))
        return file.errorString();
    fd.Release();
    return QString();
}

bool FileDoor::IsRegular(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

bool FileDoor::EntryExists(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QByteArray FileDoor::ReadAll(const QString& path, qint64 limit)
{
    QFile file(path);
    const QString problem = OpenRegular(file);
    if (!problem.isEmpty())
        throw Tr("Cannot read %1: %2").arg(Native(path), problem);
    if (file.size() > limit)
        throw Tr("Cannot read %1: it is larger than %2 bytes.").arg(Native(path)).arg(limit);
    // The file may grow while it is read: never take more than the limit.
    QByteArray content = file.read(limit + 1);
    if (content.size() > limit)
        throw Tr("Cannot read %1: it is larger than %2 bytes.").arg(Native(path)).arg(limit);
    if (file.error() != QFileDevice::NoError)
        throw Tr("Cannot read %1: %2").arg(Native(path), file.errorString());
    return content;
}

QImage FileDoor::ReadImage(const QString& path)
{
    QFile file(path);
    if (!OpenRegular(file).isEmpty())
        return QImage();
    QImageReader reader(&file, QFileInfo(path).suffix().toLatin1());
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

QSize FileDoor::ImageSize(const QString& path)
{
    QFile file(path);
    if (!OpenRegular(file).isEmpty())
        return QSize();
    QImageReader reader(&file, QFileInfo(path).suffix().toLatin1());
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid())
        return size;
    // Some formats tell their size only once read.
    return reader.read().size();
}

void FileDoor::Write(const QDir& root, const QString& path, const QByteArray& content, const QString& failure)
{
    const std::unique_ptr<PendingFile> pending = Pending(LocateFor(root, path, failure), failure);
    if (pending->Device().write(content) != content.size())
        throw failure + pending->Device().errorString();
    Commit(*pending, failure);
}

void FileDoor::WriteXml(const QDir& root, const QString& path, const QString& failure,
                        const std::function<void(QXmlStreamWriter&)>& write)
{
    const std::unique_ptr<PendingFile> pending = Pending(LocateFor(root, path, failure), failure);
    QXmlStreamWriter writer(&pending->Device());
    // Leaving without Commit() discards what was written.
    write(writer);
    if (writer.hasError())
        throw failure + pending->Device().errorString();
    Commit(*pending, failure);
}

void FileDoor::Copy(const QDir& root, const QString& source, const QString& target)
{
    const QString failure = Tr("Could not copy %1 to %2: ").arg(Native(source), Native(target));
    struct stat status {};
    Descriptor input = OpenSource(source, failure, status);
    CopyTo(input, status, LocateFor(root, target, failure), failure);
}

void FileDoor::MakeDirectory(const QDir& root, const QString& path)
{
    if (QDir::cleanPath(root.absoluteFilePath(path)) == QDir::cleanPath(root.absolutePath())) {
        if (!root.exists())
            throw Tr("The directory %1 does not exist.").arg(Native(root.absolutePath()));
        return;
    }
    // The last part is made like the ones before it.
    const Place place = Locate(root, path, true);
    EnterDirectory(place.directory.Get(), place.name, true, place.path);
}

FileDoor::Directory::Directory(const QDir& root, const QString& path)
    : path(QDir::cleanPath(root.absoluteFilePath(path)))
{
    if (this->path == QDir::cleanPath(root.absolutePath())) {
        descriptor = OpenRoot(root).Release();
    } else {
        // Made and entered like the parts before it.
        Place place = Locate(root, path, true);
        descriptor = EnterDirectory(place.directory.Get(), place.name, true, place.path).Release();
    }
    // Copies into it write without looking again.
    struct statx own {};
    if (DirectoryIdentity(descriptor, own))
        RemoveStaleTemporaries(descriptor, own);
}

FileDoor::Directory::Directory(Directory&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)), path(std::move(other.path))
{
}

FileDoor::Directory& FileDoor::Directory::operator=(Directory&& other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        path = std::move(other.path);
    }
    return *this;
}

FileDoor::Directory::~Directory()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

void FileDoor::Directory::Copy(const QString& source, const QString& name) const
{
    const QString target = path + QLatin1Char('/') + name;
    const QString failure = Tr("Could not copy %1 to %2: ").arg(Native(source), Native(target));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        throw failure + Tr("%1 is not a file name.").arg(name);
    struct stat status {};
    Descriptor input = OpenSource(source, failure, status);
    Place place;
    place.directory = Descriptor::Borrowed(descriptor);
    place.name = name;
    place.path = target;
    place.staleRemoved = true;
    CopyTo(input, status, std::move(place), failure);
}

void FileDoor::Move(const QDir& root, const QString& source, const QString& target)
{
    const QString failure = Tr("Could not move %1 to %2: ").arg(Native(source), Native(target));
    const Place from = SourcePlace(root, source, failure);
    const Place place = LocateFor(root, target, failure);
    const QByteArray fromName = QFile::encodeName(from.name);
    const QByteArray to = QFile::encodeName(place.name);
    if (::renameat2(from.directory.Get(), fromName.constData(), place.directory.Get(), to.constData(), RENAME_NOREPLACE)
        == 0)
        return;
    int error = errno;
    struct stat status {};
    const bool taken = ::fstatat(place.directory.Get(), to.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    // A file system without the no-replace rename takes the plain one.
    if (error == EINVAL && !taken) {
        if (::renameat(from.directory.Get(), fromName.constData(), place.directory.Get(), to.constData()) == 0)
            return;
        error = errno;
    }
    if (error == EXDEV && !taken) {
        MoveAcross(root, from, target, place);
        if (::unlinkat(from.directory.Get(), fromName.constData(), 0) != 0)
            throw failure + ErrnoText(errno);
        return;
    }
    throw failure + ErrnoText(error);
}

void FileDoor::Link(const QDir& root, const QString& linked, const QString& target)
{
    const QString failure = Tr("Could not link %1 to %2: ").arg(Native(target), Native(linked));
    const Place place = LocateFor(root, target, failure);
    if (::symlinkat(QFile::encodeName(linked).constData(), place.directory.Get(),
                    QFile::encodeName(place.name).constData()) != 0)
        throw failure + ErrnoText(errno);
}

void FileDoor::Remove(const QDir& root, const QString& path)
{
    const QString failure = Tr("Could not remove %1: ").arg(Native(path));
    const Place place = LocateFor(root, path, failure);
    // A directory is refused by the call itself.
    if (::unlinkat(place.directory.Get(), QFile::encodeName(place.name).constData(), 0) != 0 && errno != ENOENT)
        throw failure + ErrnoText(errno);
}

void FileDoor::RemoveTree(const QDir& root, const QString& path, QString* failedPath)
{
    const Place place = Locate(root, path, false);
    const QByteArray name = QFile::encodeName(place.name);
    const auto fail = [&](int error) {
        if (failedPath)
            *failedPath = place.path;
        throw Tr("Could not remove %1: %2").arg(Native(place.path), ErrnoText(error));
    };
    if (::unlinkat(place.directory.Get(), name.constData(), 0) == 0 || errno == ENOENT)
        return;
    if (errno != EISDIR && errno != EPERM)
        fail(errno);
    const Descriptor directory(
        ::openat(place.directory.Get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.Get() < 0)
        fail(errno);
    RemoveChildren(directory.Get(), place.path, failedPath);
    if (::unlinkat(place.directory.Get(), name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        fail(errno);
}

FileDoor::ProgramOutput::ProgramOutput(const QDir& root, const QString& target) : root(root), target(target)
{
    const QString failure = Tr("The output %1 cannot be written: ").arg(Native(target));
    Place place = LocateFor(root, target, failure);
    // What a killed program left behind for this target goes first.
    QList<QByteArray> names;
    if (EntryNames(place.directory.Get(), names)) {
        for (const QByteArray& entry : std::as_const(names)) {
            if (IsProgramOutputOf(QFile::decodeName(entry), place.name))
                ::unlinkat(place.directory.Get(), entry.constData(), 0);
        }
    }
    struct stat status {};
    for (int attempt = 0; attempt < 100 && name.isEmpty(); ++attempt) {
        const QByteArray candidate =
            QFile::encodeName(ProgramOutputName(place.name, QRandomGenerator::global()->generate()));
        if (::fstatat(place.directory.Get(), candidate.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
            && errno == ENOENT)
            name = candidate;
    }
    if (name.isEmpty())
        throw failure + ErrnoText(EEXIST);
    directory = place.directory.Release();
}

FileDoor::ProgramOutput::~ProgramOutput()
{
    if (!committed)
        ::unlinkat(directory, name.constData(), 0);
    ::close(directory);
}

int FileDoor::ProgramOutput::Directory() const
{
    return directory;
}

QString FileDoor::ProgramOutput::Name() const
{
    return QFile::decodeName(name);
}

void FileDoor::ProgramOutput::Commit()
{
    const QString failure = Tr("The output %1 cannot be put in place: ").arg(Native(target));
    struct stat status {};
    if (::fstatat(directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw failure + ErrnoText(errno);
    // Only a file the program made itself is taken.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
        throw failure + Tr("%1 is not a file of its own.").arg(Native(QDir(QFileInfo(target).absolutePath()).filePath(Name())));
    // On disk before it has the real name, like every file the door writes.
    const Descriptor written(::openat(directory, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (written.Get() < 0 || ::fsync(written.Get()) != 0)
        throw failure + ErrnoText(errno);
    const Place place = LocateFor(root, target, failure);
    if (::renameat(directory, name.constData(), place.directory.Get(), QFile::encodeName(place.name).constData()) != 0)
        throw failure + ErrnoText(errno);
    committed = true;
}

// A file of a batch between its writing and its rename.
struct PendingEntry
{
    int stage;
    QString path;
    QString failure;
    // The document, until it is written.
    QByteArray content;
    // The temporary file, once made.
    QByteArray temporary;
    // Why it was not written or renamed, after `failure`.
    QString problem;
    bool renamed = false;
};

struct FileDoor::Batch::State
{
    QDir root;
    // Opened by the first file: every walk of the batch starts there.
    Descriptor heldRoot;
    // In the order added; a deque, so that a worker's entry stays where it is
    // while more are added.
    std::deque<PendingEntry> entries;
    // The files are written and renamed side by side: the time goes to the
    // file system, which works on many directories at once.
    QThreadPool workers;
    // Entries not yet handed to a worker, which takes several at once: a
    // hand-over costs about as much as writing a small file.
    std::vector<PendingEntry*> unwritten;
    static constexpr std::size_t entriesPerTask = 32;
    QMutex fileSystemsMutex;
    // One open directory per file system the files lie on, for its sync.
    std::vector<std::pair<dev_t, Descriptor>> fileSystems;

    int HeldRoot()
    {
        if (heldRoot.Get() < 0)
            heldRoot = OpenRoot(root);
        return heldRoot.Get();
    }

    void NoteFileSystem(int directory, const struct statx& identity)
    {
        const dev_t device = makedev(identity.stx_dev_major, identity.stx_dev_minor);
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

    // On a worker: the entry's content to a new temporary file beside its target.
    void Write(PendingEntry& entry)
    {
        try {
            Place place = Locate(root, entry.path, false, heldRoot.Get());
            struct statx identity {};
            if (!DirectoryIdentity(place.directory.Get(), identity))
                throw ErrnoText(errno);
            RemoveStaleTemporaries(place.directory.Get(), identity);
            place.staleRemoved = true;
            QByteArray temporary;
            Descriptor fd = CreateTemporary(place, EntryStatus(place), temporary);
            entry.temporary = temporary;
            NoteFileSystem(place.directory.Get(), identity);
            const QString problem = WriteAll(fd.Get(), entry.content.constData(), entry.content.size());
            if (!problem.isEmpty())
                throw problem;
            if (::close(fd.Release()) != 0)
                throw ErrnoText(errno);
        } catch (const QString& reason) {
            entry.problem = entry.failure + reason;
        }
        entry.content = QByteArray();
    }

    // On a worker: the entry's temporary file over its target.
    void Rename(PendingEntry& entry)
    {
        try {
            const Place place = Locate(root, entry.path, false, heldRoot.Get());
            if (::renameat(place.directory.Get(), entry.temporary.constData(), place.directory.Get(),
                           QFile::encodeName(place.name).constData())
                != 0)
                throw ErrnoText(errno);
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
            workers.start([this, task, work]() {
                for (PendingEntry* entry : task)
                    (this->*work)(*entry);
            });
        }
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
}

FileDoor::Batch::~Batch()
{
    state->workers.waitForDone();
    for (const PendingEntry& entry : state->entries) {
        if (entry.renamed || entry.temporary.isEmpty())
            continue;
        try {
            const Place place = Locate(state->root, entry.path, false, state->HeldRoot());
            ::unlinkat(place.directory.Get(), entry.temporary.constData(), 0);
        } catch (const QString&) {
            // The directory went away, and the temporary file with it.
        }
    }
}

QDir FileDoor::Batch::Root() const
{
    return state->root;
}

void FileDoor::Batch::AddXml(int stage, const QString& path, const QString& failure,
                             const std::function<void(QXmlStreamWriter&)>& write)
{
    // The document is made here, in memory; a worker writes it.
    QByteArray content;
    {
        QBuffer buffer(&content);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        write(writer);
        if (writer.hasError())
            throw failure + buffer.errorString();
    }
    try {
        state->HeldRoot();
    } catch (const QString& reason) {
        throw failure + reason;
    }
    state->entries.push_back(PendingEntry{stage, path, failure, content, QByteArray(), QString()});
    state->unwritten.push_back(&state->entries.back());
    if (state->unwritten.size() >= State::entriesPerTask)
        state->WriteUnwritten();
}

void FileDoor::Batch::Commit()
{
    state->WriteUnwritten();
    state->workers.waitForDone();
    std::map<int, std::vector<PendingEntry*>> stages;
    for (PendingEntry& entry : state->entries)
        stages[entry.stage].push_back(&entry);
    for (const auto& stage : stages)
        State::ThrowFirstProblem(stage.second);
    const QString synced = state->Sync();
    if (!synced.isEmpty())
        throw Tr("Could not write the files to disk: %1").arg(synced);
    // Stage by stage: a journalling file system keeps the renames in the
    // order they are made, so one sync at the end puts them all on disk, and
    // the files of a stage never go in place before those of the one before.
    for (const auto& stage : stages) {
        state->OnWorkers(stage.second, &State::Rename);
        state->workers.waitForDone();
        State::ThrowFirstProblem(stage.second);
    }
    const QString renamesSynced = state->Sync();
    if (!renamesSynced.isEmpty())
        throw Tr("Could not write the files to disk: %1").arg(renamesSynced);
}
