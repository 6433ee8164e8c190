// The self-test's cases in the orders its command line allows, repeated ones
// among them: each case starts on what it sets up itself, so every order
// passes, and none waits on a dialog that no one answers.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestSelfTestOrders : public QObject
{
    Q_OBJECT

private slots:
    void everyOrderPasses_data();
    void everyOrderPasses();
};

void TestSelfTestOrders::everyOrderPasses_data()
{
    QTest::addColumn<QStringList>("cases");
    QTest::newRow("index cases before the pipeline case")
        << QStringList{"AddRemoveVolumeIndices", "VolumeIndexUnitTests", "PipelineUnitTests"};
    QTest::newRow("the default order") << QStringList{"AddRemoveVolumeIndices", "PipelineUnitTests",
                                                      "VolumeIndexUnitTests"};
    QTest::newRow("a case twice") << QStringList{"AddRemoveVolumeIndices", "AddRemoveVolumeIndices"};
    QTest::newRow("one directory, three cases")
        << QStringList{"VolumeIndexUnitTests", "PipelineUnitTests", "VolumeIndexUnitTests"};
    QTest::newRow("an import twice") << QStringList{"ConfocalImport", "AddRemoveVolumeIndices", "ConfocalImport"};
}

void TestSelfTestOrders::everyOrderPasses()
{
    QFETCH(QStringList, cases);
    QTemporaryDir dataRoot;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("VORL_TEST_DATA_ROOT", dataRoot.path());
    environment.insert("VORL_ZEISS_DATA_DIR", VORL_TESTDATA_DIR "/zeiss");
    environment.insert("VORL_CONFOCAL_DATA_DIR", VORL_TESTDATA_DIR "/confocal");
    environment.remove("VORL_STANDIN_FAULT");
    QProcess vorl;
    vorl.setProcessEnvironment(environment);
    vorl.setProcessChannelMode(QProcess::MergedChannels);
    vorl.start(VORL_EXECUTABLE, cases);
    // Far longer than these cases take; the self-test's own watchdog would
    // wait five minutes on a dialog before it ends the run.
    if (!vorl.waitForFinished(150000)) {
        vorl.kill();
        vorl.waitForFinished();
        QFAIL(qPrintable("The self-test hung: " + QString::fromLocal8Bit(vorl.readAll())));
    }
    const QString output = QString::fromLocal8Bit(vorl.readAll());
    for (const QString& testCase : cases)
        QVERIFY2(output.contains("PASS   : Vorl::VorlTests::" + testCase + "()"), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("Totals: %1 passed, 0 failed").arg(cases.size() + 2)), qPrintable(output));
    QCOMPARE(vorl.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vorl.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSelfTestOrders)
#include "tst_selftestorders.moc"
