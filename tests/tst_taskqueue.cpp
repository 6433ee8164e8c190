/*
 * Drives the workbench task queue against the helper program vorl_processtestapp, whose options
 * ask it to sleep, wait for a file, exit with a code, crash, print pids or environment values, or
 * start descendants. Each test builds a fresh VolumeFixture and points the OutputInformation log
 * at TestLog.txt in the volume root. Tasks go in through QueueProcess and are started with
 * RunQueue; the test then polls with WaitForBatch, PrintedPid or QTRY macros while events are
 * processed. Results are read back from that log, from the pending report, from the core count and
 * from the runs the volume recorded. Liveness is checked through /proc, so the descendant tests
 * need Linux.
 */
#include "batchreports.h"
#include "modaldriver.h"
#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "tools/pipeline.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/wait.h>

namespace {

// How long anything may take on a loaded machine before a test gives up; a
// passing run never waits it out. A QTRY that fails waits twice as long
// again before it reports.
const int patience = 30000;
// How long the descendants a test watches sleep: far longer than any wait,
// so that only ending them, never their own end, passes the test.
const QString lingering = QStringLiteral("300000");

} // namespace

// The task queue: the processor budget, process start and completion,
// failure reasons, cancellation and recording of finished tasks.
class TestTaskQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void budgetAdmitsOneTaskPerProcessor();
    void wholeBudgetToolRunsAlone();
    void headOfQueueStartsFirst();
    void argumentsJoinedAtEquals();
    void workingDirectoryIsTheVolumeRoot();
    void environmentAsAtStartWithOneMark();
    void failureReasons_data();
    void failureReasons();
    void cancelKillsTheTreeAndRecordsNothing_data();
    void cancelKillsTheTreeAndRecordsNothing();
    void normalEndLeavesNothingRunning_data();
    void normalEndLeavesNothingRunning();
    void finishedTaskRecordsOutputsAndChannels();
    void outputNotPutInPlaceFails();
    void reportWhileRecordingCompletesTheTask();
    void volumeAndPipelineKeptWhileTasksRun();
    void failedBatchAsksToCancel_data();
    void failedBatchAsksToCancel();
    void successAfterCancelAsksNothing();
    void childEndsWithItsParent();

private:
    Tool* MakeTool(int uid, int threads);
    // An output of `type` at the tagged `path`.
    static ToolData PathOutput(const QString& type, const QString& path);
    void Queue(Tool* tool, const QStringList& arguments, const QString& shortName = "task", int position = -1,
               const QList<VolumeIndex*>& indices = {}, const ChannelOutputs& outputs = {});
    // Processes events until nothing runs or waits; false on time-out.
    bool WaitForBatch(int milliseconds = patience);
    QString Log() const;
    // The pid that the test app printed after `label`, 0 when none came.
    pid_t PrintedPid(const QString& label);
    static bool Alive(qint64 pid);
    // Descendant rows: what the task starts and the label of the pid to watch.
    static void DescendantRows();

    std::unique_ptr<VolumeFixture> fixture;
    QString logPath;
};

void TestTaskQueue::init()
{
    fixture = std::make_unique<VolumeFixture>();
    logPath = fixture->Root().absoluteFilePath("TestLog.txt");
    // Every task writes to this log, and Log() reads it back for the assertions.
    OutputInformation::Instance()->SetLogFile(logPath);
    // Clears any report left pending by an earlier test, so HasPending and PendingReport see only
    // this test's.
    ReportBoundary::ClearPending();
}

void TestTaskQueue::cleanup()
{
    // The handlers set in the tests capture locals by reference, so they must not outlive the
    // test.
    UserDialogs::SetHandler({});
    fixture.reset();
    runMode = RUN_NORMAL;
    ReportBoundary::ClearPending();
}

Tool* TestTaskQueue::MakeTool(int uid, int threads)
{
    Tool* tool = fixture->AddTool(uid, QString("Tool %1").arg(uid));
    tool->processName = "vorl_processtestapp";
    // 1 takes one core, -1 takes the whole budget, and 1000 is held to the budget as well (see
    // wholeBudgetToolRunsAlone).
    tool->numberOfThreads = threads;
    return tool;
}

