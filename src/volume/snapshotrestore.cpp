#include "volume/snapshotrestore.h"

#include "volume/errorstring.h"
#include "volume/filedoor.h"
#include "volume/pathguard.h"
#include "volume/rootlock.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("SnapshotRestore", text);
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

SnapshotRestore::SnapshotRestore() = default;

SnapshotRestore::~SnapshotRestore() = default;

QString SnapshotRestore::CopyFailedText(const QString& path)
{
    return ErrorString(nullptr, COPY_FAILED).arg(QFileInfo(path).fileName());
}

void SnapshotRestore::Add(VolumeIndex* node, const QDir& dir, const VolumeIndex::SnapshotScope& scope)
{
    QList<Slice*> slices;
    if (node->indexType == VolumeIndex::SECTION) {
        // The slice list is the structure the volume's lock guards.
        QMutexLocker locker(&VolumeIndex::MainVolume()->mutex);
        slices = static_cast<Section*>(node)->GetSlices();
    }
    AddNode(node, dir, scope);
    const QString from = steps.last().from;
    const QDir inside(dir.absoluteFilePath(node->name));
    for (Slice* slice : std::as_const(slices)) {
        AddNode(slice, inside, scope);
        steps.last().from = from;
    }
    steps.last().ends = true;
}

void SnapshotRestore::AddNode(VolumeIndex* node, const QDir& dir, const VolumeIndex::SnapshotScope& scope)
{
    const QDir root = VolumeIndex::MainVolume()->VolumeDir();
    const QDir target(dir.absoluteFilePath(node->name));
    const QString indexCopy = target.absoluteFilePath(QFileInfo(node->savePath).fileName());
    // The copy is read over the node as an earlier step of this restore
    // leaves it.
    const std::shared_ptr<VolumeIndex> before = restoredStates.value(node);
    std::shared_ptr<VolumeIndex> after = (before ? *before : *node).ReadAsRestored(indexCopy, *node);

    Step step;
    step.node = node;
    step.scope = scope;
    step.from = QFileInfo(dir.absolutePath()).fileName();
    // Everything is written below the volume root, never through a link.
    step.index = {indexCopy, PathGuard::ConfineEntry(root, node->savePath)};
    // The runs the node will have: the copy's, and those recorded since,
    // whose outputs the snapshot cannot hold. Those another volume file
    // sharing the index file saved there are recorded since too: the copy
    // would take them out of the file, what they name left named by nothing.
    const QList<ToolRun> kept = (before ? *before : *node).unlistedRuns;
    for (const QString& file : node->SnapshotFiles(after->toolsRun + after->unlistedRuns + kept, scope)) {
        const QString copy = target.absoluteFilePath(QFileInfo(file).fileName());
        if (!FileDoor::EntryExists(copy)) {
            // A run records every output its tool declares, also one that a
            // switched-off flag kept the program from writing: with neither
            // the file nor a copy, there is nothing to bring back.
            if (!FileDoor::EntryExists(file))
                continue;
            throw CopyFailedText(file) + QLatin1Char(' ')
                + Tr("Nothing was restored: the snapshot %1 holds no copy of %2, which a run of %3 names and which "
                     "is on disk.  Clean the steps that ran after the snapshot was taken, then restore again.")
                      .arg(Native(target.absolutePath()), Native(file), node->name);
        }
        if (!FileDoor::IsRegular(copy)) {
            throw CopyFailedText(file) + QLatin1Char(' ')
                + Tr("Nothing was restored: %1 in the snapshot is no regular file.").arg(Native(copy));
        }
        step.outputs.append({copy, PathGuard::ConfineEntry(root, file)});
    }
    restoredStates.insert(node, std::move(after));
    steps.append(step);
}

void SnapshotRestore::Run(const std::function<bool()>& goOn, const std::function<void()>& done)
{
    if (steps.isEmpty())
        return;
    Volume* volume = VolumeIndex::MainVolume();
    const QDir root = volume->VolumeDir();
    // From the look at the disk to the last copy, no other window writes.
    const auto turn = volume->CheckedTurn();
    QSet<const VolumeIndex*> compared;
    for (const Step& step : std::as_const(steps)) {
        if (compared.contains(step.node))
            continue;
        compared.insert(step.node);
        if (!step.node->IndexFileAsKnown()) {
            throw Tr("Nothing was restored: the index file %1 was changed on disk since this window read or wrote "
                     "it, perhaps by another window on the same volume.  This window keeps what it holds: open the "
                     "volume again to see what the file holds now (this window's unsaved changes are then dropped), "
                     "then restore again.")
                .arg(Native(step.node->savePath));
        }
    }
    // Each copy replaces its file atomically: a failed one leaves the file
    // as it was.
    const auto put = [&root](const File& file) {
        try {
            FileDoor::Copy(root, file.copy, file.destination);
        } catch (const QString& reason) {
            throw CopyFailedText(file.destination) + QLatin1Char(' ') + reason;
        }
    };
    int restored = 0;
    bool starts = true;
    try {
        for (const Step& step : std::as_const(steps)) {
            if (starts && goOn && !goOn())
                return;
            put(step.index);
            if (step.scope.restored)
                step.scope.restored(step.node);
            // Read again as a re-read: the restored file's output lists
            // replace those recorded since, which the snapshot cannot bring
            // back; runs the volume no longer lists are among them.
            step.node->MarkUnread();
            step.node->EnsureLoaded(VolumeIndex::KEEP_UNLISTED);
            for (const File& output : step.outputs)
                put(output);
            ++restored;
            starts = step.ends;
            if (step.ends && done)
                done();
        }
    } catch (const QString& text) {
        throw text + QLatin1Char('\n') + Report(restored);
    }
}

QString SnapshotRestore::Report(int restored) const
{
    QSet<QString> places;
    for (const Step& step : steps)
        places.insert(step.from);
    // Several channels restore one node several times.
    const auto label = [several = places.size() > 1](const Step& step) {
        return several ? step.from + QLatin1Char('/') + step.node->name : step.node->name;
    };
    QStringList back;
    QStringList left;
    for (int i = 0; i < steps.size(); ++i)
        (i < restored ? back : left).append(label(steps.at(i)));
    const QString none = Tr("none");
    return Tr("Restored: %1.  Not restored, or only in part: %2.")
        .arg(back.isEmpty() ? none : back.join(QLatin1String(", ")), left.join(QLatin1String(", ")));
}
