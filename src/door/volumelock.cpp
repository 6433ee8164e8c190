#include "door/volumelock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> takenHere{true};

// The roots that windows of this process opened read-only, with why, asked
// by every turn at a write on whatever thread takes it: under a mutex that
// the thread sanitizer sees.
std::mutex readOnlyMutex;
QMultiHash<QString, QString> readOnlyRoots;
// The lock files whose lock windows of this process hold, by device and
// inode: another description of the same file meets the lock as anyone's.
std::mutex heldMutex;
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

// The account of `uid`, read where other threads may read accounts too.
struct Account
{
    explicit Account(uid_t uid)
    {
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0)
            found = nullptr;
    }
    passwd entry = {};
    passwd* found = nullptr;
    std::array<char, 16384> buffer = {};
};

QString UserName(uid_t uid)
{
    const Account account(uid);
    return account.found ? QString::fromLocal8Bit(account.found->pw_name) : QString::number(uid);
}

bool InGroup(uid_t uid, gid_t group)
{
    const Account account(uid);
    if (!account.found)
        return false;
    if (account.found->pw_gid == group)
        return true;
    std::vector<gid_t> groups(64);
    int count = int(groups.size());
    while (::getgrouplist(account.found->pw_name, account.found->pw_gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size()))
            return false;
        groups.resize(size_t(count));
    }
    return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// Whether the user `uid` may write the root `root`, by the class of user
// the root's mode gives them.
bool MayWrite(uid_t uid, const struct stat& root)
{
    if (uid == 0)
        return true;
    if (uid == root.st_uid)
        return root.st_mode & S_IWUSR;
    if (InGroup(uid, root.st_gid))
        return root.st_mode & S_IWGRP;
    return root.st_mode & S_IWOTH;
}

// Whether what stands at the lock file's name is left as it is: a user who
// may write the root put it there, and, when it is a plain lock file, it
// lets open it no one whom the root does not let write. Anything else may be
// open in the process of a user who may only read the volume, made or
// opened while the root's mode let them, and locks held there would decide
// for those who may write it. What is left and is no plain lock file (a
// link, a FIFO, a second name) is told about, not replaced.
bool Kept(const struct stat& status, const struct stat& root)
{
    if (!MayWrite(status.st_uid, root))
        return false;
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
        return true;
    const mode_t mode = status.st_mode & 07777;
    if ((mode & ~LockFileMode(root.st_mode)) != 0)
        return false;
    return !(mode & S_IRWXG) || status.st_gid == root.st_gid;
}

// Gives a lock file made here, or one of the user's own, read and write for
// exactly those the root lets write. The group's are the root's group's: a
// file takes its maker's group, not its directory's, and the umask would
// take the group's write away. A group that cannot be given gets nothing.
void Fit(int descriptor, const struct stat& root)
{
    mode_t mode = LockFileMode(root.st_mode);
    if ((mode & S_IRWXG) && ::fchown(descriptor, uid_t(-1), root.st_gid) != 0)
        mode &= ~S_IRWXG;
    ::fchmod(descriptor, mode);
}

// A lock of `type` on `length` bytes of the lock file from `start`.
struct flock Range(short type, int start, int length)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// Sets or lets go both bytes of the lock file at once.
void LockBoth(int descriptor, short type)
{
    struct flock lock = Range(type, FileDoor::VolumeLock::holderByte, 2);
    ::fcntl(descriptor, F_OFD_SETLK, &lock);
}

