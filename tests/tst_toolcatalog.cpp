/*
 * Qt Test cases that read catalog XML through ReadCatalog and Catalog, then check Tool::toolList,
 * the alias table and the entries returned. They cover uids, alias ids, tool fields, inputs,
 * outputs, breaks and flags, plus saved records read through Tool::ReadTool with load-args on.
 * Unreadable catalogs are expected to throw a QString, after which the tools read before the fault
 * stay in place. init and cleanup reset runMode to RUN_NORMAL, and cleanup calls ForgetCatalog so
 * each test starts from its own catalog. A local VolumeFixture turns the duplicate-uid report from
 * a warning into a thrown message.
 */
#include "catalogreading.h"
#include "volumefixture.h"

#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "volume/errorstring.h"
#include "workbench/runmode.h"

#include <QTest>

// The tool-level catalog format: uids and alias ids, the tool's own fields,
// inputs and outputs, breaks, refused duplicates, malformed catalogs and the
// saved flag records read in load-args mode.
class TestToolCatalog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void uid_data();
    void uid();
    void aliasId_data();
    void aliasId();
    void duplicateUidRefusedAndReadingGoesOn();
    void duplicateUidThrownUnderSelfTest();
    void booleanElements_data();
    void booleanElements();
    void numberOfThreads_data();
    void numberOfThreads();
    void execTypeAndGroup_data();
    void execTypeAndGroup();
    void outputs();
    void inputs_data();
    void inputs();
    void breaks();
    void typeNameAndIcon();
    void constructorNeedsToolTag();
    void malformedCatalogKeepsToolsReadBefore();
    void catalogMistakesCostOnlyThemselves_data();
    void catalogMistakesCostOnlyThemselves();
    void flagsInCatalogOrder();
    void savedRecords();

private:
    // Builds the full text thrown for a reader error: a fixed prefix, the error, a blank line and
    // a fixed closing sentence.
    static QString Wrapped(const QString& readerError);
};

void TestToolCatalog::init()
{
    runMode = RUN_NORMAL;
}

void TestToolCatalog::cleanup()
{
    // runMode is reset here too, so a test that changes it cannot carry that into the next test.
    ForgetCatalog();
    runMode = RUN_NORMAL;
}

QString TestToolCatalog::Wrapped(const QString& readerError)
{
    return "Encountered a problem while loading preferences: " + readerError
           + "\n\nWe tried to load your preferences, but couldn't.";
}

void TestToolCatalog::uid_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<int>("uid");
    // The uid attribute wins over type, and an empty uid falls back to type. A uid of -1 marks a
    // row that must be refused: negative, not a number, missing, zero, or above 65535, which does
    // not fit the uid half of an alias word.
    QTest::newRow("uid before type") << "uid=\"7\" type=\"9\"" << 7;
    QTest::newRow("empty uid, type") << "uid=\"\" type=\"9\"" << 9;
    QTest::newRow("type only") << "type=\"12\"" << 12;
    QTest::newRow("negative") << "uid=\"-3\"" << -1;
    QTest::newRow("not a number") << "uid=\"x\"" << -1;
    QTest::newRow("missing") << "" << -1;
    QTest::newRow("zero names no tool") << "uid=\"0\"" << -1;
    QTest::newRow("beyond an alias word") << "uid=\"65536\"" << -1;
}

