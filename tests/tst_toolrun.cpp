/*
 * Qt tests of how a tool read from a catalog snippet turns a run into queued tasks. Each test
 * rebuilds one volume in `init`: four sections, with three slices that all belong to the first
 * section. The `Run` helper sets `inPipeline` around `Tool::Run` so that tasks are only queued,
 * and then the queued `QueuedTask`s are checked: their count, order, indices to update, output
 * values, channels and arguments. Other tests check the `QString` that is thrown when there is
 * nothing to run or building the run fails. The global `cleanType` is shared state; `init` and
 * `cleanup` both put it back to 1.
 */
#include "catalogreading.h"
#include "volumefixture.h"

#include "tools/toolflag.h"
#include "workbench/queuedtask.h"
#include "workbench/settingsvalues.h"

#include <QTest>

#include <memory>

// Running a tool: which (index, channel) pairs run, in what order, with which
// expected outputs and indices to update, and what is reported instead.
class TestToolRun : public QObject
{
    Q_OBJECT

private slots:
    // Gives every test a fresh volume, so tasks queued by one test never show in another's
    // `TaskQueue`.
    void init();
    void cleanup();
    void perChannelRunIsSliceMajor();
    void sliceListedTwiceRunsOnce();
    void controlChainRunsOnceForTheLastSection();
    void controlChainRecordsEachSectionsFiles();
    void singleRunWithoutSelection();
    void perImageRunQueuesOneTaskPerImage();
    void outputOfASwitchedOffFlag_data();
    void outputOfASwitchedOffFlag();
    void cleanPolicy_data();
    void cleanPolicy();
    void nothingToRun_data();
    void nothingToRun();
    void failureWhileBuildingQueuesNothing();
    void matchingOutputsNamedFirst();

private:
    Tool* ReadTool(const QString& content);
    QList<QueuedTask*> Run(Tool* tool, bool userRequest = true, bool all = true);
    void SelectChannels(const QStringList& channels);

    // Owns the volume and GUI for one test; `cleanup` destroys it and `init` builds it again.
    std::unique_ptr<VolumeFixture> fixture;
    QList<Slice*> slices;
    QList<Section*> sections;
};

void TestToolRun::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    fixture->volume->New(fixture->Root().absolutePath());
    sections.clear();
    slices.clear();
    // Four sections, so the control-chain tests have a chain with a root and three sections after
    // it.
    for (int s = 0; s < 4; ++s)
        sections.append(fixture->volume->CreateSection(QString()));
    // All three slices hang under the first section, so selecting that section reaches every
    // slice.
    for (int i = 0; i < 3; ++i)
        slices.append(fixture->volume->CreateSlice(sections.first(), QString()));
    // Only the slices hold channel directories: sections in the run of a
    // slice tool are passed over.
    for (VolumeIndex* node : VolumeIndex::ToIndexList(slices)) {
        node->AddValidDirectories("C01", {"001"});
        node->AddValidDirectories("C02", {"001"});
    }
    // The channel and downsample lists are set directly, so `RefreshDropdownDialogs` is needed for
    // the GUI's choices to show them.
    fixture->volume->channelList = {"C01", "C02"};
    fixture->volume->downsampleList = {"001"};
    fixture->gui->RefreshDropdownDialogs();
    // `cleanPolicy` changes this global; resetting it here and in `cleanup` keeps the tests
    // independent of their order.
    cleanType = 1;
}

void TestToolRun::cleanup()
{
    fixture.reset();
    cleanType = 1;
}

// Wraps `content` in a tool with uid 60, name Runner and process qv-runner, and returns the base
// tool of the first catalog entry. Other tests rely on uid 60 when they name `AliasType(60, …)`.
Tool* TestToolRun::ReadTool(const QString& content)
{
    const QList<CatalogEntry> entries = ReadCatalog(
        Catalog("<Tool uid=\"60\"><Name>Runner</Name><ProcessName>qv-runner</ProcessName>" + content + "</Tool>"));
    return entries.first().alias->BaseTool();
}

// Sets the GUI's channel selection and then queries it with `true` before a run reads it.
void TestToolRun::SelectChannels(const QStringList& channels)
{
    fixture->gui->SetSelectedChannels(channels);
    fixture->gui->GetSelectedChannels(true);
}

