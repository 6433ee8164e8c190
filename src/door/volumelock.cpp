#include "door/volumelock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QSet>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> takenHere{true};

// The roots that windows of this process opened read-only, with why.
QMutex readOnlyMutex;
QMultiHash<QString, QString> readOnlyRoots;
// The lock files whose lock windows of this process hold, by device and
// inode: another description of the same file meets the lock as anyone's.
QMutex heldMutex;
QSet<QPair<dev_t, ino_t>> heldHere;

QString Tr(const char* text)
{
    return QCoreApplication::translate("VolumeLock", text);
}

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Read and write for each class of user the root lets write, nothing for
// the others.
mode_t LockFileMode(mode_t rootMode)
{
    mode_t mode = 0;
    if (rootMode & S_IWUSR)
        mode |= S_IRUSR | S_IWUSR;
    if (rootMode & S_IWGRP)
        mode |= S_IRGRP | S_IWGRP;
    if (rootMode & S_IWOTH)
        mode |= S_IROTH | S_IWOTH;
    return mode;
}

QString UserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

// What the holder writes into the lock file: who holds it, one "key=value"
// a line.
QByteArray HolderRecord()
{
    return QStringLiteral("user=%1\nhost=%2\nprocess=%3\nsince=%4\n")
        .arg(UserName(), QSysInfo::machineHostName())
        .arg(::getpid())
        .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
        .toUtf8();
}

// The holder as its record says, in words. Anyone who may write the volume
// may write the record too: it is shown as plain text, each value cut short.
QString HolderText(int descriptor)
{
    char buffer[2048];
    const ssize_t read = ::pread(descriptor, buffer, sizeof buffer, 0);
    QHash<QString, QString> values;
    const QString record = QString::fromUtf8(buffer, read > 0 ? int(read) : 0);
    for (const QString& line : record.split(QLatin1Char('\n'))) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        QString value;
        for (const QChar c : line.mid(equals + 1).left(120)) {
            if (c.isPrint())
                value.append(c);
        }
        values.insert(line.left(equals), value);
    }
    const QString unknown = Tr("(not recorded)");
    const auto value = [&](const char* key) {
        const QString text = values.value(QLatin1String(key));
        return text.isEmpty() ? unknown : text;
    };
    return Tr("user %1 on host %2, process %3, since %4")
        .arg(value("user"), value("host"), value("process"), value("since"));
}

} // namespace

const char* FileDoor::VolumeLock::FileName()
{
    return ".VorlLock";
}

void FileDoor::VolumeLock::SetTakenHere(bool taken)
{
    takenHere = taken;
}

bool FileDoor::VolumeLock::TakenHere()
{
    return takenHere;
}

QString FileDoor::VolumeLock::ReadOnlyHere(const QString& root)
{
    QMutexLocker locker(&readOnlyMutex);
    return readOnlyRoots.value(root);
}

QStringList FileDoor::VolumeLock::ReadOnlyRoots()
{
    QMutexLocker locker(&readOnlyMutex);
    QStringList roots = readOnlyRoots.keys();
    roots.removeDuplicates();
    return roots;
}

QString FileDoor::VolumeLock::HeldBelow(const QString& directory)
{
    // Links are not followed: what lies behind one is not removed with the
    // tree either.
    QDirIterator files(directory, {QString::fromLatin1(FileName())}, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // Read-only suffices for the look; a file that cannot be opened so
        // lies in a volume this user may not write, nor remove.
        const int descriptor =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (descriptor < 0)
            continue;
        struct stat status = {};
        bool ours = ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode);
        if (!ours) {
            QMutexLocker locker(&heldMutex);
            ours = heldHere.contains({status.st_dev, status.st_ino});
        }
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = holderByte;
        lock.l_len = 1;
        const bool held = !ours && ::fcntl(descriptor, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        const QString holder = held ? HolderText(descriptor) : QString();
        ::close(descriptor);
        if (held) {
            return Tr("the volume %1 is open in another window (%2)")
                .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), holder);
        }
    }
    return QString();
}

