/*
 * Runs the built vorl executable as a child process with chosen arguments and environment, and
 * judges it only by its combined output and exit code. Each data row picks the arguments or test
 * case and whether the data locations are set. The test functions build the environment from the
 * system one, force the offscreen platform, and remove the variables the rows control, so the
 * caller's shell cannot decide a row. A row passes when its expected text appears and the exit
 * code is zero exactly when the row expects success.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The self-test executable's entry: the runner's arguments and exit code.
class TestVorlEntry : public QObject
{
    Q_OBJECT

private slots:
    void exitCode_data();
    void exitCode();
    void toolRunsThroughTheCase_data();
    void toolRunsThroughTheCase();
};

void TestVorlEntry::exitCode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("expectedOutput");
    QTest::addColumn<bool>("withDataRoot");
    // The expected text spans two lines, so it also checks that initTestCase passed before the
    // selected function started.
    QTest::newRow("one selected function")
        << QStringList{"AddRemoveVolumeIndices"} << true
        << "PASS   : Vorl::VorlTests::initTestCase()\n"
           "QDEBUG : Vorl::VorlTests::AddRemoveVolumeIndices() Test being run on volume located at:"
        << true;
    // An unknown function name must end the run with a non-zero exit code.
    QTest::newRow("unknown function") << QStringList{"NoSuchCase"} << false << "Unknown test function" << true;
    QTest::newRow("no data root") << QStringList{"AddRemoveVolumeIndices"} << false
                                  << "The test data location VORL_TEST_DATA_ROOT is not set." << false;
}

void TestVorlEntry::exitCode()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, passes);
    QFETCH(QString, expectedOutput);
    QFETCH(bool, withDataRoot);
    QProcess vorl;
    // The directory is created for every row but given to the run only when withDataRoot is set,
    // and it is removed when the test function returns.
    QTemporaryDir dataRoot;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Removed first so that the "no data root" row really has none, even if the shell running the
    // tests sets it.
    environment.remove("VORL_TEST_DATA_ROOT");
    if (withDataRoot)
        environment.insert("VORL_TEST_DATA_ROOT", dataRoot.path());
    vorl.setProcessEnvironment(environment);
    vorl.start(VORL_EXECUTABLE, arguments);
    // A two-minute limit makes a hang fail the row instead of blocking the whole test run.
    QVERIFY(vorl.waitForFinished(120000));
    // The runner's messages may go to either channel, and their order is lost by joining them, so
    // only contains checks are made on the result.
    const QString output = QString::fromLocal8Bit(vorl.readAllStandardOutput() + vorl.readAllStandardError());
    QVERIFY2(output.contains(expectedOutput), qPrintable(output));
    if (passes)
        QVERIFY2(output.contains("PASS   : Vorl::VorlTests::cleanupTestCase()"), qPrintable(output));
    QCOMPARE(vorl.exitStatus(), QProcess::NormalExit);
    // The exit code is compared as a truth value, so any non-zero code counts as failure.
    QCOMPARE(vorl.exitCode() == 0, passes);
}

// The import and tool-run cases run the stand-in programs for real: a tool
// that fails fails the case with the queue's report, and a missing data set
// fails the case that needs it, naming its variable.
void TestVorlEntry::toolRunsThroughTheCase_data()
{
    QTest::addColumn<QString>("testCase");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<QString>("expectedOutput");
    QTest::newRow("all tools succeed") << "ZeissToolTest" << "" << true << "PASS   : Vorl::VorlTests::ZeissToolTest()";
    QTest::newRow("qv-refine-grid fails")
        << "ZeissToolTest" << "qv-refine-grid:fail:1" << true
        << "Incorrect arguments were supplied.  The tool does not know how to use the supplied arguments.";
    QTest::newRow("confocal") << "ConfocalImport" << "" << true << "PASS   : Vorl::VorlTests::ConfocalImport()";
    QTest::newRow("no confocal data") << "ConfocalImport" << "" << false
                                      << "The test data location VORL_CONFOCAL_DATA_DIR is not set.";
}

void TestVorlEntry::toolRunsThroughTheCase()
{
    QFETCH(QString, testCase);
    QFETCH(QString, fault);
    QFETCH(bool, withData);
    QFETCH(QString, expectedOutput);
    QTemporaryDir dataRoot;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("VORL_TEST_DATA_ROOT", dataRoot.path());
    // Both data variables are removed before being set, so a row with withData false has neither.
    environment.remove("VORL_ZEISS_DATA_DIR");
    environment.remove("VORL_CONFOCAL_DATA_DIR");
    if (withData) {
        environment.insert("VORL_ZEISS_DATA_DIR", VORL_TESTDATA_DIR "/zeiss");
        environment.insert("VORL_CONFOCAL_DATA_DIR", VORL_TESTDATA_DIR "/confocal");
    }
    // Set on every row, with an empty value for the rows that expect no tool to fail.
    environment.insert("VORL_STANDIN_FAULT", fault);
    QProcess vorl;
    vorl.setProcessEnvironment(environment);
    vorl.start(VORL_EXECUTABLE, {testCase});
    // Tool runs get four minutes, twice the limit of exitCode.
    QVERIFY(vorl.waitForFinished(240000));
    const QString output = QString::fromLocal8Bit(vorl.readAllStandardOutput() + vorl.readAllStandardError());
    QVERIFY2(output.contains(expectedOutput), qPrintable(output));
    // The expected outcome follows from the expected text: "all tools succeed" begins with PASS
    // and needs exit code 0, while "qv-refine-grid fails" begins with "Incorrect" and needs a
    // non-zero code and a FAIL! line for ZeissToolTest.
    const bool passes = expectedOutput.startsWith("PASS");
    QCOMPARE(vorl.exitCode() == 0, passes);
    if (!passes)
        QVERIFY2(output.contains("FAIL!  : Vorl::VorlTests::" + testCase + "()"), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestVorlEntry)
#include "tst_vorlentry.moc"
