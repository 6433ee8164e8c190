#include "volumefixture.h"

#include "door/volumelock.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const int xTimeout = 30000;

// The build directory: the workbench starts there, so that its Tools/ is the
// tools directory, and the screenshots are kept there for a person to look at.
QDir BuildDir()
{
    return QFileInfo(QStringLiteral(VORL_TOOLS_DIR)).absoluteDir();
}

} // namespace

// The interactive workbench as a user meets it: the real program in a window
// of its own X server (Xvfb), driven and read through X.
class TestWorkbenchWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void commandLineWithoutDisplay_data();
    void commandLineWithoutDisplay();
    void qtOptionsNeedNoDisplayOfTheirOwn();
    void closeKeepsSizeAndRecentVolume();
    void documentationOpensTheGuide();
    void volumeThatDoesNotOpenLeavesAnEmptyWindow();
    void closingAChangedVolumeAsksToSave();

private:
    // The test's environment without any display, and a new user's
    // settings in `home`.
    QProcessEnvironment WithoutDisplay() const;
    // Runs an X client on the display; its standard output, trimmed.
    QString RunX(const QString& program, const QStringList& arguments);
    // Starts the workbench with a fresh or the test's settings in `home`,
    // and `environment` on top of the test's own.
    void StartWorkbench(const QStringList& arguments, const QProcessEnvironment& environment = {});
    // The visible top-level windows titled exactly `title`, waited for until
    // there are `count` of them (or more).
    QStringList WaitForWindows(const QString& title, int count);
    QSize WindowSize(const QString& window);
    void WaitForSize(const QString& window, const QSize& size);
    // The window manager's close request, as a title bar's close button
    // sends it: once, as a click does.
    void RequestClose(const QString& window);
    void Answer(const QString& window, const QString& key);
    // Asks the main window to close, waits for the question box that carries
    // the program's name as its title, as the window does, and answers it
    // with `key`; the box, empty when none came.
    QString CloseAndAnswer(const QString& window, const QString& key);
    void WaitForNormalExit();
    // The workbench's child processes, each as its name and state letter.
    QStringList WorkbenchChildren() const;
    void Screenshot(const QString& name);
    QSettings* Settings();

    QProcess server;
    QString display;
    QString skipReason;
    std::unique_ptr<VolumeFixture> fixture;
    QString volumeFile;
    std::unique_ptr<QTemporaryDir> home;
    QProcess workbench;
    std::unique_ptr<QSettings> settings;
};

void TestWorkbenchWindow::initTestCase()
{
    // The server picks a free display itself and names it on its output, so
    // that parallel runs never share one. It never resets when its last
    // client leaves: a workbench started again at that moment would find no
    // server to connect to.
    server.start(QStringLiteral("Xvfb"),
                 {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    if (!server.waitForStarted(xTimeout)) {
        skipReason = QStringLiteral("Xvfb cannot start (%1); the window tests are skipped.").arg(server.errorString());
        return;
    }
    QElapsedTimer waited;
    waited.start();
    while (!server.canReadLine() && server.state() == QProcess::Running && waited.elapsed() < xTimeout)
        server.waitForReadyRead(1000);
    const QString number = QString::fromLatin1(server.readLine()).trimmed();
    if (number.isEmpty()) {
        skipReason = QStringLiteral("Xvfb did not start a display: %1")
                         .arg(QString::fromLocal8Bit(server.readAllStandardError()).trimmed());
        server.kill();
        server.waitForFinished(xTimeout);
        return;
    }
    display = QLatin1Char(':') + number;
}

void TestWorkbenchWindow::cleanupTestCase()
{
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        if (!server.waitForFinished(xTimeout)) {
            server.kill();
            server.waitForFinished(xTimeout);
        }
    }
}

void TestWorkbenchWindow::init()
{
    // A small saved volume: one section of one slice. This process only
    // prepares it: the workbench started on it is the window that writes it.
    FileDoor::VolumeLock::SetTakenHere(false);
    fixture = std::make_unique<VolumeFixture>(QStringLiteral("Small"));
    fixture->gui->Initialize();
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    volume->CreateSlice(volume->CreateSection(QString()), QString());
    volumeFile = fixture->Root().absoluteFilePath(QStringLiteral("Small.VorlXml"));
    volume->savePath = volumeFile;
    QVERIFY(volume->Save());
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
}

void TestWorkbenchWindow::cleanup()
{
    if (workbench.state() != QProcess::NotRunning) {
        workbench.kill();
        workbench.waitForFinished(xTimeout);
    }
    settings.reset();
    home.reset();
    fixture.reset();
}

QProcessEnvironment TestWorkbenchWindow::WithoutDisplay() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home->path());
    return environment;
}

