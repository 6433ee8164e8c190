// A volume whose root's lock another process holds past the wait: a save, a
// rename and a delete write nothing (the volume file, the index files, the
// directories, compared by name and content), say so in words, and leave
// the volume changed; the window's waiter shows what it waits for, and its
// Cancel does the same, while a lock let go lets the save go on.
#include "volumefixture.h"

#include "diskentries.h"

#include "door/rootlock.h"
#include "door/volumelock.h"
#include "tools/pipeline.h"
#include "workbench/lockwaiter.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>


namespace {

const AliasType first(3, 1);
const AliasType later(5, 2);
const char* const holderMode = "VORL_HOLD_ROOT";

void AddRunWithFile(VolumeIndex* node, AliasType alias)
{
    VolumeFixture::AddRun(node, alias);
    VolumeFixture::WriteFile(QDir(node->mosaicDir).absoluteFilePath(QStringLiteral("%1.mosaic").arg(alias.Word())),
                             node->name.toUtf8());
}

} // namespace

class TestLockedRoot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lockHeldPastTheWaitWritesNothing_data();
    void lockHeldPastTheWaitWritesNothing();
    void waiterCancelWritesNothing();
    void waiterGoesOnOnceTheLockIsFree();
    void taskLooksAtTheVolumeFile_data();
    void taskLooksAtTheVolumeFile();

private:
    // Two sections of two slices, every node with a run and its file, saved;
    // then a run more on a slice, not saved.
    void BuildChanged();
    // Another process takes the root's lock and holds it until told.
    void Hold();
    void Release();
    QString NotHad() const
    {
        return QStringLiteral("Nothing was written: another window or program holds the lock of the volume %1, which "
                              "every window on it takes to write its files (any program that may write that "
                              "directory can hold it).  This window keeps what it holds; try again once the other "
                              "has finished.")
            .arg(QDir::toNativeSeparators(fixture->Root().absolutePath()));
    }

    std::unique_ptr<VolumeFixture> fixture;
    Volume* volume = nullptr;
    QProcess holder;
};

void TestLockedRoot::init()
{
    fixture = std::make_unique<VolumeFixture>(QStringLiteral("volume"));
    fixture->gui->Initialize();
    volume = fixture->volume;
    UserDialogs::SetHandler([](const UserDialogs::Request&) {
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Yes;
        return answer;
    });
    ReportBoundary::ClearPending();
}

void TestLockedRoot::cleanup()
{
    FileDoor::VolumeLock::SetTakenHere(true);
    FileDoor::RootLock::SetWaiter({});
    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished(60000);
    }
    UserDialogs::SetHandler({});
    ReportBoundary::ClearPending();
    fixture.reset();
}

void TestLockedRoot::BuildChanged()
{
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    for (int s = 0; s < 2; ++s) {
        Section* section = volume->CreateSection(QString());
        AddRunWithFile(section, first);
        for (int l = 0; l < 2; ++l)
            AddRunWithFile(volume->CreateSlice(section, QString()), first);
    }
    volume->savePath = fixture->Root().absoluteFilePath(QStringLiteral("volume.VorlXml"));
    QVERIFY(volume->Save());
    AddRunWithFile(volume->FindSection("0002")->slices.first(), later);
    volume->Dirty();
}

void TestLockedRoot::Hold()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(holderMode, fixture->Root().absolutePath());
    holder.setProcessEnvironment(environment);
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(holder.waitForReadyRead(60000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("holding"));
}

void TestLockedRoot::Release()
{
    holder.write("release\n");
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(60000));
    QCOMPARE(holder.exitCode(), 0);
}

void TestLockedRoot::lockHeldPastTheWaitWritesNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("save") << QStringLiteral("save");
    QTest::newRow("rename") << QStringLiteral("rename");
    QTest::newRow("delete") << QStringLiteral("delete");
    QTest::newRow("export pipeline") << QStringLiteral("export pipeline");
    QTest::newRow("import pipeline") << QStringLiteral("import pipeline");
}

