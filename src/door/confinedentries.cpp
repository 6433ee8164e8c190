#include "door/confinedentries.h"

#include "door/pathguard.h"
#include "door/workerthreads.h"

#include <QByteArrayMatcher>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What `path` names itself, links not followed; DT_UNKNOWN when nothing.
unsigned char LookAt(const QString& path);

unsigned char TypeOfMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return DT_LNK;
    if (S_ISDIR(mode))
        return DT_DIR;
    return S_ISREG(mode) ? DT_REG : DT_FIFO;
}

ConfinedEntries::Type TypeOfInfo(const QFileInfo& info)
{
    if (info.isFile())
        return ConfinedEntries::FILE;
    if (info.isDir())
        return ConfinedEntries::DIRECTORY;
    return info.exists() ? ConfinedEntries::OTHER : ConfinedEntries::MISSING;
}

unsigned char LookAt(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return DT_UNKNOWN;
    return TypeOfMode(status.st_mode);
}

// What the clean path `path` names below the first `start` characters (the
// root and its separator), looking at each part on its way: DT_LNK when a
// part is a link, DT_UNKNOWN when a part is missing or a directory on the way
// is none.
unsigned char WalkAlone(const QString& path, int start)
{
    for (int slash = int(path.indexOf(QLatin1Char('/'), start)); slash >= 0;
         slash = int(path.indexOf(QLatin1Char('/'), slash + 1))) {
        const unsigned char part = LookAt(path.left(slash));
        if (part != DT_DIR)
            return part == DT_LNK ? DT_LNK : DT_UNKNOWN;
    }
    return LookAt(path);
}

} // namespace