QString TestWorkbenchWindow::RunX(const QString& program, const QStringList& arguments)
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    client.setProcessEnvironment(environment);
    client.start(program, arguments);
    if (!client.waitForFinished(xTimeout)) {
        client.kill();
        client.waitForFinished(xTimeout);
    }
    return QString::fromLocal8Bit(client.readAllStandardOutput()).trimmed();
}

void TestWorkbenchWindow::StartWorkbench(const QStringList& arguments, const QProcessEnvironment& extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    // The real platform in the test's own server, never the offscreen one
    // the unit tests run under.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Settings as a new user has them.
    environment.insert(QStringLiteral("HOME"), home->path());
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.insert(QStringLiteral("VORL_VIEWER_KEY"),
                       environment.value(QStringLiteral("VORL_VIEWER_KEY"), QStringLiteral("vorl_window"))
                           + QStringLiteral("_workbench"));
    workbench.setProcessEnvironment(environment);
    workbench.setWorkingDirectory(BuildDir().absolutePath());
    workbench.setProcessChannelMode(QProcess::ForwardedChannels);
    workbench.start(QStringLiteral(VORL_WORKBENCH), arguments);
    QVERIFY2(workbench.waitForStarted(xTimeout), qPrintable(workbench.errorString()));
}

QStringList TestWorkbenchWindow::WaitForWindows(const QString& title, int count)
{
    const QString pattern = QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$');
    QStringList windows;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < xTimeout && workbench.state() == QProcess::Running) {
        windows = RunX(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", pattern})
                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (windows.size() >= count)
            return windows;
        QTest::qWait(200);
    }
    return windows;
}

QSize TestWorkbenchWindow::WindowSize(const QString& window)
{
    const QString info = RunX(QStringLiteral("xwininfo"), {"-id", window});
    const QRegularExpressionMatch width = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(info);
    const QRegularExpressionMatch height = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(info);
    if (!width.hasMatch() || !height.hasMatch())
        return QSize();
    return QSize(width.captured(1).toInt(), height.captured(1).toInt());
}

void TestWorkbenchWindow::WaitForSize(const QString& window, const QSize& size)
{
    QTRY_COMPARE_WITH_TIMEOUT(WindowSize(window), size, xTimeout);
}

void TestWorkbenchWindow::RequestClose(const QString& window)
{
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
    const auto disconnect = qScopeGuard([connection]() { xcb_disconnect(connection); });
    QVERIFY(!xcb_connection_has_error(connection));
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window.toULong());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // The server drops what a client that has left sent before it was read:
    // a reply to a later request shows that the event went out.
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    QVERIFY2(focus, "the X server did not answer after the close request");
    std::free(focus);
}

// A key pressed in `window`, given the focus first as a click would.
void TestWorkbenchWindow::Answer(const QString& window, const QString& key)
{
    RunX(QStringLiteral("xdotool"), {"windowfocus", "--sync", window});
    RunX(QStringLiteral("xdotool"), {"key", "--clearmodifiers", key});
}

