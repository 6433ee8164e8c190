/*
 * Builds command-line values from catalog XML fragments for the nodes of a small volume fixture,
 * then compares them with expected lists. QtTest runs init and cleanup around every test function,
 * so each one gets a fresh fixture and a rebuilt nodes map. Most rows go through ElementArgs: it
 * reads a throwaway tool with uid 60 around one element, asks that tool's "-f" flag for arguments,
 * and turns a false return into "<failed>". The other slots do more on their own: they read named
 * outputs, drive an input box's combo widget, or load the bundled catalog resource. Static state
 * such as Volume::currentDownsample and the selected channels is set inside the test that needs
 * it.
 */
#include "catalogreading.h"
#include "volumefixture.h"

#include "tools/toolflag.h"
#include "tools/toolflagelement.h"

#include <QComboBox>
#include <QFile>
#include <QTest>

#include <memory>

// Value elements turned into command-line values for one volume node:
// control chains, slice groups, channels, placeholders, the directory-present
// rule, input boxes, and the flags of the embedded catalog.
class TestArgumentBuilding : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void groups_data();
    void groups();
    void controlLoopFails();
    void placeholders_data();
    void placeholders();
    void saveNamesTheAliasOutput();
    void channels_data();
    void channels();
    void selectedChannels();
    void imageNameOfPerImageRun();
    void inputBoxWithoutSelectionStopsTheRun();
    void inputBoxValues();
    void catalogFlags_data();
    void catalogFlags();

private:
    QStringList ElementArgs(const QString& element, const QString& node, const QString& imageName = QString());
    VolumeIndex* Node(const QString& name) const;
    Tool* ReadTool(const QString& content);

    std::unique_ptr<VolumeFixture> fixture;
    // Keys are section names "A" to "D" and slice names made of the section name plus a number,
    // such as "C2"; the rows look nodes up by these strings.
    QHash<QString, VolumeIndex*> nodes;
};

void TestArgumentBuilding::init()
{
    fixture = std::make_unique<VolumeFixture>();
    nodes.clear();
    // Sections A (root), B (controlled by A), C (controlled by B), D alone.
    Section* previous = nullptr;
    // C is the only section with two slices; rows depend on that, e.g. "slices=-1" on C gives
    // C/x,C1/x,C2/x.
    const QList<QPair<QString, int>> layout{{"A", 1}, {"B", 1}, {"C", 2}, {"D", 1}};
    for (const auto& [name, sliceCount] : layout) {
        Section* section = fixture->AddSection(name);
        nodes.insert(name, section);
        // Each section but D is controlled by the one added before it, giving the chain A, B, C;
        // D's predecessor would be C, hence the name check, and A has no predecessor.
        if (previous && name != "D") {
            section->control = previous;
            section->controlName = previous->name;
        }
        previous = section;
        for (int i = 1; i <= sliceCount; ++i)
            nodes.insert(name + QString::number(i), fixture->AddSlice(section, name + QString::number(i)));
    }
    // Every node, sections and slices alike, gets a valid C01 directory at downsample 001; only D1
    // also gets C02, which lets rows tell a present channel from a missing one.
    for (VolumeIndex* node : std::as_const(nodes))
        node->AddValidDirectories("C01", {"001"});
    nodes.value("D1")->AddValidDirectories("C02", {"001"});
}

void TestArgumentBuilding::cleanup()
{
    fixture.reset();
}

VolumeIndex* TestArgumentBuilding::Node(const QString& name) const
{
    // Unknown names, including the empty string that rows use for "no node", give null.
    return nodes.value(name, nullptr);
}

Tool* TestArgumentBuilding::ReadTool(const QString& content)
{
    // Each read replaces the tool of the previous one.
    delete Tool::toolList.take(60);
    delete ToolAlias::aliasTable.take(AliasType(60, 0).Word());
    const QList<CatalogEntry> entries = ReadCatalog(Catalog("<Tool uid=\"60\"><Name>Builder</Name>" + content + "</Tool>"));
    // Only the first entry is used, and the tool is reached through its alias.
    return entries.first().alias->BaseTool();
}

// The arguments of one Argument flag "-f" holding `element`, for a node (or
// none), with the node's relative paths shortened to "name/rest".
QStringList TestArgumentBuilding::ElementArgs(const QString& element, const QString& node, const QString& imageName)
{
    // The Output named "Mosaic" gives the flag's name attribute an output to resolve against.
    Tool* tool = ReadTool("<Output type=\"mosaic\" name=\"Mosaic\" dir=\"index\">grid.mosaic</Output>"
                          "<Argument flag=\"-f\" name=\"Mosaic\">" + element + "</Argument>");
    ToolFlag* flag = tool->flags.value("-f");
    QStringList args;
    // The false return becomes the single value "<failed>", so rows can expect failure as data.
    if (!flag->AppendArguments(args, Node(node), imageName, tool))
        return {"<failed>"};
    // AppendArguments puts the flag word "-f" first, even when it adds no values; dropping it
    // leaves only the values.
    args.removeFirst();
    return args;
}

