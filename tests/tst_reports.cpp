/*
 * Tests how reports reach the user. RunBoxes nests DisplayMessage calls through chained
 * single-shot timers that read the active modal box, so merging and a fresh box after closing can
 * be checked from inside modal loops. In the self-test modes ShowMessage is expected to throw the
 * text instead of opening a box. ReportBoundary's Guard and ProcessEvents carry a report raised
 * inside an event out to the caller. init and cleanup reset runMode and the pending report around
 * every test so none leaks into the next.
 */
#include "workbench/reportboundary.h"
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>

// Reports: merged warning boxes in run mode 0, thrown texts in the self-test
// modes, and reports caught at event-loop boundaries.
class TestReports : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void merging_data();
    void merging();
    void freshBoxAfterClose();
    void thrownInTestModes_data();
    void thrownInTestModes();
    void beforeWindowExists();
    void pendingReportRethrown();
    void workerReportShownOnGuiThread();

private:
    QStringList RunBoxes(const QString& first, const QStringList& nested);
    static QMessageBox* OpenBox();

    // Created in init and deleted in cleanup; beforeWindowExists deletes it early and sets it to
    // nullptr, so cleanup's delete then does nothing.
    VorlGui* gui = nullptr;
};

void TestReports::init()
{
    runMode = RUN_NORMAL;
    ReportBoundary::ClearPending();
    gui = new VorlGui;
}

void TestReports::cleanup()
{
    delete gui;
    gui = nullptr;
    runMode = RUN_NORMAL;
    ReportBoundary::ClearPending();
}

QMessageBox* TestReports::OpenBox()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// Shows `first`; while it is open, reports each text of `nested` in turn, then
// closes the box. Returns the text of every box seen, in order.
QStringList TestReports::RunBoxes(const QString& first, const QStringList& nested)
{
    QStringList seen;
    int next = 0;
    // A timer does not fire again while its own slot runs a modal loop, so
    // every step schedules the next one on a fresh single-shot timer.
    std::function<void()> step = [&]() {
        QMessageBox* box = OpenBox();
        // The report has not reached its modal loop yet, so retry in 20 ms.
        if (!box) {
            QTimer::singleShot(20, step);
            return;
        }
        seen << box->text();
        if (next < nested.size()) {
            // Scheduled before the nested report so the next step runs inside whatever loop that
            // report enters.
            QTimer::singleShot(20, step);
            gui->DisplayMessage(nullptr, "Error", nested.at(next++));
        } else {
            // Closing the box ends the outer DisplayMessage, which lets RunBoxes return with
            // `seen` filled.
            box->done(0);
        }
    };
    QTimer::singleShot(20, step);
    gui->DisplayMessage(nullptr, "Error", first);
    return seen;
}

void TestReports::merging_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("nested");
    QTest::addColumn<QString>("finalText");
    QTest::newRow("two different reports") << "First." << QStringList{"Second."} << "First.Second.";
    // The rows say that a new text is appended, but a text already contained in the open one adds
    // only a period: "Again", then "Again" gives "Again.", then "Again..".
    QTest::newRow("same report twice") << "Again" << QStringList{"Again", "Again"} << "Again..";
    QTest::newRow("part of the open text") << "Tool failed badly" << QStringList{"failed"}
                                           << "Tool failed badly.";
}

void TestReports::merging()
{
    QFETCH(QString, first);
    QFETCH(QStringList, nested);
    QFETCH(QString, finalText);
    const QStringList seen = RunBoxes(first, nested);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first(), first);
    QCOMPARE(seen.last(), finalText);
    // Once the last box closes, no modal box may remain.
    QVERIFY(!OpenBox());
}

void TestReports::freshBoxAfterClose()
{
    RunBoxes("One.", {"Two."});
    // With no nested reports, the second run must see only "Three.", so nothing from the closed
    // first box carries over.
    const QStringList seen = RunBoxes("Three.", {});
    QCOMPARE(seen, QStringList{"Three."});
}

void TestReports::thrownInTestModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("self-test") << int(RUN_SELF_TEST);
    QTest::newRow("test settings") << int(RUN_TEST_SETTINGS);
}

void TestReports::thrownInTestModes()
{
    QFETCH(int, mode);
    runMode = mode;
    const QString text = "Oh no!  Could not open /x for reading.";
    try {
        VorlGui::ShowMessage(nullptr, "Error", text);
        QFAIL("no exception");
    } catch (const QString& thrown) {
        QCOMPARE(thrown, text);
    }
    // The throw happens before any box opens.
    QVERIFY(!OpenBox());
}

void TestReports::beforeWindowExists()
{
    delete gui;
    gui = nullptr;
    QVERIFY(!VorlGui::GetInstance());
    // With no window, the report goes out as a "title: text" warning, which is declared as
    // expected first.
    QTest::ignoreMessage(QtWarningMsg, "Error: early");
    VorlGui::ShowMessage(nullptr, "Error", "early");
    runMode = RUN_SELF_TEST;
    // In self-test mode the same call throws even without a window.
    QVERIFY_THROWS_EXCEPTION(QString, VorlGui::ShowMessage(nullptr, "Error", "early"));
}

void TestReports::pendingReportRethrown()
{
    runMode = RUN_SELF_TEST;
    bool after = false;
    QTimer::singleShot(0, [&]() {
        ReportBoundary::Guard([&]() {
            VorlGui::ShowMessage(nullptr, "Error", "Task failed.");
            after = true;
        });
    });
    try {
        // ProcessEvents should rethrow the report that Guard caught; 50 rounds of 10 ms bound the
        // wait.
        for (int i = 0; i < 50; ++i)
            ReportBoundary::ProcessEvents(10);
        QFAIL("the pending report was not rethrown");
    } catch (const QString& thrown) {
        QCOMPARE(thrown, QString("Task failed."));
    }
    // `after` stays false because the throw stopped the guarded lambda.
    QVERIFY(!after);
    QVERIFY(!ReportBoundary::HasPending());
}

void TestReports::workerReportShownOnGuiThread()
{
    QThread* worker = QThread::create([this]() {
        gui->DisplayMessage(nullptr, "Error", "From a worker.");
    });
    QString seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&]() {
        if (QMessageBox* box = OpenBox()) {
            // The box must live on this GUI thread even though the worker raised the report.
            QCOMPARE(box->thread(), QThread::currentThread());
            seen = box->text();
            box->done(0);
        }
    });
    timer.start();
    worker->start();
    // QTRY keeps processing events while waiting, so the timer can close the box.
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 5000);
    delete worker;
    QCOMPARE(seen, QString("From a worker."));
}

QTEST_MAIN(TestReports)
#include "tst_reports.moc"
