#include "volumefixture.h"

#include "tools/pipeline.h"
#include "tools/pipelineedit.h"
#include "workbench/reportboundary.h"

#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>

#include <memory>

// What the pipeline strip shows of the default pipeline and what its steps
// do from there: the widgets of each step and their order, the strip's size,
// the progress of a step, moving a step, and cleaning a step with the steps
// after it.
class TestPipelineStrip : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void widgetsInStepOrder();
    void stripWidth_data();
    void stripWidth();
    void progressOfAStep_data();
    void progressOfAStep();
    void moveAlias_data();
    void moveAlias();
    void cleanWithDownstream_data();
    void cleanWithDownstream();

private:
    // A new default pipeline holding a step of each tool, in order.
    Pipeline* MakePipeline(const QList<int>& uids);
    // The steps' tool uids, as "uid uid ...".
    static QString Uids(const QList<ToolAlias*>& steps);
    // The steps whose run actions the menu holds, in menu order.
    QString MenuOrder(const QMenu* menu, QAction ToolAlias::*action) const;

    std::unique_ptr<VolumeFixture> fixture;
};

namespace {

// Whether a label shows the resource at that size, drawn either way the
// strip draws it (scaled when made, through an icon when settings change).
bool SameImage(const QPixmap& shown, const QString& resource, int size)
{
    const QImage image = shown.toImage().convertToFormat(QImage::Format_ARGB32);
    return image == QPixmap(resource).scaled(size, size).toImage().convertToFormat(QImage::Format_ARGB32)
           || image == QIcon(resource).pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// One word per strip item: what it is and how it looks.
QString Describe(QLayoutItem* item)
{
    if (item->spacerItem())
        return "spacer";
    QWidget* widget = item->widget();
    if (const auto* bar = qobject_cast<QProgressBar*>(widget)) {
        return QString("bar %1x%2 %3 %4-%5")
            .arg(bar->minimumWidth())
            .arg(bar->minimumHeight())
            .arg(bar->orientation() == Qt::Vertical ? "vertical" : "horizontal")
            .arg(bar->minimum())
            .arg(bar->maximum());
    }
    const auto* label = qobject_cast<QLabel*>(widget);
    if (!label)
        return "other";
    const QPixmap pixmap = label->pixmap();
    if (pixmap.isNull())
        return "empty";
    if (pixmap.width() == 30) {
        const bool ready = SameImage(pixmap, ":/icons/iconRightArrow.png", 30);
        const bool disabled = SameImage(pixmap, ":/icons/iconDisabledArrow.png", 30);
        return ready ? "arrow ready" : disabled ? "arrow disabled" : "arrow ?";
    }
    const bool fixed = label->minimumSize() == QSize(64, 64) && label->maximumSize() == QSize(64, 64)
                       && label->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed
                       && label->sizePolicy().verticalPolicy() == QSizePolicy::Fixed;
    const bool framed = label->frameStyle() == (QFrame::Panel | QFrame::Sunken) && label->alignment() == Qt::AlignCenter;
    return "icon " + label->toolTip() + (fixed && framed ? "" : " (loose)");
}

} // namespace

void TestPipelineStrip::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    fixture->volume->channelList = {"C01"};
    fixture->CheckChannel("C01");
}

void TestPipelineStrip::cleanup()
{
    fixture.reset();
}

Pipeline* TestPipelineStrip::MakePipeline(const QList<int>& uids)
{
    auto* pipeline = new Pipeline;
    fixture->volume->ReplacePipeline(pipeline);
    VorlGui* gui = fixture->gui;
    gui->pipelineFrame->Init(pipeline, gui->innerPipelineLayout, true);
    for (int uid : uids)
        pipeline->AddTool(Tool::GetTool(uid), nullptr, 0, true);
    pipeline->Refresh();
    return pipeline;
}

QString TestPipelineStrip::Uids(const QList<ToolAlias*>& steps)
{
    QStringList uids;
    for (const ToolAlias* step : steps)
        uids << QString::number(step->aliasType.Type());
    return uids.join(' ');
}

QString TestPipelineStrip::MenuOrder(const QMenu* menu, QAction ToolAlias::*action) const
{
    QList<ToolAlias*> steps;
    for (const QAction* entry : menu->actions()) {
        for (ToolAlias* step : fixture->volume->GetPipeline()->aliasList) {
            if (entry == &(step->*action))
                steps << step;
        }
    }
    return Uids(steps);
}

