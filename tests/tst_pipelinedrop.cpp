/*
 * Qt Test suite for editing the pipeline strip by drag and drop, using the strip and the tool
 * panel, both PipelineEdit widgets of the fixture's GUI. Tests set the steps with Strip and build
 * ToolDragData payloads. They then call the widgets' event handlers directly: Drop rethrows any
 * pending ReportBoundary report, so refusals arrive as thrown QStrings. Results are checked as
 * step tool types from StepTools and as strip layout contents. Each step adds three items, led by
 * its icon at 3k, plus one more item (three steps give 10).
 */
#include "volumefixture.h"

#include "tools/pipeline.h"
#include "tools/pipelineedit.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "tools/tooldragdata.h"
#include "workbench/reportboundary.h"
#include "workbench/toolpanel.h"

#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

#include <memory>

// Editing the pipeline strip by drag and drop: panel to strip, strip to
// strip, strip to panel, and drags the strip must refuse.
class TestPipelineDrop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void panelToolDropsIntoSlot_data();
    void panelToolDropsIntoSlot();
    void movingTheFirstStepRightOfTheLast();
    void stepDroppedOnThePanelLeavesThePipeline();
    void stepStaysWhileToolsRun();
    void foreignAndPanelToPanelDragsAreRefused();
    void pressPayload();
    void pressBeforeInit();
    void droppedIndexWithoutStep();

private:
    Pipeline* Strip(const QList<int>& tools);
    QList<int> StepTools() const;
    // Drops `data` on `target` at x, with the left button held.
    Qt::DropAction Drop(PipelineEdit* target, QMimeData* data, int x, bool* accepted = nullptr);
    QWidget* PanelIcon(int toolType) const;

    std::unique_ptr<VolumeFixture> fixture;
    PipelineEdit* strip = nullptr;
    PipelineEdit* panel = nullptr;
};

void TestPipelineDrop::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    strip = fixture->gui->pipelineFrame;
    panel = fixture->gui->toolboxFrame;
    // Reports left pending from setup would otherwise be rethrown by the first Drop.
    ReportBoundary::ClearPending();
}

void TestPipelineDrop::cleanup()
{
    ReportBoundary::ClearPending();
    fixture.reset();
}

// Empties the volume's pipeline by removing index 0 until none is left. It then adds one step per
// tool type with id 0, so each gets the next free id. Refresh rebuilds the strip's widgets from
// the new steps.
Pipeline* TestPipelineDrop::Strip(const QList<int>& tools)
{
    Pipeline* pipeline = fixture->volume->GetPipeline();
    while (!pipeline->aliasList.isEmpty())
        pipeline->RemoveAlias(0);
    for (int type : tools)
        pipeline->AddTool(Tool::GetTool(type), nullptr, 0, false);
    pipeline->Refresh();
    return pipeline;
}

QList<int> TestPipelineDrop::StepTools() const
{
    QList<int> types;
    for (const ToolAlias* alias : fixture->volume->GetPipeline()->aliasList)
        types.append(alias->aliasType.Type());
    return types;
}

Qt::DropAction TestPipelineDrop::Drop(PipelineEdit* target, QMimeData* data, int x, bool* accepted)
{
    // Every drop is at height 40 and offers both copy and move, so the target alone picks the
    // action.
    QDropEvent event(QPointF(x, 40), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    target->dropEvent(&event);
    if (accepted)
        *accepted = event.isAccepted();
    // A refusal reported during dropEvent surfaces here as a thrown QString.
    ReportBoundary::RethrowPending();
    return event.dropAction();
}

// toolPanelMap keys are panel positions laid out three per row, each icon row taking two grid
// rows. For example, key 4 gives grid row 2, column 1. Returns null when no panel entry has the
// tool.
QWidget* TestPipelineDrop::PanelIcon(int toolType) const
{
    for (auto it = toolPanelMap.cbegin(); it != toolPanelMap.cend(); ++it) {
        if (it.value()->toolType != toolType)
            continue;
        auto* grid = static_cast<QGridLayout*>(panel->layout);
        QLayoutItem* item = grid->itemAtPosition((it.key() / 3) * 2, it.key() % 3);
        return item ? item->widget() : nullptr;
    }
    return nullptr;
}

void TestPipelineDrop::panelToolDropsIntoSlot_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<QList<int>>("steps");
    QTest::newRow("left of the strip") << 0 << QList<int>{9, 2, 3};
    QTest::newRow("first slot") << 9 << QList<int>{9, 2, 3};
    // Starting at x 9, 34 pixels in still inserts before the first step, and 35 pixels in inserts
    // after it.
    QTest::newRow("34 into the first step") << 9 + 34 << QList<int>{9, 2, 3};
    QTest::newRow("35 into the first step") << 9 + 35 << QList<int>{2, 9, 3};
    // 158 is the third slot, after both steps, the same as dropping far to the right.
    QTest::newRow("third slot") << 158 << QList<int>{2, 3, 9};
    QTest::newRow("far right") << 2000 << QList<int>{2, 3, 9};
}

