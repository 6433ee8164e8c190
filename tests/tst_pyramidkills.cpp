// A pyramid build killed at random moments never leaves a torn level image:
// every level image under its real name is the one an unkilled build of the
// same images makes, and the next build leaves no half-made name behind. The
// build runs in a child process (this program started with "--build <root>"),
// which is killed outright.
#include "volumefixture.h"

#include "internaltoolrunner.h"
#include "killmoments.h"
#include "internaltools/pyramidtool.h"
#include "tools/outputinformation.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

namespace {

const QString buildMode = QStringLiteral("--build");
const int levelCount = 4;
const QStringList imageNames{QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")};
const QSize fullSize(1024, 768);
// How long a build may take on a loaded machine before the test gives up; a
// passing run never waits it out. A QTRY that fails waits twice as long
// again before it reports.
const int patience = 60000;

// The child: builds the pyramid of the one slice in `root` through the queue
// with ImageMagick, says "queued" once the build is queued and "built <ms>"
// when the queue has run dry, and then exits 0.
int BuildChild(const QString& root)
{
    VolumeFixture fixture(root);
    OutputInformation::Instance()->SetLogFile(fixture.Root().absoluteFilePath(QStringLiteral("TestLog.txt")));
    downsampleLevels = levelCount;
    Tool* tool = fixture.AddTool(17, QStringLiteral("Build Pyramid"), QStringLiteral("pyramid"),
                                 QStringLiteral("Pyramid"), QStringLiteral("IndexDir:pyramid.dat"));
    tool->numberOfThreads = 1;
    ToolAlias* alias = tool->GetAlias(0);
    Slice* slice = fixture.AddSlice(fixture.AddSection(QStringLiteral("0001")), QStringLiteral("0001-0001"));
    VolumeFixture::WriteImages(slice, {});
    fixture.gui->QueueFunction(new PyramidTool, {"-channels", "C01", "-save", "0001-0001/pyramid.dat"},
                               QStringLiteral("pyramid"), alias, {slice}, {}, -1);
    std::fputs("queued\n", stdout);
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    fixture.gui->RunQueue();
    while ((fixture.gui->HasRunningTasks() || fixture.gui->QueuedTaskCount() > 0) && !timer.hasExpired(patience))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const qint64 length = timer.elapsed();
    bool done = !fixture.gui->HasRunningTasks() && fixture.gui->QueuedTaskCount() == 0;
    if (!done)
        std::fputs("the build did not end in time\n", stderr);
    // A report the build left says why it failed.
    try {
        ReportBoundary::RethrowPending();
    } catch (const QString& report) {
        std::fprintf(stderr, "%s\n", qPrintable(report));
        done = false;
    }
    if (done)
        std::printf("built %lld\n", length);
    return done ? 0 : 1;
}

// Full-size images of noise, so that convert spends a while writing each level.
void WriteImages(const QString& root, quint32 seed)
{
    const QDir full(root + QStringLiteral("/0001-0001/C01/001"));
    QVERIFY(full.mkpath(QStringLiteral(".")));
    QRandomGenerator random(seed);
    for (const QString& name : imageNames) {
        QImage image(fullSize, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = random.generate() | 0xff000000u;
        }
        QVERIFY(image.save(full.absoluteFilePath(name), "PNG"));
    }
}

QSize LevelSize(int level)
{
    return QSize(fullSize.width() >> level, fullSize.height() >> level);
}

// Every level image under its real name, "<level>/<name>", decoded.
QMap<QString, QImage> Levels(const QString& root)
{
    QMap<QString, QImage> levels;
    for (int level = 1; level < levelCount; ++level) {
        const QString levelName = PyramidTool::LevelName(level);
        const QDir dir(root + QStringLiteral("/0001-0001/C01/") + levelName);
        for (const QString& name : dir.entryList(QDir::Files | QDir::System))
            levels.insert(levelName + QLatin1Char('/') + name, QImage(dir.absoluteFilePath(name)));
    }
    return levels;
}

// The level images of `found` that are not those of `whole`, by name and
// pixels; with `all`, also those of `whole` that are missing.
QStringList Differing(const QMap<QString, QImage>& found, const QMap<QString, QImage>& whole, bool all)
{
    QStringList differing;
    for (auto level = found.cbegin(); level != found.cend(); ++level) {
        if (!whole.contains(level.key()) || level.value() != whole.value(level.key()))
            differing.append(level.key());
    }
    for (auto level = whole.cbegin(); all && level != whole.cend(); ++level) {
        if (!found.contains(level.key()))
            differing.append(level.key() + QStringLiteral(" missing"));
    }
    return differing;
}

// The processes but this one whose command line names `root`: the converts
// of a killed build end with it, yet not at the same instant. A process
// that is ending has no command line any more, and writes nothing.
QStringList ProcessesNaming(const QString& root)
{
    QStringList naming;
    const QByteArray name = QFile::encodeName(root);
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (pid != self && commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(name))
            naming.append(pid);
    }
    return naming;
}

} // namespace

