#include "volumefixture.h"

#include "fulldisk.h"
#include "hostilefixture.h"
#include "internaltoolrunner.h"
#include "internaltools/pyramidtool.h"
#include "tools/outputinformation.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/userdialogs.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// A build followed at once by a change that the GUI thread makes to the
// volume: the worker begins only after it.
class ChangedAfterStart : public PyramidTool
{
public:
    explicit ChangedAfterStart(std::function<void()> change)
        : change(std::move(change))
    {
    }

protected:
    void CopyStartValues() override
    {
        PyramidTool::CopyStartValues();
        change();
    }

private:
    std::function<void()> change;
};

} // namespace

// The pyramid tool: level names and percentages, the level directories it
// makes and registers, the converts it queues at the head of the queue, the
// loose files it sorts, and the marker of a fully built index, written only
// once ImageMagick has made every level.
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
    void convertOutputs_data();
    void convertOutputs();
    void sevenLevelsThreeImages();
    void looseFiles_data();
    void looseFiles();
    void unplainImageNameRefused();
    void missingConvertFailsTheRun();
    void levelsClamped();
    void realConvertThroughTheQueue();
    void percentInTheVolumePath_data();
    void percentInTheVolumePath();
    void markerOnlyOnceEveryLevelIsMade_data();
    void markerOnlyOnceEveryLevelIsMade();
    void convertFailureReasons_data();
    void convertFailureReasons();
    void canceledBuildQueuesNothingMore_data();
    void canceledBuildQueuesNothingMore();
    void canceledBuildEndsAsCancelled();
    void hostileLevelDirectory_data();
    void hostileLevelDirectory();
    void hostileLevelImage_data();
    void hostileLevelImage();
    void fifoImageRefused();
    void directoryAtLevelImageRefused();
    void levelDirectorySwappedWhileQueued();
    void looseFileNeverLeavesTheVolume();
    void levelsReachTheSliceOnTheGuiThread();
    void workerReadsWhatStartCopied_data();
    void workerReadsWhatStartCopied();
    void noVolumeFailsTheRun();
    void unreadableIndexFileToldOnce_data();
    void unreadableIndexFileToldOnce();

private:
    void MakeFixture(const QString& rootName = QString());
    QueuedTask* BuildTask(Slice* node);
    QProcess::ExitStatus Run(Slice* node, PyramidTool* tool = nullptr);
    // The images that the queued converts read, with the level images they
    // write.
    QStringList QueuedConverts() const;
    // Runs the queue until nothing is queued or running.
    bool RunQueue();
    QString Marker() const { return fixture->Root().absoluteFilePath("0001-0001/pyramid.dat"); }
    bool Recorded() const { return slice->HasOutputs(alias->aliasType, "C01"); }
    // A full-size image of 64 x 48 pixels.
    void WriteRealImage(const QString& name = "a.png");

    std::unique_ptr<VolumeFixture> fixture;
    // Holds the volume of a test on a full disk; goes after the fixture.
    std::unique_ptr<FullDisk> disk;
    QTemporaryDir logs;
    Section* section = nullptr;
    Slice* slice = nullptr;
    ToolAlias* alias = nullptr;
    QStringList messages;
    int savedLevels = 0;
};

void TestPyramidTool::init()
{
    savedLevels = downsampleLevels;
    downsampleLevels = 7;
    MakeFixture();
}

void TestPyramidTool::MakeFixture(const QString& rootName)
{
    fixture.reset();
    fixture = std::make_unique<VolumeFixture>(rootName);
    OutputInformation::Instance()->SetLogFile(fixture->Root().absoluteFilePath("TestLog.txt"));
    Tool* tool = fixture->AddTool(17, "Build Pyramid", "pyramid", "Pyramid", "IndexDir:pyramid.dat");
    // An internal tool, as the catalog makes it: what it queues keeps no
    // exit codes of the tools.
    tool->execType = Tool::EXEC_FUNCTION;
    tool->numberOfThreads = 1;
    alias = tool->GetAlias(0);
    section = fixture->AddSection("0001");
    slice = fixture->AddSlice(section, "0001-0001");
    messages.clear();
}

void TestPyramidTool::cleanup()
{
    UserDialogs::SetHandler({});
    ReportBoundary::ClearPending();
    fixture.reset();
    disk.reset();
    downsampleLevels = savedLevels;
}

