#include "volumefixture.h"

#include "volume/errorstring.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>

// Snapshots of volume nodes: what is copied where, how a section takes its
// slices along, and how a restore brings the copies back.
class TestIndexSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sliceSnapshotLayout();
    void sectionTakesItsSlices();
    void secondSnapshotFails();
    void restoreBringsBackIndexAndOutputs();
    void restoreChecksEveryCopyFirst();
    void restoreWithoutIndexCopyKeepsIndexFile();
    void restoreNeverWritesOutOfTheVolume();
    void damagedCopyKeepsIndexFile_data();
    void damagedCopyKeepsIndexFile();
    void sectionRestoreTakesItsSlices();
    void sectionRestoreReadsEveryCopyFirst();
    void sectionRestoreNamesWhatCameBack();
    void restoreBringsBackACleanedRun();
    void restoreReplacesIndexFileAtomically();
    void sectionCopiesItsOwnRunsOnly();
    void unwrittenOutputIsNotCopied();

private:
    // Records "grid.mosaic" of alias (3, 1) under C01, "common.txt" of alias
    // (4, 0) under "*" and "other.txt" under C09, which the node has no
    // directory for; writes the files and the index file.
    void RecordOutputs(VolumeIndex* node);
    static ToolData PathOutput(const QString& path, ToolAlias* alias);
    static QByteArray ReadAll(const QString& path);
    static QStringList Files(const QString& dir);
    // What taking, or restoring, the snapshot of `node` in the backup threw;
    // empty when nothing was thrown.
    QString SnapshotReport(VolumeIndex* node, bool restore) const;
    static QString CopyFailedText(const QString& fileName);
    // The refusal of a restore that finds the output `fileName` of the run
    // `run` of `node` on disk and no copy of it in the backup.
    QString NoCopyText(const VolumeIndex* node, const QString& fileName, const QString& run) const;

    std::unique_ptr<VolumeFixture> fixture;
    // Snapshots lie in the volume, as the snapshot tool places them.
    QDir backup;
};

void TestIndexSnapshot::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->AddTool(3, "Grid Refinement", "mosaic", "Mosaic", "IndexDir:grid.mosaic");
    // Each declares the outputs its runs here record: a restore writes back
    // no other.
    Tool* assemble = fixture->AddTool(4, "Assemble", "text", "Common", "IndexDir:common.txt");
    for (const char* path : {"IndexDir:later.txt", "IndexDir:%Channel_assembled.png", "IndexDir:%Channel_mask.png"}) {
        ToolData output = assemble->outputs.first();
        output.name = QString(path);
        output.value = QVariant::fromValue(VorlPath{path});
        assemble->outputs.append(output);
    }
    fixture->AddTool(6, "Stos Brute", "stos", "Brute", "VolumeDir:[0]_brute.stos");
    fixture->Root().mkdir("backup");
    backup = QDir(fixture->Root().absoluteFilePath("backup"));
}

void TestIndexSnapshot::cleanup()
{
    fixture.reset();
}

ToolData TestIndexSnapshot::PathOutput(const QString& path, ToolAlias* alias)
{
    ToolData output;
    output.type = "file";
    output.name = QFileInfo(path).baseName();
    output.value = QVariant::fromValue(VorlPath{path});
    output.SetAlias(alias);
    return output;
}

