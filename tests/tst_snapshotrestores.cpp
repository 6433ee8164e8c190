#include "volumefixture.h"

#include "hostilefixture.h"
#include "internaltoolrunner.h"
#include "internaltools/snapshot.h"
#include "volume/errorstring.h"
#include "volume/snapshotrestore.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QDirIterator>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The runs the snapshot holds, and those recorded after it was taken.
const AliasType sectionRun(6, 0);
const AliasType sliceRun(3, 0);
const AliasType laterSectionRun(7, 0);
const AliasType laterSliceRun(4, 0);

ToolData Output(const QString& file)
{
    ToolData output;
    output.type = QStringLiteral("mosaic");
    output.name = QStringLiteral("Mosaic");
    output.value = QVariant::fromValue(VorlPath{QStringLiteral("IndexDir:") + file});
    return output;
}

// The restore's question, naming `runs`, one " * " line each.
QString RestoreQuestion(const QString& runs)
{
    return "These runs were recorded after the snapshot was taken.  The restore takes them out as Clean does: "
           "their records go, and so do the files that only they name.\n\n"
           + runs + "\n\nTake them out and restore the snapshot?";
}

} // namespace

// Snapshot restores, by the node and by the window: only plain copies that
// lie in the snapshot's own directory are read; runs recorded after the
// snapshot are named, and taken out as Clean takes them out once the user
// agrees; and what a restore wrote stands, whole, when the window then
// leaves without a save.
class TestSnapshotRestores : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void onlyPlainCopiesAreRead_data();
    void onlyPlainCopiesAreRead();
    void hostileOutputCopy_data();
    void hostileOutputCopy();
    void runsRecordedSinceAreTakenOut_data();
    void runsRecordedSinceAreTakenOut();
    void nodeMissingFromTheSnapshotIsNamed();
    void restoreRefusedInWords_data();
    void restoreRefusedInWords();
    void manyRunsAreNamedByTool();
    void restoreStandsAfterDiscard_data();
    void restoreStandsAfterDiscard();
    void forgedOutputPathIsRefused_data();
    void forgedOutputPathIsRefused();
    void copyNamingAnotherDirectoryIsRefused();
    void laterRunsGoInEveryChannel();

private:
    // Section 0001 with its slices 0001-0001 and on, `slices` of them, a run
    // on each whose file holds "snapshot", saved in volume.VorlXml and
    // opened again; the window then takes the section's snapshot of each of
    // `channels` into backup/<channel>_001.
    void SaveAndSnapshot(int slices = 1, const QStringList& channels = {"C01"});
    // Section 0002 with its slice 0002-0001, which holds a raw image and
    // its own grid.mosaic, saved.
    void AddOtherSlice();
    // Records the runs of the tools after the snapshot on the section and
    // its slice, with their files, and saves.
    void RunLaterAndSave();
    // What the restore of the section threw, through the window's command
    // or the node's own; empty when nothing was thrown.
    QString Restore(bool window);
    // Every file below the root by its path, with its content.
    QMap<QString, QByteArray> Files() const;
    static QByteArray ReadAll(const QString& path);
    QString File(const VolumeIndex* node, const QString& name) const;
    QString Copy(const QString& path) const { return snapshot.absoluteFilePath(path); }
    // The line the window's status bar shows.
    QString Told() const { return fixture->gui->statusbar->currentMessage(); }

    std::unique_ptr<VolumeFixture> fixture;
    Section* section = nullptr;
    Slice* slice = nullptr;
    QDir snapshot;
    // What the boxes said, and what a question is answered.
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
};

void TestSnapshotRestores::init()
{
    fixture = std::make_unique<VolumeFixture>();
    // Each declares the output its runs record: a clean takes no other.
    fixture->AddTool(3, "Grid Refinement", "mosaic", "Mosaic", "IndexDir:grid.mosaic");
    fixture->AddTool(4, "Assemble", "mosaic", "Mosaic", "IndexDir:assembled.png");
    fixture->AddTool(6, "Stos Brute", "mosaic", "Mosaic", "IndexDir:brute.stos");
    fixture->AddTool(7, "Stos Grid", "mosaic", "Mosaic", "IndexDir:later.stos");
    for (const AliasType alias : {sectionRun, sliceRun, laterSectionRun, laterSliceRun})
        Tool::GetTool(alias.Type())->GetAlias(alias.Id());
    asked.clear();
    answer = QMessageBox::No;
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        asked.append(request.text);
        UserDialogs::Answer reply;
        reply.button = answer;
        return reply;
    });
    snapshot = QDir(fixture->Root().absoluteFilePath("backup/C01_001"));
}