// Runs the tool as a pipeline step would (nothing starts) and returns what
// it queued.
QList<QueuedTask*> TestToolRun::Run(Tool* tool, bool userRequest, bool all)
{
    // The flag is set only for this call and cleared afterwards, so later direct runs of the same
    // tool behave as a user run.
    tool->inPipeline = true;
    tool->Run(false, userRequest, all);
    tool->inPipeline = false;
    // Returns the whole queue, so anything queued earlier in the same test is included too.
    return fixture->gui->TaskQueue();
}

// Three slices times two channels give six tasks, ordered slice by slice. Task i has slice `i /
// 2`, and its channel is C01 for even i. For example, task 3 is `slices[1]` with C02 only.
// `%Channel` in the output resolves to the channel name under the slice directory.
void TestToolRun::perChannelRunIsSliceMajor()
{
    Tool* tool = ReadTool("<RunPerChannel>true</RunPerChannel>"
                         "<Output type=\"mosaic\" name=\"Mosaic\" dir=\"slice\">%Channel.mosaic</Output>");
    SelectChannels({"C01", "C02"});
    const QList<QueuedTask*> tasks = Run(tool);
    QCOMPARE(tasks.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const QString channel = i % 2 == 0 ? "C01" : "C02";
        QCOMPARE(tasks[i]->indicesToUpdate, QList<VolumeIndex*>{slices[i / 2]});
        QCOMPARE(tasks[i]->outputValues.keys(), QStringList{channel});
        QCOMPARE(tasks[i]->outputValues.value(channel).first().toString(), "SliceDir:" + channel + ".mosaic");
        QCOMPARE(tasks[i]->channels, QStringList{channel});
        QCOMPARE(tasks[i]->program, Volume::ToolsDir(false).absoluteFilePath("qv-runner"));
    }
    // After the per-channel loop the current channel is C01 again.
    QCOMPARE(Volume::CurrentChannel(), QString("C01"));
}

