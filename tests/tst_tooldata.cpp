/*
 * Tests the alias words and tool data values of the volume library under QTest. Each test function
 * runs against a fresh VolumeFixture that registers tools 2 and 3. The tests build AliasType words
 * or ToolData values and compare them against fixed expectations: word packing, renamed output
 * files, rendering, equality, XML form, description labels and substitution. Each data function
 * supplies rows that the test function of the same name reads with QFETCH.
 */
#include "volumefixture.h"

#include "volume/tooldata.h"

#include <QTest>
#include <QXmlStreamWriter>

#include <memory>

// Alias words, output file names of aliases, and tool data values.
class TestToolData : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aliasWords_data();
    void aliasWords();
    void appendId_data();
    void appendId();
    void renderingNeedsARegisteredAlias_data();
    void renderingNeedsARegisteredAlias();
    void equalityIgnoresValue();
    void writeXml_data();
    void writeXml();
    void describe_data();
    void describe();
    void substituteKeepsKind();

private:
    std::unique_ptr<VolumeFixture> fixture;
};

// Runs before every test function, so each row starts from a new fixture in which tools 2 and 3
// exist; the tests call Tool::GetTool(2) and GetTool(3) and use the result without a null check.
void TestToolData::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->AddTool(2, "Translation Refinement");
    fixture->AddTool(3, "Grid Refinement");
}

// Destroys the fixture after each test function, so the next init builds its own registrations.
void TestToolData::cleanup()
{
    fixture.reset();
}

void TestToolData::aliasWords_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("id");
    QTest::addColumn<quint32>("word");
    QTest::addColumn<int>("readId");
    QTest::addColumn<bool>("namesAlias");
    // The rows show the packing. Type 3 with id 1 gives 0x30001 and type 5 with id -1 gives
    // 0x5FFFF, so the id fills the low 16 bits and the type sits above them. The id -1 is stored
    // as 0xFFFF and read back as -1. NamesAlias is expected only where the type is nonzero and the
    // id is not -1.
    QTest::newRow("grid refinement step 1") << 3 << 1 << quint32(0x30001) << 1 << true;
    QTest::newRow("base run") << 0 << 0 << quint32(0) << 0 << false;
    QTest::newRow("tool's own alias") << 5 << 0 << quint32(0x50000) << 0 << true;
    QTest::newRow("no alias") << 5 << -1 << quint32(0x5FFFF) << -1 << false;
    QTest::newRow("below 0x10000") << 0 << 7 << quint32(7) << 7 << false;
}

void TestToolData::aliasWords()
{
    QFETCH(int, type);
    QFETCH(int, id);
    QFETCH(quint32, word);
    QFETCH(int, readId);
    QFETCH(bool, namesAlias);
    const AliasType alias(type, id);
    QCOMPARE(alias.Word(), word);
    QCOMPARE(alias.Type(), type);
    QCOMPARE(int(alias.Id()), readId);
    QCOMPARE(alias.NamesAlias(), namesAlias);
    // FromWord must invert Word, so every row also checks the round trip back to an equal
    // AliasType.
    QCOMPARE(AliasType::FromWord(word), alias);
}

void TestToolData::appendId_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("result");
    // Most rows expect AppendId to put "_id_N" before the last extension or at the end of a name
    // without one, to strip an earlier "_id_N" first, and to add nothing for id 0, the tool's own
    // alias. An empty name stays empty, and a tag before ':' is kept as it is.
    QTest::newRow("empty") << "" << 2 << "";
    QTest::newRow("own alias") << "grid.mosaic" << 0 << "grid.mosaic";
    QTest::newRow("step 2") << "grid.mosaic" << 2 << "grid_id_2.mosaic";
    QTest::newRow("old id removed") << "grid_id_1.mosaic" << 0 << "grid.mosaic";
    QTest::newRow("old id replaced") << "grid_id_1.mosaic" << 3 << "grid_id_3.mosaic";
    QTest::newRow("no extension") << "stom_C01_0001" << 2 << "stom_C01_0001_id_2";
    QTest::newRow("no extension, old id") << "stom_C01_id_4" << 0 << "stom_C01";
    QTest::newRow("two extensions") << "a.tar.gz" << 2 << "a.tar_id_2.gz";
    QTest::newRow("two extensions, old id") << "a_id_1.tar.gz" << 0 << "a.tar";
    QTest::newRow("tagged path") << "IndexDir:translate.mosaic" << 1 << "IndexDir:translate_id_1.mosaic";
}

void TestToolData::appendId()
{
    QFETCH(QString, name);
    QFETCH(int, id);
    QFETCH(QString, result);
    // The alias of tool 3, named "Grid Refinement" by the fixture, is looked up for the row's id,
    // and its AppendId renames the row's name.
    QCOMPARE(Tool::GetTool(3)->GetAlias(id)->AppendId(name), result);
}

void TestToolData::renderingNeedsARegisteredAlias_data()
{
    QTest::addColumn<quint32>("word");
    QTest::addColumn<QString>("rendered");
    // Only alias 1 of tool 2 is fetched by the test. The other rows (no id, a word below 0x10000,
    // and id 7, which is never fetched) expect the path unchanged and Alias() to be null.
    QTest::newRow("registered step") << AliasType(2, 1).Word() << "IndexDir:translate_id_1.mosaic";
    QTest::newRow("no alias id") << AliasType(2, -1).Word() << "IndexDir:translate.mosaic";
    QTest::newRow("below 0x10000") << quint32(1) << "IndexDir:translate.mosaic";
    QTest::newRow("never registered") << AliasType(2, 7).Word() << "IndexDir:translate.mosaic";
}

