#include "door/filedoor.h"

#include "door/doorwalk.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DoorWalk;

namespace {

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
        // Taken out of a volume opened read-only is removed from it.
        try {
            RefuseReadOnly(place.directory.Get(), place.name);
        } catch (const QString& reason) {
            throw failure + reason;
        }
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

// What an entry that is neither a regular file nor a link is, for reports.
QString KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return Tr("a directory");
    if (S_ISFIFO(mode))
        return Tr("a named pipe (FIFO)");
    if (S_ISSOCK(mode))
        return Tr("a socket");
    return Tr("a device");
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
        throw failure + Tr("%1 is %2; only files and links are moved to another file system.")
                            .arg(Native(from.path), KindOf(status.st_mode));
    FileDoor::Copy(root, HeldPath(from.directory.Get(), from.name), target);
}

// What a whole-file read returns of the open `file`, named `path` in
// reports; throws when it holds more than `limit` bytes or cannot be read.
QByteArray ReadOpened(QFile& file, const QString& path, qint64 limit);

// The plain file `path` of `directory` opened for reading: every directory
// below `directory` entered without following a link, the file itself
// opened without following one and without waiting, and kept only when it
// is a regular file with one name. Throws the reason after `failure`.
Descriptor OpenPlain(const QDir& directory, const QString& path, const QString& failure, struct stat& status)
{
    const Place place = LocateToRead(directory, path, failure);
    Descriptor fd(::openat(place.directory.Get(), QFile::encodeName(place.name).constData(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ELOOP)
            throw failure + Tr("%1 is a symbolic link, not a plain file.").arg(Native(place.path));
        throw failure + ErrnoText(errno);
    }
    if (::fstat(fd.Get(), &status) != 0)
        throw failure + ErrnoText(errno);
    if (!S_ISREG(status.st_mode))
        throw failure + Tr("%1 is not a regular file.").arg(Native(place.path));
    if (status.st_nlink != 1) {
        throw failure
            + Tr("%1 has %2 names (hard links), not one as a plain file has.").arg(Native(place.path)).arg(
                status.st_nlink);
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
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

bool FileDoor::StatusOf(const QString& path, struct stat* status)
{
    return ::stat(QFile::encodeName(path).constData(), status) == 0;
}

bool FileDoor::IsRegular(const QString& path)
{
    struct stat status {};
    return StatusOf(path, &status) && S_ISREG(status.st_mode);
}

bool FileDoor::IsDirectory(const QString& path)
{
    struct stat status {};
    return StatusOf(path, &status) && S_ISDIR(status.st_mode);
}

bool FileDoor::EntryExists(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QByteArray FileDoor::ReadAll(const QString& path, qint64 limit)
{
    QFile file(path);
    const QString problem = OpenRegular(file, QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (!problem.isEmpty())
        throw Tr("Cannot read %1: %2").arg(Native(path), problem);
    return ReadOpened(file, path, limit);
}

bool FileDoor::Holds(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    const QString problem = OpenRegular(file, QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (!problem.isEmpty())
        throw Tr("Cannot read %1: %2").arg(Native(path), problem);
    // Read up to one byte past `bytes`, which tells a longer file; a file's
    // size is not asked first, as some tell none.
    char piece[64 * 1024];
    qint64 compared = 0;
    for (;;) {
        const qint64 count = file.read(piece, qMin<qint64>(sizeof piece, bytes.size() - compared + 1));
        if (count < 0)
            throw Tr("Cannot read %1: %2").arg(Native(path), file.errorString());
        if (count == 0)
            return compared == bytes.size();
        if (compared + count > bytes.size() || std::memcmp(piece, bytes.constData() + compared, size_t(count)) != 0)
            return false;
        compared += count;
    }
}

QString FileDoor::PlainFileProblem(const QDir& directory, const QString& path)
{
    try {
        struct stat status {};
        OpenPlain(directory, path, QString(), status);
    } catch (const QString& reason) {
        return reason;
    }
    return QString();
}

QByteArray FileDoor::ReadPlain(const QDir& directory, const QString& path, qint64 limit)
{
    struct stat status {};
    Descriptor fd = OpenPlain(directory, path, Tr("Cannot read %1: ").arg(Native(path)), status);
    QFile file;
    if (!file.open(fd.Get(), QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        throw Tr("Cannot read %1: %2").arg(Native(path), file.errorString());
    fd.Release();
    return ReadOpened(file, path, limit);
}

void FileDoor::CopyPlain(const QDir& directory, const QString& source, const QDir& root, const QString& target)
{
    const QString failure = Tr("Could not copy %1 to %2: ").arg(Native(source), Native(target));
    struct stat status {};
    Descriptor input = OpenPlain(directory, source, failure, status);
    CopyTo(input, status, LocateFor(root, target, failure), failure);
}

namespace {

QByteArray ReadOpened(QFile& file, const QString& path, qint64 limit)
{
    const QString tooLarge = Tr("Cannot read %1: it is larger than %2 bytes.").arg(Native(path)).arg(limit);
    if (file.size() > limit)
        throw tooLarge;
    // Room for what the file holds now and one byte more, which tells its
    // end; a file that grows while it is read (or, like those of /proc,
    // tells no size) gets more in steps, never past the limit. Room for the
    // limit at every read took half a gigabyte at the default one, however
    // small the file: a process under a memory limit failed its first read.
    constexpr qint64 step = 64 * 1024;
    QByteArray content(file.size() + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (filled > limit)
                throw tooLarge;
            // Reserved first: a plain resize rounds its room up to a power
            // of two.
            const qint64 room = qMin(limit + 1, filled + qMax(filled, step));
            content.reserve(room);
            content.resize(room);
        }
        const qint64 count = file.read(content.data() + filled, content.size() - filled);
        if (count < 0)
            throw Tr("Cannot read %1: %2").arg(Native(path), file.errorString());
        if (count == 0)
            break;
        filled += count;
    }
    content.truncate(filled);
    return content;
}

} // namespace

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
    const QString problem = WriteAll(pending->Handle(), content.constData(), content.size());
    if (!problem.isEmpty())
        throw failure + problem;
    Commit(*pending, failure);
}

QString FileDoor::UnholdableXmlReason()
{
    return QCoreApplication::translate("XmlText", "it holds a character that an XML file cannot hold.");
}

QByteArray FileDoor::XmlDocument(const std::function<void(QXmlStreamWriter&)>& write, const QString& failure)
{
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    write(writer);
    // A buffer in memory takes every byte: the writer fails on a character
    // that XML cannot hold alone, where the buffer's own reason would read
    // "Unknown error".
    if (writer.hasError())
        throw failure + UnholdableXmlReason();
    return content;
}

void FileDoor::WriteXml(const QDir& root, const QString& path, const QString& failure,
                        const std::function<void(QXmlStreamWriter&)>& write)
{
    // Made whole before anything is written: a report thrown by `write`
    // leaves the old file as it was.
    Write(root, path, XmlDocument(write, failure), failure);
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
    RemoveEntry(place.directory.Get(), QFile::encodeName(place.name), place.path, failedPath);
}