void TestSnapshotRestores::cleanup()
{
    UserDialogs::SetHandler({});
    fixture.reset();
}

QByteArray TestSnapshotRestores::ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(missing)";
    return file.readAll();
}

QString TestSnapshotRestores::File(const VolumeIndex* node, const QString& name) const
{
    return QDir(node->mosaicDir).absoluteFilePath(name);
}

QMap<QString, QByteArray> TestSnapshotRestores::Files() const
{
    QMap<QString, QByteArray> files;
    // A FIFO is no file here: reading it would wait.
    QDirIterator it(fixture->Root().absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(fixture->Root().relativeFilePath(path), ReadAll(path));
    }
    return files;
}

void TestSnapshotRestores::SaveAndSnapshot(int slices, const QStringList& channels)
{
    Volume* volume = fixture->volume;
    volume->channelList = channels;
    section = volume->CreateSection("0001");
    for (int i = 1; i <= slices; ++i) {
        Slice* made = volume->CreateSlice(section, QString("0001-%1").arg(i, 4, 10, QChar('0')));
        for (const QString& channel : channels)
            made->AddValidDirectories(channel, {"001"});
        made->RecordRun(sliceRun, {{"*", {Output("grid.mosaic")}}});
        VolumeFixture::WriteFile(File(made, "grid.mosaic"), "snapshot");
    }
    slice = section->slices.first();
    section->RecordRun(sectionRun, {{"*", {Output("brute.stos")}}});
    VolumeFixture::WriteFile(File(section, "brute.stos"), "snapshot");
    volume->savePath = fixture->Root().absoluteFilePath("volume.VorlXml");
    QVERIFY(volume->Save());
    QVERIFY(volume->OpenVolume(volume->savePath));
    section = volume->FindSection("0001");
    slice = section->slices.first();
    // The volume lists no downsample: the one shown stays the fixture's.
    Volume::currentDownsample = QStringLiteral("001");
    Snapshot tool;
    std::unique_ptr<QueuedTask> task(MakeTask(QStringList{"-snapshotDir", "backup", "-channels"} + channels, {section}));
    QCOMPARE(RunInternalTool(&tool, *task), QProcess::NormalExit);
    QVERIFY(QFile::exists(Copy("0001/0001-0001/grid.mosaic")));
    // Later runs change the files the snapshot holds.
    VolumeFixture::WriteFile(File(section, "brute.stos"), "changed");
    VolumeFixture::WriteFile(File(slice, "grid.mosaic"), "changed");
}

void TestSnapshotRestores::AddOtherSlice()
{
    Volume* volume = fixture->volume;
    Slice* other = volume->CreateSlice(volume->CreateSection("0002"), "0002-0001");
    other->RecordRun(sliceRun, {{"*", {Output("grid.mosaic")}}});
    VolumeFixture::WriteFile(File(other, "grid.mosaic"), "other's output");
    VolumeFixture::WriteFile(File(other, "raw.tif"), "other's raw image");
    QVERIFY(volume->Save());
}

void TestSnapshotRestores::RunLaterAndSave()
{
    section->RecordRun(laterSectionRun, {{"*", {Output("later.stos")}}});
    slice->RecordRun(laterSliceRun, {{"*", {Output("assembled.png")}}});
    VolumeFixture::WriteFile(File(section, "later.stos"), "later");
    VolumeFixture::WriteFile(File(slice, "assembled.png"), "later");
    QVERIFY(fixture->volume->Save());
}