QueuedTask* TestPyramidTool::BuildTask(Slice* node)
{
    QueuedTask* task = MakeTask({"-channels", "C01", "-save", "0001-0001/pyramid.dat"}, {node}, alias);
    ToolData marker;
    marker.type = "pyramid";
    marker.name = "Pyramid";
    marker.value = QVariant::fromValue(VorlPath{"IndexDir:pyramid.dat"});
    marker.aliasType = alias->aliasType;
    task->outputValues = {{"C01", {marker}}};
    return task;
}

QProcess::ExitStatus TestPyramidTool::Run(Slice* node, PyramidTool* tool)
{
    PyramidTool own;
    if (!tool)
        tool = &own;
    connect(tool, &InternalTool::OutputMessage, this, [this](const QString& text) { messages << text; });
    std::unique_ptr<QueuedTask> task(BuildTask(node));
    return RunInternalTool(tool, *task);
}

QStringList TestPyramidTool::QueuedConverts() const
{
    QStringList converts;
    for (const QueuedTask* task : fixture->gui->TaskQueue()) {
        if (task->program == "convert")
            converts << task->arguments.mid(2).join(" -> ");
    }
    return converts;
}

bool TestPyramidTool::RunQueue()
{
    fixture->gui->RunQueue();
    QElapsedTimer timer;
    timer.start();
    while ((fixture->gui->HasRunningTasks() || fixture->gui->QueuedTaskCount() > 0) && !timer.hasExpired(60000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !fixture->gui->HasRunningTasks() && fixture->gui->QueuedTaskCount() == 0;
}

void TestPyramidTool::WriteRealImage(const QString& name)
{
    const QDir full = VolumeFixture::WriteImages(slice, {});
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QVERIFY(image.save(full.absoluteFilePath(name), "PNG"));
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

// What convert writes to for each "%" form was found by running it: "%%"
// is one "%", every other "%" form is an escape of its own.
void TestPyramidTool::convertOutputs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("argument");
    QTest::newRow("plain") << "/v/C01/002/a.png" << "/v/C01/002/a.png";
    QTest::newRow("scene number") << "/v%d/C01/002/a.png" << "/v%%d/C01/002/a.png";
    QTest::newRow("word after percent") << "/30%dose/a.png" << "/30%%dose/a.png";
    QTest::newRow("already doubled") << "/a%%b/a.png" << "/a%%%%b/a.png";
    QTest::newRow("property") << "/x%[w]y/a.png" << "/x%%[w]y/a.png";
    QTest::newRow("trailing") << "/100%/a.png" << "/100%%/a.png";
    // Brackets, colons and "@" in directories are read literally in an
    // absolute path.
    QTest::newRow("brackets and colon") << "/v[0]/png:x/@l/a.png" << "/v[0]/png:x/@l/a.png";
}

void TestPyramidTool::convertOutputs()
{
    QFETCH(QString, path);
    QTEST(PyramidTool::ConvertOutput(path), "argument");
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
    // Nothing is made yet: no marker and no record.
    QVERIFY(!QFileInfo::exists(Marker()));
    QVERIFY(!Recorded());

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

// Loose files of the slice directory are sorted into the pyramid only in a
// volume with no current channel and no downsample; no index file ever
// moves, also where a slice shares its section's directory.
void TestPyramidTool::looseFiles_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("downsample");
    QTest::addColumn<QStringList>("staying");
    QTest::addColumn<QStringList>("fullSize");
    QTest::addColumn<bool>("stosInRoot");

    const QStringList all{"0001.SectionXml", "0001.SliceXml", "B.STOS", "a.png", "b.stos", "c.mosaic"};
    QTest::newRow("fresh volume") << "" << ""
                                  << QStringList{"0001.SectionXml", "0001.SliceXml", "c.mosaic"}
                                  << QStringList{"B.STOS", "a.png"} << true;
    QTest::newRow("current channel") << "C01" << "" << all << QStringList() << false;
    QTest::newRow("current downsample") << "" << "001" << all << QStringList() << false;
}

void TestPyramidTool::looseFiles()
{
    QFETCH(QString, channel);
    QFETCH(QString, downsample);
    QFETCH(QStringList, staying);
    QFETCH(QStringList, fullSize);
    QFETCH(bool, stosInRoot);
    downsampleLevels = 2;
    // A single-slice section whose slice lies in the section's directory.
    Section* shared = fixture->AddSection("0002");
    Slice* node = fixture->AddSlice(shared, "0001");
    shared->mosaicDir = node->mosaicDir;
    shared->savePath = node->mosaicDir + "/0001.SectionXml";
    Volume::currentChannel = channel;
    Volume::currentDownsample = downsample;
    shared->Save();
    node->Save();
    const QDir dir(node->mosaicDir);
    VolumeFixture::WriteImage(dir.absoluteFilePath("a.png"));
    for (const char* name : {"b.stos", "B.STOS", "c.mosaic"})
        VolumeFixture::WriteFile(dir.absoluteFilePath(name), "x");

    QCOMPARE(Run(node), QProcess::NormalExit);

    QCOMPARE(dir.entryList(QDir::Files, QDir::Name), staying);
    QCOMPARE(QDir(dir.absoluteFilePath("C01/001")).entryList(QDir::Files, QDir::Name), fullSize);
    QCOMPARE(fixture->Root().exists("b.stos"), stosInRoot);
    QStringList converted;
    for (const QueuedTask* task : fixture->gui->TaskQueue()) {
        if (task->program == "convert")
            converted << task->arguments.at(2);
    }
    const QStringList expected = fullSize.isEmpty() ? QStringList() : QStringList{dir.absoluteFilePath("C01/001/a.png")};
    QCOMPARE(converted, expected);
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
    // No image, nothing to convert: the marker follows at once.
    QCOMPARE(fixture->gui->QueuedTaskCount(), 1);
    QVERIFY(RunQueue());
    QVERIFY(QFileInfo::exists(Marker()));
    QVERIFY(Recorded());
}

// ImageMagick itself, run by the queue under its budget.
void TestPyramidTool::realConvertThroughTheQueue()
{
    downsampleLevels = 3;
    WriteRealImage();

    std::unique_ptr<QueuedTask> build(BuildTask(slice));
    fixture->gui->QueueFunction(new PyramidTool, build->arguments, "pyramid", alias, {slice}, build->outputValues, -1);
    QVERIFY(RunQueue());

    QCOMPARE(QImage(slice->mosaicDir + "/C01/002/a.png").size(), QSize(32, 24));
    QCOMPARE(QImage(slice->mosaicDir + "/C01/004/a.png").size(), QSize(16, 12));
    QVERIFY(QFileInfo::exists(Marker()));
    QVERIFY(Recorded());
}

// A volume whose path holds "%": convert would read "%d" in its output path
// as a scene number and write into the sibling directory it names.
void TestPyramidTool::percentInTheVolumePath_data()
{
    QTest::addColumn<QString>("rootName");
    QTest::addColumn<QString>("sibling");
    QTest::newRow("v%d") << "v%d" << "v0";
    QTest::newRow("30%dose") << "30%dose" << "300ose";
}

void TestPyramidTool::percentInTheVolumePath()
{
    QFETCH(QString, rootName);
    QFETCH(QString, sibling);
    MakeFixture(rootName);
    downsampleLevels = 3;
    WriteRealImage();
    const QDir outer = QFileInfo(fixture->Root().absolutePath()).dir();
    for (const char* level : {"001", "002", "004"})
        QVERIFY(outer.mkpath(sibling + "/0001-0001/C01/" + level));

    QCOMPARE(Run(slice), QProcess::NormalExit);
    QVERIFY(RunQueue());

    QDirIterator files(outer.absoluteFilePath(sibling), QDir::Files, QDirIterator::Subdirectories);
    QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
    QCOMPARE(QImage(slice->mosaicDir + "/C01/002/a.png").size(), QSize(32, 24));
    QCOMPARE(QImage(slice->mosaicDir + "/C01/004/a.png").size(), QSize(16, 12));
    QVERIFY(QFileInfo::exists(Marker()));
}

// The marker and the record say that the pyramid is complete: they come only
// once every convert of the slice has succeeded.
void TestPyramidTool::markerOnlyOnceEveryLevelIsMade_data()
{
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<bool>("complete");
    QTest::newRow("every level made") << false << true;
    QTest::newRow("corrupt image") << true << false;
}

void TestPyramidTool::markerOnlyOnceEveryLevelIsMade()
{
    QFETCH(bool, corrupt);
    QFETCH(bool, complete);
    downsampleLevels = 3;
    WriteRealImage();
    if (corrupt)
        VolumeFixture::WriteFile(slice->mosaicDir + "/C01/001/b.png", "not an image");
    UserDialogs::SetHandler([](const UserDialogs::Request&) {
        UserDialogs::Answer answer;
        answer.button = QMessageBox::No;
        return answer;
    });

    std::unique_ptr<QueuedTask> build(BuildTask(slice));
    fixture->gui->QueueFunction(new PyramidTool, build->arguments, "pyramid", alias, {slice}, build->outputValues, -1);
    QVERIFY(RunQueue());
    ReportBoundary::ClearPending();

    QCOMPARE(QFileInfo::exists(Marker()), complete);
    QCOMPARE(Recorded(), complete);
    QCOMPARE(QImage(slice->mosaicDir + "/C01/004/a.png").size(), QSize(16, 12));
}

// Convert exits with 1 whatever went wrong, and writes why in the output
// window: the report never says that the arguments were wrong, and says that
// the disk is full when the disk convert writes to has no room left. The
// index gets no marker.
void TestPyramidTool::convertFailureReasons_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << true << "The disk that holds %1 is full.";
    QTest::newRow("unreadable image") << false
                                      << "Please check the output window for more information about what occurred.";
}

void TestPyramidTool::convertFailureReasons()
{
    QFETCH(bool, full);
    QFETCH(QString, reason);
    if (full) {
        disk = std::make_unique<FullDisk>();
        if (const QString why = disk->Mount(); !why.isEmpty())
            QSKIP(qPrintable(why));
        MakeFixture(disk->Path() + "/volume");
    }
    // The output window's log stays where there is room.
    OutputInformation::Instance()->SetLogFile(logs.filePath("TestLog.txt"));
    downsampleLevels = 2;
    if (full)
        WriteRealImage();
    else
        VolumeFixture::WriteFile(VolumeFixture::WriteImages(slice, {}).absoluteFilePath("a.png"), "not an image");
    QCOMPARE(Run(slice), QProcess::NormalExit);
    if (full)
        QVERIFY(disk->Fill(0));
    QVERIFY(RunQueue());

    const QString target = slice->mosaicDir + "/C01/002/a.png";
    try {
        ReportBoundary::RethrowPending();
        QFAIL("no report");
    } catch (const QString& report) {
        QCOMPARE(report, "The tool failed to complete successfully, the reason was:\n\n"
                             + (full ? reason.arg(QDir::toNativeSeparators(target)) : reason));
    }
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(Marker()));
    QVERIFY(!Recorded());
}

