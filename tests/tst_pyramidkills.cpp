// A pyramid build killed at random moments never leaves a torn level image:
// every level image under its real name decodes whole, and the next build
// leaves no half-made name behind. The build runs in a child process (this
// program started with "--build <root>"), which is killed outright.
#include "volumefixture.h"

#include "internaltoolrunner.h"
#include "internaltools/pyramidtool.h"
#include "tools/outputinformation.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"

#include <QApplication>
#include <QDirIterator>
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

// The child: builds the pyramid of the one slice in `root` through the queue
// with ImageMagick, says "queued" once the build is queued, and exits 0 when
// the queue has run dry.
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
    fixture.gui->RunQueue();
    QElapsedTimer timer;
    timer.start();
    while ((fixture.gui->HasRunningTasks() || fixture.gui->QueuedTaskCount() > 0) && !timer.hasExpired(120000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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

} // namespace

class TestPyramidKills : public QObject
{
    Q_OBJECT

private slots:
    void killedBuildsLeaveNoTornLevel();

private:
    // Starts the child on `root`; false when it never said it queued.
    bool StartBuild(QProcess& child, const QString& root);
    // The level images under their real names that do not decode whole.
    QStringList TornLevels(const QString& root) const;
};

bool TestPyramidKills::StartBuild(QProcess& child, const QString& root)
{
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {buildMode, root});
    if (!child.waitForStarted(30000))
        return false;
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(60000))
            return false;
    }
    return child.readLine().trimmed() == "queued";
}

QStringList TestPyramidKills::TornLevels(const QString& root) const
{
    QStringList torn;
    for (int level = 1; level < levelCount; ++level) {
        const QDir dir(root + QStringLiteral("/0001-0001/C01/") + PyramidTool::LevelName(level));
        for (const QString& name : dir.entryList(QDir::Files | QDir::System)) {
            if (QImage(dir.absoluteFilePath(name)).size() != LevelSize(level))
                torn.append(dir.absoluteFilePath(name));
        }
    }
    return torn;
}

// Fixed seeds, a bounded number of rounds: each round kills a build at a
// random moment after it was queued, checks every level image there, then
// builds again to the end and checks that the pyramid is whole and nothing
// half-made is left.
void TestPyramidKills::killedBuildsLeaveNoTornLevel()
{
    // A longer kill round outside the suite sets more.
    const int rounds = qEnvironmentVariableIsSet("VORL_PYRAMIDKILL_ROUNDS")
                           ? qEnvironmentVariableIntValue("VORL_PYRAMIDKILL_ROUNDS")
                           : 12;
    int kills = 0;
    int leftBehind = 0;
    QStringList torn;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir dir;
        const QString root = dir.path();
        WriteImages(root, quint32(round));
        QRandomGenerator random(quint32(1000 + round));

        QProcess child;
        QVERIFY2(StartBuild(child, root), qPrintable(QString("round %1: the build did not start").arg(round)));
        QTest::qWait(int(random.bounded(1500)));
        if (child.state() == QProcess::Running) {
            ::kill(pid_t(child.processId()), SIGKILL);
            ++kills;
        }
        QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(60000));
        // The converts go with the child; give them a moment to be gone.
        QTest::qWait(100);
        torn += TornLevels(root);
        leftBehind += int(VolumeFixture::HiddenEntries(root).size());

        QProcess rebuild;
        QVERIFY(StartBuild(rebuild, root));
        QVERIFY(rebuild.waitForFinished(120000));
        QCOMPARE(rebuild.exitCode(), 0);
        QVERIFY2(TornLevels(root).isEmpty(), qPrintable(TornLevels(root).join('\n')));
        for (int level = 1; level < levelCount; ++level) {
            for (const QString& name : imageNames) {
                const QString path = root + "/0001-0001/C01/" + PyramidTool::LevelName(level) + "/" + name;
                QCOMPARE(QImage(path).size(), LevelSize(level));
            }
        }
        // Nothing half made lies anywhere but in the work place, which the
        // next build clears of what the killed one left and removes when it
        // ends.
        const QStringList left = VolumeFixture::HiddenEntries(root);
        QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    }
    qInfo("%d rounds, %d kills, %d torn level images, %d half-made names left by kills and removed by the next "
          "build",
          rounds, kills, int(torn.size()), leftBehind);
    QVERIFY2(torn.isEmpty(), qPrintable(torn.join('\n')));
    QVERIFY(kills > 0);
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
