// What a rename or a delete that did not finish left, and what a delete
// leaves where a kept node lives: the next save removes what is provably the
// node's own, and nothing else. A volume file received from someone else, or
// edited by anyone who may write it, names as leftovers the user's files,
// tool outputs, other nodes' index files, files of two names, directories,
// links and paths out of the volume: none of them is removed, and what is
// kept is told once.
#include "volumefixture.h"

#include "diskentries.h"
#include "door/rootlock.h"
#include "fulldisk.h"
#include "volume/unfinisheddeletes.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QDirIterator>
#include <QItemSelectionModel>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const AliasType first(3, 1);
const AliasType later(5, 2);

void AddRunWithFile(VolumeIndex* node, AliasType alias)
{
    VolumeFixture::AddRun(node, alias);
    VolumeFixture::WriteFile(QDir(node->mosaicDir).absoluteFilePath(QStringLiteral("%1.mosaic").arg(alias.Word())),
                             node->name.toUtf8());
}

QString Mosaic(AliasType alias)
{
    return QStringLiteral("%1.mosaic").arg(alias.Word());
}

// What stands at a leftover's place before the volume is opened.
enum Plant {
    NOTHING,
    SECOND_NAME,
    DIRECTORY,
    LINK,
    SLICE_DOCUMENT,
    OTHER_SECTION_DOCUMENT,
    ORPHAN_SECTION_DOCUMENT,
    OWN_SECTION_DOCUMENT
};

const QString nameReason = QStringLiteral("it is not the index file of the renamed node under its other name");
const QString notIndexReason = QStringLiteral("it is not the index file of a deleted section or slice");
const QString secondNameReason = QStringLiteral("it has another name too");
const QString notRegularReason = QStringLiteral("it is not a regular file");
const QString notSectionReason = QStringLiteral("it does not read as the index file of a section there");
const QString notSliceReason = QStringLiteral("it does not read as the index file of a slice there");
const QString otherFileReason = QStringLiteral("another volume file of this volume names it");

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList Without(QStringList entries, const QString& prefix)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&prefix](const QString& entry) { return entry.startsWith(prefix); }),
                  entries.end());
    return entries;
}

} // namespace

class TestLeftovers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void hostileFormerPathRemovesNothing_data();
    void hostileFormerPathRemovesNothing();
    void hostileRemovedRecordRemovesNothing_data();
    void hostileRemovedRecordRemovesNothing();
    void recordedDeleteRemovesOnlyWhatItFound_data();
    void recordedDeleteRemovesOnlyWhatItFound();
    void stoppedDeleteLeavesNothingAfterASave_data();
    void stoppedDeleteLeavesNothingAfterASave();
    void deleteRecordsInAVolumeFileRemoveNothing_data();
    void deleteRecordsInAVolumeFileRemoveNothing();
    void finishedDeleteThroughOneFileOfAPairIsNotToldLater();
    void recordInAnotherWorkPlace_data();
    void recordInAnotherWorkPlace();
    void renameUndoneOnAFullDisk();

private:
    // Section 0001 with slices 0001-0001, 0001-0002 and a slice "0001" in
    // its own directory, section 0002 with slice 0002-0001; every node with
    // a run and its file, a file of the user's in each section's directory
    // and one outside the volume; saved as volume.VorlXml.
    void Build();
    QString File() const { return fixture->Root().absoluteFilePath(QStringLiteral("volume.VorlXml")); }
    QString Path(const QString& relative) const { return fixture->Root().absoluteFilePath(relative); }
    // Replaces `from` by `to` in the volume file.
    void Edit(const QString& from, const QString& to);
    // Takes the section `name` with its slices out of the volume file.
    void DropSection(const QString& name);
    void PlantAt(Plant plant, const QString& relative);
    // The volume file (`file`, else the fixture's) opened again and saved;
    // the report the save gave, empty for none.
    QString ReopenAndSave(const QString& file = QString());
    // Everything in the temporary directory but the volume file, which a
    // save writes anew.
    QStringList Disk() const { return Without(DiskEntries(fixture->dir.path()), QStringLiteral("volume/volume.VorlXml:")); }
    void Delete(VolumeIndex* node);
    // The rows of records of a delete, and what each row plants.
    static void RecordRows();
    void PlantRecordRow(const QString& record, int plant, bool otherFileNamesIt);
    // The inode of what stands at `relative`, links not followed; 0 for
    // nothing.
    quint64 InodeAt(const QString& relative) const;

    std::unique_ptr<VolumeFixture> fixture;
    Volume* volume = nullptr;
    QStringList boxes;
};

