// Snapshots of a volume node: its index file and the files its runs produced,
// copied into a directory of the node's name and back.
#include "door/filedoor.h"
#include "door/pathguard.h"
#include "volume/errorstring.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/snapshotrestore.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

namespace {

const QString allChannels = QStringLiteral("*");

// Taking a snapshot never overwrites: a copy onto an existing file fails.
// The copy failed for `reason`, which the report keeps: a refused link
// should say so.
void TakeCopy(const QDir& root, const QString& source, const QString& target)
{
    if (FileDoor::EntryExists(target))
        throw SnapshotRestore::CopyFailedText(source);
    try {
        FileDoor::Copy(root, source, target);
    } catch (const QString& reason) {
        throw SnapshotRestore::CopyFailedText(source) + QLatin1Char(' ') + reason;
    }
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
    if (restore) {
        SnapshotRestore restoring;
        restoring.Add(this, dir, scope);
        restoring.Run();
        return;
    }
    TakeSnapshotOwn(dir, scope);
    const QDir target(dir.absoluteFilePath(name));
    for (Slice* slice : SnapshotSlices())
        slice->TakeSnapshotOwn(target, scope);
}

QList<Slice*> VolumeIndex::SnapshotSlices() const
{
    if (indexType != SECTION)
        return {};
    // The slice list is the structure the volume's lock guards.
    QMutexLocker locker(&MainVolume()->mutex);
    return static_cast<const Section*>(this)->GetSlices();
}

void VolumeIndex::CheckSnapshotTarget(const QDir& dir)
{
    const QDir target(dir.absoluteFilePath(name));
    QList<std::pair<VolumeIndex*, QDir>> nodes{{this, dir}};
    for (Slice* slice : SnapshotSlices())
        nodes.append({slice, target});
    for (const auto& [node, place] : std::as_const(nodes)) {
        // The copy of a file that was never written would fail half way,
        // the directories for it made already.
        if (!FileDoor::EntryExists(node->savePath)) {
            throw QCoreApplication::translate("VolumeIndex",
                                              "Nothing was copied: the index file of %1, %2, is not on disk, as "
                                              "the volume was not saved since %1 was made.  Save the volume, then "
                                              "take the snapshot again.")
                .arg(node->name, QDir::toNativeSeparators(node->savePath));
        }
        const QDir snapshot(place.absoluteFilePath(node->name));
        if (FileDoor::EntryExists(snapshot.absoluteFilePath(QFileInfo(node->savePath).fileName()))) {
            throw QCoreApplication::translate("VolumeIndex",
                                              "Nothing was copied: %1 already holds a snapshot of %2.  Choose "
                                              "another backup location, or check \"Append unique number\" so "
                                              "that each snapshot gets a directory of its own, then take the "
                                              "snapshot again.")
                .arg(QDir::toNativeSeparators(place.absolutePath()), node->name);
        }
    }
}

std::unique_ptr<VolumeIndex> VolumeIndex::ReadAsRestored(const QByteArray& document, const QString& indexCopy,
                                                         QList<AliasType>& held) const
{
    // A damaged copy would leave the node unreadable and the good file lost.
    // Runs the copy holds that the volume no longer lists (cleaned since)
    // are no damage: the restore brings them back.
    auto restored = std::make_unique<VolumeIndex>(indexType);
    restored->TakeStateOf(*this);
    restored->everLoaded = true;
    QString problem;
    try {
        problem = restored->ReadDocument(document, indexCopy);
    } catch (const QString& text) {
        problem = text;
    }
    if (!problem.isEmpty()) {
        throw QCoreApplication::translate("VolumeIndex", "The snapshot copy %1 is damaged; %2 was kept. %3")
            .arg(indexCopy, savePath, problem);
    }
    // Written back, a copy naming another directory would make the node an
    // alias of whatever lives there once read by a build that follows it.
    if (!restored->strayDirectories.isEmpty()) {
        throw SnapshotRestore::CopyFailedText(savePath) + QLatin1Char(' ')
            + QCoreApplication::translate("VolumeIndex",
                                          "Nothing was restored: the snapshot copy %1  A restore writes back only "
                                          "the node's own index file, naming the directories the volume gives the "
                                          "node, and the files its tools write there.")
                  .arg(restored->strayDirectories);
    }
    // Read into a copy that holds no run: every run of the snapshot copy is
    // then one kept aside.
    VolumeIndex copied(indexType);
    copied.TakeStateOf(*this);
    copied.toolsRun.clear();
    copied.everLoaded = true;
    copied.ReadDocument(document, indexCopy);
    for (const ToolRun& run : std::as_const(copied.unlistedRuns))
        held.append(run.aliasType);
    return restored;
}

QStringList VolumeIndex::SnapshotFiles(const QList<ToolRun>& runs, const SnapshotScope& scope)
{
    const QDir root = MainVolume()->VolumeDir();
    QStringList files;
    // A file listed twice is one file, not a collision of two.
    QSet<QString> listed;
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
                if (listed.contains(file))
                    continue;
                listed.insert(file);
                files.append(file);
            }
        }
    }
    return files;
}

void VolumeIndex::TakeSnapshotOwn(const QDir& dir, const SnapshotScope& scope)
{
    // Everything is written below the snapshot's root without following a
    // link.
    const QDir snapshotRoot = scope.snapshotRoot.isEmpty() ? MainVolume()->VolumeDir() : QDir(scope.snapshotRoot);
    const QDir target(dir.absoluteFilePath(name));
    try {
        FileDoor::MakeDirectory(snapshotRoot, target.absolutePath());
    } catch (const QString& reason) {
        throw ErrorString(nullptr, CREATE_DIR_FAILED).arg(target.absolutePath()) + QLatin1String(": ") + reason;
    }
    TakeCopy(snapshotRoot, savePath, target.absoluteFilePath(QFileInfo(savePath).fileName()));
    EnsureLoaded(KEEP_UNLISTED);
    for (const QString& file : SnapshotFiles(toolsRun + unlistedRuns, scope)) {
        // A run records every output its tool declares, also one that a
        // switched-off flag kept the program from writing (the mask of an
        // assembled image). What is not there was not written: a snapshot
        // keeps no copy of it.
        if (FileDoor::EntryExists(file))
            TakeCopy(snapshotRoot, file, target.absoluteFilePath(QFileInfo(file).fileName()));
    }
}

void VolumeIndex::RestoreSnapshot(const QDir& dir, const SnapshotScope& scope)
{
    Snapshot(dir, true, scope);
}
