#include "workbench/queuedtask.h"

#include "internaltools/internaltool.h"
#include "tools/tool.h"
#include "tools/toolalias.h"

#include <QProcess>
#include <QThread>

QueuedTask::~QueuedTask()
{
    ReportEnd(false);
    delete internalTool;
    // The task may end while its process's own finished signal is handled.
    if (process)
        process->deleteLater();
}

void QueuedTask::ReportEnd(bool succeeded)
{
    if (!ended)
        return;
    const std::function<void(bool)> report = std::move(ended);
    ended = nullptr;
    report(succeeded);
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
    if (demand == -1 || demand > budget)
        return budget;
    return demand < 1 ? 1 : demand;
}
