#include "hostilefixture.h"
#include "volumefixture.h"

#include "door/rootlock.h"
#include "door/volumelock.h"
#include "internaltoolrunner.h"
#include "internaltools/snapshot.h"
#include "tools/outputinformation.h"
#include "workbench/userdialogs.h"

#include <QProcess>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// The run another window records on slice 0001-0002, and its output.
const AliasType theirs(7, 4);
const QString theirFile = QStringLiteral("theirs.mosaic");

} // namespace

// The slice snapshot tool: one directory per channel and downsample, the
// numbered directories of "-appendNum", progress per copy, and a backup
// location wherever the user chose it, made with its parents when missing.
class TestSnapshotTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void numberedDirectory_data();
    void numberedDirectory();
    void twoChannelsThreeSections();
    void appendNumSavesAndRestores();
    void restoreWithoutNumberedSnapshotEnds();
    void locationOutsideVolume();
    void missingLocationIsMade_data();
    void missingLocationIsMade();
    void hostileChannelDirectory_data();
    void hostileChannelDirectory();
    void hostileChannelDirectoryElsewhere_data();
    void hostileChannelDirectoryElsewhere();
    void hostileNodeDirectory_data();
    void hostileNodeDirectory();
    void restoredNodeReadsItsFileAgain();
    void restoreAfterACleanBringsTheRunBack();
    void ownSaveIsNoChange();
    void staleWindowRestoresNothing_data();
    void staleWindowRestoresNothing();

private:
    // A section with a saved index file and a recorded output file holding
    // `content`.
    Section* AddSection(const QString& name, const QByteArray& content);
    QProcess::ExitStatus Run(const QStringList& arguments, const QList<VolumeIndex*>& indices);
    // What a restore the window makes at once threw; empty when nothing.
    static QString Restore(const QStringList& arguments, const QList<VolumeIndex*>& indices);
    static QByteArray ReadAll(const QString& path);
    // Plants `shape` at `place` below the volume root, or below a directory
    // outside it when `elsewhere`, and takes a snapshot into "backup" there:
    // refused, naming the place, and nothing outside changes.
    void SnapshotOverHostile(const QString& place, int shape, bool elsewhere = false);
    // Section 0001 of slices 0001-0001 and 0001-0002, each with a run whose
    // file holds "first", saved in volume.VorlXml, opened again and its
    // snapshot taken into "backup"; null when any of it failed.
    Section* SaveAndSnapshot();
    // Starts this program as another window on the volume file `path`, in
    // `mode`, and waits until it says `word`.
    void StartOtherWindow(QProcess& other, const QString& mode, const QString& path, const QByteArray& word);

    std::unique_ptr<VolumeFixture> fixture;
    QList<double> progress;
    QStringList messages;
};

void TestSnapshotTool::init()
{
    fixture = std::make_unique<VolumeFixture>();
    OutputInformation::Instance()->SetLogFile(fixture->Root().absoluteFilePath("TestLog.txt"));
    fixture->AddTool(3, "Grid Refinement", "mosaic", "Mosaic", "IndexDir:grid.mosaic");
    progress.clear();
    messages.clear();
}

void TestSnapshotTool::cleanup()
{
    fixture.reset();
}

QByteArray TestSnapshotTool::ReadAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

Section* TestSnapshotTool::AddSection(const QString& name, const QByteArray& content)
{
    Section* section = fixture->AddSection(name);
    ToolData output;
    output.type = "mosaic";
    output.name = "Mosaic";
    output.value = QVariant::fromValue(VorlPath{"IndexDir:grid.mosaic"});
    output.SetAlias(Tool::GetTool(3)->GetAlias(0));
    section->RecordRun(AliasType(3, 0), {{"*", {output}}});
    VolumeFixture::WriteFile(QDir(section->mosaicDir).absoluteFilePath("grid.mosaic"), content);
    section->Save();
    return section;
}

QProcess::ExitStatus TestSnapshotTool::Run(const QStringList& arguments, const QList<VolumeIndex*>& indices)
{
    Snapshot tool;
    connect(&tool, &InternalTool::SetToolProgress, this, [this](double p) { progress << p; });
    connect(&tool, &InternalTool::OutputMessage, this, [this](const QString& text) { messages << text; });
    std::unique_ptr<QueuedTask> task(MakeTask(arguments, indices));
    return RunInternalTool(&tool, *task);
}