// Whether the lock file's name in `directory` holds `file`.
bool Holds(int directory, const struct stat& file)
{
    struct stat named = {};
    return ::fstatat(directory, FileDoor::VolumeLock::FileName(), &named, AT_SYMLINK_NOFOLLOW) == 0
           && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

// Puts a fresh lock file in the place of `old`, which is not kept, and
// returns it open; -1 with errno set otherwise, EAGAIN when the name no
// longer holds `old` (another window replaced it first, and its file stays).
// Windows replace one at a time, through a lock on the root directory,
// looking again once they have it: a look that another window's replacement
// made out of date would take that window's fresh file away while it holds
// it. A reader may hold that lock too, so after a short wait the replacement
// goes on without it: the two names are exchanged, so that what the exchange
// took out tells whether it was `old`, and a file that was not goes back.
// Until then the fresh file holds both bytes: a window that opens it
// meanwhile takes neither the volume nor a turn on a file that may go again.
// The lock on the directory goes when the caller closes it.
int Replace(int directory, const struct stat& old, const struct stat& root)
{
    QElapsedTimer waited;
    waited.start();
    while (::flock(directory, LOCK_EX | LOCK_NB) != 0 && !waited.hasExpired(1000))
        QThread::msleep(5);
    if (!Holds(directory, old)) {
        errno = EAGAIN;
        return -1;
    }
    const char* const lockName = FileDoor::VolumeLock::FileName();
    const QByteArray name = QByteArray(lockName) + '-'
                            + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const int fresh = ::openat(directory, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               LockFileMode(root.st_mode));
    if (fresh < 0)
        return -1;
    Fit(fresh, root);
    LockBoth(fresh, F_WRLCK);
    const auto giveUp = [&](int error, bool unlink) {
        if (unlink)
            ::unlinkat(directory, name.constData(), 0);
        ::close(fresh);
        errno = error;
        return -1;
    };
    if (::renameat2(directory, name.constData(), directory, lockName, RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT)
            return giveUp(EAGAIN, true);
        // A file system that cannot exchange names: the old file goes by a
        // plain rename, which a window racing this one may undo.
        if (errno != EINVAL || ::renameat(directory, name.constData(), directory, lockName) != 0)
            return giveUp(errno, true);
        LockBoth(fresh, F_UNLCK);
        return fresh;
    }
    struct stat taken = {};
    if (::fstatat(directory, name.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0 || taken.st_dev != old.st_dev
        || taken.st_ino != old.st_ino) {
        const bool back = ::renameat2(directory, name.constData(), directory, lockName, RENAME_EXCHANGE) == 0;
        return giveUp(EAGAIN, back);
    }
    ::unlinkat(directory, name.constData(), 0);
    LockBoth(fresh, F_UNLCK);
    return fresh;
}

QString MendAdvice()
{
    return Tr("Once that is mended, File > Reopen takes the volume over here, reading again what was saved.");
}

// What the holder writes into the lock file: who holds it, one "key=value"
// a line.
QByteArray HolderRecord()
{
    return QStringLiteral("user=%1\nhost=%2\nprocess=%3\nsince=%4\n")
        .arg(UserName(::geteuid()), QSysInfo::machineHostName())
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
    const std::lock_guard<std::mutex> locker(readOnlyMutex);
    return readOnlyRoots.value(root);
}

QStringList FileDoor::VolumeLock::ReadOnlyRoots()
{
    const std::lock_guard<std::mutex> locker(readOnlyMutex);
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
            const std::lock_guard<std::mutex> locker(heldMutex);
            ours = heldHere.contains({status.st_dev, status.st_ino});
        }
        struct flock lock = Range(F_WRLCK, holderByte, 1);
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

int FileDoor::VolumeLock::OpenFile(const QString& root, Refusal* refusal)
{
    const auto fail = [&](const QString& reason, const QString& advice) {
        if (refusal)
            *refusal = {reason, advice};
        return -1;
    };
    const int directory = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return fail(Tr("the volume directory cannot be opened: %1").arg(SystemError(errno)), MendAdvice());
    const auto closeDirectory = qScopeGuard([directory]() { ::close(directory); });
    struct stat rootStatus = {};
    if (::fstat(directory, &rootStatus) != 0)
        return fail(Tr("the volume directory cannot be read: %1").arg(SystemError(errno)), MendAdvice());
    const mode_t mode = LockFileMode(rootStatus.st_mode);
    const auto cannotWrite = [&](int number) {
        if (number == EROFS)
            return fail(Tr("the volume directory lies on a read-only file system"), MendAdvice());
        return fail(Tr("you may not write the volume directory (%1)").arg(SystemError(number)),
                    Tr("Only a user who may write the volume directory changes the volume: ask its owner for "
                       "write access, then File > Reopen takes the volume over here, reading again what was "
                       "saved."));
    };
    // Never through a link, never truncated, never waiting on a FIFO.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // Each round either ends or finds that the name changed since it looked,
    // another window making or replacing the file at the same moment.
    for (int round = 0; round < 100; ++round) {
        int descriptor = ::openat(directory, FileName(), flags | O_CREAT | O_EXCL, mode);
        if (descriptor >= 0) {
            Fit(descriptor, rootStatus);
            return descriptor;
        }
        if (errno != EEXIST) {
            const int number = errno;
            if (number == EACCES || number == EPERM || number == EROFS)
                return cannotWrite(number);
            return fail(Tr("its lock file %1 cannot be opened: %2").arg(QLatin1String(FileName()), SystemError(number)),
                        MendAdvice());
        }
        struct stat status = {};
        if (::fstatat(directory, FileName(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!Kept(status, rootStatus) && !S_ISDIR(status.st_mode)) {
            const int fresh = Replace(directory, status, rootStatus);
            if (fresh >= 0)
                return fresh;
            if (errno == EACCES || errno == EPERM || errno == EROFS)
                return cannotWrite(errno);
            if (errno != EAGAIN)
                return fail(Tr("its lock file %1 cannot be replaced: %2")
                                .arg(QLatin1String(FileName()), SystemError(errno)),
                            MendAdvice());
            continue;
        }
        const QString notPlain = Tr("%1 in it is not a plain lock file").arg(QLatin1String(FileName()));
        if (S_ISLNK(status.st_mode))
            return fail(Tr("a link stands where its lock file %1 belongs").arg(QLatin1String(FileName())),
                        MendAdvice());
        if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
            return fail(notPlain, MendAdvice());
        descriptor = ::openat(directory, FileName(), flags);
        if (descriptor < 0) {
            const int number = errno;
            if (number == ENOENT || number == ELOOP)
                continue;
            if (number != EACCES && number != EPERM)
                return fail(Tr("its lock file %1 cannot be opened: %2")
                                .arg(QLatin1String(FileName()), SystemError(number)),
                            MendAdvice());
            // A file left by a user who may write the root that lets fewer
            // write it than the root does, whose mode changed since.
            if (::faccessat(directory, ".", W_OK, AT_EACCESS) != 0)
                return cannotWrite(number);
            return fail(Tr("its lock file %1, which %2 made, does not let you write it")
                            .arg(QLatin1String(FileName()), UserName(status.st_uid)),
                        MendAdvice());
        }
        struct stat opened = {};
        if (::fstat(descriptor, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
            ::close(descriptor);
            continue;
        }
        if (opened.st_nlink != 1) {
            ::close(descriptor);
            return fail(notPlain, MendAdvice());
        }
        // A file of the user's own that lets fewer write it than the root
        // does (the root's mode changed since) is widened to them.
        const bool fits = (opened.st_mode & 07777) == mode
                          && (!(mode & S_IRWXG) || opened.st_gid == rootStatus.st_gid);
        if (opened.st_uid == ::geteuid() && !fits)
            Fit(descriptor, rootStatus);
        return descriptor;
    }
    return fail(Tr("its lock file %1 changed at every look").arg(QLatin1String(FileName())), MendAdvice());
}

int FileDoor::VolumeLock::TryLock(int descriptor, int byte)
{
    struct flock lock = Range(F_WRLCK, byte, 1);
    return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool FileDoor::VolumeLock::Named(const QString& root, int descriptor)
{
    struct stat open = {};
    const int directory = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool named = directory >= 0 && ::fstat(descriptor, &open) == 0 && Holds(directory, open);
    if (directory >= 0)
        ::close(directory);
    return named;
}

FileDoor::VolumeLock::VolumeLock(const QDir& root) : root(root.absolutePath())
{
    const auto refuse = [this](const QString& reason, const QString& whatToDo) {
        whyNot = Tr("This window opened the volume %1 read-only: %2.")
                     .arg(QDir::toNativeSeparators(this->root), reason);
        advice = whatToDo;
        const std::lock_guard<std::mutex> locker(readOnlyMutex);
        readOnlyRoots.insert(this->root, whyNot);
    };
    int file = -1;
    for (int round = 0; file < 0; ++round) {
        Refusal refusal;
        file = OpenFile(this->root, &refusal);
        if (file < 0) {
            refuse(refusal.reason, refusal.advice);
            return;
        }
        const int error = TryLock(file, holderByte);
        // A file that another window replaced between the opening and the
        // lock decides nothing, held or not.
        if (!Named(this->root, file)) {
            ::close(file);
            file = -1;
            if (round == 100) {
                refuse(Tr("its lock file %1 changed at every look").arg(QLatin1String(FileName())),
                       MendAdvice());
                return;
            }
            continue;
        }
        if (error != 0) {
            const bool held = error == EAGAIN || error == EACCES;
            refuse(held ? Tr("another window writes it (%1)").arg(HolderText(file))
                        : Tr("its lock cannot be taken: %1").arg(SystemError(error)),
                   held ? Tr("Only the window that writes a volume changes it.  Once that window has closed, "
                             "File > Reopen takes the volume over here, reading again what was saved.")
                        : MendAdvice());
            ::close(file);
            return;
        }
    }
    descriptor = file;
    struct stat status = {};
    if (::fstat(descriptor, &status) == 0) {
        const std::lock_guard<std::mutex> locker(heldMutex);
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
            const std::lock_guard<std::mutex> locker(heldMutex);
            heldHere.remove({status.st_dev, status.st_ino});
        }
        ::close(descriptor);
        return;
    }
    const std::lock_guard<std::mutex> locker(readOnlyMutex);
    readOnlyRoots.remove(root, whyNot);
}