// The selection is the first section plus `slices[1]`, and it reads back as four entries. Only
// three tasks are queued, so the repeated slice runs once and the section itself queues nothing.
void TestToolRun::sliceListedTwiceRunsOnce()
{
    Tool* tool = ReadTool("<Output type=\"mosaic\" name=\"Mosaic\" dir=\"slice\">grid.mosaic</Output>");
    QItemSelectionModel* selection = fixture->gui->sliceTreeView->selectionModel();
    selection->select(fixture->volume->IndexOfNode(sections.first()),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(fixture->volume->IndexOfNode(slices[1]), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(fixture->gui->GetSelectedSlices(false).size(), 4);
    const QList<QueuedTask*> tasks = Run(tool, true, false);
    QCOMPARE(tasks.size(), 3);
}

// `control="-1"` on the path is read into `controlCount`. Every section gets a C01 directory, so
// all four sections qualify, and one task updates all of them in section order.
void TestToolRun::controlChainRunsOnceForTheLastSection()
{
    Tool* tool = ReadTool("<RunOnSection>true</RunOnSection>"
                         "<Argument flag=\"-load\"><Path control=\"-1\" dir=\"section\">grid.mosaic</Path></Argument>");
    QCOMPARE(tool->controlCount, -1);
    for (Section* section : std::as_const(sections))
        section->AddValidDirectories("C01", {"001"});
    const QList<QueuedTask*> tasks = Run(tool);
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks.first()->indicesToUpdate, VolumeIndex::ToIndexList(sections));
}

// One task writes an image of every section of the chain and, but for its
// root, which has no control section, a transform; each section records the
// files written for it.
void TestToolRun::controlChainRecordsEachSectionsFiles()
{
    // `stom_%Name` resolves per section. `[0]_[-1]` names the section and the one before it, so
    // section 2 records `stom_<name2>` and `<name2>_<name1>_mesh.stos`.
    Tool* tool = ReadTool("<RunOnSection>true</RunOnSection>"
                         "<Output type=\"stom\" name=\"Stom\" dir=\"volume\">stom_%Name</Output>"
                         "<Output type=\"stos\" name=\"Mesh\" dir=\"volume\">[0]_[-1]_mesh.stos</Output>"
                         "<Argument flag=\"-save\" name=\"Stom\"><Path control=\"-1\">%Save</Path></Argument>"
                         "<Argument flag=\"-mesh\" name=\"Mesh\"><Path control=\"-2\">%Save</Path></Argument>");
    for (Section* section : std::as_const(sections))
        section->AddValidDirectories("C01", {"001"});
    const QList<QueuedTask*> tasks = Run(tool);
    QCOMPARE(tasks.size(), 1);
    for (int i = 0; i < sections.size(); ++i) {
        QStringList recorded;
        // The files recorded for a section are read under the `*` channel key.
        for (const ToolData& output : tasks.first()->OutputsOf(sections[i]).value("*"))
            recorded << output.toString();
        QStringList expected{"VolumeDir:stom_" + sections[i]->name};
        if (i > 0)
            expected << "VolumeDir:" + sections[i]->name + '_' + sections[i - 1]->name + "_mesh.stos";
        QCOMPARE(recorded, expected);
    }
}

// With `all` false and nothing selected, a single-run tool still queues one task. That task has no
// indices to update and no output values, even though an output is declared.
void TestToolRun::singleRunWithoutSelection()
{
    Tool* tool = ReadTool("<SingleRun>true</SingleRun>"
                         "<Output type=\"mosaic\" name=\"Mosaic\" dir=\"volume\">all.mosaic</Output>");
    const QList<QueuedTask*> tasks = Run(tool, true, false);
    QCOMPARE(tasks.size(), 1);
    QVERIFY(tasks.first()->indicesToUpdate.isEmpty());
    QVERIFY(tasks.first()->outputValues.isEmpty());
}

// Five images are written to the first slice's C01/001 directory. Only that slice is selected,
// which gives one task per image, and all five carry the same output values because the output
// name `blob` does not vary.
void TestToolRun::perImageRunQueuesOneTaskPerImage()
{
    Tool* tool = ReadTool("<RunPerImage>true</RunPerImage>"
                         "<Output type=\"image\" name=\"Image\" dir=\"slice\">blob</Output>");
    const QDir images = slices.first()->ChannelDir("C01", "001");
    for (int i = 1; i <= 5; ++i)
        VolumeFixture::WriteImage(images.absoluteFilePath(QString::asprintf("%04d.png", i)));
    QItemSelectionModel* selection = fixture->gui->sliceTreeView->selectionModel();
    selection->select(fixture->volume->IndexOfNode(slices.first()), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QList<QueuedTask*> tasks = Run(tool, true, false);
    QCOMPARE(tasks.size(), 5);
    for (const QueuedTask* task : tasks)
        QCOMPARE(task->outputValues, tasks.first()->outputValues);
}

// The rows give the output list expected with the `-mask` checkbox off and on.
void TestToolRun::outputOfASwitchedOffFlag_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QStringList>("recorded");
    QTest::newRow("off") << false << QStringList{"SliceDir:image_id_1.png"};
    QTest::newRow("on") << true << QStringList{"SliceDir:image_id_1.png", "IndexDir:mask_id_1.png"};
}

// A mask that only its own flag writes is recorded when the flag is on, by
// the name the pipeline step writes it under.
void TestToolRun::outputOfASwitchedOffFlag()
{
    QFETCH(bool, checked);
    QFETCH(QStringList, recorded);
    Tool* tool = ReadTool("<Output type=\"image\" name=\"Image\" dir=\"slice\">image.png</Output>"
                         "<Output type=\"mask\" name=\"Mask\" dir=\"index\">mask.png</Output>"
                         "<Argument flag=\"-save\" name=\"Image\"><Path>%Save</Path></Argument>"
                         "<Checkbox flag=\"-mask\"><Path dir=\"index\">mask.png</Path></Checkbox>");
    // Alias 1 is the pipeline-step alias; its checkbox state is set before the step runs on all
    // three slices.
    ToolAlias* step = tool->GetAlias(1);
    step->CustomArgs().value("-mask")->checked = checked;
    tool->inPipeline = true;
    step->Run(false, true, true);
    tool->inPipeline = false;
    const QList<QueuedTask*> tasks = fixture->gui->TaskQueue();
    QCOMPARE(tasks.size(), 3);
    for (const QueuedTask* task : tasks) {
        QStringList outputs;
        for (const ToolData& output : task->outputValues.value("*"))
            outputs << output.toString();
        QCOMPARE(outputs, recorded);
        // When the flag is on, the argument after `-mask` is its path. It must equal the recorded
        // mask output resolved on the task's first index for C01.
        const QString mask = checked ? task->arguments.value(task->arguments.indexOf("-mask") + 1) : QString();
        QCOMPARE(mask, checked ? task->indicesToUpdate.first()->ResolvePath(outputs.last(), "C01", true) : QString());
        QCOMPARE(task->arguments.contains("-mask"), checked);
    }
}

// Each row pairs a clean policy and request kind with a task count. Three means the slice with a
// recorded run is run again; two means it is skipped. Policy 0 reruns even for a pipeline request,
// policy 2 skips even for a user request, and policy 1 reruns only on a user request.
void TestToolRun::cleanPolicy_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<bool>("userRequest");
    QTest::addColumn<int>("tasks");
    QTest::newRow("0 overrides") << 0 << false << 3;
    QTest::newRow("1 user request redoes") << 1 << true << 3;
    QTest::newRow("1 pipeline skips") << 1 << false << 2;
    QTest::newRow("2 always skips") << 2 << true << 2;
}