void TestLeftovers::init()
{
    fixture = std::make_unique<VolumeFixture>(QStringLiteral("volume"));
    fixture->gui->Initialize();
    volume = fixture->volume;
    boxes.clear();
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        if (request.kind != UserDialogs::Request::QUESTION)
            boxes.append(request.title + QStringLiteral(": ") + request.text);
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Yes;
        return answer;
    });
    ReportBoundary::ClearPending();
}

void TestLeftovers::cleanup()
{
    UserDialogs::SetHandler({});
    ReportBoundary::ClearPending();
    fixture.reset();
}

void TestLeftovers::Build()
{
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    Section* one = volume->CreateSection(QStringLiteral("0001"));
    AddRunWithFile(one, first);
    AddRunWithFile(volume->CreateSlice(one, QString()), first);
    AddRunWithFile(volume->CreateSlice(one, QString()), first);
    AddRunWithFile(volume->CreateSlice(one, QStringLiteral("0001")), first);
    Section* two = volume->CreateSection(QStringLiteral("0002"));
    AddRunWithFile(two, first);
    AddRunWithFile(volume->CreateSlice(two, QString()), first);
    VolumeFixture::WriteFile(Path("0001/results.csv"), "the user's 0001");
    VolumeFixture::WriteFile(Path("0002/results.csv"), "the user's 0002");
    QDir(fixture->dir.path()).mkpath(QStringLiteral("outside"));
    VolumeFixture::WriteFile(QDir(fixture->dir.path()).absoluteFilePath(QStringLiteral("outside/results.csv")),
                             "outside the volume");
    volume->channelList = {QStringLiteral("C01")};
    volume->savePath = File();
    QVERIFY(volume->Save());
}

void TestLeftovers::Edit(const QString& from, const QString& to)
{
    QFile file(File());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    QVERIFY2(text.contains(from), qPrintable(from));
    text.replace(from, to);
    VolumeFixture::WriteFile(File(), text.toUtf8());
}

void TestLeftovers::DropSection(const QString& name)
{
    QFile file(File());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    const int start = int(text.indexOf(QStringLiteral("<Section name=\"%1\"").arg(name)));
    const int end = int(text.indexOf(QStringLiteral("</Section>"), start)) + 10;
    QVERIFY(start > 0 && end > start);
    text.remove(start, end - start);
    VolumeFixture::WriteFile(File(), text.toUtf8());
}

