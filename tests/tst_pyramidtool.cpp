#include "volumefixture.h"

#include "internaltoolrunner.h"
#include "internaltools/pyramidtool.h"
#include "tools/outputinformation.h"
#include "workbench/settingsvalues.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

// The pyramid tool: level names and percentages, the level directories it
// makes and registers, the converts it queues at the head of the queue, the
// loose files it sorts, and the marker of a fully built index.
class TestPyramidTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void levels_data();
    void levels();
    void plainFileNames_data();
    void plainFileNames();
    void sevenLevelsThreeImages();
    void looseFilesSorted();
    void unplainImageNameRefused();
    void missingConvertFailsTheRun();
    void levelsClamped();
    void realConvertThroughTheQueue();

private:
    QProcess::ExitStatus Run(Slice* slice);
    QString Marker() const { return fixture->Root().absoluteFilePath("0001-0001/pyramid.dat"); }

    std::unique_ptr<VolumeFixture> fixture;
    Section* section = nullptr;
    Slice* slice = nullptr;
    ToolAlias* alias = nullptr;
    QStringList messages;
    int savedLevels = 0;
};

void TestPyramidTool::init()
{
    fixture = std::make_unique<VolumeFixture>();
    OutputInformation::Instance()->SetLogFile(fixture->Root().absoluteFilePath("TestLog.txt"));
    Tool* tool = fixture->AddTool(17, "Build Pyramid");
    tool->numberOfThreads = 1;
    alias = tool->GetAlias(0);
    section = fixture->AddSection("0001");
    slice = fixture->AddSlice(section, "0001-0001");
    messages.clear();
    savedLevels = downsampleLevels;
    downsampleLevels = 7;
}

void TestPyramidTool::cleanup()
{
    fixture.reset();
    downsampleLevels = savedLevels;
}

QProcess::ExitStatus TestPyramidTool::Run(Slice* node)
{
    PyramidTool tool;
    connect(&tool, &InternalTool::OutputMessage, this, [this](const QString& text) { messages << text; });
    std::unique_ptr<QueuedTask> task(MakeTask({"-channels", "C01", "-save", "0001-0001/pyramid.dat"}, {node}, alias));
    return RunInternalTool(&tool, *task);
}

void TestPyramidTool::levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("percentage");
    QTest::newRow("0") << 0 << "001" << "100%";
    QTest::newRow("1") << 1 << "002" << "50%";
    QTest::newRow("3") << 3 << "008" << "12.5%";
    QTest::newRow("6") << 6 << "064" << "1.5625%";
    QTest::newRow("9") << 9 << "512" << "0.195312%";
    QTest::newRow("10") << 10 << "1024" << "0.0976562%";
    QTest::newRow("29") << 29 << "536870912" << "1.86265e-07%";
}

void TestPyramidTool::levels()
{
    QFETCH(int, level);
    QTEST(PyramidTool::LevelName(level), "name");
    QTEST(PyramidTool::Percentage(level), "percentage");
}

void TestPyramidTool::plainFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("plain") << "a.png" << true;
    QTest::newRow("space and dash") << "my image-2.tif" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("option") << "-write.png" << false;
    QTest::newRow("directory") << "sub/a.png" << false;
    QTest::newRow("parent") << "../a.png" << false;
    QTest::newRow("backslash") << "a\\b.png" << false;
    QTest::newRow("format prefix") << "msl:a.png" << false;
    QTest::newRow("frame") << "a.png[0]" << false;
    QTest::newRow("glob") << "*.png" << false;
    QTest::newRow("file list") << "@list.txt" << false;
    QTest::newRow("scene number") << "a%d.png" << false;
    QTest::newRow("pipe") << "|cat" << false;
}

void TestPyramidTool::plainFileNames()
{
    QFETCH(QString, name);
    QTEST(PyramidTool::IsPlainFileName(name), "plain");
}