void TestArgumentBuilding::groups_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("plain") << "<Path dir=\"index\">x</Path>" << "C" << QStringList{"C/x"};
    // control="-1" walks the chain from the root: each group is an index word followed by the
    // section and its slices joined by format, e.g. group 2 is C/x,C1/x,C2/x.
    QTest::newRow("whole chain with slices, grouped")
        << "<Path dir=\"index\" control=\"-1\" slices=\"-1\" format=\",\">x</Path>" << "C"
        << QStringList{"0", "A/x,A1/x", "1", "B/x,B1/x", "2", "C/x,C1/x,C2/x"};
    // control="-2" leaves out the root, so numbering restarts at 0 with B.
    QTest::newRow("chain without root")
        << "<Path dir=\"index\" control=\"-2\" slices=\"-1\" format=\",\">x</Path>" << "C"
        << QStringList{"0", "B/x,B1/x", "1", "C/x,C1/x,C2/x"};
    QTest::newRow("chain without root of a section controlled by the root")
        << "<Path dir=\"index\" control=\"-2\">x</Path>" << "B" << QStringList{"B/x"};
    // A positive control n adds the n nearest control sections before the node, with no index
    // words.
    QTest::newRow("nearest control section, ungrouped") << "<Path dir=\"index\" control=\"1\">x</Path>" << "C"
                                                        << QStringList{"B/x", "C/x"};
    QTest::newRow("two control sections") << "<Path dir=\"index\" control=\"2\">x</Path>" << "C"
                                          << QStringList{"A/x", "B/x", "C/x"};
    QTest::newRow("control sections use their last slice")
        << "<Path dir=\"slice\" control=\"1\">m</Path>" << "C" << QStringList{"B1/m", "C1/m"};
    // C has only two control sections, so asking for three fails.
    QTest::newRow("chain too short") << "<Path dir=\"index\" control=\"3\">x</Path>" << "C" << QStringList{"<failed>"};
    QTest::newRow("root has no control") << "<Path dir=\"index\" control=\"1\">x</Path>" << "A"
                                         << QStringList{"<failed>"};
    QTest::newRow("whole chain of a root") << "<Path dir=\"index\" control=\"-1\">x</Path>" << "A"
                                           << QStringList{"<failed>"};
    QTest::newRow("control without node") << "<Static control=\"1\">x</Static>" << "" << QStringList{"<failed>"};
    // slices="2" takes the section and its first two slices as one group.
    QTest::newRow("first two slices") << "<Path dir=\"index\" slices=\"2\" format=\";\">x</Path>" << "C"
                                      << QStringList{"0", "C/x;C1/x;C2/x"};
    QTest::newRow("too few slices") << "<Path dir=\"index\" slices=\"3\">x</Path>" << "C" << QStringList{"<failed>"};
    QTest::newRow("all but the first of one slice") << "<Path dir=\"index\" slices=\"-2\">x</Path>" << "D"
                                                    << QStringList{"D/x"};
    // slices="-2" keeps the section and skips the first slice: C gives C/x and C2/x, and D, with
    // one slice, gives only D/x.
    QTest::newRow("all but the first") << "<Path dir=\"index\" slices=\"-2\">x</Path>" << "C"
                                       << QStringList{"C/x", "C2/x"};
    QTest::newRow("slices without node") << "<Static slices=\"-1\">x</Static>" << "" << QStringList{"<failed>"};
    // An empty format behaves like none: the values stay separate and no index words appear.
    QTest::newRow("empty format joins nothing") << "<Path dir=\"index\" control=\"1\" format=\"\">x</Path>" << "C"
                                                << QStringList{"B/x", "C/x"};
}

void TestArgumentBuilding::groups()
{
    QFETCH(QString, element);
    QFETCH(QString, node);
    QTEST(ElementArgs(element, node), "args");
}

void TestArgumentBuilding::controlLoopFails()
{
    auto* a = static_cast<Section*>(Node("A"));
    // The chain is now a cycle (A controls B, B controls C, C controls A), and asking for the
    // whole chain must fail rather than walk forever.
    a->control = Node("C");
    QCOMPARE(ElementArgs("<Path dir=\"index\" control=\"-1\">x</Path>", "C"), QStringList{"<failed>"});
    a->control = nullptr;
}

