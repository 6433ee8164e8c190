// Snapshots of a volume node: its index file and the files its runs produced,
// copied into a directory of the node's name and back.
#include "volume/errorstring.h"
#include "volume/filedoor.h"
#include "volume/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

namespace {

const QString allChannels = QStringLiteral("*");

QString CopyFailedText(const QString& path)
{
    return ErrorString(nullptr, COPY_FAILED).arg(QFileInfo(path).fileName());
}

// The copy failed for `reason`, which the report keeps: a refused link
// should say so.
void Copy(const QDir& root, const QString& source, const QString& target, const QString& reported)
{
    try {
        FileDoor::Copy(root, source, target);
    } catch (const QString& reason) {
        throw CopyFailedText(reported) + QLatin1Char(' ') + reason;
    }
}

// Taking a snapshot never overwrites: a copy onto an existing file fails.
void TakeCopy(const QDir& root, const QString& source, const QString& target)
{
    if (FileDoor::EntryExists(target))
        throw CopyFailedText(source);
    Copy(root, source, target, source);
}

// Restoring replaces `destination`, which must lie below the volume root,
// only when the snapshot holds its replacement, and atomically: a failed copy
// leaves the file as it was.
void RestoreCopy(const QDir& root, const QString& snapshotCopy, const QString& destination)
{
    const QString confined = PathGuard::ConfineEntry(root, destination);
    if (!QFileInfo::exists(snapshotCopy))
        throw CopyFailedText(destination);
    Copy(root, snapshotCopy, confined, destination);
}

// Whether a section holds `run` only because every one of its slices has it:
// its outputs lie in the slices' directories, and the slices' own snapshots
// copy them. A section read back from the volume file no longer knows which
// runs it took over and counts them as its own; what they name in its own
// directory is not there, and is passed over as never written.
bool TakenFromSlices(const VolumeIndex& node, const ToolRun& run)
{
    return node.indexType == VolumeIndex::SECTION && !run.sectionRun;
}

} // namespace

void VolumeIndex::Snapshot(const QDir& dir, bool restore, const SnapshotScope& scope)
{
    if (indexType != SECTION) {
        if (restore)
            CheckSnapshotCopy(dir);
        SnapshotOwn(dir, restore, scope);
        return;
    }
    QList<Slice*> slices;
    {
        // The slice list is the structure the volume's lock guards.
        QMutexLocker locker(&MainVolume()->mutex);
        slices = static_cast<Section*>(this)->GetSlices();
    }
    const QDir target(dir.absoluteFilePath(name));
    if (!restore) {
        SnapshotOwn(dir, false, scope);
        for (Slice* slice : std::as_const(slices))
            slice->SnapshotOwn(target, false, scope);
        return;
    }
    // Every copy is read before anything is replaced, so that a damaged one
    // stops the restore with the section as it was.
    CheckSnapshotCopy(dir);
    for (Slice* slice : std::as_const(slices))
        slice->CheckSnapshotCopy(target);
    // Should a file fail later, the report says which nodes came back.
    QStringList done;
    try {
        SnapshotOwn(dir, true, scope);
        done.append(name);
        for (Slice* slice : std::as_const(slices)) {
            slice->SnapshotOwn(target, true, scope);
            done.append(slice->name);
        }
    } catch (const QString& text) {
        QStringList left{name};
        for (const Slice* slice : std::as_const(slices))
            left.append(slice->name);
        for (const QString& restored : std::as_const(done))
            left.removeOne(restored);
        const QString none = QCoreApplication::translate("VolumeIndex", "none");
        throw text + QLatin1Char('\n')
            + QCoreApplication::translate("VolumeIndex", "Restored: %1.  Not restored, or only in part: %2.")
                  .arg(done.isEmpty() ? none : done.join(QLatin1String(", ")), left.join(QLatin1String(", ")));
    }
}

