#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "tools/pipeline.h"
#include "workbench/reportboundary.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

// The default pipeline run end to end through the queue, with the stand-in
// registration programs of the tools directory.
class TestPipelineRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultPipelineRecordsEveryStep();

private:
    // Processes events until nothing runs, waits or steps; rethrows reports.
    void WaitForBatch(int milliseconds);

    std::unique_ptr<VolumeFixture> fixture;
    QTemporaryDir logDir;
};

void TestPipelineRun::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    OutputInformation::Instance()->SetLogFile(logDir.filePath("log.txt"));
    ReportBoundary::ClearPending();
}

void TestPipelineRun::cleanup()
{
    fixture.reset();
    ReportBoundary::ClearPending();
}

void TestPipelineRun::WaitForBatch(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    VorlGui* gui = fixture->gui;
    while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0 || fixture->volume->GetPipeline()->IsRunning()) {
        if (timer.hasExpired(milliseconds))
            QFAIL("the batch did not end in time");
        ReportBoundary::ProcessEvents(20);
    }
    ReportBoundary::ProcessEvents(0);
}

void TestPipelineRun::defaultPipelineRecordsEveryStep()
{
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    volume->channelList = {"C01"};
    volume->downsampleList = {"001"};
    QList<Slice*> slices;
    // Each section holds one slice stored in the section's own directory, as
    // importers lay out sections that are single slices.
    for (int s = 0; s < 2; ++s) {
        Section* section = volume->CreateSection(QString());
        Slice* slice = volume->CreateSlice(section, section->name);
        VolumeFixture::WriteTiles(slice, s);
        slices.append(slice);
    }
    fixture->gui->RefreshDropdownDialogs();

    try {
        volume->RunDefaultPipeline();
        WaitForBatch(120000);
    } catch (const QString& text) {
        QFile log(logDir.filePath("log.txt"));
        log.open(QIODevice::ReadOnly);
        qWarning("%s", log.readAll().right(3000).constData());
        QFAIL(qPrintable(text));
    }

    Pipeline* pipeline = volume->GetPipeline();
    for (ToolAlias* step : std::as_const(pipeline->aliasList)) {
        const bool onSection = step->BaseTool()->runOnSection;
        const QList<VolumeIndex*> indices = onSection ? VolumeIndex::ToIndexList(volume->sections)
                                                      : VolumeIndex::ToIndexList(slices);
        // The first section has no control section to register to.
        for (VolumeIndex* index : indices.mid(onSection && step->BaseTool()->controlCount > 0 ? 1 : 0)) {
            QVERIFY2(index->HasOutputs(step->aliasType, "C01"),
                     qPrintable(step->BaseTool()->name + " on " + index->name));
            // The step's main output is on disk (optional ones, such as a
            // mask, only when their flag is on).
            const QStringList paths = index->GetOutputPaths(step->aliasType, "C01", true, false);
            QVERIFY(!paths.isEmpty());
            QVERIFY2(QFileInfo::exists(paths.first()), qPrintable(step->BaseTool()->name + ": " + paths.first()));
        }
    }
}

QTEST_MAIN(TestPipelineRun)
#include "tst_pipelinerun.moc"
