#include "volumefixture.h"

#include "door/filedoor.h"
#include "internaltoolrunner.h"
#include "internaltools/internaltool.h"
#include "internaltools/internaltoolfactory.h"
#include "tools/outputinformation.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <memory>

// Catalog tool 22 ("Assemble into tiles") as the workbench runs it: through
// Tool::Run, the queue and the qv-assemble stand-in, beside the user's
// override mosaic of tool 4; and the viewer description made of what it
// recorded.
class TestAssembleTiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandLineAndOutputChannel();
    void writesAndRecordsItsOwnFile();
    void rescanLeavesTheOverrideToTool4();
    void viewerDescriptionOfTheTiles();
    void cleanRemovesWhatItRecorded();

private:
    // Queues tool 22 on every slice without starting the queue; returns the
    // command line of the task, the volume root removed.
    QString QueueTiling();
    bool RunQueue();
    QString Description();
    QByteArray Override() const;

    std::unique_ptr<VolumeFixture> fixture;
    Slice* slice = nullptr;
    Tool* tool = nullptr;
};

namespace {

// Four 16 x 16 tiles (those of VolumeFixture::WriteTiles) on a 2 x 2 grid.
const QByteArray userOverride = "format_version_number: 1\n"
                                "number_of_images: 4\n"
                                "pixel_spacing: 1\n"
                                "use_std_mask: 0\n"
                                "image:\n0001.png\n"
                                "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 0 0 8 8\n"
                                "image:\n0002.png\n"
                                "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 -16 0 8 8\n"
                                "image:\n0003.png\n"
                                "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 0 -16 8 8\n"
                                "image:\n0004.png\n"
                                "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 -16 -16 8 8\n"
                                "\n";

} // namespace

void TestAssembleTiles::init()
{
    pathToTools = VORL_TOOLS_DIR;
    toolsInPath = false;
    searchDiskForInput = true;
    cleanType = 0;
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    OutputInformation::Instance()->SetLogFile(fixture->Root().absoluteFilePath("TestLog.txt"));
    volume->channelList = {"C01"};
    volume->downsampleList = {"001"};
    Volume::currentChannel = "C01";
    Volume::currentDownsample = "001";
    slice = volume->CreateSlice(volume->CreateSection(QString()), QString());
    VolumeFixture::WriteTiles(slice, 0);
    // The user's own mosaic, dropped on the slice: tool 4's file.
    VolumeFixture::WriteFile(slice->MosaicDir().absoluteFilePath("override.mosaic"), userOverride);
    fixture->gui->volumeNameEdit->setText("Vol");
    fixture->gui->RefreshDropdownDialogs();
    fixture->gui->SetSelectedChannels({"C01"});
    fixture->gui->GetSelectedChannels(true);
    tool = Tool::GetTool(22);
    QVERIFY(tool);
}

void TestAssembleTiles::cleanup()
{
    ReportBoundary::ClearPending();
    fixture.reset();
    pathToTools.clear();
    searchDiskForInput = true;
    cleanType = 1;
}

QString TestAssembleTiles::QueueTiling()
{
    tool->inPipeline = true;
    tool->Run(false, true, true);
    tool->inPipeline = false;
    const QList<QueuedTask*> queue = fixture->gui->TaskQueue();
    if (queue.size() != 1)
        return QString("%1 tasks").arg(queue.size());
    const QString root = fixture->Root().absolutePath() + QLatin1Char('/');
    QString command = QFileInfo(queue.first()->program).fileName() + QLatin1Char(' ') + queue.first()->arguments.join(' ');
    return command.replace(root, QString());
}