QString TestSnapshotRestores::Restore(bool window)
{
    try {
        if (window)
            Snapshot::Restore({"-restore", "-snapshotDir", "backup", "-channels", "C01"}, {section});
        else
            section->RestoreSnapshot(snapshot, {"C01", "001", QString()});
    } catch (const QString& text) {
        return text;
    }
    return QString();
}

void TestSnapshotRestores::onlyPlainCopiesAreRead_data()
{
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("shape");
    // The copy the refusal names, and why (%1: the entry replaced).
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("reason");
    // Links to a file outside the volume, and to another node's index file,
    // which would make this slice an alias of that one.
    QTest::newRow("output copy linked outside") << "0001/0001-0001/grid.mosaic" << "link outside"
                                                << "0001/0001-0001/grid.mosaic"
                                                << "%1 is a symbolic link, not a plain file.";
    QTest::newRow("index copy linked to another index file")
        << "0001/0001-0001/0001-0001.SliceXml" << "link to the section's index file"
        << "0001/0001-0001/0001-0001.SliceXml" << "%1 is a symbolic link, not a plain file.";
    QTest::newRow("section's output copy with a second name")
        << "0001/brute.stos" << "hard link" << "0001/brute.stos"
        << "%1 has 2 names (hard links), not one as a plain file has.";
    QTest::newRow("output copy a FIFO") << "0001/0001-0001/grid.mosaic" << "fifo" << "0001/0001-0001/grid.mosaic"
                                        << "%1 is not a regular file.";
    // The slice's directory in the snapshot leads to copies made elsewhere.
    QTest::newRow("node directory linked outside")
        << "0001/0001-0001" << "directory link outside" << "0001/0001-0001/0001-0001.SliceXml"
        << "The path %1 is a symbolic link; nothing is written through it.";
}

// A copy that is not a plain file of the snapshot's directory stops the
// restore before anything is written, and says which.
void TestSnapshotRestores::onlyPlainCopiesAreRead()
{
    QFETCH(QString, copy);
    QFETCH(QString, shape);
    QFETCH(QString, named);
    QFETCH(QString, reason);
    SaveAndSnapshot();
    QTemporaryDir outside;
    const QString secret = QDir(outside.path()).absoluteFilePath("secret");
    VolumeFixture::WriteFile(secret, "secret");
    const QString path = Copy(copy);
    if (shape == "directory link outside") {
        // Whole copies, as a snapshot holds them, of other content.
        const QString forged = QDir(outside.path()).absoluteFilePath("forged");
        VolumeFixture::CopyTree(path, forged);
        VolumeFixture::WriteFile(QDir(forged).absoluteFilePath("grid.mosaic"), "secret");
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(QFile::link(forged, path));
    } else {
        QVERIFY(QFile::remove(path));
    }
    if (shape == "link outside")
        QVERIFY(QFile::link(secret, path));
    else if (shape == "link to the section's index file")
        QVERIFY(QFile::link(section->savePath, path));
    else if (shape == "hard link")
        QCOMPARE(::link(QFile::encodeName(secret).constData(), QFile::encodeName(path).constData()), 0);
    else if (shape == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    const QMap<QString, QByteArray> before = Files();

    const QString target = named.endsWith("SliceXml") ? slice->savePath
                           : named.startsWith("0001/0001-0001") ? File(slice, QFileInfo(named).fileName())
                                                                 : File(section, QFileInfo(named).fileName());
    const QString expected =
        SnapshotRestore::CopyFailedText(target)
        + QString(" Nothing was restored: %1 in the snapshot is not a plain copy (%2)  A restore reads only regular "
                  "files of one name that lie in the snapshot's own directory, reached through no link.")
              .arg(Copy(named), reason.arg(path));
    QCOMPARE(Restore(false), expected);
    QCOMPARE(Files(), before);
    QCOMPARE(ReadAll(secret), QByteArray("secret"));
    QCOMPARE(asked, QStringList());
}

void TestSnapshotRestores::hostileOutputCopy_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddShapeRows();
}