// The wait ends at the first look that finds the lock taken: the other
// process holds it past any wait.
void TestLockedRoot::lockHeldPastTheWaitWritesNothing()
{
    QFETCH(QString, operation);
    BuildChanged();
    // A pipeline of another order in a file outside the volume, and one in
    // the window, either of which the root's pipeline file does not hold.
    QTemporaryDir elsewhere;
    const QString otherPipeline = QDir(elsewhere.path()).absoluteFilePath(QStringLiteral("pipeline.xml"));
    const QString rootPipeline = fixture->Root().absoluteFilePath(QStringLiteral("VorlPipeline.xml"));
    QVERIFY(volume->GetPipeline()->MoveAlias(0, 1));
    QVERIFY(volume->ExportPipeline(otherPipeline));
    if (operation != "export pipeline")
        QVERIFY(volume->GetPipeline()->MoveAlias(1, 0));
    Hold();
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    int looks = 0;
    // A wait may last: the volume's mutex is free while it goes on.
    bool mutexFree = true;
    FileDoor::RootLock::SetWaiter([&](const QString&, qint64) {
        ++looks;
        const bool free = volume->mutex.tryLock();
        if (free)
            volume->mutex.unlock();
        mutexFree = mutexFree && free;
        return false;
    });
    Section* section = volume->FindSection("0001");
    QItemSelectionModel* selection = fixture->gui->sliceTreeView->selectionModel();
    const auto attempt = [&]() -> bool {
        if (operation == "save")
            return volume->Save();
        if (operation == "rename")
            return volume->setData(volume->ModelIndexOf(section), QStringLiteral("R0001"));
        if (operation == "export pipeline")
            return volume->ExportPipeline(rootPipeline);
        if (operation == "import pipeline")
            return volume->ImportPipeline(otherPipeline);
        selection->clearSelection();
        selection->select(volume->ModelIndexOf(section), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        fixture->gui->RemoveImage_Clicked();
        return !ReportBoundary::HasPending();
    };
    QString report;
    try {
        QVERIFY(!attempt());
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        report = text;
    }
    const QHash<QString, QString> notDone = {
        {QStringLiteral("save"), QStringLiteral("The volume was not saved.  ")},
        {QStringLiteral("rename"), QStringLiteral("0001 was not renamed to R0001.  ")},
        {QStringLiteral("delete"), QStringLiteral("Nothing was deleted.  ")},
        {QStringLiteral("export pipeline"), QStringLiteral("The pipeline was not exported.  ")},
        {QStringLiteral("import pipeline"), QStringLiteral("The pipeline was not imported.  ")}};
    QCOMPARE(report, notDone.value(operation) + NotHad());
    QVERIFY(looks > 0);
    QVERIFY(mutexFree);
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);
    QVERIFY(volume->dirty);
    QCOMPARE(volume->FindSection("0001"), section);
    QCOMPARE(section->slices.size(), 2);

    // With the lock free, the same operation writes.
    Release();
    ReportBoundary::ClearPending();
    looks = 0;
    QVERIFY(attempt());
    QCOMPARE(looks, 0);
    QVERIFY(DiskEntries(fixture->Root().absolutePath()) != before);
}

// The window's waiter: its box says what it waits for; its Cancel ends the
// wait, and the save writes nothing. A later save waits again, and goes on
// once the lock is free.
void TestLockedRoot::waiterCancelWritesNothing()
{
    BuildChanged();
    Hold();
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    LockWaiter waiter(fixture->gui);
    QString title;
    QString text;
    // The root's path may hold anything a directory name can.
    Qt::TextFormat format = Qt::AutoText;
    bool grabbed = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&]() {
        QMessageBox* box = waiter.Box();
        if (!box || !box->isVisible())
            return;
        watch.stop();
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        grabbed = !box->grab().isNull();
        box->button(QMessageBox::Cancel)->click();
    });
    watch.start(10);
    try {
        volume->Save();
        QFAIL("saved without the lock");
    } catch (const QString& report) {
        QCOMPARE(report, QStringLiteral("The volume was not saved.  ") + NotHad());
    }
    QCOMPARE(title, QStringLiteral("Waiting for the volume's lock"));
    QCOMPARE(text, QStringLiteral("Another window or program holds the lock of the volume %1.  Every window on a "
                                  "volume takes that lock while it writes the volume's files, and any program that "
                                  "may write that directory can hold it.\n\nThis window waits until the lock is free "
                                  "and then goes on.  Cancel stops waiting: then nothing is written, and the volume "
                                  "keeps all your unsaved changes.")
                       .arg(QDir::toNativeSeparators(fixture->Root().absolutePath())));
    QCOMPARE(format, Qt::PlainText);
    QVERIFY(grabbed);
    QVERIFY(!waiter.Box());
    QVERIFY(volume->dirty);
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);

    bool shownAgain = false;
    disconnect(&watch, nullptr, this, nullptr);
    connect(&watch, &QTimer::timeout, this, [&]() {
        if (waiter.Box() && waiter.Box()->isVisible()) {
            watch.stop();
            shownAgain = true;
            holder.write("release\n");
        }
    });
    watch.start(10);
    QVERIFY(volume->Save());
    QVERIFY(shownAgain);
    QVERIFY(!volume->dirty);
    QVERIFY(DiskEntries(fixture->Root().absolutePath()) != before);
}

