#include "volume/confinedentries.h"

#include "volume/pathguard.h"

#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

namespace {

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

} // namespace

ConfinedEntries::ConfinedEntries(const QDir& root)
    : root(root)
    , rootPath(QDir::cleanPath(root.absolutePath()))
    , prefix(rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/'))
{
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
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return DT_UNKNOWN;
    return TypeOfMode(status.st_mode);
}

QString ConfinedEntries::ConfineRelative(const QString& relative, Type* type)
{
    PathGuard::CheckRelative(relative);
    const QString clean = QDir::cleanPath(prefix + relative);
    if (clean.size() <= prefix.size())
        return PathGuard::ConfineRelative(root, relative);

    // Walk the parts below the root: `clean` has no "." or ".." parts and no
    // doubled separators, so each directory is a leading part of it.
    QString directory = rootPath;
    int start = int(prefix.size());
    for (;;) {
        const int slash = int(clean.indexOf(QLatin1Char('/'), start));
        const bool last = slash < 0;
        const int end = last ? int(clean.size()) : slash;
        const unsigned char entry = EntryType(directory, clean.mid(start, end - start), clean.left(end), !last);
        if (entry == DT_LNK) {
            // A link may lead anywhere: resolve the whole path the slow way.
            const QString confined = PathGuard::ConfineRelative(root, relative);
            *type = TypeOfInfo(QFileInfo(confined));
            return confined;
        }
        if (entry == DT_UNKNOWN || (!last && entry != DT_DIR)) {
            *type = MISSING;
            return clean;
        }
        if (last) {
            *type = entry == DT_DIR ? DIRECTORY : entry == DT_REG ? FILE : OTHER;
            return clean;
        }
        directory = clean.left(end);
        start = end + 1;
    }
}
