/*
 * Frees what a queued task owns and works out how many processors it holds, capping its tool's
 * thread demand at the machine's thread count.
 */
#include "workbench/queuedtask.h"

#include "internaltools/internaltool.h"
#include "tools/tool.h"
#include "tools/toolalias.h"

#include <QProcess>
#include <QThread>

QueuedTask::~QueuedTask()
{
    delete internalTool;
    // The task may end while its process's own finished signal is handled.
    if (process)
        process->deleteLater();
}

int QueuedTask::Budget()
{
    const int ideal = QThread::idealThreadCount();
    return ideal == -1 ? 1 : ideal;
}

int QueuedTask::Need() const
{
    const int budget = Budget();
    const Tool* tool = alias ? alias->BaseTool() : nullptr;
    const int demand = tool ? tool->numberOfThreads : 1;
    // Example: a budget of 8 and a demand of 12 gives 8, and a demand of 0 gives 1.
    if (demand == -1 || demand > budget)
        return budget;
    return demand < 1 ? 1 : demand;
}