QString TestSnapshotTool::Restore(const QStringList& arguments, const QList<VolumeIndex*>& indices)
{
    try {
        Snapshot::Restore(arguments, indices);
    } catch (const QString& text) {
        return text;
    }
    return QString();
}

void TestSnapshotTool::numberedDirectory_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("save");
    QTest::addColumn<QString>("restore");
    QTest::newRow("none") << QStringList{} << "C01_001_0" << "";
    QTest::newRow("0 and 1") << QStringList{"C01_001_0", "C01_001_1"} << "C01_001_2" << "C01_001_0";
    QTest::newRow("only 3") << QStringList{"C01_001_3"} << "C01_001_0" << "C01_001_3";
    QTest::newRow("not plain numbers") << QStringList{"C01_001_01", "C01_001_x", "C01_001_", "C02_001_0"}
                                       << "C01_001_0" << "";
    QTest::newRow("beyond int") << QStringList{"C01_001_9999999999"} << "C01_001_0" << "C01_001_9999999999";
}

void TestSnapshotTool::numberedDirectory()
{
    QFETCH(QStringList, present);
    QTemporaryDir location;
    for (const QString& name : present)
        QDir(location.path()).mkdir(name);
    QTEST(Snapshot::NumberedDirectory(QDir(location.path()), "C01_001", false), "save");
    QTEST(Snapshot::NumberedDirectory(QDir(location.path()), "C01_001", true), "restore");
}

void TestSnapshotTool::twoChannelsThreeSections()
{
    QList<VolumeIndex*> sections;
    for (const QString& name : {QString("0001"), QString("0002"), QString("0003")})
        sections << AddSection(name, name.toUtf8());

    QCOMPARE(Run({"-channels", "C01", "C02", "-snapshotDir", "backup"}, sections), QProcess::NormalExit);

    QCOMPARE(progress, QList<double>({1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1.0}));
    const QDir backup(fixture->Root().absoluteFilePath("backup"));
    QCOMPARE(backup.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"C01_001", "C02_001"}));
    for (const QString& channelDir : {QString("C01_001"), QString("C02_001")}) {
        QCOMPARE(QDir(backup.absoluteFilePath(channelDir)).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({"0001", "0002", "0003"}));
        QCOMPARE(ReadAll(backup.absoluteFilePath(channelDir + "/0002/grid.mosaic")), QByteArray("0002"));
        QVERIFY(QFile::exists(backup.absoluteFilePath(channelDir + "/0003/0003.SectionXml")));
    }
}

void TestSnapshotTool::appendNumSavesAndRestores()
{
    Section* section = AddSection("0001", "first");
    const QString output = QDir(section->mosaicDir).absoluteFilePath("grid.mosaic");
    const QStringList save{"-appendNum", "-snapshotDir", "backup", "-channels", "C01"};

    QCOMPARE(Run(save, {section}), QProcess::NormalExit);
    VolumeFixture::WriteFile(output, "second");
    QCOMPARE(Run(save, {section}), QProcess::NormalExit);
    VolumeFixture::WriteFile(output, "third");
    const QDir backup(fixture->Root().absoluteFilePath("backup"));
    QCOMPARE(backup.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"C01_001_0", "C01_001_1"}));
    QCOMPARE(ReadAll(backup.absoluteFilePath("C01_001_1/0001/grid.mosaic")), QByteArray("second"));

    // The switches may stand anywhere: the words after them still belong to
    // the flag before.
    QCOMPARE(Restore({"-snapshotDir", "elsewhere", "-restore", "backup", "-channels", "-appendNum", "C01"}, {section}), QString());
    QCOMPARE(ReadAll(output), QByteArray("first"));
    QVERIFY(!fixture->Root().exists("elsewhere"));
}

void TestSnapshotTool::restoreWithoutNumberedSnapshotEnds()
{
    Section* section = AddSection("0001", "content");
    // The location is there (one that is not is named as missing), with an
    // unnumbered snapshot of the channel only.
    QVERIFY(fixture->Root().mkpath("backup/C01_001"));
    QCOMPARE(Restore({"-restore", "-appendNum", "-snapshotDir", "backup", "-channels", "C01"}, {section}),
             QString("Nothing was restored: no numbered snapshot of channel C01 was found in %1.")
                 .arg(fixture->Root().absoluteFilePath("backup")));
    // A restore makes no directory where it looked.
    QCOMPARE(QDir(fixture->Root().absoluteFilePath("backup")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"C01_001"});
}

