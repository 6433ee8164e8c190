/*
 * Before each test a new fixture is made and a volume is created with New in its root; the tests
 * then compare main window widgets against that volume. They check the layout items of the
 * pipeline strip against the pipeline's aliases, one step's progress bar against runs recorded on
 * slices, and label and header widths against their text. Sections, slices and channels are made
 * inside the tests that need them.
 */
#include "volumefixture.h"

#include "tools/pipeline.h"
#include "workbench/queuedtask.h"

#include <QHeaderView>
#include <QLayout>
#include <QProgressBar>
#include <QTest>

#include <memory>

// What the main window shows: the pipeline strip for the first volume of a
// session, its progress bars following the records of the volume, and
// captions that are not cut off.
class TestMainWindowView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstVolumeShowsTheDefaultPipeline();
    void barsFollowTheRecords_data();
    void barsFollowTheRecords();
    void captionsFitAt1280x800();

private:
    std::unique_ptr<VolumeFixture> fixture;
};

void TestMainWindowView::init()
{
    // A new fixture for each test, released in cleanup, so no row of a data-driven test sees the
    // sections, channels or records of another row.
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
}

void TestMainWindowView::cleanup()
{
    fixture.reset();
}

void TestMainWindowView::firstVolumeShowsTheDefaultPipeline()
{
    const Pipeline* pipeline = fixture->volume->GetPipeline();
    // The strip checks below count on the new volume's pipeline holding seven aliases.
    QCOMPARE(pipeline->aliasList.size(), 7);
    QCOMPARE(fixture->gui->pipelineFrame->pipeline, pipeline);
    QLayout* strip = fixture->gui->innerPipelineLayout;
    // Icon, progress and arrow per step, then the closing spacer.
    QCOMPARE(strip->count(), 3 * 7 + 1);
    QCOMPARE(pipeline->widgets.size(), 3 * 7);
    // Step i owns layout items 3i, 3i+1 and 3i+2. For step 2 those are items 6 (icon), 7
    // (progress) and 8 (arrow). The progress item is matched through the pipeline's widgets list,
    // not through a field of the alias.
    for (int step = 0; step < 7; ++step) {
        const ToolAlias* alias = pipeline->AliasAt(step);
        QVERIFY(alias->iconLabel);
        QCOMPARE(strip->itemAt(3 * step)->widget(), alias->iconLabel);
        QCOMPARE(strip->itemAt(3 * step + 1)->widget(), pipeline->widgets.at(3 * step + 1));
        QCOMPARE(strip->itemAt(3 * step + 2)->widget(), alias->arrowLabel);
    }
    // With seven steps the spacer is item 21, the last one.
    QVERIFY(strip->itemAt(strip->count() - 1)->spacerItem());
}

void TestMainWindowView::barsFollowTheRecords_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("channel change") << QString("channel");
    QTest::newRow("downsample change") << QString("downsample");
    QTest::newRow("finished task") << QString("task");
}

// Records made behind the strip's back show once the channel or the
// downsample changes, or a task of the step finishes.
void TestMainWindowView::barsFollowTheRecords()
{
    QFETCH(QString, event);
    Volume* volume = fixture->volume;
    // Two sections of two slices make four slices in all, so each slice with a record is a quarter
    // of a step's bar.
    for (int s = 0; s < 2; ++s) {
        Section* section = volume->CreateSection(QString());
        volume->CreateSlice(section, QString());
        volume->CreateSlice(section, QString());
    }
    volume->AddChannels({"C01"});
    fixture->gui->RefreshDropdownDialogs();
    fixture->gui->SetSelectedChannels({"C01"});
    ToolAlias* translate = volume->GetPipeline()->AliasAt(1);
    QVERIFY(translate->progressBar);
    volume->GetPipeline()->RefreshProgress();
    QCOMPARE(translate->progressBar->value(), 0);

    const QList<Slice*> slices = volume->AllSlices();
    // Runs are recorded on three of the four slices without telling the strip, so the bar still
    // reads 0 until one of the events below refreshes it.
    for (int i = 0; i < 3; ++i)
        slices[i]->RecordRun(translate->aliasType, {{"C01", {}}});
    QCOMPARE(translate->progressBar->value(), 0);

    if (event == "channel") {
        volume->ChannelChanged("C01");
        // Three recorded slices out of four: 3 / 4 gives 75.
        QCOMPARE(translate->progressBar->value(), 75);
    } else if (event == "downsample") {
        volume->DownsampleChanged("002");
        QCOMPARE(translate->progressBar->value(), 75);
    } else {
        ToolData output;
        output.type = "mosaic";
        output.name = "Mosaic";
        output.value = QVariant::fromValue(VorlPath{"IndexDir:translate.mosaic"});
        output.SetAlias(translate);
        QueuedTask task;
        task.alias = translate;
        task.outputValues = {{"C01", {output}}};
        task.indicesToUpdate = {slices[3]};
        // The task names the fourth slice as the one to update, so after it finishes all four
        // slices count and the bar reads 100, with the same value as a percent in its tooltip.
        volume->TaskFinished(&task, 10);
        QCOMPARE(translate->progressBar->value(), 100);
        QCOMPARE(translate->progressBar->toolTip(), QString("100%"));
    }
}

void TestMainWindowView::captionsFitAt1280x800()
{
    VorlGui* gui = fixture->gui;
    // The window is shown and exposed at this size, so the layout gives each label its real
    // geometry before it is measured.
    gui->resize(1280, 800);
    gui->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui));

    // Every line of a wrapped caption is shown and no word is cut.
    QList<QLabel*> captions{gui->label_4};
    // Labels with a pixmap, and labels whose text may be rich text, are skipped. label_4 was added
    // above without this filter, so the word loop below checks for rich text again for each label.
    for (int i = 0; i < gui->toolGrabber->count(); ++i) {
        auto* label = qobject_cast<QLabel*>(gui->toolGrabber->itemAt(i)->widget());
        if (label && label->pixmap().isNull() && !Qt::mightBeRichText(label->text()))
            captions.append(label);
    }
    // Requiring more than ten captions keeps a filter that drops nearly every label from passing
    // unnoticed.
    QVERIFY(captions.size() > 10);
    for (QLabel* label : std::as_const(captions)) {
        // A height of at least heightForWidth means the wrapped text gets every line it needs at
        // the label's current width.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts)) {
            if (!Qt::mightBeRichText(label->text()))
                QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(word), qPrintable(word));
        }
    }

    const QHeaderView* header = gui->sliceTreeView->header();
    // Each of the first three columns must be wider than its title, measured with the header's own
    // font.
    for (int column = 0; column < 3; ++column) {
        const QString title = fixture->volume->headerData(column, Qt::Horizontal).toString();
        QVERIFY2(header->sectionSize(column) > header->fontMetrics().horizontalAdvance(title), qPrintable(title));
    }
}

QTEST_MAIN(TestMainWindowView)
#include "tst_mainwindowview.moc"