QByteArray TestIndexSnapshot::ReadAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QStringList TestIndexSnapshot::Files(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

QString TestIndexSnapshot::SnapshotReport(VolumeIndex* node, bool restore) const
{
    try {
        if (restore)
            node->RestoreSnapshot(backup);
        else
            node->Snapshot(backup, false);
    } catch (const QString& text) {
        return text;
    }
    return QString();
}

QString TestIndexSnapshot::CopyFailedText(const QString& fileName)
{
    return ErrorString(nullptr, COPY_FAILED).arg(fileName);
}

QString TestIndexSnapshot::NoCopyText(const VolumeIndex* node, const QString& fileName, const QString& run) const
{
    return CopyFailedText(fileName)
           + QString(" Nothing was restored: %1 is on disk and named by the run of %2 on %3 that the snapshot %4 "
                     "brings back, and the snapshot holds no copy of it.")
                 .arg(QDir(node->mosaicDir).absoluteFilePath(fileName), run, node->name,
                      backup.absoluteFilePath(node->name));
}

void TestIndexSnapshot::RecordOutputs(VolumeIndex* node)
{
    node->AddValidDirectories("C01", {"001"});
    node->RecordRun(AliasType(3, 1),
                    {{"C01", {PathOutput("IndexDir:grid.mosaic", Tool::GetTool(3)->GetAlias(1))}},
                     {"C09", {PathOutput("IndexDir:other.txt", Tool::GetTool(3)->GetAlias(1))}}});
    node->RecordRun(AliasType(4, 0), {{"*", {PathOutput("IndexDir:common.txt", Tool::GetTool(4)->GetAlias(0))}}});
    const QDir dir(node->mosaicDir);
    VolumeFixture::WriteFile(dir.absoluteFilePath("grid_id_1.mosaic"), "grid " + node->name.toUtf8());
    VolumeFixture::WriteFile(dir.absoluteFilePath("common.txt"), "common " + node->name.toUtf8());
    VolumeFixture::WriteFile(dir.absoluteFilePath("other.txt"), "other");
    node->Save();
}

void TestIndexSnapshot::sliceSnapshotLayout()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);

    slice->Snapshot(backup, false);

    QDir target(backup.absoluteFilePath("0001-0001"));
    QCOMPARE(target.entryList(QDir::Files, QDir::Name),
             QStringList({"0001-0001.SliceXml", "common.txt", "grid_id_1.mosaic"}));
    QCOMPARE(ReadAll(target.absoluteFilePath("0001-0001.SliceXml")), ReadAll(slice->savePath));
    QCOMPARE(ReadAll(target.absoluteFilePath("grid_id_1.mosaic")), QByteArray("grid 0001-0001"));
}

void TestIndexSnapshot::sectionTakesItsSlices()
{
    Section* section = fixture->AddSection("0001");
    RecordOutputs(section);
    for (const char* name : {"0001-0001", "0001-0002"})
        RecordOutputs(fixture->AddSlice(section, name));

    section->Snapshot(backup, false);

    const QDir target(backup.absoluteFilePath("0001"));
    QCOMPARE(target.entryList(QDir::Files, QDir::Name),
             QStringList({"0001.SectionXml", "common.txt", "grid_id_1.mosaic"}));
    QCOMPARE(target.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({"0001-0001", "0001-0002"}));
    QCOMPARE(ReadAll(target.absoluteFilePath("0001-0002/grid_id_1.mosaic")), QByteArray("grid 0001-0002"));
    QVERIFY(QFile::exists(target.absoluteFilePath("0001-0001/0001-0001.SliceXml")));
}

void TestIndexSnapshot::secondSnapshotFails()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    slice->Snapshot(backup, false);

    const QString error = SnapshotReport(slice, false);
    QCOMPARE(error, CopyFailedText("0001-0001.SliceXml"));
}

void TestIndexSnapshot::restoreBringsBackIndexAndOutputs()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    const QByteArray savedIndex = ReadAll(slice->savePath);
    slice->Snapshot(backup, false);

    // Later runs change the outputs and the index file.
    const QDir dir(slice->mosaicDir);
    VolumeFixture::WriteFile(dir.absoluteFilePath("grid_id_1.mosaic"), "changed");
    QFile::remove(dir.absoluteFilePath("common.txt"));
    slice->RecordRun(AliasType(4, 0), {{"*", {PathOutput("IndexDir:later.txt", Tool::GetTool(4)->GetAlias(0))}}});
    slice->Save();
    QVERIFY(ReadAll(slice->savePath) != savedIndex);

    slice->RestoreSnapshot(backup);

    QCOMPARE(ReadAll(slice->savePath), savedIndex);
    // The restored index file was read again.
    QVERIFY(slice->loaded);
    QCOMPARE(slice->GetOutputPaths(AliasType(4, 0), "C01", false, false), QStringList({"IndexDir:common.txt"}));
    QCOMPARE(ReadAll(dir.absoluteFilePath("grid_id_1.mosaic")), QByteArray("grid 0001-0001"));
    QCOMPARE(ReadAll(dir.absoluteFilePath("common.txt")), QByteArray("common 0001-0001"));
}