void TestToolRun::cleanPolicy()
{
    QFETCH(int, policy);
    QFETCH(bool, userRequest);
    QFETCH(int, tasks);
    Tool* tool = ReadTool("<Output type=\"mosaic\" name=\"Mosaic\" dir=\"slice\">grid.mosaic</Output>");
    // Records a run of alias 0 of tool 60 on the first slice for C01, with no outputs. This is the
    // record the clean policy weighs.
    slices.first()->RecordRun(AliasType(60, 0), {{"C01", {}}});
    cleanType = policy;
    QCOMPARE(Run(tool, userRequest).size(), tasks);
}

// Row one runs slices with nothing selected. Row two runs over all sections with C09, which no
// node has a directory for. The rows expect different error texts.
void TestToolRun::nothingToRun_data()
{
    QTest::addColumn<bool>("onSection");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("ending");
    QTest::newRow("nothing selected") << false << "C01"
                                      << "\n\n * No slices were selected.  Please select a valid slice.";
    QTest::newRow("channel missing") << true << "C09"
                                     << "\n\n * Some of the selected slices did not contain the requested channels "
                                        "or downsample.";
}

void TestToolRun::nothingToRun()
{
    QFETCH(bool, onSection);
    QFETCH(QString, channel);
    QFETCH(QString, ending);
    // `onSection` also serves as the `all` argument of the direct `Run` call below. That call
    // bypasses the helper, so `inPipeline` stays false.
    Tool* tool = ReadTool(QString("<RunOnSection>%1</RunOnSection>").arg(onSection ? "true" : "false"));
    fixture->volume->channelList = {channel};
    fixture->gui->RefreshDropdownDialogs();
    SelectChannels({channel});
    try {
        tool->Run(false, true, onSection);
        QFAIL("no report");
    } catch (const QString& text) {
        QCOMPARE(text, "The following errors were encountered while trying to run:" + ending);
    }
    // A run that reports an error must leave the queue empty.
    QVERIFY(fixture->gui->TaskQueue().isEmpty());
}

void TestToolRun::failureWhileBuildingQueuesNothing()
{
    // An input box with nothing to choose stops the run on the second slice;
    // the first slice's task is not left queued either.
    Tool* tool = ReadTool("<Argument flag=\"-load\" type=\"mosaic\"><InputBox/></Argument>");
    // Confirms that the `-load` flag was read, so the throw below comes from running rather than
    // from reading the catalog.
    ToolFlag* flag = tool->GetAlias(0)->CustomArgs().value("-load");
    QVERIFY(flag);
    QVERIFY_THROWS_EXCEPTION(QString, Run(tool));
    QVERIFY(fixture->gui->TaskQueue().isEmpty());
}

void TestToolRun::matchingOutputsNamedFirst()
{
    // The upstream tool, uid 60, declares "Override" before "Mosaic". The consumer, uid 61, takes
    // a mosaic input named "Mosaic".
    Tool* upstream = ReadTool("<Output type=\"mosaic\" name=\"Override\">o.mosaic</Output>"
                              "<Output type=\"mosaic\" name=\"Mosaic\">m.mosaic</Output>"
                              "<Output type=\"stos\" name=\"Stos\">s.stos</Output>");
    const QList<CatalogEntry> entries = ReadCatalog(
        Catalog("<Tool uid=\"61\"><Name>Consumer</Name><Input type=\"mosaic\" name=\"Mosaic\">*.mosaic</Input></Tool>"));
    Tool* consumer = entries.first().alias->BaseTool();
    // The matches are grouped by type. Only the mosaic key appears and it holds both mosaic
    // outputs, with the one whose name equals the input's name first despite being declared
    // second.
    const ChannelOutputs matching = consumer->MatchingOutputs(upstream->GetAlias(1));
    QCOMPARE(matching.keys(), QStringList{"mosaic"});
    QCOMPARE(matching.value("mosaic").size(), 2);
    QCOMPARE(matching.value("mosaic")[0].name, QString("Mosaic"));
    QCOMPARE(matching.value("mosaic")[0].aliasType, AliasType(60, 1));
}

QTEST_MAIN(TestToolRun)
#include "tst_toolrun.moc"