void TestToolCatalog::uid()
{
    QFETCH(QString, attributes);
    QFETCH(int, uid);
    const QString xml = Catalog("<Tool uid=\"1\"><Name>First</Name></Tool>\n<Tool " + attributes
                                + "><Name>Second</Name></Tool>");
    if (uid >= 0) {
        const QList<CatalogEntry> entries = ReadCatalog(xml);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(1).alias->BaseTool()->toolType, uid);
        QCOMPARE(Tool::GetTool(uid)->name, QString("Second"));
        return;
    }
    try {
        ReadCatalog(xml);
        QFAIL("an unusable uid was accepted");
    } catch (const QString& text) {
        // Only the first line of the wrapped text is compared, because the thrown message carries
        // the position between the error and the closing sentence.
        QVERIFY2(text.startsWith(Wrapped("A tool id was missing trying while trying to load.").section("\n", 0, 0)),
                 qPrintable(text));
        QVERIFY2(text.contains("line 2"), qPrintable(text));
        QVERIFY(text.endsWith("\n\nWe tried to load your preferences, but couldn't."));
    }
    // The tool read before the refused one stays.
    QCOMPARE(Tool::toolList.keys(), QList<int>{1});
}

void TestToolCatalog::aliasId_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("none") << "";
    QTest::newRow("a step id") << "id=\"2\"";
    QTest::newRow("negative") << "id=\"-1\"";
    QTest::newRow("not a number") << "id=\"two\"";
    QTest::newRow("beyond 16 bits") << "id=\"70000\"";
}

// A catalog entry makes the tool's own alias whatever id it names: ids from 1
// are pipeline steps, and a negative one would be no alias at all.
void TestToolCatalog::aliasId()
{
    QFETCH(QString, id);
    const QList<CatalogEntry> entries = ReadCatalog(Catalog("<Tool uid=\"4\" " + id + "/>"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().alias->Id(), 0);
    QCOMPARE(ToolAlias::FindAlias(AliasType(4, 0)), entries.first().alias);
    // No step alias is made beside the own one, whatever id the entry names.
    QCOMPARE(ToolAlias::aliasTable.size(), 1);
}

void TestToolCatalog::duplicateUidRefusedAndReadingGoesOn()
{
    // Without a window the interactive workbench leaves the report on
    // standard error and goes on reading.
    QTest::ignoreMessage(QtWarningMsg, "Error: Could not load tool, tool id is not unique: 2  \nIf this is a "
                                       "custom tool make sure that the uid is larger than 1000.");
    // The second uid 2 costs only its own entry: it comes back as a marker, its name and flag are
    // dropped, and D after it is still read.
    const QList<CatalogEntry> entries = ReadCatalog(
        Catalog("<Tool uid=\"1\"><Name>A</Name></Tool><Tool uid=\"2\"><Name>B</Name></Tool>"
                "<Tool uid=\"2\"><Name>C</Name><Checkbox flag=\"-x\"/></Tool><Tool uid=\"3\"><Name>D</Name></Tool>"));
    QList<int> markers;
    for (const CatalogEntry& entry : entries)
        markers.append(entry.alias ? entry.alias->BaseTool()->toolType : 100 + entry.marker);
    QCOMPARE(markers, (QList<int>{1, 2, 101, 3}));
    QCOMPARE(Tool::toolList.size(), 3);
    QCOMPARE(Tool::GetTool(2)->name, QString("B"));
    QVERIFY(Tool::GetTool(2)->flags.isEmpty());
}

void TestToolCatalog::duplicateUidThrownUnderSelfTest()
{
    // With the fixture present, the duplicate message is thrown bare, without the preferences
    // wrapper. Reading stops, leaving tools 1 and 2.
    VolumeFixture fixture;
    const QString xml = Catalog("<Tool uid=\"1\"/><Tool uid=\"2\"/><Tool uid=\"2\"/>");
    try {
        ReadCatalog(xml);
        QFAIL("the duplicate was not reported");
    } catch (const QString& text) {
        QCOMPARE(text, QString("Could not load tool, tool id is not unique: 2  \nIf this is a custom tool make sure "
                               "that the uid is larger than 1000."));
    }
    QCOMPARE(Tool::toolList.size(), 2);
}

void TestToolCatalog::booleanElements_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("set");
    // Only the exact text "true" sets the field, while the element name itself is matched in any
    // case.
    QTest::newRow("true") << "RunPerImage" << "true" << true;
    QTest::newRow("True is not true") << "RunPerImage" << "True" << false;
    QTest::newRow("padded is not true") << "RunPerImage" << " true" << false;
    QTest::newRow("element name in lower case") << "runperimage" << "true" << true;
    QTest::newRow("element name in upper case") << "RUNPERIMAGE" << "true" << true;
}

