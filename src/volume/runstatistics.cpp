// What the volume does when a queued task has finished successfully.
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

void Volume::TaskFinished(QueuedTask* task, int msecs)
{
    if (!task->alias)
        return;
    QString problem;
    {
        QMutexLocker locker(&mutex);
        Tool* tool = task->alias->BaseTool();
        const float seconds = float(msecs) / 1000.0f;
        if (tool) {
            if (tool->totalRuns == 0)
                tool->totalRuntime = 0;
            tool->totalRuntime += seconds;
            tool->totalRuns += 1;
        }
        totalRuntime += seconds;
        recentRuntime += seconds;
        totalRuns += 1;
        recentRuns += 1;
        // A node that cannot take the outputs costs no other node its record;
        // the first such report follows once the run is counted.
        for (VolumeIndex* index : std::as_const(task->indicesToUpdate)) {
            try {
                index->AddTaskOutputs(task);
            } catch (const QString& text) {
                if (problem.isEmpty())
                    problem = text;
            }
        }
        dirty = true;
    }
    // The tree shows each node's highest tool.
    RunsChanged(task->indicesToUpdate);
    // The strip shows the step's new share of recorded outputs.
    const int step = defaultPipeline ? defaultPipeline->IndexOf(task->alias->aliasType) : -1;
    if (step >= 0)
        defaultPipeline->AliasAt(step)->RefreshProgress();
    if (VorlGui* gui = VorlGui::GetInstance())
        gui->UpdateStatistics();
    if (!problem.isEmpty())
        throw problem;
}
