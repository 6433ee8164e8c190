#include "tools/pipeline.h"

#include "tools/tool.h"
#include "tools/toolalias.h"
#include "workbench/vorlgui.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Aliases are process-wide while step ids are per pipeline, so two live
// pipelines can hold the same step; a step is deleted with the last of them.
QList<const Pipeline*>& LivePipelines()
{
    static QList<const Pipeline*> pipelines;
    return pipelines;
}

} // namespace

Pipeline::Pipeline()
{
    LivePipelines().append(this);
}

Pipeline::~Pipeline()
{
    LivePipelines().removeOne(this);
    ClearWidgets();
    for (ToolAlias* alias : std::as_const(aliasList))
        ReleaseStep(alias);
    aliasList.clear();
}

bool Pipeline::SharedStep(const ToolAlias* alias) const
{
    for (const Pipeline* other : std::as_const(LivePipelines())) {
        if (other != this && other->HasAlias(alias))
            return true;
    }
    return false;
}

void Pipeline::ReleaseStep(ToolAlias* alias)
{
    if (SharedStep(alias))
        return;
    ToolAlias::aliasTable.remove(alias->aliasType.Word());
    delete alias;
}

int Pipeline::AddTool(Tool* tool, FlagTable* customArgs, int id, bool executeSettings)
{
    // Step ids are 1 to 32767: 0 is the tool's own alias, and the id is the
    // low half of the alias word. Any other id asks for a new one.
    int stepId = id >= 1 && id <= maxStepId ? id : 0;
    if (stepId != 0) {
        if (!aliasIds.contains(tool) || aliasIds.value(tool) < stepId)
            aliasIds.insert(tool, stepId);
    } else {
        stepId = NewStepId(tool);
    }
    ToolAlias* alias = tool->GetAlias(stepId);
    alias->SetupActions();
    aliasList.append(alias);
    if (customArgs) {
        alias->customArgs.DeleteAll();
        alias->customArgs = *customArgs;
    }
    if (executeSettings)
        alias->ExecuteSettings(false, true);
    return int(aliasList.size()) - 1;
}

int Pipeline::NewStepId(Tool* tool)
{
    const int next = aliasIds.value(tool, 0) + 1;
    if (next <= maxStepId) {
        aliasIds.insert(tool, next);
        return next;
    }
    // Past the last id, never wrapped into the own alias or a negative one:
    // the lowest id that no alias of the tool holds.
    for (int free = 1; free <= maxStepId; ++free) {
        if (!ToolAlias::FindAlias(AliasType(tool->toolType, free)))
            return free;
    }
    throw tr("The pipeline cannot take another step of %1: every step id is in use.").arg(tool->name);
}

void Pipeline::RemoveAlias(int index)
{
    ToolAlias* alias = aliasList.takeAt(index);
    ReleaseStep(alias);
}

bool Pipeline::MoveAlias(int from, int to)
{
    ToolAlias* alias = aliasList.at(from);
    aliasList.move(from, qBound(0, to, int(aliasList.size()) - 1));
    const int position = int(aliasList.indexOf(alias));
    alias->ReinsertActions(AliasAt(position + 1));
    return alias->ExecuteSettings(false, true);
}

ToolAlias* Pipeline::AliasAt(int index) const
{
    return aliasList.value(index, nullptr);
}

int Pipeline::IndexOf(AliasType word) const
{
    for (int i = 0; i < aliasList.size(); ++i) {
        if (aliasList.at(i)->aliasType == word)
            return i;
    }
    return -1;
}

bool Pipeline::HasAlias(const ToolAlias* alias) const
{
    return aliasList.contains(const_cast<ToolAlias*>(alias));
}

Pipeline* Pipeline::Holding(const ToolAlias* alias)
{
    for (const Pipeline* pipeline : std::as_const(LivePipelines())) {
        if (pipeline->HasAlias(alias))
            return const_cast<Pipeline*>(pipeline);
    }
    return nullptr;
}