void TestArgumentBuilding::placeholders_data()
{
    QTest::addColumn<QString>("downsample");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("value");
    QTest::newRow("downsample 001") << "001" << "<Static>%Downsample</Static>" << "1";
    // "%Downsample" drops leading zeros, so "004" becomes "4".
    QTest::newRow("downsample 004") << "004" << "<Static>%Downsample</Static>" << "4";
    QTest::newRow("channel") << "001" << "<Static>%Channel</Static>" << "C01";
    // [0] names the node C and [-1] its nearest control section B; the underscore is literal.
    QTest::newRow("section names") << "001" << "<Static>[0]_[-1]</Static>" << "C_B";
    QTest::newRow("plain text") << "001" << "<Static>Existing Vorl Structure</Static>" << "Existing Vorl Structure";
    QTest::newRow("empty static") << "001" << "<Static/>" << "";
}

void TestArgumentBuilding::placeholders()
{
    QFETCH(QString, downsample);
    QFETCH(QString, element);
    // The current downsample is static and read when the flag is built, so each row sets it before
    // ElementArgs.
    Volume::currentDownsample = downsample;
    QFETCH(QString, value);
    QCOMPARE(ElementArgs(element, "C"), QStringList{value});
}

void TestArgumentBuilding::saveNamesTheAliasOutput()
{
    Tool* tool = ReadTool("<Output type=\"mosaic\" name=\"Other\" dir=\"index\">other.mosaic</Output>"
                          "<Output type=\"mosaic\" name=\"Mosaic\" dir=\"index\">translate.mosaic</Output>"
                          "<Argument flag=\"-save\" name=\"Mosaic\"><Path>%Save</Path></Argument>"
                          "<Argument flag=\"-first\"><Path>%Save</Path></Argument>"
                          "<Argument flag=\"-missing\" name=\"Nothing\"><Path>%Save</Path></Argument>");
    // Alias 1's CustomArgs are used here rather than tool->flags, and %Save names that alias's
    // output with "_id_1" added, in the node's index directory.
    tool->currentAlias = tool->GetAlias(1);
    FlagTable& flags = tool->currentAlias->CustomArgs();
    QStringList args;
    QVERIFY(flags.value("-save")->AppendArguments(args, Node("C1"), QString(), tool));
    // "-first" names no output and takes the first declared one, other.mosaic.
    QVERIFY(flags.value("-first")->AppendArguments(args, Node("C1"), QString(), tool));
    QCOMPARE(args, (QStringList{"-save", "C1/translate_id_1.mosaic", "-first", "C1/other_id_1.mosaic"}));
    try {
        // Naming an undeclared output throws a QString instead of returning false.
        flags.value("-missing")->AppendArguments(args, Node("C1"), QString(), tool);
        QFAIL("a missing output was named");
    } catch (const QString& text) {
        QCOMPARE(text, QString("Output by the name Nothing was requested but not found."));
    }
    tool->currentAlias = nullptr;
}

void TestArgumentBuilding::channels_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("args");
    // The placeholder stands for the fixture root's absolute path and is swapped in by channels(),
    // since that path differs each run.
    const QString root = "<root>/";
    QTest::newRow("image directory") << "<Path dir=\"image\"/>" << "C1" << QStringList{"C1/C01/001"};
    QTest::newRow("image directory of another channel") << "<Path dir=\"image\" channel=\"C02\"/>" << "D1"
                                                        << QStringList{"D1/C02/001"};
    QTest::newRow("missing image directory adds nothing") << "<Path dir=\"image\" channel=\"C02\"/>" << "C1"
                                                          << QStringList{};
    // As a channel, "%Save" names the channel of the Blob output, whose pattern %Channel_Blob
    // gives C01_Blob for channel C01.
    QTest::newRow("output channel is created by the run")
        << "<Path dir=\"image\" channel=\"%Save\"/>" << "C1" << QStringList{"C1/C01_Blob/001"};
    QTest::newRow("volume path of a missing channel")
        << "<Path channel=\"C02\">VolumeDir:stom_%Channel</Path>" << "C" << QStringList{root + "stom_C01"};
    QTest::newRow("volume path of a present channel") << "<Path>VolumeDir:stom_%Channel</Path>" << "C"
                                                      << QStringList{"stom_C01"};
    QTest::newRow("volume path without node") << "<Path>VolumeDir:x.stos</Path>" << "" << QStringList{root + "x.stos"};
    QTest::newRow("index path without node") << "<Path dir=\"index\">x</Path>" << "" << QStringList{};
    QTest::newRow("static without node") << "<Static>%Downsample</Static>" << "" << QStringList{"1"};
    // C09 exists on no node, yet untagged text passes through unchanged.
    QTest::newRow("untagged text without channel directory") << "<Path channel=\"C09\">plain.txt</Path>" << "C"
                                                             << QStringList{"plain.txt"};
    // Section D holds no image directory for C02; the value comes from its slice D1, the only node
    // given C02.
    QTest::newRow("first image of a section through its slice")
        << "<Path dir=\"sectionfirstimage\" channel=\"C02\"/>" << "D" << QStringList{"D1/C02/001"};
}

