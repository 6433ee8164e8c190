#pragma once

#include "volume/tooldata.h"
#include "workbench/processtree.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class InternalTool;
class QProcess;
class ToolAlias;
class VolumeIndex;

// One queued run: an external program or an internal tool, with what it is
// expected to produce and the index nodes whose runs it records.
class QueuedTask
{
public:
    QueuedTask() = default;
    ~QueuedTask();

    QueuedTask(const QueuedTask&) = delete;
    QueuedTask& operator=(const QueuedTask&) = delete;

    QString program;
    QStringList arguments;
    QProcess* process = nullptr;
    QString shortName;
    ChannelOutputs outputValues;
    QElapsedTimer startTime;
    bool isInternal = false;
    InternalTool* internalTool = nullptr;
    QList<VolumeIndex*> indicesToUpdate;
    ToolAlias* alias = nullptr;
    QStringList channels;
    // The processes of a started external task; empty before the start.
    ProcessTree tree;
    // A kill was requested for this task: it ends as cancelled whatever
    // starts in between.
    bool killed = false;
    // Told once how the task ended: true when it succeeded and was recorded;
    // false when it failed, was cancelled, or was dropped without running.
    std::function<void(bool succeeded)> ended;

    // Calls `ended` if it was not called yet.
    void ReportEnd(bool succeeded);

    // The processors this task holds while it runs: its tool's thread demand,
    // the whole budget for -1 or a demand above it, 1 for a meaningless one.
    int Need() const;
    static int Budget();
};
