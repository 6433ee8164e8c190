#pragma once

#include <QDir>
#include <QString>

// Confines paths that come from outside (volume and index files, tool output)
// to the volume root, and refuses node, channel and downsample names that
// would leave the directory they name.
namespace PathGuard {

// The absolute, cleaned form of `path` (a relative one taken against `root`).
// Throws when it does not lie at or under `root`, following symbolic links of
// the parts that exist.
QString Confine(const QDir& root, const QString& path);

// The same for a path read from a volume or index file, which must name an
// entry strictly below `root` by a relative path without "..".
QString ConfineRelative(const QDir& root, const QString& path);

// Whether the absolute `path` lies at or under `root` (no throw).
bool IsInside(const QDir& root, const QString& path);

// The absolute, cleaned form of `path` when it names an entry strictly below
// `root`; a symbolic link as its last part is taken as the link itself. Throws
// otherwise (the root itself included).
QString ConfineEntry(const QDir& root, const QString& path);

// Whether the clean absolute `path` is `root` or lies below it by its text
// alone; links are not looked at.
bool Under(const QString& root, const QString& path);

// Throws when `name` is empty, contains "/" or "\" or "..".
void CheckName(const QString& name);

// Throws when the relative `path` (a tagged path without its tag) is absolute
// or climbs out of its directory with "..".
void CheckRelative(const QString& path);

} // namespace PathGuard
