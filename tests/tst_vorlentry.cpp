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
};

void TestVorlEntry::exitCode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("expectedOutput");
    QTest::addColumn<bool>("withDataRoot");
    QTest::newRow("one selected function")
        << QStringList{"AddRemoveVolumeIndices"} << true
        << "PASS   : Vorl::VorlTests::initTestCase()\n"
           "QDEBUG : Vorl::VorlTests::AddRemoveVolumeIndices() Test being run on volume located at:"
        << true;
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
    QTemporaryDir dataRoot;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("VORL_TEST_DATA_ROOT");
    if (withDataRoot)
        environment.insert("VORL_TEST_DATA_ROOT", dataRoot.path());
    vorl.setProcessEnvironment(environment);
    vorl.start(VORL_EXECUTABLE, arguments);
    QVERIFY(vorl.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(vorl.readAllStandardOutput() + vorl.readAllStandardError());
    QVERIFY2(output.contains(expectedOutput), qPrintable(output));
    if (passes)
        QVERIFY2(output.contains("PASS   : Vorl::VorlTests::cleanupTestCase()"), qPrintable(output));
    QCOMPARE(vorl.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vorl.exitCode() == 0, passes);
}

QTEST_GUILESS_MAIN(TestVorlEntry)
#include "tst_vorlentry.moc"
