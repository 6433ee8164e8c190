// The record of tool runs on a volume node: queries, recording and merging.
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"

#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// The default pipeline of the open volume, or null when there is none yet.
// Recording never creates it: runs are recorded under the volume lock, and
// making a pipeline builds widgets and asks for the selection.
Pipeline* DefaultPipeline()
{
    VorlGui* gui = VorlGui::GetInstance();
    if (!gui || !gui->GetVolume())
        return nullptr;
    return gui->GetVolume()->defaultPipeline;
}

QString ToolNameOf(const ToolAlias* alias)
{
    return alias && alias->BaseTool() ? alias->BaseTool()->name : QString();
}

} // namespace

int VolumeIndex::IndexOf(AliasType alias) const
{
    for (int i = 0; i < toolsRun.size(); ++i) {
        if (toolsRun.at(i).aliasType == alias)
            return i;
    }
    return -1;
}

QList<int> VolumeIndex::IndicesOfType(AliasType alias) const
{
    QList<int> positions;
    for (int i = 0; i < toolsRun.size(); ++i) {
        if (toolsRun.at(i).aliasType.Type() == alias.Type())
            positions.append(i);
    }
    return positions;
}

bool VolumeIndex::HasOutputs(AliasType alias, const QString& channel) const
{
    const int position = IndexOf(alias);
    return position >= 0 && toolsRun.at(position).HasChannel(channel);
}

int VolumeIndex::HighestTool(const QStringList& channels) const
{
    for (int i = toolsRun.size() - 1; i >= 0; --i) {
        const ToolRun& run = toolsRun.at(i);
        bool all = true;
        for (const QString& channel : channels) {
            if (!run.HasChannel(channel)) {
                all = false;
                break;
            }
        }
        if (all)
            return run.aliasType.Type();
    }
    return 0;
}

QList<ToolData> VolumeIndex::GetOutputs(AliasType alias, const QString& channel, bool allOfType)
{
    EnsureLoaded();
    const QList<int> positions = allOfType ? IndicesOfType(alias) : QList<int>{IndexOf(alias)};
    QList<ToolData> outputs;
    for (int position : positions) {
        if (position >= 0 && position < toolsRun.size())
            outputs += toolsRun.at(position).Outputs(channel);
    }
    return outputs;
}

ToolData VolumeIndex::GetInput(const ToolData& input, const QString& channel, bool allOfType)
{
    ToolAlias* alias = input.Alias();
    if (!alias) {
        throw QCoreApplication::translate("VolumeIndex",
                                          "This tool cannot continue.  The input %1 names no tool of the "
                                          "tool list that could have produced it.")
            .arg(input.name);
    }
    if (HasOutputs(alias->aliasType, channel)) {
        const QList<ToolData> outputs = GetOutputs(alias->aliasType, channel, allOfType);
        for (ToolData output : outputs) {
            if (output.type == input.type && output.name == input.name) {
                output.SetAlias(alias);
                return output;
            }
        }
        throw QCoreApplication::translate("VolumeIndex", "Output value could not be found.  Vorl has been "
                                                         "requested for data for a data from ")
            + ToolNameOf(alias) + QCoreApplication::translate("VolumeIndex", " that the tool never produced.");
    }
    throw QCoreApplication::translate("VolumeIndex", "This tool cannot continue.  Input from ") + ToolNameOf(alias)
        + QCoreApplication::translate("VolumeIndex", " is being requested, yet that tool has not yet been run.");
}

void VolumeIndex::RecordRun(AliasType alias, const ChannelOutputs& outputs)
{
    // A file takes its name from the alias that wrote it ("_id_1" for a
    // pipeline step), which a path names only while that alias exists: the
    // record keeps the name as written, also once the step is removed from
    // the pipeline.
    ChannelOutputs named = outputs;
    for (QList<ToolData>& list : named) {
        for (ToolData& output : list) {
            if (VorlPath::IsPath(output.value))
                output.value = QVariant::fromValue(VorlPath{output.toString()});
        }
    }
    const ToolRun run(alias, named, indexType == SECTION);
    switch (indexType) {
    case SECTION:
    case VOLUME:
        InsertToolRun(run);
        break;
    case SLICE: {
        auto* slice = static_cast<Slice*>(this);
        if (slice->parent)
            slice->parent->RecordSliceRun(run, slice);
        else
            InsertToolRun(run);
        break;
    }
    default:
        break;
    }
}

bool VolumeIndex::InsertToolRun(const ToolRun& run)
{
    modified = true;
    // A node holds one record of an alias: a run of it again merges into
    // that record wherever it stands. The records need not stand in the
    // order of the pipeline (steps removed or moved since they ran), so the
    // place a new one would take says nothing of whether one is there.
    const int held = IndexOf(run.aliasType);
    if (held >= 0) {
        ToolRun& record = toolsRun[held];
        // Outputs of the same type, name and alias are kept once. One read
        // from an index file names no alias: when the run again names the
        // same file, it takes the run's alias instead of standing twice.
        for (auto channel = run.outputValues.cbegin(); channel != run.outputValues.cend(); ++channel) {
            QList<ToolData>& existing = record.outputValues[channel.key()];
            for (const ToolData& output : run.Outputs(channel.key())) {
                if (existing.contains(output))
                    continue;
                const auto read = std::find_if(existing.begin(), existing.end(), [&output](const ToolData& held) {
                    return !held.aliasType.NamesAlias() && held.type == output.type && held.name == output.name
                           && held.toString() == output.toString();
                });
                if (read != existing.end())
                    *read = output;
                else
                    existing.append(output);
            }
        }
        return false;
    }
    const Pipeline* pipeline = DefaultPipeline();
    const int position = pipeline ? pipeline->IndexOf(run.aliasType) : -1;

    for (int i = 0; i < toolsRun.size(); ++i) {
        const ToolRun& record = toolsRun.at(i);
        if (record.aliasType.Type() == Tool::NONE)
            continue;
        if (pipeline && position != -1) {
            if (pipeline->IndexOf(record.aliasType) >= position) {
                toolsRun.insert(i, run);
                return true;
            }
            continue;
        }
        if (record.aliasType.Id() != 0 || record.aliasType.Type() > run.aliasType.Type()
            || (record.aliasType.Type() == run.aliasType.Type() && record.aliasType.Id() > run.aliasType.Id())) {
            toolsRun.insert(i, run);
            return true;
        }
    }
    toolsRun.append(run);
    return true;
}

bool VolumeIndex::RemoveToolRun(const ToolRun& run)
{
    const int position = IndexOf(run.aliasType);
    if (position < 0)
        return false;
    toolsRun.removeAt(position);
    modified = true;
    return true;
}
