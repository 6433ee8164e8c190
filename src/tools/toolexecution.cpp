// Running a tool: the indices and channels of a run, skipping what is done or
// missing, command lines per index (or per image), expected outputs, and the
// queued tasks.
#include "internaltools/internaltool.h"
#include "internaltools/internaltoolfactory.h"
#include "internaltools/snapshot.h"
#include "tools/outputinformation.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "tools/toolflag.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace {

struct RunPair
{
    VolumeIndex* index;
    QString channel;
};

QString Tr(const char* text)
{
    return QCoreApplication::translate("Tool", text);
}

// Whether existing outputs keep a pair from running under the clean policy.
bool SkipDone(bool userRequest)
{
    switch (cleanType) {
    case 0:
        return false;
    case 1:
        return !userRequest;
    default:
        return true;
    }
}

} // namespace

void Tool::Run(bool askUserInput, bool userRequest, bool runOnAllSlices)
{
    VorlGui* gui = VorlGui::GetInstance();
    Volume* volume = gui->GetVolume();
    volume->VolumeDir();
    if (execType == EXEC_NONE)
        return;
    // A read-only window runs what writes nothing into the volume: the
    // channel and downsample selection, which changes only what the window
    // shows, and the export and the snapshot, which write elsewhere (the
    // door refuses them every write under the root, a snapshot's restore
    // included).
    if (toolType != EXPORT && toolType != SNAPSHOT && toolType != SELECT_CHANNEL)
        volume->RefuseWhileReadOnly(Tr("%1 was not run.  ").arg(name));
    // A window that another window saved over since it read the volume
    // queues nothing: its runs could write over files that window's runs
    // name. Each task checks again as it starts and ends.
    const QString refusal = gui->OutputsRefusal(nullptr);
    if (!refusal.isEmpty())
        throw Tr("%1 was not run.  ").arg(name) + refusal;
    if (!currentAlias)
        currentAlias = GetAlias(0);
    // Without a channel a tool that works on a channel's images has no
    // directory to read or write: every task would fail on its own.
    if (!volume->GetChannelList().isEmpty() && gui->GetSelectedChannels(false).isEmpty()
        && NeedsChannel(currentAlias->CustomArgs())) {
        throw Tr("%1 was not run.  No channel is checked: check the channels to run it on, then run it again.")
            .arg(name);
    }

    QList<VolumeIndex*> indices = VorlGui::GetSelectedIndices(runOnSection, runOnAllSlices);
    if (indices.isEmpty() && currentAlias && currentAlias->Id() != 0)
        indices = VorlGui::GetSelectedIndices(runOnSection, true);

    QStringList channels;
    if (runPerChannel)
        channels = gui->GetSelectedChannels(false);
    if (channels.isEmpty())
        channels = QStringList{QString()};
    const QString downsample = Volume::CurrentDownsample();
    const AliasType word = currentAlias->aliasType;

    QList<RunPair> pairs;
    // A slice listed twice (itself and through its section) runs once.
    QSet<QPair<VolumeIndex*, QString>> seen;
    int upToDate = 0;
    int missing = 0;
    for (VolumeIndex* index : std::as_const(indices)) {
        for (const QString& channel : std::as_const(channels)) {
            volume->ChannelChanged(channel);
            const QString current = Volume::CurrentChannel();
            bool valid = index->HasValidDirectory(current, downsample);
            if (!valid && runOnSection) {
                const Slice* last = VolumeIndex::ResolveSlice(index, true);
                const Slice* first = VolumeIndex::ResolveSlice(index, false);
                valid = last && first && last->HasValidDirectory(current, downsample)
                        && first->HasValidDirectory(current, downsample);
            }
            const bool done = index->HasOutputs(word, current) && SkipDone(userRequest);
            if (valid) {
                if (done)
                    ++upToDate;
                else if (!seen.contains({index, channel})) {
                    seen.insert({index, channel});
                    pairs.append({index, channel});
                }
            } else {
                if (runOnSection || index->indexType != VolumeIndex::SECTION)
                    ++missing;
                if (done)
                    ++upToDate;
            }
        }
    }

    if (!pairs.isEmpty() || singleRun) {
        QList<VolumeIndex*> runIndices;
        for (const RunPair& pair : std::as_const(pairs))
            runIndices.append(pair.index);
        selection = &runIndices;
        // A restore replaces the volume's files at once on OK: File > Save
        // Snapshot... asks for one only when the user ticks it each time,
        // never because the last run did.
        if (toolType == SNAPSHOT && askUserInput && currentAlias->Id() == 0) {
            if (ToolFlag* restore = currentAlias->CustomArgs().value(QStringLiteral("-restore")))
                restore->checked = false;
        }
        const bool accepted = ExecuteSettingsDialog(currentAlias->CustomArgs(), askUserInput, false);
        selection = nullptr;
        if (!accepted) {
            gui->OutputMessage(Tr("\nProcess canceled"), 1);
            return;
        }

        const QString program = toolsInPath ? processName : Volume::ToolsDir(false).absoluteFilePath(processName);
        // Every task of the run is built before any is queued: a failure
        // thrown while arguments are built leaves nothing of the run queued.
        QList<PendingTask> tasks;
        const bool lastOnly = controlCount == -1 || singleRun;
        for (int i = 0; i < pairs.size(); ++i) {
            if (lastOnly && i != pairs.size() - 1)
                continue;
            volume->ChannelChanged(pairs.at(i).channel);
            RunOnIndex(currentAlias->CustomArgs(), pairs.at(i).index, tasks);
        }
        if (pairs.isEmpty() && singleRun)
            RunOnIndex(currentAlias->CustomArgs(), nullptr, tasks);
        // The snapshot tool's one task holds the last selected section and
        // the sections it is registered to; the other selected sections and
        // the slices selected on their own are added after them, or a
        // section on another branch of the registration, or a slice, was
        // left out unseen.
        if (toolType == SNAPSHOT && !runOnAllSlices) {
            const QList<Section*> sections = gui->GetSelectedSections(false);
            for (PendingTask& task : tasks) {
                for (Section* section : sections) {
                    if (!task.indicesToUpdate.contains(section))
                        task.indicesToUpdate.append(section);
                }
                for (Slice* slice : gui->GetSelectedSlices(false)) {
                    if (!sections.contains(slice->parent) && !task.indicesToUpdate.contains(slice)
                        && !task.indicesToUpdate.contains(slice->parent))
                        task.indicesToUpdate.append(slice);
                }
            }
        }
        // A snapshot restore is no queued task: it may ask the user, and it
        // takes out the runs recorded since the snapshot as Clean does, here
        // on this thread, where nodes and boxes live.
        if (toolType == SNAPSHOT && std::any_of(tasks.cbegin(), tasks.cend(), [](const PendingTask& task) {
                return Snapshot::Restores(task.arguments);
            })) {
            volume->ChannelChanged(QString());
            for (const PendingTask& task : std::as_const(tasks))
                Snapshot::Restore(task.arguments, task.indicesToUpdate);
            return;
        }
        // Internal tools are made for every task first, for the same reason.
        QList<InternalTool*> internalTools;
        if (execType == EXEC_FUNCTION || execType == EXEC_FUNCTION_TERMINAL) {
            try {
                for (int i = 0; i < tasks.size(); ++i)
                    internalTools.append(CreateInternalTool(processName));
            } catch (...) {
                qDeleteAll(internalTools);
                throw;
            }
        }
        for (int i = 0; i < tasks.size(); ++i) {
            volume->ChannelChanged(tasks.at(i).channel);
            Queue(program, tasks.at(i), internalTools.value(i, nullptr));
        }
        const int queued = int(tasks.size());
        volume->ChannelChanged(QString());

        if (queued > 0) {
            OutputInformation::Instance()->ProcessStarted(queued > 1);
            if (!inPipeline)
                gui->RunQueue();
        } else if (!inPipeline) {
            VorlGui::ShowMessage(gui, Tr("Errors"),
                                 Tr("Process could not be run, not enough control sections or slices to run."));
        }
        return;
    }

    if (!inPipeline || missing > 0) {
        QString text = Tr("The following errors were encountered while trying to run:");
        if (upToDate > 0) {
            text += Tr("\n\n * The selected slices are up to date.  ")
                    + Tr("There is no more to be done with these slices at this time.");
        }
        if (missing > 0) {
            text += Tr("\n\n * Some of the selected slices did not contain ")
                    + Tr("the requested channels or downsample.");
        }
        if (upToDate == 0 && missing == 0) {
            text += Tr("\n\n * No slices were selected.  Please select a valid ")
                    + (runOnSection ? Tr("section.") : Tr("slice."));
        }
        VorlGui::ShowMessage(gui, Tr("Errors"), text);
        return;
    }
    gui->OutputMessage(Tr("Pipeline up to date.\n"), 1);
}

