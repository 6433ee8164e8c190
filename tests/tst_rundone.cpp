// A run counts as done only where an index file records its outputs: a save
// stopped anywhere, even between its volume file and its index files, leaves
// no node that the tree, the strip or a tool run takes as done without them,
// and a tool run then does what is left; no save writes a run's record
// without the outputs it holds; a step with nothing to count on a volume is
// not shown as complete.
#include "batchreports.h"
#include "importrun.h"
#include "killmoments.h"
#include "volumefixture.h"
#include "writertool.h"

#include "door/filebatch.h"
#include "tools/outputinformation.h"
#include "tools/pipeline.h"
#include "workbench/userdialogs.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QProcess>
#include <QtTest>

#include <cstdio>

namespace {

const char* const childMode = "VORL_RUNDONE_CHILD";
const char* const childDir = "VORL_RUNDONE_DIR";
const QString volumeFileName = QStringLiteral("volume.VorlXml");
const QString channel = QStringLiteral("C01");
const int sectionCount = 8;
const int slicesPerSection = 3;
// A run every node has, with a file of its own, saved before.
const AliasType saved(3, 0);
// The writer's own alias, and the writer of the fixture that lives now
// (a fixture takes the tools along when it goes).
const AliasType writerRun(70, 0);
Tool* writer = nullptr;

QString Relative(Volume* volume, const QString& path)
{
    return volume->VolumeDir().relativeFilePath(path);
}

QString ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(no file)");
}

// The saved run on `node`, with its file holding the node's name.
void RecordSaved(VolumeIndex* node)
{
    VolumeFixture::AddRun(node, saved);
    VolumeFixture::WriteFile(QDir(node->mosaicDir).absoluteFilePath(QStringLiteral("%1.mosaic").arg(saved.Word())),
                             node->name.toUtf8());
}

// Sections of slices, each slice with the channel the writer reads, every
// node with the saved run; saved.
void Build(VolumeFixture& fixture)
{
    writer = ReadWriter();
    Volume* volume = fixture.volume;
    QVERIFY(volume->New(fixture.Root().absolutePath()));
    volume->AddChannels({channel});
    fixture.gui->RefreshDropdownDialogs();
    fixture.gui->SetSelectedChannels({channel});
    for (int s = 0; s < sectionCount; ++s) {
        Section* section = volume->CreateSection(QString());
        for (int l = 0; l < slicesPerSection; ++l) {
            Slice* slice = volume->CreateSlice(section, QString());
            slice->AddValidDirectories(channel, {QStringLiteral("001")});
            RecordSaved(slice);
        }
    }
    volume->savePath = fixture.Root().absoluteFilePath(volumeFileName);
    QVERIFY(volume->Save());
}

// Runs the writer, marked `mark`, as the window does on every slice.
QString RunWriter(VolumeFixture& fixture, const QByteArray& mark)
{
    qputenv("VORL_WRITER", mark);
    try {
        writer->Run(false, true, true);
    } catch (const QString& text) {
        return text;
    }
    if (!WaitForBatch(fixture.gui))
        return QStringLiteral("the writer did not end");
    return PendingReport();
}

// Every run and channel the slices of the open volume count as done as it
// opens, as "slice run channel": what a slice tool's progress and runs go
// by. (A section carries its slices' runs as a copy.)
QStringList Claimed(Volume* volume)
{
    QStringList claimed;
    for (const Slice* slice : volume->AllSlices()) {
        for (const ToolRun& run : slice->toolsRun) {
            for (const QString& key : run.outputValues.keys()) {
                if (slice->HasOutputs(run.aliasType, key))
                    claimed.append(QStringLiteral("%1 %2 %3").arg(slice->name).arg(run.aliasType.Word()).arg(key));
            }
        }
    }
    return claimed;
}