// An output on disk whose copy the snapshot lacks stops the restore before
// anything is replaced, though the run of alias (4, 0) comes first.
void TestIndexSnapshot::restoreChecksEveryCopyFirst()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    slice->Snapshot(backup, false);
    const QDir dir(slice->mosaicDir);
    VolumeFixture::WriteFile(dir.absoluteFilePath("grid_id_1.mosaic"), "changed grid");
    VolumeFixture::WriteFile(dir.absoluteFilePath("common.txt"), "changed common");
    QFile::remove(backup.absoluteFilePath("0001-0001/grid_id_1.mosaic"));
    const QByteArray index = ReadAll(slice->savePath);

    const QString error = SnapshotReport(slice, true);
    QCOMPARE(error, NoCopyText(slice, "grid_id_1.mosaic", "Grid Refinement (pipeline step 1)"));
    QCOMPARE(ReadAll(dir.absoluteFilePath("common.txt")), QByteArray("changed common"));
    QCOMPARE(ReadAll(dir.absoluteFilePath("grid_id_1.mosaic")), QByteArray("changed grid"));
    QCOMPARE(ReadAll(slice->savePath), index);
}

void TestIndexSnapshot::restoreWithoutIndexCopyKeepsIndexFile()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    const QByteArray index = ReadAll(slice->savePath);
    backup.mkdir("0001-0001");

    const QString error = SnapshotReport(slice, true);
    QCOMPARE(error, CopyFailedText("0001-0001.SliceXml")
                        + QString(" Nothing was restored: the snapshot holds no %1.")
                              .arg(backup.absoluteFilePath("0001-0001/0001-0001.SliceXml")));
    QCOMPARE(ReadAll(slice->savePath), index);
}

void TestIndexSnapshot::restoreNeverWritesOutOfTheVolume()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    slice->Snapshot(backup, false);

    // The output's place now holds a link to a file outside the volume.
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.txt");
    VolumeFixture::WriteFile(victim, "outside");
    const QString output = QDir(slice->mosaicDir).absoluteFilePath("grid_id_1.mosaic");
    QFile::remove(output);
    QVERIFY(QFile::link(victim, output));

    const QString error = SnapshotReport(slice, true);
    QVERIFY2(error.contains("outside the volume"), qPrintable(error));
    QCOMPARE(ReadAll(victim), QByteArray("outside"));
}

void TestIndexSnapshot::damagedCopyKeepsIndexFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("not xml") << "not xml";
    QTest::newRow("empty") << "empty";
    QTest::newRow("fifo") << "fifo";
}

// A copy that does not read never replaces the node's index file: the node
// keeps its file, its records and its outputs.
void TestIndexSnapshot::damagedCopyKeepsIndexFile()
{
    QFETCH(QString, damage);
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    slice->Snapshot(backup, false);
    const QString copy = backup.absoluteFilePath("0001-0001/0001-0001.SliceXml");
    const QByteArray index = ReadAll(slice->savePath);
    const QString grid = QDir(slice->mosaicDir).absoluteFilePath("grid_id_1.mosaic");
    VolumeFixture::WriteFile(grid, "changed grid");

    QFile::remove(copy);
    if (damage == "truncated")
        VolumeFixture::WriteFile(copy, index.left(index.size() / 2));
    else if (damage == "not xml")
        VolumeFixture::WriteFile(copy, QByteArray("\x01\x02 not an index file"));
    else if (damage == "empty")
        VolumeFixture::WriteFile(copy, QByteArray());
    else
        QCOMPARE(::mkfifo(QFile::encodeName(copy).constData(), 0644), 0);

    const QString error = SnapshotReport(slice, true);
    // A FIFO is no plain copy, and is never opened to wait on.
    const QString expected =
        damage == "fifo"
            ? CopyFailedText("0001-0001.SliceXml")
                  + QString(" Nothing was restored: %1 in the snapshot is not a plain copy (%1 is not a regular "
                            "file.)  A restore reads only regular files of one name that lie in the snapshot's own "
                            "directory, reached through no link.")
                        .arg(copy)
            : QString("The snapshot copy %1 is damaged; %2 was kept. ").arg(copy, slice->savePath);
    QVERIFY2(error.startsWith(expected), qPrintable(error));
    QCOMPARE(ReadAll(slice->savePath), index);
    QCOMPARE(ReadAll(grid), QByteArray("changed grid"));
    QVERIFY(slice->loaded);
    QCOMPARE(slice->GetOutputPaths(AliasType(3, 1), "C01", false, false), QStringList{"IndexDir:grid_id_1.mosaic"});
}