void TestPipelineStrip::widgetsInStepOrder()
{
    // The FFT step finds no input, so only its arrow is disabled once the
    // steps after it find theirs; the tool without outputs has no bar.
    fixture->AddTool(61, "Quiet");
    Pipeline* pipeline = MakePipeline({2, 1, 61, 3});
    QLayout* layout = fixture->gui->innerPipelineLayout;
    QStringList items;
    for (int i = 0; i < layout->count(); ++i)
        items << Describe(layout->itemAt(i));
    const QString bar = "bar 20x64 vertical 0-100";
    QCOMPARE(items, (QStringList{"icon Translation Refinement", bar, "arrow disabled",
                                 "icon FFT", bar, "arrow ready",
                                 "icon Quiet", "empty", "arrow ready",
                                 "icon Grid Refinement", bar, "arrow ready",
                                 "spacer"}));

    // Each step's widgets are its own, three per step, in step order.
    QCOMPARE(pipeline->widgets.size(), 12);
    for (int k = 0; k < 4; ++k) {
        const ToolAlias* step = pipeline->AliasAt(k);
        QCOMPARE(layout->itemAt(3 * k)->widget(), step->iconLabel);
        const int type = step->aliasType.Type();
        QCOMPARE(qobject_cast<QLabel*>(step->iconLabel)->pixmap().toImage(),
                 Volume::ToolIcon(type).pixmap(64, 64).toImage());
        QCOMPARE(layout->itemAt(3 * k + 2)->widget(), step->arrowLabel);
        QCOMPARE(pipeline->widgets.at(3 * k), step->iconLabel);
        QCOMPARE(pipeline->widgets.at(3 * k + 1), layout->itemAt(3 * k + 1)->widget());
    }
    QVERIFY(!pipeline->AliasAt(2)->progressBar);
    QCOMPARE(pipeline->AliasAt(3)->progressBar, layout->itemAt(10)->widget());

    // A rebuild replaces the widgets and leaves nothing of the old ones.
    pipeline->Refresh();
    QCOMPARE(layout->count(), 13);
    QCOMPARE(pipeline->widgets.size(), 12);
}

void TestPipelineStrip::stripWidth_data()
{
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("areaWidth");
    QTest::addColumn<int>("width");
    QTest::newRow("empty, as wide as the scroll area") << 0 << 200 << 200;
    QTest::newRow("empty, narrower scroll area") << 0 << 5 << 9;
    QTest::newRow("three steps: 3 x 114 + 9") << 3 << 200 << 351;
    QTest::newRow("three steps in a wider scroll area") << 3 << 500 << 500;
    QTest::newRow("twenty steps") << 20 << 500 << 2289;
}

void TestPipelineStrip::stripWidth()
{
    QFETCH(int, steps);
    QFETCH(int, areaWidth);
    fixture->gui->scrollArea->resize(areaWidth, 100);
    MakePipeline(QList<int>(steps, 2));
    QWidget* strip = fixture->gui->pipelineScrollArea;
    QTEST(strip->minimumWidth(), "width");
    QTEST(strip->maximumWidth(), "width");
    QCOMPARE(strip->minimumHeight(), 90);
    QCOMPARE(strip->maximumHeight(), 90);
    QCOMPARE(strip->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(strip->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

void TestPipelineStrip::progressOfAStep_data()
{
    QTest::addColumn<int>("slices");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("complete");
    QTest::newRow("nothing done") << 3 << 0 << 0 << "0%" << false;
    QTest::newRow("two of three, truncated") << 3 << 2 << 66 << "66%" << false;
    QTest::newRow("999 of 1000 is not complete") << 1000 << 999 << 99 << "99%" << false;
    QTest::newRow("all done") << 3 << 3 << 100 << "100%" << true;
}

void TestPipelineStrip::progressOfAStep()
{
    QFETCH(int, slices);
    QFETCH(int, done);
    Section* section = fixture->AddSection("0001");
    for (int i = 0; i < slices; ++i)
        fixture->AddSlice(section, QString::asprintf("s%04d", i));
    Pipeline* pipeline = MakePipeline({2});
    ToolAlias* step = pipeline->AliasAt(0);
    for (int i = 0; i < done; ++i)
        section->slices.at(i)->RecordRun(step->aliasType, {{"C01", {}}});

    step->RefreshProgress();
    QTEST(step->progressBar->value(), "value");
    QTEST(step->progressBar->toolTip(), "tooltip");
    QTEST(step->iconLabel->isEnabled(), "complete");
    // A tool that declares no outputs is always complete.
    fixture->AddTool(61, "Quiet");
    const int quiet = pipeline->AddTool(Tool::GetTool(61), nullptr, 0, false);
    pipeline->Refresh();
    pipeline->RefreshProgress();
    QVERIFY(pipeline->AliasAt(quiet)->iconLabel->isEnabled());
}

void TestPipelineStrip::moveAlias_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("ready");
    // FFT 1 needs no input; 2, 3 and 5 load a mosaic of an earlier step.
    QTest::newRow("second to first, no mosaic before it") << 1 << 0 << "2 1 3 5" << false;
    QTest::newRow("last to first") << 3 << 0 << "5 1 2 3" << false;
    QTest::newRow("first to last") << 0 << 3 << "2 3 5 1" << true;
    QTest::newRow("one down") << 1 << 2 << "1 3 2 5" << true;
    QTest::newRow("in place") << 2 << 2 << "1 2 3 5" << true;
    QTest::newRow("beyond the end stands last") << 1 << 9 << "1 3 5 2" << true;
}

void TestPipelineStrip::moveAlias()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, ready);
    Pipeline* pipeline = MakePipeline({1, 2, 3, 5});
    ToolAlias* moved = pipeline->AliasAt(from);
    moved->ready = !ready;
    // The settings are only built, never shown, so the move is never refused.
    QVERIFY(pipeline->MoveAlias(from, to));
    QTEST(Uids(pipeline->aliasList), "order");
    // The step's inputs are matched again where it now stands.
    QCOMPARE(moved->ready, ready);
    QCOMPARE(SameImage(moved->arrowLabel->pixmap(), ":/icons/iconRightArrow.png", 30), ready);
    // The menus list the steps in their new order.
    const QString order = Uids(pipeline->aliasList);
    QCOMPARE(MenuOrder(fixture->gui->menuPipelineRun, &ToolAlias::runAction), order);
    QCOMPARE(MenuOrder(fixture->gui->menuPipelineClean, &ToolAlias::cleanAction), order);
    QCOMPARE(MenuOrder(fixture->gui->menuCleanAfter, &ToolAlias::cleanAfterAction), order);
}