void TestToolCatalog::booleanElements()
{
    QFETCH(QString, element);
    QFETCH(QString, text);
    QFETCH(bool, set);
    const QList<CatalogEntry> entries =
        ReadCatalog(Catalog(QString("<Tool uid=\"5\"><%1>%2</%1></Tool>").arg(element, text)));
    QCOMPARE(entries.first().alias->BaseTool()->runPerImage, set);
}

void TestToolCatalog::numberOfThreads_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<int>("threads");
    // Any text that is not a number, and an empty or absent element, leaves -1.
    QTest::newRow("number") << "<NumberOfThreads>4</NumberOfThreads>" << 4;
    QTest::newRow("word") << "<NumberOfThreads>two</NumberOfThreads>" << -1;
    QTest::newRow("empty") << "<NumberOfThreads/>" << -1;
    QTest::newRow("absent") << "" << -1;
}

void TestToolCatalog::numberOfThreads()
{
    QFETCH(QString, element);
    QFETCH(int, threads);
    ReadCatalog(Catalog("<Tool uid=\"5\">" + element + "</Tool>"));
    QCOMPARE(Tool::GetTool(5)->numberOfThreads, threads);
}

void TestToolCatalog::execTypeAndGroup_data()
{
    QTest::addColumn<QString>("elements");
    QTest::addColumn<int>("execType");
    QTest::addColumn<int>("groupType");
    // With no exec element the tool runs as a process. The terminal attribute must read exactly
    // "true", group names are matched case-sensitively, and a later GroupType overrides an earlier
    // one.
    QTest::newRow("nothing") << "" << int(Tool::EXEC_PROCESS) << int(Tool::GROUP_NONE);
    QTest::newRow("process") << "<ProcessName>qv-fft</ProcessName><GroupType>Mosaic</GroupType>"
                             << int(Tool::EXEC_PROCESS) << int(Tool::GROUP_MOSAIC);
    QTest::newRow("terminal process") << "<ProcessName terminal=\"true\">he.py</ProcessName><GroupType>Image</GroupType>"
                                      << int(Tool::EXEC_PROCESS_TERMINAL) << int(Tool::GROUP_IMAGE);
    QTest::newRow("terminal must be exact") << "<ProcessName terminal=\"TRUE\">he.py</ProcessName>"
                                            << int(Tool::EXEC_PROCESS) << int(Tool::GROUP_NONE);
    QTest::newRow("function") << "<FunctionName>ChannelSelect</FunctionName><GroupType>Select</GroupType>"
                              << int(Tool::EXEC_FUNCTION) << int(Tool::GROUP_SELECT);
    QTest::newRow("terminal function") << "<FunctionName terminal=\"true\">SmartImport</FunctionName>"
                                          "<GroupType>File</GroupType>"
                                       << int(Tool::EXEC_FUNCTION_TERMINAL) << int(Tool::GROUP_FILE);
    QTest::newRow("no operation") << "<NoOperation/><GroupType>Section</GroupType>" << int(Tool::EXEC_NONE)
                                  << int(Tool::GROUP_SECTION);
    QTest::newRow("group compared exactly") << "<GroupType>volume</GroupType>" << int(Tool::EXEC_PROCESS)
                                            << int(Tool::GROUP_NONE);
    QTest::newRow("later element wins") << "<GroupType>Save</GroupType><GroupType>Volume</GroupType>"
                                        << int(Tool::EXEC_PROCESS) << int(Tool::GROUP_VOLUME);
}

