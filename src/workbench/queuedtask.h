#pragma once

#include "door/programoutput.h"
#include "volume/tooldata.h"
#include "workbench/processtree.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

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
    // A task that runs over a control chain writes files for every section of
    // it: what each section before the task's own records, its own files.
    QHash<const VolumeIndex*, ChannelOutputs> outputsOfChain;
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
    // Told how the started task ended: true when it succeeded and was
    // recorded, false when it failed or was cancelled. A task dropped from
    // the queue never tells.
    std::function<void(bool succeeded)> ended;

    // The one file an external program writes inside the volume, when its
    // task names one: the argument at `argument` stands for the file at
    // `path` inside `root`. The program writes a fresh name instead, from the
    // target's directory as it is when the program starts, and the result
    // takes the real name once the program succeeded (FileDoor::ProgramOutput).
    struct Output
    {
        QDir root;
        QString path;
        int argument = -1;
        // How the program reads a file name in that argument.
        std::function<QString(const QString&)> spelled;
    };
    Output output;
    // Made as the program starts.
    std::unique_ptr<FileDoor::ProgramOutput> written;
    // Why the workbench did not start the task, or did not put its output in
    // place or record its run: the reason its failure gives.
    QString refusal;

    // What `node`, one of the indices to update, records of the task.
    const ChannelOutputs& OutputsOf(const VolumeIndex* node) const
    {
        const auto chained = outputsOfChain.constFind(node);
        return chained != outputsOfChain.cend() ? *chained : outputValues;
    }

    // The processors this task holds while it runs: its tool's thread demand,
    // the whole budget for -1 or a demand above it, 1 for a meaningless one.
    int Need() const;
    static int Budget();
};
