#include "hostilefixture.h"
#include "volumefixture.h"

#include "internaltoolrunner.h"
#include "internaltools/snapshot.h"
#include "tools/outputinformation.h"

#include <QTest>

#include <memory>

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

private:
    // A section with a saved index file and a recorded output file holding
    // `content`.
    Section* AddSection(const QString& name, const QByteArray& content);
    QProcess::ExitStatus Run(const QStringList& arguments, const QList<VolumeIndex*>& indices);
    static QByteArray ReadAll(const QString& path);
    // Plants `shape` at `place` below the volume root, or below a directory
    // outside it when `elsewhere`, and takes a snapshot into "backup" there:
    // refused, naming the place, and nothing outside changes.
    void SnapshotOverHostile(const QString& place, int shape, bool elsewhere = false);

    std::unique_ptr<VolumeFixture> fixture;
    QList<double> progress;
    QStringList messages;
};

void TestSnapshotTool::init()
{
    fixture = std::make_unique<VolumeFixture>();
    OutputInformation::Instance()->SetLogFile(fixture->Root().absoluteFilePath("TestLog.txt"));
    fixture->AddTool(3, "Grid Refinement");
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
    QCOMPARE(Run({"-snapshotDir", "elsewhere", "-restore", "backup", "-channels", "-appendNum", "C01"}, {section}),
             QProcess::NormalExit);
    QCOMPARE(ReadAll(output), QByteArray("first"));
    QVERIFY(!fixture->Root().exists("elsewhere"));
}

void TestSnapshotTool::restoreWithoutNumberedSnapshotEnds()
{
    Section* section = AddSection("0001", "content");
    QCOMPARE(Run({"-restore", "-appendNum", "-snapshotDir", "backup", "-channels", "C01"}, {section}),
             QProcess::CrashExit);
    QVERIFY(progress.isEmpty());
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains("No numbered snapshot of channel C01"), qPrintable(messages.first()));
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
    QCOMPARE(Run({"-restore", "-snapshotDir", outside.path(), "-channels", "C01"}, {section}), QProcess::NormalExit);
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

    QCOMPARE(Run({"-restore", "-snapshotDir", "backup", "-channels", "C01"}, {section}), QProcess::NormalExit);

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

    QCOMPARE(Run({"-restore", "-snapshotDir", "backup", "-channels", "C01"}, {section}), QProcess::NormalExit);

    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QCOMPARE(ReadAll(grid), QByteArray("content"));
    QCOMPARE(section->GetOutputPaths(AliasType(3, 0), "C01", false, false), QStringList{"IndexDir:grid.mosaic"});
}

QTEST_MAIN(TestSnapshotTool)
#include "tst_snapshottool.moc"
