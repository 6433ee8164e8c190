#include "modaldriver.h"
#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "tools/pipeline.h"
#include "tools/processsettings.h"
#include "volume/errorstring.h"
#include "workbench/batchrun.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/toolpanel.h"
#include "workbench/userdialogs.h"

#include <QCheckBox>
#include <QFrame>
#include <QDialog>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <map>
#include <memory>

// The Batch Run dialog and the batch it starts: the checked panel tools run
// one after another, through the queue, over the selection the dialog began
// with, beside the default pipeline and without touching it.
class TestBatchRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dialogRowsFollowThePanel();
    void editPropertiesOffersTheKeptSelection_data();
    void editPropertiesOffersTheKeptSelection();
    void twoToolsRunInOrderOverTheKeptSelection();
    void nothingRuns_data();
    void nothingRuns();
    void cancelFreesTheBatch();
    void noVolumeIsReported();
    void stepIdsStartAtOne_data();
    void stepIdsStartAtOne();

private:
    void Select(VolumeIndex* node);
    // Opens the dialog; `act` gets it once it is shown and must close it.
    void RunDialog(const std::function<void(QDialog*)>& act);
    // Checks the boxes of the panel tools `uids` and accepts.
    void RunBatch(const QList<int>& uids);
    // Processes events until the batch is freed and nothing runs or waits.
    bool WaitForBatchEnd(int milliseconds);
    static QList<Tool*> PanelTools();
    QString Log() const;
    // The run records of a tool on a node, whatever the alias.
    static int RunsOf(const VolumeIndex* node, int uid);
    QStringList PipelineWords() const;

    std::unique_ptr<VolumeFixture> fixture;
    QList<Slice*> slices;
    QTemporaryDir logDir;
    QString logPath;
};

void TestBatchRun::init()
{
    qunsetenv("VORL_STANDIN_FAULT");
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    // Beside the volume root: New offers to import a root that holds files.
    logPath = logDir.filePath("TestLog.txt");
    QFile::remove(logPath);
    OutputInformation::Instance()->SetLogFile(logPath);
    ReportBoundary::ClearPending();
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    volume->channelList = {"C01"};
    volume->downsampleList = {"001"};
    Section* section = volume->CreateSection(QString());
    slices.clear();
    for (int s = 0; s < 3; ++s) {
        Slice* slice = volume->CreateSlice(section, QString());
        VolumeFixture::WriteTiles(slice, s);
        slices.append(slice);
    }
    fixture->gui->RefreshDropdownDialogs();
    // Two of the three slices.
    Select(slices[0]);
    Select(slices[1]);
}

