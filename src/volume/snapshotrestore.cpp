#include "volume/snapshotrestore.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "door/rootlock.h"
#include "tools/pipeline.h"
#include "tools/toolalias.h"
#include "volume/aliascleaning.h"
#include "volume/errorstring.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>
#include <QSet>

#include <functional>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("SnapshotRestore", text);
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString NotPlainText(const QString& copy, const QString& problem)
{
    return Tr("Nothing was restored: %1 in the snapshot is not a plain copy (%2)  A restore reads only regular "
              "files of one name that lie in the snapshot's own directory, reached through no link.")
        .arg(Native(copy), problem);
}

// `names` joined, at most five of them, then how many more: a box or a line
// that named every slice of a large volume ran past the screen's edge.
QString FewNamed(const QStringList& names)
{
    const int shown = 5;
    const QString named = names.mid(0, shown).join(QLatin1String(", "));
    return names.size() > shown ? Tr("%1 and %2 more").arg(named).arg(names.size() - shown) : named;
}

// The NONE record every node holds.
const AliasType noRun(0, 0);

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
    AddNode(node, dir, dir, scope);
    const QString from = steps.last().from;
    const QDir inside(dir.absoluteFilePath(node->name));
    for (Slice* slice : std::as_const(slices)) {
        AddNode(slice, inside, dir, scope);
        steps.last().from = from;
    }
}

