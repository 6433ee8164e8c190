#pragma once

// Runs an internal tool for a task that the test makes, outside the queue:
// what the tool emitted is delivered before this returns, and what it queued
// stays in the queue for the test to look at.
#include "internaltools/internaltool.h"
#include "workbench/queuedtask.h"

#include <QSignalSpy>

inline QProcess::ExitStatus RunInternalTool(InternalTool* tool, QueuedTask& task)
{
    QSignalSpy finished(tool, &InternalTool::ProcessFinished);
    tool->Start(&task);
    if (!finished.wait(30000))
        return QProcess::CrashExit;
    return finished.first().at(1).value<QProcess::ExitStatus>();
}

inline QueuedTask* MakeTask(const QStringList& arguments, const QList<VolumeIndex*>& indices,
                            ToolAlias* alias = nullptr)
{
    auto* task = new QueuedTask;
    task->arguments = arguments;
    task->indicesToUpdate = indices;
    task->alias = alias;
    return task;
}
