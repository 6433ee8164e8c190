/*
 * Builds and drives a batch run. Offered hands each tool one alias, with a step id taken from the
 * top of the range down. EditProperties opens that alias's settings over the kept sections or
 * slices. Start turns the chosen aliases into steps of the batch's own pipeline and deletes the
 * rest. Each run wraps the pipeline in WithKeptSelection, so that the main window reads the
 * batch's selection while a step runs.
 */
#include "workbench/batchrun.h"

#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QScopeGuard>

namespace {

// Batch aliases take ids from the top of the range down, away from the ids
// that pipelines hand out upwards: the default pipeline never meets one of
// them as a step, and their outputs never pass for its steps' outputs.
int FreeStepIdFromTop(const Tool* tool)
{
    // Ids are looked up per tool type, so another tool's alias never blocks an id; if maxStepId is
    // taken for this type, maxStepId - 1 is tried next.
    for (int id = Pipeline::maxStepId; id >= 1; --id) {
        if (!ToolAlias::FindAlias(AliasType(tool->toolType, id)))
            return id;
    }
    throw QCoreApplication::translate("BatchRun", "The batch cannot take another step of %1: every step id is in use.")
        .arg(tool->name);
}

void DeleteAlias(ToolAlias* alias)
{
    // The alias leaves the global table before it is freed, so FindAlias never returns it and its
    // id becomes free again.
    ToolAlias::aliasTable.remove(alias->aliasType.Word());
    delete alias;
}

// A batch step belongs to no menu: it is run by the batch only.
void TakeOutOfMenus(ToolAlias* step)
{
    // Each action may sit in several widgets; the holders are copied first because removing the
    // action from a widget changes that list.
    for (QAction* action : {&step->runAction, &step->cleanAction, &step->cleanAfterAction}) {
        const QList<QObject*> holders = action->associatedObjects();
        for (QObject* holder : holders) {
            if (auto* widget = qobject_cast<QWidget*>(holder))
                widget->removeAction(action);
        }
    }
}

} // namespace

BatchRun::BatchRun(const QList<Section*>& sections, const QList<Slice*>& slices)
    : sections(sections)
    , slices(slices)
    , pipeline(std::make_unique<Pipeline>())
{
}

BatchRun::~BatchRun()
{
    // The pipeline goes first, with its steps; `offered` then holds only aliases that were never
    // chosen, or all of them when Start never ran.
    pipeline.reset();
    for (ToolAlias* alias : std::as_const(offered))
        DeleteAlias(alias);
}

ToolAlias* BatchRun::Offered(Tool* tool)
{
    // One alias per tool per batch, so settings edited through EditProperties stay with the alias
    // that later runs.
    for (ToolAlias* alias : std::as_const(offered)) {
        if (alias->BaseTool() == tool)
            return alias;
    }
    ToolAlias* alias = tool->GetAlias(FreeStepIdFromTop(tool));
    offered.append(alias);
    return alias;
}

template <typename Step>
auto BatchRun::WithKeptSelection(Step step)
{
    VorlGui* gui = VorlGui::GetInstance();
    const BatchRun* previous = gui->KeptSelection();
    gui->SetKeptSelection(this);
    // The guard restores the previous selection even when the step throws, so nested batches
    // unwind in turn.
    const auto restore = qScopeGuard([gui, previous]() { gui->SetKeptSelection(previous); });
    return step();
}

void BatchRun::EditProperties(Tool* tool)
{
    ToolAlias* alias = Offered(tool);
    tool->ExecuteSettingsFor(alias,
                             tool->runOnSection ? VolumeIndex::ToIndexList(sections) : VolumeIndex::ToIndexList(slices),
                             true, false);
}

void BatchRun::Start(const QList<Tool*>& tools)
{
    for (Tool* tool : tools) {
        ToolAlias* alias = Offered(tool);
        // Taken out of `offered` so the loop below does not delete it; a tool listed twice gets a
        // new alias, with the next free id, on its second turn.
        offered.removeOne(alias);
        pipeline->AddTool(tool, nullptr, alias->Id(), true);
        TakeOutOfMenus(alias);
    }
    for (ToolAlias* alias : std::as_const(offered))
        DeleteAlias(alias);
    offered.clear();
    WithKeptSelection([this]() { pipeline->Run(true, false); });
}

bool BatchRun::RunNext()
{
    return WithKeptSelection([this]() { return pipeline->RunNext(true, false); });
}

void BatchRun::Stop()
{
    pipeline->Stop();
}

bool BatchRun::IsRunning() const
{
    return pipeline->IsRunning();
}
