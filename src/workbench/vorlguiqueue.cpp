// The task queue: queueing, starting under the processor budget, process
// start and completion, and cancellation.
#include "door/rootlock.h"
#include "internaltools/internaltool.h"
#include "tools/outputinformation.h"
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/volume.h"
#include "workbench/batchrun.h"
#include "workbench/processgroup.h"
#include "workbench/processreaper.h"
#include "workbench/programfailure.h"
#include "workbench/progressparser.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"
#include "workbench/runmode.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>

#include <optional>

namespace {

const int startLimit = 30000;
// How long a task's processes may take to end after SIGTERM before they
// are killed.
const int terminateGrace = 2000;
quint64 taskMarks = 0;

QStringList TaskChannels(const ToolAlias* alias)
{
    const Tool* tool = alias ? alias->BaseTool() : nullptr;
    if (tool && tool->runPerChannel)
        return {Volume::CurrentChannel()};
    return {QStringLiteral("*")};
}

QueuedTask* NewTask(const QStringList& arguments, const QString& shortName, ToolAlias* alias,
                    const QList<VolumeIndex*>& indicesToUpdate, const ChannelOutputs& outputValues)
{
    auto* task = new QueuedTask;
    task->arguments = arguments;
    task->shortName = shortName;
    task->outputValues = outputValues;
    task->indicesToUpdate = indicesToUpdate;
    task->alias = alias;
    task->channels = TaskChannels(alias);
    return task;
}

Tool* ToolOf(const QueuedTask* task)
{
    return task->alias ? task->alias->BaseTool() : nullptr;
}

// Only a catalog tool's own program keeps the tools' exit codes; what an
// internal tool queues (ImageMagick's convert) does not.
bool KeepsExitCodes(const QueuedTask* task)
{
    const Tool* tool = ToolOf(task);
    return tool && (tool->execType == Tool::EXEC_PROCESS || tool->execType == Tool::EXEC_PROCESS_TERMINAL);
}

} // namespace

void VorlGui::Enqueue(QueuedTask* task, int position)
{
    if (position < 0 || position > taskQueue.size())
        taskQueue.append(task);
    else
        taskQueue.insert(position, task);
    ++queuedCount;
    if (runMode == RUN_NORMAL)
        outOfLabel->setText(QString::number(finishedCount) + QLatin1Char('/') + QString::number(queuedCount));
}

QueuedTask* VorlGui::QueueProcess(const QString& program, const QStringList& arguments, const QString& shortName,
                                  ToolAlias* alias, const QList<VolumeIndex*>& indicesToUpdate,
                                  const ChannelOutputs& outputValues, int position)
{
    QueuedTask* task = NewTask(arguments, shortName, alias, indicesToUpdate, outputValues);
    auto* process = new QProcess(this);
    task->program = program;
    task->process = process;
    // Each signal names its task, so completion never depends on the sender.
    auto readOutput = [this, task]() { ReportBoundary::Guard([&]() { OutputMessageFromProcess(task); }); };
    connect(process, &QProcess::readyReadStandardError, this, readOutput);
    connect(process, &QProcess::readyReadStandardOutput, this, readOutput);
    connect(process, &QProcess::finished, this, [this, task](int exitCode, QProcess::ExitStatus exitStatus) {
        ReportBoundary::Guard([&]() { ProcessFinished(task, exitCode, exitStatus); });
    });
    Enqueue(task, position);
    return task;
}

QueuedTask* VorlGui::QueueFunction(InternalTool* internalTool, const QStringList& arguments,
                                   const QString& shortName, ToolAlias* alias,
                                   const QList<VolumeIndex*>& indicesToUpdate, const ChannelOutputs& outputValues,
                                   int position)
{
    QueuedTask* task = NewTask(arguments, shortName, alias, indicesToUpdate, outputValues);
    task->isInternal = true;
    task->internalTool = internalTool;
    connect(internalTool, &InternalTool::ProcessFinished, this,
            [this, task](int exitCode, QProcess::ExitStatus exitStatus) {
                ReportBoundary::Guard([&]() { ProcessFinished(task, exitCode, exitStatus); });
            });
    Enqueue(task, position);
    return task;
}

