/*
 * Qt Test suite for a volume's pipeline. It covers the step ids that AddTool and ReadXml hand out,
 * XML round trips, steps shared between pipelines, loading, import and export, run statistics from
 * TaskFinished, tree cells that follow finished or cleaned runs, alias progress, and cleaning of
 * recorded outputs. Each test starts from a fresh VolumeFixture whose volume is created at the
 * fixture root. Most tests pass a new Pipeline to ReplacePipeline before adding or reading steps.
 * They then compare the result as (type, id) pairs from Steps or as XML text from Write.
 */
#include "hostilefixture.h"
#include "volumefixture.h"

#include "tools/pipeline.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <memory>

// Pipelines and the volume's default pipeline: steps and their ids, the
// pipeline file, shared steps, run statistics, progress and cleaning.
class TestPipeline : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stepIds();
    void fileRoundTrip();
    void duplicateRecordGetsNextId();
    void pipelineOfManySteps();
    void readinessWithoutBuildingSettings();
    void stepIdsFromAFile_data();
    void stepIdsFromAFile();
    void stepIdsNeverWrap();
    void deletingAPipelineKeepsSharedSteps();
    void loadPipelineFallsBackToTheDefault();
    void importAndExport_data();
    void importAndExport();
    void runNextAfterTheLastStep();
    void taskStatistics();
    void treeShowsChangedRuns_data();
    void treeShowsChangedRuns();
    void aliasProgress();
    void cleaningRemovesFilesAndRecords();
    void rescanFindsOutputsOnDisk();
    void damagedIndexFileCostsNoOtherRecord();
    void cleaningRefusesOnlyOutputsLeadingOut();
    void cleaningTakesEachShapeAsItself_data();
    void cleaningTakesEachShapeAsItself();
    void cleaningRefusedWhileToolsRun_data();
    void cleaningRefusedWhileToolsRun();

private:
    QString Write(Pipeline* pipeline);
    QList<QPair<int, int>> Steps(const Pipeline* pipeline) const;
    // The translation mosaic of the default pipeline's step `translate`.
    static ToolData TranslateMosaic(ToolAlias* translate);

    // Rebuilt by init before every test and destroyed by cleanup, so no pipeline, alias or file
    // state from one test reaches the next.
    std::unique_ptr<VolumeFixture> fixture;
};

// A failed QVERIFY here fails the test function before its body runs, so no test works on a volume
// that New refused.
void TestPipeline::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
}

void TestPipeline::cleanup()
{
    fixture.reset();
}

// Compares whole serialized text, so any change of step order, attribute or nesting in WriteXml
// shows up as a mismatch.
QString TestPipeline::Write(Pipeline* pipeline)
{
    QString text;
    QXmlStreamWriter writer(&text);
    pipeline->WriteXml(writer);
    return text;
}

// Every caller records the same path under "IndexDir:", which cleaning tests expect to find on
// disk as translate_id_1.mosaic in the slice's mosaicDir. A null alias leaves the output without
// one.
ToolData TestPipeline::TranslateMosaic(ToolAlias* translate)
{
    ToolData output;
    output.type = "mosaic";
    output.name = "Mosaic";
    output.value = QVariant::fromValue(VorlPath{"IndexDir:translate.mosaic"});
    if (translate)
        output.SetAlias(translate);
    return output;
}

// Pairs are listed in aliasList order, so comparisons check order as well as ids.
QList<QPair<int, int>> TestPipeline::Steps(const Pipeline* pipeline) const
{
    QList<QPair<int, int>> steps;
    for (const ToolAlias* alias : pipeline->aliasList)
        steps.append({alias->aliasType.Type(), alias->Id()});
    return steps;
}