// A cancel reaches the worker while the converts it already sent are still
// on their way to the queue: none of them is queued.
void TestPyramidTool::canceledBuildQueuesNothingMore_data()
{
    QTest::addColumn<bool>("workDone");
    QTest::newRow("while the build runs") << false;
    QTest::newRow("once the build has sent everything") << true;
}

void TestPyramidTool::canceledBuildQueuesNothingMore()
{
    QFETCH(bool, workDone);
    VolumeFixture::WriteImages(slice, {"a.png", "b.png", "c.png"});
    PyramidTool tool;
    // The levels are announced before any convert is sent.
    connect(&tool, &InternalTool::AddDownsamples, this, [&tool, workDone]() {
        if (workDone)
            tool.wait();
        tool.Cancel();
    });
    std::unique_ptr<QueuedTask> task(BuildTask(slice));

    QCOMPARE(RunInternalTool(&tool, *task), QProcess::CrashExit);
    QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
    QVERIFY(RunQueue());
    QVERIFY(!QFileInfo::exists(Marker()));
    QVERIFY(!Recorded());
}

// Cancelled through the queue after it had sent everything, the build ends
// as cancelled and failed, so the batch behind it is questioned.
void TestPyramidTool::canceledBuildEndsAsCancelled()
{
    VolumeFixture::WriteImages(slice, {"a.png", "b.png"});
    QStringList questions;
    UserDialogs::SetHandler([&questions](const UserDialogs::Request& request) {
        questions << request.title + ": " + request.text.section(QLatin1Char('.'), 0, 0);
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Yes;
        return answer;
    });
    auto* tool = new PyramidTool;
    connect(tool, &InternalTool::AddDownsamples, this, [this, tool]() {
        tool->wait();
        fixture->gui->KillProcess();
    });
    std::unique_ptr<QueuedTask> build(BuildTask(slice));
    fixture->gui->QueueFunction(tool, build->arguments, "pyramid", alias, {slice}, build->outputValues, -1);
    // A task that needs every processor waits behind the build.
    Tool* whole = fixture->AddTool(99, "Whole machine");
    whole->numberOfThreads = -1;
    fixture->gui->QueueProcess("true", {}, "waiting", whole->GetAlias(0), {}, {}, -1);

    QVERIFY(RunQueue());
    QCOMPARE(questions, QStringList{"Cancel batch?: A previous tool was cancelled"});
    QVERIFY(!QFileInfo::exists(slice->mosaicDir + "/C01/002/a.png"));
    QVERIFY(!QFileInfo::exists(Marker()));
    QVERIFY(!Recorded());
}

