#include <QProcess>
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
    QTest::newRow("one selected function") << QStringList{"ZeissImport"} << true
                                           << "PASS   : Vorl::VorlTests::ZeissImport()";
    QTest::newRow("unknown function") << QStringList{"NoSuchCase"} << false << "Unknown test function";
}

void TestVorlEntry::exitCode()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, passes);
    QFETCH(QString, expectedOutput);
    QProcess vorl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    vorl.setProcessEnvironment(environment);
    vorl.start(VORL_EXECUTABLE, arguments);
    QVERIFY(vorl.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(vorl.readAllStandardOutput() + vorl.readAllStandardError());
    QVERIFY2(output.contains(expectedOutput), qPrintable(output));
    QCOMPARE(vorl.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vorl.exitCode() == 0, passes);
}

QTEST_GUILESS_MAIN(TestVorlEntry)
#include "tst_vorlentry.moc"
