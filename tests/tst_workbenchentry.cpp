// The workbench program started where there is no display: it says so, and
// how to get one, and ends with a failure of its own instead of Qt's abort.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestWorkbenchEntry : public QObject
{
    Q_OBJECT

private slots:
    void noDisplay_data();
    void noDisplay();
};

void TestWorkbenchEntry::noDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("a volume file") << QStringList{"a.VorlXml"};
    QTest::newRow("a Qt option that names no display") << QStringList{"-style", "fusion", "a.VorlXml"};
}

void TestWorkbenchEntry::noDisplay()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VORL_WORKBENCH), arguments);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
             QStringLiteral("vorl-workbench: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
                            "scripts/workbench.sh --xvfb starts the workbench on a virtual one\n"));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    QCOMPARE(program.exitCode(), 1);
}

QTEST_GUILESS_MAIN(TestWorkbenchEntry)
#include "tst_workbenchentry.moc"
