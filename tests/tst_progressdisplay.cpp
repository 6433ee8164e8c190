/*
 * A data-driven test where each row starts a fresh, initialized window and feeds its list of
 * SetToolProgress calls in order. It then checks the bar's value and the percent label's full rich
 * text against the row.
 */
#include "volumefixture.h"

#include "workbench/formatrichtext.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <memory>

// The main window's progress bar and percent label as tools report progress:
// the bar only moves forward, a failure turns the label red where the bar
// stands, and the label's colour follows the fraction.
class TestProgressDisplay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void setToolProgress_data();
    void setToolProgress();

private:
    // Rebuilt in init and dropped in cleanup, so no bar value or label text carries over from one
    // row to the next.
    std::unique_ptr<VolumeFixture> fixture;
};

// One call of VorlGui::SetToolProgress.
struct ProgressCall
{
    double fraction;
    bool failed;
};
Q_DECLARE_METATYPE(QList<ProgressCall>)

void TestProgressDisplay::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
}

void TestProgressDisplay::cleanup()
{
    fixture.reset();
}

void TestProgressDisplay::setToolProgress_data()
{
    QTest::addColumn<QList<ProgressCall>>("calls");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("percent");
    // The bar runs over 0 to 1000, so a fraction of 0.25 gives the value 250.
    QTest::newRow("a quarter") << QList<ProgressCall>{{0.25, false}} << 250 << "3366FF" << "25%";
    QTest::newRow("zero at the start") << QList<ProgressCall>{{0.0, false}} << 0 << "000000" << "0%";
    QTest::newRow("never back, label kept") << QList<ProgressCall>{{0.6, false}, {0.5, false}} << 600 << "3366FF"
                                            << "60%";
    QTest::newRow("a read without progress") << QList<ProgressCall>{{0.6, false}, {0.0, false}} << 600 << "3366FF"
                                             << "60%";
    // 0.0004 times 1000 is 0.4, which is less than one bar step, so the value stays 0 and the
    // label stays at "0%".
    QTest::newRow("a fraction short of the next step") << QList<ProgressCall>{{0.0, false}, {0.0004, false}} << 0
                                                       << "000000" << "0%";
    QTest::newRow("forward again") << QList<ProgressCall>{{0.2, false}, {0.1, false}, {0.7, false}} << 700
                                   << "3366FF" << "70%";
    QTest::newRow("complete") << QList<ProgressCall>{{0.5, false}, {1.0, false}} << 1000 << "009933" << "100%";
    // The failed call's 0.9 is not shown: the bar keeps 400 from the earlier call and only the
    // label's colour changes.
    QTest::newRow("failure stays where the bar is") << QList<ProgressCall>{{0.4, false}, {0.9, true}} << 400
                                                    << "FF0000" << "40%";
    QTest::newRow("failure at zero") << QList<ProgressCall>{{0.0, false}, {0.0, true}} << 0 << "FF0000" << "0%";
    QTest::newRow("failure after completion") << QList<ProgressCall>{{1.0, false}, {0.0, true}} << 1000 << "FF0000"
                                              << "100%";
}

void TestProgressDisplay::setToolProgress()
{
    QFETCH(QList<ProgressCall>, calls);
    QFETCH(QString, colour);
    QFETCH(QString, percent);
    VorlGui* gui = fixture->gui;
    // The expected values in the rows are thousandths, so the range is checked first; otherwise a
    // bad row could look like a wrong range.
    QCOMPARE(gui->progressBar->minimum(), 0);
    QCOMPARE(gui->progressBar->maximum(), 1000);
    // Clears whatever Initialize left on the bar, so only this row's calls set the bar.
    gui->progressBar->reset();
    for (const ProgressCall& call : calls)
        gui->SetToolProgress(call.fraction, call.failed);
    QTEST(gui->progressBar->value(), "value");
    // Compares the label's whole formatted text, so a wrong size or colour fails the row just as a
    // wrong percentage would.
    QCOMPARE(gui->toolPercentLabel->text(), FormatRichText(26, colour, -1, percent));
}

QTEST_MAIN(TestProgressDisplay)
#include "tst_progressdisplay.moc"