void SnapshotRestore::AddNode(VolumeIndex* node, const QDir& dir, const QDir& snapshot,
                              const VolumeIndex::SnapshotScope& scope)
{
    const QDir root = VolumeIndex::MainVolume()->VolumeDir();
    const QDir target(dir.absoluteFilePath(node->name));
    const QString indexCopy = target.absoluteFilePath(QFileInfo(node->savePath).fileName());
    // What this window holds of the node, outputs included. A file that
    // does not read is what a restore may mend: the node's summary names
    // its runs.
    try {
        node->EnsureLoaded();
    } catch (const QString&) {
    }
    // A snapshot holds each node under the name it had when it was taken.
    if (!FileDoor::EntryExists(target.absolutePath())) {
        throw CopyFailedText(node->savePath) + QLatin1Char(' ')
            + Tr("Nothing was restored: the snapshot %1 holds nothing of the name %2.  A snapshot keeps each "
                 "section and slice under the name it had when the snapshot was taken: one renamed since is "
                 "restored only from a snapshot taken after the rename.")
                  .arg(Native(snapshot.absolutePath()), node->name);
    }
    if (!FileDoor::EntryExists(indexCopy)) {
        throw CopyFailedText(node->savePath) + QLatin1Char(' ')
            + Tr("Nothing was restored: the snapshot holds no %1.").arg(Native(indexCopy));
    }
    const QString indexProblem = FileDoor::PlainFileProblem(snapshot, indexCopy);
    if (!indexProblem.isEmpty())
        throw CopyFailedText(node->savePath) + QLatin1Char(' ') + NotPlainText(indexCopy, indexProblem);

    Step step;
    step.node = node;
    step.snapshot = snapshot;
    step.from = QFileInfo(snapshot.absolutePath()).fileName();
    // The bytes read here are the bytes written: nothing swapped in the
    // snapshot meanwhile is read.
    step.document = FileDoor::ReadPlain(snapshot, indexCopy);
    // Everything is written below the volume root, never through a link.
    step.indexFile = PathGuard::ConfineEntry(root, node->savePath);

    // The copy is read over the node as an earlier step of this restore
    // leaves it.
    const std::shared_ptr<VolumeIndex> before = restoredStates.value(node);
    const VolumeIndex& now = before ? *before : *node;
    QList<AliasType> held;
    std::shared_ptr<VolumeIndex> after = now.ReadAsRestored(step.document, indexCopy, held);

    // The node's own runs that the copy does not hold were recorded after
    // the snapshot was taken: the restore takes them out, records and the
    // files only they name, as Clean does. A section's runs that it carries
    // because all its slices have them go with the slices' runs: they leave
    // its record alone, so that the volume file lists no run the restored
    // index file lacks.
    for (const ToolRun& run : now.toolsRun) {
        if (run.aliasType == noRun || held.contains(run.aliasType))
            continue;
        if (node->indexType == VolumeIndex::SECTION && !run.sectionRun) {
            after->RemoveToolRun(run);
            continue;
        }
        if (!ToolAlias::FindAlias(run.aliasType)) {
            throw Tr("Nothing was restored: the run of %1 on %2 was recorded after the snapshot was taken, and "
                     "its tool or pipeline step is no longer known here, so it cannot be cleaned before the "
                     "snapshot comes back.")
                .arg(VolumeIndex::RunName(run.aliasType), node->name);
        }
        takeOuts.append({node, run.aliasType, scope.channel});
        after->RemoveToolRun(run);
    }
    // The copy's runs that the node does not have are the node's own once
    // restored (cleaned since the snapshot was taken).
    VolumeIndex listed(node->indexType);
    listed.toolsRun = after->toolsRun + after->unlistedRuns;
    step.runs = listed.SummaryRuns();

    QSet<QString> named;
    // `others`: runs another volume file sharing the index file saved there,
    // which the copy takes out of the file.
    const auto copyOutputs = [&](const QList<ToolRun>& runs, bool others) {
        for (const ToolRun& run : runs) {
            const QSet<QString> declared = DeclaredFiles(node, run, scope.channel);
            for (const QString& file : node->SnapshotFiles({run}, scope)) {
                if (named.contains(file))
                    continue;
                // Whoever may write the snapshot could add any path of the
                // root to a copy, with a forged file beside it: only what
                // the run's tool writes on the node is written back.
                if (!declared.contains(QDir::cleanPath(file))) {
                    throw CopyFailedText(file) + QLatin1Char(' ')
                        + Tr("Nothing was restored: the snapshot copy %1 names %2 as an output of %3 on %4, which "
                             "is not a file that %3 writes there.  A restore writes back only the node's own index "
                             "file and the files its tools write on it.")
                              .arg(Native(indexCopy), Native(file), VolumeIndex::RunName(run.aliasType), node->name);
                }
                named.insert(file);
                const QString copy = target.absoluteFilePath(QFileInfo(file).fileName());
                if (!FileDoor::EntryExists(copy)) {
                    // A run records every output its tool declares, also one
                    // that a switched-off flag kept the program from
                    // writing: with neither the file nor a copy, there is
                    // nothing to bring back.
                    if (!FileDoor::EntryExists(file))
                        continue;
                    const QString why =
                        others ? Tr("Nothing was restored: %1 is on disk and named by the run of %2 on %3 that "
                                    "another volume file of this root saved, and the snapshot %4 holds no copy "
                                    "of it: the restore would leave that file's run without its record.  Clean "
                                    "the run through that volume file first.")
                               : Tr("Nothing was restored: %1 is on disk and named by the run of %2 on %3 that "
                                    "the snapshot %4 brings back, and the snapshot holds no copy of it.");
                    throw CopyFailedText(file) + QLatin1Char(' ')
                        + why.arg(Native(file), VolumeIndex::RunName(run.aliasType), node->name,
                                  Native(target.absolutePath()));
                }
                const QString problem = FileDoor::PlainFileProblem(snapshot, copy);
                if (!problem.isEmpty())
                    throw CopyFailedText(file) + QLatin1Char(' ') + NotPlainText(copy, problem);
                step.outputs.append({copy, PathGuard::ConfineEntry(root, file)});
            }
        }
    };
    copyOutputs(after->toolsRun + after->unlistedRuns, false);
    copyOutputs(now.unlistedRuns, true);
    restoredStates.insert(node, std::move(after));
    steps.append(step);
}