void TestToolData::renderingNeedsARegisteredAlias()
{
    QFETCH(quint32, word);
    QFETCH(QString, rendered);
    // The result is unused: the call is made so that alias 1 of tool 2 exists when toString and
    // Alias() resolve the word.
    Tool::GetTool(2)->GetAlias(1);
    ToolData data;
    data.value = QVariant::fromValue(VorlPath{"IndexDir:translate.mosaic"});
    data.aliasType = AliasType::FromWord(word);
    QCOMPARE(data.toString(), rendered);
    QCOMPARE(data.Alias() != nullptr, word == AliasType(2, 1).Word());
}

void TestToolData::equalityIgnoresValue()
{
    ToolData a;
    a.type = "mosaic";
    a.name = "Mosaic";
    a.value = QString("one");
    ToolData b = a;
    b.value = QVariant::fromValue(VorlPath{"other"});
    // Equality ignores the value: b's value differs in both content and kind, yet a == b holds,
    // while giving b an alias makes them differ.
    QVERIFY(a == b);
    b.SetAlias(Tool::GetTool(2)->GetAlias(1));
    QVERIFY(a != b);
    b.SetAlias(nullptr);
    // Clearing the alias leaves the word 0xFFFF, which is type 0 with id -1 under the packing
    // checked in aliasWords.
    QCOMPARE(b.aliasType.Word(), quint32(0xFFFF));
}

void TestToolData::writeXml_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("xml");
    // Both rows expect WriteXml to pick the element name from the kind of value, Path for a
    // VorlPath and Value for a string. Alias 2 of tool 3 is applied as in AppendId, so "_id_2"
    // goes before the extension or at the end.
    QTest::newRow("path") << QVariant::fromValue(VorlPath{"SliceDir:grid.mosaic"})
                          << "<Path type=\"mosaic\" name=\"Mosaic\">SliceDir:grid_id_2.mosaic</Path>";
    QTest::newRow("value") << QVariant(QString("%Channel_HE"))
                           << "<Value type=\"mosaic\" name=\"Mosaic\">%Channel_HE_id_2</Value>";
}

void TestToolData::writeXml()
{
    QFETCH(QVariant, value);
    QFETCH(QString, xml);
    ToolData data;
    data.type = "mosaic";
    data.name = "Mosaic";
    data.value = value;
    data.SetAlias(Tool::GetTool(3)->GetAlias(2));
    QString text;
    QXmlStreamWriter writer(&text);
    data.WriteXml(writer);
    QCOMPARE(text, xml);
}

void TestToolData::describe_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("label");
    // The label joins the tool name, the data name and a bracketed scope chosen by the path's tag
    // (IndexDir to Volume, SectionDir to Section, SliceImage to Slice), followed by the alias id;
    // the double space is part of the expected text.
    QTest::newRow("index dir") << "IndexDir:translate.mosaic" << "Translation Refinement - Mosaic  [Volume - 1 ]";
    QTest::newRow("section dir") << "SectionDir:translate.mosaic"
                                 << "Translation Refinement - Mosaic  [Section - 1 ]";
    QTest::newRow("slice image") << "SliceImage:*.png" << "Translation Refinement - Mosaic  [Slice - 1 ]";
}

void TestToolData::describe()
{
    QFETCH(QString, path);
    QFETCH(QString, label);
    ToolData data;
    data.type = "mosaic";
    data.name = "Mosaic";
    data.value = QVariant::fromValue(VorlPath{path});
    data.SetAlias(Tool::GetTool(2)->GetAlias(1));
    QString text;
    QIcon icon;
    QVERIFY(ToolData::Describe(QVariant::fromValue(data), &text, &icon));
    QCOMPARE(text, label);
    QVERIFY(!icon.isNull());

    // The icon is set first, so the later isNull check shows that Describe clears the icon for a
    // value that is not ToolData; the text is then the string itself.
    icon = QIcon(":/icons/icon2.png");
    QVERIFY(ToolData::Describe(QVariant(QString("plain")), &text, &icon));
    QCOMPARE(text, QString("plain"));
    QVERIFY(icon.isNull());
}

void TestToolData::substituteKeepsKind()
{
    Section* section = fixture->AddSection("0003");
    ToolData path;
    // "[0]" is expected to become the section's name "0003" and "[-1]" to become "*", while the
    // value stays a VorlPath rather than turning into a string.
    path.value = QVariant::fromValue(VorlPath{"VolumeDir:[0]_[-1]_brute.stos"});
    path.Substitute("C01", section, QString());
    QVERIFY(VorlPath::IsPath(path.value));
    QCOMPARE(VorlPath::Of(path.value), QString("VolumeDir:0003_*_brute.stos"));

    ToolData plain;
    // A string list holding "%Channel_HE" is expected to come back as one QString with the channel
    // C02 put in, so Substitute also narrows the list's kind.
    plain.value = QStringList{"%Channel_HE"};
    plain.Substitute("C02", section, QString());
    QCOMPARE(plain.value.metaType(), QMetaType::fromType<QString>());
    QCOMPARE(plain.value.toString(), QString("C02_HE"));
}

QTEST_MAIN(TestToolData)
#include "tst_tooldata.moc"