void TestIndexSnapshot::sectionRestoreTakesItsSlices()
{
    Section* section = fixture->AddSection("0001");
    RecordOutputs(section);
    QList<Slice*> slices;
    QList<QByteArray> indexFiles;
    for (const char* name : {"0001-0001", "0001-0002"}) {
        slices << fixture->AddSlice(section, name);
        RecordOutputs(slices.last());
        indexFiles << ReadAll(slices.last()->savePath);
    }
    section->Snapshot(backup, false);
    for (Slice* slice : std::as_const(slices)) {
        VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath("grid_id_1.mosaic"), "changed");
        slice->RecordRun(AliasType(4, 0),
                         {{"*", {PathOutput("IndexDir:later.txt", Tool::GetTool(4)->GetAlias(0))}}});
        slice->Save();
    }

    section->RestoreSnapshot(backup);

    for (int i = 0; i < slices.size(); ++i) {
        QCOMPARE(ReadAll(slices[i]->savePath), indexFiles[i]);
        QCOMPARE(ReadAll(QDir(slices[i]->mosaicDir).absoluteFilePath("grid_id_1.mosaic")),
                 "grid " + slices[i]->name.toUtf8());
    }
}

// A damaged copy of any slice stops a section's restore before anything of
// the section is replaced.
void TestIndexSnapshot::sectionRestoreReadsEveryCopyFirst()
{
    Section* section = fixture->AddSection("0001");
    RecordOutputs(section);
    Slice* first = fixture->AddSlice(section, "0001-0001");
    Slice* second = fixture->AddSlice(section, "0001-0002");
    RecordOutputs(first);
    RecordOutputs(second);
    section->Snapshot(backup, false);
    const QString grid = QDir(first->mosaicDir).absoluteFilePath("grid_id_1.mosaic");
    VolumeFixture::WriteFile(grid, "changed");
    const QByteArray sectionIndex = ReadAll(section->savePath);
    const QString damaged = backup.absoluteFilePath("0001/0001-0002/0001-0002.SliceXml");
    QFile::remove(damaged);
    VolumeFixture::WriteFile(damaged, "<Slice><Tool");

    QString error;
    try {
        section->RestoreSnapshot(backup);
    } catch (const QString& text) {
        error = text;
    }
    QVERIFY2(error.startsWith(QString("The snapshot copy %1 is damaged; %2 was kept. ").arg(damaged, second->savePath)),
             qPrintable(error));
    QCOMPARE(ReadAll(grid), QByteArray("changed"));
    QCOMPARE(ReadAll(section->savePath), sectionIndex);
}

