/*
 * IsPlainName is the one test behind both other functions. RequirePlainName throws when a metadata
 * name fails it, and FindIgnoringCase returns empty instead.
 */
#include "importfilenames.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace ImportFileNames
{

bool IsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !QDir::isAbsolutePath(name);
}

void RequirePlainName(const QString& name, const QString& metadataPath)
{
    if (!IsPlainName(name))
        throw QCoreApplication::translate("VolumeImporter",
                                          "%1 names the image \"%2\", which is not a file name inside its directory.")
            .arg(metadataPath, name);
}

QString FindIgnoringCase(const QDir& dir, const QString& name)
{
    if (!IsPlainName(name))
        return {};
    // The name as given is tried first. Only when it is no file is the listing scanned.
    if (QFileInfo(dir.filePath(name)).isFile())
        return dir.filePath(name);
    // Hidden files are listed too, so a dot-named image still matches. When several names differ
    // only in case, the first in name order is returned.
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    return {};
}

}
