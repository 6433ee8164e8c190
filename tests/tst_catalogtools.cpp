/*
 * Builds a one-channel volume whose two slices each hold a tile image and a recorded assemble
 * output on disk. It then runs each in-process catalog tool with flags written as a user types
 * them. Each run waits for the task queue to drain and then checks the files made and the volume's
 * channel list. Every row starts from a fresh fixture made in init and dropped in cleanup.
 */
#include "flagoverrides.h"
#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

// The in-process tools of the embedded catalog run the way a user runs them:
// from their catalog entry through Tool::Run, CreateInternalTool and the
// queue, to their effect on the volume.
class TestCatalogTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void runFromCatalog_data();
    void runFromCatalog();

private:
    // Processes events until nothing runs or waits; rethrows reports.
    void WaitForQueue();

    std::unique_ptr<VolumeFixture> fixture;
    // Lives as long as the test object; each init points the log file into it again.
    QTemporaryDir logDir;
};

void TestCatalogTools::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    // The log file goes into the temporary directory, away from the user's own log.
    OutputInformation::Instance()->SetLogFile(logDir.filePath("log.txt"));
    // Drops reports left over from an earlier row, so a later throw belongs to this row.
    ReportBoundary::ClearPending();
    // One pyramid level: nothing for ImageMagick to do.
    downsampleLevels = 1;

    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    volume->channelList = {"C01"};
    volume->downsampleList = {"001"};
    fixture->gui->RefreshDropdownDialogs();
    fixture->gui->SetSelectedChannels({"C01"});
    fixture->gui->GetSelectedChannels(true);
    Section* section = volume->CreateSection("0001");
    for (const char* name : {"0001-0001", "0001-0002"}) {
        Slice* slice = volume->CreateSlice(section, name);
        slice->AddValidDirectories("C01", {"001"});
        VolumeFixture::WriteImage(slice->ImageDir("C01", "001").absoluteFilePath("tile.png"));
        // What "Assemble into image" would have made.
        ToolData assembled = Tool::GetTool(Tool::QV_ASSEMBLE)->outputs.first();
        // IndexDir resolves to the slice's mosaicDir, so this names the file written a few lines
        // below.
        assembled.value = QVariant::fromValue(VorlPath{"IndexDir:C01_assembled.png"});
        assembled.SetAlias(Tool::GetTool(Tool::QV_ASSEMBLE)->GetAlias(0));
        slice->RecordRun(AliasType(Tool::QV_ASSEMBLE, 0), {{"C01", {assembled}}});
        // The recorded path must point at a real file, or Snapshot and Export would have nothing
        // to copy.
        VolumeFixture::WriteImage(QDir(slice->mosaicDir).absoluteFilePath("C01_assembled.png"));
        slice->Save();
    }
    // Saving writes the .SectionXml that the Snapshot row expects to find copied.
    section->Save();
    // Export's -assembleOutput names this directory, so it must exist before the run.
    QVERIFY(fixture->Root().mkdir("exports"));
}

void TestCatalogTools::cleanup()
{
    fixture.reset();
    // Puts back the global that init set to 1, so it does not leak into later tests.
    downsampleLevels = 7;
    ReportBoundary::ClearPending();
}

void TestCatalogTools::WaitForQueue()
{
    QElapsedTimer timer;
    timer.start();
    VorlGui* gui = fixture->gui;
    while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0) {
        // Gives up after 30000 ms, so a stuck task fails the row instead of hanging the run.
        if (timer.hasExpired(30000))
            QFAIL("the queue did not empty in time");
        ReportBoundary::ProcessEvents(20);
    }
    // Once the queue is empty, one zero-wait pass delivers events posted as the last task
    // finished.
    ReportBoundary::ProcessEvents(0);
}

void TestCatalogTools::runFromCatalog_data()
{
    QTest::addColumn<int>("uid");
    // Flag values given as a user gives them in the settings dialog.
    QTest::addColumn<QStringList>("flags");
    // Paths below the root that the run must have made.
    QTest::addColumn<QStringList>("made");
    QTest::addColumn<QStringList>("channels");

    // For example, backup/C01_001/0001/0001-0002/C01_assembled.png is made of the snapshot dir,
    // then channel_downsample, then section, slice and file.
    QTest::newRow("Snapshot") << int(Tool::SNAPSHOT) << QStringList{"-snapshotDir backup", "-channels C01"}
                              << QStringList{"backup/C01_001/0001/0001.SectionXml",
                                             "backup/C01_001/0001/0001-0002/C01_assembled.png"}
                              << QStringList{"C01"};
    // Takes no flags; with one pyramid level, each slice still needs its own pyramid.dat.
    QTest::newRow("Build Pyramid") << int(Tool::BUILD_PYRAMID) << QStringList{}
                                   << QStringList{"0001-0001/pyramid.dat", "0001-0002/pyramid.dat"}
                                   << QStringList{"C01"};
    // Makes no files; the only effect checked is C07 appended after C01.
    QTest::newRow("Select Channel/Downsample") << int(Tool::SELECT_CHANNEL) << QStringList{"-createChannel C07"}
                                               << QStringList{} << QStringList{"C01", "C07"};
    // Each expected name puts the slice name in front of the assembled file, one per slice.
    QTest::newRow("Export") << int(Tool::EXPORT) << QStringList{"-assembleOutput exports"}
                            << QStringList{"exports/0001-0001_C01_assembled.png",
                                           "exports/0001-0002_C01_assembled.png"}
                            << QStringList{"C01"};
    QTest::newRow("Export Tovrin Xml") << int(Tool::EXPORT_TOVRIN_XML) << QStringList{}
                                       << QStringList{"Volume.TovrinXML"} << QStringList{"C01"};
}

void TestCatalogTools::runFromCatalog()
{
    QFETCH(int, uid);
    QFETCH(QStringList, flags);
    QFETCH(QStringList, made);
    QFETCH(QStringList, channels);
    Tool* tool = Tool::GetTool(uid);
    QVERIFY(tool);
    // Only tools run in process belong here; an external program would not go through
    // CreateInternalTool.
    QVERIFY(tool->execType == Tool::EXEC_FUNCTION || tool->execType == Tool::EXEC_FUNCTION_TERMINAL);
    try {
        // WaitForQueue is handed over as the wait step, and a report it throws arrives here as a
        // QString.
        RunWithFlags(tool, flags, [this]() { WaitForQueue(); });
    } catch (const QString& text) {
        QFAIL(qPrintable(text));
    }

    for (const QString& path : std::as_const(made))
        QVERIFY2(fixture->Root().exists(path), qPrintable(path));
    // The channel list is checked for every row, so a tool that is not meant to change it must
    // leave it as {"C01"}.
    QCOMPARE(fixture->volume->GetChannelList(), channels);
}

QTEST_MAIN(TestCatalogTools)
#include "tst_catalogtools.moc"