void TestToolCatalog::execTypeAndGroup()
{
    QFETCH(QString, elements);
    QFETCH(int, execType);
    QFETCH(int, groupType);
    ReadCatalog(Catalog("<Tool uid=\"8\">" + elements + "</Tool>"));
    QCOMPARE(int(Tool::GetTool(8)->execType), execType);
    QCOMPARE(int(Tool::GetTool(8)->groupType), groupType);
}

void TestToolCatalog::outputs()
{
    // dir="index" makes a path value prefixed "IndexDir:", no dir keeps a plain QString, and an
    // unknown dir yields a path with no prefix.
    ReadCatalog(Catalog("<Tool uid=\"3\"><Output type=\"mosaic\" name=\"Mosaic\" dir=\"index\">grid.mosaic</Output>"
                        "<Output type=\"channel\" name=\"Blob\">%Channel_Blob</Output>"
                        "<Output type=\"x\" name=\"Odd\" dir=\"nowhere\">a</Output></Tool>"));
    const QList<ToolData> outputs = Tool::GetTool(3)->outputs;
    QCOMPARE(outputs.size(), 3);
    QVERIFY(VorlPath::IsPath(outputs.at(0).value));
    QCOMPARE(VorlPath::Of(outputs.at(0).value), QString("IndexDir:grid.mosaic"));
    QCOMPARE(outputs.at(0).type, QString("mosaic"));
    QCOMPARE(outputs.at(0).name, QString("Mosaic"));
    QVERIFY(outputs.at(0).enabled);
    // A catalog output belongs to no alias, so its alias word is 0.
    QCOMPARE(outputs.at(0).aliasType.Word(), 0u);
    QCOMPARE(outputs.at(1).value.metaType(), QMetaType::fromType<QString>());
    QCOMPARE(outputs.at(1).value.toString(), QString("%Channel_Blob"));
    QCOMPARE(VorlPath::Of(outputs.at(2).value), QString("a"));
}

void TestToolCatalog::inputs_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("value");
    QTest::addColumn<bool>("enabled");
    // Each ';'-separated part is expanded once per true tag. image="true" gives both SliceImage
    // and SectionImage.
    QTest::newRow("image") << "<Input type=\"images\" image=\"true\">a;b</Input>"
                           << QStringList{"SliceImage:a", "SectionImage:a", "SliceImage:b", "SectionImage:b"} << true;
    QTest::newRow("section and slice") << "<Input type=\"mosaic\" section=\"true\" slice=\"true\">*.mosaic</Input>"
                                       << QStringList{"SectionDir:*.mosaic", "SliceDir:*.mosaic"} << true;
    QTest::newRow("volume") << "<Input type=\"stos\" volume=\"true\">x.stos</Input>"
                            << QStringList{"VolumeDir:x.stos"} << true;
    // The expansion order is fixed as Section, Slice, SliceImage, SectionImage, Volume, whatever
    // order the attributes come in.
    QTest::newRow("all tags in order") << "<Input volume=\"true\" image=\"true\" slice=\"true\" section=\"true\">p</Input>"
                                       << QStringList{"SectionDir:p", "SliceDir:p", "SliceImage:p", "SectionImage:p",
                                                      "VolumeDir:p"}
                                       << true;
    // Without tags the parts stay plain strings, empty ones included, and an empty element yields
    // one empty string.
    QTest::newRow("plain parts, empty ones kept") << "<Input type=\"mask\">a;;b</Input>" << QStringList{"a", "", "b"}
                                                  << true;
    QTest::newRow("empty without tags") << "<Input type=\"channel\"/>" << QStringList{""} << true;
    QTest::newRow("True is no tag") << "<Input section=\"True\">a</Input>" << QStringList{"a"} << true;
    QTest::newRow("dir attribute ignored") << "<Input type=\"images\" dir=\"image\"/>" << QStringList{""} << true;
    // name="false" is what disables an input.
    QTest::newRow("name false disables") << "<Input name=\"false\">a</Input>" << QStringList{"a"} << false;
}