// The requested id 5 is kept, and 0 asks for the next id (6 after 5). The re-added type-2 step
// gets 2 rather than 1, so an id freed by RemoveAlias is not handed out again at once.
void TestPipeline::stepIds()
{
    auto* pipeline = new Pipeline;
    fixture->volume->ReplacePipeline(pipeline);
    pipeline->AddTool(Tool::GetTool(3), nullptr, 5, false);
    pipeline->AddTool(Tool::GetTool(3), nullptr, 0, false);
    pipeline->AddTool(Tool::GetTool(2), nullptr, 0, false);
    pipeline->RemoveAlias(2);
    pipeline->AddTool(Tool::GetTool(2), nullptr, 0, false);
    QCOMPARE(Steps(pipeline), (QList<QPair<int, int>>{{3, 5}, {3, 6}, {2, 2}}));
    // No alias of type 2 with id 1 is left in the table after the removal.
    QVERIFY(!ToolAlias::FindAlias(AliasType(2, 1)));
    // AliasesOfType matches by type alone: id 9 is ignored, and the first match is the tool's own
    // id-0 alias.
    QCOMPARE(pipeline->AliasesOfType(AliasType(3, 9)).first(), ToolAlias::FindAlias(AliasType(3, 0)));
}

void TestPipeline::fileRoundTrip()
{
    Pipeline* pipeline = fixture->volume->GetPipeline();
    const QList<QPair<int, int>> steps = Steps(pipeline);
    QCOMPARE(steps.size(), 7);
    const QString text = Write(pipeline);
    QVERIFY(text.contains("<Tool type=\"2\" id=\"1\">"));

    auto* reread = new Pipeline;
    fixture->volume->ReplacePipeline(reread);
    QXmlStreamReader reader(text);
    reread->ReadXml(reader);
    QCOMPARE(Steps(reread), steps);
    // Writing the re-read pipeline must give the very same text, so ReadXml keeps every id and
    // setting that WriteXml stored.
    QCOMPARE(Write(reread), text);
}

// The second (3,1) record is a duplicate and gets the next id, 2. The id-0 record gets the one
// after, 3. The type-99 record is dropped, because no step is made for it.
void TestPipeline::duplicateRecordGetsNextId()
{
    auto* pipeline = new Pipeline;
    fixture->volume->ReplacePipeline(pipeline);
    QXmlStreamReader reader(QString("<Tools><Tool type=\"3\" id=\"1\"/><Tool type=\"3\" id=\"1\"/>"
                                    "<Tool type=\"3\" id=\"0\"/><Tool type=\"99\" id=\"1\"/></Tools>"));
    pipeline->ReadXml(reader);
    QCOMPARE(Steps(pipeline), (QList<QPair<int, int>>{{3, 1}, {3, 2}, {3, 3}}));
}

// A file of thousands of steps is read, and saved again, in time
// proportional to its size: each step offers the outputs of all steps before
// it, so building every step's settings while reading takes minutes here.
void TestPipeline::pipelineOfManySteps()
{
    // 430 copies of the seven default records give 3010 steps, enough for work that grows with the
    // square of the count to show.
    const int rounds = 430;
    const QString text = Write(fixture->volume->GetPipeline());
    // The span runs from the first "<Tool " to the end of the last "</Tool>" (7 characters). The
    // text before and after it is kept once, so the copies stay inside a single wrapper.
    const int first = text.indexOf("<Tool ");
    const int last = text.lastIndexOf("</Tool>") + 7;
    QString many = text.left(first);
    for (int i = 0; i < rounds; ++i)
        many += text.mid(first, last - first);
    many += text.mid(last);

    auto* pipeline = new Pipeline;
    fixture->volume->ReplacePipeline(pipeline);
    QXmlStreamReader reader(many);
    pipeline->ReadXml(reader);
    QCOMPARE(pipeline->aliasList.size(), rounds * 7);
    const QString written = Write(pipeline);
    QCOMPARE(written.count("<Tool "), rounds * 7);

    auto* reread = new Pipeline;
    fixture->volume->ReplacePipeline(reread);
    QXmlStreamReader again(written);
    // A second read and write must reproduce the first output, so the large file is also stable
    // through a save.
    reread->ReadXml(again);
    QCOMPARE(Write(reread), written);
}