void TestLeftovers::PlantAt(Plant plant, const QString& relative)
{
    const QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).path());
    const auto copy = [&path](const QString& from) {
        QFile source(from);
        QVERIFY(source.open(QIODevice::ReadOnly));
        VolumeFixture::WriteFile(path, source.readAll());
    };
    switch (plant) {
    case NOTHING:
        break;
    case SECOND_NAME:
        QCOMPARE(::link(QFile::encodeName(Path("0002/0002.SectionXml")).constData(), QFile::encodeName(path).constData()), 0);
        break;
    case DIRECTORY:
        QVERIFY(QDir().mkpath(path));
        VolumeFixture::WriteFile(path + QStringLiteral("/kept.txt"), "kept");
        break;
    case LINK:
        QVERIFY(QFile::link(QStringLiteral("../0001/results.csv"), path));
        break;
    case SLICE_DOCUMENT:
        copy(Path("0002-0001/0002-0001.SliceXml"));
        break;
    case OTHER_SECTION_DOCUMENT:
        copy(Path("0001/0001.SectionXml"));
        break;
    case OWN_SECTION_DOCUMENT:
        copy(Path("0002/0002.SectionXml"));
        break;
    case ORPHAN_SECTION_DOCUMENT: {
        // The index file of a section in the directory it lies in, which no
        // volume file names: the user's, and whole.
        QFile source(Path("0001/0001.SectionXml"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray document = source.readAll();
        document.replace("<IndexDir>0001</IndexDir>", "<IndexDir>" + QFileInfo(path).dir().dirName().toUtf8() + "</IndexDir>");
        QVERIFY(document.contains("<IndexDir>0003</IndexDir>"));
        VolumeFixture::WriteFile(path, document);
        break;
    }
    }
}

QString TestLeftovers::ReopenAndSave(const QString& file)
{
    boxes.clear();
    if (!volume->OpenVolume(file.isEmpty() ? File() : file))
        return QStringLiteral("does not open");
    QCoreApplication::processEvents();
    ReportBoundary::ClearPending();
    try {
        volume->Save();
        QCoreApplication::processEvents();
        ReportBoundary::RethrowPending();
    } catch (const QString& report) {
        return report;
    }
    return QString();
}

void TestLeftovers::Delete(VolumeIndex* node)
{
    QItemSelectionModel* selection = fixture->gui->sliceTreeView->selectionModel();
    selection->clearSelection();
    selection->select(volume->ModelIndexOf(node), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ReportBoundary::ClearPending();
    fixture->gui->RemoveImage_Clicked();
    QVERIFY(!ReportBoundary::HasPending());
}

namespace {

QString KeptReport(const QString& root, const QString& leftover, const QString& reason)
{
    return QStringLiteral("The volume file names these files as left by a rename that did not finish, but they are not "
                          "provably what it left, and were kept:\n%1: %2")
        .arg(QDir::toNativeSeparators(QDir(root).absoluteFilePath(leftover)), reason);
}

QString KeptDeleteReport(const QString& root, const QString& leftover, const QString& reason)
{
    return QStringLiteral("A delete that did not finish was removing these files, but they are no longer provably "
                          "what it found, and were kept:\n%1: %2")
        .arg(QDir::toNativeSeparators(QDir(root).absoluteFilePath(leftover)), reason);
}

} // namespace

void TestLeftovers::hostileFormerPathRemovesNothing_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("formerPath");
    QTest::addColumn<QString>("formerName");
    QTest::addColumn<int>("plant");
    QTest::addColumn<QString>("leftover");
    QTest::addColumn<QString>("reason");
    const QString output = Mosaic(first);
    QTest::newRow("the user's file by a section's former path")
        << "0001" << "x/results.csv" << "" << int(NOTHING) << "0001/results.csv" << nameReason;
    QTest::newRow("the user's file, its stem as the former name")
        << "0001" << "x/results.csv" << "results" << int(NOTHING) << "0001/results.csv" << nameReason;
    QTest::newRow("a section's tool output") << "0002" << "x/" + output << "" << int(NOTHING) << "0002/" + output
                                             << nameReason;
    QTest::newRow("a slice's tool output") << "0001-0001" << "x/" + output << "" << int(NOTHING)
                                           << "0001-0001/" + output << nameReason;
    QTest::newRow("another node's index file") << "0001" << "x/0001.SliceXml" << "0001" << int(NOTHING)
                                               << "0001/0001.SliceXml" << "";
    QTest::newRow("an index file of two names") << "0002" << "q/Q.SectionXml" << "Q" << int(SECOND_NAME)
                                                << "0002/Q.SectionXml" << secondNameReason;
    QTest::newRow("a directory") << "0002" << "q/Q.SectionXml" << "Q" << int(DIRECTORY) << "0002/Q.SectionXml"
                                 << notRegularReason;
    QTest::newRow("a link") << "0002" << "q/Q.SectionXml" << "Q" << int(LINK) << "0002/Q.SectionXml"
                            << notRegularReason;
    QTest::newRow("a slice's index file under a section's name")
        << "0002" << "q/Q.SectionXml" << "Q" << int(SLICE_DOCUMENT) << "0002/Q.SectionXml" << notSectionReason;
    QTest::newRow("a section's index file of another directory")
        << "0002" << "q/Q.SectionXml" << "Q" << int(OTHER_SECTION_DOCUMENT) << "0002/Q.SectionXml"
        << notSectionReason;
    // Every check but the name would take it for the node's own.
    QTest::newRow("the node's index file under a name its rename does not give")
        << "0002" << "q/Z.SectionXml" << "Q" << int(OWN_SECTION_DOCUMENT) << "0002/Z.SectionXml" << nameReason;
    QTest::newRow("a section's index file under a slice's name")
        << "0002-0001" << "q/Q.SliceXml" << "Q" << int(OTHER_SECTION_DOCUMENT) << "0002-0001/Q.SliceXml"
        << notSliceReason;
    QTest::newRow("a path out of the root") << "0001" << "../outside/results.csv" << "" << int(NOTHING) << "" << "";
    QTest::newRow("a path through ..") << "0001" << "0002/../0001/results.csv" << "" << int(NOTHING) << "" << "";
    QTest::newRow("an absolute path") << "0001" << "ROOT/0001/results.csv" << "" << int(NOTHING) << "" << "";
    QTest::newRow("a former name that climbs") << "0002" << "x/results.csv" << "../0002/results" << int(NOTHING)
                                               << "0002/results.csv" << nameReason;
}

// The attributes of a rename that did not finish, planted on a node whose
// rename finished: whatever they name stays, and the node opens where it is.
void TestLeftovers::hostileFormerPathRemovesNothing()
{
    QFETCH(QString, node);
    QFETCH(QString, formerPath);
    QFETCH(QString, formerName);
    QFETCH(int, plant);
    QFETCH(QString, leftover);
    QFETCH(QString, reason);
    Build();
    const bool slice = node.contains('-');
    const QString path = slice ? QStringLiteral("%1/%1.SliceXml").arg(node) : QStringLiteral("%1/%1.SectionXml").arg(node);
    formerPath.replace(QStringLiteral("ROOT"), fixture->Root().absolutePath());
    QString attributes = QStringLiteral(" formerPath=\"%1\"").arg(formerPath);
    if (!formerName.isEmpty())
        attributes += QStringLiteral(" formerName=\"%1\"").arg(formerName);
    const QString named = QStringLiteral("name=\"%1\" path=\"%2\"").arg(node, path);
    Edit(named, named + attributes);
    if (plant != NOTHING)
        PlantAt(Plant(plant), leftover);
    const QStringList before = Disk();

    const QString report = ReopenAndSave();
    QCOMPARE(report, reason.isEmpty() ? QString() : KeptReport(fixture->Root().absolutePath(), leftover, reason));
    QCOMPARE(boxes, QStringList());
    QCOMPARE(Disk(), before);
    QVERIFY(slice ? volume->FindSection(node.left(4))->IndexOfSliceName(node) >= 0 : volume->FindSection(node) != nullptr);
    // Told once.
    QCOMPARE(ReopenAndSave(), QString());
    QCOMPARE(Disk(), before);
}

void TestLeftovers::RecordRows()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("plant");
    QTest::addColumn<bool>("otherFileNamesIt");
    QTest::addColumn<bool>("trueInode");
    QTest::addColumn<QString>("reason");
    const QString output = Mosaic(first);
    QTest::newRow("the user's file") << "0001/results.csv" << int(NOTHING) << false << true << notIndexReason;
    QTest::newRow("a tool output") << "0001/" + output << int(NOTHING) << false << true << notIndexReason;
    QTest::newRow("a kept section's index file") << "0002/0002.SectionXml" << int(NOTHING) << false << true << "";
    QTest::newRow("a kept slice's index file") << "0002-0001/0002-0001.SliceXml" << int(NOTHING) << false << true
                                               << "";
    QTest::newRow("a section only another volume file names")
        << "0002/0002.SectionXml" << int(NOTHING) << true << true << otherFileReason;
    QTest::newRow("an index file of two names") << "0003/0003.SectionXml" << int(SECOND_NAME) << false << true
                                                << secondNameReason;
    QTest::newRow("a directory") << "0003/0003.SectionXml" << int(DIRECTORY) << false << true << notRegularReason;
    QTest::newRow("a link") << "0003/0003.SectionXml" << int(LINK) << false << true << notRegularReason;
    QTest::newRow("a slice's index file under a section's name")
        << "0003/0003.SectionXml" << int(SLICE_DOCUMENT) << false << true << notSectionReason;
    QTest::newRow("a section's index file of another directory")
        << "0003/0003.SectionXml" << int(OTHER_SECTION_DOCUMENT) << false << true << notSectionReason;
    QTest::newRow("a section's own index file, another inode")
        << "0003/0003.SectionXml" << int(ORPHAN_SECTION_DOCUMENT) << false << false
        << QStringLiteral("it is not the file the delete found there");
    QTest::newRow("nothing at the index file's name, a file of the user's beside it")
        << "0003/0003.SectionXml" << int(NOTHING) << false << true << "";
    QTest::newRow("a path out of the root") << "../outside/results.csv" << int(NOTHING) << false << true << "";
    QTest::newRow("the volume file") << "volume.VorlXml" << int(NOTHING) << false << true << notIndexReason;
}