void VorlGui::RunQueue()
{
    if (taskQueue.isEmpty()) {
        if (runningTasks.isEmpty()) {
            AdvancePipeline();
            // Steps at the end of a run that had nothing to do queue no
            // task whose end would close the run.
            if (!HasTasks())
                CompleteRun();
        }
        return;
    }
    while (!taskQueue.isEmpty()) {
        QueuedTask* task = taskQueue.first();
        const int need = task->Need();
        if (coresInUse + need > QueuedTask::Budget())
            return;
        taskQueue.removeFirst();
        task->startTime.start();
        coresInUse += need;
        canceled = false;

        if (const Tool* tool = ToolOf(task)) {
            currentToolLabel->setPixmap(QPixmap(tool->icon));
            currentToolLabel->setFixedHeight(64);
        }
        runningTasks.append(task);
        // Nothing of a task starts where another window saved since this
        // one read the volume, nor over a file another volume file's run
        // names; a window whose volume file changed starts no more of the
        // batch.
        const QString refusal = OutputsRefusal(task);
        if (!refusal.isEmpty()) {
            task->refusal = tr("%1 was not started.  ").arg(task->shortName) + refusal;
            if (!volume->StoredIsCurrent())
                StopBatch();
            ProcessFinished(task, 2, QProcess::NormalExit);
            continue;
        }
        if (task->isInternal) {
            task->internalTool->Start(task);
            if (runMode == RUN_SELF_TEST)
                task->internalTool->wait();
        } else {
            StartProcess(task);
        }
        progressBar->setValue(progressBar->minimum());
    }
}

void VorlGui::StartProcess(QueuedTask* task)
{
    const Tool* tool = ToolOf(task);
    const bool terminal = tool && tool->execType == Tool::EXEC_PROCESS_TERMINAL;

    // The output's place is taken now, as the program starts: whatever
    // became of its directory while the task waited counts.
    QStringList given = task->arguments;
    if (task->output.argument >= 0 && task->output.argument < given.size()) {
        try {
            task->written = std::make_unique<FileDoor::ProgramOutput>(task->output.root, task->output.path);
            const QString name = task->written->Name();
            given[task->output.argument] = task->output.spelled ? task->output.spelled(name) : name;
        } catch (const QString& reason) {
            task->refusal = reason;
        }
    }
    // The echo names the output by its real name.
    QString echo = tr("\n\nAttempting to run with command: \n") + task->shortName + QLatin1Char(' ');
    QStringList arguments;
    QString pending;
    bool hasPending = false;
    for (int i = 0; i < given.size(); ++i) {
        const QString& argument = given.at(i);
        const QString& shown = task->arguments.at(i);
        if (hasPending) {
            arguments.append(pending + argument);
            echo += pending + shown + QLatin1Char(' ');
            hasPending = false;
        } else if (argument.endsWith(QLatin1Char('='))) {
            pending = argument;
            hasPending = true;
        } else {
            arguments.append(argument);
            echo += shown + QLatin1Char(' ');
        }
    }
    OutputMessage(echo);
    if (!task->refusal.isEmpty()) {
        ProcessFinished(task, 2, QProcess::NormalExit);
        return;
    }

    if (tool && !const_cast<Tool*>(tool)->CheckProcesses()) {
        ProcessFinished(task, 100, QProcess::CrashExit);
        return;
    }
    OutputMessage(QStringLiteral("\n") + task->program + QStringLiteral("\n"));

    QProcess* process = task->process;
    process->setWorkingDirectory(volume->VolumeDir().absolutePath());
    const QByteArray mark =
        QByteArray::number(QCoreApplication::applicationPid()) + '.' + QByteArray::number(++taskMarks);
    ProcessGroup::StartInOwnGroup(process, mark, task->written ? task->written->StartDirectory() : -1);
    const quint64 notBefore = ProcessTree::StartTimeNow();
    // Scripts run through their interpreter with their arguments as given;
    // nothing is parsed by a shell.
    if (terminal && QFileInfo(task->program).suffix() == QLatin1String("py"))
        process->start(QStringLiteral("python3"), QStringList{task->program} + arguments, QIODevice::ReadWrite);
    else
        process->start(task->program, arguments, QIODevice::ReadWrite);

    if (process->waitForStarted(startLimit)) {
        task->tree = ProcessTree(pid_t(process->processId()), mark, notBefore);
        OutputMessage(tr("\nSuccessfully started\n\n"));
        progressBar->setValue(progressBar->minimum());
        return;
    }
    // No late signal may reach the task once it has been reported.
    disconnect(process, nullptr, this, nullptr);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(startLimit);
    }
    ProcessFinished(task, 100, QProcess::CrashExit);
}