// A volume file of tens of thousands of slices costs as many looks at the
// disk, each a system call the reader would wait for. Helper threads walk the
// file's paths ahead of the reader, in the order the file names them; the
// reader takes what they found for the very text it read, and walks itself
// what they have not reached yet.
//
// The reader never waits for a helper: a lock that a helper held while the
// machine's scheduler put it aside would stop the reader with it. So the
// paths and their index, once made, never change, and each answer is an
// atomic of its own. The first helper makes them while the reader clears the
// volume before it; until then, the reader walks every path itself.
class ConfinedEntries::Prefetcher
{
public:
    Prefetcher(const QByteArray& volumeFile, const QString& rootPath, const QString& prefix)
        : file(volumeFile)
        , prefix(prefix)
        , rootFd(::open(QFile::encodeName(rootPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (rootFd < 0)
            return;
        walking = helpers;
        pool.Start([this]() {
            FindPaths();
            pathsFound.store(true, std::memory_order_release);
            for (int i = 1; i < helpers; ++i)
                pool.Start([this]() { WalkAhead(); });
            // The others walk meanwhile, looking at every part.
            ListRoot();
            WalkAhead();
        });
    }

    ~Prefetcher()
    {
        stop = true;
        pool.WaitForDone();
        if (rootFd >= 0)
            ::close(rootFd);
    }

    // What a helper's walk (see WalkAlone) found for the path `relative`
    // names, with its clean form; false when no helper has walked it.
    bool Find(const QString& relative, QString* clean, unsigned char* type)
    {
        if (!pathsFound.load(std::memory_order_acquire) || buckets.empty())
            return false;
        // The reader asks in the file's order, mostly for the path after the
        // last: only when that is not it, the index is looked up.
        size_t index = expected;
        if (index >= paths.size() || !Names(paths[index], relative)) {
            index = IndexOf(relative);
            if (index >= paths.size())
                return false;
        }
        expected = index + 1;
        // Helpers behind the reader go on some way ahead of it: right after
        // it, they would race it for every path.
        size_t next = nextToWalk.load(std::memory_order_relaxed);
        while (next <= index && !nextToWalk.compare_exchange_weak(next, index + 1 + leap, std::memory_order_relaxed)) {
        }
        const unsigned char walked = found[index].load(std::memory_order_acquire);
        if (walked == notWalked)
            return false;
        *clean = cleanPaths[index];
        *type = walked;
        return true;
    }

private:
    // A path attribute's text in the file.
    struct Path
    {
        qsizetype from = 0;
        qsizetype size = 0;
    };
    static constexpr unsigned char notWalked = 0xff;
    static constexpr size_t chunk = 16;
    static constexpr size_t leap = 256;
    static constexpr size_t hashSeed = 14695981039346656037ULL;

    static size_t Mix(size_t hash, unsigned value) { return (hash ^ value) * 1099511628211ULL; }

    // The number of the path `relative` in `paths`, or their count.
    size_t IndexOf(const QString& relative) const
    {
        size_t hash = hashSeed;
        for (const QChar c : relative) {
            // Paths that are not plain are not in the index.
            if (c.unicode() > 0x7e)
                return paths.size();
            hash = Mix(hash, c.unicode());
        }
        const size_t mask = buckets.size() - 1;
        for (size_t bucket = hash & mask; buckets[bucket]; bucket = (bucket + 1) & mask) {
            const size_t index = buckets[bucket] - 1;
            if (Names(paths[index], relative))
                return index;
        }
        return paths.size();
    }

    // The file is searched for its path attributes rather than parsed: a
    // second XML reader over the same file kept pace with the reader only
    // barely and slowed it down. A path found here is only a guess at what
    // the reader will ask for; one written otherwise (with entities, other
    // quotes) is simply not found, and the reader walks it itself. So are
    // paths that are not plain. The paths are indexed by their text, in
    // open addressing: a bucket holds a path's number and one, 0 when empty.
    void FindPaths()
    {
        static const QByteArray attribute = QByteArrayLiteral(" path=\"");
        const QByteArrayMatcher matcher(attribute);
        for (qsizetype at = matcher.indexIn(file); at >= 0 && !stop; at = matcher.indexIn(file, at)) {
            const qsizetype from = at + attribute.size();
            const qsizetype to = file.indexOf('"', from);
            if (to < 0)
                break;
            at = to;
            if (IsPlain(QByteArrayView(file).sliced(from, to - from)))
                paths.push_back({from, to - from});
        }
        cleanPaths.resize(paths.size());
        found = std::make_unique<std::atomic<unsigned char>[]>(paths.size());
        for (size_t i = 0; i < paths.size(); ++i)
            found[i].store(notWalked, std::memory_order_relaxed);
        size_t size = 16;
        while (size < 2 * paths.size())
            size *= 2;
        buckets.assign(size, 0);
        for (size_t i = 0; i < paths.size(); ++i) {
            size_t hash = hashSeed;
            for (qsizetype at = paths[i].from; at < paths[i].from + paths[i].size; ++at)
                hash = Mix(hash, uchar(file.at(at)));
            size_t bucket = hash & (size - 1);
            while (buckets[bucket])
                bucket = (bucket + 1) & (size - 1);
            buckets[bucket] = quint32(i + 1);
        }
    }

    // A path of printable ASCII whose parts are names, neither empty nor "."
    // or "..": the XML reader gives its text unchanged, and it names an
    // entry strictly below the root as it stands.
    static bool IsPlain(QByteArrayView path)
    {
        if (path.isEmpty() || path.size() >= PATH_MAX || path.front() == '/' || path.back() == '/')
            return false;
        qsizetype partStart = 0;
        for (qsizetype i = 0; i <= path.size(); ++i) {
            const char c = i < path.size() ? path[i] : '/';
            if (c < 0x20 || c > 0x7e || c == '&' || c == '\\')
                return false;
            if (c != '/')
                continue;
            const QByteArrayView part = path.sliced(partStart, i - partStart);
            if (part.isEmpty() || part == "." || part == "..")
                return false;
            partStart = i + 1;
        }
        return true;
    }

    bool Names(const Path& path, const QString& relative) const
    {
        if (relative.size() != path.size)
            return false;
        const char* text = file.constData() + path.from;
        for (qsizetype i = 0; i < path.size; ++i) {
            if (relative.at(i).unicode() != uchar(text[i]))
                return false;
        }
        return true;
    }

    // What `name` up to `end` names, links not followed; DT_UNKNOWN when
    // nothing. An entry of the root is taken from its listing.
    unsigned char LookAt(char* name, char* end, bool inRoot) const
    {
        if (inRoot && rootListed.load(std::memory_order_acquire)) {
            const auto entry = rootEntries.constFind(QByteArray::fromRawData(name, end - name));
            if (entry == rootEntries.cend())
                return DT_UNKNOWN;
            // A file system that gives no types leaves the entry to a look.
            if (*entry != DT_UNKNOWN)
                return *entry;
        }
        const char kept = *end;
        *end = '\0';
        struct stat status {};
        const bool looked = ::fstatat(rootFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
        *end = kept;
        return looked ? TypeOfMode(status.st_mode) : static_cast<unsigned char>(DT_UNKNOWN);
    }

    // As WalkAlone, from the root's descriptor.
    unsigned char Walk(const Path& path) const
    {
        char name[PATH_MAX];
        std::memcpy(name, file.constData() + path.from, size_t(path.size));
        name[path.size] = '\0';
        bool inRoot = true;
        for (char* slash = std::strchr(name, '/'); slash; slash = std::strchr(slash + 1, '/')) {
            const unsigned char part = LookAt(name, slash, inRoot);
            if (part != DT_DIR)
                return part == DT_LNK ? DT_LNK : DT_UNKNOWN;
            inRoot = false;
        }
        return LookAt(name, name + path.size, inRoot);
    }

    // The names and types of the root's entries, in one pass over the
    // directory: one look at the disk instead of one for every node.
    void ListRoot()
    {
        const int descriptor = ::dup(rootFd);
        DIR* stream = descriptor >= 0 ? ::fdopendir(descriptor) : nullptr;
        if (!stream) {
            if (descriptor >= 0)
                ::close(descriptor);
            return;
        }
        while (const dirent* entry = stop ? nullptr : ::readdir(stream))
            rootEntries.insert(QByteArray(entry->d_name), entry->d_type);
        ::closedir(stream);
        rootListed.store(true, std::memory_order_release);
    }

    // Takes the next paths in the file's order, a few at a time, so that
    // every helper stays just ahead of the reader.
    void WalkAhead()
    {
        while (!stop) {
            const size_t first = nextToWalk.fetch_add(chunk, std::memory_order_relaxed);
            if (first >= paths.size())
                break;
            const size_t end = std::min(paths.size(), first + chunk);
            for (size_t i = first; i < end && !stop; ++i) {
                // A plain path below the root is clean as it stands.
                cleanPaths[i] = prefix + QLatin1String(file.constData() + paths[i].from, paths[i].size);
                found[i].store(Walk(paths[i]), std::memory_order_release);
            }
        }
        // The last helper done lets the root's listing go while the reader
        // reads on, rather than leave that to the reader at its end.
        if (walking.fetch_sub(1, std::memory_order_acq_rel) == 1)
            rootEntries.clear();
    }

    const QByteArray file;
    const QString prefix;
    const int rootFd;
    // Made by the first helper before `pathsFound` is set; unchanged after.
    std::vector<Path> paths;
    std::vector<quint32> buckets;
    // Made by the first helper before `rootListed` is set; unchanged after.
    QHash<QByteArray, unsigned char> rootEntries;
    std::atomic_bool rootListed{false};
    // What the helpers found for each path, and its clean form, written
    // before the answer is.
    std::unique_ptr<std::atomic<unsigned char>[]> found;
    std::vector<QString> cleanPaths;
    // The reader's guess at the number of the path it asks for next; the
    // reader's alone.
    size_t expected = 0;
    std::atomic_bool pathsFound{false};
    std::atomic<size_t> nextToWalk{0};
    // The helpers that have not finished walking.
    std::atomic_int walking{0};
    std::atomic_bool stop{false};
    // A few helpers keep ahead of the reader; more would only take
    // processors from it on a busy machine.
    const int helpers = qBound(1, QThread::idealThreadCount() - 1, 3);
    // Last, so that its threads end before what they use goes.
    WorkerThreads pool{helpers};
};

ConfinedEntries::ConfinedEntries(const QDir& root)
    : root(root)
    , rootPath(QDir::cleanPath(root.absolutePath()))
    , prefix(rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/'))
{
}

ConfinedEntries::~ConfinedEntries() = default;

void ConfinedEntries::Prefetch(const QByteArray& volumeFile)
{
    if (QThread::idealThreadCount() > 1)
        prefetcher = std::make_unique<Prefetcher>(volumeFile, rootPath, prefix);
}

unsigned char ConfinedEntries::EntryType(const QString& directory, const QString& name, const QString& path,
                                         bool list)
{
    auto listing = listings.find(directory);
    if (listing == listings.end() && list) {
        listing = listings.insert(directory, {});
        if (DIR* stream = ::opendir(QFile::encodeName(directory).constData())) {
            while (const dirent* entry = ::readdir(stream))
                listing->insert(QFile::decodeName(entry->d_name), entry->d_type);
            ::closedir(stream);
        }
    }
    if (listing != listings.end()) {
        const unsigned char type = listing->value(name, DT_UNKNOWN);
        if (type != DT_UNKNOWN)
            return type;
    }
    // A directory named once is not worth a listing. File systems without
    // types in their listings, and names that do not survive decoding, are
    // asked directly too.
    return LookAt(path);
}

QString ConfinedEntries::ConfineRelative(const QString& relative, Type* type)
{
    PathGuard::CheckRelative(relative);
    QString clean;
    unsigned char entry = DT_UNKNOWN;
    if (!prefetcher || !prefetcher->Find(relative, &clean, &entry)) {
        clean = QDir::cleanPath(prefix + relative);
        if (clean.size() <= prefix.size())
            return PathGuard::ConfineRelative(root, relative);
        // With helpers the reader walks only the few paths they have not
        // reached yet: no listing of a whole directory is worth it then.
        entry = prefetcher ? WalkAlone(clean, int(prefix.size())) : Walk(clean);
    }
    if (entry == DT_LNK) {
        // A link may lead anywhere: resolve the whole path the slow way.
        const QString confined = PathGuard::ConfineRelative(root, relative);
        *type = TypeOfInfo(QFileInfo(confined));
        return confined;
    }
    *type = entry == DT_UNKNOWN ? MISSING : entry == DT_DIR ? DIRECTORY : entry == DT_REG ? FILE : OTHER;
    return clean;
}

unsigned char ConfinedEntries::Walk(const QString& clean)
{
    // Walk the parts below the root: `clean` has no "." or ".." parts and no
    // doubled separators, so each directory is a leading part of it.
    QString directory = rootPath;
    int start = int(prefix.size());
    for (;;) {
        const int slash = int(clean.indexOf(QLatin1Char('/'), start));
        const bool last = slash < 0;
        const int end = last ? int(clean.size()) : slash;
        const unsigned char entry = EntryType(directory, clean.mid(start, end - start), clean.left(end), !last);
        if (last || entry == DT_LNK)
            return entry;
        if (entry != DT_DIR)
            return DT_UNKNOWN;
        directory = clean.left(end);
        start = end + 1;
    }
}