void TestPipelineStrip::cleanWithDownstream_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("downstream");
    QTest::addColumn<QString>("kept");
    QTest::newRow("from the first step") << 0 << true << "";
    QTest::newRow("from the third step") << 2 << true << "1 2";
    QTest::newRow("from the last step") << 6 << true << "1 2 3 5 6 7";
    QTest::newRow("one step alone") << 2 << false << "1 2 5 6 7 9";
}

void TestPipelineStrip::cleanWithDownstream()
{
    QFETCH(int, step);
    QFETCH(bool, downstream);
    Volume* volume = fixture->volume;
    for (int s = 0; s < 2; ++s)
        volume->CreateSlice(volume->CreateSection(QString()), QString());
    Pipeline* pipeline = volume->GetPipeline();
    QCOMPARE(pipeline->aliasList.size(), 7);

    // Every step has run on the indices of its level, each run with the
    // outputs its tool declares there, all written.
    auto indicesOf = [volume](const ToolAlias* alias) {
        return alias->BaseTool()->runOnSection ? VolumeIndex::ToIndexList(volume->sections)
                                               : VolumeIndex::ToIndexList(volume->AllSlices());
    };
    auto outputsOf = [](VolumeIndex* index, ToolAlias* alias) {
        Tool* tool = alias->BaseTool();
        tool->currentAlias = alias;
        const ChannelOutputs outputs = tool->ExpectedOutputs(alias->CustomArgs(), index);
        tool->currentAlias = nullptr;
        return outputs;
    };
    for (ToolAlias* alias : pipeline->aliasList) {
        for (VolumeIndex* index : indicesOf(alias)) {
            const ChannelOutputs outputs = outputsOf(index, alias);
            index->RecordRun(alias->aliasType, outputs);
            for (const QString& file : index->NamedFiles(outputs))
                VolumeFixture::WriteFile(file, "x");
        }
    }
    fixture->gui->SelectAll();

    ToolAlias* cleaned = pipeline->AliasAt(step);
    (downstream ? cleaned->cleanAfterAction : cleaned->cleanAction).trigger();
    ReportBoundary::RethrowPending();

    // A step is either kept whole (runs and files) or cleaned whole.
    QList<ToolAlias*> kept;
    for (ToolAlias* alias : pipeline->aliasList) {
        const QList<VolumeIndex*> indices = indicesOf(alias);
        int left = 0;
        for (VolumeIndex* index : indices) {
            const bool run = index->IndexOf(alias->aliasType) >= 0;
            for (const QString& file : index->NamedFiles(outputsOf(index, alias)))
                QCOMPARE(QFile::exists(file), run);
            left += run ? 1 : 0;
        }
        QVERIFY(left == 0 || left == indices.size());
        if (left > 0)
            kept << alias;
    }
    QTEST(Uids(kept), "kept");
}

QTEST_MAIN(TestPipelineStrip)
#include "tst_pipelinestrip.moc"
