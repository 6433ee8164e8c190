// Tool runs of two windows on one volume: a run starts, puts its output in
// place and is recorded only where nothing that another window saved since
// this one read the volume stands in its way, and says so in words where it
// does. The other window is a second process on the same volume.
#include "batchreports.h"
#include "modaldriver.h"
#include "otherwindow.h"
#include "volumefixture.h"
#include "writertool.h"

#include "door/volumelock.h"
#include "volume/snapshotrestore.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace OtherWindow;

class TestToolRunWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void runStartsOnlyWhereNothingStandsInTheWay_data();
    void runStartsOnlyWhereNothingStandsInTheWay();
    void staleWindowDropsTheRestOfItsBatch();
    void taskEndsOnlyWhereNothingStandsInTheWay_data();
    void taskEndsOnlyWhereNothingStandsInTheWay();
    void saveKeepsTheOtherFilesRunOfTheSameTool();
    void restoreKeepsRunsSavedSince_data();
    void restoreKeepsRunsSavedSince();

private:
    // One section with the slices 0001-0001 and 0001-0002, saved; with
    // `ownRun`, the writer has run on the first slice as "A1" and that is
    // saved too.
    void BuildAndSave(bool ownRun);
    // The other window's work, run to its end.
    void Other(const QByteArray& mode, const QString& slice);
    QString File() const { return fixture->Root().absoluteFilePath(QStringLiteral("volume.VorlXml")); }
    QString Target() const { return QDir(slice->mosaicDir).absoluteFilePath(QStringLiteral("grid.mosaic")); }
    // What the writer of `mark` writes there when it is given the path.
    QByteArray Written(const QString& mark) const
    {
        return (fixture->Root().relativeFilePath(Target()) + QLatin1Char(' ') + mark).toUtf8();
    }
    // The refusals, as the window words them.
    QString StaleText() const;
    QString OtherRunText() const;

    std::unique_ptr<VolumeFixture> fixture;
    Tool* writer = nullptr;
    Slice* slice = nullptr;
};

void TestToolRunWindows::init()
{
    fixture = std::make_unique<VolumeFixture>(QStringLiteral("volume"));
    fixture->gui->Initialize();
    writer = ReadWriter();
    ReportBoundary::ClearPending();
}

void TestToolRunWindows::cleanup()
{
    UserDialogs::SetHandler({});
    fixture.reset();
    qunsetenv("VORL_WRITER");
    ReportBoundary::ClearPending();
}

void TestToolRunWindows::BuildAndSave(bool ownRun)
{
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    Section* section = volume->CreateSection(QString());
    for (int l = 0; l < 2; ++l)
        volume->CreateSlice(section, QString())->AddValidDirectories(QStringLiteral("C01"), {QStringLiteral("001")});
    volume->channelList = {QStringLiteral("C01")};
    volume->downsampleList = {QStringLiteral("001")};
    volume->savePath = File();
    slice = section->slices.first();
    QCOMPARE(slice->name, QStringLiteral("0001-0001"));
    if (ownRun) {
        qputenv("VORL_WRITER", "A1");
        RunWriter(*fixture, writer, slice);
        QVERIFY(WaitForBatch(fixture->gui));
        QCOMPARE(PendingReport(), QString());
        QCOMPARE(Content(Target()), Written(QStringLiteral("A1")));
    }
    QVERIFY(volume->Save());
    qputenv("VORL_WRITER", "A2");
}

void TestToolRunWindows::Other(const QByteArray& mode, const QString& slice)
{
    Start(mode, File(), slice);
}

QString TestToolRunWindows::StaleText() const
{
    return QStringLiteral("The volume file %1 was changed on disk since this window opened or saved it, perhaps by "
                          "another window on the same volume, whose runs may name the files this one writes.  Open the "
                          "volume again to see what it holds now (this window's unsaved changes are then dropped), or "
                          "save it under another name with Save As, before running tools.")
        .arg(QDir::toNativeSeparators(File()));
}

QString TestToolRunWindows::OtherRunText() const
{
    return QStringLiteral("The index file %1 holds a run of Writer that names %2, saved there through another volume "
                          "file of this volume (perhaps in another window).  Run the tool through that file, or clean "
                          "that run there first.")
        .arg(QDir::toNativeSeparators(slice->savePath), QDir::toNativeSeparators(Target()));
}