void TestLeftovers::PlantRecordRow(const QString& record, int plant, bool otherFileNamesIt)
{
    Build();
    if (otherFileNamesIt) {
        QVERIFY(QFile::copy(File(), Path("other.VorlXml")));
        // This file no longer lists the section, the other still does.
        DropSection(QStringLiteral("0002"));
    }
    if (record.startsWith(QLatin1String("0003/"))) {
        QVERIFY(fixture->Root().mkpath(QStringLiteral("0003")));
        VolumeFixture::WriteFile(Path("0003/notes.txt"), "the user's notes");
        PlantAt(Plant(plant), record);
    }
}

quint64 TestLeftovers::InodeAt(const QString& relative) const
{
    struct stat status {};
    return ::lstat(QFile::encodeName(Path(relative)).constData(), &status) == 0 ? quint64(status.st_ino) : 0;
}

void TestLeftovers::hostileRemovedRecordRemovesNothing_data()
{
    RecordRows();
}

// The record of a delete that did not finish, planted in a volume file
// with the inode of what stands there: whatever it names stays, and nothing
// is told, since a volume file never says what to remove.
void TestLeftovers::hostileRemovedRecordRemovesNothing()
{
    QFETCH(QString, record);
    QFETCH(int, plant);
    QFETCH(bool, otherFileNamesIt);
    PlantRecordRow(record, plant, otherFileNamesIt);
    Edit(QStringLiteral("<TotalRuntime>"), QStringLiteral("<Removed path=\"%1\" inode=\"%2\"/>\n<TotalRuntime>")
                                                .arg(record)
                                                .arg(InodeAt(record)));
    const QStringList before = Disk();

    QCOMPARE(ReopenAndSave(), QString());
    QCOMPARE(boxes, QStringList());
    QCOMPARE(Disk(), before);
    QVERIFY(!Contents(File()).contains("Removed"));
}