// What is wrong with a claim once the index files are read: the run's
// outputs on the channel, by name, and their files, by content. The saved
// run names the node's own file, holding its name; the writer's, the
// slice's grid.mosaic, holding its path and the mark of one of its runs.
QString ClaimDamage(Volume* volume, const QString& claim)
{
    const QStringList parts = claim.split(' ');
    VolumeIndex* node = nullptr;
    for (Slice* slice : volume->AllSlices()) {
        if (slice->name == parts.at(0))
            node = slice;
    }
    if (!node)
        return claim + QStringLiteral(": no such slice");
    const AliasType alias = AliasType::FromWord(parts.at(1).toUInt());
    const QStringList paths = node->GetOutputPaths(alias, parts.at(2), true, false);
    const QDir dir(node->mosaicDir);
    if (alias == saved) {
        const QString file = dir.absoluteFilePath(QStringLiteral("%1.mosaic").arg(saved.Word()));
        if (paths != QStringList{file} || ReadFile(file) != node->name)
            return claim + QStringLiteral(": names %1").arg(paths.join(' '));
        return QString();
    }
    const QString file = dir.absoluteFilePath(QStringLiteral("grid.mosaic"));
    const QString content = ReadFile(file);
    if (paths != QStringList{file}
        || (content != Relative(volume, file) + " 1" && content != Relative(volume, file) + " 2"))
        return claim + QStringLiteral(": names %1 (%2)").arg(paths.join(' '), content);
    return QString();
}

// What is wrong with the volume at `path` as it opens: a run counted done
// before the index files are read whose outputs they do not record; then,
// through the window's own command, the writer run where it is not done,
// and any slice without the writer's output recorded afterwards.
QString Damage(const QString& path)
{
    QStringList damage;
    UserDialogs::SetHandler([&damage](const UserDialogs::Request& request) {
        damage.append(QStringLiteral("box %1: %2").arg(request.title, request.text));
        return UserDialogs::Answer();
    });
    VolumeFixture fixture;
    writer = ReadWriter();
    Volume* volume = fixture.volume;
    try {
        if (!volume->OpenVolume(path))
            return QStringLiteral("does not open");
    } catch (const QString& report) {
        return QStringLiteral("does not open: ") + report;
    }
    const QStringList claimed = Claimed(volume);
    for (const QString& claim : claimed) {
        const QString wrong = ClaimDamage(volume, claim);
        if (!wrong.isEmpty())
            damage.append(QStringLiteral("counted done: ") + wrong);
    }
    // Only what is not done runs; a run that says everything is up to
    // date must be right.
    cleanType = 2;
    const QString said = RunWriter(fixture, "2");
    cleanType = 0;
    if (!said.isEmpty() && !said.contains(QStringLiteral("The selected slices are up to date.")))
        damage.append(QStringLiteral("the writer: ") + said);
    for (Slice* slice : volume->AllSlices()) {
        const QString wrong = ClaimDamage(volume, QStringLiteral("%1 %2 %3").arg(slice->name).arg(writerRun.Word()).arg(channel));
        if (!wrong.isEmpty())
            damage.append(QStringLiteral("after the writer ran: ") + wrong);
    }
    ReportBoundary::ClearPending();
    return damage.join('\n');
}

// The edit a later save writes: the writer run on every slice; with
// `clean`, the saved run taken from the slices of every other section too.
void RunAndEdit(VolumeFixture& fixture, bool clean)
{
    const QString said = RunWriter(fixture, "1");
    QVERIFY2(said.isEmpty(), qPrintable(said));
    if (!clean)
        return;
    // Every slice of every other section, with the section's copy.
    const ToolRun run(saved, {}, false);
    for (int s = 0; s < sectionCount; s += 2) {
        Section* section = fixture.volume->sections.at(s);
        for (Slice* slice : std::as_const(section->slices))
            slice->RemoveToolRun(run);
        section->RemoveToolRun(run);
        section->sliceRunCounts.remove(saved);
    }
}

void Say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// The kill test's child: opens the saved volume in `dir`, runs the writer
// and saves; says "ready" once every file of the save is written, before the
// first goes in place, and "done <ms>" after the save.
int RunChild(const QString& dir)
{
    UserDialogs::SetHandler([](const UserDialogs::Request& request) {
        std::printf("box: %s\n", qPrintable(request.text));
        return UserDialogs::Answer();
    });
    VolumeFixture fixture;
    writer = ReadWriter();
    if (!fixture.volume->OpenVolume(QDir(dir).absoluteFilePath(volumeFileName)))
        return 2;
    const QString said = RunWriter(fixture, "1");
    if (!said.isEmpty()) {
        std::printf("error: %s\n", qPrintable(said));
        return 3;
    }
    QElapsedTimer timer;
    FileDoor::Batch::SetStageHook([&timer](int stage) {
        if (stage == -1) {
            timer.start();
            Say("ready");
        }
    });
    try {
        fixture.volume->Save();
    } catch (const QString& text) {
        std::printf("error: %s\n", qPrintable(text));
        return 3;
    }
    std::printf("done %lld\n", timer.elapsed());
    std::fflush(stdout);
    return 0;
}