void TestPipelineDrop::panelToolDropsIntoSlot()
{
    QFETCH(int, x);
    QFETCH(QList<int>, steps);
    Pipeline* pipeline = Strip({2, 3});
    auto* data = new ToolDragData(panel, QPixmap(8, 8), Tool::GetTool(9), 0, true, true);
    try {
        // A panel tool is copied into the strip, never moved.
        QCOMPARE(Drop(strip, data, x), Qt::CopyAction);
    } catch (const QString& text) {
        QFAIL(qPrintable(text));
    }
    delete data;
    QCOMPARE(StepTools(), steps);
    QCOMPARE(strip->layout->count(), 10);
    QCOMPARE(pipeline->widgets.size(), 9);
    // Each step's icon sits at layout item 3k, following the new order.
    for (int k = 0; k < 3; ++k)
        QCOMPARE(strip->layout->itemAt(3 * k)->widget(), pipeline->AliasAt(k)->iconLabel);
    // The strip's scroll area is never narrower than 351 pixels and widens with the other scroll
    // area.
    QCOMPARE(fixture->gui->pipelineScrollArea->width(), qMax(351, fixture->gui->scrollArea->width()));
}

void TestPipelineDrop::movingTheFirstStepRightOfTheLast()
{
    Pipeline* pipeline = Strip({2, 3, 5});
    ToolAlias* first = pipeline->AliasAt(0);
    auto* data = new ToolDragData(strip, QPixmap(8, 8), Tool::GetTool(2), 0, true, false);
    // Dropping at x 300, past the last step, moves the first step to the end.
    QCOMPARE(Drop(strip, data, 300), Qt::MoveAction);
    delete data;
    QCOMPARE(StepTools(), (QList<int>{3, 5, 2}));
    // The moved step is the same alias object, not a copy.
    QCOMPARE(pipeline->AliasAt(2), first);
    QCOMPARE(strip->layout->count(), 10);
    QCOMPARE(pipeline->widgets.size(), 9);
    QCOMPARE(strip->layout->itemAt(6)->widget(), first->iconLabel);
    QCOMPARE(strip->layout->itemAt(7)->widget(), first->progressBar);
}

void TestPipelineDrop::stepDroppedOnThePanelLeavesThePipeline()
{
    Pipeline* pipeline = Strip({2, 3, 5});
    const AliasType removed = pipeline->AliasAt(1)->aliasType;
    auto* data = new ToolDragData(strip, QPixmap(8, 8), Tool::GetTool(3), 1, true, false);
    // Dropping a strip step on the panel removes it from the pipeline and deletes its alias.
    QCOMPARE(Drop(panel, data, 10), Qt::MoveAction);
    delete data;
    QCOMPARE(StepTools(), (QList<int>{2, 5}));
    QVERIFY(!ToolAlias::FindAlias(removed));
    // Two steps remain, so the layout holds 7 items and the second step's icon is at item 3.
    QCOMPARE(strip->layout->count(), 7);
    QCOMPARE(pipeline->widgets.size(), 6);
    QCOMPARE(strip->layout->itemAt(3)->widget(), pipeline->AliasAt(1)->iconLabel);
}