void TestToolCatalog::inputs()
{
    QFETCH(QString, input);
    QFETCH(QStringList, value);
    QFETCH(bool, enabled);
    ReadCatalog(Catalog("<Tool uid=\"6\">" + input + "</Tool>"));
    const QList<ToolData> inputs = Tool::GetTool(6)->Inputs();
    QCOMPARE(inputs.size(), 1);
    QCOMPARE(inputs.first().value.toStringList(), value);
    QCOMPARE(inputs.first().enabled, enabled);
}

void TestToolCatalog::breaks()
{
    // Breaks and a comment are mixed between tools to check the entry list in reading order.
    const QList<CatalogEntry> entries = ReadCatalog(
        Catalog("<Break/><Tool uid=\"1\"/><Break type=\"Volume\"/><!-- x --><Tool uid=\"2\"/><Break type=\"File\"/>"
                "<Break type=\"odd\"/>"));
    QList<int> markers;
    for (const CatalogEntry& entry : entries)
        markers.append(entry.alias ? -entry.alias->BaseTool()->toolType : entry.marker);
    // An untyped or unknown break gives 0, a typed one its group value, and the comment gives no
    // entry.
    QCOMPARE(markers, (QList<int>{0, -1, int(Tool::GROUP_VOLUME), -2, int(Tool::GROUP_FILE), 0}));
}

void TestToolCatalog::typeNameAndIcon()
{
    ReadCatalog(Catalog("<Tool uid=\"2\"><Name>Translation Refinement</Name><Icon>:/icons/icon3.png</Icon></Tool>"));
    // NONE has a fixed name and icon without any catalog entry.
    QCOMPARE(Tool::TypeName(Tool::NONE), QString("None"));
    QCOMPARE(Tool::TypeIcon(Tool::NONE), QString(":/icons/icon1.png"));
    QCOMPARE(Tool::TypeName(2), QString("Translation Refinement"));
    QCOMPARE(Tool::TypeIcon(2), QString(":/icons/icon3.png"));
    const QString missing = ErrorString(nullptr, TOOL_NOT_FOUND).arg(77);
    // Both lookups share one signature, so the loop can try each on the same unknown uid.
    for (auto lookup : {&Tool::TypeName, &Tool::TypeIcon}) {
        try {
            lookup(77);
            QFAIL("an unknown type was named");
        } catch (const QString& text) {
            // An unknown uid throws the TOOL_NOT_FOUND text filled with the uid.
            QCOMPARE(text, missing);
        }
    }
    // A failed lookup must not add an entry.
    QVERIFY(!Tool::toolList.contains(77));
}

void TestToolCatalog::constructorNeedsToolTag()
{
    QXmlStreamReader reader(QString("<Tools><Tool uid=\"1\"/></Tools>"));
    // The reader now stands on the Tools root, so the constructor sees a tag other than Tool.
    reader.readNextStartElement();
    try {
        Tool tool(reader, 1);
        QFAIL("a tool was built from the root");
    } catch (const QString& text) {
        QCOMPARE(text, QString("Can't build XML from non-Tool tag."));
    }
}

void TestToolCatalog::malformedCatalogKeepsToolsReadBefore()
{
    try {
        // The mismatched </Nam> inside tool 2 must be reported with that tool's uid and name.
        ReadCatalog(Catalog("<Tool uid=\"1\"><Name>A</Name></Tool><Tool uid=\"2\"><Name>B</Nam></Tool>"));
        QFAIL("a malformed catalog was read");
    } catch (const QString& text) {
        QVERIFY2(text.startsWith("Encountered a problem while loading preferences: "), qPrintable(text));
        QVERIFY2(text.contains("The tool 2 \"B\""), qPrintable(text));
    }
    QCOMPARE(Tool::toolList.keys(), QList<int>{1});
    // Tool 1 keeps its alias, and tool 2 leaves neither tool nor alias behind.
    QVERIFY(ToolAlias::FindAlias(AliasType(1, 0)));
    QVERIFY(!ToolAlias::FindAlias(AliasType(2, 0)));

    // Between entries the reader's own error says where it is.
    try {
        // The unclosed Break fails after tool 3 is read, so tools 1 and 3 remain.
        ReadCatalog("<Tools>\n<Tool uid=\"3\"/>\n<Break></Tools>");
        QFAIL("a malformed catalog was read");
    } catch (const QString& text) {
        QVERIFY2(text.contains("(line 3, column"), qPrintable(text));
        QVERIFY(text.endsWith("\n\nWe tried to load your preferences, but couldn't."));
    }
    QCOMPARE(Tool::toolList.size(), 2);
}