void TestBatchRun::Select(VolumeIndex* node)
{
    fixture->gui->sliceTreeView->selectionModel()->select(fixture->volume->IndexOfNode(node),
                                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TestBatchRun::cleanup()
{
    qunsetenv("VORL_STANDIN_FAULT");
    UserDialogs::SetHandler({});
    fixture.reset();
    ReportBoundary::ClearPending();
}

QList<Tool*> TestBatchRun::PanelTools()
{
    const std::map<int, Tool*> cells(toolPanelMap.constKeyValueBegin(), toolPanelMap.constKeyValueEnd());
    QList<Tool*> tools;
    for (const auto& [cell, tool] : cells)
        tools.append(tool);
    return tools;
}

void TestBatchRun::RunDialog(const std::function<void(QDialog*)>& act)
{
    ModalDriver driver;
    bool acted = false;
    driver.When<QDialog>([&](QDialog* dialog) {
        acted = true;
        // A failed check inside `act` still closes the dialog.
        const auto close = qScopeGuard([dialog]() {
            if (dialog->isVisible())
                dialog->reject();
        });
        act(dialog);
    });
    fixture->gui->RunBatchBuild();
    QVERIFY(acted);
    if (QTest::currentTestFailed())
        return;
}

void TestBatchRun::RunBatch(const QList<int>& uids)
{
    const QList<Tool*> tools = PanelTools();
    RunDialog([&](QDialog* dialog) {
        const QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>();
        for (int uid : uids)
            boxes.at(tools.indexOf(Tool::GetTool(uid)))->click();
        dialog->accept();
    });
}

bool TestBatchRun::WaitForBatchEnd(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    VorlGui* gui = fixture->gui;
    while (gui->CurrentBatch() || gui->HasRunningTasks() || gui->QueuedTaskCount() > 0) {
        if (timer.hasExpired(milliseconds))
            return false;
        ReportBoundary::ProcessEvents(20);
    }
    return true;
}

QString TestBatchRun::Log() const
{
    QFile file(logPath);
    file.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(file.readAll());
}

int TestBatchRun::RunsOf(const VolumeIndex* node, int uid)
{
    int runs = 0;
    for (const ToolRun& run : node->toolsRun)
        runs += run.aliasType.Type() == uid ? 1 : 0;
    return runs;
}

QStringList TestBatchRun::PipelineWords() const
{
    QStringList words;
    for (const ToolAlias* step : std::as_const(fixture->volume->GetPipeline()->aliasList))
        words.append(QString::number(step->aliasType.Word(), 16));
    return words;
}

void TestBatchRun::dialogRowsFollowThePanel()
{
    const QList<Tool*> tools = PanelTools();
    QVERIFY(tools.size() > 2);
    RunDialog([&](QDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QString("Dialog"));
        auto* layout = dialog->findChild<QFormLayout*>("toolLayout");
        QVERIFY(layout);
        QCOMPARE(layout->rowCount(), 2 * tools.size());
        QSet<int> iconColumns;
        QSet<int> descriptionColumns;
        for (int k = 0; k < tools.size(); ++k) {
            auto* box = qobject_cast<QCheckBox*>(layout->itemAt(2 * k, QFormLayout::LabelRole)->widget());
            QVERIFY(box && box->text().isEmpty() && !box->isChecked());
            QLayout* field = layout->itemAt(2 * k, QFormLayout::FieldRole)->layout();
            auto* icon = qobject_cast<QLabel*>(field->itemAt(0)->widget());
            auto* description = qobject_cast<QLabel*>(field->itemAt(1)->widget());
            QCOMPARE(description->text(), tools[k]->description);
            // From the catalog file: shown as it is, never read as markup.
            QCOMPARE(description->textFormat(), Qt::PlainText);
            QVERIFY(description->wordWrap());
            QVERIFY(icon->maximumWidth() <= 90);
            iconColumns.insert(icon->mapTo(dialog, QPoint()).x());
            iconColumns.insert(icon->mapTo(dialog, QPoint(icon->width(), 0)).x());
            descriptionColumns.insert(description->mapTo(dialog, QPoint()).x());
            // The icon follows its box.
            QVERIFY(!icon->isEnabled());
            box->click();
            QVERIFY(icon->isEnabled());
            box->click();
            QVERIFY(!icon->isEnabled());
            auto* edit = qobject_cast<QPushButton*>(layout->itemAt(2 * k + 1, QFormLayout::LabelRole)->widget());
            QVERIFY(edit && edit->isFlat());
            QCOMPARE(edit->text(), QString("Edit Properties"));
            // The box's mark stands level with its row's icon, and a rule
            // level with the button closes the tool's rows.
            const auto middle = [dialog](const QWidget* widget) {
                return widget->mapTo(dialog, widget->rect().center()).y();
            };
            QVERIFY2(qAbs(middle(box) - middle(icon)) <= 2, qPrintable(tools[k]->name));
            auto* rule = qobject_cast<QFrame*>(layout->itemAt(2 * k + 1, QFormLayout::FieldRole)->widget());
            QVERIFY(rule && rule->frameShape() == QFrame::HLine);
            QVERIFY2(qAbs(middle(rule) - middle(edit)) <= 2, qPrintable(tools[k]->name));
        }
        // Icons and descriptions stand in columns, whatever the text.
        QCOMPARE(iconColumns.size(), 2);
        QCOMPARE(descriptionColumns.size(), 1);
        dialog->reject();
    });
}

void TestBatchRun::editPropertiesOffersTheKeptSelection_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<bool>("onSections");
    QTest::newRow("slice tool") << int(Tool::QV_FFT) << false;
    QTest::newRow("section tool") << int(Tool::QV_STOS_BRUTE) << true;
}

