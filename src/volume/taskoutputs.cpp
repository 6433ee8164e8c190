// Recording what a finished task produced, and listing a run's output paths.
#include "door/filedoor.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>

namespace {

// Translates under the "VolumeIndex" context, the same one the direct translate calls in this file
// use, so all their messages share one context.
QString Tr(const char* text)
{
    return QCoreApplication::translate("VolumeIndex", text);
}

} // namespace

// Names a run for messages: the tool's own name for alias id 0, "Name (pipeline step 3)" for id 3,
// and the raw type and id when the alias or its base tool is not found.
QString VolumeIndex::RunName(AliasType alias)
{
    const ToolAlias* known = ToolAlias::FindAlias(alias);
    const Tool* tool = known ? known->BaseTool() : nullptr;
    if (!tool)
        return Tr("the tool %1 (alias %2)").arg(alias.Type()).arg(alias.Id());
    return alias.Id() == 0 ? tool->name : Tr("%1 (pipeline step %2)").arg(tool->name).arg(alias.Id());
}

// Throws a translated QString before anything changes when the index file could not be read. Every
// channel key except "*" and every output of type "channel" become channels of the open volume
// even when all lists are empty, but the run is recorded only when some list holds an output.
void VolumeIndex::AddTaskOutputs(QueuedTask* task)
{
    // The outputs merge into what the index file holds; a file that cannot be
    // read would lose them at the next save.
    EnsureLoaded();
    if (!readProblem.isEmpty()) {
        throw QCoreApplication::translate("VolumeIndex", "The outputs of %1 were not recorded on %2: %3")
            .arg(task->shortName, name, readProblem);
    }
    const ChannelOutputs& own = task->OutputsOf(this);
    QStringList created;
    bool anyOutput = false;
    // Channel keys in a fixed order: new channels are appended to the list.
    QStringList keys = own.keys();
    keys.sort();
    for (const QString& key : std::as_const(keys)) {
        const QList<ToolData>& outputs = own[key];
        if (key != QLatin1String("*"))
            created.append(key);
        for (const ToolData& output : outputs) {
            if (output.type == QLatin1String("channel"))
                created.append(output.toString());
        }
        anyOutput |= !outputs.isEmpty();
    }
    VorlGui* gui = VorlGui::GetInstance();
    gui->GetVolume()->AddChannels(created);
    gui->RefreshDropdownDialogs();
    if (anyOutput)
        RecordRun(task->alias->aliasType, own);
}

// Collects cleaned absolute paths of all path outputs, resolving those under "*" with an empty
// channel. Non-path values are skipped, and a path whose resolution throws is dropped, its message
// kept in unresolved when that list is given.
QStringList VolumeIndex::NamedFiles(const ChannelOutputs& outputs, QStringList* unresolved)
{
    const QDir root = MainVolume()->VolumeDir();
    QStringList files;
    for (auto channel = outputs.cbegin(); channel != outputs.cend(); ++channel) {
        // Outputs of every channel resolve with the current one.
        const QString resolveWith = channel.key() == QLatin1String("*") ? QString() : channel.key();
        for (const ToolData& output : channel.value()) {
            if (!VorlPath::IsPath(output.value))
                continue;
            try {
                files.append(QDir::cleanPath(root.absoluteFilePath(ResolvePath(output.toString(), resolveWith, true))));
            } catch (const QString& why) {
                // A path that leads out of the root names no file of it.
                if (unresolved)
                    unresolved->append(why);
            }
        }
    }
    return files;
}

