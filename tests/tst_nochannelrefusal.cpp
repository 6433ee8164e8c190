/*
 * Before each test a volume is built with one channel and one downsample, and two slices that each
 * hold one image tile; then the channel selection is emptied. Each row runs one tool, catches the
 * text it throws and compares that text with the expected refusal. It then checks whether tasks
 * were queued and waits for the batch. For the row that must run, it also checks that no report is
 * pending and that the output file exists.
 */
#include "batchreports.h"
#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "workbench/reportboundary.h"

#include <QTest>

#include <memory>

// A tool that works on a channel's images is refused in words, with nothing
// queued, while the main window checks no channel of the volume; a tool that
// needs no channel still runs.
class TestNoChannelRefusal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void toolsWithoutChannel_data();
    void toolsWithoutChannel();

private:
    std::unique_ptr<VolumeFixture> fixture;
    QTemporaryDir logDir;
};

void TestNoChannelRefusal::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    OutputInformation::Instance()->SetLogFile(logDir.filePath("log.txt"));
    ReportBoundary::ClearPending();

    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    volume->channelList = {"C01"};
    volume->downsampleList = {"001"};
    fixture->gui->RefreshDropdownDialogs();
    // An empty selection is the state under test: every tool below runs with no channel checked.
    fixture->gui->SetSelectedChannels({});
    fixture->gui->GetSelectedChannels(true);
    Section* section = volume->CreateSection("0001");
    for (const char* name : {"0001-0001", "0001-0002"}) {
        Slice* slice = volume->CreateSlice(section, name);
        slice->AddValidDirectories("C01", {"001"});
        VolumeFixture::WriteImage(slice->ImageDir("C01", "001").absoluteFilePath("tile.png"));
        slice->Save();
    }
    section->Save();
}

void TestNoChannelRefusal::cleanup()
{
    fixture.reset();
    ReportBoundary::ClearPending();
}

void TestNoChannelRefusal::toolsWithoutChannel_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<QString>("refusal");
    // %1 takes the tool's name, so the FFT row expects "FFT was not run.  No channel is checked:
    // ...".
    const QString refused =
        "%1 was not run.  No channel is checked: check the channels to run it on, then run it again.";
    // Its images' directory is an argument.
    QTest::newRow("FFT") << 1 << refused.arg("FFT");
    // It runs once per checked channel.
    QTest::newRow("Build Pyramid") << int(Tool::BUILD_PYRAMID) << refused.arg("Build Pyramid");
    // An empty refusal marks the row whose tool must run and write its file in the volume's root.
    QTest::newRow("Export Tovrin Xml") << int(Tool::EXPORT_TOVRIN_XML) << QString();
}

void TestNoChannelRefusal::toolsWithoutChannel()
{
    QFETCH(int, uid);
    QFETCH(QString, refusal);
    Tool* tool = Tool::GetTool(uid);
    QVERIFY(tool);
    QString report;
    try {
        // A refusal arrives as a thrown QString; when nothing is thrown the report stays empty.
        tool->Run(false, true, true);
    } catch (const QString& text) {
        report = text;
    }
    QCOMPARE(report, refusal);
    // Tasks are queued exactly when there was no refusal.
    QCOMPARE(fixture->gui->HasTasks(), refusal.isEmpty());
    // The batch wait must succeed for refused rows too, where nothing was queued.
    QVERIFY(WaitForBatch(fixture->gui));
    if (refusal.isEmpty()) {
        QCOMPARE(PendingReport(), QString());
        QVERIFY(fixture->Root().exists("Volume.TovrinXML"));
    }
}

QTEST_MAIN(TestNoChannelRefusal)
#include "tst_nochannelrefusal.moc"
