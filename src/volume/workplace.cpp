#include "volume/workplace.h"

#include "volume/filedoor.h"
#include "volume/pathguard.h"
#include "workbench/processtree.h"

#include <QList>
#include <QMutexLocker>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace DoorWalk;

namespace {

// Keeps letters, digits, '-' and '_': the parts of an owner mark are joined
// by '.'.
QByteArray MarkPart(const QByteArray& text)
{
    QByteArray part = text;
    for (char& c : part) {
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            c = '_';
    }
    return part.isEmpty() ? QByteArrayLiteral("_") : part;
}

// The start time of process `pid` in clock ticks after boot; empty when
// there is no such process.
QByteArray StartTime(const QByteArray& pid)
{
    ProcessTree::Member member;
    return ProcessTree::Current(pid_t(pid.toLongLong()), &member) ? QByteArray::number(member.startTime)
                                                                   : QByteArray();
}

// The inode of a process id namespace, from its link "pid:[<inode>]".
QByteArray PidNamespace(const char* link)
{
    char target[64] = {};
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return QByteArrayLiteral("0");
    QByteArray digits;
    for (ssize_t i = 0; i < length; ++i) {
        if (isdigit(static_cast<unsigned char>(target[i])))
            digits.append(target[i]);
    }
    return digits;
}

// The parts of this process's owner mark: machine, boot, process id
// namespace, process id, start time.
const QList<QByteArray>& OwnMark()
{
    static const QList<QByteArray> mark = []() {
        QByteArray machine = QSysInfo::machineUniqueId();
        if (machine.isEmpty())
            machine = QSysInfo::machineHostName().toUtf8();
        const QByteArray pid = QByteArray::number(qint64(::getpid()));
        return QList<QByteArray>{MarkPart(machine), MarkPart(QSysInfo::bootUniqueId()),
                                 PidNamespace("/proc/self/ns/pid"), pid, MarkPart(StartTime(pid))};
    }();
    return mark;
}

// Whether the place named `name` belongs to a process that has ended: a
// place of another machine or of another process id namespace cannot be
// told and is never taken for ended.
bool OwnerEnded(const QByteArray& name)
{
    const QList<QByteArray> parts = name.split('.');
    const QList<QByteArray>& own = OwnMark();
    if (parts.size() != own.size() + 1 || parts.at(0) != own.at(0))
        return false;
    for (int i = 2; i < parts.size(); ++i) {
        bool number = false;
        parts.at(i).toULongLong(&number);
        if (!number)
            return false;
    }
    if (parts.at(1) != own.at(1))
        return true;
    if (parts.at(2) != own.at(2))
        return false;
    return StartTime(parts.at(3)) != parts.at(4);
}

// Held places of volume roots; a write below one of them takes its
// temporaries there.
QMutex registryMutex;
std::vector<std::weak_ptr<FileDoor::WorkPlace>> heldPlaces;

dev_t DeviceOf(int directory)
{
    struct stat status {};
    return ::fstat(directory, &status) == 0 ? status.st_dev : dev_t(-1);
}

} // namespace

FileDoor::WorkPlace::WorkPlace(const QString& parentPath, int parent)
    : parentPath(parentPath), parent(::fcntl(parent, F_DUPFD_CLOEXEC, 0)), held(false)
{
}

FileDoor::WorkPlace::WorkPlace(const QString& rootPath) : parentPath(rootPath), held(true) {}

FileDoor::WorkPlace::~WorkPlace()
{
    if (own.Get() < 0)
        return;
    try {
        RemoveChildren(own.Get(), PathOf(QByteArray()), nullptr);
    } catch (const QString&) {
        // Left for the clean-up after this process has ended.
        return;
    }
    own.Reset();
    ::unlinkat(shared.Get(), ownName.constData(), AT_REMOVEDIR);
    // The user's work place goes when nothing else is in it.
    ::unlinkat(parent.Get(), QFile::encodeName(SharedName()).constData(), AT_REMOVEDIR);
}

QString FileDoor::WorkPlace::SharedName()
{
    return QStringLiteral(".VorlWork-%1").arg(::geteuid());
}

