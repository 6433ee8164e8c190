/*
 * Tests the in-process tool framework: CreateInternalTool mapping names to tool classes,
 * ToolArguments sorting words by flag kind, and running a tool on a worker thread through
 * RunInternalTool or the GUI queue. ProbeTool is a scripted InternalTool. Its Work emits a message
 * and progress, then either throws a chosen type or blocks on a semaphore so the test can change
 * global values and cancel while it waits. The checks are that every throw becomes one report
 * line, a crash exit and a pending report, and that ProcessFinished comes only after the worker
 * thread has ended. realToolsCancel builds a small volume with BuildNodes, looks up its nodes with
 * Node, and runs the real tools with a cancel sent either before the start or from their first
 * signal. init points the log into a fresh fixture; cleanup restores the globals runMode and
 * downsampleLevels that some tests change.
 */
#include "volumefixture.h"

#include "internaltoolrunner.h"

#include "internaltools/channelselect.h"
#include "internaltools/exportresults.h"
#include "internaltools/internaltool.h"
#include "internaltools/internaltoolfactory.h"
#include "internaltools/pyramidtool.h"
#include "internaltools/snapshot.h"
#include "internaltools/toolarguments.h"
#include "internaltools/volumeimporter.h"
#include "internaltools/writetovrinxml.h"
#include "tools/outputinformation.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadStorage>
#include <QTest>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Deleted by Qt as its thread ends, after run(): it holds that end back,
// then says it is over.
std::atomic_bool slowThreadEnded{false};
// QThreadStorage deletes this object when the worker thread exits, so the 300 ms sleep delays the
// real end of that thread; if ProcessFinished were emitted before the thread had ended,
// slowThreadEnded would still read false at that moment.
struct SlowThreadEnd
{
    ~SlowThreadEnd()
    {
        QThread::msleep(300);
        slowThreadEnded = true;
    }
};

// A tool whose work is chosen by the test: it emits a message and progress,
// then throws what `throwKind` names, or waits for the test and records what
// it saw; with `slowThreadEnd` it holds its thread's end back.
class ProbeTool : public InternalTool
{
public:
    // An empty string, or any value other than the five tested in Work, throws nothing and the run
    // ends normally.
    QString throwKind;
    bool slowThreadEnd = false;
    // When set, Work blocks on acquire until the test releases it; the three seen fields below are
    // written only after that acquire, so they show the state at release time, not at start.
    QSemaphore* gate = nullptr;
    QString seenChannel;
    QStringList seenSelection;
    bool seenCanceled = false;

protected:
    // Runs on the worker thread; the message and progress come before any throw, so
    // reportsEveryThrow can expect "working\n" and "0.5" ahead of the report text in every row.
    void Work() override
    {
        emit OutputMessage(QStringLiteral("working\n"));
        emit SetToolProgress(0.5, false);
        if (slowThreadEnd) {
            // A single static slot shared by all ProbeTool objects; setLocalData on the worker
            // thread hands the SlowThreadEnd to that thread, and Qt deletes it only as the thread
            // finishes.
            static QThreadStorage<SlowThreadEnd*> ending;
            ending.setLocalData(new SlowThreadEnd);
        }
        if (gate) {
            gate->acquire();
            seenChannel = startValues.currentChannel;
            seenSelection = startValues.selectedChannels;
            // Read after the gate, so a Cancel made between Start and release is seen here, while
            // one made before Start is not (the first tool in startCopiesValuesAndCancel).
            seenCanceled = canceled;
        }
        if (throwKind == "QString")
            throw QStringLiteral("a QString report");
        if (throwKind == "char")
            throw "a C string report";
        if (throwKind == "std::string")
            throw std::string("a std::string report");
        if (throwKind == "std::exception")
            throw std::runtime_error("a std::exception report");
        // An int carries no text, so the run frame reports it as "An unknown error occurred.", as
        // the data table expects.
        if (throwKind == "int")
            throw 42;
    }

    // Emitted even after Work threw: reportsEveryThrow expects "finished\n" after the report line
    // in every row, so the frame calls Finish on failure too.
    void Finish() override { emit OutputMessage(QStringLiteral("finished\n")); }
};

} // namespace

// The frame of the in-process tools: the factory, the argument convention,
// the values copied at start, and the run frame that catches every report.
class TestInternalTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void factory_data();
    void factory();
    void arguments_data();
    void arguments();
    void reportsEveryThrow_data();
    void reportsEveryThrow();
    void startCopiesValuesAndCancel();
    void processFinishedOnceTheThreadHasEnded();
    void realToolsCancel_data();
    void realToolsCancel();