// The backup location is where the user chose, also outside the volume.
void TestSnapshotTool::locationOutsideVolume()
{
    Section* section = AddSection("0001", "content");
    const QString output = QDir(section->mosaicDir).absoluteFilePath("grid.mosaic");
    QTemporaryDir outside;
    const QDir location(outside.path());
    QCOMPARE(Run({"-snapshotDir", outside.path(), "-channels", "C01"}, {section}), QProcess::NormalExit);
    QCOMPARE(ReadAll(location.absoluteFilePath("C01_001/0001/grid.mosaic")), QByteArray("content"));
    QVERIFY(QFile::exists(location.absoluteFilePath("C01_001/0001/0001.SectionXml")));

    VolumeFixture::WriteFile(output, "changed");
    QCOMPARE(Restore({"-restore", "-snapshotDir", outside.path(), "-channels", "C01"}, {section}), QString());
    QCOMPARE(ReadAll(output), QByteArray("content"));
}

void TestSnapshotTool::missingLocationIsMade_data()
{
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("in the volume") << false;
    QTest::newRow("outside the volume") << true;
}

// A location that does not exist yet is made with its parents, in the volume
// or wherever else the user chose it.
void TestSnapshotTool::missingLocationIsMade()
{
    QFETCH(bool, elsewhere);
    Section* section = AddSection("0001", "content");
    QTemporaryDir outside;
    const QDir parent = elsewhere ? QDir(outside.path()) : fixture->Root();
    const QDir location(parent.absoluteFilePath("made/deeper"));

    QCOMPARE(Run({"-snapshotDir", location.absolutePath(), "-channels", "C01"}, {section}), QProcess::NormalExit);

    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QCOMPARE(ReadAll(location.absoluteFilePath("C01_001/0001/grid.mosaic")), QByteArray("content"));
}

void TestSnapshotTool::SnapshotOverHostile(const QString& place, int shape, bool elsewhere)
{
    HostileFixture hostile;
    Section* section = AddSection("0001", "content");
    // The location lies in the volume or in a directory the user chose.
    QTemporaryDir chosen;
    const QDir root = elsewhere ? QDir(chosen.path()) : fixture->Root();
    hostile.Plant(root.absolutePath(), place, shape);
    const QByteArray index = ReadAll(section->savePath);

    QCOMPARE(Run({"-snapshotDir", root.absoluteFilePath("backup"), "-channels", "C01"}, {section}),
             QProcess::CrashExit);

    QVERIFY(hostile.OutsideUnchanged());
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains(root.absoluteFilePath(place)), qPrintable(messages.first()));
    QCOMPARE(ReadAll(section->savePath), index);
    QCOMPARE(ReadAll(QDir(section->mosaicDir).absoluteFilePath("grid.mosaic")), QByteArray("content"));
}

void TestSnapshotTool::hostileChannelDirectory_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddShapeRows();
}

void TestSnapshotTool::hostileChannelDirectory()
{
    QFETCH(int, shape);
    SnapshotOverHostile("backup/C01_001", shape);
}

void TestSnapshotTool::hostileChannelDirectoryElsewhere_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddShapeRows();
}

// Outside the volume the walk starts at the chosen location, and no link
// below it leads further.
void TestSnapshotTool::hostileChannelDirectoryElsewhere()
{
    QFETCH(int, shape);
    SnapshotOverHostile("backup/C01_001", shape, true);
}

void TestSnapshotTool::hostileNodeDirectory_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddShapeRows();
}

void TestSnapshotTool::hostileNodeDirectory()
{
    QFETCH(int, shape);
    SnapshotOverHostile("backup/C01_001/0001", shape);
}

// The worker restores from copies of the nodes; the original then reads the
// restored index file, whose lists replace the ones recorded since.
void TestSnapshotTool::restoredNodeReadsItsFileAgain()
{
    Section* section = AddSection("0001", "content");
    QCOMPARE(Run({"-snapshotDir", "backup", "-channels", "C01"}, {section}), QProcess::NormalExit);
    ToolData later;
    later.type = "mosaic";
    later.name = "Later";
    later.value = QVariant::fromValue(VorlPath{"IndexDir:later.mosaic"});
    later.SetAlias(Tool::GetTool(3)->GetAlias(0));
    section->RecordRun(AliasType(3, 0), {{"*", {later}}});
    QCOMPARE(section->GetOutputPaths(AliasType(3, 0), "C01", false, false).size(), 2);

    QCOMPARE(Restore({"-restore", "-snapshotDir", "backup", "-channels", "C01"}, {section}), QString());

    QVERIFY(messages.isEmpty());
    QCOMPARE(section->GetOutputPaths(AliasType(3, 0), "C01", false, false), QStringList{"IndexDir:grid.mosaic"});
}