// A file that fails after some nodes came back is reported with the nodes
// that were restored and those that were not.
void TestIndexSnapshot::sectionRestoreNamesWhatCameBack()
{
    Section* section = fixture->AddSection("0001");
    RecordOutputs(section);
    QList<Slice*> slices;
    for (const char* name : {"0001-0001", "0001-0002", "0001-0003"}) {
        slices << fixture->AddSlice(section, name);
        RecordOutputs(slices.last());
    }
    section->Snapshot(backup, false);
    // A directory in the place of a file cannot be replaced by its copy.
    const QString common = QDir(slices[1]->mosaicDir).absoluteFilePath("common.txt");
    QVERIFY(QFile::remove(common));
    QVERIFY(QDir().mkpath(common + "/inside"));

    QString error;
    try {
        section->RestoreSnapshot(backup);
    } catch (const QString& text) {
        error = text;
    }
    QVERIFY2(error.startsWith(CopyFailedText("common.txt") + " "), qPrintable(error));
    QVERIFY2(error.endsWith("\nRestored: 0001, 0001-0001.  Not restored, or only in part: 0001-0002, 0001-0003."),
             qPrintable(error));
}

// A run cleaned since the snapshot is no damage of the copy: the restore
// brings its files back, and the node reading the restored file takes the
// run as its own.
void TestIndexSnapshot::restoreBringsBackACleanedRun()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    slice->Snapshot(backup, false);
    const QString grid = QDir(slice->mosaicDir).absoluteFilePath("grid_id_1.mosaic");
    fixture->volume->CleanToolAlias({slice}, Tool::GetTool(3)->GetAlias(1));
    slice->Save();
    QCOMPARE(slice->IndexOf(AliasType(3, 1)), -1);
    QVERIFY(!QFile::exists(grid));

    slice->RestoreSnapshot(backup);

    QCOMPARE(ReadAll(grid), QByteArray("grid 0001-0001"));
    QCOMPARE(ReadAll(slice->savePath), ReadAll(backup.absoluteFilePath("0001-0001/0001-0001.SliceXml")));
    slice->MarkUnread();
    slice->EnsureLoaded(VolumeIndex::ADOPT_UNLISTED);
    QCOMPARE(slice->GetOutputPaths(AliasType(3, 1), "C01", false, false), QStringList{"IndexDir:grid_id_1.mosaic"});
    QVERIFY(slice->modified);
}

// Whoever reads the index file while a restore replaces it finds the old
// file or the new one, never none.
void TestIndexSnapshot::restoreReplacesIndexFileAtomically()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    // A large file makes the copy take a while.
    ToolData bulk;
    bulk.type = "value";
    bulk.name = "Bulk";
    bulk.value = QString(8 * 1024 * 1024, QChar('x'));
    bulk.SetAlias(Tool::GetTool(4)->GetAlias(0));
    slice->RecordRun(AliasType(4, 0), {{"C01", {bulk}}});
    slice->Save();
    slice->Snapshot(backup, false);
    slice->RecordRun(AliasType(4, 0), {{"*", {PathOutput("IndexDir:later.txt", Tool::GetTool(4)->GetAlias(0))}}});
    slice->Save();

    std::atomic_bool done{false};
    std::atomic_bool missing{false};
    const QByteArray path = QFile::encodeName(slice->savePath);
    std::thread watcher([&]() {
        while (!done) {
            struct stat status {};
            if (::stat(path.constData(), &status) != 0)
                missing = true;
        }
    });
    try {
        slice->RestoreSnapshot(backup);
    } catch (const QString& text) {
        done = true;
        watcher.join();
        QFAIL(qPrintable(text));
    }
    done = true;
    watcher.join();
    QVERIFY(!missing);
}