// Processes events until nothing of the window's runs or steps is left;
// rethrows reports.
void WaitForPipeline(VolumeFixture& fixture)
{
    QElapsedTimer timer;
    timer.start();
    VorlGui* gui = fixture.gui;
    while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0 || fixture.volume->GetPipeline()->IsRunning()) {
        if (timer.hasExpired(120000))
            throw QStringLiteral("the steps did not end in time");
        ReportBoundary::ProcessEvents(20);
    }
    ReportBoundary::ProcessEvents(0);
}

// Every run of every node, read from its index file where it was not, with
// the files its outputs name and whether each is there, one line per node.
QString RunsWithFiles(Volume* volume)
{
    QStringList lines;
    const QDir root = volume->VolumeDir();
    for (Section* section : std::as_const(volume->sections)) {
        for (VolumeIndex* node : QList<VolumeIndex*>{section} + VolumeIndex::ToIndexList(section->slices)) {
            node->EnsureLoaded();
            QStringList runs;
            for (const ToolRun& run : std::as_const(node->toolsRun)) {
                if (run.aliasType.Type() == 0)
                    continue;
                QStringList files;
                for (const QString& path : node->GetOutputPaths(run.aliasType, channel, true, false))
                    files.append(root.relativeFilePath(path) + (QFileInfo::exists(path) ? "" : " (missing)"));
                runs.append(QStringLiteral("%1.%2 [%3]").arg(run.aliasType.Type()).arg(run.aliasType.Id()).arg(files.join(' ')));
            }
            // In the order of the tools: a volume opened again orders the
            // records by its pipeline.
            runs.sort();
            lines.append((node->indexType == VolumeIndex::SECTION ? "section " : "slice ") + node->name + ": "
                         + runs.join(", "));
        }
    }
    return lines.join('\n');
}

} // namespace

class TestRunDone : public QObject
{
    Q_OBJECT

private slots:
    void everyStageOfASaveCountsOnlyRecordedRuns_data();
    void everyStageOfASaveCountsOnlyRecordedRuns();
    void killedSaveCountsOnlyRecordedRuns();
    void runListedWithoutItsOutputsRunsAgain();
    void removedStepsKeepTheirRunsOutputs_data();
    void removedStepsKeepTheirRunsOutputs();
    void stepWithNothingToCountIsNotComplete_data();
    void stepWithNothingToCountIsNotComplete();

private:
    QTemporaryDir work;
};

void TestRunDone::everyStageOfASaveCountsOnlyRecordedRuns_data()
{
    QTest::addColumn<bool>("clean");
    QTest::newRow("a tool run on every slice") << false;
    QTest::newRow("a tool run, another run cleaned on every other section") << true;
}

// The files as a save stopped between any two of its stages leaves them:
// each copy is what a kill there leaves, since a save writes every file
// aside before the first goes in place.
void TestRunDone::everyStageOfASaveCountsOnlyRecordedRuns()
{
    QFETCH(bool, clean);
    QTemporaryDir copies;
    int stage = 0;
    {
        VolumeFixture fixture;
        Build(fixture);
        RunAndEdit(fixture, clean);
        FileDoor::Batch::SetStageHook([&](int) {
            VolumeFixture::CopyTree(fixture.Root().absolutePath(), copies.filePath(QString::number(stage++)));
        });
        const bool savedWell = fixture.volume->Save();
        FileDoor::Batch::SetStageHook({});
        QVERIFY(savedWell);
    }
    QVERIFY(stage >= 3);
    for (int copy = 0; copy < stage; ++copy) {
        const QString found = Damage(QDir(copies.filePath(QString::number(copy))).absoluteFilePath(volumeFileName));
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("stopped after stage %1 of %2:\n%3").arg(copy).arg(stage).arg(found)));
    }
}