void TestToolCatalog::catalogMistakesCostOnlyThemselves_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QStringList>("dependencies");
    using E = ToolFlagElement;
    // Each row holds one catalog mistake that must cost only itself, with a warning. An unreadable
    // element stays as an ELEMENT_UNKNOWN between the readable ones. A dependency on a flag the
    // tool lacks is dropped while one on an existing flag stays. A tool without a Name is named by
    // uid alone.
    QTest::newRow("element of no known kind")
        << "<Tool uid=\"1001\"><Name>Custom</Name><Checkbox flag=\"-a\"><LineEdt>1</LineEdt>"
           "<LineEdit>2</LineEdit></Checkbox></Tool>"
        << "The tool 1001 \"Custom\": the flag \"-a\" holds an element \"LineEdt\" of no known kind (line 1); it "
           "adds nothing."
        << QList<int>{E::ELEMENT_CHECKBOX, E::ELEMENT_UNKNOWN, E::ELEMENT_LINEEDIT} << QStringList{};
    QTest::newRow("dependency on a missing flag")
        << "<Tool uid=\"1002\"><Name>Custom</Name><Checkbox flag=\"-a\"><Dependency flag=\"-b\" checked=\"true\"/>"
           "<Dependency flag=\"-a\" checked=\"true\"/></Checkbox></Tool>"
        << "The tool 1002 \"Custom\": the flag \"-a\" depends on the flag \"-b\", which the tool does not have; the "
           "dependency is ignored."
        << QList<int>{E::ELEMENT_CHECKBOX} << QStringList{"-a"};
    QTest::newRow("unnamed tool, name after the flags")
        << "<Tool uid=\"1003\"><Argument flag=\"-a\"><Pth/><Static>s</Static></Argument></Tool>"
        << "The tool with uid 1003: the flag \"-a\" holds an element \"Pth\" of no known kind (line 1); it adds "
           "nothing."
        << QList<int>{E::ELEMENT_UNKNOWN, E::ELEMENT_STATIC} << QStringList{};
}

void TestToolCatalog::catalogMistakesCostOnlyThemselves()
{
    QFETCH(QString, tool);
    QFETCH(QString, warning);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    // Tools 1 and 2 around the faulty one show that the neighbours are still read.
    const QList<CatalogEntry> entries = ReadCatalog(Catalog("<Tool uid=\"1\"/>" + tool + "<Tool uid=\"2\"/>"));
    QCOMPARE(entries.size(), 3);
    QCOMPARE(Tool::toolList.size(), 3);
    QVERIFY(Tool::GetTool(2));

    // The flag stays, with what it holds that can be read.
    const ToolFlag* flag = entries.at(1).alias->BaseTool()->flags.value("-a");
    QVERIFY(flag);
    QList<int> kinds;
    for (const ToolFlagElement* element : flag->elements)
        kinds << element->elementType;
    QTEST(kinds, "kinds");
    QStringList dependencies;
    for (const FlagDependency& dependency : flag->dependencies)
        dependencies << dependency.flag;
    QTEST(dependencies, "dependencies");
}