// The snapshot names a run the volume has cleaned since: the restore brings
// its file back and the original node has the run again.
void TestSnapshotTool::restoreAfterACleanBringsTheRunBack()
{
    Section* section = AddSection("0001", "content");
    QCOMPARE(Run({"-snapshotDir", "backup", "-channels", "C01"}, {section}), QProcess::NormalExit);
    fixture->volume->CleanToolAlias({section}, Tool::GetTool(3)->GetAlias(0));
    section->Save();
    const QString grid = QDir(section->mosaicDir).absoluteFilePath("grid.mosaic");
    QVERIFY(!QFile::exists(grid));

    QCOMPARE(Restore({"-restore", "-snapshotDir", "backup", "-channels", "C01"}, {section}), QString());

    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QCOMPARE(ReadAll(grid), QByteArray("content"));
    QCOMPARE(section->GetOutputPaths(AliasType(3, 0), "C01", false, false), QStringList{"IndexDir:grid.mosaic"});
}

void TestSnapshotTool::StartOtherWindow(QProcess& other, const QString& mode, const QString& path,
                                        const QByteArray& word)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_OTHER_WINDOW"), mode);
    environment.insert(QStringLiteral("VORL_VOLUME_FILE"), path);
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(other.waitForStarted());
    QByteArray said;
    while (said != word) {
        while (!other.canReadLine())
            QVERIFY2(other.waitForReadyRead(60000), "the other window never said it");
        said = other.readLine().trimmed();
    }
}

Section* TestSnapshotTool::SaveAndSnapshot()
{
    Volume* volume = fixture->volume;
    volume->channelList = {"C01"};
    Section* section = volume->CreateSection("0001");
    for (const QString& name : {QString("0001-0001"), QString("0001-0002")}) {
        Slice* slice = volume->CreateSlice(section, name);
        ToolData output;
        output.type = "mosaic";
        output.name = "Mosaic";
        output.value = QVariant::fromValue(VorlPath{"IndexDir:grid.mosaic"});
        output.SetAlias(Tool::GetTool(3)->GetAlias(0));
        slice->RecordRun(AliasType(3, 0), {{"*", {output}}});
        VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath("grid.mosaic"), "first");
    }
    volume->savePath = fixture->Root().absoluteFilePath("volume.VorlXml");
    // Opened again, the window has read no index file yet when it takes the
    // snapshot.
    if (!volume->Save() || !volume->OpenVolume(volume->savePath))
        return nullptr;
    section = volume->FindSection("0001");
    return Run({"-snapshotDir", "backup", "-channels", "C01"}, {section}) == QProcess::NormalExit ? section : nullptr;
}

// What this window saved itself since it read an index file is no change
// made by another: the restore goes ahead.
void TestSnapshotTool::ownSaveIsNoChange()
{
    Section* section = SaveAndSnapshot();
    QVERIFY(section);
    Slice* slice = section->slices.last();
    ToolData unwritten;
    unwritten.type = "mosaic";
    unwritten.name = "Later";
    unwritten.value = QVariant::fromValue(VorlPath{"IndexDir:later.mosaic"});
    const AliasType later(3, 2);
    Tool::GetTool(3)->GetAlias(2);
    slice->RecordRun(later, {{"*", {unwritten}}});
    QVERIFY(fixture->volume->Save());
    const QString grid = QDir(slice->mosaicDir).absoluteFilePath("grid.mosaic");
    VolumeFixture::WriteFile(grid, "changed");
    // The run recorded since the snapshot is taken out on the user's word.
    int asked = 0;
    UserDialogs::SetHandler([&asked](const UserDialogs::Request&) {
        ++asked;
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Yes;
        return answer;
    });

    const QString refusal = Restore({"-restore", "-snapshotDir", "backup", "-channels", "C01"}, {section});
    UserDialogs::SetHandler({});

    QCOMPARE(refusal, QString());
    QCOMPARE(asked, 1);
    QCOMPARE(ReadAll(grid), QByteArray("first"));
    QCOMPARE(slice->IndexOf(later), -1);
}