private:
    // Reads the whole log written since init; QFile::readAll on a file that failed to open gives
    // an empty array, so a missing log reads as empty text.
    QString Log() const;
    // Sections 0001 (slices 0001-0001 and 0001-0002, each with an assembled
    // image and a C01/001 directory) and 0002, every index file saved.
    void BuildNodes();
    // Searches each section, then its slices, in order; a section whose name matches wins over its
    // slices, and nullptr is returned when nothing matches.
    VolumeIndex* Node(const QString& name) const;

    // Made anew in init, so each test has its own volume root and log file and no files are shared
    // between tests.
    std::unique_ptr<VolumeFixture> fixture;
    QString logPath;
};

void TestInternalTool::init()
{
    // The log file sits inside the fresh fixture root, so Log sees only what this test's run
    // wrote.
    fixture = std::make_unique<VolumeFixture>();
    logPath = fixture->Root().absoluteFilePath("TestLog.txt");
    OutputInformation::Instance()->SetLogFile(logPath);
    // A report left pending by an earlier test would make the HasPending check in
    // reportsEveryThrow true on its success rows.
    ReportBoundary::ClearPending();
}

void TestInternalTool::cleanup()
{
    fixture.reset();
    // Globals set by startCopiesValuesAndCancel and realToolsCancel; putting them back keeps later
    // tests on the normal run mode and 7 downsample levels.
    runMode = RUN_NORMAL;
    downsampleLevels = 7;
    ReportBoundary::ClearPending();
}

QString TestInternalTool::Log() const
{
    QFile file(logPath);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

void TestInternalTool::factory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("report");
    // The factory's exact report text, two spaces included; rows with an empty className expect
    // this text thrown as a QString.
    const QString missing = "Internal tool type does not exist: %1  Have you been modifying the ToolList.xml?";
    QTest::newRow("SmartImport") << "SmartImport" << "VolumeImporter" << "";
    QTest::newRow("TakeSliceSnapshot") << "TakeSliceSnapshot" << "Snapshot" << "";
    QTest::newRow("BuildPyramid") << "BuildPyramid" << "PyramidTool" << "";
    QTest::newRow("ChannelSelect") << "ChannelSelect" << "ChannelSelect" << "";
    QTest::newRow("ExportResults") << "ExportResults" << "ExportResults" << "";
    QTest::newRow("WriteTovrinXml") << "WriteTovrinXml" << "WriteTovrinXml" << "";
    // Lookup is case-sensitive: a lowercase spelling of a known tool, built or not, is reported as
    // missing.
    QTest::newRow("other case") << "smartimport" << "" << missing.arg("smartimport");
    QTest::newRow("other case of a built tool") << "writetovrinxml" << "" << missing.arg("writetovrinxml");
    QTest::newRow("unknown") << "Bogus Tool" << "" << missing.arg("Bogus Tool");
    QTest::newRow("empty") << "" << "" << missing.arg("");
}

void TestInternalTool::factory()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, report);
    try {
        std::unique_ptr<InternalTool> tool(CreateInternalTool(name));
        // Reached only when the factory returned a tool; a row expecting a report fails here
        // instead of passing silently.
        QVERIFY2(report.isEmpty(), "no report");
        // Snapshot and PyramidTool have no meta-object of their own.
        const QString made = dynamic_cast<Snapshot*>(tool.get())          ? "Snapshot"
                             : dynamic_cast<PyramidTool*>(tool.get())     ? "PyramidTool"
                             : dynamic_cast<ChannelSelect*>(tool.get())   ? "ChannelSelect"
                             : dynamic_cast<ExportResults*>(tool.get())   ? "ExportResults"
                             : dynamic_cast<VolumeImporter*>(tool.get())  ? "VolumeImporter"
                             : dynamic_cast<WriteTovrinXml*>(tool.get())  ? "WriteTovrinXml"
                                                                          : "other";
        QCOMPARE(made, className);
    } catch (const QString& text) {
        // A row that expects a tool has an empty report, so an unexpected throw for it fails this
        // comparison.
        QCOMPARE(text, report);
    }
}