void TestBatchRun::editPropertiesOffersTheKeptSelection()
{
    QFETCH(int, uid);
    QFETCH(bool, onSections);
    Section* section = fixture->volume->sections.first();
    Select(section);
    // The section's slices, then the selected ones again.
    const QList<VolumeIndex*> expected =
        onSections ? QList<VolumeIndex*>{section}
                   : VolumeIndex::ToIndexList(section->slices) + QList<VolumeIndex*>{slices[0], slices[1]};
    Tool* tool = Tool::GetTool(uid);
    const QList<Tool*> tools = PanelTools();
    QList<VolumeIndex*> offered;
    QString alias;
    RunDialog([&](QDialog* dialog) {
        const QList<QPushButton*> edits = dialog->findChildren<QPushButton*>("editProperties");
        QCOMPARE(edits.size(), tools.size());
        ModalDriver settings;
        settings.When<ProcessSettings>([&](ProcessSettings* shown) {
            if (tool->selection)
                offered = *tool->selection;
            if (tool->currentAlias)
                alias = QString::number(tool->currentAlias->Id());
            shown->reject();
        });
        edits.at(tools.indexOf(tool))->click();
        dialog->reject();
    });
    QCOMPARE(offered, expected);
    // The tool's own batch alias, not its panel entry or a default step.
    QCOMPARE(alias, QString::number(Pipeline::maxStepId));
    QVERIFY(!tool->selection);
    QVERIFY(!tool->currentAlias);
}

void TestBatchRun::twoToolsRunInOrderOverTheKeptSelection()
{
    Volume* volume = fixture->volume;
    volume->savePath = fixture->Root().absoluteFilePath("Batch.VorlXml");
    QVERIFY(volume->Save());
    const QString pipelineFile = fixture->Root().absoluteFilePath("VorlPipeline.xml");
    QFile saved(pipelineFile);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray pipelineBefore = saved.readAll();
    saved.close();
    const QStringList wordsBefore = PipelineWords();
    const QList<uint> aliasesBefore = ToolAlias::aliasTable.keys();
    const int runMenuBefore = int(fixture->gui->menuPipelineRun->actions().size());
    // The refinement finds the FFT's mosaic as the output of the batch's own
    // earlier step, not by looking on disk.
    searchDiskForInput = false;
    const auto restore = qScopeGuard([]() { searchDiskForInput = true; });

    try {
        RunBatch({Tool::QV_REFINE_TRANSLATE, Tool::QV_FFT});
        QVERIFY(fixture->gui->CurrentBatch());
        // Its steps are no entries of the pipeline menus.
        QCOMPARE(fixture->gui->menuPipelineRun->actions().size(), runMenuBefore);
        // The steps run over the selection the dialog began with, whatever
        // the tree shows meanwhile.
        fixture->gui->sliceTreeView->selectionModel()->clearSelection();
        Select(slices[2]);
        QVERIFY(WaitForBatchEnd(120000));
    } catch (const QString& text) {
        qWarning("%s", qPrintable(Log().right(3000)));
        QFAIL(qPrintable(text));
    }

    for (int s = 0; s < slices.size(); ++s) {
        const int expected = s < 2 ? 1 : 0;
        QCOMPARE(RunsOf(slices[s], Tool::QV_FFT), expected);
        QCOMPARE(RunsOf(slices[s], Tool::QV_REFINE_TRANSLATE), expected);
    }
    // Panel order, not the order of checking: every FFT task before the
    // refinement's first, which read the FFT's mosaics.
    const QString log = Log();
    const QString command = "Attempting to run with command: \n";
    const qsizetype lastFft = log.lastIndexOf(command + "qv-fft");
    const qsizetype firstRefine = log.indexOf(command + "qv-refine-translate");
    QVERIFY(lastFft >= 0 && firstRefine > lastFft);
    QCOMPARE(log.count(command), 4);

    // Nothing of the batch is left, in the default pipeline, its menus or
    // its saved file.
    QCOMPARE(PipelineWords(), wordsBefore);
    QCOMPARE(ToolAlias::aliasTable.keys().size(), aliasesBefore.size());
    for (uint word : ToolAlias::aliasTable.keys())
        QVERIFY(aliasesBefore.contains(word));
    QCOMPARE(fixture->gui->menuPipelineRun->actions().size(), runMenuBefore);
    QVERIFY(volume->Save());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), pipelineBefore);
}