QString TestWorkbenchWindow::CloseAndAnswer(const QString& window, const QString& key)
{
    RequestClose(window);
    QStringList windows = WaitForWindows(QStringLiteral("Vorl"), 2);
    windows.removeOne(window);
    if (windows.size() != 1) {
        qWarning("No question box: the workbench %s (exit code %d).",
                 workbench.state() == QProcess::Running ? "runs" : "ended", workbench.exitCode());
        return QString();
    }
    Screenshot(QStringLiteral("workbench-save-question.png"));
    Answer(windows.first(), key);
    return windows.first();
}

void TestWorkbenchWindow::WaitForNormalExit()
{
    if (!workbench.waitForFinished(xTimeout)) {
        // What stood in the way: a question, a report, or nothing at all.
        QStringList shown;
        const QStringList windows = RunX(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "."})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& window : windows)
            shown.append(RunX(QStringLiteral("xdotool"), {"getwindowname", window}));
        Screenshot(QStringLiteral("workbench-not-ended.png"));
        QFAIL(qPrintable(QStringLiteral("the workbench did not end after its window was closed; windows shown: \"%1\"")
                             .arg(shown.join(QStringLiteral("\", \"")))));
    }
    QCOMPARE(workbench.exitStatus(), QProcess::NormalExit);
    QCOMPARE(workbench.exitCode(), 0);
}

QStringList TestWorkbenchWindow::WorkbenchChildren() const
{
    const QByteArray parent = QByteArray::number(workbench.processId());
    QStringList children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open > 0 && close > open && fields.size() > 1 && fields.at(1) == parent)
            children << QString::fromLocal8Bit(line.mid(open + 1, close - open - 1) + " (" + fields.at(0) + ')');
    }
    return children;
}

void TestWorkbenchWindow::Screenshot(const QString& name)
{
    QDir shots = BuildDir();
    shots.mkpath(QStringLiteral("screenshots"));
    const QString path = shots.absoluteFilePath(QStringLiteral("screenshots/") + name);
    // A window drawn with its widgets shows many colours; an empty screen one.
    // A window is shown a moment before it is drawn: the shot is taken again
    // until it shows the drawing or the time is up.
    QSet<QRgb> colours;
    QElapsedTimer waited;
    waited.start();
    do {
        if (!colours.isEmpty())
            QTest::qWait(250);
        QFile::remove(path);
        RunX(QStringLiteral("import"), {"-window", "root", path});
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        colours.clear();
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4)
                colours.insert(image.pixel(x, y));
        }
    } while (colours.size() <= 16 && waited.elapsed() < xTimeout);
    QVERIFY2(colours.size() > 16, qPrintable(QStringLiteral("%1 shows %2 colours").arg(path).arg(colours.size())));
}

QSettings* TestWorkbenchWindow::Settings()
{
    settings = std::make_unique<QSettings>(home->filePath(QStringLiteral(".config/Pellory/Vorl.conf")),
                                           QSettings::IniFormat);
    return settings.get();
}

void TestWorkbenchWindow::commandLineWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // The line before the usage that says what was not understood.
    QTest::addColumn<QString>("problem");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << QString();
    QTest::newRow("help after a Qt option") << QStringList{"-platform", "offscreen", "-h"} << 0 << QString();
    QTest::newRow("help after an unknown option") << QStringList{"--bogus", "a.VorlXml", "b.VorlXml", "-h"} << 0
                                                  << QString();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "vorl-workbench: unknown option: --bogus";
    QTest::newRow("two volume files") << QStringList{"a.VorlXml", "b.VorlXml"} << 2
                                      << "vorl-workbench: a second volume file: b.VorlXml";
    QTest::newRow("unknown option among Qt's")
        << QStringList{"-style", "fusion", "--bogus", "a.VorlXml", "-x"} << 2
        << "vorl-workbench: unknown option: --bogus";
    QTest::newRow("Qt option without its value") << QStringList{"a.VorlXml", "-platform"} << 2
                                                 << "vorl-workbench: -platform needs a value";
}

