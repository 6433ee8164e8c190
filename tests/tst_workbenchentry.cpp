// The workbench program started where there is no display, or where the
// display it is given does not answer: it says so, and how to get one, and
// ends with a failure of its own instead of Qt's abort.
#include <QFileInfo>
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

namespace {

// A display number no X server on this machine serves.
const char* const absentDisplay = ":4711";

} // namespace

void TestWorkbenchEntry::noDisplay_data()
{
    QTest::addColumn<QString>("display");  // DISPLAY, unset when empty
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("why");
    const QString unset = QStringLiteral("no display (DISPLAY and WAYLAND_DISPLAY are unset)");
    // Built from the same constant that the rows put in DISPLAY, so the expected reason always
    // names the display the run was given.
    const QString absent = QStringLiteral("the display %1 cannot be opened").arg(QLatin1String(absentDisplay));
    QTest::newRow("nothing") << QString() << QStringList{} << unset;
    QTest::newRow("a volume file") << QString() << QStringList{"a.VorlXml"} << unset;
    // Qt options that name no display must still lead to the message for an unset display.
    QTest::newRow("a Qt option that names no display") << QString() << QStringList{"-style", "fusion", "a.VorlXml"}
                                                        << unset;
    QTest::newRow("DISPLAY names no server") << QString(absentDisplay) << QStringList{} << absent;
    QTest::newRow("DISPLAY names no server, a volume file")
        << QString(absentDisplay) << QStringList{"a.VorlXml"} << absent;
    QTest::newRow("-display names no server") << QString() << QStringList{"-display", absentDisplay} << absent;
    QTest::newRow("-platform xcb, DISPLAY names no server")
        << QString(absentDisplay) << QStringList{"-platform", "xcb"} << absent;
    // With xcb asked for and no DISPLAY, the reason names X alone and leaves out WAYLAND_DISPLAY.
    QTest::newRow("-platform xcb, no DISPLAY")
        << QString() << QStringList{"-platform", "xcb"} << QStringLiteral("no X display (DISPLAY is unset)");
}

void TestWorkbenchEntry::noDisplay()
{
    QFETCH(QString, display);
    QFETCH(QStringList, arguments);
    QFETCH(QString, why);
    // For ":4711", mid(1) drops the colon and gives "/tmp/.X11-unix/X4711"; if that socket exists,
    // a server may answer, so the row's premise fails and it is skipped.
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(absentDisplay).mid(1);
    if (QFileInfo::exists(socket))
        QSKIP(qPrintable(QStringLiteral("an X server serves %1").arg(QLatin1String(absentDisplay))));
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM is removed as well, so that the platform comes only from a row's arguments.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME"})
        environment.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    // HOME points at an empty temporary directory and XDG_CONFIG_HOME is unset, so nothing in the
    // user's own home is seen by the run.
    environment.insert(QStringLiteral("HOME"), home.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VORL_WORKBENCH), arguments);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // An exact comparison: standard error must hold only this one line, with the row's reason in
    // it.
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
             QStringLiteral("vorl-workbench: %1; scripts/workbench.sh --xvfb starts the workbench on a virtual one\n")
                 .arg(why));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    // Exit code 1 must come with NormalExit, which a run killed by a signal would not give.
    QCOMPARE(program.exitCode(), 1);
}

QTEST_GUILESS_MAIN(TestWorkbenchEntry)
#include "tst_workbenchentry.moc"