void TestLeftovers::recordedDeleteRemovesOnlyWhatItFound_data()
{
    RecordRows();
}

// The user's own record of a delete that did not finish, naming what stands
// there now (the disk changed since, or the record is old): whatever is not
// provably what that delete was removing stays, and is told once.
void TestLeftovers::recordedDeleteRemovesOnlyWhatItFound()
{
    QFETCH(QString, record);
    QFETCH(int, plant);
    QFETCH(bool, otherFileNamesIt);
    QFETCH(bool, trueInode);
    QFETCH(QString, reason);
    PlantRecordRow(record, plant, otherFileNamesIt);
    const quint64 inode = InodeAt(record);
    UnfinishedDeletes::Add(fixture->Root(), {{QDir::cleanPath(Path(record)), trueInode ? inode : inode + 1}});
    const QStringList before = Disk();

    QCOMPARE(ReopenAndSave(), reason.isEmpty() ? QString() : KeptDeleteReport(fixture->Root().absolutePath(), record, reason));
    QCOMPARE(boxes, QStringList());
    QCOMPARE(Disk(), before);
    QVERIFY(UnfinishedDeletes::Read(fixture->Root()).isEmpty());
    // Told once.
    QCOMPARE(ReopenAndSave(), QString());
    QCOMPARE(Disk(), before);
}

void TestLeftovers::stoppedDeleteLeavesNothingAfterASave_data()
{
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("shared");
    QTest::newRow("section and slice, stopped after the volume file") << 0 << false;
    QTest::newRow("section and slice, stopped after their index files") << 1 << false;
    QTest::newRow("section and slice, stopped inside their directories") << 2 << false;
    QTest::newRow("section whose directory a moved slice keeps") << 0 << true;
}