QSet<QString> SnapshotRestore::DeclaredFiles(VolumeIndex* node, const ToolRun& run, const QString& channel)
{
    // A snapshot copies the outputs of every channel the node has, and
    // those common to every channel as of the channel restored.
    QStringList channels{channel.isEmpty() ? Volume::CurrentChannel() : channel};
    for (const QString& key : run.outputValues.keys()) {
        if (!key.isEmpty() && key != QLatin1String("*"))
            AppendUnique(channels, {key});
    }
    ToolAlias* alias = ToolAlias::FindAlias(run.aliasType);
    QSet<QString> files;
    for (const QString& each : std::as_const(channels)) {
        for (const QString& file : AliasCleaning::DeclaredFiles(alias, node, each))
            files.insert(file);
    }
    return files;
}

QStringList SnapshotRestore::RunsTakenOut() const
{
    // One line per tool, naming a few of its nodes: a run on every slice of
    // a large volume made a box taller than the screen, its buttons below
    // the screen's edge.
    QStringList tools;
    QMap<QString, QStringList> nodes;
    for (const TakeOut& takeOut : takeOuts) {
        const QString tool = VolumeIndex::RunName(takeOut.alias);
        if (!tools.contains(tool))
            tools.append(tool);
        QStringList& names = nodes[tool];
        if (!names.contains(takeOut.node->name))
            names.append(takeOut.node->name);
    }
    QStringList runs;
    for (const QString& tool : std::as_const(tools))
        runs.append(Tr("%1 on %2").arg(tool, FewNamed(nodes[tool])));
    return runs;
}