// Whether the writer starts: not in a window whose volume file another
// window saved since, asked to run or queued before; not over an output that
// a run of another volume file names; yet a run this window saved may be
// redone beside another file's runs.
void TestToolRunWindows::runStartsOnlyWhereNothingStandsInTheWay_data()
{
    QTest::addColumn<bool>("ownRun");
    QTest::addColumn<bool>("queuedBefore");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<QString>("otherSlice");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("writtenBy");
    QTest::newRow("stale window asked to run") << false << false << QByteArray("run") << "0001-0001" << "run"
                                               << "B";
    QTest::newRow("stale window's queued run") << false << true << QByteArray("run") << "0001-0001" << "stale"
                                               << "B";
    QTest::newRow("another file's run names the output")
        << false << false << QByteArray("save as and run") << "0001-0001" << "other" << "B";
    QTest::newRow("own saved run redone beside another file's run")
        << true << false << QByteArray("save as and run") << "0001-0002" << "" << "A2";
}

void TestToolRunWindows::runStartsOnlyWhereNothingStandsInTheWay()
{
    QFETCH(bool, ownRun);
    QFETCH(bool, queuedBefore);
    QFETCH(QByteArray, other);
    QFETCH(QString, otherSlice);
    QFETCH(QString, refused);
    QFETCH(QString, writtenBy);
    BuildAndSave(ownRun);
    if (queuedBefore)
        RunWriter(*fixture, writer, slice, false);
    Other(other, otherSlice);
    const int runsBefore = fixture->volume->totalRuns;

    if (refused == "run") {
        try {
            RunWriter(*fixture, writer, slice);
            QFAIL("a stale window queued a run");
        } catch (const QString& text) {
            QCOMPARE(text, "Writer was not run.  " + StaleText());
        }
        QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
    } else {
        if (queuedBefore)
            fixture->gui->RunQueue();
        else
            RunWriter(*fixture, writer, slice);
        QVERIFY(WaitForBatch(fixture->gui));
    }
    const QString failed = "The tool failed to complete successfully, the reason was:\n\n" + writer->processName
                           + " was not started.  ";
    if (refused == "stale")
        QCOMPARE(PendingReport(), failed + StaleText());
    else if (refused == "other")
        QCOMPARE(PendingReport(), failed + OtherRunText());
    else
        QCOMPARE(PendingReport(), QString());
    QCOMPARE(Content(Target()), Written(writtenBy));
    QCOMPARE(fixture->volume->totalRuns, runsBefore + (refused.isEmpty() ? 1 : 0));
}

// A batch queued before the other window saved stops at its first task:
// every other would be refused alike, and the window asks nothing about it.
void TestToolRunWindows::staleWindowDropsTheRestOfItsBatch()
{
    BuildAndSave(false);
    Slice* second = fixture->volume->FindSection(QStringLiteral("0001"))->slices.at(1);
    RunWriter(*fixture, writer, slice, false);
    RunWriter(*fixture, writer, second, false);
    QCOMPARE(fixture->gui->QueuedTaskCount(), 2);
    Other("run", slice->name);

    runMode = RUN_NORMAL;
    QStringList asked;
    UserDialogs::SetHandler([&asked](const UserDialogs::Request& request) {
        asked.append(request.title);
        UserDialogs::Answer reply;
        reply.button = QMessageBox::No;
        return reply;
    });
    ModalCloser closer;
    fixture->gui->RunQueue();
    QVERIFY(WaitForBatch(fixture->gui));
    QCOMPARE(asked, QStringList());
    QCOMPARE(fixture->gui->outOfLabel->text(), QStringLiteral("0/0"));
    QVERIFY(!QFileInfo::exists(QDir(second->mosaicDir).absoluteFilePath(QStringLiteral("grid.mosaic"))));
}

// Whether a task that ran puts its output in place (`staged`, as the
// internal tools' converts do) or is recorded (a program that writes its
// output itself) once the other window did its work while it ran: not when
// that window saved the volume file or a run of another volume file names
// the output; a run this window saved is redone.
void TestToolRunWindows::taskEndsOnlyWhereNothingStandsInTheWay_data()
{
    QTest::addColumn<bool>("staged");
    QTest::addColumn<bool>("ownRun");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<QString>("otherSlice");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("staged, the other window saved") << true << true << QByteArray("save") << "" << "stale"
                                                    << QByteArray("A1");
    QTest::newRow("staged, another file's run names the output")
        << true << false << QByteArray("save as and run") << "0001-0001" << "other" << QByteArray("B");
    QTest::newRow("staged, own saved run redone beside another file's run")
        << true << true << QByteArray("save as and run") << "0001-0002" << "" << QByteArray("A2");
    QTest::newRow("written by the program, the other window saved")
        << false << true << QByteArray("save") << "" << "stale" << QByteArray("A2");
    QTest::newRow("written by the program, own saved run redone")
        << false << true << QByteArray("save as and run") << "0001-0002" << "" << QByteArray("A2");
}