// Every shape of the shared hostile fixture where the slice's output copy
// belongs is refused by name, and the outside stays as it was.
void TestSnapshotRestores::hostileOutputCopy()
{
    QFETCH(int, shape);
    HostileFixture hostile;
    SaveAndSnapshot();
    const QString copy = Copy("0001/0001-0001/grid.mosaic");
    hostile.Plant(snapshot.absolutePath(), copy, shape);
    const QMap<QString, QByteArray> before = Files();
    const QString reason = shape == HostileFixture::FIFO        ? QString("%1 is not a regular file.")
                           : shape == HostileFixture::HARD_LINK ? QString("%1 has 2 names (hard links), not one as "
                                                                          "a plain file has.")
                                                                : QString("%1 is a symbolic link, not a plain file.");

    QCOMPARE(Restore(true),
             SnapshotRestore::CopyFailedText(File(slice, "grid.mosaic"))
                 + QString(" Nothing was restored: %1 in the snapshot is not a plain copy (%2)  A restore reads only "
                           "regular files of one name that lie in the snapshot's own directory, reached through no "
                           "link.")
                       .arg(copy, reason.arg(copy)));
    QCOMPARE(Files(), before);
    QVERIFY(hostile.OutsideUnchanged());
}

void TestSnapshotRestores::runsRecordedSinceAreTakenOut_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("agreed");
    // The line the window then shows; %1 the snapshot directory.
    QTest::addColumn<QString>("told");
    QTest::newRow("by the node, agreed") << false << true << QString();
    QTest::newRow("by the node, refused") << false << false << QString();
    QTest::newRow("by the window, agreed") << true << true << "Restored from %1: 0001, 0001-0001.";
    QTest::newRow("by the window, refused")
        << true << false << "Nothing was restored: the runs recorded since the snapshot were kept.";
}

// Runs saved after the snapshot on the section and on its slice are named
// once; on yes they go with the files only they name, and the snapshot comes
// back; on no nothing is written.
void TestSnapshotRestores::runsRecordedSinceAreTakenOut()
{
    QFETCH(bool, window);
    QFETCH(bool, agreed);
    QFETCH(QString, told);
    SaveAndSnapshot();
    RunLaterAndSave();
    answer = agreed ? QMessageBox::Yes : QMessageBox::No;
    const QMap<QString, QByteArray> before = Files();

    QCOMPARE(Restore(window), QString());

    QCOMPARE(asked, QStringList{RestoreQuestion(" * Stos Grid on 0001\n * Assemble on 0001-0001")});
    QCOMPARE(Told(), told.arg(snapshot.absolutePath()));
    if (!agreed) {
        QCOMPARE(Files(), before);
        QVERIFY(slice->IndexOf(laterSliceRun) >= 0);
        return;
    }
    QCOMPARE(ReadAll(File(section, "later.stos")), QByteArray("(missing)"));
    QCOMPARE(ReadAll(File(slice, "assembled.png")), QByteArray("(missing)"));
    QCOMPARE(ReadAll(File(section, "brute.stos")), QByteArray("snapshot"));
    QCOMPARE(ReadAll(File(slice, "grid.mosaic")), QByteArray("snapshot"));
    QCOMPARE(ReadAll(slice->savePath), ReadAll(Copy("0001/0001-0001/0001-0001.SliceXml")));
    QCOMPARE(ReadAll(section->savePath), ReadAll(Copy("0001/0001.SectionXml")));
    QCOMPARE(slice->IndexOf(laterSliceRun), -1);
    QCOMPARE(section->IndexOf(laterSectionRun), -1);
    // The volume file on disk says the same, without a save.
    asked.clear();
    QVERIFY(fixture->volume->OpenVolume(fixture->volume->savePath));
    section = fixture->volume->FindSection("0001");
    slice = section->slices.first();
    // The section carried the slice's later run because all its slices had
    // it; the volume file, read before any index file, lists it no more,
    // and still lists the run the snapshot's slices had.
    QCOMPARE(section->IndexOf(laterSliceRun), -1);
    QVERIFY(section->IndexOf(sliceRun) >= 0);
    slice->EnsureLoaded();
    section->EnsureLoaded();
    QCOMPARE(asked, QStringList());
    QCOMPARE(slice->IndexOf(laterSliceRun), -1);
    QCOMPARE(section->IndexOf(laterSectionRun), -1);
    QCOMPARE(slice->GetOutputPaths(sliceRun, "C01", false, false), QStringList{"IndexDir:grid.mosaic"});
}