// Whether a step finds its inputs is known from the file alone, the same as
// its settings dialog finds once built.
void TestPipeline::readinessWithoutBuildingSettings()
{
    const QString text = Write(fixture->volume->GetPipeline());
    QStringList records;
    for (int at = text.indexOf("<Tool "); at >= 0; at = text.indexOf("<Tool ", at + 1))
        records.prepend(text.mid(at, text.indexOf("</Tool>", at) + 7 - at));
    auto* pipeline = new Pipeline;
    fixture->volume->ReplacePipeline(pipeline);
    QXmlStreamReader reader("<Tools>" + records.join("") + "</Tools>");
    pipeline->ReadXml(reader);

    QList<bool> read;
    QList<bool> built;
    for (ToolAlias* step : pipeline->aliasList) {
        // ReadXml alone must not build any settings; `ready` is read straight from the file.
        QVERIFY(!step->SettingsBuilt());
        read.append(step->ready);
    }
    for (ToolAlias* step : pipeline->aliasList) {
        // Building the settings sets `ready` again, and the two lists must agree step by step.
        step->ExecuteSettings(false, true);
        built.append(step->ready);
    }
    QCOMPARE(read, built);
    QVERIFY(read.contains(true) && read.contains(false));
}

void TestPipeline::stepIdsFromAFile_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("stepId");
    // The first record of each file has id 5, so a new id is 6.
    QTest::newRow("one") << "1" << 1;
    // 32767 is the top of the signed 16-bit range and is kept as given.
    QTest::newRow("the highest") << "32767" << 32767;
    QTest::newRow("zero") << "0" << 6;
    QTest::newRow("minus one, no alias") << "-1" << 6;
    QTest::newRow("lowest 16-bit") << "-32768" << 6;
    QTest::newRow("past 16 bits") << "32768" << 6;
    // Cut to 16 bits, 65537 would be 1; the expected 6 shows it is treated as out of range, not
    // truncated.
    QTest::newRow("wraps to 1 in 16 bits") << "65537" << 6;
    QTest::newRow("not a number") << "x" << 6;
}

// The second record's id either stands or falls back to 6, the next after the first record's 5.
void TestPipeline::stepIdsFromAFile()
{
    QFETCH(QString, id);
    QFETCH(int, stepId);
    auto* pipeline = new Pipeline;
    fixture->volume->ReplacePipeline(pipeline);
    QXmlStreamReader reader(
        QString("<Tools><Tool type=\"3\" id=\"5\"/><Tool type=\"3\" id=\"%1\"/></Tools>").arg(id));
    pipeline->ReadXml(reader);
    QCOMPARE(Steps(pipeline), (QList<QPair<int, int>>{{3, 5}, {3, stepId}}));
    // Nothing else was made: the tool's own alias and the two steps.
    QList<int> ids;
    // aliasTable holds every alias, not only this pipeline's, so this also shows ReadXml made no
    // extra aliases for rejected ids.
    for (const ToolAlias* alias : std::as_const(ToolAlias::aliasTable)) {
        if (alias->aliasType.Type() == 3)
            ids << alias->Id();
    }
    QList<int> expected{0, 5, stepId};
    // Both lists are sorted because the table's order is not part of the check.
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(ids, expected);
    // The tool's own id-0 alias must not have become a step of the pipeline.
    QVERIFY(!pipeline->HasAlias(ToolAlias::FindAlias(AliasType(3, 0))));
}

void TestPipeline::stepIdsNeverWrap()
{
    auto* pipeline = new Pipeline;
    fixture->volume->ReplacePipeline(pipeline);
    Tool* grid = Tool::GetTool(3);
    // 70000 lies past the 16-bit range and becomes 1, the lowest free id. 32767 is then kept. Each
    // later 0 finds no id above 32767 and takes the lowest free one, 2 and then 3.
    pipeline->AddTool(grid, nullptr, 70000, false);
    pipeline->AddTool(grid, nullptr, 32767, false);
    pipeline->AddTool(grid, nullptr, 0, false);
    pipeline->AddTool(grid, nullptr, 0, false);
    // Past the highest id the lowest free ones are taken, never 0 or below.
    QCOMPARE(Steps(pipeline), (QList<QPair<int, int>>{{3, 1}, {3, 32767}, {3, 2}, {3, 3}}));
}