void TestInternalTool::arguments_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("save");
    QTest::addColumn<bool>("appendNum");

    // Trace: "-channels" collects C01; "-save" takes "x", then "C02" replaces it, so a SINGLE flag
    // keeps its last word; the second "-channels" adds C03 to C01 instead of starting over.
    QTest::newRow("repeated flags") << QStringList{"-channels", "C01", "-save", "x", "C02", "-channels", "C03"}
                                    << QStringList{"C01", "C03"} << "C02" << false;
    // Words before the first flag belong to no flag and are dropped.
    QTest::newRow("words before a flag") << QStringList{"stray", "C09", "-channels", "C01"} << QStringList{"C01"}
                                         << "" << false;
    // A dash word that is not in the flag table is taken as a value of the current flag.
    QTest::newRow("unknown flag is a value") << QStringList{"-channels", "-bogus", "C01"}
                                             << QStringList{"-bogus", "C01"} << "" << false;
    // A SWITCH only marks itself as set; the words after it still go to -channels.
    QTest::newRow("switch keeps the current flag")
        << QStringList{"-channels", "C01", "-appendNum", "C02"} << QStringList{"C01", "C02"} << "" << true;
    QTest::newRow("nothing") << QStringList{} << QStringList{} << "" << false;
}

void TestInternalTool::arguments()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, channels);
    QFETCH(QString, save);
    QFETCH(bool, appendNum);
    const ToolArguments arguments({{"-channels", ToolArguments::LIST},
                                   {"-save", ToolArguments::SINGLE},
                                   {"-appendNum", ToolArguments::SWITCH}},
                                  words);
    QCOMPARE(arguments.Values("-channels"), channels);
    QCOMPARE(arguments.Value("-save"), save);
    QCOMPARE(arguments.IsSet("-appendNum"), appendNum);
}

void TestInternalTool::reportsEveryThrow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("QString") << "QString" << "a QString report";
    QTest::newRow("C string") << "char" << "a C string report";
    QTest::newRow("std::string") << "std::string" << "a std::string report";
    QTest::newRow("std::exception") << "std::exception" << "a std::exception report";
    QTest::newRow("anything else") << "int" << "An unknown error occurred.";
    QTest::newRow("no throw") << "" << "";
}

// Through the real queue in run mode 1, where the GUI thread waits for the
// worker: everything the tool emitted is handled before its ProcessFinished.
void TestInternalTool::reportsEveryThrow()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    // Not deleted by the test: the queue may delete the tool once ProcessFinished arrives, so the
    // lambdas below capture only locals.
    auto* tool = new ProbeTool;
    tool->throwKind = kind;
    QStringList events;
    // The tool emits on its worker thread and `this` lives on the GUI thread, so these connections
    // are queued and events is touched only on the GUI thread.
    connect(tool, &InternalTool::OutputMessage, this, [&](const QString& message) { events << message; });
    connect(tool, &InternalTool::SetToolProgress, this, [&](double percent) { events << QString::number(percent); });
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    connect(tool, &InternalTool::ProcessFinished, this, [&](int code, QProcess::ExitStatus exitStatus) {
        events << "ProcessFinished";
        exitCode = code;
        status = exitStatus;
    });

    fixture->gui->QueueFunction(tool, {}, "probe", nullptr, {}, {}, -1);
    fixture->gui->RunQueue();
    // QTRY_VERIFY spins the event loop until no task runs, which also delivers the queued signals
    // before the comparisons below.
    QTRY_VERIFY(!fixture->gui->HasRunningTasks());

    // E.g. for "int": "working\n", "0.5", "An unknown error occurred.", "finished\n",
    // "ProcessFinished".
    QStringList expected{"working\n", "0.5"};
    if (!text.isEmpty())
        expected << text;
    expected << "finished\n" << "ProcessFinished";
    QCOMPARE(events, expected);
    // The exit code stays 0 even for a throw; only the exit status tells a failure.
    QCOMPARE(exitCode, 0);
    QCOMPARE(status, text.isEmpty() ? QProcess::NormalExit : QProcess::CrashExit);
    if (!text.isEmpty())
        QVERIFY(Log().contains(text));
    // The failed task's report is pending for the self-test, not lost.
    QCOMPARE(ReportBoundary::HasPending(), !text.isEmpty());
}

// The queue takes a tool's ProcessFinished as the end of its thread: it may
// delete the tool then.
void TestInternalTool::processFinishedOnceTheThreadHasEnded()
{
    ProbeTool tool;
    tool.slowThreadEnd = true;
    QueuedTask task;
    // A global; reset so that a value left true by an earlier run cannot pass this test.
    slowThreadEnded = false;
    bool threadEnded = false;
    // Copies the flag at the moment ProcessFinished is handled; it is true only if the thread's
    // storage had already been destroyed, after the 300 ms sleep.
    connect(&tool, &InternalTool::ProcessFinished, this, [&threadEnded]() { threadEnded = slowThreadEnded; });
    QCOMPARE(RunInternalTool(&tool, task), QProcess::NormalExit);
    QVERIFY(threadEnded);
}