int FileDoor::VolumeLock::OpenFile(const QString& root, QString* whyNot, int* error)
{
    const auto fail = [&](int number, const QString& text) {
        if (error)
            *error = number;
        if (whyNot)
            *whyNot = text;
        return -1;
    };
    const int directory = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return fail(errno, Tr("the volume directory cannot be opened: %1").arg(SystemError(errno)));
    struct stat rootStatus = {};
    if (::fstat(directory, &rootStatus) != 0) {
        const int number = errno;
        ::close(directory);
        return fail(number, Tr("the volume directory cannot be read: %1").arg(SystemError(number)));
    }
    // Never through a link, never truncated, never waiting on a FIFO.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const mode_t mode = LockFileMode(rootStatus.st_mode);
    int descriptor = ::openat(directory, FileName(), flags | O_CREAT | O_EXCL, mode);
    bool made = descriptor >= 0;
    if (!made && errno == EEXIST)
        descriptor = ::openat(directory, FileName(), flags);
    const int number = errno;
    ::close(directory);
    if (descriptor < 0) {
        if (number == EACCES || number == EPERM || number == EROFS)
            return fail(number, Tr("you may not write the volume directory (%1)").arg(SystemError(number)));
        if (number == ELOOP)
            return fail(number, Tr("a link stands where its lock file %1 belongs").arg(QLatin1String(FileName())));
        return fail(number, Tr("its lock file %1 cannot be opened: %2").arg(QLatin1String(FileName()), SystemError(number)));
    }
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        ::close(descriptor);
        return fail(EINVAL, Tr("%1 in it is not a plain lock file").arg(QLatin1String(FileName())));
    }
    // The umask would take the group's write away; a file of the user's own
    // that lets more read it than the root lets write (the root's mode
    // changed since) is narrowed, so that a mere reader cannot lock it.
    const mode_t now = status.st_mode & 07777;
    if (status.st_uid == ::geteuid() && (made ? now != mode : (now & ~mode) != 0))
        ::fchmod(descriptor, made ? mode : (now & mode));
    return descriptor;
}

int FileDoor::VolumeLock::TryLock(int descriptor, int byte)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

FileDoor::VolumeLock::VolumeLock(const QDir& root) : root(root.absolutePath())
{
    QString reason;
    const int file = OpenFile(this->root, &reason);
    if (file < 0) {
        whyNot = Tr("This window opened the volume %1 read-only: %2.")
                     .arg(QDir::toNativeSeparators(this->root), reason);
        QMutexLocker locker(&readOnlyMutex);
        readOnlyRoots.insert(this->root, whyNot);
        return;
    }
    const int error = TryLock(file, holderByte);
    if (error != 0) {
        whyNot = error == EAGAIN || error == EACCES
                     ? Tr("This window opened the volume %1 read-only: another window writes it (%2).")
                           .arg(QDir::toNativeSeparators(this->root), HolderText(file))
                     : Tr("This window opened the volume %1 read-only: its lock cannot be taken: %2.")
                           .arg(QDir::toNativeSeparators(this->root), SystemError(error));
        ::close(file);
        QMutexLocker locker(&readOnlyMutex);
        readOnlyRoots.insert(this->root, whyNot);
        return;
    }
    descriptor = file;
    struct stat status = {};
    if (::fstat(descriptor, &status) == 0) {
        QMutexLocker locker(&heldMutex);
        heldHere.insert({status.st_dev, status.st_ino});
    }
    // Who holds the lock is for the others' information only: a record
    // that cannot be written changes nothing.
    const QByteArray record = HolderRecord();
    if (::ftruncate(descriptor, 0) == 0) {
        const ssize_t written = ::pwrite(descriptor, record.constData(), size_t(record.size()), 0);
        static_cast<void>(written);
    }
}

FileDoor::VolumeLock::~VolumeLock()
{
    // Closing the last descriptor of the open file lets the lock go.
    if (descriptor >= 0) {
        struct stat status = {};
        if (::fstat(descriptor, &status) == 0) {
            QMutexLocker locker(&heldMutex);
            heldHere.remove({status.st_dev, status.st_ino});
        }
        ::close(descriptor);
        return;
    }
    QMutexLocker locker(&readOnlyMutex);
    readOnlyRoots.remove(root, whyNot);
}