// Returns a message for the first run held through another volume file that names one of files. It
// returns empty when files is empty, no such runs are found or none match. Matching is exact
// string comparison, so files should be in the form NamedFiles returns.
QString VolumeIndex::OtherFilesRunNaming(const QStringList& files)
{
    QList<ToolRun> others;
    if (files.isEmpty() || !OtherFilesRuns(others))
        return QString();
    for (const ToolRun& run : std::as_const(others)) {
        for (const QString& named : NamedFiles(run.outputValues)) {
            if (files.contains(named)) {
                return Tr("The index file %1 holds a run of %2 that names %3, saved there through another volume "
                          "file of this volume (perhaps in another window).  Run the tool through that file, or "
                          "clean that run there first.")
                    .arg(QDir::toNativeSeparators(savePath), RunName(run.aliasType), QDir::toNativeSeparators(named));
            }
        }
    }
    return QString();
}

// With allOfType every run whose alias has the same type contributes, otherwise only the exact
// alias. An absent alias gives index -1 and adds nothing. Paths stay as recorded unless absolute
// is set, which resolves each with the channel and downsample against the volume directory.
QStringList VolumeIndex::GetOutputPaths(AliasType alias, const QString& channel, bool absolute, bool allOfType,
                                        const QString& downsample)
{
    EnsureLoaded();
    const QList<int> positions = allOfType ? IndicesOfType(alias) : QList<int>{IndexOf(alias)};
    QStringList paths;
    for (int position : positions) {
        if (position < 0)
            continue;
        for (const ToolData& output : toolsRun.at(position).Outputs(channel)) {
            if (VorlPath::IsPath(output.value))
                paths.append(output.toString());
        }
    }
    if (absolute) {
        const QDir root = MainVolume()->VolumeDir();
        for (QString& path : paths)
            path = root.absoluteFilePath(ResolvePath(path, channel, true, downsample));
    }
    return paths;
}

void VolumeIndex::ScanToolRuns(const QStringList& channels)
{
    // Static, so one lock serialises rescans of every index, not only this one.
    static QMutex rescanMutex;
    QMutexLocker locker(&rescanMutex);
    loaded = true;

    // The alias table in word order, so a rescan records runs reproducibly.
    QList<uint> words = ToolAlias::GetAliasTable().keys();
    std::sort(words.begin(), words.end());
    for (uint word : std::as_const(words)) {
        ToolAlias* alias = ToolAlias::FindAlias(AliasType::FromWord(word));
        Tool* tool = alias ? alias->BaseTool() : nullptr;
        // Tools that run on sections are not scanned on a slice index.
        if (!tool || (tool->runOnSection && indexType == SLICE))
            continue;
        // Per-channel and per-image tools are probed on each given channel; any other tool, or an
        // empty channel list, is probed once under "*".
        QStringList scanChannels;
        if (tool->runPerChannel || tool->runPerImage)
            scanChannels = channels;
        if (scanChannels.isEmpty())
            scanChannels = QStringList{QStringLiteral("*")};

        ChannelOutputs found;
        bool usable = true;
        for (const QString& channel : std::as_const(scanChannels)) {
            // The tool's currentAlias is switched to the scanned alias only for the GetOutputs
            // call and put back afterwards.
            ToolAlias* previous = tool->currentAlias;
            tool->currentAlias = alias;
            const QList<ToolData> outputs = tool->GetOutputs(channel, this, true);
            tool->currentAlias = previous;
            for (ToolData output : outputs) {
                output.SetAlias(alias);
                const QString text = output.toString();
                if (output.type == QLatin1String("channel") && !text.isEmpty() && HasMosaicDir()
                    && QFileInfo(MosaicDir().absoluteFilePath(text)).isDir()) {
                    found[channel].append(output);
                    continue;
                }
                // A value that is neither such a channel nor a path stops this alias: nothing more
                // is recorded for it, though earlier channels stay recorded.
                if (!VorlPath::IsPath(output.value)) {
                    usable = false;
                    break;
                }
                if (!FindFiles(output, channel, false).isEmpty())
                    found[channel].append(output);
            }
            // found accumulates across channels, so each call passes everything found so far, and
            // InsertToolRun merges a repeated alias into its one record.
            if (usable && !found.isEmpty())
                RecordRun(alias->aliasType, found);
        }
    }
}
