#include "door/pathguard.h"


#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("PathGuard", text);
}

bool IsLink(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The path with every existing leading part resolved through its links. A
// dangling link counts by where it points: a write through it would create
// its target.
QString Canonical(const QString& cleanAbsolute, int depth = 0)
{
    QString existing = cleanAbsolute;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        // Links of links end somewhere; a loop ends at the bound.
        if (depth < 40 && IsLink(existing)) {
            const QString target = QFileInfo(existing).symLinkTarget();
            return Canonical(QDir::cleanPath(rest.isEmpty() ? target : target + QLatin1Char('/') + rest), depth + 1);
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            existing = QStringLiteral("/");
            rest = cleanAbsolute.mid(1);
            break;
        }
        rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
        existing = existing.left(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (rest.isEmpty())
        return canonical;
    return QDir::cleanPath(canonical + QLatin1Char('/') + rest);
}


// Whether an entry of `path` below `root` is a symbolic link. Without one, a
// path that lies under the root by its text lies there on disk too, and needs
// no resolution of its own.
bool LinkBelow(const QString& root, const QString& path)
{
    int slash = int(root.size()) + (root.endsWith(QLatin1Char('/')) ? -1 : 0);
    while (slash >= 0 && slash < path.size()) {
        slash = int(path.indexOf(QLatin1Char('/'), slash + 1));
        // One lstat per entry: this runs for every node of a volume file.
        struct stat status {};
        const QByteArray entry = QFile::encodeName(slash < 0 ? path : path.left(slash));
        if (::lstat(entry.constData(), &status) == 0 && S_ISLNK(status.st_mode))
            return true;
    }
    return false;
}

} // namespace

bool PathGuard::Under(const QString& root, const QString& path)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

bool PathGuard::IsInside(const QDir& root, const QString& path)
{
    const QString cleanRoot = QDir::cleanPath(root.absolutePath());
    const QString cleanPath = QDir::cleanPath(root.absoluteFilePath(path));
    if (!Under(cleanRoot, cleanPath))
        return false;
    if (!LinkBelow(cleanRoot, cleanPath))
        return true;
    return Under(Canonical(cleanRoot), Canonical(cleanPath));
}

QString PathGuard::Confine(const QDir& root, const QString& path)
{
    const QString cleanPath = QDir::cleanPath(root.absoluteFilePath(path));
    if (!IsInside(root, cleanPath)) {
        throw Tr("The path %1 lies outside the volume %2 and will not be used.")
            .arg(QDir::toNativeSeparators(cleanPath), QDir::toNativeSeparators(root.absolutePath()));
    }
    return cleanPath;
}

QString PathGuard::ConfineRelative(const QDir& root, const QString& path)
{
    CheckRelative(path);
    const QString confined = Confine(root, path);
    if (confined == QDir::cleanPath(root.absolutePath()))
        throw Tr("The path %1 leaves the volume and will not be used.").arg(path);
    return confined;
}

QString PathGuard::ConfineEntry(const QDir& root, const QString& path)
{
    const QString cleanPath = QDir::cleanPath(root.absoluteFilePath(path));
    const QFileInfo entry(cleanPath);
    const QString cleanRoot = QDir::cleanPath(root.absolutePath());
    const QString canonicalRoot = Canonical(cleanRoot);
    const QString canonicalEntry = QDir::cleanPath(Canonical(entry.absolutePath()) + QLatin1Char('/') + entry.fileName());
    const bool below = Under(cleanRoot, cleanPath) && cleanPath != cleanRoot && Under(canonicalRoot, canonicalEntry)
                       && canonicalEntry != canonicalRoot;
    if (!below) {
        throw Tr("The path %1 does not lie inside the volume %2 and will not be touched.")
            .arg(QDir::toNativeSeparators(cleanPath), QDir::toNativeSeparators(cleanRoot));
    }
    return cleanPath;
}

void PathGuard::CheckName(const QString& name)
{
    if (name.isEmpty())
        throw Tr("A name is required here.");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
        throw Tr("The name \"%1\" may not contain \"/\", \"\\\" or \"..\".").arg(name);
}

void PathGuard::CheckRelative(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const bool climbs = path.contains(QLatin1String("..")) && path.split(separators).contains(QStringLiteral(".."));
    // Only a path that starts with "/", or with ":" as a resource's does, can
    // be absolute: the others, every path of a volume file, are spared the
    // file information that the full check builds.
    const bool absolute = (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char(':')))
                          && QDir::isAbsolutePath(path);
    if (absolute || path.startsWith(QLatin1Char('\\')) || climbs)
        throw Tr("The path %1 leaves the volume and will not be used.").arg(path);
}
