#pragma once

// What a directory holds, for tests that check what an operation wrote or
// removed by name and content.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Every entry below `dir`, one line each in path order: a file's path with
// its content, a directory's or a link's as such. The work place and the
// lock file, which hold nothing of the user's, are left out.
inline QStringList DiskEntries(const QString& dir)
{
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(dir).relativeFilePath(path);
        if (relative.startsWith(QLatin1String(".VorlWork")) || relative.contains(QLatin1String("/.VorlWork"))
            || relative == QLatin1String(".VorlLock"))
            continue;
        const QFileInfo entry(path);
        QString what;
        if (entry.isSymLink()) {
            what = QStringLiteral("link to ") + entry.symLinkTarget();
        } else if (entry.isDir()) {
            what = QStringLiteral("directory");
        } else {
            QFile file(path);
            what = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("unreadable");
        }
        entries.append(relative + QStringLiteral(": ") + what);
    }
    entries.sort();
    return entries;
}