void TestArgumentBuilding::channels()
{
    QFETCH(QString, element);
    QFETCH(QString, node);
    QFETCH(QStringList, args);
    Tool* tool = ReadTool("<Output type=\"channel\" name=\"Blob\">%Channel_Blob</Output>"
                          "<Argument flag=\"-f\" name=\"Blob\">" + element + "</Argument>");
    QStringList built;
    // Every row must succeed here; failing rows belong in groups_data.
    QVERIFY(tool->flags.value("-f")->AppendArguments(built, Node(node), QString(), tool));
    built.removeFirst();
    const QString root = fixture->Root().absolutePath() + "/";
    // QFETCH gave a local copy, so the placeholder is replaced in place.
    for (QString& expected : args)
        expected.replace("<root>/", root);
    QCOMPARE(built, args);
}

void TestArgumentBuilding::selectedChannels()
{
    fixture->volume->channelList = QStringList{"C01", "C02", "C03"};
    fixture->volume->downsampleList = QStringList{"001"};
    fixture->gui->RefreshDropdownDialogs();
    fixture->gui->SetSelectedChannels({"C02", "C01"});
    fixture->gui->GetSelectedChannels(true);
    // C03 is valid on D1 but not selected, so it is left out; the result lists C01 before C02
    // although they were selected as C02, C01.
    Node("D1")->AddValidDirectories("C03", {"001"});
    QCOMPARE(ElementArgs("<Path dir=\"image\" channel=\"%SelectedChannels\"/>", "D1"),
             (QStringList{"D1/C01/001", "D1/C02/001"}));
    // C1 has no C02 directory, so only C01 comes back.
    QCOMPARE(ElementArgs("<Path dir=\"image\" channel=\"%SelectedChannels\"/>", "C1"), QStringList{"C1/C01/001"});
}

void TestArgumentBuilding::imageNameOfPerImageRun()
{
    // The image name passed in is appended to the image directory path.
    QCOMPARE(ElementArgs("<Path dir=\"image\"/>", "C1", "tile_002.png"), QStringList{"C1/C01/001/tile_002.png"});
}

void TestArgumentBuilding::inputBoxWithoutSelectionStopsTheRun()
{
    Tool* tool = ReadTool("<Argument flag=\"-load\" type=\"mosaic\"><InputBox/></Argument>");
    ToolFlag* flag = tool->flags.value("-load");
    // With an empty choice map the input box cannot be built, and CreateWidgets reports false.
    QVERIFY(!flag->CreateWidgets(nullptr, {}));
    QStringList args;
    // Without a node the input box gives nothing.
    QVERIFY(flag->AppendArguments(args, nullptr, QString(), tool));
    try {
        // With a node, the empty input box throws the run-stopping message instead of returning
        // false.
        flag->AppendArguments(args, Node("C1"), QString(), tool);
        QFAIL("a run without input went on");
    } catch (const QString& text) {
        QCOMPARE(text, QString("Cannot run Builder, no valid input was supplied.  If this is run from a pipeline, "
                               "the pipeline will not be run.  Please fix the errors in the pipeline before "
                               "attemping to run again."));
    }
}