class TestPyramidKills : public QObject
{
    Q_OBJECT

private slots:
    void killedBuildsLeaveNoTornLevel();

private:
    // Starts the child on `root`; false when it never said it queued.
    bool StartBuild(QProcess& child, const QString& root);
    // Runs a build on `root` to its end; what the child said, empty when
    // the build failed.
    QByteArray Build(const QString& root);
};

bool TestPyramidKills::StartBuild(QProcess& child, const QString& root)
{
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {buildMode, root});
    if (!child.waitForStarted(patience))
        return false;
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(patience))
            return false;
    }
    return child.readLine().trimmed() == "queued";
}

QByteArray TestPyramidKills::Build(const QString& root)
{
    QProcess child;
    if (!StartBuild(child, root) || !child.waitForFinished(patience) || child.exitCode() != 0)
        return QByteArray();
    return child.readAll();
}

// Fixed seeds, as many rounds as fit into the test's time. Each round builds
// a pyramid to the end, which gives the level images and the length of a
// whole build; kills a build of the same images at a moment within that
// length; checks that every level image the kill left under its real name is
// the whole one; then builds again to the end and checks that the pyramid is
// the whole one and nothing half-made is left.
void TestPyramidKills::killedBuildsLeaveNoTornLevel()
{
    // A longer kill round outside the suite sets more.
    const int most = qEnvironmentVariableIsSet("VORL_PYRAMIDKILL_ROUNDS")
                         ? qEnvironmentVariableIntValue("VORL_PYRAMIDKILL_ROUNDS")
                         : 12;
    KillRounds rounds(3, most, 1);
    QMap<QString, QSize> sizes;
    for (int level = 1; level < levelCount; ++level) {
        for (const QString& name : imageNames)
            sizes.insert(PyramidTool::LevelName(level) + QLatin1Char('/') + name, LevelSize(level));
    }
    KillMoments moments(1000, "built");
    int leftBehind = 0;
    QStringList torn;
    int round = 0;
    for (; rounds.Another(round, moments.AnyMidway()); ++round) {
        QTemporaryDir unkilled;
        WriteImages(unkilled.path(), quint32(round));
        QTemporaryDir dir;
        const QString root = dir.path();
        VolumeFixture::CopyTree(unkilled.path(), root);

        QVERIFY2(moments.Measure(Build(unkilled.path())),
                 qPrintable(QString("round %1: the unkilled build failed").arg(round)));
        const QMap<QString, QImage> whole = Levels(unkilled.path());
        QCOMPARE(whole.keys(), sizes.keys());
        for (auto level = whole.cbegin(); level != whole.cend(); ++level)
            QCOMPARE(level.value().size(), sizes.value(level.key()));
        QVERIFY(VolumeFixture::HiddenEntries(unkilled.path()).isEmpty());

        QProcess child;
        QVERIFY2(StartBuild(child, root), qPrintable(QString("round %1: the build did not start").arg(round)));
        moments.WaitForMoment();
        if (child.state() == QProcess::Running) {
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(patience));
            moments.Killed(child.readAll());
        }
        // The converts go with the child; what they write until they are
        // gone counts too.
        QTRY_VERIFY2_WITH_TIMEOUT(ProcessesNaming(root).isEmpty(), qPrintable(ProcessesNaming(root).join(' ')),
                                  patience);
        for (const QString& level : Differing(Levels(root), whole, false))
            torn.append(QStringLiteral("round %1: %2").arg(round).arg(level));
        leftBehind += int(VolumeFixture::HiddenEntries(root).size());

        QVERIFY(!Build(root).isEmpty());
        const QStringList differing = Differing(Levels(root), whole, true);
        QVERIFY2(differing.isEmpty(), qPrintable(differing.join('\n')));
        // Nothing half made lies anywhere but in the work place, which the
        // next build clears of what the killed one left and removes when it
        // ends.
        const QStringList left = VolumeFixture::HiddenEntries(root);
        QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    }
    qInfo("%s, %s, %d torn level images, %d half-made names left by kills and removed by the next build",
          qPrintable(rounds.Summary(round)), qPrintable(moments.Summary()), int(torn.size()), leftBehind);
    QVERIFY2(torn.isEmpty(), qPrintable(torn.join('\n')));
    QVERIFY2(moments.AnyMidway(), qPrintable(moments.Summary()));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype mode = arguments.indexOf(buildMode);
    if (mode >= 0 && mode + 1 < arguments.size())
        return BuildChild(arguments.at(mode + 1));
    TestPyramidKills test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pyramidkills.moc"