// A section carries the runs of a slice tool that all its slices have; their
// outputs are the slices', and so are their copies. The first slice lies in
// the section's own directory, as single images are imported.
void TestIndexSnapshot::sectionCopiesItsOwnRunsOnly()
{
    Section* section = fixture->AddSection("0001");
    ToolAlias* grid = Tool::GetTool(3)->GetAlias(1);
    const ChannelOutputs gridOutputs{{"*", {PathOutput("IndexDir:grid.mosaic", grid)}}};
    section->RecordRun(AliasType(6, 0),
                       {{"*", {PathOutput("VolumeDir:0001_brute.stos", Tool::GetTool(6)->GetAlias(0))}}});
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("0001_brute.stos"), "brute");
    QList<Slice*> slices;
    for (const char* name : {"0001", "0001-0002"}) {
        Slice* slice = fixture->AddSlice(section, name);
        slice->RecordRun(grid->aliasType, gridOutputs);
        const QString file = QDir(slice->mosaicDir).absoluteFilePath("grid_id_1.mosaic");
        VolumeFixture::WriteFile(file, "grid " + slice->name.toUtf8());
        slice->Save();
        slices << slice;
    }
    section->Save();
    QVERIFY(!section->toolsRun.at(section->IndexOf(grid->aliasType)).sectionRun);

    QCOMPARE(SnapshotReport(section, false), QString());

    const QDir target(backup.absoluteFilePath("0001"));
    QCOMPARE(Files(target.path()), QStringList({"0001.SectionXml", "0001_brute.stos"}));
    QCOMPARE(Files(target.absoluteFilePath("0001")), QStringList({"0001.SliceXml", "grid_id_1.mosaic"}));
    QCOMPARE(Files(target.absoluteFilePath("0001-0002")), QStringList({"0001-0002.SliceXml", "grid_id_1.mosaic"}));
    QCOMPARE(ReadAll(target.absoluteFilePath("0001-0002/grid_id_1.mosaic")), QByteArray("grid 0001-0002"));

    for (Slice* slice : std::as_const(slices))
        VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath("grid_id_1.mosaic"), "changed");
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("0001_brute.stos"), "changed");
    QCOMPARE(SnapshotReport(section, true), QString());
    QCOMPARE(ReadAll(fixture->Root().absoluteFilePath("0001_brute.stos")), QByteArray("brute"));
    for (Slice* slice : std::as_const(slices)) {
        QCOMPARE(ReadAll(QDir(slice->mosaicDir).absoluteFilePath("grid_id_1.mosaic")),
                 "grid " + slice->name.toUtf8());
    }
}

// A run records every output its tool declares, also a mask that a
// switched-off flag kept the program from writing: there is nothing to copy,
// and nothing to bring back while it stays unwritten.
void TestIndexSnapshot::unwrittenOutputIsNotCopied()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    slice->AddValidDirectories("C01", {"001"});
    ToolAlias* assemble = Tool::GetTool(4)->GetAlias(1);
    slice->RecordRun(assemble->aliasType, {{"C01",
                                            {PathOutput("IndexDir:C01_assembled.png", assemble),
                                             PathOutput("IndexDir:C01_mask.png", assemble)}}});
    const QDir dir(slice->mosaicDir);
    VolumeFixture::WriteFile(dir.absoluteFilePath("C01_assembled_id_1.png"), "assembled");
    slice->Save();

    QCOMPARE(SnapshotReport(slice, false), QString());
    QCOMPARE(Files(backup.absoluteFilePath("0001-0001")),
             QStringList({"0001-0001.SliceXml", "C01_assembled_id_1.png"}));

    VolumeFixture::WriteFile(dir.absoluteFilePath("C01_assembled_id_1.png"), "changed");
    QCOMPARE(SnapshotReport(slice, true), QString());
    QCOMPARE(ReadAll(dir.absoluteFilePath("C01_assembled_id_1.png")), QByteArray("assembled"));
    QVERIFY(!dir.exists("C01_mask_id_1.png"));

    // Written since, the mask has no copy to be replaced by: the restore
    // refuses and leaves everything as it is.
    VolumeFixture::WriteFile(dir.absoluteFilePath("C01_mask_id_1.png"), "mask");
    VolumeFixture::WriteFile(dir.absoluteFilePath("C01_assembled_id_1.png"), "changed");
    const QString error = SnapshotReport(slice, true);
    QCOMPARE(error, NoCopyText(slice, "C01_mask_id_1.png", "Assemble (pipeline step 1)"));
    QCOMPARE(ReadAll(dir.absoluteFilePath("C01_mask_id_1.png")), QByteArray("mask"));
    QCOMPARE(ReadAll(dir.absoluteFilePath("C01_assembled_id_1.png")), QByteArray("changed"));
}

QTEST_MAIN(TestIndexSnapshot)
#include "tst_indexsnapshot.moc"
