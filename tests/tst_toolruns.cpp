/*
 * Qt tests of the per-node record of tool runs. Every section and slice starts with one base run
 * of `AliasType(0, 0)`. `RecordRun` inserts a new run in an order set by the tool's own aliases
 * and the default pipeline, and merges repeats of an alias per channel. On a slice, `RecordRun`
 * also counts the run on its section, which gains the run once both of its slices ran. The queries
 * `HighestTool`, `HasOutputs`, `GetOutputs`, `IndicesOfType`, `RemoveToolRun` and `GetInput` are
 * then checked against such records, including the `QString`s that `GetInput` throws.
 */
#include "volumefixture.h"

#include "tools/pipeline.h"
#include "tools/toolalias.h"

#include <QTest>

#include <memory>

// The record of tool runs on volume nodes: order, merging, propagation of
// slice runs to their section, and the queries on it.
class TestToolRuns : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a fresh fixture holding tools 1, 2, 3 and 5, so `Tool::GetTool` finds these
    // uids and no tool 4.
    void init();
    void cleanup();
    void newNodesCarryTheBaseRun();
    void order_data();
    void order();
    void mergeKeepsFirstValue();
    void runAgainTakesOverTheReadOutput_data();
    void runAgainTakesOverTheReadOutput();
    void sliceRunsReachTheirSection();
    void imageRecordsNothing();
    void queries();
    void getInput();
    void getInputErrors_data();
    void getInputErrors();

private:
    // Builds a map from one channel to a single mosaic output with the given name and path.
    static ChannelOutputs Outputs(const QString& channel, const QString& name,
                                                   const QString& value = "IndexDir:grid.mosaic");
    // Lists the alias words of a node's runs in record order, starting with 0 for the base run.
    QList<quint32> Words(const VolumeIndex* node) const;

    std::unique_ptr<VolumeFixture> fixture;
};

void TestToolRuns::init()
{
    fixture = std::make_unique<VolumeFixture>();
    for (int uid : {1, 2, 3, 5})
        fixture->AddTool(uid, QString("Tool %1").arg(uid));
}

void TestToolRuns::cleanup()
{
    fixture.reset();
}

ChannelOutputs TestToolRuns::Outputs(const QString& channel, const QString& name,
                                                      const QString& value)
{
    ToolData output;
    output.type = "mosaic";
    output.name = name;
    output.value = QVariant::fromValue(VorlPath{value});
    return {{channel, {output}}};
}

QList<quint32> TestToolRuns::Words(const VolumeIndex* node) const
{
    QList<quint32> words;
    for (const ToolRun& run : node->toolsRun)
        words.append(run.aliasType.Word());
    return words;
}

// Nodes built directly, outside a volume, already hold the base run. It is a section run on a
// section but not on a slice, and it has no outputs.
void TestToolRuns::newNodesCarryTheBaseRun()
{
    Section section("0001");
    Slice slice("0001-0001");
    QCOMPARE(section.toolsRun.size(), 1);
    QCOMPARE(slice.toolsRun.size(), 1);
    QCOMPARE(section.IndexOf(AliasType(0, 0)), 0);
    QVERIFY(section.toolsRun.first().sectionRun);
    QVERIFY(!slice.toolsRun.first().sectionRun);
    QVERIFY(section.toolsRun.first().outputValues.isEmpty());
}

// Expected lists start with 0 for the base run. In the last row, with the pipeline of tools 1, 2
// and 3, the records 2:1, 5:0, 1:1 come out as 5:0, 1:1, 2:1: the own alias first, then the steps
// in pipeline order.
void TestToolRuns::order_data()
{
    QTest::addColumn<bool>("withPipeline");
    QTest::addColumn<QList<quint32>>("recorded");
    QTest::addColumn<QList<quint32>>("expected");
    const quint32 none = 0;
    QTest::newRow("pipeline order") << true << QList<quint32>{AliasType(3, 1).Word(), AliasType(2, 1).Word()}
                                    << QList<quint32>{none, AliasType(2, 1).Word(), AliasType(3, 1).Word()};
    QTest::newRow("step before, no pipeline")
        << false << QList<quint32>{AliasType(3, 1).Word(), AliasType(2, 1).Word()}
        << QList<quint32>{none, AliasType(2, 1).Word(), AliasType(3, 1).Word()};
    QTest::newRow("own aliases by type") << false << QList<quint32>{AliasType(5, 0).Word(), AliasType(3, 0).Word()}
                                         << QList<quint32>{none, AliasType(3, 0).Word(), AliasType(5, 0).Word()};
    QTest::newRow("own alias before steps")
        << false << QList<quint32>{AliasType(2, 1).Word(), AliasType(3, 0).Word()}
        << QList<quint32>{none, AliasType(3, 0).Word(), AliasType(2, 1).Word()};
    QTest::newRow("own alias ahead of pipeline steps")
        << true << QList<quint32>{AliasType(2, 1).Word(), AliasType(5, 0).Word(), AliasType(1, 1).Word()}
        << QList<quint32>{none, AliasType(5, 0).Word(), AliasType(1, 1).Word(), AliasType(2, 1).Word()};
}