// A delete stopped between its volume file and its removals (the disk as the
// delete found it put back after a delete that ended): the next save, in a
// window opened anew, removes what the delete was removing, and only that.
void TestLeftovers::stoppedDeleteLeavesNothingAfterASave()
{
    QFETCH(int, stop);
    QFETCH(bool, shared);
    Build();
    Section* one = volume->FindSection("0001");
    if (shared) {
        // A run of the section's own, whose file no other node names.
        AddRunWithFile(one, later);
        QVERIFY(volume->Save());
        Slice* inner = one->slices.at(one->IndexOfSliceName("0001"));
        volume->MoveSlice(one, one->IndexOfSlice(inner), volume->FindSection("0002"), -1);
    }
    const QStringList saved = DiskEntries(fixture->Root().absolutePath());
    // Every file of the volume keeps a second name aside, so that the stop
    // can put back the very files the delete took.
    const QString aside = QDir(fixture->dir.path()).absoluteFilePath(QStringLiteral("aside"));
    QDirIterator files(fixture->Root().absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString kept = aside + QLatin1Char('/') + fixture->Root().relativeFilePath(path);
        QDir().mkpath(QFileInfo(kept).path());
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()), 0);
    }
    const QString gone = shared ? QStringLiteral("0001") : QStringLiteral("0002");
    // The record the delete keeps while it removes, as a kill would leave it.
    QList<UnfinishedDeletes::Record> recorded;
    FileDoor::SetRemovalHook([&](const QString&) {
        if (recorded.isEmpty())
            recorded = UnfinishedDeletes::Read(fixture->Root());
    });
    Delete(volume->FindSection(gone));
    FileDoor::SetRemovalHook({});
    QVERIFY(!volume->FindSection(gone));
    QCOMPARE(recorded.size(), 1);
    // A delete that finished takes its record away.
    QVERIFY(UnfinishedDeletes::Read(fixture->Root()).isEmpty());
    const QStringList deleted = Without(Disk(), QStringLiteral("aside"));

    // What the delete removed, and what it kept where the moved slice lives.
    QStringList removed;
    for (const QString& entry : saved) {
        if (!deleted.contains(QStringLiteral("volume/") + entry))
            removed.append(entry);
    }
    removed = Without(removed, QStringLiteral("volume.VorlXml:"));
    if (shared) {
        QStringList own;
        for (const QString& entry : Without(removed, QStringLiteral("0001-000")))
            own.append(entry.section(QStringLiteral(": "), 0, 0));
        QStringList expected{"0001/" + Mosaic(later), "0001/0001.SectionXml"};
        expected.sort();
        QCOMPARE(own, expected);
    }

    // The disk as the delete left it at the stop: after the volume file, all
    // it took; after the index files, which go last, their directories
    // alone; inside a directory, its index file and nothing else.
    QDir root = fixture->Root();
    for (const QString& entry : removed) {
        const QString path = entry.section(QStringLiteral(": "), 0, 0);
        const bool directory = entry.section(QStringLiteral(": "), 1) == QLatin1String("directory");
        root.mkpath(directory ? path : QFileInfo(path).path());
        if (!directory && (stop == 0 || (stop == 2 && path.endsWith(QLatin1String("Xml")))))
            QVERIFY(QFile::rename(aside + QLatin1Char('/') + path, Path(path)));
    }
    QDir(aside).removeRecursively();
    UnfinishedDeletes::Add(fixture->Root(), recorded.first().entries);
    QVERIFY(Disk() != deleted);

    QCOMPARE(ReopenAndSave(), QString());
    QCOMPARE(boxes, QStringList());
    QCOMPARE(Disk(), deleted);
}

void TestLeftovers::deleteRecordsInAVolumeFileRemoveNothing_data()
{
    QTest::addColumn<int>("spread");
    QTest::newRow("the true inodes") << 0;
    QTest::newRow("a range of guessed inodes") << 1000;
}