// The first default step is put into a second pipeline, and the default pipeline is then replaced
// by it. The step must outlive the old pipeline while its other steps go. Only when its last
// holder is replaced does the step go too.
void TestPipeline::deletingAPipelineKeepsSharedSteps()
{
    Pipeline* first = fixture->volume->GetPipeline();
    ToolAlias* shared = first->AliasAt(0);
    // The last pipeline that holds the step deletes it: keep its word.
    const AliasType sharedType = shared->aliasType;
    auto* second = new Pipeline;
    // Appended directly, so the same alias object sits in both pipelines.
    second->aliasList.append(shared);
    fixture->volume->ReplacePipeline(second);
    QCOMPARE(ToolAlias::FindAlias(sharedType), shared);
    // The default pipeline's unshared steps were deleted with it.
    QVERIFY(!ToolAlias::FindAlias(AliasType(2, 1)));
    fixture->volume->ReplacePipeline(nullptr);
    QVERIFY(!ToolAlias::FindAlias(sharedType));
}

void TestPipeline::loadPipelineFallsBackToTheDefault()
{
    // A file that does not exist leaves the volume with the seven-step default pipeline.
    fixture->volume->LoadPipeline(fixture->Root().absoluteFilePath("missing.xml"));
    QCOMPARE(fixture->volume->GetPipeline()->aliasList.size(), 7);

    const QString broken = fixture->Root().absoluteFilePath("broken.xml");
    // An unclosed Tool element makes the XML unreadable. LoadPipeline must throw its report as a
    // QString rather than fall back silently.
    VolumeFixture::WriteFile(broken, "<Tools><Tool type=\"3\" id=\"1\">");
    try {
        fixture->volume->LoadPipeline(broken);
        QFAIL("no report");
    } catch (const QString& text) {
        QVERIFY2(text.startsWith("Encountered a problem while loading preferences: "), qPrintable(text));
    }
}

void TestPipeline::importAndExport_data()
{
    QTest::addColumn<QString>("place");  // "volume", "outside" or "relative"
    QTest::newRow("in the volume") << "volume";
    // The user may export anywhere; the volume bounds only its own files.
    QTest::newRow("outside the volume") << "outside";
    QTest::newRow("relative, in the volume") << "relative";
}

void TestPipeline::importAndExport()
{
    QFETCH(QString, place);
    QTemporaryDir elsewhere;
    QString exported = fixture->Root().absoluteFilePath("exported.xml");
    if (place == "outside")
        exported = QDir(elsewhere.path()).absoluteFilePath("exported.xml");
    // The working directory is moved elsewhere, so a relative name that was resolved against it
    // would land outside the volume.
    const QString working = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    const bool done = fixture->volume->ExportPipeline(place == "relative" ? QString("exported.xml") : exported);
    // Restored before the checks, since a failing QVERIFY returns at once and would leave the
    // directory changed for later tests.
    QDir::setCurrent(working);
    QVERIFY(done);
    QVERIFY(QFile::exists(exported));
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<Tools>"));
    // Only the "outside" row may create the file elsewhere. The relative name must resolve against
    // the volume root.
    QCOMPARE(QFile::exists(QDir(elsewhere.path()).absoluteFilePath("exported.xml")), place == "outside");
    QVERIFY(!fixture->Root().exists("VorlPipeline.xml"));

    VolumeFixture::WriteFile(exported, "<Tools><Tool type=\"6\" id=\"4\"/></Tools>");
    QVERIFY(fixture->volume->ImportPipeline(exported));
    QVERIFY(fixture->Root().exists("VorlPipeline.xml"));
    // The imported file replaces the whole pipeline with its single record (6,4).
    QCOMPARE(Steps(fixture->volume->GetPipeline()), (QList<QPair<int, int>>{{6, 4}}));
}

void TestPipeline::runNextAfterTheLastStep()
{
    auto* pipeline = new Pipeline;
    fixture->volume->ReplacePipeline(pipeline);
    // An empty pipeline has no step to start, so Run must end with nothing running.
    pipeline->Run(false, true);
    QVERIFY(!pipeline->IsRunning());
    QVERIFY(!pipeline->RunNext(true, true));
    // RunNext reports no further step and leaves runIndex at -1.
    QCOMPARE(pipeline->runIndex, -1);
}