void TestToolRuns::order()
{
    QFETCH(bool, withPipeline);
    QFETCH(QList<quint32>, recorded);
    QFETCH(QList<quint32>, expected);
    if (withPipeline) {
        auto* pipeline = new Pipeline;
        for (int uid : {1, 2, 3})
            pipeline->aliasList.append(Tool::GetTool(uid)->GetAlias(1));
        fixture->volume->defaultPipeline = pipeline;
    }
    Section* section = fixture->AddSection("0001");
    for (quint32 word : recorded)
        section->RecordRun(AliasType::FromWord(word), Outputs("C01", "Mosaic"));
    QCOMPARE(Words(section), expected);
    // The first run recorded on a section is marked as a section run.
    QVERIFY(section->toolsRun.at(1).sectionRun);
}

// Four records of one alias leave a single run. For C01 the first Mosaic path is kept, the second
// Mosaic is dropped and Grid is added, which gives 2 entries. C02 gets a list of its own with 1
// entry.
void TestToolRuns::mergeKeepsFirstValue()
{
    Section* section = fixture->AddSection("0001");
    section->RecordRun(AliasType(3, 1), Outputs("C01", "Mosaic", "IndexDir:first.mosaic"));
    section->RecordRun(AliasType(3, 1), Outputs("C01", "Mosaic", "IndexDir:second.mosaic"));
    section->RecordRun(AliasType(3, 1), Outputs("C01", "Grid"));
    section->RecordRun(AliasType(3, 1), Outputs("C02", "Grid"));
    QCOMPARE(section->toolsRun.size(), 2);
    const QList<ToolData> c01 = section->toolsRun.at(1).outputValues.value("C01");
    QCOMPARE(c01.size(), 2);
    QCOMPARE(VorlPath::Of(c01.at(0).value), QString("IndexDir:first.mosaic"));
    QCOMPARE(c01.at(1).name, QString("Grid"));
    QCOMPARE(section->toolsRun.at(1).outputValues.value("C02").size(), 1);
}

void TestToolRuns::runAgainTakesOverTheReadOutput_data()
{
    QTest::addColumn<QString>("again");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the same file") << "IndexDir:grid.mosaic" << QStringList{"IndexDir:grid_id_1.mosaic"};
    QTest::newRow("another file") << "IndexDir:other.mosaic"
                                  << QStringList{"IndexDir:grid_id_1.mosaic", "IndexDir:other_id_1.mosaic"};
}

// An output read from an index file names no alias; a run of the step again
// on the node names it, and the same file stands in the record once.
void TestToolRuns::runAgainTakesOverTheReadOutput()
{
    QFETCH(QString, again);
    QFETCH(QStringList, expected);
    Section* section = fixture->AddSection("0001");
    ToolAlias* alias = Tool::GetTool(2)->GetAlias(1);
    // The first record's output has no alias set, as for an output read from an index file.
    section->RecordRun(alias->aliasType, Outputs("C01", "Mosaic", "IndexDir:grid_id_1.mosaic"));
    ChannelOutputs outputs = Outputs("C01", "Mosaic", again);
    outputs["C01"].first().SetAlias(alias);
    section->RecordRun(alias->aliasType, outputs);

    QStringList paths;
    // With `again` naming the same file the record lists one path. With another file it lists two,
    // the earlier one first.
    for (const ToolData& output : section->GetOutputs(alias->aliasType, "C01", false))
        paths.append(output.toString());
    QCOMPARE(paths, expected);
}

void TestToolRuns::sliceRunsReachTheirSection()
{
    Section* section = fixture->AddSection("0001");
    Slice* first = fixture->AddSlice(section, "0001-0001");
    Slice* second = fixture->AddSlice(section, "0001-0002");
    const AliasType alias(2, 0);

    // With one of two slices run, the run stays on the slice and the section only counts it.
    first->RecordRun(alias, Outputs("C01", "Mosaic"));
    QCOMPARE(first->IndexOf(alias), 1);
    QCOMPARE(section->IndexOf(alias), -1);
    QCOMPARE(section->sliceRunCounts.value(alias), 1);

    // Once both slices ran, the section gains the run at index 1, and it is not marked as a
    // section run.
    second->RecordRun(alias, Outputs("C01", "Mosaic"));
    QCOMPARE(section->IndexOf(alias), 1);
    QVERIFY(!section->toolsRun.at(1).sectionRun);
    QCOMPARE(section->sliceRunCounts.value(alias), 2);

    // Recording again on a slice merges and leaves the count alone.
    first->RecordRun(alias, Outputs("C02", "Mosaic"));
    QCOMPARE(section->sliceRunCounts.value(alias), 2);

    // A slice built outside any section still records its own run.
    Slice orphan("0009-0001");
    orphan.RecordRun(alias, Outputs("C01", "Mosaic"));
    QCOMPARE(orphan.IndexOf(alias), 1);
}