void TestToolRunWindows::taskEndsOnlyWhereNothingStandsInTheWay()
{
    QFETCH(bool, staged);
    QFETCH(bool, ownRun);
    QFETCH(QByteArray, other);
    QFETCH(QString, otherSlice);
    QFETCH(QString, refused);
    QFETCH(QByteArray, content);
    BuildAndSave(ownRun);
    const QByteArray before = Content(Target());
    const int runsBefore = fixture->volume->totalRuns;

    // The writer's own task, which waits, once it has written, until the
    // other window is done.
    const QString release = fixture->Root().absoluteFilePath(QStringLiteral("release"));
    const QString relative = fixture->Root().relativeFilePath(Target());
    ToolAlias* alias = writer->GetAlias(0);
    writer->currentAlias = alias;
    const ChannelOutputs outputs{{QStringLiteral("*"), writer->GetOutputs(QStringLiteral("C01"), slice, false)}};
    QueuedTask* task = fixture->gui->QueueProcess(VORL_PROCESSTESTAPP,
                                                  {"--write", staged ? QStringLiteral("grid.mosaic") : relative,
                                                   "--wait-for", release},
                                                  QStringLiteral("writer"), alias, {slice}, outputs);
    if (staged)
        task->output = {fixture->Root(), Target(), 1, {}};
    fixture->gui->RunQueue();
    const QString written = staged ? QStringLiteral("grid.mosaic A2") : QString::fromUtf8(Written("A2"));
    if (!staged) {
        QTRY_VERIFY_WITH_TIMEOUT(Content(Target()) == written.toUtf8() || !fixture->gui->HasRunningTasks(), 60000);
        QCOMPARE(Content(Target()), written.toUtf8());
    }
    Other(other, otherSlice);
    VolumeFixture::WriteFile(release, QByteArray());
    QVERIFY(WaitForBatch(fixture->gui));

    const QString failed = "The tool failed to complete successfully, the reason was:\n\n";
    const QString reason = refused == "stale" ? StaleText() : OtherRunText();
    const QString beginning = staged ? "The output " + QDir::toNativeSeparators(Target()) + " was not put in place.  "
                                     : QStringLiteral("writer wrote its outputs, but its run was not recorded.  ");
    QCOMPARE(PendingReport(), refused.isEmpty() ? QString() : failed + beginning + reason);
    const QByteArray expected = content == "A2" ? written.toUtf8() : content == "B" ? Written("B") : before;
    QCOMPARE(Content(Target()), expected);
    QCOMPARE(fixture->volume->totalRuns, runsBefore + (refused.isEmpty() ? 1 : 0));
}

// This window runs the writer on a slice and has not saved that when
// another window, on another volume file of the volume, runs it there too
// and saves: the index file they share holds that window's run, which names
// what it wrote. One file holds one run of a tool per node, so this window's
// save would put its own run in the other's place: it writes nothing and
// says so, and the window keeps its run unsaved.
void TestToolRunWindows::saveKeepsTheOtherFilesRunOfTheSameTool()
{
    BuildAndSave(false);
    RunWriter(*fixture, writer, slice);
    QVERIFY(WaitForBatch(fixture->gui));
    QCOMPARE(PendingReport(), QString());
    QCOMPARE(Content(Target()), Written(QStringLiteral("A2")));
    Other("save as and run", slice->name);
    QCOMPARE(Content(Target()), Written(QStringLiteral("B")));
    const QByteArray index = Content(slice->savePath);
    const QByteArray volumeFile = Content(File());

    try {
        fixture->volume->Save();
        QFAIL("saved this window's run in the place of the other file's");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("Nothing was written: the index file %1 holds a run of Writer on 0001-0001, "
                                      "saved there through another volume file of this volume (perhaps in another "
                                      "window), and this window's own run of Writer there, not saved, would take "
                                      "its place.  Open the volume again to see what it holds now (this window's "
                                      "unsaved changes are then dropped).")
                           .arg(QDir::toNativeSeparators(slice->savePath)));
    }
    QCOMPARE(Content(slice->savePath), index);
    QCOMPARE(Content(File()), volumeFile);
    QCOMPARE(Content(Target()), Written(QStringLiteral("B")));
    QVERIFY(fixture->volume->dirty);
    QVERIFY(slice->IndexOf(writer->GetAlias(0)->aliasType) >= 0);
}

