#include "catalogreading.h"
#include "volumefixture.h"

#include "internaltools/a1rstagereader.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTextStream>

#include <memory>

// Files far larger than usual are read completely and in time proportional
// to their size: a reader that compares each item with all before it, or
// walks every enclosing element for each nested one, takes minutes here.
class TestLargeInputs : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void indexFileWithManyOutputs();
    void deeplyNestedFlag();
    void a1rStageLongLine();
    void a1rStageCancel();

private:
    std::unique_ptr<VolumeFixture> fixture;
};

void TestLargeInputs::cleanup()
{
    fixture.reset();
    ForgetCatalog();
}

void TestLargeInputs::indexFileWithManyOutputs()
{
    const int count = 50000;
    fixture = std::make_unique<VolumeFixture>();
    fixture->AddTool(3, "Grid Refinement");
    Section* section = fixture->AddSection("0001");
    section->RecordRun(AliasType(3, 1), {{"C01", {}}});
    section->loaded = false;

    QByteArray xml = "<?xml version=\"1.0\"?><Section><IndexDir>0001</IndexDir><VolumeDir></VolumeDir>"
                     "<Tool id=\"1\" type=\"3\"><Channel name=\"C01\">";
    for (int i = 0; i < count; ++i)
        xml += "<Path type=\"mosaic\" name=\"Mosaic\">IndexDir:grid" + QByteArray::number(i) + ".mosaic</Path>";
    // The same output twice in the file is recorded once.
    xml += "<Path type=\"mosaic\" name=\"Mosaic\">IndexDir:grid7.mosaic</Path>";
    xml += "</Channel></Tool></Section>";
    VolumeFixture::WriteFile(section->savePath, xml);

    section->EnsureLoaded();
    QVERIFY(section->loaded);
    const QList<ToolData> outputs = section->toolsRun.at(section->IndexOf(AliasType(3, 1))).outputValues.value("C01");
    QCOMPARE(outputs.size(), count);
    QCOMPARE(VorlPath::Of(outputs.first().value), QString("IndexDir:grid0.mosaic"));
    QCOMPARE(VorlPath::Of(outputs.last().value), QString("IndexDir:grid%1.mosaic").arg(count - 1));
}

void TestLargeInputs::deeplyNestedFlag()
{
    const int depth = 5000;
    QString tools = "<Tool uid=\"1500\"><Name>Deep</Name><Argument flag=\"-deep\">";
    for (int i = 0; i < depth; ++i)
        tools += "<ComboBox>";
    for (int i = 0; i < depth; ++i)
        tools += "</ComboBox>";
    tools += "</Argument></Tool><Tool uid=\"1501\"><Name>After</Name></Tool>";

    const QList<CatalogEntry> entries = ReadCatalog(Catalog(tools));
    QCOMPARE(entries.size(), 2);
    const ToolFlag* flag = Tool::GetTool(1500)->flags.value("-deep");
    QVERIFY(flag);
    QCOMPARE(flag->elements.size(), depth);
    // Each element sits inside the one before it.
    QCOMPARE(flag->elements.last()->parent, flag->elements.at(depth - 2));
    QVERIFY(Tool::GetTool(1501));
}

namespace {

// A layout 1 stage line: frame, stage x and y, tile.
QString StageLine(int frame, int tile)
{
    return QStringLiteral("%1.0\t%1\t-%2.00\t1500.00\t3000.00\t3000.00\t7013\t1\t%3\t#%3\n")
        .arg(frame)
        .arg(2000 + 270 * tile)
        .arg(tile);
}

} // namespace

// Any "*.txt" in an export may be taken for the stage file; the stage
// pattern takes seconds over a line of 100 000 digits.
void TestLargeInputs::a1rStageLongLine()
{
    QString content = StageLine(1, 1) + QString(100000, QLatin1Char('7')) + QLatin1Char('\n') + StageLine(2, 2);
    QTextStream text(&content);
    QElapsedTimer timer;
    timer.start();
    const QList<QList<QPointF>> tiles = A1RStageReader::Read(text, 1, QStringLiteral("notes.txt"));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed()) + " ms"));
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(tiles[1], QList<QPointF>{QPointF(-2540, 1500)});
}

// Cancel is looked at before every line, also while the file goes on.
void TestLargeInputs::a1rStageCancel()
{
    QString content;
    for (int tile = 1; tile <= 10; ++tile)
        content += StageLine(tile, tile);
    QTextStream text(&content);
    int asked = 0;
    const QList<QList<QPointF>> tiles =
        A1RStageReader::Read(text, 1, QStringLiteral("scan.txt"), [&asked]() { return ++asked > 3; });
    QCOMPARE(tiles.size(), 3);
    QCOMPARE(asked, 4);
}

QTEST_MAIN(TestLargeInputs)
#include "tst_largeinputs.moc"