QString VorlGui::OutputsRefusal(const QueuedTask* task)
{
    // A read-only window runs only what writes nothing into the volume (the
    // door refuses its tasks every write there), which nothing of another
    // window's stands in the way of; the turn below is refused to it.
    if (volume->ReadOnly())
        return QString();
    try {
        // A look writes nothing; a turn makes it one step with another
        // window's writing. While this window holds the volume's write lock,
        // every other window that takes the lock opened the volume read-only
        // and takes no turn here, so the look goes without one and costs a
        // stat. What writes without the lock (another program, a window that
        // takes none) may then be seen half done, which shows as a changed
        // file and refuses, or not yet begun.
        std::optional<FileDoor::RootLock> turn;
        if (!volume->HoldsWriteLock())
            turn.emplace(volume->VolumeDir());
        if (!volume->StoredIsCurrent()) {
            return tr("The volume file %1 was changed on disk since this window opened or saved it, perhaps by another "
                      "window on the same volume, whose runs may name the files this one writes.  Open the volume "
                      "again to see what it holds now (this window's unsaved changes are then dropped), or save it "
                      "under another name with Save As, before running tools.")
                .arg(QDir::toNativeSeparators(volume->savePath));
        }
        if (!task)
            return QString();
        QStringList files;
        if (task->output.argument >= 0)
            files.append(QDir::cleanPath(task->output.path));
        for (VolumeIndex* node : task->indicesToUpdate)
            files += node->NamedFiles(task->outputValues);
        for (VolumeIndex* node : task->indicesToUpdate) {
            const QString named = node->OtherFilesRunNaming(files);
            if (!named.isEmpty())
                return named;
        }
    } catch (const QString& reason) {
        return reason;
    }
    return QString();
}

QString VorlGui::FailureReason(const QueuedTask* task, int exitCode) const
{
    if (!task->refusal.isEmpty())
        return task->refusal;
    Tool* tool = ToolOf(task);
    const bool keepsExitCodes = KeepsExitCodes(task);
    if (exitCode == 1 && keepsExitCodes)
        return tr("Incorrect arguments were supplied.  The tool does not know how to use the supplied arguments.");
    const QProcess::ProcessError error = task->process ? task->process->error() : QProcess::UnknownError;
    switch (error) {
    case QProcess::FailedToStart:
        return tr("The tool failed to start.  Vorl could not find the requested tool ")
               + (tool ? tool->processName : task->shortName) + QLatin1Char('.')
               + tr("  Please ensure that it has been installed and try again.");
    case QProcess::Crashed:
        return tr("The tool started successfully but crashed during execution.  This may be due to incorrect "
                  "parameters.  \nOr the tool was canceled by the user.");
    case QProcess::Timedout:
        return tr("After waiting for some time the tool hasn't responded.  Please try running the tool again.");
    case QProcess::ReadError:
        return tr("There was an error reading from the tool.");
    case QProcess::WriteError:
        return tr("There was an error writing to the tool.");
    default:
        break;
    }
    if (exitCode == 100) {
        return tr("The following requirements for this tool were not met, please install the following:\n")
               + (tool ? tool->TakeFailedChecks() : QString());
    }
    // An internal tool tells its own reason.
    if (task->internalTool && !task->internalTool->failures.isEmpty())
        return task->internalTool->failures.join(QLatin1Char('\n'));
    if (!keepsExitCodes && task->written) {
        const QString reason = ProgramFailure::Reason(task->written->StartDirectory(), task->output.path);
        if (!reason.isEmpty())
            return reason;
    }
    return tr("Please check the output window for more information about what occurred.");
}

