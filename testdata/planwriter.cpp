/*
 * Update calls Write only when UpToDate fails. UpToDate compares the stamp's text with the
 * fingerprint, and the files found under the plan's top-level entries with the plan's paths. Write
 * removes the stamp, deletes those entries, writes every planned file and writes the stamp last.
 */
#include "planwriter.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

PlanWriter::PlanWriter(const QString& outputDir, const QString& generatorFingerprint)
    : output(QFileInfo(outputDir).absoluteFilePath()), fingerprint(generatorFingerprint)
{
}

bool PlanWriter::Update(const DataPlan& plan) const
{
    if (UpToDate(plan))
        return false;
    Write(plan);
    return true;
}

bool PlanWriter::UpToDate(const DataPlan& plan) const
{
    QFile stamp(output.filePath(StampName()));
    // A missing stamp or one with other text counts as out of date; trimmed drops the newline
    // Write puts after the fingerprint.
    if (!stamp.open(QIODevice::ReadOnly) || QString::fromUtf8(stamp.readAll()).trimmed() != fingerprint)
        return false;

    QSet<QString> planned;
    for (const DataPlan::File& file : plan.Files())
        planned.insert(file.path);
    QSet<QString> found;
    for (const QString& entry : plan.TopLevelEntries()) {
        const QFileInfo info(output.filePath(entry));
        // A top-level file counts as itself; for a directory the iterator collects every file
        // below, hidden and system ones included, so a stray file makes the sets differ.
        if (info.isFile())
            found.insert(entry);
        QDirIterator it(info.filePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.insert(output.relativeFilePath(it.next()));
    }
    // Missing and extra files both break equality; the file contents are not compared.
    return found == planned;
}

void PlanWriter::Write(const DataPlan& plan) const
{
    // The stamp goes first, so a run that fails midway leaves the output marked out of date.
    QFile::remove(output.filePath(StampName()));
    // Only the plan's own entries are removed, never anything else beside them.
    for (const QString& entry : plan.TopLevelEntries()) {
        const QString path = output.filePath(entry);
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
        if (QFileInfo::exists(path))
            throw QStringLiteral("Cannot remove the old test data %1.").arg(path);
    }
    for (const DataPlan::File& file : plan.Files())
        WriteFile(file.path, file.content());
    WriteFile(StampName(), fingerprint.toUtf8() + '\n');
}

void PlanWriter::WriteFile(const QString& relativePath, const QByteArray& bytes) const
{
    const QString path = output.filePath(relativePath);
    // mkpath creates every missing parent, for nested paths such as "a1r-layout2/export/...".
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw QStringLiteral("Cannot create the directory of %1.").arg(path);
    // A plain write: a run cut short leaves no stamp and is redone whole, so
    // the thousand small files need no synced save each.
    QFile file(path);
    // A short write or a failed flush throws and ends the run before the stamp is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
}
