#include "door/workplace.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "door/procfiles.h"

#include <QFileInfo>
#include <QList>
#include <QMutexLocker>
#include <QRandomGenerator>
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
    ProcFiles::Stat stat;
    return ProcFiles::ReadStat(pid_t(pid.toLongLong()), &stat) ? QByteArray::number(stat.startTime) : QByteArray();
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

// The name of the user's work place directory that processes share.
QByteArray SharedName()
{
    return QFile::encodeName(QStringLiteral(".VorlWork-%1").arg(::geteuid()));
}

QString PathIn(const QString& parentPath, const QByteArray& name)
{
    return parentPath + QLatin1Char('/') + QFile::decodeName(name);
}

// The directory `name` of `parent` when it is a place as the program makes
// them: a real directory of the user's own that no one else may enter or
// write in (mode 0700 exactly); -1 otherwise. Its mode is never changed: a
// directory of another mode, or of another owner, may hold what the user or
// someone else keeps there, and anyone who may write its parent can rename a
// directory they can write in to a place's name.
Descriptor OpenOwnPlace(int parent, const QByteArray& name)
{
    Descriptor fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || status.st_uid != ::geteuid()
        || (status.st_mode & 07777) != 0700)
        return Descriptor();
    return fd;
}

// Removes the directory `name` of `parent` when it is empty and still the
// directory open as `fd`: where others may write in the parent, another
// directory may have been renamed to that name meanwhile.
void RemoveIfEmpty(int parent, const QByteArray& name, int fd)
{
    struct stat there {};
    struct stat held {};
    if (::fstatat(parent, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0
        && there.st_dev == held.st_dev && there.st_ino == held.st_ino)
        ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

// Delete records lie in a work place directory beside the places of
// processes, under names no owner mark takes: the clean-up, which removes
// only what ended processes own, leaves them, and a work place directory
// that holds one stays.
const QByteArray recordPrefix = QByteArrayLiteral("unfinished-delete-");

// The names in the open directory `directory`, in name order, listed
// through a descriptor of their own.
QList<QByteArray> NamesIn(int directory)
{
    QList<QByteArray> names;
    Descriptor listed(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listed.Get() < 0 || !EntryNames(listed.Get(), names))
        return {};
    std::sort(names.begin(), names.end());
    return names;
}

bool HoldsRecords(int place)
{
    const QList<QByteArray> names = NamesIn(place);
    return std::any_of(names.cbegin(), names.cend(), [](const QByteArray& name) { return name.startsWith(recordPrefix); });
}

// Appends the records in the user's own work place directory `place`, named
// `placeName` in the root, to `records`. The place is the user's own, of
// mode 0700: no one else put anything there.
void ReadRecords(int place, const QByteArray& placeName, QList<FileDoor::DeleteRecord>& records)
{
    for (const QByteArray& name : NamesIn(place)) {
        if (!name.startsWith(recordPrefix))
            continue;
        const Descriptor fd(::openat(place, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        QByteArray content;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(fd.Get(), buffer, sizeof buffer)) > 0)
            content.append(buffer, got);
        if (got == 0)
            records.append({QFile::decodeName(placeName + '/' + name), content});
    }
}

// Removes what processes that have ended left in the work place directory
// `place`, whose path is `placePath`: only their own places, named by their
// owner marks and made as the program makes them.
void RemoveEnded(int place, const QString& placePath)
{
    QList<QByteArray> names;
    if (!EntryNames(place, names))
        return;
    for (const QByteArray& name : std::as_const(names)) {
        if (!OwnerEnded(name))
            continue;
        const Descriptor ended = OpenOwnPlace(place, name);
        if (ended.Get() < 0)
            continue;
        try {
            RemoveChildren(ended.Get(), PathIn(placePath, name), nullptr);
        } catch (const QString&) {
            // What cannot be removed now is tried again at the next look.
            continue;
        }
        ::unlinkat(place, name.constData(), AT_REMOVEDIR);
    }
}

// Removes what processes that have ended left in the user's work places in
// the directory `parent`, whose path is `parentPath`: the shared one, and
// the places of single processes, made where something else had taken the
// shared name. Those are looked for when `everyPlace` is set or the shared
// name is taken now: the parent may be a root of many thousand entries.
// `privateRecords`, when given, is set when such a place holds a delete
// record.
void ClearIn(int parent, const QString& parentPath, bool everyPlace, bool* privateRecords = nullptr)
{
    const QByteArray shared = SharedName();
    const Descriptor place = OpenOwnPlace(parent, shared);
    if (place.Get() >= 0) {
        RemoveEnded(place.Get(), PathIn(parentPath, shared));
        RemoveIfEmpty(parent, shared, place.Get());
    }
    struct stat taken {};
    if (!everyPlace && (place.Get() >= 0 || ::fstatat(parent, shared.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0))
        return;
    Descriptor listed(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QList<QByteArray> names;
    if (listed.Get() < 0 || !EntryNames(listed.Get(), names))
        return;
    const QByteArray prefix = shared + '-';
    for (const QByteArray& name : std::as_const(names)) {
        if (!name.startsWith(prefix))
            continue;
        const Descriptor single = OpenOwnPlace(parent, name);
        if (single.Get() < 0)
            continue;
        RemoveEnded(single.Get(), PathIn(parentPath, name));
        if (privateRecords && HoldsRecords(single.Get()))
            *privateRecords = true;
        RemoveIfEmpty(parent, name, single.Get());
    }
}

// A mount point as /proc/self/mountinfo writes it, with its octal escapes
// ("\040" for a space) read back.
QByteArray Unescaped(const QByteArray& field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray text;
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size() && octal(field.at(i + 1)) && octal(field.at(i + 2))
            && octal(field.at(i + 3))) {
            text.append(char(field.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
        } else {
            text.append(field.at(i));
        }
    }
    return text;
}

// The paths of the file systems mounted strictly below the root `rootPath`,
// by the root's path or its canonical form.
QStringList MountsBelow(const QString& rootPath)
{
    QByteArray table;
    try {
        table = FileDoor::ReadAll(QStringLiteral("/proc/self/mountinfo"), 16 * 1024 * 1024);
    } catch (const QString&) {
        return {};
    }
    const QString canonical = QFileInfo(rootPath).canonicalFilePath();
    QStringList mounts;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QString point = QFile::decodeName(Unescaped(fields.at(4)));
        for (const QString& base : {rootPath, canonical}) {
            if (!base.isEmpty() && point != base && PathGuard::Under(base, point)) {
                mounts.append(point);
                break;
            }
        }
    }
    return mounts;
}

// Clears the leftovers of ended processes wherever the program makes held
// places for `root`: in the root and in the top directory of each file
// system mounted below it. `privateRecords` as for ClearIn, for the root.
void ClearLeftoversOf(const QDir& root, bool everyPlace, bool* privateRecords = nullptr)
{
    Descriptor rootFd;
    try {
        rootFd = OpenRoot(root);
        // A volume opened read-only keeps what it holds.
        RefuseReadOnly(rootFd.Get(), QString());
    } catch (const QString&) {
        return;
    }
    const QString rootPath = QDir::cleanPath(root.absolutePath());
    ClearIn(rootFd.Get(), rootPath, everyPlace, privateRecords);
    for (const QString& mount : MountsBelow(rootPath)) {
        try {
            const Place place = Locate(root, mount, false, rootFd.Get());
            const Descriptor top = EnterDirectory(place.directory.Get(), place.name, false, place.path);
            ClearIn(top.Get(), place.path, everyPlace);
        } catch (const QString&) {
            // Reached through a link, or gone: no place of the program's.
        }
    }
}

} // namespace

FileDoor::WorkPlace::WorkPlace(const QString& parentPath, Descriptor parent, bool held)
    : parentPath(parentPath), parent(std::move(parent)), held(held)
{
}

FileDoor::WorkPlace::WorkPlace(const QString& rootPath) : parentPath(rootPath), held(true) {}

FileDoor::WorkPlace::~WorkPlace()
{
    if (own.Get() >= 0) {
        try {
            RemoveChildren(own.Get(), PathOf(QByteArray()), nullptr);
        } catch (const QString&) {
            // Left for the clean-up after this process has ended.
            return;
        }
        own.Reset();
        ::unlinkat(shared.Get(), ownName.constData(), AT_REMOVEDIR);
    }
    // A place of this process's own goes with it; the shared one when no
    // other process uses it.
    if (shared.Get() >= 0)
        RemoveIfEmpty(parent.Get(), sharedName, shared.Get());
}

void FileDoor::WorkPlace::MakePrivate()
{
    // Unpredictable, so that no one can take the name first; made here, so
    // that it is this process's own.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = SharedName() + '-'
                                + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
        if (::mkdirat(parent.Get(), name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            throw Tr("Could not make the directory %1: %2").arg(Native(PathIn(parentPath, name)), ErrnoText(errno));
        }
        shared = OpenOwnPlace(parent.Get(), name);
        if (shared.Get() < 0) {
            throw Tr("The directory %1 is not this user's own; nothing half written is put there.")
                .arg(Native(PathIn(parentPath, name)));
        }
        sharedName = name;
        // Later processes look for its delete records only when told.
        recordsElsewhere = true;
        return;
    }
    throw Tr("Could not make the directory %1: %2").arg(Native(PathIn(parentPath, SharedName())), ErrnoText(EEXIST));
}

void FileDoor::WorkPlace::Make()
{
    if (held && parent.Get() < 0)
        parent = OpenRoot(QDir(parentPath));
    RefuseReadOnly(parent.Get(), QString());
    // A place's directory may be removed by another process of this user as
    // it empties: made again then.
    for (int attempt = 0; attempt < 3 && own.Get() < 0; ++attempt) {
        // Whatever else stands at the name, this process makes a place of
        // its own instead.
        sharedName = SharedName();
        if (::mkdirat(parent.Get(), sharedName.constData(), 0700) != 0 && errno != EEXIST)
            throw Tr("Could not make the directory %1: %2").arg(Native(PathIn(parentPath, sharedName)), ErrnoText(errno));
        shared = OpenOwnPlace(parent.Get(), sharedName);
        if (shared.Get() < 0)
            MakePrivate();
        static std::atomic<quint64> places{0};
        ownName = OwnMark().join('.') + '.' + QByteArray::number(++places);
        if (::mkdirat(shared.Get(), ownName.constData(), 0700) != 0) {
            if (errno == ENOENT)
                continue;
            throw Tr("Could not make the directory %1: %2").arg(Native(PathOf(QByteArray())), ErrnoText(errno));
        }
        own = OpenOwnPlace(shared.Get(), ownName);
        if (own.Get() < 0)
            throw Tr("Could not open the directory %1: %2").arg(Native(PathOf(QByteArray())), ErrnoText(errno));
    }
    if (own.Get() < 0)
        throw Tr("Could not make the directory %1: %2").arg(Native(PathIn(parentPath, sharedName)), ErrnoText(ENOENT));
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
    QString path = PathIn(PathIn(parentPath, sharedName), ownName);
    return name.isEmpty() ? path : PathIn(path, name);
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

std::shared_ptr<FileDoor::WorkPlace> FileDoor::WorkPlace::HeldAt(const QString& rootPath)
{
    const QString clean = QDir::cleanPath(rootPath);
    QMutexLocker locker(&registryMutex);
    for (const std::weak_ptr<WorkPlace>& entry : heldPlaces) {
        std::shared_ptr<WorkPlace> place = entry.lock();
        if (place && place->parentPath == clean)
            return place;
    }
    return nullptr;
}

QString FileDoor::WorkPlace::AddRecord(const QByteArray& content)
{
    Directory();
    QMutexLocker locker(&mutex);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name =
            recordPrefix + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
        const QString path = PathIn(PathIn(parentPath, sharedName), name);
        Descriptor fd(::openat(shared.Get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0) {
            if (errno == EEXIST)
                continue;
            throw Tr("Could not make the file %1: %2").arg(Native(path), ErrnoText(errno));
        }
        QString problem = WriteAll(fd.Get(), content.constData(), content.size());
        // On disk, name and all, before the volume file stops naming what
        // the record lists.
        if (problem.isEmpty() && (::fsync(fd.Get()) != 0 || ::fsync(shared.Get()) != 0))
            problem = ErrnoText(errno);
        if (!problem.isEmpty()) {
            ::unlinkat(shared.Get(), name.constData(), 0);
            throw Tr("Could not write the file %1: %2").arg(Native(path), problem);
        }
        return QFile::decodeName(sharedName + '/' + name);
    }
    throw Tr("Could not make the file %1: %2").arg(Native(PathIn(parentPath, sharedName)), ErrnoText(EEXIST));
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

std::shared_ptr<FileDoor::WorkPlace> FileDoor::WorkPlace::MountPlace(int directory, const QString& path)
{
    const dev_t device = DeviceOf(directory);
    QMutexLocker locker(&mountMutex);
    const auto known = mountPlaces.find(device);
    if (known != mountPlaces.end())
        return known->second;
    // Walking down from the root, the first directory on the file system
    // written to is where that file system is mounted: the clean-up finds
    // it in the list of mounts.
    Descriptor at = Descriptor::Borrowed(parent.Get());
    QString walked = parentPath;
    for (const QString& part : PartsBelow(QDir(parentPath), path)) {
        walked += QLatin1Char('/') + part;
        at = EnterDirectory(at.Get(), part, false, walked);
        if (DeviceOf(at.Get()) == device) {
            auto place = std::make_shared<WorkPlace>(walked, std::move(at), true);
            place->Directory();
            mountPlaces.emplace(device, place);
            return place;
        }
    }
    return nullptr;
}

std::shared_ptr<FileDoor::WorkPlace> FileDoor::WorkPlace::For(int directory, const QString& path)
{
    // A rename takes a file to another directory of the same file system
    // only: a file system mounted below the root gets a place of its own.
    if (const std::shared_ptr<WorkPlace> held = Covering(path)) {
        try {
            held->Directory();
            if (DeviceOf(held->parent.Get()) == DeviceOf(directory))
                return held;
            if (const std::shared_ptr<WorkPlace> mounted = held->MountPlace(directory, path))
                return mounted;
        } catch (const QString&) {
            // A root that takes no work place of its own (one the user may
            // not write in) leaves the place to the directory written in.
        }
    }
    auto place = std::make_shared<WorkPlace>(path, Descriptor(::fcntl(directory, F_DUPFD_CLOEXEC, 0)), false);
    place->Directory();
    return place;
}

std::shared_ptr<FileDoor::WorkPlace> FileDoor::HoldWorkPlace(const QDir& root)
{
    std::shared_ptr<WorkPlace> place = WorkPlace::Hold(root);
    bool privateRecords = false;
    ClearLeftoversOf(root, true, &privateRecords);
    if (privateRecords)
        place->NoteRecordsElsewhere();
    return place;
}

void FileDoor::ClearLeftovers(const QDir& root)
{
    ClearLeftoversOf(root, false);
}

QString FileDoor::AddDeleteRecord(const QDir& root, const QByteArray& content)
{
    std::shared_ptr<WorkPlace> place = WorkPlace::HeldAt(root.absolutePath());
    // A root no window holds gets a place for this record alone; the record
    // keeps its work place directory when the place goes.
    if (!place)
        place = std::make_shared<WorkPlace>(QDir::cleanPath(root.absolutePath()));
    return place->AddRecord(content);
}

void FileDoor::RemoveDeleteRecord(const QDir& root, const QString& name)
{
    const QByteArray encoded = QFile::encodeName(name);
    const int slash = int(encoded.indexOf('/'));
    const QByteArray placeName = encoded.left(slash);
    const QByteArray file = encoded.mid(slash + 1);
    const QByteArray shared = SharedName();
    if (slash < 0 || !(placeName == shared || placeName.startsWith(shared + '-')) || !file.startsWith(recordPrefix)
        || file.contains('/'))
        return;
    try {
        const Descriptor rootFd = OpenRoot(root);
        RefuseReadOnly(rootFd.Get(), QString());
        const Descriptor place = OpenOwnPlace(rootFd.Get(), placeName);
        if (place.Get() < 0)
            return;
        ::unlinkat(place.Get(), file.constData(), 0);
        // The record may have been all that kept the place of ended
        // processes.
        RemoveIfEmpty(rootFd.Get(), placeName, place.Get());
    } catch (const QString&) {
        // A root that is gone holds no record.
    }
}

QList<FileDoor::DeleteRecord> FileDoor::DeleteRecords(const QDir& root)
{
    QList<DeleteRecord> records;
    Descriptor rootFd;
    try {
        rootFd = OpenRoot(root);
    } catch (const QString&) {
        return records;
    }
    const QByteArray shared = SharedName();
    const Descriptor place = OpenOwnPlace(rootFd.Get(), shared);
    if (place.Get() >= 0)
        ReadRecords(place.Get(), shared, records);
    const std::shared_ptr<WorkPlace> held = WorkPlace::HeldAt(root.absolutePath());
    if (place.Get() >= 0 && !(held && held->RecordsElsewhere()))
        return records;
    const QByteArray prefix = shared + '-';
    for (const QByteArray& name : NamesIn(rootFd.Get())) {
        if (!name.startsWith(prefix))
            continue;
        const Descriptor single = OpenOwnPlace(rootFd.Get(), name);
        if (single.Get() >= 0)
            ReadRecords(single.Get(), name, records);
    }
    return records;
}