void VorlGui::ProcessFinished(QueuedTask* task, int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!runningTasks.contains(task))
        return;
    // Reports raised while the task is completed are delivered once it has
    // left the running list, returned its budget and the queue has moved on.
    QStringList reports;
    auto keepReports = [&reports](auto&& work) {
        try {
            work();
        } catch (const QString& report) {
            reports.append(report);
        }
    };
    OutputInformation* output = OutputInformation::Instance();
    output->AppendToLog(QStringLiteral("VorlGui::ProcessFinished(exitCode = %1, exitStatus = %2)\n")
                            .arg(exitCode)
                            .arg(int(exitStatus)));
    bool failed = exitStatus == QProcess::CrashExit || exitCode != 0;
    // Nothing a task started outlives it.
    if (task->process) {
        QList<pid_t> otherLeaders;
        for (const QueuedTask* running : std::as_const(runningTasks)) {
            if (running != task)
                otherLeaders.append(running->tree.Group());
        }
        if (task->tree.MayHaveMembers(otherLeaders))
            EndProcessTree(task, terminateGrace);
    }

    const QPixmap current = currentToolLabel->pixmap();
    if (!current.isNull()) {
        previousToolLabel->setPixmap(current);
        previousToolLabel->setFixedHeight(64);
    }
    currentToolLabel->clear();

    coresInUse = qMax(0, coresInUse - task->Need());
    setEnabled(true);
    ++finishedCount;
    if (runMode == RUN_NORMAL)
        outOfLabel->setText(QString::number(finishedCount) + QLatin1Char('/') + QString::number(queuedCount));

    QString text;
    // A program that never started has nothing to read.
    if (task->process && task->process->isOpen()) {
        text = ProgressParser::TextOf(task->process->readAllStandardOutput())
               + ProgressParser::TextOf(task->process->readAllStandardError());
    }

    const bool wasCanceled = canceled || task->killed;
    // Only a whole output takes the real name, and a run is recorded only
    // where nothing another window saved since stands in its way; the
    // task's processes have ended, so nothing writes it any more.
    if (!failed && !wasCanceled && task->written) {
        try {
            task->written->Commit([this, task]() {
                const QString refusal = OutputsRefusal(task);
                if (!refusal.isEmpty()) {
                    throw tr("The output %1 was not put in place.  ")
                              .arg(QDir::toNativeSeparators(task->output.path))
                          + refusal;
                }
            });
        } catch (const QString& reason) {
            failed = true;
            task->refusal = reason;
        }
    } else if (!failed && !wasCanceled) {
        const QString refusal = OutputsRefusal(task);
        if (!refusal.isEmpty()) {
            failed = true;
            task->refusal = tr("%1 wrote its outputs, but its run was not recorded.  ").arg(task->shortName) + refusal;
        }
    }
    if (wasCanceled) {
        SetToolProgress(0, true);
        OutputMessage(text + tr("\nProcess Canceled\n: "));
    } else if (!failed) {
        OutputMessage(text + tr("\nProcess Complete: \n"));
        SetToolProgress(1, false);
        keepReports([&]() { volume->TaskFinished(task, int(task->startTime.elapsed())); });
    } else {
        const QString message = tr("The tool failed to complete successfully, the reason was:\n\n")
                                + FailureReason(task, exitCode);
        SetToolProgress(0, true);
        OutputMessage(text + tr("\nError! \n: ") + message);
        keepReports([&]() { DisplayMessage(output, tr("Error"), message); });
    }

    keepReports([&]() { UpdateStatistics(); });
    if (task->ended)
        keepReports([&]() { task->ended(!wasCanceled && !failed); });
    runningTasks.removeOne(task);
    delete task;

    if (failed && (!taskQueue.isEmpty() || PipelineRunning())) {
        const QString question =
            tr("A previous tool ") + (wasCanceled ? tr("was cancelled") : tr("failed"))
            + tr(".  Most tools rely on the success of previous tools,  Would you like to cancel the batch of tools? "
                 "\n\nWarning: \n  Not doing so may cause other tools to crash");
        // In the self-test the failure is the test's report; the batch ends
        // cleanly instead of running on after it.
        if (!reports.isEmpty()
            || UserDialogs::Question(output, tr("Cancel batch?"), question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes)
                   == QMessageBox::Yes) {
            StopBatch();
        }
    }

    if (HasTasks()) {
        keepReports([&]() { RunQueue(); });
    } else {
        CompleteRun();
        if (failed || wasCanceled)
            outOfLabel->setText(QStringLiteral("0/0"));
    }
    for (const QString& report : std::as_const(reports))
        ReportBoundary::Deliver(report);
}