void TestPipeline::taskStatistics()
{
    Tool* tool = Tool::GetTool(2);
    tool->totalRuns = 0;
    // With totalRuns at 0, the stored 99 must count for nothing. A 2500 ms task gives 2.5 seconds,
    // not 101.5.
    tool->totalRuntime = 99;
    QueuedTask task;
    // AliasAt(1) of the default pipeline is a step of tool 2, whose statistics are checked below.
    task.alias = fixture->volume->GetPipeline()->AliasAt(1);
    const float before = fixture->volume->totalRuntime;
    fixture->volume->TaskFinished(&task, 2500);
    QCOMPARE(tool->totalRuntime, 2.5f);
    QCOMPARE(tool->totalRuns, 1);
    QCOMPARE(fixture->volume->totalRuntime - before, 2.5f);
    QCOMPARE(fixture->volume->recentRuns, 1);
    // The statistics change marks the volume as unsaved.
    QVERIFY(fixture->volume->dirty);
}

void TestPipeline::treeShowsChangedRuns_data()
{
    // The step run or cleaned, the nodes it works on ("section", "first" and
    // "second", its two slices), and the rows whose highest tool changes.
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<bool>("clean");
    QTest::addColumn<QStringList>("changed");
    QTest::newRow("task on every slice") << 1 << QStringList{"first", "second"} << false
                                         << QStringList{"section", "first", "second"};
    // With only one of the two slices run, the section's cell does not change.
    QTest::newRow("task on one slice") << 1 << QStringList{"second"} << false << QStringList{"second"};
    QTest::newRow("task on the section") << 4 << QStringList{"section"} << false << QStringList{"section"};
    // Cleaning one slice after both had run changes that slice and the section, whose run no
    // longer covers all slices.
    QTest::newRow("cleaning one slice") << 1 << QStringList{"first"} << true << QStringList{"section", "first"};
}