// Anyone who may write the volume file (a second user on a root open to
// all) takes a section out of it and names its index files as left by a
// delete, with the inodes anyone may read with stat or a range of guesses:
// the section's directory with the user's raw image and results stays,
// every file by name and content.
void TestLeftovers::deleteRecordsInAVolumeFileRemoveNothing()
{
    QFETCH(int, spread);
    Build();
    VolumeFixture::WriteFile(Path("0002/raw.tif"), "the raw image of 0002");
    QStringList records;
    for (const QString& indexFile : {QStringLiteral("0002/0002.SectionXml"), QStringLiteral("0002-0001/0002-0001.SliceXml")}) {
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(Path(indexFile)).constData(), &status), 0);
        for (qint64 guess = qint64(status.st_ino) - spread; guess <= qint64(status.st_ino) + spread; ++guess) {
            if (guess > 0)
                records.append(QStringLiteral("<Removed path=\"%1\" inode=\"%2\"/>").arg(indexFile).arg(guess));
        }
    }
    DropSection(QStringLiteral("0002"));
    Edit(QStringLiteral("<TotalRuntime>"), records.join(QLatin1Char('\n')) + QStringLiteral("\n<TotalRuntime>"));
    const QStringList before = Disk();
    QVERIFY(before.contains(QStringLiteral("volume/0002/raw.tif: the raw image of 0002")));
    QVERIFY(before.contains(QStringLiteral("volume/0002/results.csv: the user's 0002")));

    QCOMPARE(ReopenAndSave(), QString());
    QCOMPARE(boxes, QStringList());
    QVERIFY(!volume->FindSection(QStringLiteral("0002")));
    QCOMPARE(Disk(), before);
    QCOMPARE(ReopenAndSave(), QString());
    QCOMPARE(Disk(), before);
}

// A delete through the new file of a Save As pair takes the section out of
// that file only and removes nothing the old file names: no later save of
// either file calls it a delete that did not finish, and no file on disk
// goes.
void TestLeftovers::finishedDeleteThroughOneFileOfAPairIsNotToldLater()
{
    Build();
    const QString other = Path(QStringLiteral("other.VorlXml"));
    volume->savePath = other;
    QVERIFY(volume->Save());
    const auto disk = [this]() { return Without(Disk(), QStringLiteral("volume/other.VorlXml:")); };
    const QStringList before = disk();
    Delete(volume->FindSection(QStringLiteral("0002")));
    QVERIFY(!volume->FindSection(QStringLiteral("0002")));
    QCOMPARE(boxes, QStringList());
    QCOMPARE(disk(), before);

    QCOMPARE(ReopenAndSave(other), QString());
    QCOMPARE(boxes, QStringList());
    QVERIFY(!volume->FindSection(QStringLiteral("0002")));
    QCOMPARE(ReopenAndSave(), QString());
    QCOMPARE(boxes, QStringList());
    QVERIFY(volume->FindSection(QStringLiteral("0002")));
    QCOMPARE(ReopenAndSave(other), QString());
    QCOMPARE(disk(), before);
}

void TestLeftovers::recordInAnotherWorkPlace_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<bool>("sharedTaken");
    QTest::addColumn<bool>("finished");
    QTest::newRow("a process's own place, the shared name a place again") << 0700 << uint(::geteuid()) << false << true;
    QTest::newRow("a process's own place, the shared name taken") << 0700 << uint(::geteuid()) << true << true;
    QTest::newRow("a place others may write in") << 0777 << uint(::geteuid()) << true << false;
    QTest::newRow("a place of another user") << 0700 << 65534u << true << false;
}