// A save killed at moments drawn over the length of its renames, measured
// on one that ran to its end.
void TestRunDone::killedSaveCountsOnlyRecordedRuns()
{
    const QString base = work.filePath(QStringLiteral("base"));
    {
        VolumeFixture fixture(base);
        Build(fixture);
    }
    const auto start = [&](QProcess& child, const QString& dir) {
        VolumeFixture::CopyTree(base, dir);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childMode, QStringLiteral("1"));
        environment.insert(childDir, dir);
        StartUntilReady(child, environment);
    };

    const QString whole = work.filePath(QStringLiteral("whole"));
    QProcess unkilled;
    start(unkilled, whole);
    QVERIFY(unkilled.waitForFinished(60000));
    const QByteArray output = unkilled.readAll();
    QVERIFY2(output.startsWith("done "), output.constData());
    QCOMPARE(Damage(QDir(whole).absoluteFilePath(volumeFileName)), QString());
    KillMoments moments(83u, "done");
    QVERIFY(moments.Measure(output));

    const int most = qEnvironmentVariableIsSet("VORL_RUNDONE_ROUNDS") ? qEnvironmentVariableIntValue("VORL_RUNDONE_ROUNDS") : 12;
    KillRounds rounds(3, most, 1);
    int round = 0;
    for (; rounds.Another(round, moments.AnyMidway()); ++round) {
        const QString dir = work.filePath(QString::number(round));
        QProcess child;
        start(child, dir);
        moments.WaitForMoment();
        child.kill();
        child.waitForFinished(60000);
        moments.Killed(child.readAll());
        QVERIFY2(WaitUntilUnlocked(dir), qPrintable(QStringLiteral("round %1: the killed child's lock stayed").arg(round)));
        const QString found = Damage(QDir(dir).absoluteFilePath(volumeFileName));
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(found)));
        QDir(dir).removeRecursively();
    }
    qInfo("%s; %s", qPrintable(rounds.Summary(round)), qPrintable(moments.Summary()));
    QVERIFY2(moments.AnyMidway(), qPrintable(moments.Summary()));
}

// What a save stopped after its volume file and before its index files left
// where the volume file named the new runs' channels first (as an older
// build wrote it): the volume file of the later save over the index files
// of the earlier. Once its index file is read, a slice counts no run done
// that the file does not record, and the writer runs there again.
void TestRunDone::runListedWithoutItsOutputsRunsAgain()
{
    const QString earlier = work.filePath(QStringLiteral("earlier"));
    const QString later = work.filePath(QStringLiteral("later"));
    {
        VolumeFixture fixture(later);
        Build(fixture);
        VolumeFixture::CopyTree(later, earlier);
        RunAndEdit(fixture, false);
        QVERIFY(fixture.volume->Save());
    }
    QFile::remove(QDir(earlier).absoluteFilePath(volumeFileName));
    QVERIFY(QFile::copy(QDir(later).absoluteFilePath(volumeFileName), QDir(earlier).absoluteFilePath(volumeFileName)));

    UserDialogs::SetHandler([](const UserDialogs::Request& request) {
        qWarning("box %s: %s", qPrintable(request.title), qPrintable(request.text));
        return UserDialogs::Answer();
    });
    VolumeFixture fixture;
    writer = ReadWriter();
    Volume* volume = fixture.volume;
    QVERIFY(volume->OpenVolume(QDir(earlier).absoluteFilePath(volumeFileName)));
    QStringList done;
    for (Slice* slice : volume->AllSlices()) {
        slice->EnsureLoaded();
        if (slice->HasOutputs(writerRun, QStringLiteral("*")))
            done.append(slice->name);
    }
    QCOMPARE(done, QStringList());
    cleanType = 2;
    const QString said = RunWriter(fixture, "2");
    cleanType = 0;
    QCOMPARE(said, QString());
    for (Slice* slice : volume->AllSlices())
        QCOMPARE(ClaimDamage(volume, QStringLiteral("%1 %2 %3").arg(slice->name).arg(writerRun.Word()).arg(channel)), QString());
}

void TestRunDone::removedStepsKeepTheirRunsOutputs_data()
{
    QTest::addColumn<bool>("reopened");
    QTest::addColumn<int>("secondRemoved");
    QTest::newRow("the step that ran before removed") << false << 0;
    QTest::newRow("the step that ran between removed") << false << 1;
    QTest::newRow("after opening again, the step that ran before removed") << true << 0;
    QTest::newRow("after opening again, the step that ran between removed") << true << 1;
}