void VorlGui::CompleteRun()
{
    OutputInformation* output = OutputInformation::Instance();
    output->ProcessComplete();
    if (runMode != RUN_NORMAL && output->processStarted)
        output->reject();
    finishedCount = 0;
    queuedCount = 0;
    ReleaseBatchWhenIdle();
}

bool VorlGui::PipelineRunning() const
{
    const Pipeline* pipeline = volume->defaultPipeline;
    return (pipeline && pipeline->IsRunning()) || (batchRun && batchRun->IsRunning());
}

bool VorlGui::HasTasks() const
{
    return !taskQueue.isEmpty() || !runningTasks.isEmpty() || coresInUse > 0 || PipelineRunning();
}

bool VorlGui::RefusedWhileTasksRun(const QString& text)
{
    if (!HasTasks())
        return false;
    ShowMessage(this, tr("Error"), text);
    return true;
}

void VorlGui::EndProcessTree(const QueuedTask* task, int graceMilliseconds)
{
    ProcessTree tree = task->tree;
    // Until its QProcess has seen it end, the leader is not reaped.
    if (task->process->state() != QProcess::NotRunning)
        tree.IdentifyLeader();
    auto* reaper = new ProcessReaper(tree, this);
    if (graceMilliseconds > 0)
        reaper->Terminate(graceMilliseconds);
    else
        reaper->Kill();
}

void VorlGui::StopBatch()
{
    qDeleteAll(taskQueue);
    taskQueue.clear();
    if (Pipeline* pipeline = volume->defaultPipeline)
        pipeline->Stop();
    if (batchRun)
        batchRun->Stop();
}

void VorlGui::AdvancePipeline()
{
    Pipeline* pipeline = volume->defaultPipeline;
    if (pipeline && pipeline->IsRunning()) {
        pipeline->RunNext(true, true);
        return;
    }
    if (!batchRun)
        return;
    // A step that cannot start ends the batch with its report.
    const auto release = qScopeGuard([this]() { ReleaseBatchWhenIdle(); });
    batchRun->RunNext();
}

void VorlGui::ReleaseBatchWhenIdle()
{
    // The batch's own calls may be on the stack here, so it goes only once
    // control is back in the event loop.
    if (batchRun)
        QMetaObject::invokeMethod(this, &VorlGui::ReleaseIdleBatch, Qt::QueuedConnection);
}

void VorlGui::ReleaseIdleBatch()
{
    // Queued and running tasks hold the batch's aliases and selection. A
    // modal box inside one of the batch's calls (its selection is then kept)
    // reaches here too; the call asks again once it has returned.
    if (batchRun && !keptSelection && !batchRun->IsRunning() && taskQueue.isEmpty() && runningTasks.isEmpty())
        batchRun.reset();
}

void VorlGui::EndBatch()
{
    StopBatch();
    canceled = true;
    // Completions not yet delivered are dropped with their tasks.
    for (QueuedTask* task : std::as_const(runningTasks)) {
        if (task->process) {
            disconnect(task->process, nullptr, this, nullptr);
            EndProcessTree(task, 0);
        } else if (task->internalTool) {
            disconnect(task->internalTool, nullptr, this, nullptr);
            task->internalTool->Cancel();
            task->internalTool->wait();
        }
    }
    qDeleteAll(runningTasks);
    runningTasks.clear();
    coresInUse = 0;
}

void VorlGui::KillProcess(bool all)
{
    OutputMessage(tr("\nAttempting to kill process..."));
    if (all)
        StopBatch();
    canceled = true;
    if (runningTasks.isEmpty())
        return;
    // The completion arrives through the event loop; the window never
    // waits for the processes to end.
    QueuedTask* task = runningTasks.last();
    task->killed = true;
    if (task->process && task->process->state() == QProcess::Running)
        EndProcessTree(task, terminateGrace);
    else if (task->internalTool)
        task->internalTool->Cancel();
}
