/*
 * A HeldDirectory opens a directory inside a root once and keeps its descriptor, so every later
 * copy writes into what was entered without walking from the root again. Before and after each
 * copy it asks the system where that descriptor now lies. It refuses the copy, or takes it back,
 * when that place is no longer under the root. HeldDirectories keeps such directories by path, up
 * to a bound, and retries a copy once with none held when descriptors run out.
 */
#include "volume/helddirectory.h"

#include "volume/doorwalk.h"
#include "volume/pathguard.h"
#include "volume/workplace.h"

#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DoorWalk;

FileDoor::HeldDirectory::HeldDirectory(const QDir& root, const QString& path)
    : root(root), path(QDir::cleanPath(root.absoluteFilePath(path)))
{
    // Naming the root itself, as "." does, opens the root rather than entering an entry inside it.
    if (this->path == QDir::cleanPath(root.absolutePath())) {
        descriptor = OpenRoot(root).Release();
    } else {
        // Made and entered like the parts before it.
        Place place = Locate(root, path, true);
        descriptor = EnterDirectory(place.directory.Get(), place.name, true, place.path).Release();
    }
    // A throwing constructor runs no destructor, so the descriptor is closed here before the
    // report passes on.
    try {
        work = WorkPlace::For(descriptor, this->path);
    } catch (const QString&) {
        ::close(descriptor);
        throw;
    }
}

// The moved-from object is left with -1, so its destructor closes nothing.
FileDoor::HeldDirectory::HeldDirectory(HeldDirectory&& other) noexcept
    : root(std::move(other.root))
    , descriptor(std::exchange(other.descriptor, -1))
    , path(std::move(other.path))
    , work(std::move(other.work))
{
}

FileDoor::HeldDirectory& FileDoor::HeldDirectory::operator=(HeldDirectory&& other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        root = std::move(other.root);
        descriptor = std::exchange(other.descriptor, -1);
        path = std::move(other.path);
        work = std::move(other.work);
    }
    return *this;
}

FileDoor::HeldDirectory::~HeldDirectory()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool FileDoor::HeldDirectory::StillInside() const
{
    // The system keeps the path a held directory has now, wherever it was
    // moved to; one look costs less than a walk from the root.
    char now[PATH_MAX];
    // The link under /proc/self/fd gives the directory's current path; a failed or empty read
    // counts as outside.
    const ssize_t length =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(descriptor)).constData(), now, sizeof now - 1);
    if (length <= 0)
        return false;
    const QString current = QFile::decodeName(QByteArray(now, int(length)));
    // The root's own path reads every link on its way: only when the plain
    // one does not match.
    if (PathGuard::Under(QDir::cleanPath(root.absolutePath()), current))
        return true;
    // canonicalPath is empty once the root no longer exists, and that too counts as outside.
    const QString canonical = root.canonicalPath();
    return !canonical.isEmpty() && PathGuard::Under(canonical, current);
}

void FileDoor::HeldDirectory::Copy(const QString& source, const QString& name) const
{
    const QString target = path + QLatin1Char('/') + name;
    const QString failure = Tr("Could not copy %1 to %2: ").arg(Native(source), Native(target));
    // The name must be a single entry of this directory: a/b.png or .. would reach elsewhere.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        throw failure + Tr("%1 is not a file name.").arg(name);
    const auto outside = [&]() {
        return failure
               + Tr("the directory no longer lies inside %1.").arg(Native(QDir::cleanPath(root.absolutePath())));
    };
    if (!StillInside())
        throw outside();
    struct stat status {};
    Descriptor input = OpenSource(source, failure, status);
    Place place;
    place.directory = Descriptor::Borrowed(descriptor);
    place.name = name;
    place.path = target;
    const struct stat made = CopyTo(input, status, std::move(place), failure, work);
    // Moved out of the volume while the file was written: the copy is taken
    // back, when it is still the one made (a copy onto itself made none).
    if (!StillInside()) {
        const QByteArray entry = QFile::encodeName(name);
        struct stat there {};
        // A made file with the source's device and inode means the copy was onto itself, so
        // nothing is removed. The entry is unlinked only while it is still the file made, so one
        // put there meanwhile stays.
        const bool wrote = made.st_dev != status.st_dev || made.st_ino != status.st_ino;
        if (wrote && ::fstatat(descriptor, entry.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
            && there.st_dev == made.st_dev && there.st_ino == made.st_ino)
            ::unlinkat(descriptor, entry.constData(), 0);
        throw outside();
    }
}

FileDoor::HeldDirectories::HeldDirectories(const QDir& root, std::size_t bound) : root(root), bound(bound) {}

void FileDoor::HeldDirectories::CopyOnce(const QString& source, const QString& directory, const QString& name)
{
    auto entry = held.find(directory);
    if (entry == held.end()) {
        // When the map is full, every held directory is dropped and its descriptor closed, not
        // just one: with a bound of 64, the 65th directory starts a fresh map.
        if (held.size() >= bound)
            held.clear();
        entry = held.try_emplace(directory, root, directory).first;
    }
    entry->second.Copy(source, name);
}

void FileDoor::HeldDirectories::Copy(const QString& source, const QString& target)
{
    const QFileInfo info(target);
    // The key is the cleaned absolute path, so a/./b and a/b share one held directory.
    const QString directory = QDir::cleanPath(info.absolutePath());
    ClearLastError();
    try {
        CopyOnce(source, directory, info.fileName());
    } catch (const QString&) {
        const int error = LastError();
        // Only running out of descriptors, with something held to release, earns the single retry;
        // any other report, or a second failure, passes on.
        if ((error != EMFILE && error != ENFILE) || held.empty())
            throw;
        held.clear();
        CopyOnce(source, directory, info.fileName());
    }
}