void TestPyramidTool::sevenLevelsThreeImages()
{
    const QDir full = VolumeFixture::WriteImages(slice, {"a.png", "b.png", "c.png"});
    fixture->gui->QueueProcess("true", {}, "waiting", nullptr, {}, {}, -1);

    QCOMPARE(Run(slice), QProcess::NormalExit);

    const QStringList levels{"001", "002", "004", "008", "016", "032", "064"};
    const QDir channelDir(slice->mosaicDir + "/C01");
    QCOMPARE(channelDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot), levels);
    QCOMPARE(slice->validDirectories.value("C01"), levels);
    QCOMPARE(fixture->volume->GetDownsampleList(), levels);
    QVERIFY(QFileInfo::exists(Marker()));

    // Queued one after another at the head: the last one queued runs first,
    // and the task that was waiting comes after all of them.
    QStringList expected;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        for (int level = 1; level < 7; ++level) {
            expected.prepend(QStringList({"-resize", PyramidTool::Percentage(level), full.absoluteFilePath(name),
                                          channelDir.absoluteFilePath(levels.at(level) + "/" + name)})
                                 .join(' '));
        }
    }
    const QList<QueuedTask*> queue = fixture->gui->TaskQueue();
    QCOMPARE(queue.size(), 19);
    QStringList queued;
    for (int i = 0; i < 18; ++i) {
        QCOMPARE(queue.at(i)->program, QString("convert"));
        QCOMPARE(queue.at(i)->shortName, QString("ImageMagick Convert"));
        QCOMPARE(queue.at(i)->alias, alias);
        QVERIFY(queue.at(i)->indicesToUpdate.isEmpty());
        queued << queue.at(i)->arguments.join(' ');
    }
    QCOMPARE(queued, expected);
    QCOMPARE(queued.first(), "-resize 1.5625% " + full.absoluteFilePath("c.png") + " "
                                 + channelDir.absoluteFilePath("064/c.png"));
    QCOMPARE(queue.last()->shortName, QString("waiting"));
}

void TestPyramidTool::looseFilesSorted()
{
    Volume::currentChannel.clear();
    Volume::currentDownsample.clear();
    downsampleLevels = 2;
    slice->Save();
    const QDir dir(slice->mosaicDir);
    VolumeFixture::WriteImage(dir.absoluteFilePath("a.png"));
    for (const char* name : {"b.stos", "B.STOS", "c.mosaic"})
        VolumeFixture::WriteFile(dir.absoluteFilePath(name), "x");

    QCOMPARE(Run(slice), QProcess::NormalExit);

    QCOMPARE(dir.entryList(QDir::Files, QDir::Name), QStringList({"0001-0001.SliceXml", "c.mosaic", "pyramid.dat"}));
    QCOMPARE(QDir(dir.absoluteFilePath("C01/001")).entryList(QDir::Files, QDir::Name), QStringList({"B.STOS", "a.png"}));
    QVERIFY(fixture->Root().exists("b.stos"));
    const QList<QueuedTask*> queue = fixture->gui->TaskQueue();
    QCOMPARE(queue.size(), 1);
    QCOMPARE(queue.first()->arguments.at(2), dir.absoluteFilePath("C01/001/a.png"));
}

void TestPyramidTool::unplainImageNameRefused()
{
    VolumeFixture::WriteImages(slice, {"a.png", "-write.png"});
    QCOMPARE(Run(slice), QProcess::CrashExit);
    QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
    QVERIFY(!QFileInfo::exists(Marker()));
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains("-write.png"), qPrintable(messages.first()));
}

void TestPyramidTool::missingConvertFailsTheRun()
{
    VolumeFixture::WriteImages(slice, {"a.png"});
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toLocal8Bit());
    const QProcess::ExitStatus status = Run(slice);
    qputenv("PATH", path);

    QCOMPARE(status, QProcess::CrashExit);
    QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
    QVERIFY(!QFileInfo::exists(Marker()));
    QVERIFY(messages.isEmpty());
}

void TestPyramidTool::levelsClamped()
{
    downsampleLevels = 40;
    QCOMPARE(Run(slice), QProcess::NormalExit);
    QCOMPARE(messages, QStringList{"Only 30 pyramid levels can be built; 40 were asked for."});
    const QStringList levels = slice->validDirectories.value("C01");
    QCOMPARE(levels.size(), 30);
    QCOMPARE(levels.last(), QString("536870912"));
    QVERIFY(QFileInfo::exists(Marker()));
}

// ImageMagick itself, run by the queue under its budget.
void TestPyramidTool::realConvertThroughTheQueue()
{
    downsampleLevels = 3;
    const QDir full = VolumeFixture::WriteImages(slice, {});
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QVERIFY(image.save(full.absoluteFilePath("a.png")));

    fixture->gui->QueueFunction(new PyramidTool, {"-channels", "C01", "-save", "0001-0001/pyramid.dat"}, "pyramid",
                                alias, {slice}, {}, -1);
    fixture->gui->RunQueue();
    QElapsedTimer timer;
    timer.start();
    while ((fixture->gui->HasRunningTasks() || fixture->gui->QueuedTaskCount() > 0) && !timer.hasExpired(60000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    QCOMPARE(QImage(slice->mosaicDir + "/C01/002/a.png").size(), QSize(32, 24));
    QCOMPARE(QImage(slice->mosaicDir + "/C01/004/a.png").size(), QSize(16, 12));
    QVERIFY(QFileInfo::exists(Marker()));
}

QTEST_MAIN(TestPyramidTool)
#include "tst_pyramidtool.moc"
