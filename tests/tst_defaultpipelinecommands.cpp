#include "volumefixture.h"

#include "tools/pipeline.h"
#include "workbench/queuedtask.h"
#include "workbench/settingsvalues.h"

#include <QTest>

#include <memory>

// The complete command lines of the default pipeline's steps on a volume of
// three sections of one slice each, every step run after the steps before it
// have recorded their outputs: which upstream output each step loads, which
// control sections and slices it names, and in what order.
class TestDefaultPipelineCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandLines_data();
    void commandLines();

private:
    // Runs the step as the pipeline runs it, without starting anything, and
    // records its tasks as finished; returns one line per task.
    QStringList RunStep(ToolAlias* step);

    std::unique_ptr<VolumeFixture> fixture;
    QHash<QString, QStringList> lines;
};

void TestDefaultPipelineCommands::initTestCase()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    searchDiskForInput = false;
    toolsInPath = true;
    cleanType = 1;
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    volume->channelList = {"C01"};
    volume->downsampleList = {"001"};
    // Each section is one slice stored in the section's own directory, as
    // the importers lay out sections of single images.
    for (int s = 0; s < 3; ++s) {
        Section* section = volume->CreateSection(QString());
        Slice* slice = volume->CreateSlice(section, section->name);
        QDir().mkpath(slice->ChannelDir("C01", "001").absolutePath());
        slice->AddValidDirectories("C01", {"001"});
    }
    fixture->gui->RefreshDropdownDialogs();
    fixture->gui->SetSelectedChannels({"C01"});
    fixture->gui->GetSelectedChannels(true);

    // Each step runs once the steps before it are done, as in a pipeline run.
    for (ToolAlias* step : volume->GetPipeline()->aliasList)
        lines.insert(step->BaseTool()->processName, RunStep(step));
}

void TestDefaultPipelineCommands::cleanupTestCase()
{
    fixture.reset();
    searchDiskForInput = true;
    toolsInPath = false;
}

QStringList TestDefaultPipelineCommands::RunStep(ToolAlias* step)
{
    Tool* tool = step->BaseTool();
    tool->inPipeline = true;
    step->Run(false, true, true);
    tool->inPipeline = false;

    const QString root = fixture->Root().absolutePath() + QLatin1Char('/');
    QStringList commands;
    for (QueuedTask* task : fixture->gui->TaskQueue()) {
        QString command = task->program + QLatin1Char(' ') + task->arguments.join(QLatin1Char(' '));
        commands << command.replace(root, QString());
        fixture->volume->TaskFinished(task, 1000);
    }
    fixture->gui->KillAllProcesses();
    return commands;
}

void TestDefaultPipelineCommands::commandLines_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("commands");

    // Sections 0001, 0002 and 0003; 0002 registers to 0001 and 0003 to 0002.
    // An input box with several candidates, nearest step first, starts on the
    // second: grid refinement loads the FFT mosaic, assembling the
    // translation, the brute search the translation of each section.
    QTest::newRow("FFT: every slice, no input")
        << "qv-fft"
        << QStringList{"qv-fft -save 0001/base_id_1.mosaic -data_dir 0001/C01/001 -sp 1 -run_on_one",
                       "qv-fft -save 0002/base_id_1.mosaic -data_dir 0002/C01/001 -sp 1 -run_on_one",
                       "qv-fft -save 0003/base_id_1.mosaic -data_dir 0003/C01/001 -sp 1 -run_on_one"};
    QTest::newRow("translation: the FFT mosaic, the only candidate")
        << "qv-refine-translate"
        << QStringList{
               "qv-refine-translate -save 0001/translate_id_1.mosaic -image_dir 0001/C01/001 "
               "-load 0001/base_id_1.mosaic -sp 1",
               "qv-refine-translate -save 0002/translate_id_1.mosaic -image_dir 0002/C01/001 "
               "-load 0002/base_id_1.mosaic -sp 1",
               "qv-refine-translate -save 0003/translate_id_1.mosaic -image_dir 0003/C01/001 "
               "-load 0003/base_id_1.mosaic -sp 1"};
    QTest::newRow("grid: of translation then FFT, the FFT mosaic")
        << "qv-refine-grid"
        << QStringList{
               "qv-refine-grid -save 0001/grid_id_1.mosaic -image_dir 0001/C01/001 -load 0001/base_id_1.mosaic "
               "-sp 1 -mesh 16 16",
               "qv-refine-grid -save 0002/grid_id_1.mosaic -image_dir 0002/C01/001 -load 0002/base_id_1.mosaic "
               "-sp 1 -mesh 16 16",
               "qv-refine-grid -save 0003/grid_id_1.mosaic -image_dir 0003/C01/001 -load 0003/base_id_1.mosaic "
               "-sp 1 -mesh 16 16"};
    QTest::newRow("assemble: of grid, translation, FFT, the translation")
        << "qv-assemble"
        << QStringList{"qv-assemble -save 0001/C01_assembled_id_1.png -image_dir 0001/C01/001 "
                       "-load 0001/translate_id_1.mosaic -sp 1",
                       "qv-assemble -save 0002/C01_assembled_id_1.png -image_dir 0002/C01/001 "
                       "-load 0002/translate_id_1.mosaic -sp 1",
                       "qv-assemble -save 0003/C01_assembled_id_1.png -image_dir 0003/C01/001 "
                       "-load 0003/translate_id_1.mosaic -sp 1"};
    QTest::newRow("brute: sections with a control section, the control section first")
        << "qv-stos-brute"
        << QStringList{"qv-stos-brute -save 0002_0001_brute_id_1.stos -image_dirs 0001/C01/001 0002/C01/001 "
                       "-load 0001/translate_id_1.mosaic 0002/translate_id_1.mosaic -sp 1",
                       "qv-stos-brute -save 0003_0002_brute_id_1.stos -image_dirs 0002/C01/001 0003/C01/001 "
                       "-load 0002/translate_id_1.mosaic 0003/translate_id_1.mosaic -sp 1"};
    QTest::newRow("stos grid: the brute transform, the only candidate")
        << "qv-stos-grid"
        << QStringList{"qv-stos-grid -save 0002_0001_grid_id_1.stos -image_dirs 0001/C01/001 0002/C01/001 "
                       "-slice_dirs 0001 0002 -load 0002_0001_brute_id_1.stos -it 4 -grid 16 16 -fft 1 0.5",
                       "qv-stos-grid -save 0003_0002_grid_id_1.stos -image_dirs 0002/C01/001 0003/C01/001 "
                       "-slice_dirs 0002 0003 -load 0003_0002_brute_id_1.stos -it 4 -grid 16 16 -fft 1 0.5"};
    QTest::newRow("stom: once over the whole chain, of grid then brute, the brute transforms")
        << "qv-stom"
        << QStringList{"qv-stom -save stom_C01_0001_id_1 stom_C01_0002_id_1 stom_C01_0003_id_1 "
                       "-image_dirs 0 0001/C01/001,0001/C01/001 1 0002/C01/001,0002/C01/001 "
                       "2 0003/C01/001,0003/C01/001 -load 0002_0001_brute_id_1.stos 0003_0002_brute_id_1.stos "
                       "-base-mask"};
}

void TestDefaultPipelineCommands::commandLines()
{
    QFETCH(QString, program);
    QFETCH(QStringList, commands);
    const QStringList actual = lines.value(program);
    for (int i = 0; i < qMax(actual.size(), commands.size()); ++i)
        QCOMPARE(actual.value(i), commands.value(i));
}

QTEST_MAIN(TestDefaultPipelineCommands)
#include "tst_defaultpipelinecommands.moc"