// In run mode 0 the GUI thread keeps running while the worker does: the
// worker sees the values of the moment it started, and a cancel before the
// start is lost.
void TestInternalTool::startCopiesValuesAndCancel()
{
    runMode = RUN_NORMAL;
    // The selection becomes {"C02"}; the expected seenChannel shows that the fixture's current
    // channel starts as C01.
    fixture->CheckChannel("C02");
    QSemaphore gate;
    ProbeTool tool;
    tool.gate = &gate;
    QueuedTask task;
    QSignalSpy finished(&tool, &InternalTool::ProcessFinished);

    // Cancelled before Start, yet seenCanceled is expected false: Start clears the flag.
    tool.Cancel();
    tool.Start(&task);
    // Both changes come after Start but before the worker reads: it still sees C01 and {"C02"}, so
    // Start copies these values on the calling thread.
    Volume::currentChannel = "C05";
    fixture->gui->SetSelectedChannels({});
    gate.release();
    QVERIFY(finished.wait(10000));
    QCOMPARE(tool.seenChannel, QString("C01"));
    QCOMPARE(tool.seenSelection, QStringList{"C02"});
    QVERIFY(!tool.seenCanceled);

    // Reuses the semaphore, which is back to 0 after the first tool's acquire, so this tool blocks
    // in the same way.
    ProbeTool second;
    second.gate = &gate;
    QSignalSpy secondFinished(&second, &InternalTool::ProcessFinished);
    second.Start(&task);
    // Cancel while the worker is blocked: it is seen, and the exit stays normal, so for this tool
    // a cancel alone is no failure.
    second.Cancel();
    gate.release();
    QVERIFY(secondFinished.wait(10000));
    QVERIFY(second.seenCanceled);
    // first() holds the arguments of the first emission; index 1 is the exit status.
    QCOMPARE(secondFinished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
}

void TestInternalTool::BuildNodes()
{
    // Registers tool 5 so that Tool::GetTool(5) below finds the alias under which the output is
    // recorded.
    fixture->AddTool(5, "Assemble into image");
    Section* first = fixture->AddSection("0001");
    for (const char* name : {"0001-0001", "0001-0002"}) {
        Slice* slice = fixture->AddSlice(first, name);
        VolumeFixture::WriteImages(slice, {});
        ToolData output;
        output.type = "image";
        output.name = "Assembled";
        output.value = QVariant::fromValue(VorlPath{"IndexDir:assembled.png"});
        output.SetAlias(Tool::GetTool(5)->GetAlias(0));
        slice->RecordRun(AliasType(5, 0), {{"C01", {output}}});
        // The file named by the recorded output, holding the slice name, so the two exported
        // copies differ.
        VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath("assembled.png"), name);
        slice->Save();
    }
    first->Save();
    fixture->AddSection("0002")->Save();
    // The export rows name "exports" as their target, and that directory must already exist.
    QVERIFY(fixture->Root().mkdir("exports"));
}

VolumeIndex* TestInternalTool::Node(const QString& name) const
{
    for (Section* section : fixture->volume->GetSections()) {
        if (section->name == name)
            return section;
        for (Slice* slice : section->GetSlices()) {
            if (slice->name == name)
                return slice;
        }
    }
    return nullptr;
}