// A shape planted where a level directory goes: no directory is made
// through it, and no loose file moved or level image written through it.
void TestPyramidTool::hostileLevelDirectory_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QString>("level");
    for (const char* level : {"001", "002"}) {
        const QByteArray prefix = QByteArray(level) + ", ";
        QTest::newRow((prefix + "dangling link").constData()) << int(HostileFixture::DANGLING_LINK) << level;
        QTest::newRow((prefix + "linked directory").constData()) << int(HostileFixture::LINKED_DIRECTORY) << level;
        QTest::newRow((prefix + "link to root").constData()) << int(HostileFixture::ROOT_LINK) << level;
    }
}

void TestPyramidTool::hostileLevelDirectory()
{
    QFETCH(int, shape);
    QFETCH(QString, level);
    HostileFixture hostile;
    downsampleLevels = 2;
    // A fresh volume: the loose image would move into level 001.
    Volume::currentChannel.clear();
    Volume::currentDownsample.clear();
    const QDir dir(slice->mosaicDir);
    VolumeFixture::WriteImage(dir.absoluteFilePath("a.png"));
    hostile.Plant(fixture->Root().absolutePath(), "0001-0001/C01/" + level, shape);

    QCOMPARE(Run(slice), QProcess::CrashExit);
    QVERIFY(RunQueue());

    QVERIFY(hostile.OutsideUnchanged());
    QVERIFY(dir.exists("a.png"));
    QVERIFY(!QFileInfo::exists(Marker()));
    QVERIFY(!messages.isEmpty());
    QVERIFY2(messages.first().startsWith("Could not create downsampled level " + level + ".\n"),
             qPrintable(messages.first()));
}