void TestBatchRun::nothingRuns_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("no box checked") << true;
    QTest::newRow("rejected with boxes checked") << false;
}

void TestBatchRun::nothingRuns()
{
    QFETCH(bool, accept);
    const QList<uint> aliasesBefore = ToolAlias::aliasTable.keys();
    const QList<Tool*> tools = PanelTools();
    RunDialog([&](QDialog* dialog) {
        if (!accept) {
            const QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>();
            boxes.at(tools.indexOf(Tool::GetTool(Tool::QV_FFT)))->click();
            dialog->reject();
        } else {
            dialog->accept();
        }
    });
    QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
    QVERIFY(!fixture->gui->HasRunningTasks());
    QVERIFY(WaitForBatchEnd(5000));
    QCOMPARE(ToolAlias::aliasTable.keys().size(), aliasesBefore.size());
    for (const Slice* slice : std::as_const(slices))
        QVERIFY(slice->toolsRun.size() <= 1);
}

void TestBatchRun::cancelFreesTheBatch()
{
    qputenv("VORL_STANDIN_FAULT", "qv-fft:hang");
    const QList<uint> aliasesBefore = ToolAlias::aliasTable.keys();
    // A batch still running after the cancel would ask whether to go on;
    // the answer would let it.
    int questions = 0;
    UserDialogs::SetHandler([&questions](const UserDialogs::Request&) {
        ++questions;
        UserDialogs::Answer answer;
        answer.button = QMessageBox::No;
        return answer;
    });
    RunBatch({Tool::QV_FFT, Tool::QV_REFINE_TRANSLATE});
    QVERIFY(fixture->gui->HasRunningTasks());
    QVERIFY(fixture->gui->CurrentBatch());
    // A second batch waits for this one to end.
    fixture->gui->RunBatchBuild();
    QCOMPARE(ReportBoundary::HasPending(), true);
    ReportBoundary::ClearPending();

    fixture->gui->KillAllProcesses();
    QVERIFY(WaitForBatchEnd(30000));
    QCOMPARE(questions, 0);
    QCOMPARE(ToolAlias::aliasTable.keys().size(), aliasesBefore.size());
    QVERIFY(!Log().contains("qv-refine-translate"));
    for (const Slice* slice : std::as_const(slices)) {
        QCOMPARE(RunsOf(slice, Tool::QV_FFT), 0);
        QCOMPARE(RunsOf(slice, Tool::QV_REFINE_TRANSLATE), 0);
    }
}

void TestBatchRun::noVolumeIsReported()
{
    fixture->volume->volumeOpen = false;
    fixture->gui->actionBatchBuild->trigger();
    try {
        ReportBoundary::RethrowPending();
        QFAIL("nothing was reported");
    } catch (const QString& text) {
        QCOMPARE(text, ErrorString(fixture->volume, NO_VOLUME));
    }
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!fixture->gui->CurrentBatch());
}

void TestBatchRun::stepIdsStartAtOne_data()
{
    // Step ids a tool's other aliases hold, from the top down, and the id
    // the batch takes; -1 when it must report that none is left.
    QTest::addColumn<int>("taken");
    QTest::addColumn<int>("id");
    QTest::newRow("all free") << 0 << Pipeline::maxStepId;
    QTest::newRow("only 1 left") << Pipeline::maxStepId - 1 << 1;
    QTest::newRow("none left") << Pipeline::maxStepId << -1;
}

// Id 0 is the tool's own alias, never a step: a batch whose ids have run
// out reports it rather than take 0, even where the own alias is not made.
void TestBatchRun::stepIdsStartAtOne()
{
    QFETCH(int, taken);
    QFETCH(int, id);
    Tool* tool = fixture->AddTool(4321, "Spare");
    for (int step = Pipeline::maxStepId; step > Pipeline::maxStepId - taken; --step)
        tool->GetAlias(step);
    BatchRun batch({}, slices);
    try {
        const ToolAlias* step = batch.Offered(tool);
        QCOMPARE(int(step->Id()), id);
    } catch (const QString& text) {
        QCOMPARE(id, -1);
        QCOMPARE(text, QString("The batch cannot take another step of Spare: every step id is in use."));
    }
}

QTEST_MAIN(TestBatchRun)
#include "tst_batchrun.moc"