void TestToolCatalog::flagsInCatalogOrder()
{
    // The repeated "-a" checks how a duplicate flag text is handled, and "-b" carries
    // advanced="true".
    ReadCatalog(Catalog("<Tool uid=\"9\"><Checkbox flag=\"-z\"/><Argument flag=\"-a\"/><InputBox flag=\"-m\"/>"
                        "<Checkbox flag=\"-b\" advanced=\"true\"/><Argument flag=\"-a\"><Static>2</Static></Argument>"
                        "</Tool>"));
    const Tool* tool = Tool::GetTool(9);
    // A second flag of the same text replaces the first in its place.
    QCOMPARE(tool->flags.keys(), (QStringList{"-z", "-a", "-m", "-b"}));
    // The one element left is the Static of the second "-a".
    QCOMPARE(tool->flags.value("-a")->elements.size(), 1);
}

void TestToolCatalog::savedRecords()
{
    ReadCatalog(Catalog("<Tool uid=\"2\"><Argument flag=\"-load\" type=\"mosaic\"><InputBox/></Argument>"
                        "<Checkbox flag=\"-sh\"><LineEdit>1</LineEdit></Checkbox>"
                        "<Checkbox flag=\"-it\" default=\"true\"><LineEdit>4</LineEdit></Checkbox></Tool>"));
    Tool* tool = Tool::GetTool(2);

    // Type 42 is no tool read here, so the reader must pass over that record. In the record of
    // type 2, id 3, "-it" is an Argument while the catalog has a Checkbox, and "-gone" is absent
    // from the catalog.
    const QString records = "<Tools><Tool type=\"42\" id=\"1\"><Checkbox flag=\"-sh\" default=\"true\"/></Tool>"
                            "<Tool type=\"2\" id=\"3\">"
                            "<Argument type=\"mosaic\" flag=\"-load\"><InputBox>IndexDir:translate_id_1.mosaic</InputBox>"
                            "</Argument>"
                            "<Checkbox default=\"true\" flag=\"-sh\"><LineEdit>3</LineEdit></Checkbox>"
                            "<Argument flag=\"-it\"><Static>9</Static></Argument>"
                            "<Checkbox default=\"true\" flag=\"-gone\"><LineEdit>5</LineEdit></Checkbox>"
                            "</Tool></Tools>";
    QXmlStreamReader reader(records);
    FlagTable customArgs;
    int marker = 0;
    // With load-args on, the record's flag values go into customArgs rather than into the tool.
    ToolAlias* alias = Tool::ReadTool(reader, &marker, true, &customArgs);
    QVERIFY(alias);
    QCOMPARE(alias->BaseTool(), tool);
    QCOMPARE(alias->Id(), 3);
    // The test expects the marker at -1 after a tool entry is read.
    QCOMPARE(marker, -1);

    // The unknown tool is passed over, the flag of another kind dropped, the
    // flag the tool no longer has skipped.
    QCOMPARE(customArgs.keys(), (QStringList{"-load", "-sh"}));
    QCOMPARE(customArgs.value("-load")->elements.first()->value, QString("IndexDir:translate_id_1.mosaic"));
    QVERIFY(customArgs.value("-sh")->checked);
    // The saved LineEdit value 3 replaces the catalog's 1 in the copy only.
    QCOMPARE(customArgs.value("-sh")->elements.at(1)->value, QString("3"));
    // The catalog keeps its defaults.
    QVERIFY(!tool->flags.value("-sh")->checked);
    QCOMPARE(tool->flags.value("-sh")->elements.at(1)->value, QString("1"));
    QCOMPARE(tool->flags.value("-it")->elements.at(1)->value, QString("4"));

    // After the last record the reader reaches the end of Tools and returns null.
    QVERIFY(!Tool::ReadTool(reader, &marker, true, &customArgs));
    QCOMPARE(marker, -1);
    // Frees the copies the read put into the local table.
    customArgs.DeleteAll();
}

QTEST_MAIN(TestToolCatalog)
#include "tst_toolcatalog.moc"
