/*
 * Runs as two processes. Started with --cases, main runs the VerifiedCases suite: its cases
 * deliver reports, throw, fail a check or bring up a dialog inside Vorl::Guarded. Started plainly,
 * it runs TestSelfTestVerification, which starts that child, waits up to a minute and reads its
 * standard output. The parent checks three things: each failing case shows only its first report,
 * followed by a location line; the case after a failure starts with no pending report and no tool
 * running; and the child's exit code counts the failed cases.
 */
#include "volumefixture.h"

#include "selftest/verification.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

// The self-test's verification convention, seen as the Qt test runner
// reports it: a small suite of cases built on it runs in a child process.
class TestSelfTestVerification : public QObject
{
    Q_OBJECT

private slots:
    void casesFailWithTheirFirstReportOnly();
};

// The cases that the child process runs, in declaration order.
class VerifiedCases : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // One fixture serves every case, so whatever a case leaves behind is seen by the next one;
        // the tool added here at slot 1 is the one reportWhileToolsRun queues.
        fixture = new VolumeFixture;
        gui = fixture->gui;
        fixture->AddTool(1, QStringLiteral("Sleeper"));
    }
    void cleanupTestCase() { delete fixture; }

    void leavesTwoReports()
    {
        // Only the first of these two deliveries may show in the child's output; the second must
        // be dropped.
        Vorl::Guarded(gui, []() {
            ReportBoundary::Deliver(QStringLiteral("first report"));
            ReportBoundary::Deliver(QStringLiteral("second report"));
        });
    }
    void nothingCarriedOver() { QVERIFY(!ReportBoundary::HasPending()); }

    void reportWhileToolsRun()
    {
        // Queues the process test app with a sleep argument under the tool's first alias and
        // starts the queue, so the thrown report below arrives while the tool may still be
        // running.
        gui->QueueProcess(VORL_PROCESSTESTAPP, {"--sleep", "800"}, "sleeper", Tool::toolList[1]->GetAlias(0), {},
                          {});
        gui->RunQueue();
        Vorl::Guarded(gui, []() { throw QStringLiteral("thrown report"); });
    }
    // Passes only if the failed case before it left no tool holding a core.
    void noToolRunsOn() { QCOMPARE(gui->CoresInUse(), 0); }

    void checkFails() { VORL_VERIFY(1 + 1 == 3, "1 + 1 == 3"); }

    void dialogFails()
    {
        Vorl::Guarded(gui, []() {
            UserDialogs::Question(nullptr, QStringLiteral("Import Volume"), QStringLiteral("Import it?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        });
    }
    // As a slot that the event loop calls meets it.
    void dialogInAnEventFails()
    {
        Vorl::Guarded(gui, []() {
            // Wraps the dialog in ReportBoundary::Guard, as a slot called from the event loop
            // would be, inside the outer guard.
            ReportBoundary::Guard(
                []() { UserDialogs::Warning(nullptr, QStringLiteral("Error"), QStringLiteral("Late.")); });
        });
    }

private:
    VolumeFixture* fixture = nullptr;
    VorlGui* gui = nullptr;
};

void TestSelfTestVerification::casesFailWithTheirFirstReportOnly()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--cases"});
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    QVERIFY2(out.contains("FAIL!  : VerifiedCases::leavesTwoReports() first report\n   Loc: [VorlTests("), qPrintable(out));
    QVERIFY(!out.contains("second report"));
    QVERIFY(out.contains("PASS   : VerifiedCases::nothingCarriedOver()"));
    QVERIFY(out.contains("FAIL!  : VerifiedCases::reportWhileToolsRun() thrown report\n   Loc: [VorlTests("));
    QVERIFY(out.contains("PASS   : VerifiedCases::noToolRunsOn()"));
    QVERIFY(out.contains("FAIL!  : VerifiedCases::checkFails() '1 + 1 == 3' returned FALSE. ()\n   Loc: [VorlTests("));
    QVERIFY(out.contains("FAIL!  : VerifiedCases::dialogFails() The self-test answers no dialog, and this case "
                         "brought one up: \"Import Volume\": Import it?\n   Loc: [VorlTests("));
    QVERIFY(out.contains("FAIL!  : VerifiedCases::dialogInAnEventFails() The self-test answers no dialog, and this "
                         "case brought one up: \"Error\": Late.\n   Loc: [VorlTests("));
    // Qt's runner exits with its count of failed cases: leavesTwoReports, reportWhileToolsRun,
    // checkFails, dialogFails and dialogInAnEventFails make five.
    QCOMPARE(child.exitCode(), 5);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--cases") {
        VerifiedCases cases;
        // Only the program name is passed on, so the runner sees no arguments besides it and runs
        // every case.
        return QTest::qExec(&cases, 1, argv);
    }
    TestSelfTestVerification test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_selftestverification.moc"