void TestToolRuns::imageRecordsNothing()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    Image image(slice, "0001.png", false);
    // An image keeps only its base run; `RecordRun` adds nothing to it.
    image.RecordRun(AliasType(2, 0), Outputs("C01", "Mosaic"));
    QCOMPARE(image.toolsRun.size(), 1);
}

// Outputs under `*` match any channel. C01 therefore sees tool 2, C02 sees tool 3, and an empty
// list gives the highest, 3. `HasOutputs` for tool 2 holds for C09.
void TestToolRuns::queries()
{
    Section* section = fixture->AddSection("0001");
    QCOMPARE(section->HighestTool({"C01"}), 0);
    section->RecordRun(AliasType(2, 0), Outputs("*", "Mosaic"));
    section->RecordRun(AliasType(3, 0), Outputs("C02", "Mosaic"));
    QCOMPARE(section->HighestTool({"C01"}), 2);
    QCOMPARE(section->HighestTool({"C02"}), 3);
    QCOMPARE(section->HighestTool({}), 3);
    QVERIFY(section->HasOutputs(AliasType(2, 0), "C09"));
    QVERIFY(!section->HasOutputs(AliasType(3, 0), "C01"));
    QVERIFY(!section->HasOutputs(AliasType(5, 0), "C02"));

    const ToolRun& run = section->toolsRun.at(1);
    QCOMPARE(run.Outputs("C05").size(), 1);
    QVERIFY(section->toolsRun.at(2).Outputs("C05").isEmpty());

    // After this record the runs are (2,0) at 1, (3,0) at 2 and (3,2) at 3. `IndicesOfType` gives
    // both runs of tool 3 whatever the alias number. `GetOutputs` with `true` gathers both of tool
    // 3's runs for C02, while `false` keeps only the exact alias.
    section->RecordRun(AliasType(3, 2), Outputs("C02", "Grid"));
    QCOMPARE(section->IndicesOfType(AliasType(3, 9)), (QList<int>{2, 3}));
    QCOMPARE(section->GetOutputs(AliasType(3, 0), "C02", true).size(), 2);
    QCOMPARE(section->GetOutputs(AliasType(3, 0), "C02", false).size(), 1);
    QVERIFY(section->GetOutputs(AliasType(5, 0), "C02", false).isEmpty());

    // The first removal succeeds; the second finds no such run and returns false.
    QVERIFY(section->RemoveToolRun(ToolRun(AliasType(3, 0), {}, false)));
    QVERIFY(!section->RemoveToolRun(ToolRun(AliasType(3, 0), {}, false)));
}

// An input naming the alias and output name finds the recorded path, and its `Alias()` is the same
// alias object.
void TestToolRuns::getInput()
{
    Section* section = fixture->AddSection("0001");
    ToolAlias* alias = Tool::GetTool(2)->GetAlias(1);
    section->RecordRun(alias->aliasType, Outputs("C01", "Mosaic"));
    ToolData input;
    input.type = "mosaic";
    input.name = "Mosaic";
    input.aliasType = alias->aliasType;
    const ToolData found = section->GetInput(input, "C01", false);
    QCOMPARE(VorlPath::Of(found.value), QString("IndexDir:grid.mosaic"));
    QCOMPARE(found.Alias(), alias);
}

// Each row gives an input's alias word and name, and the exact `QString` that `GetInput` throws
// for it.
void TestToolRuns::getInputErrors_data()
{
    QTest::addColumn<quint32>("word");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("tool never ran") << AliasType(3, 0).Word() << "Mosaic"
                                    << "This tool cannot continue.  Input from Tool 3 is being requested, yet that "
                                       "tool has not yet been run.";
    QTest::newRow("output never produced")
        << AliasType(2, 1).Word() << "Grid"
        << "Output value could not be found.  Vorl has been requested for data for a data from Tool 2 that the "
           "tool never produced.";
    QTest::newRow("no alias") << quint32(0xFFFF) << "Mosaic"
                              << "This tool cannot continue.  The input Mosaic names no tool of the tool list that "
                                 "could have produced it.";
    QTest::newRow("unknown tool type") << AliasType(77, 1).Word() << "Mosaic"
                                       << "This tool cannot continue.  The input Mosaic names no tool of the tool "
                                          "list that could have produced it.";
}

void TestToolRuns::getInputErrors()
{
    QFETCH(quint32, word);
    QFETCH(QString, name);
    QFETCH(QString, error);
    Tool::GetTool(3)->GetAlias(0);
    Section* section = fixture->AddSection("0001");
    // Only alias 1 of tool 2 has run, with a Mosaic output for C01. Each row asks for something
    // that record cannot answer.
    section->RecordRun(Tool::GetTool(2)->GetAlias(1)->aliasType, Outputs("C01", "Mosaic"));
    ToolData input;
    input.type = "mosaic";
    input.name = name;
    input.aliasType = AliasType::FromWord(word);
    try {
        section->GetInput(input, "C01", false);
        QFAIL("no error");
    } catch (const QString& text) {
        QCOMPARE(text, error);
    }
}

QTEST_MAIN(TestToolRuns)
#include "tst_toolruns.moc"