ToolData TestTaskQueue::PathOutput(const QString& type, const QString& path)
{
    ToolData output;
    output.type = type;
    output.name = type;
    // The value is stored as a VorlPath, unlike the plain QString output used in the cancel test.
    output.value = QVariant::fromValue(VorlPath{path});
    return output;
}

void TestTaskQueue::Queue(Tool* tool, const QStringList& arguments, const QString& shortName, int position,
                          const QList<VolumeIndex*>& indices, const ChannelOutputs& outputs)
{
    // Every task runs the helper program under the tool's first alias; a position of -1 appends
    // the task and 0 puts it at the head.
    fixture->gui->QueueProcess(VORL_PROCESSTESTAPP, arguments, shortName, tool->GetAlias(0), indices, outputs,
                               position);
}

bool TestTaskQueue::WaitForBatch(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // Queued tasks count as well as running ones, so the gap between one task ending and the next
    // starting is not taken as the end of the batch.
    while (fixture->gui->HasRunningTasks() || fixture->gui->QueuedTaskCount() > 0) {
        if (timer.hasExpired(milliseconds))
            return false;
        // Process ends reach the window only through events, so nothing would ever finish without
        // this.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Whether a process still runs; an orphan that no one has reaped yet is a
// zombie and counts as ended.
bool TestTaskQueue::Alive(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    // A stat line reads like "123 (app) Z ...": the state letter sits two characters after the
    // last ')' (here at index 10, with close at 8). The last ')' is used because the command name
    // may itself contain one. A missing /proc entry means the process is gone.
    return close > 0 && line.mid(close + 2, 1) != "Z";
}

pid_t TestTaskQueue::PrintedPid(const QString& label)
{
    // "Pid" is matched case-sensitively, so it does not match "Child pid: ..." or the other
    // descendant labels; the first match in the log wins.
    const QRegularExpression line(label + ": (\\d+)");
    QElapsedTimer timer;
    timer.start();
    // The whole log is re-read on each pass, because the pid line appears only once the task has
    // printed it.
    while (!timer.hasExpired(patience)) {
        const QRegularExpressionMatch match = line.match(Log());
        if (match.hasMatch())
            return pid_t(match.captured(1).toLongLong());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return 0;
}

QString TestTaskQueue::Log() const
{
    QFile file(logPath);
    // A log that does not exist yet reads as an empty string.
    file.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(file.readAll());
}

void TestTaskQueue::budgetAdmitsOneTaskPerProcessor()
{
    const int budget = QueuedTask::Budget();
    Tool* tool = MakeTool(1, 1);
    // budget + 1 single-core tasks: all but one start at once, and the last waits for a free core.
    for (int i = 0; i <= budget; ++i)
        Queue(tool, {"--sleep", "400"});
    fixture->gui->RunQueue();
    QCOMPARE(fixture->gui->CoresInUse(), budget);
    QCOMPARE(fixture->gui->QueuedTaskCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(fixture->gui->QueuedTaskCount(), 0, patience);
    QVERIFY(WaitForBatch());
    QCOMPARE(fixture->gui->CoresInUse(), 0);
    // Each finished task adds one run, so the total is budget + 1.
    QCOMPARE(fixture->volume->totalRuns, budget + 1);
}

// Each task runs until the test lets it end, so that every state of the
// queue is seen however fast or slow the machine is.
void TestTaskQueue::wholeBudgetToolRunsAlone()
{
    Tool* single = MakeTool(1, 1);
    Tool* whole = MakeTool(2, -1);
    Tool* greedy = MakeTool(3, 1000);
    const auto end = [this](const QString& name) { return fixture->Root().absoluteFilePath(name + ".end"); };
    Queue(single, {"--wait-for", end("single")});
    Queue(whole, {"--wait-for", end("whole")});
    Queue(greedy, {"--wait-for", end("greedy")});
    fixture->gui->RunQueue();
    // The whole-budget task at the head cannot start beside the single one, and the greedy task
    // behind it does not overtake it.
    QCOMPARE(fixture->gui->CoresInUse(), 1);
    QCOMPARE(fixture->gui->QueuedTaskCount(), 2);
    VolumeFixture::WriteFile(end("single"), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(fixture->gui->QueuedTaskCount(), 1, patience);
    // Once the single task ends, the whole-budget task holds every core while the greedy one still
    // waits.
    QCOMPARE(fixture->gui->CoresInUse(), QueuedTask::Budget());
    VolumeFixture::WriteFile(end("whole"), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(fixture->gui->QueuedTaskCount(), 0, patience);
    // The greedy task asked for 1000 cores but holds exactly the budget.
    QCOMPARE(fixture->gui->CoresInUse(), QueuedTask::Budget());
    VolumeFixture::WriteFile(end("greedy"), QByteArray());
    QVERIFY(WaitForBatch());
}

void TestTaskQueue::headOfQueueStartsFirst()
{
    Tool* whole = MakeTool(2, -1);
    // The first task's sleep keeps the whole budget busy, so both later tasks are still queued
    // when "atHead" is put at position 0.
    Queue(whole, {"--sleep", "200"}, "first");
    fixture->gui->RunQueue();
    Queue(whole, {}, "appended");
    Queue(whole, {}, "atHead", 0);
    QVERIFY(WaitForBatch());
    const QString log = Log();
    // Each log entry starts with the task's short name after a newline, so the positions give the
    // start order.
    QVERIFY(log.indexOf("\natHead ") < log.indexOf("\nappended "));
    QVERIFY(log.indexOf("\nfirst ") < log.indexOf("\natHead "));
}

void TestTaskQueue::argumentsJoinedAtEquals()
{
    Tool* tool = MakeTool(1, 1);
    Queue(tool, {"--echo-args", "-a=", "1", "-b", "-last="}, "echo");
    fixture->gui->RunQueue();
    QVERIFY(WaitForBatch());
    const QString log = Log();
    // An argument ending in '=' is joined with the next one ("-a=" and "1" become "-a=1"); a
    // trailing "-last=" with nothing after it is dropped. The logged command starts with the short
    // name.
    QVERIFY2(log.contains("Attempting to run with command: \necho --echo-args -a=1 -b \n"), qPrintable(log));
    QVERIFY(log.contains("Argument: -a=1\nArgument: -b\n"));
    QVERIFY(!log.contains("-last"));
}

void TestTaskQueue::workingDirectoryIsTheVolumeRoot()
{
    Queue(MakeTool(1, 1), {"--cwd"});
    fixture->gui->RunQueue();
    QVERIFY(WaitForBatch());
    // Compared in canonical form, so a root reached through a symlink still matches.
    QVERIFY(Log().contains("Working directory: " + QDir(fixture->Root().absolutePath()).canonicalPath()));
}

// A task starts with the workbench's environment as it is when the task
// starts, and carries its own mark once, in place of one the workbench
// inherited; the workbench's own environment stays as it was.
void TestTaskQueue::environmentAsAtStartWithOneMark()
{
    const QByteArray markBefore = qgetenv("VORL_TASK");
    const bool markWasSet = qEnvironmentVariableIsSet("VORL_TASK");
    // The guard restores both variables even when a QVERIFY returns early.
    const auto restore = qScopeGuard([&]() {
        qunsetenv("VORL_PROBE");
        if (markWasSet)
            qputenv("VORL_TASK", markBefore);
        else
            qunsetenv("VORL_TASK");
    });
    // A mark inherited from outside checks that each task's own mark replaces it instead of being
    // added beside it.
    qputenv("VORL_TASK", "inherited");
    Tool* tool = MakeTool(1, 1);
    for (const QByteArray& probe : {QByteArray("first"), QByteArray("second")}) {
        // The probe changes between tasks, so each task has to see the environment as it is when
        // that task starts.
        qputenv("VORL_PROBE", probe);
        Queue(tool, {"--env", "VORL_PROBE", "--env", "VORL_TASK"});
        fixture->gui->RunQueue();
        QVERIFY(WaitForBatch());
        QVERIFY2(Log().contains("Environment: VORL_PROBE=" + probe), qPrintable(Log()));
    }
    const QStringList marks = Log().split('\n').filter(QRegularExpression("^Environment: VORL_TASK="));
    // Exactly one mark line per task, which shows the inherited value did not appear as well.
    QCOMPARE(marks.size(), 2);
    for (const QString& mark : marks)
        QVERIFY2(QRegularExpression("^Environment: VORL_TASK=\\d+\\.\\d+$").match(mark).hasMatch(), qPrintable(mark));
    // The two marks have the digits.digits form and differ from task to task.
    QVERIFY(marks.at(0) != marks.at(1));
    QCOMPARE(qgetenv("VORL_TASK"), QByteArray("inherited"));
}

void TestTaskQueue::failureReasons_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("reason");
    const QString app = VORL_PROCESSTESTAPP;
    QTest::newRow("incorrect arguments") << app << QStringList{"--exit", "1"} << ""
                                         << "Incorrect arguments were supplied.  The tool does not know how to use "
                                            "the supplied arguments.";
    QTest::newRow("missing program") << "/no/such/qv-tool" << QStringList{} << ""
                                     << "The tool failed to start.  Vorl could not find the requested tool "
                                        "vorl_processtestapp.  Please ensure that it has been installed and try "
                                        "again.";
    QTest::newRow("crash") << app << QStringList{"--segfault"} << ""
                           << "The tool started successfully but crashed during execution.  This may be due to "
                              "incorrect parameters.  \nOr the tool was canceled by the user.";
    QTest::newRow("missing requirement") << app << QStringList{} << "/no/such/checker"
                                         << "The following requirements for this tool were not met, please install "
                                            "the following:\n/no/such/checker\n";
    QTest::newRow("other exit code") << app << QStringList{"--exit", "7"} << ""
                                     << "Please check the output window for more information about what occurred.";
}

void TestTaskQueue::failureReasons()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, check);
    QFETCH(QString, reason);
    Tool* tool = MakeTool(1, 1);
    // A requirement path that does not exist makes the tool's check fail before the program runs.
    if (!check.isEmpty())
        tool->processChecks = {check};
    // The program is passed directly so that the missing-program row can give a path that does not
    // exist.
    fixture->gui->QueueProcess(program, arguments, "failing", tool->GetAlias(0), {}, {});
    fixture->gui->RunQueue();
    QVERIFY(WaitForBatch());
    QCOMPARE(PendingReport(), "The tool failed to complete successfully, the reason was:\n\n" + reason);
    QCOMPARE(fixture->gui->CoresInUse(), 0);
    // Once the batch ends, no cores stay in use and no failed checks stay on the tool.
    QVERIFY(tool->failedChecks.isEmpty());
}

void TestTaskQueue::DescendantRows()
{
    // These rows are shared by the cancel and normal-end tests; label is the log prefix of the
    // descendant pid to watch.
    QTest::addColumn<QStringList>("start");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("ignoresTerm");
    QTest::newRow("child in the group") << QStringList{"--child", lingering} << "Child pid" << false;
    QTest::newRow("child in its own session") << QStringList{"--session-child", lingering} << "Session pid" << false;
    // An orphan in its own session has left the task's process group.
    QTest::newRow("orphan in its own session") << QStringList{"--orphan", lingering} << "Orphan pid" << false;
    QTest::newRow("child ignoring SIGTERM") << QStringList{"--ignore-term", "--child", lingering} << "Child pid"
                                            << true;
}

void TestTaskQueue::cancelKillsTheTreeAndRecordsNothing_data()
{
    DescendantRows();
}

void TestTaskQueue::cancelKillsTheTreeAndRecordsNothing()
{
    QFETCH(QStringList, start);
    QFETCH(QString, label);
    QFETCH(bool, ignoresTerm);
    Section* section = fixture->AddSection("0001");
    Tool* tool = MakeTool(1, 1);
    ToolData output;
    output.type = "mosaic";
    output.name = "Mosaic";
    output.value = QString("x");
    // The output is given so that a run recorded by mistake would show in IndexOf. --pid prints
    // the leader's pid, and the lingering sleep means only the cancel can end it.
    Queue(tool, start + QStringList{"--pid", "--sleep", lingering}, "tree", -1, {section}, {{"C01", {output}}});
    fixture->gui->RunQueue();
    const pid_t descendant = PrintedPid(label);
    const pid_t leader = PrintedPid("Pid");
    QVERIFY(descendant > 0 && leader > 0);
    QVERIFY(Alive(descendant));

    fixture->gui->KillProcess(false);
    // The window does not wait out the grace of a leader that ignores SIGTERM.
    if (ignoresTerm)
        QVERIFY(Alive(leader));
    QVERIFY(WaitForBatch());
    // Ended and reaped: not even a zombie is left.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QString("/proc/%1").arg(descendant)), patience);
    QVERIFY(Log().contains("\nProcess Canceled\n: "));
    QCOMPARE(section->IndexOf(tool->GetAlias(0)->aliasType), -1);
    QCOMPARE(fixture->volume->totalRuns, 0);
    // A cancelled task records no run and leaves no report pending.
    QVERIFY(!ReportBoundary::HasPending());
}

void TestTaskQueue::normalEndLeavesNothingRunning_data()
{
    DescendantRows();
}

void TestTaskQueue::normalEndLeavesNothingRunning()
{
    QFETCH(QStringList, start);
    QFETCH(QString, label);
    Tool* tool = MakeTool(1, 1);
    // The task itself ends at once, but its descendants sleep far longer than any wait, so their
    // disappearance shows the queue ended them.
    Queue(tool, start, "leaves");
    fixture->gui->RunQueue();
    QVERIFY(WaitForBatch());
    const pid_t descendant = PrintedPid(label);
    QVERIFY(descendant > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QString("/proc/%1").arg(descendant)), patience);
    QVERIFY(Log().contains("\nProcess Complete: \n"));
    QCOMPARE(fixture->volume->totalRuns, 1);
}

void TestTaskQueue::finishedTaskRecordsOutputsAndChannels()
{
    Section* section = fixture->AddSection("0001");
    Tool* tool = MakeTool(1, 1);
    Queue(tool, {"--tool", "0.5"}, "ok", -1, {section}, {{"C07", {PathOutput("mosaic", "IndexDir:grid.mosaic")}}});
    fixture->gui->RunQueue();
    QVERIFY(WaitForBatch());
    // A finished task records its alias on the section, adds its output's channel to the volume's
    // channel list, counts one run and marks the volume dirty.
    QCOMPARE(section->IndexOf(tool->GetAlias(0)->aliasType), 1);
    QVERIFY(fixture->volume->channelList.contains("C07"));
    QCOMPARE(fixture->volume->totalRuns, 1);
    QVERIFY(fixture->volume->dirty);
    // The progress bar ends the batch at 1000.
    QCOMPARE(fixture->gui->progressBar->value(), 1000);
}

// A program that ends well but leaves no output to put in place has failed:
// the user is told why, and nothing is recorded.
void TestTaskQueue::outputNotPutInPlaceFails()
{
    Section* section = fixture->AddSection("0001");
    Tool* tool = MakeTool(1, 1);
    const QString target = fixture->Root().absoluteFilePath("0001/out.png");
    QueuedTask* task = fixture->gui->QueueProcess(VORL_PROCESSTESTAPP, {"--out", "out.png"}, "writes nothing",
                                                  tool->GetAlias(0), {section},
                                                  {{"C01", {PathOutput("image", "IndexDir:out.png")}}});
    // The output fields are set after queueing but before RunQueue, so they are in place when the
    // task starts; argument 1 points at "out.png" in the argument list.
    task->output.root = fixture->Root();
    task->output.path = target;
    task->output.argument = 1;
    fixture->gui->RunQueue();
    QVERIFY(WaitForBatch());
    const QString report = PendingReport();
    QVERIFY2(report.startsWith("The tool failed to complete successfully, the reason was:\n\n"), qPrintable(report));
    QVERIFY2(Log().contains(QDir::toNativeSeparators(target)), qPrintable(Log()));
    QCOMPARE(section->IndexOf(tool->GetAlias(0)->aliasType), -1);
    QCOMPARE(fixture->volume->totalRuns, 0);
    // The failure leaves no file at the target, and no run is recorded.
    QVERIFY(!FileDoor::EntryExists(target));
}

void TestTaskQueue::reportWhileRecordingCompletesTheTask()
{
    // An index file that cannot be read: recording the outputs throws.
    Section* section = fixture->AddSection("0001");
    // A section that is not loaded, with its save path set to a directory, cannot have its index
    // file read, so recording the outputs throws.
    section->loaded = false;
    section->savePath = section->mosaicDir;
    Tool* whole = MakeTool(2, -1);
    Queue(whole, {}, "recorded", -1, {section}, {{"C01", {PathOutput("mosaic", "IndexDir:grid.mosaic")}}});
    Queue(whole, {}, "second");
    fixture->gui->RunQueue();
    QVERIFY(WaitForBatch());
    QVERIFY(ReportBoundary::HasPending());
    // The throw becomes a pending report, yet the task still completes: no cores stay in use, no
    // task is left, and the second task still ran.
    QCOMPARE(fixture->gui->CoresInUse(), 0);
    QVERIFY(!fixture->gui->HasTasks());
    QVERIFY(Log().contains("\nsecond "));
}

void TestTaskQueue::volumeAndPipelineKeptWhileTasksRun()
{
    Tool* whole = MakeTool(2, -1);
    Queue(whole, {"--sleep", lingering}, "running");
    Queue(whole, {}, "waiting");
    const QString other = fixture->Root().absoluteFilePath("other");
    QVERIFY(QDir().mkpath(other));
    Pipeline* pipeline = fixture->volume->GetPipeline();
    const QString volumeRefused = "Cannot open new volume while tools are running.  Please cancel existing tools.";
    const QString pipelineRefused =
        "Cannot replace the default pipeline while tools are running.  Please cancel existing tools.";
    // Queued only, then running as well.
    for (bool started : {false, true}) {
        if (started)
            fixture->gui->RunQueue();
        // While tasks are queued, or also running, every call that would replace the volume or the
        // pipeline throws; the pipeline pointer and the volume directory stay as they were.
        QVERIFY_THROWS_EXCEPTION(QString, fixture->volume->New(other));
        try {
            fixture->volume->OpenVolume(other + "/none.VorlXml");
            QFAIL("opened");
        } catch (const QString& text) {
            QCOMPARE(text, volumeRefused);
        }
        try {
            fixture->volume->LoadPipeline();
            QFAIL("replaced");
        } catch (const QString& text) {
            QCOMPARE(text, pipelineRefused);
        }
        QVERIFY_THROWS_EXCEPTION(QString, fixture->volume->ReplacePipeline(new Pipeline));
        QVERIFY_THROWS_EXCEPTION(QString, fixture->volume->ImportPipeline(other + "/pipeline.xml"));
        QCOMPARE(fixture->volume->GetPipeline(), pipeline);
        QCOMPARE(fixture->volume->volumeDir.absolutePath(), fixture->Root().absolutePath());
    }
    fixture->gui->KillAllProcesses();
    QVERIFY(WaitForBatch());
    QVERIFY(!fixture->gui->HasTasks());
    // Once every task has been ended, a new volume opens normally.
    QVERIFY(fixture->volume->New(other));
}

void TestTaskQueue::failedBatchAsksToCancel_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("secondRuns");
    QTest::newRow("yes cancels the rest") << int(QMessageBox::Yes) << false;
    QTest::newRow("no goes on") << int(QMessageBox::No) << true;
}

void TestTaskQueue::failedBatchAsksToCancel()
{
    QFETCH(int, answer);
    QFETCH(bool, secondRuns);
    // Sets global state that cleanup restores.
    runMode = RUN_NORMAL;
    QString asked;
    UserDialogs::SetHandler([&](const UserDialogs::Request& request) {
        asked = request.title;
        UserDialogs::Answer reply;
        reply.button = QMessageBox::StandardButton(answer);
        return reply;
    });
    // The error box of the failure is closed as soon as it shows.
    ModalCloser closer;

    Tool* whole = MakeTool(2, -1);
    Queue(whole, {"--exit", "3"}, "broken");
    Queue(whole, {}, "second");
    fixture->gui->RunQueue();
    QVERIFY(WaitForBatch());
    // After the failure the user is asked whether to cancel the batch; Yes drops "second", and No
    // lets it run.
    QCOMPARE(asked, QString("Cancel batch?"));
    QCOMPARE(Log().contains("\nsecond "), secondRuns);
    // The counter reads "2/2" when the batch went on and "0/0" when it was cancelled.
    QCOMPARE(fixture->gui->outOfLabel->text(), secondRuns ? QString("2/2") : QString("0/0"));
}

// A success that finishes while a cancel is still in force is reported as
// cancelled, yet asks nothing: only a failed task puts the batch in question.
void TestTaskQueue::successAfterCancelAsksNothing()
{
    // The "succeeds" and "killed" tasks must run side by side, which needs at least two cores.
    if (QueuedTask::Budget() < 2)
        QSKIP("needs two processors to run two tasks side by side");
    runMode = RUN_NORMAL;
    QStringList asked;
    UserDialogs::SetHandler([&](const UserDialogs::Request& request) {
        asked.append(request.title);
        UserDialogs::Answer reply;
        reply.button = QMessageBox::No;
        return reply;
    });
    ModalCloser closer;

    Tool* single = MakeTool(1, 1);
    Tool* whole = MakeTool(2, -1);
    Queue(single, {"--sleep", "1500"}, "succeeds");
    Queue(single, {"--sleep", lingering}, "killed");
    Queue(whole, {}, "waits");
    fixture->gui->RunQueue();
    // Only the whole-budget "waits" task is still queued when the cancel comes.
    QCOMPARE(fixture->gui->QueuedTaskCount(), 1);
    fixture->gui->KillProcess(false);
    QVERIFY(WaitForBatch());
    // Asked once, for the killed task; the success that follows asks nothing.
    QCOMPARE(asked, QStringList{"Cancel batch?"});
    QVERIFY(Log().contains("\nwaits "));
}

void TestTaskQueue::childEndsWithItsParent()
{
    // The parent starts its child the way the workbench starts a task.
    QProcess parent;
    // The helper starts its child in its own process group, as the workbench does, and both sleep
    // far longer than any wait.
    parent.start(VORL_PROCESSTESTAPP, {"--group-child", lingering, "--sleep", lingering});
    QVERIFY(parent.waitForStarted());
    const QRegularExpression line("Group child pid: (\\d+)");
    QByteArray printed;
    // Output is accumulated across reads, because the pid line may arrive in pieces.
    QTRY_VERIFY_WITH_TIMEOUT(line.match(printed += parent.readAllStandardOutput()).hasMatch(), patience);
    const pid_t child = pid_t(line.match(printed).captured(1).toLongLong());
    // The test adopts the parent's orphans: nothing is left behind, and
    // only its own child, whose id is held until reaped, is ever signalled.
    const auto reap = qScopeGuard([child]() {
        // WNOHANG returns 0 only while the child still runs; only then is it killed and reaped, so
        // a pid that has been reaped is never signalled.
        if (::waitpid(child, nullptr, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    });
    QVERIFY(Alive(child));

    ::kill(pid_t(parent.processId()), SIGKILL);
    QVERIFY(parent.waitForFinished());
    // The adopted child stays a zombie until the guard reaps it, and Alive counts a zombie as
    // ended.
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(child), patience);
}

QTEST_MAIN(TestTaskQueue)
#include "tst_taskqueue.moc"