// The tree's "Highest Tool" cell and icon follow a finished task and a
// cleaning at once, without waiting for something else to repaint the row.
void TestPipeline::treeShowsChangedRuns()
{
    QFETCH(int, step);
    QFETCH(QStringList, nodes);
    QFETCH(bool, clean);
    QFETCH(QStringList, changed);
    Volume* volume = fixture->volume;
    Section* section = volume->CreateSection(QString());
    const QMap<QString, VolumeIndex*> named{{"section", section},
                                            {"first", volume->CreateSlice(section, QString())},
                                            {"second", volume->CreateSlice(section, QString())}};
    // The recorded outputs are under channel C01, which must be checked and current for the cells
    // to show them.
    fixture->CheckChannel("C01");
    Volume::currentChannel = "C01";
    // The tester checks the model's consistency against every signal the action below emits.
    QAbstractItemModelTester tester(volume, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ToolAlias* alias = volume->GetPipeline()->AliasAt(step);
    QueuedTask task;
    task.alias = alias;
    task.outputValues = {{"C01", {TranslateMosaic(alias)}}};
    QList<VolumeIndex*> indices;
    for (const QString& name : std::as_const(nodes))
        indices << named.value(name);
    // Before cleaning is tried, the task is first finished on both slices, so that there is a
    // recorded run to remove.
    if (clean) {
        task.indicesToUpdate = {named.value("first"), named.value("second")};
        volume->TaskFinished(&task, 1000);
    } else {
        task.indicesToUpdate = indices;
    }
    // Column 1 of each node's row is the "Highest Tool" cell compared before and after.
    const auto shown = [&]() {
        QMap<QString, QString> cells;
        for (auto node = named.cbegin(); node != named.cend(); ++node)
            cells.insert(node.key(), volume->data(volume->IndexOfNode(node.value(), 1)).toString());
        return cells;
    };
    const QMap<QString, QString> before = shown();

    // The spy starts after the setup, so only signals from the action under test are counted.
    QSignalSpy announced(volume, &QAbstractItemModel::dataChanged);
    if (clean)
        volume->CleanToolAlias(indices, alias);
    else
        volume->TaskFinished(&task, 1000);
    const QMap<QString, QString> after = shown();
    QStringList differ;
    QStringList untold;
    for (auto node = named.cbegin(); node != named.cend(); ++node) {
        if (before.value(node.key()) == after.value(node.key()))
            continue;
        differ << node.key();
        // The row's icon and its "Highest Tool" cell.
        bool told = false;
        for (const QList<QVariant>& signal : std::as_const(announced)) {
            const auto first = signal.at(0).value<QModelIndex>();
            const auto last = signal.at(1).value<QModelIndex>();
            // A node counts as told only by a range that starts at column 0 of its own row and
            // reaches at least column 1, covering both icon and cell.
            told |= Volume::NodeOf(first) == node.value() && first.column() == 0 && last.column() >= 1;
        }
        if (!told)
            untold << node.key();
    }
    // differ follows QMap key order ("first", "second", "section"), so the expected list is sorted
    // the same way before joining.
    changed.sort();
    QCOMPARE(differ.join(", "), changed.join(", "));
    QCOMPARE(untold.join(", "), QString());
}

void TestPipeline::aliasProgress()
{
    Volume* volume = fixture->volume;
    // Three sections of two slices each give six slices.
    for (int s = 0; s < 3; ++s) {
        Section* section = volume->CreateSection(QString());
        volume->CreateSlice(section, QString());
        volume->CreateSlice(section, QString());
    }
    fixture->CheckChannel("C01");
    ToolAlias* translate = volume->GetPipeline()->AliasAt(1);
    const QList<Slice*> slices = volume->AllSlices();
    for (int i = 0; i < 4; ++i)
        slices[i]->RecordRun(translate->aliasType, {{"C01", {}}});
    QCOMPARE(volume->AliasProgress(translate), 4.0f / 6.0f);

    ToolAlias* brute = volume->GetPipeline()->AliasAt(4);
    // The step has one control, which the next check depends on.
    QCOMPARE(brute->BaseTool()->controlCount, 1);
    volume->sections[1]->RecordRun(brute->aliasType, {{"C01", {}}});
    volume->sections[2]->RecordRun(brute->aliasType, {{"C01", {}}});
    // Runs on sections 1 and 2 alone give full progress, so with one control only two of the three
    // sections are counted.
    QCOMPARE(volume->AliasProgress(brute), 1.0f);
}

void TestPipeline::cleaningRemovesFilesAndRecords()
{
    Volume* volume = fixture->volume;
    Section* section = volume->CreateSection(QString());
    Slice* first = volume->CreateSlice(section, QString());
    Slice* second = volume->CreateSlice(section, QString());
    ToolAlias* translate = volume->GetPipeline()->AliasAt(1);
    for (Slice* slice : {first, second}) {
        slice->RecordRun(translate->aliasType, {{"C01", {TranslateMosaic(translate)}}});
        VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath("translate_id_1.mosaic"), "x");
    }
    // With both slices run, the section holds a record of the step as well.
    QCOMPARE(section->IndexOf(translate->aliasType), 1);
    volume->dirty = false;

    Volume::currentChannel = "C01";
    // Cleaning only the first slice must still drop the section's record, since that record needs
    // every slice. sliceRunCounts falls from 2 to 1.
    volume->CleanToolAlias({first}, translate);
    QVERIFY(!QFile::exists(QDir(first->mosaicDir).absoluteFilePath("translate_id_1.mosaic")));
    QVERIFY(QFile::exists(QDir(second->mosaicDir).absoluteFilePath("translate_id_1.mosaic")));
    QCOMPARE(first->IndexOf(translate->aliasType), -1);
    QCOMPARE(section->IndexOf(translate->aliasType), -1);
    QCOMPARE(section->sliceRunCounts.value(translate->aliasType), 1);
    QVERIFY(volume->dirty);
}

