// scripts/workbench.sh on a build that is up to date: it builds what the
// window needs only when a file of it changed, and never the test programs
// or the benchmarks, whose hundred targets it used to check at every start.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString sourceDir = QStringLiteral(VORL_SOURCE_DIR);

// The build directory the script builds: the checkout's build/. The tests
// skip in any other one (a sanitizer build), which the script would
// otherwise build from scratch.
QString ScriptBuildDir()
{
    return QDir(sourceDir).absoluteFilePath(QStringLiteral("build"));
}

QDateTime Modified(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

// Gives a file the time now, as an edit would, and its own time back at the
// end, so that the build directory is as up to date as it was.
class Touched
{
public:
    explicit Touched(const QString& path) : path(path), before(Modified(path)) { Set(QDateTime::currentDateTime()); }
    ~Touched() { Set(before); }

private:
    void Set(const QDateTime& time)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(time, QFileDevice::FileModificationTime);
    }
    QString path;
    QDateTime before;
};

// Runs the script as a user does, with a display named (the usage needs none).
QString RunScript(int* exitCode)
{
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QDir(sourceDir).absoluteFilePath(QStringLiteral("scripts/workbench.sh")), {QStringLiteral("-h")});
    if (!script.waitForFinished(600000))
        return QStringLiteral("did not finish");
    *exitCode = script.exitCode();
    return QString::fromLocal8Bit(script.readAll());
}

} // namespace

class TestWorkbenchScript : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void onlyTheWorkbenchIsBuilt();
    void aChangedSourceIsBuilt();
    void relativePathsFromWhereTheUserStands_data();
    void relativePathsFromWhereTheUserStands();
};

void TestWorkbenchScript::init()
{
    const QString thisBuild = QFileInfo(QStringLiteral(VORL_TOOLS_DIR "/..")).canonicalFilePath();
    if (thisBuild != QFileInfo(ScriptBuildDir()).canonicalFilePath())
        QSKIP("built outside the checkout's build/, which the script builds");
}

// An edit of a test program and of a benchmark changes nothing the window
// needs: the script starts the workbench without building either.
void TestWorkbenchScript::onlyTheWorkbenchIsBuilt()
{
    const QString benchmark = QDir(ScriptBuildDir()).absoluteFilePath(QStringLiteral("bench/bench_queue"));
    const QString test = QDir(ScriptBuildDir()).absoluteFilePath(QStringLiteral("tests/tst_errorstring"));
    QVERIFY(QFileInfo::exists(benchmark) && QFileInfo::exists(test));
    const QDateTime benchmarkBuilt = Modified(benchmark);
    const QDateTime testBuilt = Modified(test);
    int exitCode = -1;
    QString output;
    {
        const Touched benchmarkSource(QDir(sourceDir).absoluteFilePath(QStringLiteral("bench/bench_queue.cpp")));
        const Touched testSource(QDir(sourceDir).absoluteFilePath(QStringLiteral("tests/tst_errorstring.cpp")));
        output = RunScript(&exitCode);
    }
    QVERIFY2(output.contains(QStringLiteral("Usage: vorl-workbench [-h]")), qPrintable(output));
    QCOMPARE(exitCode, 0);
    QCOMPARE(Modified(benchmark), benchmarkBuilt);
    QCOMPARE(Modified(test), testBuilt);
}

// A changed source of the workbench is built before it starts.
void TestWorkbenchScript::aChangedSourceIsBuilt()
{
    const QString workbench = QDir(ScriptBuildDir()).absoluteFilePath(QStringLiteral("vorl-workbench"));
    const QDateTime built = Modified(workbench);
    int exitCode = -1;
    QString output;
    {
        const Touched source(QDir(sourceDir).absoluteFilePath(QStringLiteral("src/app/main.cpp")));
        output = RunScript(&exitCode);
    }
    QVERIFY2(output.contains(QStringLiteral("Linking CXX executable ../vorl-workbench")), qPrintable(output));
    QCOMPARE(exitCode, 0);
    QVERIFY(Modified(workbench) > built);
}

void TestWorkbenchScript::relativePathsFromWhereTheUserStands_data()
{
    QTest::addColumn<QStringList>("arguments");
    // What the workbench is given, "@" standing for the caller's directory.
    QTest::addColumn<QStringList>("given");
    QTest::newRow("a directory still to make") << QStringList{"newvolume"} << QStringList{"@/newvolume"};
    QTest::newRow("a volume file below") << QStringList{"data/v.VorlXml"} << QStringList{"@/data/v.VorlXml"};
    QTest::newRow("an existing directory") << QStringList{"there"} << QStringList{"@/there"};
    QTest::newRow("after Qt's options")
        << QStringList{"-style", "fusion", "--qwindowtitle", "there", "-reverse", "newvolume"}
        << QStringList{"-style", "fusion", "--qwindowtitle", "there", "-reverse", "@/newvolume"};
    QTest::newRow("an absolute path") << QStringList{"/nowhere/v.VorlXml"} << QStringList{"/nowhere/v.VorlXml"};
}

// The script starts the workbench in the build directory: a relative path
// the user gives, there or not, is taken from where the user stands, and
// the values of Qt's options pass as they are.
void TestWorkbenchScript::relativePathsFromWhereTheUserStands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, given);
    QTemporaryDir caller;
    QVERIFY(QDir(caller.path()).mkdir(QStringLiteral("there")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), caller.path());
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setWorkingDirectory(caller.path());
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.setStandardOutputFile(QProcess::nullDevice());
    script.start(QDir(sourceDir).absoluteFilePath(QStringLiteral("scripts/workbench.sh")), arguments);
    QVERIFY(script.waitForStarted());
    // The script becomes the workbench; its arguments are read from there.
    const QString process = QStringLiteral("/proc/%1/").arg(script.processId());
    const QString workbench = QFileInfo(QDir(ScriptBuildDir()).absoluteFilePath("vorl-workbench")).canonicalFilePath();
    QElapsedTimer waited;
    waited.start();
    QByteArray commandLine;
    while (script.state() == QProcess::Running && waited.elapsed() < 600000) {
        // An exec names its new program a moment before the program's
        // arguments are in place: until then they read empty.
        QFile file(process + "cmdline");
        if (QFileInfo(process + "exe").symLinkTarget() == workbench && file.open(QIODevice::ReadOnly))
            commandLine = file.readAll();
        if (!commandLine.isEmpty())
            break;
        QTest::qWait(20);
    }
    script.kill();
    script.waitForFinished();
    QVERIFY2(!commandLine.isEmpty(), "the workbench did not start");
    // Each argument ends with a null; the first is the program.
    QStringList seen = QString::fromLocal8Bit(commandLine).split(QLatin1Char('\0'));
    seen.removeLast();
    seen.removeFirst();
    given.replaceInStrings(QRegularExpression(QStringLiteral("^@")), QDir(caller.path()).canonicalPath());
    QCOMPARE(seen, given);
}

QTEST_GUILESS_MAIN(TestWorkbenchScript)
#include "tst_workbenchscript.moc"
