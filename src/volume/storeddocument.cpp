#include "volume/storeddocument.h"

#include "door/filedoor.h"


#include <sys/stat.h>

namespace {

constexpr qint64 nanosecondsPerSecond = 1000000000;

qint64 Nanoseconds(const timespec& time)
{
    return qint64(time.tv_sec) * nanosecondsPerSecond + time.tv_nsec;
}

bool Same(const timespec& one, const timespec& other)
{
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// The resolution of the file system that gave `time`, as far as the time
// tells it: its nanoseconds end in as many zeros as the resolution has. A
// time on a whole second may come from one that keeps seconds, or two
// (FAT's modification times).
qint64 ResolutionOf(const timespec& time)
{
    if (time.tv_nsec == 0)
        return 2 * nanosecondsPerSecond;
    qint64 resolution = 1;
    for (long rest = time.tv_nsec; rest % 10 == 0; rest /= 10)
        resolution *= 10;
    return resolution;
}

} // namespace

bool StoredDocument::Identity::operator==(const Identity& other) const
{
    return valid == other.valid && device == other.device && inode == other.inode && size == other.size
           && Same(modified, other.modified) && Same(changed, other.changed);
}

StoredDocument::Identity StoredDocument::Identity::Of(const QString& path)
{
    Identity identity;
    struct stat status {};
    // Followed as the door's reader follows it.
    if (!FileDoor::StatusOf(path, &status) || !S_ISREG(status.st_mode))
        return identity;
    identity.valid = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
    return identity;
}

bool StoredDocument::Identity::Settled(const timespec& now) const
{
    // A change after `now` is stamped `now` or later, rounded down to the
    // resolution: never this time again.
    return valid && Nanoseconds(changed) + ResolutionOf(changed) <= Nanoseconds(now);
}

void StoredDocument::Note(const QByteArray& document)
{
    bytes = document;
    identity = Identity();
}

void StoredDocument::Forget()
{
    Note(QByteArray());
}

bool StoredDocument::HeldBy(const QString& path)
{
    // The clock that stamps files, read before the look at the file.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const Identity before = Identity::Of(path);
    if (identity.valid && before == identity)
        return true;
    if (!FileDoor::Holds(path, bytes))
        return false;
    // A change since the look, made before or during the read, leaves a
    // later look at another identity, as a settled one shows every change.
    identity = before.Settled(now) ? before : Identity();
    return true;
}