// A shape planted where convert writes a level image: convert writes a fresh
// name, which replaces the shape once whole; nothing outside changes.
void TestPyramidTool::hostileLevelImage_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddWriteShapeRows();
}

void TestPyramidTool::hostileLevelImage()
{
    QFETCH(int, shape);
    HostileFixture hostile;
    downsampleLevels = 2;
    WriteRealImage();
    QVERIFY(QDir(slice->mosaicDir).mkpath("C01/002"));
    const QString target = slice->mosaicDir + "/C01/002/a.png";
    hostile.Plant(fixture->Root().absolutePath(), target, shape);

    QCOMPARE(Run(slice), QProcess::NormalExit);
    QVERIFY(RunQueue());

    QVERIFY(hostile.OutsideUnchanged());
    const QFileInfo level(slice->mosaicDir + "/C01/002/a.png");
    QVERIFY(level.isFile() && !level.isSymLink());
    QCOMPARE(QImage(level.filePath()).size(), QSize(32, 24));
    QVERIFY(QFileInfo::exists(Marker()));
}

// An image list may name a FIFO, which convert would wait on forever.
void TestPyramidTool::fifoImageRefused()
{
    const QDir full = VolumeFixture::WriteImages(slice, {});
    VolumeFixture::WriteFile(full.absoluteFilePath("Images.xml"),
                             "<Images root=\".\"><Image>a.png</Image></Images>");
    slice->imageDirs["C01"]["001"] = full.absoluteFilePath("Images.xml");
    HostileFixture hostile;
    hostile.Plant(full.absolutePath(), "a.png", HostileFixture::FIFO);

    QCOMPARE(Run(slice), QProcess::CrashExit);
    QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains("is not a regular file"), qPrintable(messages.first()));
}