void TestPipelineDrop::stepStaysWhileToolsRun()
{
    Pipeline* pipeline = Strip({2, 3, 5});
    ToolAlias* queued = pipeline->AliasAt(1);
    // A queued process on the step counts as a running tool, which blocks removing it.
    fixture->gui->QueueProcess("true", {}, "waiting", queued, {}, {});
    auto* data = new ToolDragData(strip, QPixmap(8, 8), Tool::GetTool(3), 1, true, false);
    QString report;
    try {
        Drop(panel, data, 10);
    } catch (const QString& text) {
        report = text;
    }
    delete data;
    QCOMPARE(report, QString("Cannot remove a pipeline step while tools are running.  Please cancel existing tools."));
    QCOMPARE(StepTools(), (QList<int>{2, 3, 5}));
    QCOMPARE(pipeline->AliasAt(1), queued);
    // Killed so that the queued process does not outlive the test.
    fixture->gui->KillAllProcesses();
}

void TestPipelineDrop::foreignAndPanelToPanelDragsAreRefused()
{
    Strip({2, 3});
    // Bytes of the right type from another application: a plain QMimeData.
    QMimeData foreign;
    foreign.setData(ToolDragData::mimeType, ToolDragData(panel, QPixmap(8, 8), Tool::GetTool(9), 0, true, true)
                                                .data(ToolDragData::mimeType));
    bool accepted = true;
    Drop(strip, &foreign, 9, &accepted);
    QVERIFY(!accepted);

    ToolDragData panelDrag(panel, QPixmap(8, 8), Tool::GetTool(9), 0, true, true);
    // A tool from the panel cannot be dropped back on the panel.
    Drop(panel, &panelDrag, 9, &accepted);
    QVERIFY(!accepted);

    // A tool address that names no catalog tool.
    ToolDragData bogus(panel, QPixmap(8, 8), reinterpret_cast<Tool*>(quintptr(0x10)), 0, true, true);
    Drop(strip, &bogus, 9, &accepted);
    QVERIFY(!accepted);

    QDragEnterEvent enter(QPoint(9, 40), Qt::CopyAction | Qt::MoveAction, &panelDrag, Qt::LeftButton, Qt::NoModifier);
    // The panel refuses the drag already on entry, while the strip accepts it as a copy.
    panel->dragEnterEvent(&enter);
    QVERIFY(!enter.isAccepted());
    QDragMoveEvent toStrip(QPoint(9, 40), Qt::CopyAction | Qt::MoveAction, &panelDrag, Qt::LeftButton, Qt::NoModifier);
    strip->dragMoveEvent(&toStrip);
    QVERIFY(toStrip.isAccepted());
    QCOMPARE(toStrip.dropAction(), Qt::CopyAction);
    // None of the refused drags changed the steps.
    QCOMPARE(StepTools(), (QList<int>{2, 3}));
}

void TestPipelineDrop::pressPayload()
{
    Pipeline* pipeline = Strip({2, 3});
    // A press on a step's icon yields a payload with the catalog tool and the step index.
    std::unique_ptr<ToolDragData> fromStrip(strip->DragData(pipeline->AliasAt(1)->iconLabel));
    QVERIFY(fromStrip);
    QCOMPARE(fromStrip->CatalogTool(), Tool::GetTool(3));
    QCOMPARE(fromStrip->index, 1);
    QVERIFY(!fromStrip->fromPanel);
    // Only icons start a drag in the strip.
    QVERIFY(!strip->DragData(pipeline->AliasAt(1)->arrowLabel));

    QWidget* icon = PanelIcon(6);
    QVERIFY(icon);
    std::unique_ptr<ToolDragData> fromPanel(panel->DragData(icon));
    QVERIFY(fromPanel);
    QCOMPARE(fromPanel->CatalogTool(), Tool::GetTool(6));
    QVERIFY(fromPanel->fromPanel);
}

// DragData on a PipelineEdit that was never initialized reports the fact instead of returning a
// payload.
void TestPipelineDrop::pressBeforeInit()
{
    PipelineEdit loose;
    QLabel child(&loose);
    try {
        loose.DragData(&child);
        QFAIL("no report");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("Pipeline widget has not been initialized."));
    }
}

void TestPipelineDrop::droppedIndexWithoutStep()
{
    Strip({2});
    // Index 5 names no step in a one-step strip, so the drop is reported and the step is left
    // alone.
    ToolDragData stale(strip, QPixmap(8, 8), Tool::GetTool(2), 5, true, false);
    try {
        Drop(strip, &stale, 9);
        QFAIL("no report");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("Pipeline alias is null.  Cannot move/copy tool."));
    }
    QCOMPARE(StepTools(), QList<int>{2});
}

QTEST_MAIN(TestPipelineDrop)
#include "tst_pipelinedrop.moc"
