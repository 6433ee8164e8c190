#include "volume/confinedentries.h"

#include "volume/pathguard.h"

#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>

#include <atomic>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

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
// disk, each a system call the reader would wait for. One thread finds the
// file's paths ahead of the reader and hands them, in batches, to others that
// walk them; the reader takes what they found for the very text it read, and
// walks itself what they have not reached yet.
class ConfinedEntries::Prefetcher
{
public:
    Prefetcher(const QByteArray& volumeFile, const QString& prefix)
    {
        pool.setMaxThreadCount(qMin(QThread::idealThreadCount(), 8));
        pool.start([this, volumeFile, prefix]() { FindPaths(volumeFile, prefix); });
    }

    ~Prefetcher()
    {
        stop = true;
        pool.waitForDone();
    }

    // What a helper's walk (see WalkAlone) found for the path `relative`
    // names, and its clean form; false when none has walked it yet.
    bool Find(const QString& relative, QString* clean, unsigned char* type)
    {
        const QMutexLocker lock(&mutex);
        const auto found = walked.constFind(relative);
        if (found == walked.cend())
            return false;
        *clean = found->clean;
        *type = found->type;
        return true;
    }

private:
    struct Walked
    {
        QString clean;
        unsigned char type = DT_UNKNOWN;
    };
    static constexpr int maxBatchSize = 256;
    int batchSize = 8;

    // The file is searched for its path attributes rather than parsed: a
    // second XML reader over the same file kept pace with the reader only
    // barely and slowed it down. A path found here is only a guess at what
    // the reader will ask for; one written otherwise (with entities, other
    // quotes) is simply not found, and the reader walks it itself.
    void FindPaths(const QByteArray& volumeFile, const QString& prefix)
    {
        static const QByteArray attribute = QByteArrayLiteral(" path=\"");
        QList<QPair<QString, Walked>> batch;
        for (qsizetype at = volumeFile.indexOf(attribute); at >= 0 && !stop; at = volumeFile.indexOf(attribute, at)) {
            const qsizetype from = at + attribute.size();
            const qsizetype to = volumeFile.indexOf('"', from);
            if (to < 0)
                break;
            at = to;
            // Only entries below the root are looked at; the reader itself
            // refuses the rest.
            const QString relative = QString::fromUtf8(volumeFile.constData() + from, to - from);
            const QString clean = QDir::cleanPath(prefix + relative);
            if (clean.size() <= prefix.size() || !clean.startsWith(prefix))
                continue;
            batch.append({relative, {clean, DT_UNKNOWN}});
            if (batch.size() == batchSize) {
                // The helper takes the list over rather than sharing it: a
                // helper that copied a shared list and let go of it left this
                // thread writing into the very storage it had just read,
                // ordered only by Qt's share count, which is checked with a
                // relaxed load.
                pool.start([this, batch = std::move(batch), start = int(prefix.size())]() mutable {
                    WalkAll(batch, start);
                });
                batch.clear();
                // Small batches first, so that helpers are at work early.
                batchSize = qMin(batchSize * 2, maxBatchSize);
            }
        }
        if (!batch.isEmpty() && !stop)
            WalkAll(batch, int(prefix.size()));
    }

    void WalkAll(QList<QPair<QString, Walked>>& paths, int start)
    {
        for (QPair<QString, Walked>& path : paths) {
            if (stop)
                return;
            path.second.type = WalkAlone(path.second.clean, start);
        }
        const QMutexLocker lock(&mutex);
        for (const QPair<QString, Walked>& path : std::as_const(paths))
            walked.insert(path.first, path.second);
    }

    QThreadPool pool;
    std::atomic_bool stop{false};
    QMutex mutex;
    QHash<QString, Walked> walked;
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
        prefetcher = std::make_unique<Prefetcher>(volumeFile, prefix);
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