int Tool::RunOnIndex(FlagTable& aliasFlags, VolumeIndex* index, QList<PendingTask>& tasks)
{
    const QString channel = Volume::CurrentChannel();

    QStringList images;
    if (runPerImage) {
        if (Slice* slice = VolumeIndex::ResolveSlice(index, false))
            images = slice->ImageList(channel, Volume::CurrentDownsample());
    } else {
        images = QStringList{QString()};
    }

    QList<VolumeIndex*> indicesToUpdate;
    QHash<const VolumeIndex*, ChannelOutputs> expectedOfChain;
    if (index) {
        indicesToUpdate.append(index);
        if (controlCount == -1 || singleRun) {
            const Section* section = VolumeIndex::GetSection(index);
            QSet<VolumeIndex*> chain{index};
            for (VolumeIndex* control = section ? section->GetControl() : nullptr; control && !chain.contains(control);
                 control = control->GetControl()) {
                chain.insert(control);
                indicesToUpdate.prepend(control);
                if (currentAlias)
                    expectedOfChain.insert(control, ExpectedOutputs(aliasFlags, control));
            }
        }
    }
    const ChannelOutputs expected = currentAlias && index ? ExpectedOutputs(aliasFlags, index) : ChannelOutputs();

    QList<PendingTask> built;
    for (const QString& image : std::as_const(images)) {
        QStringList arguments;
        for (ToolFlag* flag : aliasFlags) {
            if (!InEffect(flag)->AppendArguments(arguments, index, image, this))
                return 0;
        }
        built.append({arguments, indicesToUpdate, expected, expectedOfChain, channel});
    }
    tasks += built;
    return int(built.size());
}