Descriptor FileDoor::WorkPlace::OpenShared(int parent)
{
    Descriptor fd(::openat(parent, QFile::encodeName(SharedName()).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || status.st_uid != ::geteuid())
        return Descriptor();
    // The user's own, opened to nobody else.
    if ((status.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0)
        return Descriptor();
    return fd;
}

void FileDoor::WorkPlace::Make()
{
    if (held && parent.Get() < 0)
        parent = OpenRoot(QDir(parentPath));
    const QString sharedPath = parentPath + QLatin1Char('/') + SharedName();
    const QByteArray sharedName = QFile::encodeName(SharedName());
    // Another place of this user may remove the shared directory as it
    // empties: made again then.
    for (int attempt = 0; attempt < 3 && own.Get() < 0; ++attempt) {
        if (::mkdirat(parent.Get(), sharedName.constData(), 0700) != 0 && errno != EEXIST)
            throw Tr("Could not make the directory %1: %2").arg(Native(sharedPath), ErrnoText(errno));
        shared = OpenShared(parent.Get());
        if (shared.Get() < 0) {
            throw Tr("The directory %1 is not this user's own; nothing half written is put there.")
                .arg(Native(sharedPath));
        }
        static std::atomic<quint64> places{0};
        ownName = OwnMark().join('.') + '.' + QByteArray::number(++places);
        if (::mkdirat(shared.Get(), ownName.constData(), 0700) != 0) {
            if (errno == ENOENT)
                continue;
            throw Tr("Could not make the directory %1: %2").arg(Native(PathOf(QByteArray())), ErrnoText(errno));
        }
        own = Descriptor(::openat(shared.Get(), ownName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (own.Get() < 0)
            throw Tr("Could not open the directory %1: %2").arg(Native(PathOf(QByteArray())), ErrnoText(errno));
    }
    if (own.Get() < 0)
        throw Tr("Could not make the directory %1: %2").arg(Native(sharedPath), ErrnoText(ENOENT));
}

int FileDoor::WorkPlace::Directory()
{
    QMutexLocker locker(&mutex);
    if (own.Get() < 0)
        Make();
    return own.Get();
}

QByteArray FileDoor::WorkPlace::NewName(const QString& suffix)
{
    const quint64 number = ++names;
    const QByteArray name = QByteArray::number(number) + QFile::encodeName(suffix);
    if (!held)
        return name;
    const int shard = int(number % shardCount);
    const QByteArray shardName = QByteArray::number(shard);
    if (!shardMade[shard]) {
        // Only this process makes entries in its own directory: one that is
        // there already is the subdirectory another thread made.
        if (::mkdirat(Directory(), shardName.constData(), 0700) != 0 && errno != EEXIST)
            throw Tr("Could not make the directory %1: %2").arg(Native(PathOf(shardName)), ErrnoText(errno));
        shardMade[shard] = true;
    }
    return shardName + '/' + name;
}

QString FileDoor::WorkPlace::PathOf(const QByteArray& name) const
{
    QString path = parentPath + QLatin1Char('/') + SharedName() + QLatin1Char('/') + QFile::decodeName(ownName);
    return name.isEmpty() ? path : path + QLatin1Char('/') + QFile::decodeName(name);
}

std::shared_ptr<FileDoor::WorkPlace> FileDoor::WorkPlace::Covering(const QString& path)
{
    QMutexLocker locker(&registryMutex);
    for (const std::weak_ptr<WorkPlace>& entry : heldPlaces) {
        std::shared_ptr<WorkPlace> place = entry.lock();
        if (place && PathGuard::Under(place->parentPath, path))
            return place;
    }
    return nullptr;
}

std::shared_ptr<FileDoor::WorkPlace> FileDoor::WorkPlace::Hold(const QDir& root)
{
    auto place = std::make_shared<WorkPlace>(QDir::cleanPath(root.absolutePath()));
    QMutexLocker locker(&registryMutex);
    heldPlaces.erase(std::remove_if(heldPlaces.begin(), heldPlaces.end(),
                                    [](const std::weak_ptr<WorkPlace>& entry) { return entry.expired(); }),
                     heldPlaces.end());
    heldPlaces.push_back(place);
    return place;
}

std::shared_ptr<FileDoor::WorkPlace> FileDoor::WorkPlace::For(int directory, const QString& path)
{
    // A rename takes a file to another directory of the same file system
    // only: a directory mounted below the root gets a place of its own.
    if (const std::shared_ptr<WorkPlace> held = Covering(path)) {
        try {
            held->Directory();
            if (DeviceOf(held->parent.Get()) == DeviceOf(directory))
                return held;
        } catch (const QString&) {
            // A root that takes no work place of its own (one the user may
            // not write in) leaves the place to the directory written in.
        }
    }
    auto place = std::make_shared<WorkPlace>(path, directory);
    place->Directory();
    return place;
}

std::shared_ptr<FileDoor::WorkPlace> FileDoor::HoldWorkPlace(const QDir& root)
{
    std::shared_ptr<WorkPlace> place = WorkPlace::Hold(root);
    ClearLeftovers(root);
    return place;
}

void FileDoor::WorkPlace::RemoveEnded(int shared, const QString& sharedPath)
{
    QList<QByteArray> names;
    if (!EntryNames(shared, names))
        return;
    for (const QByteArray& name : std::as_const(names)) {
        struct stat status {};
        if (!OwnerEnded(name) || ::fstatat(shared, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        const Descriptor place(::openat(shared, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (place.Get() < 0)
            continue;
        try {
            RemoveChildren(place.Get(), sharedPath + QLatin1Char('/') + QFile::decodeName(name), nullptr);
        } catch (const QString&) {
            // What cannot be removed now is tried again at the next look.
            continue;
        }
        ::unlinkat(shared, name.constData(), AT_REMOVEDIR);
    }
}

void FileDoor::ClearLeftovers(const QDir& root)
{
    Descriptor rootFd;
    try {
        rootFd = OpenRoot(root);
    } catch (const QString&) {
        return;
    }
    const Descriptor shared = WorkPlace::OpenShared(rootFd.Get());
    if (shared.Get() < 0)
        return;
    WorkPlace::RemoveEnded(shared.Get(), QDir::cleanPath(root.absolutePath()) + QLatin1Char('/') + WorkPlace::SharedName());
    ::unlinkat(rootFd.Get(), QFile::encodeName(WorkPlace::SharedName()).constData(), AT_REMOVEDIR);
}
