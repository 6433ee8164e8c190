#include "volumefixture.h"

#include "volume/errorstring.h"

#include <QTest>

#include <memory>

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
    void restoreStopsAtMissingCopy();
    void restoreWithoutIndexCopyKeepsIndexFile();
    void restoreNeverWritesOutOfTheVolume();

private:
    // Records "grid.mosaic" of alias (3, 1) under C01, "common.txt" of alias
    // (4, 0) under "*" and "other.txt" under C09, which the node has no
    // directory for; writes the files and the index file.
    void RecordOutputs(VolumeIndex* node);
    static ToolData PathOutput(const QString& path, ToolAlias* alias);
    static QByteArray ReadAll(const QString& path);
    static QString CopyFailedText(const QString& fileName);

    std::unique_ptr<VolumeFixture> fixture;
    std::unique_ptr<QTemporaryDir> backup;
};

void TestIndexSnapshot::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->AddTool(3, "Grid Refinement");
    fixture->AddTool(4, "Assemble");
    backup = std::make_unique<QTemporaryDir>();
}

void TestIndexSnapshot::cleanup()
{
    fixture.reset();
    backup.reset();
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

QString TestIndexSnapshot::CopyFailedText(const QString& fileName)
{
    return ErrorString(nullptr, COPY_FAILED).arg(fileName);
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

    slice->Snapshot(QDir(backup->path()), false);

    QDir target(backup->filePath("0001-0001"));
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

    section->Snapshot(QDir(backup->path()), false);

    const QDir target(backup->filePath("0001"));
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
    slice->Snapshot(QDir(backup->path()), false);

    QString error;
    try {
        slice->Snapshot(QDir(backup->path()), false);
    } catch (const QString& text) {
        error = text;
    }
    QCOMPARE(error, CopyFailedText("0001-0001.SliceXml"));
}

void TestIndexSnapshot::restoreBringsBackIndexAndOutputs()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    const QByteArray savedIndex = ReadAll(slice->savePath);
    slice->Snapshot(QDir(backup->path()), false);

    // Later runs change the outputs and the index file.
    const QDir dir(slice->mosaicDir);
    VolumeFixture::WriteFile(dir.absoluteFilePath("grid_id_1.mosaic"), "changed");
    QFile::remove(dir.absoluteFilePath("common.txt"));
    slice->RecordRun(AliasType(4, 0), {{"*", {PathOutput("IndexDir:later.txt", Tool::GetTool(4)->GetAlias(0))}}});
    slice->Save();
    QVERIFY(ReadAll(slice->savePath) != savedIndex);

    slice->RestoreSnapshot(QDir(backup->path()));

    QCOMPARE(ReadAll(slice->savePath), savedIndex);
    // The restored index file was read again.
    QVERIFY(slice->loaded);
    QCOMPARE(slice->GetOutputPaths(AliasType(4, 0), "C01", false, false), QStringList({"IndexDir:common.txt"}));
    QCOMPARE(ReadAll(dir.absoluteFilePath("grid_id_1.mosaic")), QByteArray("grid 0001-0001"));
    QCOMPARE(ReadAll(dir.absoluteFilePath("common.txt")), QByteArray("common 0001-0001"));
}

void TestIndexSnapshot::restoreStopsAtMissingCopy()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    slice->Snapshot(QDir(backup->path()), false);
    const QDir dir(slice->mosaicDir);
    VolumeFixture::WriteFile(dir.absoluteFilePath("grid_id_1.mosaic"), "changed grid");
    VolumeFixture::WriteFile(dir.absoluteFilePath("common.txt"), "changed common");
    QFile::remove(backup->filePath("0001-0001/grid_id_1.mosaic"));

    QString error;
    try {
        slice->RestoreSnapshot(QDir(backup->path()));
    } catch (const QString& text) {
        error = text;
    }
    // The run of alias (4, 0) comes first: its file is back, the grid whose
    // copy is missing stays as it was.
    QCOMPARE(error, CopyFailedText("grid_id_1.mosaic"));
    QCOMPARE(ReadAll(dir.absoluteFilePath("common.txt")), QByteArray("common 0001-0001"));
    QCOMPARE(ReadAll(dir.absoluteFilePath("grid_id_1.mosaic")), QByteArray("changed grid"));
}

void TestIndexSnapshot::restoreWithoutIndexCopyKeepsIndexFile()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    const QByteArray index = ReadAll(slice->savePath);
    QDir(backup->path()).mkdir("0001-0001");

    QString error;
    try {
        slice->RestoreSnapshot(QDir(backup->path()));
    } catch (const QString& text) {
        error = text;
    }
    QCOMPARE(error, CopyFailedText("0001-0001.SliceXml"));
    QCOMPARE(ReadAll(slice->savePath), index);
}

void TestIndexSnapshot::restoreNeverWritesOutOfTheVolume()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    RecordOutputs(slice);
    slice->Snapshot(QDir(backup->path()), false);

    // The output's place now holds a link to a file outside the volume.
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.txt");
    VolumeFixture::WriteFile(victim, "outside");
    const QString output = QDir(slice->mosaicDir).absoluteFilePath("grid_id_1.mosaic");
    QFile::remove(output);
    QVERIFY(QFile::link(victim, output));

    QString error;
    try {
        slice->RestoreSnapshot(QDir(backup->path()));
    } catch (const QString& text) {
        error = text;
    }
    QVERIFY2(error.contains("outside the volume"), qPrintable(error));
    QCOMPARE(ReadAll(victim), QByteArray("outside"));
}

QTEST_MAIN(TestIndexSnapshot)
#include "tst_indexsnapshot.moc"