// A snapshot holds each node under the name it had then: a node it holds
// nothing of is named, and nothing is written.
void TestSnapshotRestores::nodeMissingFromTheSnapshotIsNamed()
{
    SaveAndSnapshot();
    // The slice was called R0001-0001 when the snapshot was taken.
    QVERIFY(QDir().rename(Copy("0001/0001-0001"), Copy("0001/R0001-0001")));
    const QMap<QString, QByteArray> before = Files();

    QCOMPARE(Restore(true),
             SnapshotRestore::CopyFailedText(slice->savePath)
                 + QString(" Nothing was restored: the snapshot %1 holds nothing of the name 0001-0001.  A snapshot "
                           "keeps each section and slice under the name it had when the snapshot was taken: one "
                           "renamed since is restored only from a snapshot taken after the rename.")
                       .arg(snapshot.absolutePath()));
    QCOMPARE(Files(), before);
}

void TestSnapshotRestores::restoreRefusedInWords_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Tools are queued while it is asked for.
    QTest::addColumn<bool>("toolsRun");
    QTest::addColumn<QString>("refusal");       // %1 the volume root
    const QString missing = "Nothing was restored: the backup location %1/nowhere does not exist.";
    QTest::newRow("location missing")
        << QStringList{"-restore", "-snapshotDir", "nowhere", "-channels", "C01"} << false << missing;
    QTest::newRow("numbered, location missing")
        << QStringList{"-restore", "-appendNum", "-snapshotDir", "nowhere", "-channels", "C01"} << false << missing;
    QTest::newRow("location a file")
        << QStringList{"-restore", "-snapshotDir", "volume.VorlXml", "-channels", "C01"} << false
        << "Nothing was restored: the backup location %1/volume.VorlXml is not a directory.";
    QTest::newRow("channel never taken")
        << QStringList{"-restore", "-snapshotDir", "backup", "-channels", "C02"} << false
        << "Nothing was restored: the backup location %1/backup holds no snapshot of channel C02 (no directory "
           "C02_001).";
    QTest::newRow("tools running") << QStringList{"-restore", "-snapshotDir", "backup", "-channels", "C01"} << true
                                   << "Nothing was restored: tools are running, and their outputs may be among the "
                                      "files a restore replaces.  Wait for them to end, or cancel them, then "
                                      "restore again.";
}

// A restore that cannot be what was asked is refused in words that name
// what is missing, before any copy is read; nothing is written and no
// outcome line is shown.
void TestSnapshotRestores::restoreRefusedInWords()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, toolsRun);
    QFETCH(QString, refusal);
    SaveAndSnapshot();
    VolumeFixture::WriteFile(File(slice, "grid.mosaic"), "changed");
    if (toolsRun)
        fixture->gui->QueueProcess("true", {}, "waiting", Tool::GetTool(3)->GetAlias(0), {slice}, {});
    const QMap<QString, QByteArray> before = Files();

    QString report;
    try {
        Snapshot::Restore(arguments, {section});
    } catch (const QString& text) {
        report = text;
    }
    QCOMPARE(report, refusal.arg(fixture->Root().absolutePath()));
    QCOMPARE(Files(), before);
    QCOMPARE(Told(), QString());
}

// Runs on many slices are named by tool, with a few of the slices: the
// question stays of a size a screen shows with its buttons.
void TestSnapshotRestores::manyRunsAreNamedByTool()
{
    SaveAndSnapshot(8);
    for (Slice* later : std::as_const(section->slices)) {
        later->RecordRun(laterSliceRun, {{"*", {Output("assembled.png")}}});
        VolumeFixture::WriteFile(File(later, "assembled.png"), "later");
    }
    section->RecordRun(laterSectionRun, {{"*", {Output("later.stos")}}});
    QVERIFY(fixture->volume->Save());
    const QMap<QString, QByteArray> before = Files();

    QCOMPARE(Restore(true), QString());

    QCOMPARE(asked, QStringList{RestoreQuestion(" * Stos Grid on 0001\n * Assemble on 0001-0001, 0001-0002, "
                                                "0001-0003, 0001-0004, 0001-0005 and 3 more")});
    QCOMPARE(Files(), before);
}

