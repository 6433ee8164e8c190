// Snapshots of a volume node: its index file and the files its runs produced,
// copied into a directory of the node's name and back.
#include "volume/errorstring.h"
#include "volume/filedoor.h"
#include "volume/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

namespace {

const QString allChannels = QStringLiteral("*");

[[noreturn]] void CopyFailed(const QString& path)
{
    throw ErrorString(nullptr, COPY_FAILED).arg(QFileInfo(path).fileName());
}

// Taking a snapshot never overwrites: a copy onto an existing file fails.
void TakeCopy(const QDir& root, const QString& source, const QString& target)
{
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        CopyFailed(source);
    try {
        FileDoor::Copy(root, source, target);
    } catch (const QString&) {
        CopyFailed(source);
    }
}

// Restoring replaces `destination`, which must lie below the volume root,
// only when the snapshot holds its replacement, and atomically.
void RestoreCopy(const QDir& root, const QString& snapshotCopy, const QString& destination)
{
    const QString confined = PathGuard::ConfineEntry(root, destination);
    if (!QFileInfo::exists(snapshotCopy))
        CopyFailed(destination);
    try {
        FileDoor::Copy(root, snapshotCopy, confined);
    } catch (const QString&) {
        CopyFailed(destination);
    }
}

} // namespace

void VolumeIndex::Snapshot(const QDir& dir, bool restore, const QString& channel)
{
    const QDir root = MainVolume()->VolumeDir();
    const QDir target(dir.absoluteFilePath(name));
    if (!restore) {
        try {
            FileDoor::MakeDirectory(dir, target.absolutePath());
        } catch (const QString&) {
            throw ErrorString(nullptr, CREATE_DIR_FAILED).arg(target.absolutePath());
        }
    }

    const QString indexName = QFileInfo(savePath).fileName();
    if (restore) {
        RestoreCopy(root, target.absoluteFilePath(indexName), savePath);
        // Read again as a re-read: the restored file's output lists replace
        // those recorded since, which the snapshot cannot bring back.
        loaded = false;
        everLoaded = true;
    } else {
        TakeCopy(dir, savePath, target.absoluteFilePath(indexName));
    }
    // A restore reads the restored index file here, before the outputs it
    // lists are copied back.
    EnsureLoaded();

    // A file listed twice is one file, not a collision of two.
    QSet<QString> copied;
    for (const ToolRun& run : std::as_const(toolsRun)) {
        QStringList keys = run.outputValues.keys();
        keys.sort();
        for (const QString& key : std::as_const(keys)) {
            // Outputs under "*" belong to every channel and so to every
            // channel's snapshot.
            const bool common = key == allChannels;
            if (!valid || !(key.isEmpty() || common || validDirectories.contains(key)))
                continue;
            const QString resolveChannel = common ? channel : key;
            for (const ToolData& output : run.outputValues.value(key)) {
                if (!VorlPath::IsPath(output.value))
                    continue;
                const QString file = root.absoluteFilePath(ResolvePath(output.toString(), resolveChannel, true));
                if (copied.contains(file))
                    continue;
                copied.insert(file);
                const QString copy = target.absoluteFilePath(QFileInfo(file).fileName());
                if (restore)
                    RestoreCopy(root, copy, file);
                else
                    TakeCopy(dir, file, copy);
            }
        }
    }

    if (indexType == SECTION) {
        QList<Slice*> slices;
        {
            // The slice list is the structure the volume's lock guards.
            QMutexLocker locker(&MainVolume()->mutex);
            slices = static_cast<Section*>(this)->GetSlices();
        }
        for (Slice* slice : std::as_const(slices))
            slice->Snapshot(target, restore, channel);
    }
}

void VolumeIndex::RestoreSnapshot(const QDir& dir, const QString& channel)
{
    Snapshot(dir, true, channel);
}