bool TestAssembleTiles::RunQueue()
{
    fixture->gui->RunQueue();
    QElapsedTimer timer;
    timer.start();
    while ((fixture->gui->HasRunningTasks() || fixture->gui->QueuedTaskCount() > 0) && !timer.hasExpired(60000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !fixture->gui->HasRunningTasks() && fixture->gui->QueuedTaskCount() == 0 && !ReportBoundary::HasPending();
}

QString TestAssembleTiles::Description()
{
    std::unique_ptr<QueuedTask> task(MakeTask({"-saveName", "Volume"}, {VolumeIndex::GetSection(slice)}));
    task->internalTool = CreateInternalTool("WriteTovrinXml");
    if (RunInternalTool(task->internalTool, *task) != QProcess::NormalExit)
        return "<failed>";
    QFile file(fixture->Root().absoluteFilePath("Volume.TovrinXML"));
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return QString::fromUtf8(file.readAll());
}

QByteArray TestAssembleTiles::Override() const
{
    QFile file(slice->MosaicDir().absoluteFilePath("override.mosaic"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Tool 22 saves into the "Tiled_<channel>" image directory of the slice,
// made before the task starts, loads the user's override and promises its
// description under the channel it writes.
void TestAssembleTiles::commandLineAndOutputChannel()
{
    QCOMPARE(QueueTiling(), QString("qv-assemble -save 0001-0001/Tiled_C01/001/override.mosaic "
                                    "-image_dir 0001-0001/C01/001 -load 0001-0001/override.mosaic -sp 1 "
                                    "-tilesize 512 512"));
    QVERIFY(slice->MosaicDir().exists("Tiled_C01/001"));
    QVERIFY(slice->HasValidDirectory("Tiled_C01", "001"));

    const QueuedTask* task = fixture->gui->TaskQueue().first();
    QCOMPARE(task->outputValues.keys().size(), 2);
    QVERIFY(task->outputValues.value("C01").isEmpty());
    const QList<ToolData> tiled = task->outputValues.value("Tiled_C01");
    QCOMPARE(tiled.size(), 1);
    QCOMPARE(tiled.first().toString(), QString("ImageDir:override.mosaic"));
}

// The description is written where "-save" says and recorded there, twice
// over; the user's override is read, never written.
void TestAssembleTiles::writesAndRecordsItsOwnFile()
{
    const QString written = slice->MosaicDir().absoluteFilePath("Tiled_C01/001/override.mosaic");
    for (int run = 0; run < 2; ++run) {
        QVERIFY(QueueTiling().contains("-load 0001-0001/override.mosaic "));
        QVERIFY(RunQueue());
        QCOMPARE(Override(), userOverride);
        QFile description(written);
        QVERIFY(description.open(QIODevice::ReadOnly));
        QVERIFY(description.readAll().contains("<Tileset>"));
        QCOMPARE(slice->GetOutputPaths(AliasType(22, 0), "Tiled_C01", true, true), QStringList{written});
        QVERIFY(slice->GetOutputPaths(AliasType(22, 0), "C01", true, true).isEmpty());
        QVERIFY(slice->HasOutputs(AliasType(22, 0), "C01"));
    }
    QVERIFY(fixture->volume->GetChannelList().contains("Tiled_C01"));
}

// The catalog declares tool 22's description in its image directory, so a
// rescan of the disk never takes tool 4's file for tool 22's output (which
// Clean would then delete).
void TestAssembleTiles::rescanLeavesTheOverrideToTool4()
{
    slice->ScanToolRuns({"C01"});
    QVERIFY(!slice->HasOutputs(AliasType(22, 0), "C01"));
    QVERIFY(slice->HasOutputs(AliasType(4, 0), "*"));
}

// The tileset of what tool 22 really wrote and recorded: its level is the
// slice's image directory of the tiled channel at the downsample.
void TestAssembleTiles::viewerDescriptionOfTheTiles()
{
    QueueTiling();
    QVERIFY(RunQueue());
    const QString description = Description();
    const QString tileset = R"(        <Tileset name="Tiled_C01" path="Tiled_C01" FilePrefix="Tile_" FilePostfix=".png" TileXDim="512" TileYDim="512">
            <Level Downsample="001" path="001" GridDimX="1" GridDimY="1"/>
        </Tileset>
    </Section>)";
    QVERIFY2(description.contains(tileset), qPrintable(description));
    QCOMPARE(description.count("<Tileset "), 1);
    // The slice's only mosaic is the user's; the description is none.
    QCOMPARE(description.count("<transform "), 1);
    QVERIFY2(description.contains(R"(<transform name="override.mosaic" path="0001-0001/override.mosaic" UseForVolume="true" FilePostfix=".png"/>)"),
             qPrintable(description));
}

// Clean takes the run's record away and, with it, the description the run
// wrote into the tiled channel of the current one; the user's override stays.
void TestAssembleTiles::cleanRemovesWhatItRecorded()
{
    QueueTiling();
    QVERIFY(RunQueue());
    const QString written = slice->MosaicDir().absoluteFilePath("Tiled_C01/001/override.mosaic");
    QVERIFY(QFileInfo::exists(written));
    fixture->volume->CleanToolAlias({slice}, tool->GetAlias(0));
    QVERIFY(!FileDoor::EntryExists(written));
    QVERIFY(!slice->HasOutputs(AliasType(22, 0), "C01"));
    QCOMPARE(Override(), userOverride);
}

QTEST_MAIN(TestAssembleTiles)
#include "tst_assembletiles.moc"