void TestSnapshotRestores::restoreStandsAfterDiscard_data()
{
    QTest::addColumn<bool>("window");
    QTest::newRow("by the node") << false;
    QTest::newRow("by the window") << true;
}

// A run cleaned and saved after the snapshot comes back with the restore;
// the window then leaves without a save. Opened again, the volume has the
// run as its own, its file the snapshot's: no word of another volume file,
// and nothing stands in the way of running it again.
void TestSnapshotRestores::restoreStandsAfterDiscard()
{
    QFETCH(bool, window);
    SaveAndSnapshot();
    Volume* volume = fixture->volume;
    volume->CleanToolAlias({slice}, ToolAlias::FindAlias(sliceRun));
    QVERIFY(volume->Save());
    QCOMPARE(ReadAll(File(slice, "grid.mosaic")), QByteArray("(missing)"));

    QCOMPARE(Restore(window), QString());
    QCOMPARE(asked, QStringList());

    // Opened again: what the restore left unsaved in memory is dropped.
    QVERIFY(volume->OpenVolume(volume->savePath));
    section = volume->FindSection("0001");
    slice = section->slices.first();
    slice->EnsureLoaded();
    QCOMPARE(asked, QStringList());
    QCOMPARE(slice->unlistedRuns.size(), 0);
    QCOMPARE(slice->GetOutputPaths(sliceRun, "C01", false, false), QStringList{"IndexDir:grid.mosaic"});
    const QString grid = File(slice, "grid.mosaic");
    QCOMPARE(ReadAll(grid), QByteArray("snapshot"));
    QCOMPARE(slice->OtherFilesRunNaming({grid}), QString());
    // Clean takes it out again.
    volume->CleanToolAlias({slice}, ToolAlias::FindAlias(sliceRun));
    QCOMPARE(ReadAll(grid), QByteArray("(missing)"));
    QCOMPARE(slice->IndexOf(sliceRun), -1);
}

void TestSnapshotRestores::forgedOutputPathIsRefused_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<QString>("forged");
    for (const bool window : {false, true}) {
        const char* by = window ? "by the window" : "by the node";
        for (const char* file : {"0002-0001/raw.tif", "0002-0001/grid.mosaic", "0002-0001/0002-0001.SliceXml",
                                 "volume.VorlXml"}) {
            QTest::addRow("%s, %s", by, file) << window << QString(file);
        }
    }
}

// Whoever may write the snapshot adds to the slice's copy of its index file
// an output its tool never writes there, another slice's raw image, output
// or index file, or the volume file, with a forged copy of that name beside
// it. The restore names the copy and the path, and writes nothing.
void TestSnapshotRestores::forgedOutputPathIsRefused()
{
    QFETCH(bool, window);
    QFETCH(QString, forged);
    SaveAndSnapshot();
    AddOtherSlice();
    const QString indexCopy = Copy("0001/0001-0001/0001-0001.SliceXml");
    QByteArray copy = ReadAll(indexCopy);
    const QByteArray own = "IndexDir:grid.mosaic</Path>";
    QVERIFY(copy.contains(own));
    copy.replace(own, own + "<Path type=\"mosaic\" name=\"Mosaic\">VolumeDir:" + forged.toUtf8() + "</Path>");
    VolumeFixture::WriteFile(indexCopy, copy);
    VolumeFixture::WriteFile(Copy("0001/0001-0001/" + QFileInfo(forged).fileName()), "forged");
    const QMap<QString, QByteArray> before = Files();

    const QString target = fixture->Root().absoluteFilePath(forged);
    QCOMPARE(Restore(window),
             SnapshotRestore::CopyFailedText(target)
                 + QString(" Nothing was restored: the snapshot copy %1 names %2 as an output of Grid Refinement on "
                           "0001-0001, which is not a file that Grid Refinement writes there.  A restore writes back "
                           "only the node's own index file and the files its tools write on it.")
                       .arg(indexCopy, target));
    QCOMPARE(Files(), before);
    QCOMPARE(asked, QStringList());
}