// A snapshot of a slice is restored over a run saved since it was taken:
// one that another window, on another volume file of the volume, ran and
// saved there after this window took the snapshot (this window has read the
// slice since); or this window's own, whose output the snapshot holds, taken
// while the run was not saved yet. The snapshot's index file holds no record
// of the run and would take it out of the file, the output left named by
// nothing: another file's run stops the restore, and this window's own is
// taken out only when the user agrees (here, not).
void TestToolRunWindows::restoreKeepsRunsSavedSince_data()
{
    QTest::addColumn<bool>("other");
    QTest::newRow("another file's run") << true;
    QTest::newRow("own run, saved after the snapshot took its output") << false;
}

void TestToolRunWindows::restoreKeepsRunsSavedSince()
{
    QFETCH(bool, other);
    BuildAndSave(false);
    const QDir snapshots(fixture->Root().absoluteFilePath(QStringLiteral("snapshots")));
    QVERIFY(QDir().mkpath(snapshots.absolutePath()));
    const VolumeIndex::SnapshotScope scope{QStringLiteral("C01"), QStringLiteral("001"), {}};
    if (!other) {
        RunWriter(*fixture, writer, slice);
        QVERIFY(WaitForBatch(fixture->gui));
        QCOMPARE(PendingReport(), QString());
    }
    slice->Snapshot(snapshots, false, scope);
    QString refusal;
    if (other) {
        Other("save as and run", slice->name);
        QVERIFY(fixture->volume->OpenVolume(File()));
        slice = SliceNamed(fixture->volume, QStringLiteral("0001-0001"));
        slice->EnsureLoaded(VolumeIndex::KEEP_UNLISTED);
        refusal = SnapshotRestore::CopyFailedText(Target()) + QLatin1Char(' ')
                  + QStringLiteral("Nothing was restored: %1 is on disk and named by the run of Writer on 0001-0001 "
                                   "that another volume file of this root saved, and the snapshot %2 holds no copy "
                                   "of it: the restore would leave that file's run without its record.  Clean the "
                                   "run through that volume file first.")
                        .arg(QDir::toNativeSeparators(Target()),
                             QDir::toNativeSeparators(snapshots.absoluteFilePath(slice->name)));
    } else {
        QVERIFY(fixture->volume->Save());
    }
    // This window's own run is taken out only on the user's word: kept here.
    QStringList asked;
    UserDialogs::SetHandler([&asked](const UserDialogs::Request& request) {
        asked.append(request.text);
        UserDialogs::Answer reply;
        reply.button = QMessageBox::No;
        return reply;
    });
    const QByteArray index = Content(slice->savePath);
    const QByteArray output = Content(Target());
    const QByteArray volumeFile = Content(File());
    QVERIFY(index.contains("grid.mosaic"));

    try {
        slice->RestoreSnapshot(snapshots, scope);
        QVERIFY2(!other, "restored over another file's run saved since the snapshot");
    } catch (const QString& text) {
        QCOMPARE(text, refusal);
    }
    QCOMPARE(asked, other ? QStringList()
                          : QStringList{QStringLiteral("These runs were recorded after the snapshot was taken.  The "
                                                       "restore takes them out as Clean does: their records go, and "
                                                       "so do the files that only they name.\n\n * Writer on "
                                                       "0001-0001\n\nTake them out and restore the snapshot?")});
    QCOMPARE(Content(slice->savePath), index);
    QCOMPARE(Content(Target()), output);
    QCOMPARE(Content(File()), volumeFile);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The other window stands for a writer that takes no lock (another host,
    // another program): only the checks each write makes keep it off what
    // this window saved, and those are what these tests try.
    FileDoor::VolumeLock::SetTakenHere(false);
    if (IsOtherWindow())
        return Run();
    TestToolRunWindows test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_toolrunwindows.moc"