void TestArgumentBuilding::inputBoxValues()
{
    Tool* producer = fixture->AddTool(2, "Translation Refinement", "mosaic", "Mosaic", "IndexDir:translate.mosaic");
    ToolAlias* upstream = producer->GetAlias(1);
    ToolData output = producer->outputs.first();
    output.SetAlias(upstream);
    Node("C")->RecordRun(upstream->aliasType, {{"C01", {output}}});

    Tool* tool = ReadTool("<Argument flag=\"-load\" type=\"mosaic\"><InputBox control=\"1\"/></Argument>");
    ToolFlag* flag = tool->flags.value("-load");
    Node("B")->RecordRun(upstream->aliasType, {{"C01", {output}}});
    // Two choices are offered: index 0 is the recorded output, which resolves to
    // translate_id_1.mosaic in B and C; index 1 is the SliceDir path, which resolves with %Channel
    // as C01 in slices B1 and C1.
    QVERIFY(flag->CreateWidgets(nullptr, {{"mosaic", {QVariant::fromValue(output), QString("SliceDir:%Channel.mosaic")}}}));
    auto* box = static_cast<QComboBox*>(flag->elements.first()->Widget());

    box->setCurrentIndex(0);
    QStringList args;
    QVERIFY(flag->AppendArguments(args, Node("C"), QString(), tool));
    QCOMPARE(args, (QStringList{"-load", "B/translate_id_1.mosaic", "C/translate_id_1.mosaic"}));

    box->setCurrentIndex(1);
    args.clear();
    QVERIFY(flag->AppendArguments(args, Node("C"), QString(), tool));
    QCOMPARE(args, (QStringList{"-load", "B1/C01.mosaic", "C1/C01.mosaic"}));
}

void TestArgumentBuilding::catalogFlags_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("fft save") << 1 << "-save" << "C1" << QStringList{"-save", "C1/base_id_1.mosaic"};
    QTest::newRow("fft downsample") << 1 << "-sp" << "C1" << QStringList{"-sp", "1"};
    QTest::newRow("fft image directory") << 1 << "-data_dir" << "C1" << QStringList{"-data_dir", "C1/C01/001"};
    // The sections' directories were cleared, so on section C only the flag word comes out.
    QTest::newRow("fft image directory of a section") << 1 << "-data_dir" << "C" << QStringList{"-data_dir"};
    // An optional flag with nothing to give appends no word at all, not even its flag.
    QTest::newRow("fft optional flag") << 1 << "-clahe" << "C1" << QStringList{};
    // The tiles and their description go into the tiled channel's image
    // directory, made for the run, never beside the user's override mosaic.
    QTest::newRow("tiles save into their own channel")
        << 22 << "-save" << "C1" << QStringList{"-save", "C1/Tiled_C01/001/override_id_1.mosaic"};
    // Tool 12's save path is a directory, named after its Blob channel plus "_id_1", at downsample
    // 001.
    QTest::newRow("blob saves into its channel") << 12 << "-save" << "C1" << QStringList{"-save", "C1/C01_Blob_id_1/001"};
    QTest::newRow("required tile size") << 22 << "-tilesize" << "C1" << QStringList{"-tilesize", "512", "512"};
    // Sections hold no images of their own here: each section's first image
    // is that of a slice (the last one for control sections).
    QTest::newRow("stom images of the whole chain")
        << 9 << "-image_dirs" << "C"
        << QStringList{"-image_dirs", "0", "A1/C01/001,A1/C01/001", "1", "B1/C01/001,B1/C01/001", "2",
                       "C1/C01/001,C1/C01/001,C2/C01/001"};
    QTest::newRow("stom save") << 9 << "-save" << "C" << QStringList{"-save", "stom_C01_A_id_1", "stom_C01_B_id_1",
                                                                     "stom_C01_C_id_1"};
    QTest::newRow("reimport type") << 23 << "-importType" << "" << QStringList{"-importType", "Existing Vorl Structure"};
    QTest::newRow("grid registration off flag") << 7 << "-fft" << "C" << QStringList{"-fft", "1", "0.5"};
}

void TestArgumentBuilding::catalogFlags()
{
    QFETCH(int, uid);
    QFETCH(QString, flag);
    QFETCH(QString, node);
    // Clearing the sections' valid directories leaves images only on slices; the catalog rows
    // depend on that.
    for (const char* section : {"A", "B", "C", "D"})
        Node(section)->validDirectories.clear();
    QFile file(":/Tools/ToolList.xml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reads every tool of the bundled catalog, so Tool::GetTool can find the uid of each row.
    ReadCatalog(QString::fromUtf8(file.readAll()));
    Tool* tool = Tool::GetTool(uid);
    tool->currentAlias = tool->GetAlias(1);
    FlagTable& flags = tool->currentAlias->CustomArgs();
    for (ToolFlag* each : flags)
        each->CreateWidgets(nullptr, {});
    QStringList args;
    // Unlike ElementArgs, the flag word is kept, since rows such as "fft optional flag" expect an
    // empty list.
    QVERIFY(flags.value(flag)->AppendArguments(args, Node(node), QString(), tool));
    QTEST(args, "args");
    tool->currentAlias = nullptr;
}

QTEST_MAIN(TestArgumentBuilding)
#include "tst_argumentbuilding.moc"
