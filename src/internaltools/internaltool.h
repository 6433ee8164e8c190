#pragma once

#include "tools/toolalias.h"
#include "volume/nodecopies.h"
#include "volume/tooldata.h"
#include "volume/volumeindex.h"

#include <QHash>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

class QueuedTask;

// What a worker may know of the main window and the volume beyond its task:
// only the GUI thread may read these, so Start copies them there and the
// worker reads the copies. A run sees the selection current when it started.
struct StartValues
{
    QString volumeName;
    // The channels ticked in the main window.
    QStringList selectedChannels;
    QString currentChannel;
    QString currentDownsample;
    // The volume's channel and downsample lists.
    QStringList channelList;
    QStringList downsampleList;
    // The setting `downsampleLevels`.
    int downsampleLevels = 0;
};

// The worker-thread base of the in-process tools.
//
// To write a tool: derive from InternalTool, implement Work() and, if the tool
// reports something whatever happened, Finish(). Both run on the worker thread.
// - Read the options from task->arguments with ToolArguments, and the nodes
//   from task->indicesToUpdate and task->alias; nothing else of the task.
// - Read GUI-thread state only through startValues (copied by Start). For
//   more, override CopyStartValues, which Start calls on the GUI thread.
// - Read run records and directories of the task's nodes only from copies:
//   call taskNodes.Reset(task->indicesToUpdate) in CopyStartValues and use
//   taskNodes.Copy(node) on the worker. The GUI thread records other tasks'
//   outputs on the originals meanwhile.
// - Reach the main window, the volume and the queue only by emitting the
//   signals below: they are queued and handled on the GUI thread, in emission
//   order, before the tool's ProcessFinished. Never wait for the GUI thread
//   (in run mode 1 it waits for the worker) and never show a message box.
// - Fail by throwing a report (QString, C string, std::string,
//   std::exception): the frame writes its text to the output window and
//   marks the run failed. A failure that lets the work go on: ReportFailure.
// - Poll `canceled` where stopping early is safe.
class InternalTool : public QThread
{
    Q_OBJECT

public:
    InternalTool();
    ~InternalTool() override;

    // GUI thread: copies the start values, then starts the worker. A cancel
    // before Start is lost, because Start clears the flag.
    virtual void Start(QueuedTask* task);
    // GUI thread: asks the worker to stop at its next polling point.
    virtual void Cancel();

    // Set by Start before the thread runs; not owned.
    QueuedTask* task = nullptr;
    // Written by the worker only; read by ToolFinished once the thread ended.
    bool failed = false;
    // What the run reported of its failures, for the box that tells of it;
    // written and read as `failed` is.
    QStringList failures;
    std::atomic_bool canceled{false};
    StartValues startValues;

signals:
    void ProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void RefreshDropdownDialogs();
    void QueueFunction(InternalTool* internalTool, const QStringList& args, const QString& shortName,
                       ToolAlias* alias, const QList<VolumeIndex*>& indicesToUpdate,
                       const ChannelOutputs& outputFiles, int queuePosition);
    void OutputMessage(const QString& text);
    void Dirty();
    void AddDownsamples(const QStringList& downsamples);
    void AddChannels(const QStringList& channels);
    // `percent` is a fraction from 0 to 1.
    void SetToolProgress(double percent, bool failure);
    // The worker's last act; ToolFinished follows it on the GUI thread.
    void RunEnded();

public slots:
    // Once the thread has ended: exit code 0 always; crash status when the
    // run failed.
    void ToolFinished();

protected:
    // The frame of every tool: Work, then Finish, each with every report it
    // throws caught, written to the output window and marking the run failed.
    // No exception leaves the worker thread.
    void run() final;

    // The tool's work, on the worker thread.
    virtual void Work() = 0;
    // What the tool does after its work in every case, failed or not.
    virtual void Finish() {}
    // GUI thread, from Start: copies what the worker needs beyond startValues.
    virtual void CopyStartValues() {}

    // Writes `text` to the output window and marks the run failed.
    void ReportFailure(const QString& text);

    // Copies of the task's nodes, for tools that fill them at Start.
    NodeCopies taskNodes;

private:
    void Guarded(const std::function<void()>& step);
    // Returns once the thread has ended: what the worker wrote, and what Qt
    // did on its thread as it started, is then seen as done before.
    void WaitForTheThread();

    // Set by the worker as the last thing it does before RunEnded. QThread's
    // own end, which wait() follows, passes through Qt's locks, which
    // ThreadSanitizer cannot see with a Qt built without it; this it sees.
    std::atomic_bool runEnded{false};
};