// A directory where a level image goes is somebody's data: it is neither
// removed nor written into.
void TestPyramidTool::directoryAtLevelImageRefused()
{
    downsampleLevels = 2;
    VolumeFixture::WriteImages(slice, {"a.png"});
    QVERIFY(QDir(slice->mosaicDir).mkpath("C01/002/a.png"));
    VolumeFixture::WriteFile(slice->mosaicDir + "/C01/002/a.png/kept.txt", "kept");

    QCOMPARE(Run(slice), QProcess::CrashExit);

    QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
    QVERIFY(QFileInfo::exists(slice->mosaicDir + "/C01/002/a.png/kept.txt"));
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith("The level image " + slice->mosaicDir + "/C01/002/a.png cannot be written"),
             qPrintable(messages.first()));
}

// A level directory swapped for a link while its converts wait in the queue:
// the place is taken when convert starts, so nothing is written through the
// link, the build is not marked done, and the real directory keeps no
// half-made name.
void TestPyramidTool::levelDirectorySwappedWhileQueued()
{
    HostileFixture hostile;
    downsampleLevels = 2;
    WriteRealImage();
    QCOMPARE(Run(slice), QProcess::NormalExit);
    QTRY_COMPARE(fixture->gui->QueuedTaskCount(), 1);
    const QString aside = hostile.SwapForLink(slice->mosaicDir + "/C01/002");
    QVERIFY(!aside.isEmpty());

    RunQueue();
    ReportBoundary::ClearPending();
    QVERIFY(hostile.OutsideUnchanged());
    QVERIFY(!QFileInfo::exists(Marker()));
    QVERIFY(!Recorded());
    QCOMPARE(QDir(aside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Loose files move only within the volume, also where an image list places
// the full-size images outside it.
void TestPyramidTool::looseFileNeverLeavesTheVolume()
{
    HostileFixture hostile;
    downsampleLevels = 2;
    Volume::currentChannel.clear();
    Volume::currentDownsample.clear();
    const QDir dir(slice->mosaicDir);
    QVERIFY(dir.mkpath("C01/001"));
    VolumeFixture::WriteFile(dir.absoluteFilePath("C01/001/Images.xml"),
                             "<Images root=\"" + QFile::encodeName(hostile.Outside()) + "/linked\"/>");
    slice->imageDirs["C01"]["001"] = dir.absoluteFilePath("C01/001/Images.xml");
    VolumeFixture::WriteImage(dir.absoluteFilePath("a.png"));

    QCOMPARE(Run(slice), QProcess::CrashExit);

    QVERIFY(hostile.OutsideUnchanged());
    QVERIFY(dir.exists("a.png"));
    QVERIFY(!messages.isEmpty());
    QVERIFY2(messages.first().startsWith("Could not move a.png to the correct pyramid location.\n"),
             qPrintable(messages.first()));
}

// The GUI thread records on the slice while the build runs, so the worker
// registers the levels it made there through a call queued after the levels
// are announced: until the call arrives the slice is as it was. The worker's
// copy knows them at once and lists the full-size images of a channel the
// slice had no directory of.
void TestPyramidTool::levelsReachTheSliceOnTheGuiThread()
{
    downsampleLevels = 3;
    const QDir full(slice->mosaicDir + "/C01/001");
    QVERIFY(full.mkpath("."));
    VolumeFixture::WriteImage(full.absoluteFilePath("a.png"));
    PyramidTool tool;
    QStringList whileRunning{"not announced"};
    connect(&tool, &InternalTool::AddDownsamples, this, [this, &tool, &whileRunning]() {
        tool.wait();
        whileRunning = slice->validDirectories.value("C01");
    });

    QCOMPARE(Run(slice, &tool), QProcess::NormalExit);

    QCOMPARE(whileRunning, QStringList());
    QCOMPARE(slice->validDirectories.value("C01"), (QStringList{"001", "002", "004"}));
    // The window's downsample selector offers the new levels once the run is over.
    QComboBox* selector = fixture->gui->downsampleComboBox;
    QStringList offered;
    for (int i = 0; i < selector->count(); ++i)
        offered.append(selector->itemText(i));
    QCOMPARE(offered, (QStringList{"001", "002", "004"}));
    const QString level = slice->mosaicDir + "/C01/%1/a.png";
    QCOMPARE(QueuedConverts(), (QStringList{level.arg("001") + " -> " + level.arg("004"),
                                            level.arg("001") + " -> " + level.arg("002")}));
}

// What the GUI thread changes once the build has started does not reach
// the worker, which reads the slice's directories and the volume root as
// they were at the start.
void TestPyramidTool::workerReadsWhatStartCopied_data()
{
    QTest::addColumn<bool>("moveRoot");
    QTest::newRow("slice directory") << false;
    QTest::newRow("volume root") << true;
}

void TestPyramidTool::workerReadsWhatStartCopied()
{
    QFETCH(bool, moveRoot);
    downsampleLevels = 2;
    VolumeFixture::WriteImages(slice, {"a.png"});
    const QString sliceDir = slice->mosaicDir;
    const QDir elsewhere(fixture->Root().absoluteFilePath("elsewhere"));
    QVERIFY(elsewhere.mkpath("."));
    ChangedAfterStart tool([this, moveRoot, &elsewhere]() {
        if (moveRoot)
            fixture->volume->volumeDir = elsewhere;
        else
            slice->mosaicDir = elsewhere.absolutePath();
    });

    const QProcess::ExitStatus status = Run(slice, &tool);
    fixture->volume->volumeDir = fixture->Root();
    slice->mosaicDir = sliceDir;

    QCOMPARE(status, QProcess::NormalExit);
    QCOMPARE(messages, QStringList());
    QCOMPARE(QDir(sliceDir + "/C01").entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"001", "002"}));
    QCOMPARE(elsewhere.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(QueuedConverts(), QStringList{sliceDir + "/C01/001/a.png -> " + sliceDir + "/C01/002/a.png"});
}

// The volume is taken when the build starts; without one the run fails
// with the reason and makes nothing.
void TestPyramidTool::noVolumeFailsTheRun()
{
    VolumeFixture::WriteImages(slice, {"a.png"});
    fixture->volume->volumeOpen = false;
    const QProcess::ExitStatus status = Run(slice);
    fixture->volume->volumeOpen = true;

    QCOMPARE(status, QProcess::CrashExit);
    QCOMPARE(messages, QStringList{"No volume loaded!  Create a new volume or load an existing one."});
    QCOMPARE(QDir(slice->mosaicDir + "/C01").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"001"});
    QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
}

// A slice not yet read whose index file does not read is told of once: it
// is read where it lives when the build starts, and neither the worker's
// copy nor a later read of the slice tells of it again. A file that does not
// open fails the run; one that opens but is no XML leaves it to go on.
void TestPyramidTool::unreadableIndexFileToldOnce_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QProcess::ExitStatus>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("report");
    QTest::newRow("no XML") << true << QProcess::NormalExit << QString()
                            << "Could not read %1: Start tag expected. (line 1, column 1).";
    QTest::newRow("a directory") << false << QProcess::CrashExit << "Cannot open file: %1 is not a regular file."
                                 << QString();
}

void TestPyramidTool::unreadableIndexFileToldOnce()
{
    QFETCH(bool, opens);
    QFETCH(QProcess::ExitStatus, status);
    QFETCH(QString, message);
    QFETCH(QString, report);
    downsampleLevels = 2;
    VolumeFixture::WriteImages(slice, {});
    if (opens)
        VolumeFixture::WriteFile(slice->savePath, "not xml");
    else
        QVERIFY(QDir().mkpath(slice->savePath));
    slice->loaded = false;

    QCOMPARE(Run(slice), status);
    // Read again later on, as the window does when it needs the slice.
    try {
        slice->EnsureLoaded();
    } catch (const QString&) {
    }
    QCoreApplication::processEvents();

    QStringList reports;
    while (ReportBoundary::HasPending()) {
        try {
            ReportBoundary::RethrowPending();
        } catch (const QString& text) {
            reports << text;
        }
    }
    const auto told = [this](const QString& text) {
        return text.isEmpty() ? QStringList() : QStringList{text.arg(slice->savePath)};
    };
    QCOMPARE(messages, told(message));
    QCOMPARE(reports, told(report));
}

QTEST_MAIN(TestPyramidTool)
#include "tst_pyramidtool.moc"
