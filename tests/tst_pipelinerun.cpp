#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "tools/pipeline.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "workbench/reportboundary.h"

#include <QComboBox>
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
    void maskNeverWrittenStopsTheStep();
    void stepsWithNothingToDoEndTheRun();

private:
    // Sections of one slice each, in the section's own directory, as
    // importers lay out sections that are single slices.
    QList<Slice*> MakeVolume(int sections = 2);
    // Runs the default pipeline to its end; rethrows reports.
    void RunPipeline();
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

QList<Slice*> TestPipelineRun::MakeVolume(int sections)
{
    Volume* volume = fixture->volume;
    if (!volume->New(fixture->Root().absolutePath()))
        return {};
    volume->channelList = {"C01"};
    volume->downsampleList = {"001"};
    QList<Slice*> slices;
    for (int s = 0; s < sections; ++s) {
        Section* section = volume->CreateSection(QString());
        Slice* slice = volume->CreateSlice(section, section->name);
        VolumeFixture::WriteTiles(slice, s);
        slices.append(slice);
    }
    fixture->gui->RefreshDropdownDialogs();
    return slices;
}

void TestPipelineRun::RunPipeline()
{
    try {
        fixture->volume->RunDefaultPipeline();
        WaitForBatch(120000);
    } catch (const QString& text) {
        QFile log(logDir.filePath("log.txt"));
        log.open(QIODevice::ReadOnly);
        qWarning("%s", log.readAll().right(3000).constData());
        QFAIL(qPrintable(text));
    }
}

void TestPipelineRun::defaultPipelineRecordsEveryStep()
{
    Volume* volume = fixture->volume;
    const QList<Slice*> slices = MakeVolume();
    QCOMPARE(slices.size(), 2);
    RunPipeline();
    if (QTest::currentTestFailed())
        return;

    Pipeline* pipeline = volume->GetPipeline();
    for (ToolAlias* step : std::as_const(pipeline->aliasList)) {
        const bool onSection = step->BaseTool()->runOnSection;
        const QList<VolumeIndex*> indices = onSection ? VolumeIndex::ToIndexList(volume->sections)
                                                      : VolumeIndex::ToIndexList(slices);
        // The first section has no control section to register to.
        for (VolumeIndex* index : indices.mid(onSection && step->BaseTool()->controlCount > 0 ? 1 : 0)) {
            QVERIFY2(index->HasOutputs(step->aliasType, "C01"),
                     qPrintable(step->BaseTool()->name + " on " + index->name));
            // Every output the step records is on disk.
            const QStringList paths = index->GetOutputPaths(step->aliasType, "C01", true, false);
            QVERIFY(!paths.isEmpty());
            for (const QString& path : paths)
                QVERIFY2(QFileInfo::exists(path), qPrintable(step->BaseTool()->name + ": " + path));
        }
    }
}

// Assembling without "-mask" records no mask: a registration step told to
// take it says so before anything of it starts.
void TestPipelineRun::maskNeverWrittenStopsTheStep()
{
    QCOMPARE(MakeVolume().size(), 2);
    RunPipeline();
    if (QTest::currentTestFailed())
        return;
    Pipeline* pipeline = fixture->volume->GetPipeline();
    ToolAlias* brute = pipeline->aliasList.at(pipeline->IndexOf(AliasType(Tool::QV_STOS_BRUTE, 1)));
    QComboBox* mask = nullptr;
    for (const ToolFlagElement* element : brute->CustomArgs().value("-mask")->elements) {
        if (element->elementType == ToolFlagElement::ELEMENT_INPUTBOX)
            mask = qobject_cast<QComboBox*>(element->Widget());
    }
    QVERIFY(mask);
    QCOMPARE(mask->itemText(1), QString("Disabled"));
    mask->setCurrentIndex(0);
    try {
        brute->Run(false, true, true);
        QFAIL("the step ran");
    } catch (const QString& text) {
        QCOMPARE(text, QString("Output value could not be found.  Vorl has been requested for data for a data from "
                               "Assemble into image that the tool never produced."));
    }
    QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
}

// On a single section the registration steps at the pipeline's end have no
// control section and queue nothing: the run still ends, and its cancel
// buttons go.
void TestPipelineRun::stepsWithNothingToDoEndTheRun()
{
    const QList<Slice*> slices = MakeVolume(1);
    QCOMPARE(slices.size(), 1);
    OutputInformation* output = OutputInformation::Instance();
    output->Setup();
    RunPipeline();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(slices.first()->HasOutputs(AliasType(Tool::QV_ASSEMBLE, 1), "C01"));
    QVERIFY(output->cancelButton->isHidden());
    QVERIFY(output->cancelBatchButton->isHidden());
}

QTEST_MAIN(TestPipelineRun)
#include "tst_pipelinerun.moc"