// Sections of the assembled-image layout each hold one slice, in their own
// directory, whose runs they carry. Steps removed from the pipeline between
// and after runs leave every record with the files it names, each record
// once, in memory and as a save writes it.
void TestRunDone::removedStepsKeepTheirRunsOutputs()
{
    QFETCH(bool, reopened);
    QFETCH(int, secondRemoved);
    // The stand-ins of the tools directory, not the writer's programs.
    toolsInPath = false;
    QTemporaryDir dir;
    QTemporaryDir logDir;
    const QString file = QDir(dir.path()).absoluteFilePath(QStringLiteral("root/") + volumeFileName);
    QString inMemory;
    {
        auto fixture = std::make_unique<VolumeFixture>(dir.filePath(QStringLiteral("root")));
        fixture->gui->Initialize();
        OutputInformation::Instance()->SetLogFile(logDir.filePath("log.txt"));
        QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
        const ImportRun import = RunImport(*fixture, this,
                                           {"-importDirs", QStringLiteral(VORL_TESTDATA_DIR "/assembled"),
                                            "-importType", "Assembled Images"});
        QVERIFY2(import.finished && import.status == QProcess::NormalExit, qPrintable(import.output));
        fixture->volume->savePath = file;
        try {
            Pipeline* pipeline = fixture->volume->GetPipeline();
            pipeline->AliasAt(0)->Run(false, true, true);
            WaitForPipeline(*fixture);
            pipeline->AliasAt(1)->Run(false, true, true);
            WaitForPipeline(*fixture);
            if (reopened) {
                QVERIFY(fixture->volume->Save());
                fixture = std::make_unique<VolumeFixture>(dir.filePath(QStringLiteral("root")));
                fixture->gui->Initialize();
                QVERIFY(fixture->volume->OpenVolume(file));
                pipeline = fixture->volume->GetPipeline();
            }
            // The first step out, the third (now second) run, then another
            // step out.
            pipeline->RemoveAlias(0);
            pipeline->AliasAt(1)->Run(false, true, true);
            WaitForPipeline(*fixture);
            pipeline->RemoveAlias(secondRemoved);
            inMemory = RunsWithFiles(fixture->volume);
            QVERIFY(fixture->volume->Save());
        } catch (const QString& text) {
            QFAIL(qPrintable(text));
        }
    }
    QVERIFY2(!inMemory.contains("missing") && !inMemory.contains("[]"), qPrintable(inMemory));
    for (const QString& line : inMemory.split('\n'))
        QVERIFY2(line.count(", ") == 2, qPrintable(line));
    VolumeFixture opened(dir.filePath(QStringLiteral("root")));
    opened.gui->Initialize();
    QVERIFY(opened.volume->OpenVolume(file));
    QCOMPARE(RunsWithFiles(opened.volume), inMemory);
}

void TestRunDone::stepWithNothingToCountIsNotComplete_data()
{
    QTest::addColumn<int>("sections");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("a volume whose pipeline never ran, no channel ticked") << 3 << false;
    QTest::newRow("no section") << 0 << true;
    // The steps that register a section to the one before have none to run.
    QTest::newRow("one section") << 1 << true;
}

// The strip on a volume whose pipeline never ran: no step that records
// outputs shows as complete, also where it has nothing to do.
void TestRunDone::stepWithNothingToCountIsNotComplete()
{
    QFETCH(int, sections);
    QFETCH(bool, ticked);
    VolumeFixture fixture;
    fixture.gui->Initialize();
    Volume* volume = fixture.volume;
    QVERIFY(volume->New(fixture.Root().absolutePath()));
    volume->AddChannels({channel});
    fixture.gui->RefreshDropdownDialogs();
    fixture.gui->SetSelectedChannels(ticked ? QStringList{channel} : QStringList());
    for (int s = 0; s < sections; ++s) {
        Section* section = volume->CreateSection(QString());
        volume->CreateSlice(section, QString());
        volume->CreateSlice(section, QString());
    }
    Pipeline* pipeline = volume->GetPipeline();
    QCOMPARE(pipeline->aliasList.size(), 7);
    pipeline->RefreshProgress();
    QStringList complete;
    for (const ToolAlias* step : std::as_const(pipeline->aliasList)) {
        QVERIFY(step->progressBar && step->iconLabel);
        if (step->iconLabel->isEnabled() || step->progressBar->toolTip() != QStringLiteral("0%"))
            complete.append(step->BaseTool()->name + ' ' + step->progressBar->toolTip());
    }
    QCOMPARE(complete, QStringList());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childMode))
        return RunChild(qEnvironmentVariable(childDir));
    TestRunDone test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rundone.moc"
