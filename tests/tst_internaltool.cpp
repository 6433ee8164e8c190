#include "volumefixture.h"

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

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// A tool whose work is chosen by the test: it emits a message and progress,
// then throws what `throwKind` names, or waits for the test and records what
// it saw.
class ProbeTool : public InternalTool
{
public:
    QString throwKind;
    QSemaphore* gate = nullptr;
    QString seenChannel;
    QStringList seenSelection;
    bool seenCanceled = false;

protected:
    void Work() override
    {
        emit OutputMessage(QStringLiteral("working\n"));
        emit SetToolProgress(0.5, false);
        if (gate) {
            gate->acquire();
            seenChannel = startValues.currentChannel;
            seenSelection = startValues.selectedChannels;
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
        if (throwKind == "int")
            throw 42;
    }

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

private:
    QString Log() const;

    std::unique_ptr<VolumeFixture> fixture;
    QString logPath;
};

void TestInternalTool::init()
{
    fixture = std::make_unique<VolumeFixture>();
    logPath = fixture->Root().absoluteFilePath("TestLog.txt");
    OutputInformation::Instance()->SetLogFile(logPath);
    ReportBoundary::ClearPending();
}

void TestInternalTool::cleanup()
{
    fixture.reset();
    runMode = RUN_NORMAL;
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
    const QString missing = "Internal tool type does not exist: %1  Have you been modifying the ToolList.xml?";
    QTest::newRow("SmartImport") << "SmartImport" << "VolumeImporter" << "";
    QTest::newRow("TakeSliceSnapshot") << "TakeSliceSnapshot" << "Snapshot" << "";
    QTest::newRow("BuildPyramid") << "BuildPyramid" << "PyramidTool" << "";
    QTest::newRow("ChannelSelect") << "ChannelSelect" << "ChannelSelect" << "";
    QTest::newRow("ExportResults") << "ExportResults" << "ExportResults" << "";
    QTest::newRow("WriteTovrinXml") << "WriteTovrinXml" << "WriteTovrinXml" << "";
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
        QCOMPARE(text, report);
    }
}

void TestInternalTool::arguments_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("save");
    QTest::addColumn<bool>("appendNum");

    QTest::newRow("repeated flags") << QStringList{"-channels", "C01", "-save", "x", "C02", "-channels", "C03"}
                                    << QStringList{"C01", "C03"} << "C02" << false;
    QTest::newRow("words before a flag") << QStringList{"stray", "C09", "-channels", "C01"} << QStringList{"C01"}
                                         << "" << false;
    QTest::newRow("unknown flag is a value") << QStringList{"-channels", "-bogus", "C01"}
                                             << QStringList{"-bogus", "C01"} << "" << false;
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
    auto* tool = new ProbeTool;
    tool->throwKind = kind;
    QStringList events;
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
    QTRY_VERIFY(!fixture->gui->HasRunningTasks());

    QStringList expected{"working\n", "0.5"};
    if (!text.isEmpty())
        expected << text;
    expected << "finished\n" << "ProcessFinished";
    QCOMPARE(events, expected);
    QCOMPARE(exitCode, 0);
    QCOMPARE(status, text.isEmpty() ? QProcess::NormalExit : QProcess::CrashExit);
    if (!text.isEmpty())
        QVERIFY(Log().contains(text));
    // The failed task's report is pending for the self-test, not lost.
    QCOMPARE(ReportBoundary::HasPending(), !text.isEmpty());
}

// In run mode 0 the GUI thread keeps running while the worker does: the
// worker sees the values of the moment it started, and a cancel before the
// start is lost.
void TestInternalTool::startCopiesValuesAndCancel()
{
    runMode = RUN_NORMAL;
    fixture->CheckChannel("C02");
    QSemaphore gate;
    ProbeTool tool;
    tool.gate = &gate;
    QueuedTask task;
    QSignalSpy finished(&tool, &InternalTool::ProcessFinished);

    tool.Cancel();
    tool.Start(&task);
    Volume::currentChannel = "C05";
    fixture->gui->SetSelectedChannels({});
    gate.release();
    QVERIFY(finished.wait(10000));
    QCOMPARE(tool.seenChannel, QString("C01"));
    QCOMPARE(tool.seenSelection, QStringList{"C02"});
    QVERIFY(!tool.seenCanceled);

    ProbeTool second;
    second.gate = &gate;
    QSignalSpy secondFinished(&second, &InternalTool::ProcessFinished);
    second.Start(&task);
    second.Cancel();
    gate.release();
    QVERIFY(secondFinished.wait(10000));
    QVERIFY(second.seenCanceled);
    QCOMPARE(secondFinished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
}

QTEST_MAIN(TestInternalTool)
#include "tst_internaltool.moc"