bool SnapshotRestore::TakingOutAgreed() const
{
    QStringList lines;
    for (const QString& run : RunsTakenOut())
        lines.append(QStringLiteral(" * ") + run);
    const QString text =
        Tr("These runs were recorded after the snapshot was taken.  The restore takes them out as Clean does: "
           "their records go, and so do the files that only they name.\n\n%1\n\nTake them out and restore the "
           "snapshot?")
            .arg(lines.join(QLatin1Char('\n')));
    return UserDialogs::Question(VorlGui::GetInstance(), Tr("Restore Snapshot"), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void SnapshotRestore::TakeOutRuns() const
{
    Volume* volume = VolumeIndex::MainVolume();
    // A run's record goes for every channel at once, and with it the files
    // only it names in each: those of every channel it recorded outputs
    // in, and of the channels restored (where its outputs common to every
    // channel lie).
    QList<AliasType> aliases;
    for (const TakeOut& takeOut : takeOuts) {
        if (!aliases.contains(takeOut.alias))
            aliases.append(takeOut.alias);
    }
    try {
        for (const AliasType alias : std::as_const(aliases)) {
            QList<VolumeIndex*> nodes;
            QStringList channels;
            for (const TakeOut& takeOut : takeOuts) {
                if (takeOut.alias != alias)
                    continue;
                AppendUnique(channels, {takeOut.channel.isEmpty() ? Volume::CurrentChannel() : takeOut.channel});
                if (nodes.contains(takeOut.node))
                    continue;
                nodes.append(takeOut.node);
                const int position = takeOut.node->IndexOf(alias);
                if (position < 0)
                    continue;
                for (const QString& channel : takeOut.node->toolsRun.at(position).outputValues.keys()) {
                    if (!channel.isEmpty() && channel != QLatin1String("*"))
                        AppendUnique(channels, {channel});
                }
            }
            channels.sort();
            volume->CleanToolAlias(nodes, ToolAlias::FindAlias(alias), channels);
        }
    } catch (const QString& text) {
        throw text + QLatin1Char('\n') + Tr("Nothing was restored.");
    }
}

void SnapshotRestore::ListRuns(bool keepListed) const
{
    QList<QPair<VolumeIndex*, StoredVolumeFile::Runs>> runs;
    for (const Step& step : steps)
        runs.append({step.node, step.runs});
    VolumeIndex::MainVolume()->ListRestoredRuns(runs, keepListed);
}

bool SnapshotRestore::Run()
{
    if (steps.isEmpty())
        return true;
    // Asked before the root's turn: no other window waits on the answer.
    if (!takeOuts.isEmpty() && !TakingOutAgreed())
        return false;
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
    TakeOutRuns();
    // An index file that names a run its volume file does not list reads
    // as another volume file's, kept aside and never rerun here: as a save
    // does, the volume file first lists the restored runs beside those it
    // lists now, then the copies go in place, then it lists the restored
    // runs alone. The files a cut-short restore has put in place are the
    // snapshot's, under the names the runs give them.
    ListRuns(true);
    // Each copy replaces its file atomically: a failed one leaves the file
    // as it was.
    const auto put = [](const QString& destination, const std::function<void()>& write) {
        try {
            write();
        } catch (const QString& reason) {
            throw CopyFailedText(destination) + QLatin1Char(' ') + reason;
        }
    };
    int restored = 0;
    try {
        for (const Step& step : std::as_const(steps)) {
            for (const File& output : step.outputs) {
                put(output.destination,
                    [&]() { FileDoor::CopyPlain(step.snapshot, output.copy, root, output.destination); });
            }
            put(step.indexFile, [&]() { FileDoor::Write(root, step.indexFile, step.document, QString()); });
            // Read again as a re-read: the restored file's output lists
            // replace those recorded since, and its runs the volume no
            // longer listed (cleaned since) are the node's own again.
            step.node->MarkUnread();
            step.node->EnsureLoaded(VolumeIndex::ADOPT_UNLISTED);
            ++restored;
        }
        ListRuns(false);
    } catch (const QString& text) {
        throw text + QLatin1Char('\n') + Report(restored);
    }
    QList<VolumeIndex*> nodes;
    for (const Step& step : std::as_const(steps))
        nodes.append(step.node);
    volume->RunsChanged(nodes);
    // The strip's bars count the recorded outputs: a run taken out or
    // brought back changes the share of every step it belongs to.
    if (Pipeline* pipeline = volume->GetPipeline())
        pipeline->RefreshProgress();
    return true;
}

QStringList SnapshotRestore::Labels() const
{
    QSet<QString> places;
    for (const Step& step : steps)
        places.insert(step.from);
    // Several channels restore one node several times.
    const bool several = places.size() > 1;
    QStringList labels;
    for (const Step& step : steps)
        labels.append(several ? step.from + QLatin1Char('/') + step.node->name : step.node->name);
    return labels;
}

QString SnapshotRestore::Done() const
{
    QStringList places;
    for (const Step& step : steps) {
        const QString place = Native(step.snapshot.absolutePath());
        if (!places.contains(place))
            places.append(place);
    }
    return Tr("Restored from %1: %2.").arg(places.join(QLatin1String(", ")), FewNamed(Labels()));
}

QString SnapshotRestore::Report(int restored) const
{
    const QStringList labels = Labels();
    const QStringList back = labels.mid(0, restored);
    const QStringList left = labels.mid(restored);
    const QString none = Tr("none");
    return Tr("Restored: %1.  Not restored, or only in part: %2.")
        .arg(back.isEmpty() ? none : back.join(QLatin1String(", ")), left.join(QLatin1String(", ")));
}

void Volume::ListRestoredRuns(const QList<QPair<VolumeIndex*, StoredVolumeFile::Runs>>& runs, bool keepListed)
{
    StoredVolumeFile file = stored;
    bool changed = false;
    for (const auto& [node, restored] : runs) {
        StoredVolumeFile::Node* entry = file.Find(node->serial);
        if (!entry)
            continue;
        StoredVolumeFile::Runs listed = restored;
        if (keepListed) {
            for (const auto& run : std::as_const(entry->runs)) {
                if (!StoredVolumeFile::HasAlias(listed, run.first))
                    listed.append(run);
            }
        }
        if (entry->runs != listed) {
            entry->runs = listed;
            changed = true;
        }
    }
    if (!changed)
        return;
    WriteStored(file);
    stored = file;
    for (const auto& [node, restored] : runs) {
        if (const StoredVolumeFile::Node* entry = stored.Find(node->serial))
            node->storedRuns = entry->runs;
    }
}
