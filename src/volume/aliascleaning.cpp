#include "volume/aliascleaning.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "tools/toolflag.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("AliasCleaning", text);
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString StaleIndexText(const VolumeIndex* node)
{
    return Tr("Nothing was cleaned: the index file %1 was changed on disk since this window read or wrote it, "
              "perhaps by another window on the same volume.  This window keeps what it holds: open the volume "
              "again to see what the file holds now (this window's unsaved changes are then dropped), then clean "
              "again.")
        .arg(Native(node->savePath));
}

// Runs `work` with `channel` as the current channel: a tool's outputs and
// the tags of its paths are those of the current channel. Only the GUI
// thread cleans and restores, while no task runs.
template <typename Work>
void InChannel(const QString& channel, Work work)
{
    const auto restore = qScopeGuard([previous = Volume::currentChannel]() { Volume::currentChannel = previous; });
    Volume::currentChannel = channel;
    work();
}

} // namespace

AliasCleaning::AliasCleaning(ToolAlias* alias, const QDir& root, const QString& volumeFile,
                             const QStringList& channels)
    : alias(alias)
    , root(root)
    , cleaned(channels.isEmpty() ? QStringList{Volume::CurrentChannel()} : channels)
    , others(root, volumeFile)
{
}

QStringList AliasCleaning::Channels(VolumeIndex* node) const
{
    // A run records an output that one of its flags writes into a channel of
    // its own ("Tiled_C01" for the current "C01") under that channel, where
    // its path resolves to the file written: those go with the current one.
    QStringList channels{Volume::CurrentChannel()};
    for (const ToolFlag* flag : alias->CustomArgs()) {
        const QString own = flag->OutputChannel(node);
        if (!own.isEmpty() && !channels.contains(own))
            channels.append(own);
    }
    return channels;
}

QStringList AliasCleaning::DeclaredFiles(ToolAlias* alias, VolumeIndex* node, const QString& channel)
{
    if (!alias)
        return {};
    Tool* tool = alias->BaseTool();
    const auto restore = qScopeGuard([tool, previous = tool->currentAlias]() { tool->currentAlias = previous; });
    tool->currentAlias = alias;
    QStringList files;
    InChannel(channel, [&]() { files = node->NamedFiles(tool->ExpectedOutputs(alias->CustomArgs(), node, true)); });
    return files;
}

void AliasCleaning::Look(VolumeIndex* node)
{
    try {
        node->EnsureLoaded();
    } catch (const QString& text) {
        // A node whose index file cannot be read keeps its run.
        refused.append(text);
        return;
    }
    const int position = node->IndexOf(alias->aliasType);
    if (!node->readProblem.isEmpty() || position < 0)
        return;
    // The index files whose runs change: the node's, and its section's
    // when that carries the run for its slices.
    const QList<const VolumeIndex*> changed{node, Carrier(node)};
    for (const VolumeIndex* each : changed) {
        if (each && !each->IndexFileAsKnown())
            throw StaleIndexText(each);
    }
    const ToolRun& run = node->toolsRun.at(position);
    QStringList files;
    QStringList declared;
    for (const QString& current : std::as_const(cleaned)) {
        InChannel(current, [&]() {
            ChannelOutputs recorded;
            for (const QString& channel : Channels(node))
                recorded.insert(channel, run.Outputs(channel));
            files += node->NamedFiles(recorded, &refused);
        });
        declared += DeclaredFiles(alias, node, current);
    }
    files.removeDuplicates();

    Take take;
    take.node = node;
    const QString listing = others.ListingRun(node->savePath, alias->aliasType);
    if (!listing.isEmpty()) {
        take.keptAside = true;
        for (const QString& file : std::as_const(files)) {
            kept.append(Tr("%1: another volume file of this volume, %2, lists the run on %3, which was taken out of "
                           "this one only")
                            .arg(Native(file), Native(listing), node->name));
        }
    } else {
        const QSet<QString> declaredSet(declared.cbegin(), declared.cend());
        for (const QString& file : std::as_const(files)) {
            if (declaredSet.contains(file))
                take.files.append(file);
            else
                kept.append(Tr("%1: not an output that %2 writes on %3")
                                .arg(Native(file), VolumeIndex::RunName(alias->aliasType), node->name));
        }
    }
    takes.append(take);
}

void AliasCleaning::CarryOut()
{
    for (const Take& take : std::as_const(takes)) {
        for (const QString& file : take.files) {
            // Only files of this volume are ever deleted, and a link as
            // itself; a path that leads out of it is refused alone, the
            // rest is cleaned.
            try {
                const QString confined = PathGuard::Confine(root, file);
                if (!QFileInfo(confined).isDir() || QFileInfo(confined).isSymLink())
                    FileDoor::Remove(root, confined);
            } catch (const QString& text) {
                refused.append(text);
            }
        }
        Forget(take.node, take.keptAside);
    }
}

Section* AliasCleaning::Carrier(VolumeIndex* node) const
{
    Section* section = node->indexType == VolumeIndex::SLICE ? static_cast<Slice*>(node)->parent : nullptr;
    const int position = section ? section->IndexOf(alias->aliasType) : -1;
    return position >= 0 && !section->toolsRun.at(position).sectionRun ? section : nullptr;
}

void AliasCleaning::Forget(VolumeIndex* node, bool keptAside)
{
    const int position = node->IndexOf(alias->aliasType);
    if (position < 0)
        return;
    const ToolRun run = node->toolsRun.at(position);
    if (keptAside)
        node->unlistedRuns.append(run);
    if (node->indexType != VolumeIndex::SLICE) {
        node->RemoveToolRun(run);
        return;
    }
    auto* slice = static_cast<Slice*>(node);
    Section* section = Carrier(slice);
    if (!slice->RemoveToolRun(run) || !slice->parent)
        return;
    int& count = slice->parent->sliceRunCounts[run.aliasType];
    count = qMax(0, count - 1);
    if (!section)
        return;
    // Its copy goes with the slice's run, kept aside as well where the
    // other volume file lists it for the section.
    const ToolRun copy = section->toolsRun.at(section->IndexOf(alias->aliasType));
    section->RemoveToolRun(copy);
    if (keptAside && !others.ListingRun(section->savePath, alias->aliasType).isEmpty())
        section->unlistedRuns.append(copy);
}

QString AliasCleaning::KeptReport() const
{
    if (kept.isEmpty())
        return QString();
    return Tr("Cleaning %1 kept these files, which its runs name:\n%2")
        .arg(VolumeIndex::RunName(alias->aliasType), kept.join(QLatin1Char('\n')));
}