void TestPipeline::rescanFindsOutputsOnDisk()
{
    Volume* volume = fixture->volume;
    Section* section = volume->CreateSection(QString());
    Slice* slice = volume->CreateSlice(section, QString());
    // The FFT's own alias wrote its mosaic into the slice directory.
    VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath("base.mosaic"), "x");
    // Marked unloaded so that ScanToolRuns rebuilds the runs from the files it finds.
    slice->loaded = false;
    slice->ScanToolRuns({"C01"});
    QVERIFY(slice->loaded);
    const int position = slice->IndexOf(AliasType(Tool::QV_FFT, 0));
    QVERIFY(position > 0);
    // Outputs found on disk are filed under the "*" channel, not under C01.
    const QList<ToolData> found = slice->toolsRun.at(position).outputValues.value("*");
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().toString(), QString("IndexDir:base.mosaic"));
    // Tools that work on sections are never recorded on a slice.
    QCOMPARE(slice->IndexOf(AliasType(Tool::QV_STOS_BRUTE, 1)), -1);
}

void TestPipeline::damagedIndexFileCostsNoOtherRecord()
{
    Volume* volume = fixture->volume;
    Section* section = volume->CreateSection(QString());
    Slice* first = volume->CreateSlice(section, QString());
    Slice* damaged = volume->CreateSlice(section, QString());
    Slice* last = volume->CreateSlice(section, QString());
    // The Tool element is never closed, so the slice's index file cannot be read.
    const QByteArray content = "<Slice><Tool id=\"0\" type=\"0\"></Slice>";
    VolumeFixture::WriteFile(damaged->savePath, content);
    // Marked unloaded so that TaskFinished has to read the damaged file.
    damaged->loaded = false;

    ToolAlias* translate = volume->GetPipeline()->AliasAt(1);
    const ToolData output = TranslateMosaic(nullptr);
    QueuedTask task;
    task.alias = translate;
    task.outputValues = {{"C01", {output}}};
    task.indicesToUpdate = {first, damaged, last};
    const int runs = volume->totalRuns;
    volume->dirty = false;
    try {
        volume->TaskFinished(&task, 1000);
        QFAIL("the lost record went unreported");
    } catch (const QString& text) {
        // The report names both the slice and its file, so the user can find the damaged record.
        QVERIFY2(text.contains(damaged->name) && text.contains(damaged->savePath), qPrintable(text));
    }
    QVERIFY(first->IndexOf(translate->aliasType) > 0);
    QVERIFY(last->IndexOf(translate->aliasType) > 0);
    QCOMPARE(damaged->IndexOf(translate->aliasType), -1);
    // The task counts once in totalRuns although one of its three slices failed.
    QCOMPARE(volume->totalRuns, runs + 1);
    QVERIFY(volume->dirty);
    // Reports queued during the task, and any posted through the event loop, are cleared so they
    // do not surface in a later test.
    ReportBoundary::ClearPending();
    QCoreApplication::processEvents();
    ReportBoundary::ClearPending();

    QFile file(damaged->savePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The damaged file is left exactly as it was, not overwritten by a fresh record.
    QCOMPARE(file.readAll(), content);
}

void TestPipeline::cleaningRefusesOnlyOutputsLeadingOut()
{
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.mosaic");
    VolumeFixture::WriteFile(victim, "precious");
    Volume* volume = fixture->volume;
    Section* section = volume->CreateSection(QString());
    Slice* linked = volume->CreateSlice(section, QString());
    Slice* plain = volume->CreateSlice(section, QString());
    ToolAlias* translate = volume->GetPipeline()->AliasAt(1);
    for (Slice* slice : {linked, plain}) {
        slice->RecordRun(translate->aliasType, {{"C01", {TranslateMosaic(translate)}}});
    }
    const QString link = QDir(linked->mosaicDir).absoluteFilePath("translate_id_1.mosaic");
    // The linked slice's output name is a symbolic link to a file outside the volume.
    QVERIFY(QFile::link(victim, link));
    const QString file = QDir(plain->mosaicDir).absoluteFilePath("translate_id_1.mosaic");
    VolumeFixture::WriteFile(file, "x");

    Volume::currentChannel = "C01";
    try {
        volume->CleanToolAlias({linked, plain}, translate);
        QFAIL("the refused output went unreported");
    } catch (const QString& text) {
        // The refusal is reported, but only after the plain slice's file and both records have
        // been handled.
        QVERIFY2(text.contains("lies outside the volume"), qPrintable(text));
    }
    // The link is neither followed nor removed, and the outside file keeps its content.
    QVERIFY(QFileInfo(link).isSymLink());
    QFile kept(victim);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("precious"));
    QVERIFY(!QFile::exists(file));
    QCOMPARE(linked->IndexOf(translate->aliasType), -1);
    QCOMPARE(plain->IndexOf(translate->aliasType), -1);
    QVERIFY(volume->dirty);
}