// The program's own arguments are checked before anything needs a display:
// help on standard output as the one usage line; a wrong command line on
// standard error, as the first argument not understood, then the usage.
void TestWorkbenchWindow::commandLineWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, problem);
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(QStringLiteral(VORL_WORKBENCH), arguments);
    QVERIFY(program.waitForFinished(xTimeout));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(exitCode == 0 ? errors : output, QString());
    QStringList lines = (exitCode == 0 ? output : errors).split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString());
    if (!problem.isEmpty())
        QCOMPARE(lines.takeFirst(), problem);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("Usage: vorl-workbench [-h] [QT_OPTION...] [VOLUME_FILE | DIRECTORY]  "),
             qPrintable(lines.first()));
}

// Qt's own options still reach Qt: without any display, "-platform
// offscreen" gives the workbench a window that nobody sees, and it serves
// its viewer link.
void TestWorkbenchWindow::qtOptionsNeedNoDisplayOfTheirOwn()
{
    QProcessEnvironment environment = WithoutDisplay();
    const QString link = environment.value(QStringLiteral("VORL_VIEWER_KEY"), QStringLiteral("vorl_window"))
                         + QStringLiteral("_offscreen");
    environment.insert(QStringLiteral("VORL_VIEWER_KEY"), link);
    workbench.setProcessEnvironment(environment);
    workbench.setWorkingDirectory(BuildDir().absolutePath());
    workbench.setProcessChannelMode(QProcess::ForwardedChannels);
    workbench.start(QStringLiteral(VORL_WORKBENCH),
                    {"-platform", "offscreen", "-style=fusion", "--qwindowtitle", "Vorl", volumeFile});
    QVERIFY2(workbench.waitForStarted(xTimeout), qPrintable(workbench.errorString()));
    QLocalSocket viewer;
    QElapsedTimer waited;
    waited.start();
    while (viewer.state() != QLocalSocket::ConnectedState && workbench.state() == QProcess::Running
           && waited.elapsed() < xTimeout) {
        viewer.connectToServer(link);
        if (!viewer.waitForConnected(1000))
            QTest::qWait(100);
    }
    QVERIFY2(viewer.state() == QLocalSocket::ConnectedState,
             qPrintable(QStringLiteral("the workbench ended with %1").arg(workbench.exitCode())));
}

void TestWorkbenchWindow::closeKeepsSizeAndRecentVolume()
{
    if (display.isEmpty())
        QSKIP(qPrintable(skipReason));
    StartWorkbench({volumeFile});
    QStringList windows = WaitForWindows(QStringLiteral("Vorl"), 1);
    QCOMPARE(windows.size(), 1);
    QCOMPARE(RunX(QStringLiteral("xdotool"), {"getwindowname", windows.first()}), QStringLiteral("Vorl"));
    Screenshot(QStringLiteral("workbench-start.png"));

    const QSize size(900, 650);
    RunX(QStringLiteral("xdotool"), {"windowsize", windows.first(), "900", "650"});
    WaitForSize(windows.first(), size);
    RequestClose(windows.first());
    WaitForNormalExit();
    QCOMPARE(Settings()->value("vorlguisize").toSize(), size);
    QCOMPARE(Settings()->value("recentList").toStringList().value(0), volumeFile);

    // The default volume of a new user is chosen with "Set as Default": none.
    StartWorkbench({});
    windows = WaitForWindows(QStringLiteral("Vorl"), 1);
    QCOMPARE(windows.size(), 1);
    WaitForSize(windows.first(), size);
    RequestClose(windows.first());
    WaitForNormalExit();
}