// The slice's copy of its index file names the other slice's directory as
// its own: written back, the slice would read as an alias of the other. The
// restore names the copy and writes nothing; opened again, each slice has
// its own directory.
void TestSnapshotRestores::copyNamingAnotherDirectoryIsRefused()
{
    SaveAndSnapshot();
    AddOtherSlice();
    const QString indexCopy = Copy("0001/0001-0001/0001-0001.SliceXml");
    QByteArray copy = ReadAll(indexCopy);
    const QByteArray own = "<IndexDir>0001-0001</IndexDir>";
    QVERIFY(copy.contains(own));
    copy.replace(own, "<IndexDir>0002-0001</IndexDir>");
    VolumeFixture::WriteFile(indexCopy, copy);
    const QMap<QString, QByteArray> before = Files();

    const QDir root = fixture->Root();
    QCOMPARE(Restore(true),
             SnapshotRestore::CopyFailedText(slice->savePath)
                 + QString(" Nothing was restored: the snapshot copy %1 names %2 as the directory of 0001-0001, "
                           "which is %3.  A restore writes back only the node's own index file, naming the "
                           "directories the volume gives the node, and the files its tools write there.")
                       .arg(indexCopy, root.absoluteFilePath("0002-0001"), root.absoluteFilePath("0001-0001")));
    QCOMPARE(Files(), before);

    Volume* volume = fixture->volume;
    QVERIFY(volume->OpenVolume(volume->savePath));
    for (const QString& name : {QString("0001-0001"), QString("0002-0001")}) {
        Slice* each = volume->FindSection(name.left(4))->slices.first();
        QCOMPARE(each->MosaicDir().absolutePath(), root.absoluteFilePath(name));
    }
    QCoreApplication::processEvents();
    QVERIFY(!ReportBoundary::HasPending());
}

// A tool that runs per channel ran on the slice after the snapshot, in C01
// and in C02, and the restore of both channels takes the run out: its
// record goes for every channel at once, and so do its files in each, as
// the question says.
void TestSnapshotRestores::laterRunsGoInEveryChannel()
{
    Tool* assemble = Tool::GetTool(laterSliceRun.Type());
    assemble->runPerChannel = true;
    assemble->outputs[0].value = QVariant::fromValue(VorlPath{"IndexDir:%Channel_assembled.png"});
    SaveAndSnapshot(1, {"C01", "C02"});
    QVERIFY(QFile::exists(fixture->Root().absoluteFilePath("backup/C02_001/0001/0001-0001/0001-0001.SliceXml")));
    ChannelOutputs later;
    for (const QString channel : {"C01", "C02"}) {
        later.insert(channel, {Output(channel + "_assembled.png")});
        VolumeFixture::WriteFile(File(slice, channel + "_assembled.png"), "later");
    }
    slice->RecordRun(laterSliceRun, later);
    QVERIFY(fixture->volume->Save());
    answer = QMessageBox::Yes;
    const QString current = Volume::CurrentChannel();

    QString thrown;
    try {
        Snapshot::Restore({"-restore", "-snapshotDir", "backup", "-channels", "C01", "C02"}, {section});
    } catch (const QString& text) {
        thrown = text;
    }
    QCOMPARE(thrown, QString());
    QCOMPARE(asked, QStringList{RestoreQuestion(" * Assemble on 0001-0001")});
    QCOMPARE(ReadAll(File(slice, "C01_assembled.png")), QByteArray("(missing)"));
    QCOMPARE(ReadAll(File(slice, "C02_assembled.png")), QByteArray("(missing)"));
    QCOMPARE(ReadAll(File(slice, "grid.mosaic")), QByteArray("snapshot"));
    QCOMPARE(slice->IndexOf(laterSliceRun), -1);
    QCOMPARE(Volume::CurrentChannel(), current);
}

QTEST_MAIN(TestSnapshotRestores)

#include "tst_snapshotrestores.moc"