void TestInternalTool::realToolsCancel_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<bool>("whileRunning");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // A backup directory and two channels over both sections.
    const QStringList snapshot{"-snapshotDir", "backup", "-channels", "C01", "C02"};
    const QStringList sections{"0001", "0002"};
    // The cancel before the start is lost, so the snapshot runs through and reaches section 0002
    // in both channels.
    QTest::newRow("snapshot, cancel before start")
        << "TakeSliceSnapshot" << snapshot << sections << false << false
        << QStringList{"backup/C01_001/0002/0002.SectionXml", "backup/C02_001/0002/0002.SectionXml"}
        << QStringList{};
    // Stops at its next index or channel and still ends as a success.
    QTest::newRow("snapshot, cancel while running")
        << "TakeSliceSnapshot" << snapshot << sections << true << false
        << QStringList{"backup/C01_001/0001/0001-0002/0001-0002.SliceXml"}
        << QStringList{"backup/C01_001/0002", "backup/C02_001"};

    const QStringList exports{"-channels", "C01", "-assembleOutput", "exports"};
    const QStringList both{"exports/0001-0001_assembled.png", "exports/0001-0002_assembled.png"};
    QTest::newRow("export, cancel before start") << "ExportResults" << exports << QStringList{"0001"} << false
                                                 << false << both << QStringList{};
    // Never looks at the cancel: runs to the end.
    QTest::newRow("export, cancel while running") << "ExportResults" << exports << QStringList{"0001"} << true
                                                  << false << both << QStringList{};

    // One slice; the marker file under that slice is written when the run completes.
    const QStringList pyramid{"-channels", "C01", "-save", "0001-0001/pyramid.dat"};
    QTest::newRow("pyramid, cancel before start") << "BuildPyramid" << pyramid << QStringList{"0001-0001"} << false
                                                  << false << QStringList{"0001-0001/pyramid.dat"} << QStringList{};
    // A cancelled pyramid is a failed one, and leaves no marker.
    QTest::newRow("pyramid, cancel while running") << "BuildPyramid" << pyramid << QStringList{"0001-0001"} << true
                                                   << true << QStringList{} << QStringList{"0001-0001/pyramid.dat"};

    // Creates channel C07; nothing is checked on disk, only the channel list at the end of
    // realToolsCancel.
    const QStringList select{"-createChannel", "C07"};
    QTest::newRow("channel select, cancel before start") << "ChannelSelect" << select << QStringList{"0001"} << false
                                                         << false << QStringList{} << QStringList{};
    QTest::newRow("channel select, cancel while running") << "ChannelSelect" << select << QStringList{"0001"}
                                                          << true << false << QStringList{} << QStringList{};
}

// A cancel before the start is lost; a cancel while the tool runs stops the
// snapshot early as a success, fails the pyramid, and leaves the export and
// the channel selection running to their end.
void TestInternalTool::realToolsCancel()
{
    QFETCH(QString, function);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, nodes);
    QFETCH(bool, whileRunning);
    QFETCH(bool, failed);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    BuildNodes();
    // Fewer levels for the pyramid rows; cleanup sets the global back to 7.
    downsampleLevels = 1;
    QList<VolumeIndex*> indices;
    // Every name in the table is built by BuildNodes, so Node finds each.
    for (const QString& name : std::as_const(nodes))
        indices << Node(name);

    std::unique_ptr<InternalTool> tool(CreateInternalTool(function));
    QStringList messages;
    connect(tool.get(), &InternalTool::OutputMessage, this, [&messages](const QString& text) { messages << text; });
    if (whileRunning) {
        // The first thing the tool tells, on its own thread: the cancel
        // arrives while it runs, before its next polling point.
        InternalTool* running = tool.get();
        auto cancel = [running]() { running->Cancel(); };
        // Direct connections call Cancel on the worker thread, inside the emit, so the flag is set
        // before Work goes on; whichever of the two signals comes first triggers it.
        connect(running, &InternalTool::SetToolProgress, running, cancel, Qt::DirectConnection);
        connect(running, &InternalTool::AddDownsamples, running, cancel, Qt::DirectConnection);
    } else {
        // Lost, since Start clears the flag (see startCopiesValuesAndCancel).
        tool->Cancel();
    }
    std::unique_ptr<QueuedTask> task(MakeTask(arguments, indices));
    const QProcess::ExitStatus status = RunInternalTool(tool.get(), *task);

    QCOMPARE(status, failed ? QProcess::CrashExit : QProcess::NormalExit);
    // What the tool queued (a pyramid's converts and marker) runs as well.
    fixture->gui->RunQueue();
    QTRY_VERIFY(!fixture->gui->HasRunningTasks() && fixture->gui->QueuedTaskCount() == 0);
    // Successful runs, cancelled or not, print nothing; the failed pyramid's report is not
    // checked.
    if (!failed)
        QCOMPARE(messages, QStringList{});
    for (const QString& path : std::as_const(present))
        QVERIFY2(fixture->Root().exists(path), qPrintable(path));
    for (const QString& path : std::as_const(absent))
        QVERIFY2(!fixture->Root().exists(path), qPrintable(path));
    // C07 is added in both rows, showing that a cancel does not stop the channel selection.
    if (function == "ChannelSelect")
        QVERIFY(fixture->volume->GetChannelList().contains("C07"));
}

QTEST_MAIN(TestInternalTool)
#include "tst_internaltool.moc"