ChannelOutputs Tool::ExpectedOutputs(const FlagTable& aliasFlags, VolumeIndex* node, bool switchedOff) const
{
    const QString channel = Volume::CurrentChannel();
    const QString key = runPerChannel ? channel : QStringLiteral("*");
    ChannelOutputs expected;
    expected.insert(key, {});
    const QList<ToolData> produced = GetOutputs(channel, node, false);
    for (int i = 0; i < produced.size(); ++i) {
        const ToolData& output = produced.at(i);
        const ToolData& declared = outputs.at(i);
        // Named after a control section that the node does not have (the
        // root of a chain): the run writes no file of that name.
        const QString pattern = ToolData::VariantText(declared.value);
        if (!node->GetControl() && (pattern.contains(QLatin1String("[-1]")) || pattern.contains(QLatin1String("[1]"))))
            continue;
        // An output that only switched-off flags write is not written (an
        // assembled image's mask without "-mask"). One that its flag writes
        // into a channel of its own is recorded under that channel, where its
        // tagged path resolves to the file written.
        bool named = false;
        bool written = false;
        QString outputChannel;
        for (ToolFlag* flag : aliasFlags) {
            const ToolFlag* used = InEffect(flag);
            if (used->Writes(declared, this)) {
                named = true;
                written |= used->checked || used->required;
            }
            if (flag->name == output.name && outputChannel.isEmpty())
                outputChannel = flag->OutputChannel(node);
        }
        if (named && !written && !switchedOff)
            continue;
        expected[outputChannel.isEmpty() ? key : outputChannel].append(output);
    }
    return expected;
}

ToolFlag* Tool::InEffect(ToolFlag* flag) const
{
    return overrideArgs && overrideArgs->contains(flag->flag) ? overrideArgs->value(flag->flag) : flag;
}

void Tool::Queue(const QString& program, const PendingTask& task, InternalTool* internalTool)
{
    VorlGui* gui = VorlGui::GetInstance();
    QueuedTask* queued =
        internalTool ? gui->QueueFunction(internalTool, task.arguments, processName, currentAlias,
                                          task.indicesToUpdate, task.expected, -1)
                     : gui->QueueProcess(program, task.arguments, processName, currentAlias, task.indicesToUpdate,
                                         task.expected, -1);
    queued->outputsOfChain = task.expectedOfChain;
}

QList<ToolData> Tool::GetOutputs(const QString& channel, VolumeIndex* index, bool onlyEnabled) const
{
    QList<ToolData> produced;
    for (const ToolData& output : outputs) {
        if (onlyEnabled && !output.enabled)
            continue;
        ToolData copy = output;
        copy.SetAlias(currentAlias);
        copy.Substitute(channel, index, QString());
        produced.append(copy);
    }
    return produced;
}

ChannelOutputs Tool::MatchingOutputs(ToolAlias* upstream) const
{
    QList<ToolData> named;
    QList<ToolData> others;
    const Tool* source = upstream ? upstream->BaseTool() : nullptr;
    if (!source)
        return {};
    for (const ToolData& input : inputs) {
        for (const ToolData& output : source->outputs) {
            if (input.type != output.type)
                continue;
            ToolData copy = output;
            copy.aliasType = upstream->aliasType;
            (input.name == output.name ? named : others).append(copy);
        }
    }
    ChannelOutputs matching;
    for (const ToolData& output : std::as_const(named))
        matching[output.type].append(output);
    for (const ToolData& output : std::as_const(others))
        matching[output.type].append(output);
    return matching;
}