void TestPipeline::cleaningTakesEachShapeAsItself_data()
{
    QTest::addColumn<int>("shape");
    // HostileFixture supplies one row for each kind of entry that Plant can put at the output
    // name.
    HostileFixture::AddShapeRows();
}

// Whatever stands at a recorded output's name, cleaning never changes what
// it leads to, and a link on the way to it is not followed.
void TestPipeline::cleaningTakesEachShapeAsItself()
{
    QFETCH(int, shape);
    HostileFixture hostile;
    Volume* volume = fixture->volume;
    Slice* slice = volume->CreateSlice(volume->CreateSection(QString()), QString());
    ToolAlias* translate = volume->GetPipeline()->AliasAt(1);
    slice->RecordRun(translate->aliasType, {{"C01", {TranslateMosaic(translate)}}});
    hostile.PutOutside("linked/translate_id_1.mosaic", "outside");
    hostile.Plant(slice->mosaicDir, "translate_id_1.mosaic", shape);
    Volume::currentChannel = "C01";
    try {
        // Whatever the shape, the recorded run is removed, and nothing outside the volume may
        // change.
        volume->CleanToolAlias({slice}, translate);
    } catch (const QString&) {
        // A refused output is reported; the rest is what counts here.
    }
    QVERIFY(hostile.OutsideUnchanged());
    QCOMPARE(slice->IndexOf(translate->aliasType), -1);
}

void TestPipeline::cleaningRefusedWhileToolsRun_data()
{
    QTest::addColumn<bool>("downstream");
    QTest::newRow("clean") << false;
    QTest::newRow("clean and downstream") << true;
}

// A running task may be writing or reading the outputs that cleaning deletes.
void TestPipeline::cleaningRefusedWhileToolsRun()
{
    QFETCH(bool, downstream);
    Volume* volume = fixture->volume;
    Section* section = volume->CreateSection(QString());
    Slice* slice = volume->CreateSlice(section, QString());
    Pipeline* pipeline = volume->GetPipeline();
    ToolAlias* fft = pipeline->AliasAt(0);
    ToolAlias* translate = pipeline->AliasAt(1);
    slice->RecordRun(translate->aliasType, {{"C01", {TranslateMosaic(translate)}}});
    const QString file = QDir(slice->mosaicDir).absoluteFilePath("translate_id_1.mosaic");
    VolumeFixture::WriteFile(file, "x");
    Volume::currentChannel = "C01";
    fixture->gui->SelectAll();
    // A queued process for translate on this slice counts as a running tool.
    fixture->gui->QueueProcess("true", {}, "running", translate, {slice}, {});
    volume->dirty = false;

    // Cleared so that the report read below can only come from this trigger.
    ReportBoundary::ClearPending();
    // The downstream row uses FFT's clean-after action, which reaches translate as the step after
    // it.
    QAction& clean = downstream ? fft->cleanAfterAction : translate->cleanAction;
    clean.trigger();
    QString report;
    try {
        // Actions report through ReportBoundary instead of throwing, so the pending report is
        // rethrown here to read its text.
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        report = text;
    }
    ReportBoundary::ClearPending();
    QCOMPARE(report, QString("Cannot clean while tools are running.  Please cancel existing tools."));
    QVERIFY(QFile::exists(file));
    QVERIFY(slice->IndexOf(translate->aliasType) >= 0);
    // The output file, the record and the unsaved flag are all as they were: the refusal came
    // before any change.
    QVERIFY(!volume->dirty);
}

QTEST_MAIN(TestPipeline)
#include "tst_pipeline.moc"