void TestSnapshotTool::staleWindowRestoresNothing_data()
{
    QTest::addColumn<QString>("mode");
    // Another window saved the volume file this window opened.
    QTest::newRow("volume file saved by another window") << "save";
    // Another volume file that shares the index files (the other file of a
    // Save As) saved a run into one of them; this window's file is as it was.
    QTest::newRow("index file saved through another volume file") << "save as";
    // Another window is saving when the restore begins: the restore waits
    // for its turn, and then finds the volume file changed.
    QTest::newRow("another window saving meanwhile") << "saving";
}

// A snapshot restore in a window whose volume file, or an index file it would
// replace, another window saved since this window read it writes nothing and
// says so: the other window's run keeps its record and its file.
void TestSnapshotTool::staleWindowRestoresNothing()
{
    QFETCH(QString, mode);
    Volume* volume = fixture->volume;
    Section* section = SaveAndSnapshot();
    QVERIFY(section);
    Slice* changed = section->slices.last();
    const QString grid = QDir(changed->mosaicDir).absoluteFilePath("grid.mosaic");
    VolumeFixture::WriteFile(grid, "changed");

    QProcess other;
    StartOtherWindow(other, mode, volume->savePath, mode == "saving" ? "saving" : "saved");
    if (mode != "saving")
        QVERIFY(other.waitForFinished(60000));
    const QByteArray index = ReadAll(changed->savePath);
    const QByteArray volumeFile = ReadAll(volume->savePath);
    progress.clear();

    const QString refusal = Restore({"-restore", "-snapshotDir", "backup", "-channels", "C01"}, {section});

    if (other.state() != QProcess::NotRunning)
        QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 0);
    const QString expected =
        mode == "save as"
            ? QString("Nothing was restored: the index file %1 was changed on disk since this window read or wrote it, "
                      "perhaps by another window on the same volume.  This window keeps what it holds: open the "
                      "volume again to see what the file holds now (this window's unsaved changes are then "
                      "dropped), then restore again.")
                  .arg(changed->savePath)
            : volume->StoredChangedText();
    QCOMPARE(refusal, expected);
    // Nothing of the other window's save was written over, nor anything else.
    if (mode != "saving") {
        QCOMPARE(ReadAll(changed->savePath), index);
        QCOMPARE(ReadAll(volume->savePath), volumeFile);
    }
    QVERIFY(ReadAll(changed->savePath).contains(theirFile.toUtf8()));
    QCOMPARE(ReadAll(QDir(changed->mosaicDir).absoluteFilePath(theirFile)), QByteArray("theirs"));
    QCOMPARE(ReadAll(grid), QByteArray("changed"));
}

namespace {

// The other window of staleWindowRestoresNothing, in a process of its own:
// it records a run with its file on slice 0001-0002 and saves, into the
// volume file (mode "save"), into another one that shares the index files
// ("save as"), or while it holds the root a while first ("saving").
int OtherWindow(const QString& mode, const QString& path)
{
    // A writer that takes no volume lock: only the check the restore makes
    // keeps its save from being written over.
    FileDoor::VolumeLock::SetTakenHere(false);
    VolumeFixture fixture;
    Volume* volume = fixture.volume;
    if (!volume->OpenVolume(path))
        return 1;
    Slice* slice = volume->FindSection("0001")->slices.last();
    slice->EnsureLoaded();
    std::unique_ptr<FileDoor::RootLock> held;
    if (mode == "saving") {
        held = std::make_unique<FileDoor::RootLock>(volume->VolumeDir());
        std::puts("saving");
        std::fflush(stdout);
        QThread::msleep(500);
    }
    ToolData output;
    output.type = "mosaic";
    output.name = "Theirs";
    output.value = QVariant::fromValue(VorlPath{"IndexDir:" + theirFile});
    slice->RecordRun(theirs, {{"*", {output}}});
    VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath(theirFile), "theirs");
    if (mode == "save as")
        volume->savePath = QFileInfo(path).absoluteDir().absoluteFilePath("other.VorlXml");
    if (!volume->Save())
        return 2;
    std::puts("saved");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The other window stands for a writer that takes no lock (another host,
    // another program): only the checks each write makes keep it off what
    // this window saved, and those are what these tests try.
    FileDoor::VolumeLock::SetTakenHere(false);
    if (qEnvironmentVariableIsSet("VORL_OTHER_WINDOW"))
        return OtherWindow(qEnvironmentVariable("VORL_OTHER_WINDOW"), qEnvironmentVariable("VORL_VOLUME_FILE"));
    TestSnapshotTool test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_snapshottool.moc"