// A delete stopped before its removals, its record in a work place of a
// single process (made where something else held the shared name): the next
// save finishes it from there, also once the shared name is a place again;
// a record in a directory of that name that is not the user's own place
// removes nothing.
void TestLeftovers::recordInAnotherWorkPlace()
{
    QFETCH(int, mode);
    QFETCH(uint, owner);
    QFETCH(bool, sharedTaken);
    QFETCH(bool, finished);
    Build();
    const QStringList built = Disk();
    // Stopped as it entered the directories: the removals fail there.
    FileDoor::SetRemovalHook([](const QString& directory) {
        if (QFileInfo(directory).fileName().startsWith(QLatin1String("0002")))
            throw QStringLiteral("stopped at ") + directory;
    });
    QItemSelectionModel* selection = fixture->gui->sliceTreeView->selectionModel();
    selection->select(volume->ModelIndexOf(volume->FindSection(QStringLiteral("0002"))),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    fixture->gui->RemoveImage_Clicked();
    FileDoor::SetRemovalHook({});
    // The failure is told; the window is let go below.
    QVERIFY(ReportBoundary::HasPending());
    ReportBoundary::ClearPending();
    boxes.clear();
    const QList<UnfinishedDeletes::Record> records = UnfinishedDeletes::Read(fixture->Root());
    QCOMPARE(records.size(), 1);
    const QString shared = QStringLiteral(".VorlWork-%1").arg(::geteuid());
    QVERIFY(records.first().name.startsWith(shared + QLatin1Char('/')));

    // The window lets its place go; the record moves to a place of a single
    // process. The shared name is a place that another process of the
    // user's holds, or a file someone else put there.
    volume->workPlace.reset();
    const QString single = Path(shared + QStringLiteral("-0123456789abcdef"));
    const QString moved = single + QLatin1Char('/') + QFileInfo(records.first().name).fileName();
    QVERIFY(QDir().mkdir(single));
    QVERIFY(QFile::rename(Path(records.first().name), moved));
    QCOMPARE(::chmod(QFile::encodeName(single).constData(), mode_t(mode)), 0);
    QCOMPARE(::chown(QFile::encodeName(single).constData(), uid_t(owner), gid_t(-1)), 0);
    QVERIFY(fixture->Root().rmdir(shared));
    if (sharedTaken) {
        VolumeFixture::WriteFile(Path(shared), "not a place");
    } else {
        QVERIFY(fixture->Root().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(Path(shared)).constData(), 0700), 0);
        VolumeFixture::WriteFile(Path(shared + QStringLiteral("/held")), "another process's");
    }
    const QStringList stopped = Disk();
    QVERIFY(stopped.contains(QStringLiteral("volume/0002/0002.SectionXml: ") + QString::fromUtf8(Contents(Path("0002/0002.SectionXml")))));

    QCOMPARE(ReopenAndSave(), QString());
    QCOMPARE(boxes, QStringList());
    QStringList expected = stopped;
    if (finished) {
        expected.clear();
        for (const QString& entry : built) {
            if (!entry.startsWith(QLatin1String("volume/0002")))
                expected.append(entry);
        }
        QVERIFY(!QFileInfo::exists(Path(QStringLiteral("0002"))));
    }
    QCOMPARE(Disk(), expected);
    QCOMPARE(QFile::exists(moved), !finished);
}

// A rename that runs out of room after its volume file is undone and says
// so, naming the file it could not write.
void TestLeftovers::renameUndoneOnAFullDisk()
{
    auto disk = std::make_unique<FullDisk>();
    const QString problem = disk->Mount();
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    fixture.reset();
    fixture = std::make_unique<VolumeFixture>(disk->Path() + QStringLiteral("/volume"));
    fixture->gui->Initialize();
    volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    // An index file far larger than the volume file.
    Section* section = volume->CreateSection(QStringLiteral("0001"));
    QList<ToolData> outputs;
    for (int i = 0; i < 3000; ++i) {
        ToolData output;
        output.type = QStringLiteral("mosaic");
        output.name = QStringLiteral("Mosaic");
        output.value = QVariant::fromValue(VorlPath{QStringLiteral("IndexDir:tile%1.mosaic").arg(i)});
        outputs.append(output);
    }
    section->RecordRun(first, {{QStringLiteral("C01"), outputs}});
    volume->savePath = File();
    QVERIFY(volume->Save());
    QVERIFY(QFileInfo(Path("0001/0001.SectionXml")).size() > 100 * 1024);
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    QVERIFY(disk->Fill(48 * 1024));

    ReportBoundary::ClearPending();
    QVERIFY(!volume->setData(volume->ModelIndexOf(section), QStringLiteral("R0001")));
    QString report;
    try {
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        report = text;
    }
    const QString start = QStringLiteral("The rename of 0001 to R0001 was undone, and 0001 stays as it was: Cannot open "
                                         "file: %1: ")
                              .arg(QDir::toNativeSeparators(Path("0001/R0001.SectionXml")));
    QVERIFY2(report.startsWith(start) && report.endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(report));
    QCOMPARE(section->name, QStringLiteral("0001"));
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);
    fixture.reset();
    disk->Unmount();
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestLeftovers test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leftovers.moc"