QList<ToolAlias*> Pipeline::AliasesOfType(AliasType word) const
{
    QList<ToolAlias*> aliases;
    if (ToolAlias* own = ToolAlias::FindAlias(AliasType(word.Type(), 0)))
        aliases.append(own);
    for (ToolAlias* step : aliasList) {
        if (step->aliasType.Type() == word.Type())
            aliases.append(step);
    }
    return aliases;
}

void Pipeline::Run(bool userRequest, bool runOnAllSlices)
{
    if (aliasList.isEmpty())
        return;
    runIndex = 0;
    RunNext(userRequest, runOnAllSlices);
}

bool Pipeline::RunNext(bool userRequest, bool runOnAllSlices)
{
    if (!IsRunning())
        return false;
    ToolAlias* step = aliasList.at(runIndex);
    Tool* tool = step->BaseTool();
    tool->inPipeline = true;
    try {
        step->Run(false, userRequest, runOnAllSlices);
    } catch (...) {
        // A step that cannot start ends the run.
        tool->inPipeline = false;
        Stop();
        throw;
    }
    tool->inPipeline = false;
    ++runIndex;
    if (VorlGui* gui = VorlGui::GetInstance())
        gui->RunQueue();
    return true;
}

bool Pipeline::IsRunning() const
{
    return runIndex >= 0 && runIndex < aliasList.size();
}

QHash<QString, QList<QVariant>> Pipeline::UpstreamOutputs(ToolAlias* step) const
{
    QHash<QString, QList<QVariant>> upstream;
    const int position = int(aliasList.indexOf(step));
    if (position < 0)
        return upstream;
    for (int earlier = position - 1; earlier >= 0; --earlier) {
        const ChannelOutputs matching = step->MatchingOutputs(aliasList.at(earlier));
        for (auto type = matching.cbegin(); type != matching.cend(); ++type) {
            for (const ToolData& output : type.value())
                upstream[type.key()].append(QVariant::fromValue(output));
        }
    }
    return upstream;
}

void Pipeline::LoadDefault()
{
    for (int uid : {1, 2, 3, 5, 6, 7, 9}) {
        if (Tool* tool = Tool::GetTool(uid))
            AddTool(tool, nullptr, 0, true);
    }
    Refresh();
}

void Pipeline::ReadXml(QXmlStreamReader& reader)
{
    // Steps read from a file get their settings widgets when first needed:
    // building each one's dialog here, over the outputs of every step before
    // it, made a long pipeline take minutes to read. The record's values wait
    // in the flag elements; whether a step finds its inputs is settled from
    // the output types of the steps before it.
    QSet<QString> upstreamTypes;
    QHash<const Tool*, QSet<QString>> diskTypes;
    for (;;) {
        FlagTable flags;
        int marker = -1;
        ToolAlias* alias = Tool::ReadTool(reader, &marker, true, &flags);
        if (!alias) {
            flags.DeleteAll();
            if (marker == -1)
                break;
            continue;
        }
        // A record naming a step that is already in the list becomes a new
        // step with the next free id, never the same alias twice.
        Tool* tool = alias->BaseTool();
        ToolAlias* step = AliasAt(AddTool(tool, &flags, HasAlias(alias) ? 0 : alias->Id(), false));
        step->ready = tool->InputsOffered(step, upstreamTypes, diskTypes);
        for (const ToolData& output : std::as_const(tool->outputs))
            upstreamTypes.insert(output.type);
    }
    Refresh();
}

void Pipeline::WriteXml(QXmlStreamWriter& writer)
{
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Tools"));
    for (ToolAlias* step : std::as_const(aliasList)) {
        Tool* tool = step->BaseTool();
        tool->currentAlias = step;
        // A step whose settings were never built writes what it read.
        tool->WriteXml(writer, step->SettingsBuilt());
        tool->currentAlias = nullptr;
    }
    writer.writeEndElement();
    writer.writeEndDocument();
}