void VolumeIndex::CheckSnapshotCopy(const QDir& dir) const
{
    const QString indexCopy = dir.absoluteFilePath(name + QLatin1Char('/') + QFileInfo(savePath).fileName());
    if (!QFileInfo::exists(indexCopy))
        throw CopyFailedText(savePath);
    // A damaged copy would leave the node unreadable and the good file lost.
    // Runs the copy holds that the volume no longer lists (cleaned since)
    // are no damage: the restore brings them back.
    VolumeIndex trial(indexType);
    trial.TakeStateOf(*this);
    trial.everLoaded = true;
    QString problem;
    try {
        problem = trial.Read(indexCopy);
    } catch (const QString& text) {
        problem = text;
    }
    if (!problem.isEmpty()) {
        throw QCoreApplication::translate("VolumeIndex", "The snapshot copy %1 is damaged; %2 was kept. %3")
            .arg(indexCopy, savePath, problem);
    }
}

void VolumeIndex::SnapshotOwn(const QDir& dir, bool restore, const SnapshotScope& scope)
{
    // Everything is written without following a link: a restore below the
    // volume root, a snapshot below its own root.
    const QDir root = MainVolume()->VolumeDir();
    const QDir snapshotRoot = scope.snapshotRoot.isEmpty() ? root : QDir(scope.snapshotRoot);
    const QDir target(dir.absoluteFilePath(name));
    if (!restore) {
        try {
            FileDoor::MakeDirectory(snapshotRoot, target.absolutePath());
        } catch (const QString& reason) {
            throw ErrorString(nullptr, CREATE_DIR_FAILED).arg(target.absolutePath()) + QLatin1String(": ") + reason;
        }
    }

    const QString indexName = QFileInfo(savePath).fileName();
    if (restore) {
        RestoreCopy(root, target.absoluteFilePath(indexName), savePath);
        if (scope.restored)
            scope.restored(this);
        // Read again as a re-read: the restored file's output lists replace
        // those recorded since, which the snapshot cannot bring back.
        MarkUnread();
    } else {
        TakeCopy(snapshotRoot, savePath, target.absoluteFilePath(indexName));
    }
    // A restore reads the restored index file here, before the outputs it
    // lists are copied back; runs the volume no longer lists are among them.
    EnsureLoaded(KEEP_UNLISTED);
    const QList<ToolRun> runs = toolsRun + unlistedRuns;

    // A file listed twice is one file, not a collision of two.
    QSet<QString> copied;
    for (const ToolRun& run : runs) {
        if (TakenFromSlices(*this, run))
            continue;
        QStringList keys = run.outputValues.keys();
        keys.sort();
        for (const QString& key : std::as_const(keys)) {
            // Outputs under "*" belong to every channel and so to every
            // channel's snapshot.
            const bool common = key == allChannels;
            if (!valid || !(key.isEmpty() || common || validDirectories.contains(key)))
                continue;
            const QString resolveChannel = common || key.isEmpty() ? scope.channel : key;
            for (const ToolData& output : run.outputValues.value(key)) {
                if (!VorlPath::IsPath(output.value))
                    continue;
                const QString file =
                    root.absoluteFilePath(ResolvePath(output.toString(), resolveChannel, true, scope.downsample));
                if (copied.contains(file))
                    continue;
                copied.insert(file);
                const QString copy = target.absoluteFilePath(QFileInfo(file).fileName());
                // A run records every output its tool declares, also one that
                // a switched-off flag kept the program from writing (the mask
                // of an assembled image). What is not there was not written:
                // a snapshot keeps no copy of it, and a restore that finds
                // neither the file nor a copy has nothing to bring back.
                if (!FileDoor::EntryExists(file) && (!restore || !FileDoor::EntryExists(copy)))
                    continue;
                if (restore)
                    RestoreCopy(root, copy, file);
                else
                    TakeCopy(snapshotRoot, file, copy);
            }
        }
    }
}

void VolumeIndex::RestoreSnapshot(const QDir& dir, const SnapshotScope& scope)
{
    Snapshot(dir, true, scope);
}