// Help > Documentation hands the guide beside the program to the real
// opener, xdg-open. Without a desktop it gives a page to the program that
// BROWSER names: here a script that writes down what it was given.
void TestWorkbenchWindow::documentationOpensTheGuide()
{
    if (display.isEmpty())
        QSKIP(qPrintable(skipReason));
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        QFAIL("xdg-open is missing: scripts/setup.sh installs it (xdg-utils)");
    const QDir dir(home->path());
    const QString record = dir.filePath(QStringLiteral("opened.txt"));
    const QString browser = dir.filePath(QStringLiteral("browser"));
    {
        QFile script(browser);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                         .arg(record)
                         .toLocal8Bit());
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("BROWSER"), browser);
    // No desktop's opener, and no browser of this machine that a desktop
    // entry or a mailcap names: only BROWSER is left.
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("X-Generic"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), home->path());
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), home->path());
    environment.insert(QStringLiteral("MAILCAPS"), dir.filePath(QStringLiteral("mailcap")));
    StartWorkbench({volumeFile}, environment);
    const QStringList windows = WaitForWindows(QStringLiteral("Vorl"), 1);
    QCOMPARE(windows.size(), 1);

    // The first menu opened with a click, then the last (Help) with the
    // arrow key: its first entry is "Documentation".
    RunX(QStringLiteral("xdotool"), {"windowfocus", "--sync", windows.first()});
    RunX(QStringLiteral("xdotool"), {"mousemove", "--window", windows.first(), "12", "10", "click", "1"});
    RunX(QStringLiteral("xdotool"), {"key", "Left", "Return"});

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), xTimeout);
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    const QString url = QString::fromLocal8Bit(opened.readAll()).trimmed();
    QCOMPARE(QUrl(url).toLocalFile(), BuildDir().absoluteFilePath(QStringLiteral("Docs/index.html")));
    QVERIFY(WaitForWindows(QStringLiteral("Error"), 0).isEmpty());
    // The opener is an orphan the workbench adopted: once it has ended, the
    // workbench has reaped it, and no zombie stays for the workbench's life.
    QTRY_COMPARE_WITH_TIMEOUT(WorkbenchChildren().join(", "), QString(), xTimeout);

    RequestClose(windows.first());
    WaitForNormalExit();
}

void TestWorkbenchWindow::volumeThatDoesNotOpenLeavesAnEmptyWindow()
{
    if (display.isEmpty())
        QSKIP(qPrintable(skipReason));
    StartWorkbench({fixture->Root().absoluteFilePath(QStringLiteral("Missing.VorlXml"))});
    const QStringList reports = WaitForWindows(QStringLiteral("Error"), 1);
    QCOMPARE(reports.size(), 1);
    Answer(reports.first(), QStringLiteral("Return"));
    const QStringList windows = WaitForWindows(QStringLiteral("Vorl"), 1);
    QCOMPARE(windows.size(), 1);
    RequestClose(windows.first());
    WaitForNormalExit();
    QVERIFY(Settings()->value("recentList").toStringList().isEmpty());
}

void TestWorkbenchWindow::closingAChangedVolumeAsksToSave()
{
    if (display.isEmpty())
        QSKIP(qPrintable(skipReason));
    StartWorkbench({volumeFile});
    const QStringList windows = WaitForWindows(QStringLiteral("Vorl"), 1);
    QCOMPARE(windows.size(), 1);
    const QString window = windows.first();
    // "Add Slice" with nothing selected adds a section.
    Answer(window, QStringLiteral("ctrl+t"));
    QVERIFY(!CloseAndAnswer(window, QStringLiteral("Escape")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(WaitForWindows(QStringLiteral("Vorl"), 1), QStringList{window}, xTimeout);
    QCOMPARE(workbench.state(), QProcess::Running);

    // Save is the default answer.
    QVERIFY(!CloseAndAnswer(window, QStringLiteral("Return")).isEmpty());
    WaitForNormalExit();
    QFile saved(volumeFile);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll().count("<Section "), 2);
}

QTEST_MAIN(TestWorkbenchWindow)
#include "tst_workbenchwindow.moc"