// The lock let go while the box shows: the save goes on, and the box goes.
void TestLockedRoot::waiterGoesOnOnceTheLockIsFree()
{
    BuildChanged();
    Hold();
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    LockWaiter waiter(fixture->gui);
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&]() {
        if (waiter.Box() && waiter.Box()->isVisible()) {
            watch.stop();
            holder.write("release\n");
        }
    });
    watch.start(10);
    QVERIFY(volume->Save());
    QVERIFY(!watch.isActive());
    QVERIFY(!waiter.Box());
    QVERIFY(!volume->dirty);
    QVERIFY(DiskEntries(fixture->Root().absolutePath()) != before);
}

// The look a task takes at the volume file as it starts and as it ends,
// while another program holds the turn at a write: a window that holds the
// volume's write lock looks at once, and still refuses a file that program
// changed; a window that takes no lock looks within a turn, and waits.
void TestLockedRoot::taskLooksAtTheVolumeFile_data()
{
    QTest::addColumn<bool>("takesLock");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("refusal");
    const QString changedText = QStringLiteral(
        "The volume file %1 was changed on disk since this window opened or saved it, perhaps by another window on "
        "the same volume, whose runs may name the files this one writes.  Open the volume again to see what it holds "
        "now (this window's unsaved changes are then dropped), or save it under another name with Save As, before "
        "running tools.");
    QTest::newRow("write lock held") << true << false << QString();
    QTest::newRow("write lock held, the file changed") << true << true << changedText;
    QTest::newRow("no lock taken") << false << false << QStringLiteral("not had");
}

void TestLockedRoot::taskLooksAtTheVolumeFile()
{
    QFETCH(bool, takesLock);
    QFETCH(bool, changed);
    QFETCH(QString, refusal);
    FileDoor::VolumeLock::SetTakenHere(takesLock);
    BuildChanged();
    QCOMPARE(volume->HoldsWriteLock(), takesLock);
    const QString file = volume->savePath;
    if (changed) {
        QFile other(file);
        QVERIFY(other.open(QIODevice::Append));
        QCOMPARE(other.write("\n"), qint64(1));
        other.close();
    }
    Hold();
    int looks = 0;
    FileDoor::RootLock::SetWaiter([&](const QString&, qint64) {
        ++looks;
        return false;
    });
    const QString expected = refusal == "not had" ? NotHad() : refusal.arg(QDir::toNativeSeparators(file));
    QCOMPARE(fixture->gui->OutputsRefusal(nullptr), expected);
    QCOMPARE(looks > 0, !takesLock);
    // As a task looks again as it ends.
    QCOMPARE(fixture->gui->OutputsRefusal(nullptr), expected);
    Release();
}

// The other process: holds the root's lock until its input says "release"
// or ends.
int HoldRoot(const QString& root)
{
    std::unique_ptr<FileDoor::RootLock> lock;
    try {
        lock = std::make_unique<FileDoor::RootLock>(QDir(root));
    } catch (const QString& text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return 2;
    }
    std::puts("holding");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) && QByteArray(line).trimmed() != "release") {
    }
    return 0;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(holderMode))
        return HoldRoot(qEnvironmentVariable(holderMode));
    TestLockedRoot test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lockedroot.moc"
