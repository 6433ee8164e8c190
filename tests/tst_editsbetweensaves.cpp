// Edits between saves: what is changed on disk at once (a delete, a rename)
// is written into the volume file on disk alone, so that a volume left
// without saving opens again with everything else as last saved; a save
// stopped between any two of its stages leaves a volume that opens whole; a
// save writes only the files whose bytes change.
#include "volumefixture.h"

#include "door/filebatch.h"
#include "door/rootlock.h"
#include "door/volumelock.h"
#include "volume/errorstring.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

const AliasType first(3, 1);
const AliasType later(5, 2);

// The run that the other window of a volume records.
AliasType OtherWindowsRun()
{
    return AliasType(7, 4);
}

QString RunsOf(const VolumeIndex* node)
{
    QStringList runs;
    for (const ToolRun& run : node->toolsRun) {
        if (run.aliasType.Type() != 0)
            runs.append(QString::number(run.aliasType.Word(), 16));
    }
    return runs.join(QLatin1Char(','));
}

// What an open volume holds, node by node: names, controls, runs, the
// volume's settings, and every index file that could not be read. With
// `files`, also each node's directory and the file of each output its runs
// name, with its content.
QString DescribeOpened(Volume* volume, bool files)
{
    QStringList text;
    text.append(QStringLiteral("name %1, channels %2").arg(volume->Name(), volume->channelList.join(',')));
    const QDir root = volume->VolumeDir();
    const auto read = [&](VolumeIndex* node) {
        for (const QString& problem : VolumeFixture::ReadProblems(node))
            text.append(node->name + QStringLiteral(" unreadable: ") + problem);
        if (!node->HasMosaicDir() || !QFileInfo(node->mosaicDir).isDir())
            text.append(node->name + QStringLiteral(" has no directory"));
        if (!files)
            return;
        QStringList outputs;
        for (const ToolRun& run : node->toolsRun) {
            for (const QString& path : node->GetOutputPaths(run.aliasType, QStringLiteral("C01"), true, false)) {
                QFile file(path);
                outputs.append(root.relativeFilePath(path) + QLatin1Char('=')
                               + (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                                 : QStringLiteral("missing")));
            }
        }
        text.append(QStringLiteral("files of %1 in %2: %3")
                        .arg(node->name, root.relativeFilePath(node->mosaicDir), outputs.join(QLatin1Char(' '))));
    };
    for (Section* section : std::as_const(volume->sections)) {
        read(section);
        QStringList slices;
        for (Slice* slice : std::as_const(section->slices)) {
            read(slice);
            slices.append(slice->name + QLatin1Char('[') + RunsOf(slice) + QLatin1Char(']'));
        }
        text.append(QStringLiteral("%1 control %2 runs %3: %4")
                        .arg(section->name, section->control ? section->control->name : QStringLiteral("none"),
                             RunsOf(section), slices.join(QLatin1Char(' '))));
    }
    return text.join(QLatin1Char('\n'));
}

// What the volume file at `path` opens to in a fresh workbench (see
// DescribeOpened), after every box the opening showed. The boxes' handler
// stays installed.
QString DescribeVolume(const QString& path, bool files)
{
    QStringList text;
    UserDialogs::SetHandler([&text](const UserDialogs::Request& request) {
        text.append(QStringLiteral("box %1: %2").arg(request.title, request.text));
        return UserDialogs::Answer();
    });
    VolumeFixture fixture;
    fixture.gui->Initialize();
    Volume* volume = fixture.volume;
    try {
        if (!volume->OpenVolume(path))
            text.append(QStringLiteral("does not open"));
    } catch (const QString& report) {
        text.append(QStringLiteral("does not open: ") + report);
    }
    // Reports of reads kept aside come after the reads.
    QCoreApplication::processEvents();
    const QString opened = DescribeOpened(volume, files);
    QCoreApplication::processEvents();
    if (ReportBoundary::HasPending()) {
        try {
            ReportBoundary::RethrowPending();
        } catch (const QString& report) {
            text.append(QStringLiteral("report: ") + report);
        }
    }
    return (text + QStringList{opened}).join(QLatin1Char('\n'));
}

// What is left of `text` from its line that starts with `start`.
QString From(const QString& text, const QString& start)
{
    return text.mid(text.indexOf(QLatin1Char('\n') + start) + 1);
}

// A description's sections and slices by name, without their runs, when
// every node of it opened readable; empty otherwise.
QString Structure(const QString& described)
{
    for (const char* problem : {"box ", "unreadable", "does not open", "has no directory", "did not come"}) {
        if (described.contains(QLatin1String(problem)))
            return QString();
    }
    QString structure = described;
    structure.remove(QRegularExpression(QStringLiteral(" runs [^:]*")));
    structure.remove(QRegularExpression(QStringLiteral("\\[[^\\]]*\\]")));
    return structure;
}

// Every file below `dir` with its inode and change time: a file written
// again, in place or by a rename over it, changes one of them.
QMap<QString, QString> Stamps(const QString& dir)
{
    QMap<QString, QString> stamps;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        ::stat(QFile::encodeName(path).constData(), &status);
        stamps.insert(QDir(dir).relativeFilePath(path),
                      QStringLiteral("%1 %2.%3").arg(status.st_ino).arg(status.st_ctim.tv_sec).arg(status.st_ctim.tv_nsec));
    }
    return stamps;
}

QStringList Changed(const QMap<QString, QString>& before, const QMap<QString, QString>& after)
{
    QStringList changed;
    for (auto file = after.cbegin(); file != after.cend(); ++file) {
        if (before.value(file.key()) != file.value())
            changed.append(file.key());
    }
    return changed;
}

} // namespace

class TestEditsBetweenSaves : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void deletesLeaveTheRestAsSaved_data();
    void deletesLeaveTheRestAsSaved();
    void missingSlicesToldTogether();
    void renameWritesTheRenameAlone();
    void renamingAnUnreadableSection();
    void saveAfterARenameWritesThePlainFormat();
    void failedSaveLeavesTheVolumeChanged();
    void saveAsKeepsTheOldFileReadable();
    void everyStageOfASaveOpensWhole_data();
    void everyStageOfASaveOpensWhole();
    void saveWritesOnlyWhatChanged();
    void reorganisedVolumeLosesNothing_data();
    void reorganisedVolumeLosesNothing();
    void staleWindowWritesNothing();
    void saveWaitsForTheOtherWindowsSave();
    void bothFilesOfASaveAsStayWhole();
    void filesOfAPairKeepWhatTheOtherNames();
    void nodeWhoseDirectoryWentIsNotWrittenAsNew();
    void missingSliceIndexFileWrittenAnew();
    void unfinishedRenameOpensWhole_data();
    void unfinishedRenameOpensWhole();

private:
    // DescribeVolume in a process of its own, as a user opens the volume
    // again after the workbench ended.
    static QString Describe(const QString& path, bool files = false);
    void InstallHandler();
    // Two sections of three slices each, every node with a run, section
    // "0002" registered to "0001"; saved as volume.VorlXml.
    void BuildAndSave();
    // BuildAndSave with a slice "0001" living in section 0001's own
    // directory, as the assembled-image imports make it; every node's run
    // has its file, holding the node's name.
    void BuildWithInnerSliceAndSave();
    static void AddRunWithFile(VolumeIndex* node, AliasType alias);
    void Rename(VolumeIndex* node, const QString& name);
    void Delete(VolumeIndex* node);
    QString Live() const { return DescribeOpened(volume, true); }
    QString File() const { return fixture->Root().absoluteFilePath(QStringLiteral("volume.VorlXml")); }

    std::unique_ptr<VolumeFixture> fixture;
    Volume* volume = nullptr;
    QString savePath;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    QStringList boxes;
};

void TestEditsBetweenSaves::init()
{
    fixture = std::make_unique<VolumeFixture>(QStringLiteral("volume"));
    fixture->gui->Initialize();
    volume = fixture->volume;
    savePath = File();
    boxes.clear();
    InstallHandler();
}

void TestEditsBetweenSaves::InstallHandler()
{
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        boxes.append(request.title + QStringLiteral(": ") + request.text);
        UserDialogs::Answer reply;
        reply.path = savePath;
        reply.button = answer;
        return reply;
    });
}

void TestEditsBetweenSaves::cleanup()
{
    FileDoor::Batch::SetStageHook({});
    UserDialogs::SetHandler({});
    fixture.reset();
}

void TestEditsBetweenSaves::BuildAndSave()
{
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    for (int s = 0; s < 2; ++s) {
        Section* section = volume->CreateSection(QString());
        VolumeFixture::AddRun(section, first);
        for (int l = 0; l < 3; ++l)
            VolumeFixture::AddRun(volume->CreateSlice(section, QString()), first);
    }
    QCOMPARE(volume->FindSection("0002")->control, volume->FindSection("0001"));
    fixture->gui->volumeNameEdit->setText(QStringLiteral("Saved"));
    volume->channelList = {QStringLiteral("C01")};
    QVERIFY(volume->Save());
}

// A slice or section deleted and not saved: the volume file on disk stops
// naming it before its directory goes, and names everything else as saved.
void TestEditsBetweenSaves::deletesLeaveTheRestAsSaved_data()
{
    QTest::addColumn<QStringList>("deleted");
    // A slice of section 0002 moved into section 0001 first, unsaved: it
    // goes with 0001.
    QTest::addColumn<QString>("movedIn");
    QTest::newRow("first slice") << QStringList{"0001-0001"} << QString();
    QTest::newRow("middle slice and a slice of the other section") << QStringList{"0001-0002", "0002-0003"}
                                                                    << QString();
    QTest::newRow("section") << QStringList{"0001"} << QString();
    QTest::newRow("section and a slice of the other") << QStringList{"0001", "0002-0001"} << QString();
    QTest::newRow("section with a slice moved into it") << QStringList{"0001"} << QStringLiteral("0002-0001");
}

void TestEditsBetweenSaves::deletesLeaveTheRestAsSaved()
{
    QFETCH(QStringList, deleted);
    QFETCH(QString, movedIn);
    BuildAndSave();
    const QString saved = Describe(File());
    QVERIFY2(!saved.contains("box") && !saved.contains("unreadable"), qPrintable(saved));
    QStringList gone = deleted;
    if (!movedIn.isEmpty()) {
        Section* from = volume->FindSection("0002");
        volume->MoveSlice(from, from->IndexOfSliceName(movedIn), volume->FindSection("0001"), -1);
        gone.append(movedIn);
        // The section alone, as the self-test deletes one: the slice moved
        // into it goes along.
        volume->RemoveSection(volume->FindSection(deleted.first()), true);
    } else {
        // Through the window's delete, which writes the volume file once.
        QItemSelectionModel* selection = fixture->gui->sliceTreeView->selectionModel();
        for (const QString& name : deleted) {
            Section* section = volume->FindSection(name);
            VolumeIndex* node = section;
            for (Section* other : std::as_const(volume->sections)) {
                const int row = other->IndexOfSliceName(name);
                node = row >= 0 ? other->slices.at(row) : node;
            }
            QVERIFY(node);
            selection->select(volume->ModelIndexOf(node), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        answer = QMessageBox::Yes;
        boxes.clear();
        fixture->gui->RemoveImage_Clicked();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith("Delete Confirmation: "), qPrintable(boxes.join('\n')));
    }

    // What the saved volume becomes without the deleted nodes.
    QStringList expected;
    for (QString line : saved.split('\n')) {
        if (gone.contains(line.section(' ', 0, 0)))
            continue;
        if (line.contains(QStringLiteral(": "))) {
            QStringList slices = line.section(QStringLiteral(": "), 1).split(' ');
            slices.erase(std::remove_if(slices.begin(), slices.end(),
                                        [&gone](const QString& slice) { return gone.contains(slice.section('[', 0, 0)); }),
                         slices.end());
            line = line.section(QStringLiteral(": "), 0, 0) + QStringLiteral(": ") + slices.join(' ');
        }
        // A section whose control went is registered to none.
        if (deleted.contains(QStringLiteral("0001")))
            line.replace(QStringLiteral("control 0001"), QStringLiteral("control none"));
        expected.append(line);
    }
    QCOMPARE(Describe(File()), expected.join('\n'));
}

// Every slice that cannot be found is told, together in one box, and the
// section keeps the slices and summary that follow it.
void TestEditsBetweenSaves::missingSlicesToldTogether()
{
    BuildAndSave();
    VolumeFixture::AddRun(volume->FindSection("0001"), later);
    QVERIFY(volume->Save());
    const QString missing = fixture->Root().absoluteFilePath("0001-0001");
    const QString alsoMissing = fixture->Root().absoluteFilePath("0002-0002");
    QVERIFY(QDir(missing).removeRecursively());
    QVERIFY(QDir(alsoMissing).removeRecursively());
    const QString box = QStringLiteral("box Import Error: %1\n%2")
                            .arg(ErrorString(nullptr, DIR_NOT_FOUND).arg(missing + "/0001-0001.SliceXml", QString()),
                                 ErrorString(nullptr, DIR_NOT_FOUND).arg(alsoMissing + "/0002-0002.SliceXml", QString()));
    QCOMPARE(Describe(File()), box + QStringLiteral("\nname Saved, channels C01\n"
                                                    "0001 control none runs 50002,30001: 0001-0002[30001] 0001-0003[30001]\n"
                                                    "0002 control 0001 runs 30001: 0002-0001[30001] 0002-0003[30001]"));
}

// A rename writes the volume file on disk with the rename and nothing else
// unsaved: the name, channels and runs of the last save, the section under
// its new name with its runs, sections registered to it still registered.
void TestEditsBetweenSaves::renameWritesTheRenameAlone()
{
    BuildAndSave();
    // A slice in the renamed section's own directory moves with it.
    Section* renamed = volume->FindSection("0001");
    Slice* inside = volume->CreateSlice(renamed, QStringLiteral("0001"));
    VolumeFixture::AddRun(inside, first);
    VolumeFixture::AddRun(renamed, later);
    QVERIFY(volume->Save());
    const QString saved = Describe(File());
    fixture->gui->volumeNameEdit->setText(QStringLiteral("Unsaved"));
    volume->channelList.append(QStringLiteral("C07"));
    volume->totalRuns = 5;
    VolumeFixture::AddRun(volume->FindSection("0002")->slices.first(), later);
    QVERIFY(volume->setData(volume->SectionModelIndex(renamed), QStringLiteral("R0001")));
    QCOMPARE(renamed->name, QStringLiteral("R0001"));
    QVERIFY(!QFileInfo::exists(fixture->Root().absoluteFilePath("0001")));

    QString expected = saved;
    expected.replace(QStringLiteral("\n0001 control none"), QStringLiteral("\nR0001 control none"));
    expected.replace(QStringLiteral("0002 control 0001"), QStringLiteral("0002 control R0001"));
    QCOMPARE(Describe(File()), expected);
    QFile file(File());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("Unsaved") && !content.contains("C07") && content.contains("<TotalRuns>0<"));
}

// An index file that cannot be read moves with its section's directory under
// its own name, and the volume file names it there.
void TestEditsBetweenSaves::renamingAnUnreadableSection()
{
    BuildAndSave();
    Section* section = volume->FindSection("0002");
    const QByteArray damaged = "<Section><IndexDir>0002</IndexDir";
    VolumeFixture::WriteFile(section->savePath, damaged);
    section->MarkUnread();
    try {
        section->EnsureLoaded();
    } catch (const QString&) {
    }
    QVERIFY(!section->readProblem.isEmpty());
    volume->setData(volume->SectionModelIndex(section), QStringLiteral("R0002"));
    const QString moved = fixture->Root().absoluteFilePath("R0002/0002.SectionXml");
    QFile file(moved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), damaged);
    QCOMPARE(section->savePath, moved);
    const QString described = Describe(File());
    QVERIFY2(described.contains(QStringLiteral("\nR0002 control 0001")), qPrintable(described));
    QVERIFY(volume->Save());
    QVERIFY(!QFileInfo::exists(fixture->Root().absoluteFilePath("0002")));
    QVERIFY2(Describe(File()).contains(QStringLiteral("\nR0002 control 0001")), qPrintable(Describe(File())));
}

// The file a rename writes names the former path while the directory may not
// have moved; the next complete save writes the plain format again.
void TestEditsBetweenSaves::saveAfterARenameWritesThePlainFormat()
{
    BuildAndSave();
    volume->setData(volume->SectionModelIndex(volume->FindSection("0002")), QStringLiteral("R0002"));
    VolumeFixture::AddRun(volume->FindSection("R0002"), later);
    QVERIFY(volume->Save());
    QFile file(File());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("formerPath"));
    QVERIFY(content.contains("path=\"R0002/R0002.SectionXml\""));
}

// A save that fails leaves the volume changed, so that closing asks.
void TestEditsBetweenSaves::failedSaveLeavesTheVolumeChanged()
{
    BuildAndSave();
    Slice* slice = volume->FindSection("0001")->slices.first();
    VolumeFixture::AddRun(slice, later);
    volume->Dirty();
    QVERIFY(QDir(slice->mosaicDir).removeRecursively());
    VolumeFixture::WriteFile(slice->mosaicDir, "in the way");
    QVERIFY_THROWS_EXCEPTION(QString, volume->Save());
    QVERIFY(volume->dirty);
    // Under another name too; the volume's file stays the one it was.
    savePath = fixture->Root().absoluteFilePath(QStringLiteral("other.VorlXml"));
    QVERIFY_THROWS_EXCEPTION(QString, volume->SaveAs());
    QCOMPARE(volume->savePath, File());
    QVERIFY(!QFileInfo::exists(savePath));
    answer = QMessageBox::Cancel;
    boxes.clear();
    QVERIFY(!volume->MaybeSave());
    QCOMPARE(boxes, QStringList{"Vorl: The volume has unsaved changes."});
}

// After a save under another name in the same directory, the old file opens
// too, every node readable, as it was last saved: the runs only the new file
// lists are read aside, and said so once. A save under another name stopped
// at any stage leaves one of the two files whole.
void TestEditsBetweenSaves::saveAsKeepsTheOldFileReadable()
{
    BuildAndSave();
    const QString before = Describe(File());
    for (Section* section : std::as_const(volume->sections)) {
        VolumeFixture::AddRun(section, later);
        for (Slice* slice : std::as_const(section->slices))
            VolumeFixture::AddRun(slice, later);
    }
    QTemporaryDir copies;
    int stage = 0;
    FileDoor::Batch::SetStageHook([&](int) { VolumeFixture::CopyTree(fixture->Root().absolutePath(), copies.filePath(QString::number(stage++))); });
    savePath = fixture->Root().absoluteFilePath(QStringLiteral("other.VorlXml"));
    QVERIFY(volume->SaveAs());
    FileDoor::Batch::SetStageHook({});
    const QString after = Describe(savePath);
    QVERIFY2(!after.contains("box") && !after.contains("unreadable"), qPrintable(after));
    const QString old = Describe(File());
    QVERIFY2(old.startsWith("report: These index files hold runs") && !old.contains("box")
                 && !old.contains("unreadable"),
             qPrintable(old));
    QCOMPARE(From(old, "name Saved"), before);
    QVERIFY(stage >= 3);
    for (int copy = 0; copy < stage; ++copy) {
        const QString dir = copies.filePath(QString::number(copy));
        const QString oldCopy = Describe(dir + "/volume.VorlXml");
        const QString newCopy = QFile::exists(dir + "/other.VorlXml") ? Describe(dir + "/other.VorlXml") : QString();
        const bool whole = !Structure(oldCopy).isEmpty() || newCopy == after;
        QVERIFY2(whole, qPrintable(QStringLiteral("stage %1:\n%2\n--\n%3").arg(copy).arg(oldCopy, newCopy)));
    }
}

// A save stopped between any two of its stages leaves a volume that opens
// with every node readable, every section and slice there by name, as before
// or as after (the runs may be those of both); a wrong order of the stages
// fails every time.
void TestEditsBetweenSaves::everyStageOfASaveOpensWhole_data()
{
    QTest::addColumn<int>("edit");
    QTest::newRow("runs added and taken") << 0;
    QTest::newRow("runs added") << 3;
    QTest::newRow("a run again on another channel") << 4;
    QTest::newRow("slices moved into a new section") << 1;
    QTest::newRow("section renamed, then runs added") << 2;
}

void TestEditsBetweenSaves::everyStageOfASaveOpensWhole()
{
    QFETCH(int, edit);
    BuildAndSave();
    if (edit == 2)
        volume->setData(volume->SectionModelIndex(volume->FindSection("0001")), QStringLiteral("R0001"));
    const QString before = Describe(File());
    if (edit == 1) {
        Section* added = volume->CreateSection(QStringLiteral("0003"));
        volume->MoveSlice(volume->FindSection("0001"), 1, added, -1);
        volume->MoveSlice(volume->FindSection("0002"), 0, added, -1);
        // A new run too, so that the index files go in place after an
        // interim volume file.
        VolumeFixture::AddRun(added->slices.first(), later);
    } else if (edit == 4) {
        // The same tool again, its outputs now on another channel: the run
        // keeps its alias, and no interim volume file is needed.
        for (Section* section : std::as_const(volume->sections)) {
            VolumeFixture::AddRun(section, first, QStringLiteral("C02"));
            for (Slice* slice : std::as_const(section->slices))
                VolumeFixture::AddRun(slice, first, QStringLiteral("C02"));
        }
    } else {
        // Runs added, and with edit 0 a run taken from a node and its
        // slices: an interim volume file goes first.
        for (Section* section : std::as_const(volume->sections)) {
            VolumeFixture::AddRun(section, later);
            if (edit == 0)
                section->RemoveToolRun(section->toolsRun.at(section->IndexOf(first)));
            for (Slice* slice : std::as_const(section->slices)) {
                VolumeFixture::AddRun(slice, later);
                if (edit == 0)
                    slice->RemoveToolRun(slice->toolsRun.at(slice->IndexOf(first)));
            }
        }
    }
    QTemporaryDir copies;
    int stage = 0;
    FileDoor::Batch::SetStageHook([&](int) { VolumeFixture::CopyTree(fixture->Root().absolutePath(), copies.filePath(QString::number(stage++))); });
    QVERIFY(volume->Save());
    FileDoor::Batch::SetStageHook({});
    const QString after = Describe(File());
    QVERIFY2(!after.contains("box") && !after.contains("unreadable"), qPrintable(after));
    QVERIFY(stage >= 2);
    for (int copy = 0; copy < stage; ++copy) {
        const QString found = Describe(copies.filePath(QString::number(copy)) + "/volume.VorlXml");
        QVERIFY2(!Structure(found).isEmpty() && (Structure(found) == Structure(before) || Structure(found) == Structure(after)),
                 qPrintable(QStringLiteral("stage %1:\n%2\n-- before:\n%3\n-- after:\n%4").arg(copy).arg(found, before, after)));
    }
}

// A save after one change writes the index files of the changed node (and of
// its section, which carries its runs) and the volume file; a save with
// nothing changed writes nothing.
void TestEditsBetweenSaves::saveWritesOnlyWhatChanged()
{
    BuildAndSave();
    // Every node loaded, as after a build or an import.
    for (Section* section : std::as_const(volume->sections)) {
        QVERIFY(section->loaded);
        for (Slice* slice : std::as_const(section->slices))
            QVERIFY(slice->loaded);
    }
    QMap<QString, QString> stamps = Stamps(fixture->Root().absolutePath());
    QVERIFY(volume->Save());
    QCOMPARE(Changed(stamps, Stamps(fixture->Root().absolutePath())), QStringList());

    Slice* slice = volume->FindSection("0002")->slices.at(1);
    VolumeFixture::AddRun(slice, later);
    QVERIFY(volume->Save());
    QStringList changed = Changed(stamps, Stamps(fixture->Root().absolutePath()));
    changed.sort();
    QCOMPARE(changed, (QStringList{"0002-0002/0002-0002.SliceXml", "volume.VorlXml"}));

    stamps = Stamps(fixture->Root().absolutePath());
    volume->MoveSection(1, 0);
    QVERIFY(volume->Save());
    QCOMPARE(Changed(stamps, Stamps(fixture->Root().absolutePath())), QStringList{"volume.VorlXml"});
}

void TestEditsBetweenSaves::AddRunWithFile(VolumeIndex* node, AliasType alias)
{
    // A slice learns its directory from its index file: the output goes
    // there, not to the test's working directory.
    node->EnsureLoaded();
    VolumeFixture::AddRun(node, alias);
    VolumeFixture::WriteFile(QDir(node->mosaicDir).absoluteFilePath(QStringLiteral("%1.mosaic").arg(alias.Word())),
                             node->name.toUtf8());
}

void TestEditsBetweenSaves::BuildWithInnerSliceAndSave()
{
    BuildAndSave();
    Section* section = volume->FindSection("0001");
    Slice* inner = volume->CreateSlice(section, QStringLiteral("0001"));
    QCOMPARE(inner->mosaicDir, section->mosaicDir);
    for (Section* each : std::as_const(volume->sections)) {
        AddRunWithFile(each, first);
        for (Slice* slice : std::as_const(each->slices))
            AddRunWithFile(slice, first);
    }
    QVERIFY(volume->Save());
}

namespace {

// A description with section 0001 (the first of the name, before its inner
// slice) renamed to `name`, its directory with it.
QString SectionRenamed(QString described, const QString& name)
{
    described.replace(QRegularExpression(QStringLiteral("(^|\\n)0001 control")), QStringLiteral("\\1%1 control").arg(name));
    described.replace(QStringLiteral("0002 control 0001"), QStringLiteral("0002 control ") + name);
    const QString own = QStringLiteral("files of 0001 in 0001: 0001/");
    described.replace(described.indexOf(own), own.size(), QStringLiteral("files of %1 in %1: %1/").arg(name));
    described.replace(QStringLiteral(" in 0001: 0001/"), QStringLiteral(" in %1: %1/").arg(name));
    return described;
}

} // namespace

void TestEditsBetweenSaves::Rename(VolumeIndex* node, const QString& name)
{
    QVERIFY(volume->setData(volume->ModelIndexOf(node), name));
    QCOMPARE(node->name, name);
}

void TestEditsBetweenSaves::Delete(VolumeIndex* node)
{
    QItemSelectionModel* selection = fixture->gui->sliceTreeView->selectionModel();
    selection->clearSelection();
    selection->select(volume->ModelIndexOf(node), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    answer = QMessageBox::Yes;
    boxes.clear();
    fixture->gui->RemoveImage_Clicked();
}

// A volume reorganised, with or without a save between the steps, loses
// nothing: the volume file on disk opens with every node as last saved, with
// only what was changed on disk at once, and a save then opens as the window
// holds it; every node by name, with its runs and the files they name.
void TestEditsBetweenSaves::reorganisedVolumeLosesNothing_data()
{
    QTest::addColumn<int>("edit");
    QTest::addColumn<bool>("savedBetween");
    QTest::newRow("inner slice moved, then its old section deleted") << 0 << false;
    QTest::newRow("inner slice moved and saved, then its old section deleted") << 0 << true;
    QTest::newRow("inner slice moved, then its old section renamed") << 1 << false;
    QTest::newRow("inner slice moved and saved, then its old section renamed") << 1 << true;
    QTest::newRow("inner slice moved, then deleted itself") << 2 << false;
    QTest::newRow("section index file missing") << 3 << false;
    QTest::newRow("unsaved run, then a rename") << 4 << false;
    QTest::newRow("inner slice moved, its old section deleted, then the slice renamed") << 5 << false;
    QTest::newRow("inner slice deleted, then its section renamed") << 6 << false;
    QTest::newRow("section renamed, then a new section takes its old name") << 7 << false;
}

void TestEditsBetweenSaves::reorganisedVolumeLosesNothing()
{
    QFETCH(int, edit);
    QFETCH(bool, savedBetween);
    BuildWithInnerSliceAndSave();
    Section* section = volume->FindSection("0001");
    Section* other = volume->FindSection("0002");
    Slice* inner = section->slices.at(section->IndexOfSliceName("0001"));
    const QString innerFile = section->mosaicDir + QStringLiteral("/%1.mosaic").arg(first.Word());
    if (edit <= 2 || edit == 5) {
        volume->MoveSlice(section, section->IndexOfSlice(inner), other, -1);
        if (savedBetween)
            QVERIFY(volume->Save());
    }
    const QString saved = Describe(File(), true);
    QVERIFY2(!saved.contains("box") && !saved.contains("missing"), qPrintable(saved));
    QString onDisk = saved;
    switch (edit) {
    case 0:
        // The section and its own slices go; its directory holds the moved
        // slice and stays. The file on disk lists the moved slice where the
        // window holds it.
        Delete(section);
        QVERIFY(!volume->FindSection("0001"));
        QVERIFY(QFileInfo::exists(inner->savePath));
        QCOMPARE(QFile(innerFile).size(), qint64(4));
        onDisk = Live();
        break;
    case 1:
        Rename(section, QStringLiteral("R0001"));
        QCOMPARE(inner->mosaicDir, fixture->Root().absoluteFilePath("R0001"));
        onDisk = SectionRenamed(saved, QStringLiteral("R0001"));
        break;
    case 2:
        // The slice's directory is its former section's: nothing goes.
        QVERIFY(QFileInfo::exists(innerFile));
        Delete(inner);
        QVERIFY(QFileInfo::exists(section->savePath));
        QCOMPARE(QFile(innerFile).size(), qint64(4));
        onDisk = Live();
        break;
    case 3: {
        QVERIFY(QFile::remove(section->savePath));
        const QString box = Describe(File(), true);
        QVERIFY2(box.startsWith(QStringLiteral("box Import Error: ")
                                + ErrorString(nullptr, FILE_NOT_FOUND)
                                      .arg(section->savePath,
                                           "The section 0001 is kept with its slices; saving writes its index file "
                                           "anew.")),
                 qPrintable(box));
        // Every node is there; the section lost only the outputs its file
        // named.
        const QString own = QStringLiteral("files of 0001 in 0001: 0001/%1.mosaic=0001").arg(first.Word());
        onDisk.replace(onDisk.indexOf(own), own.size(), QStringLiteral("files of 0001 in 0001: "));
        QCOMPARE(From(box, "name Saved"), onDisk);
        // As a user opens it again.
        QVERIFY(volume->OpenVolume(File()));
        break;
    }
    case 4:
        AddRunWithFile(section, later);
        Rename(section, QStringLiteral("R0001"));
        onDisk = SectionRenamed(saved, QStringLiteral("R0001"));
        break;
    case 5:
        // With its section gone the directory is the slice's own.
        Delete(section);
        Rename(inner, QStringLiteral("X"));
        QCOMPARE(QFile(fixture->Root().absoluteFilePath(QStringLiteral("X/%1.mosaic").arg(first.Word()))).size(),
                 qint64(4));
        onDisk = Live();
        break;
    case 6:
        Delete(inner);
        Rename(section, QStringLiteral("X"));
        onDisk = Live();
        break;
    case 7:
        // The slice carried along keeps reading the renamed directory.
        Rename(section, QStringLiteral("X"));
        QVERIFY(volume->CreateSection(QStringLiteral("0001")));
        onDisk = SectionRenamed(saved, QStringLiteral("X"));
        break;
    }
    if (edit != 3)
        QCOMPARE(Describe(File(), true), onDisk);
    if (edit == 4) {
        QFile index(fixture->Root().absoluteFilePath("R0001/R0001.SectionXml"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QVERIFY(!index.readAll().contains(QByteArray::number(later.Word()) + ".mosaic"));
    }

    // A save, in this window or after opening the file again, writes what
    // the window holds.
    const QString live = Live();
    QVERIFY(volume->Save());
    QCOMPARE(Describe(File(), true), live);
    QVERIFY(volume->Save());
    QCOMPARE(Describe(File(), true), live);
}

// Two windows on one volume: one saved, the other holds its older tree. The
// stale one writes nothing over the file (no save, rename or delete), keeps
// its changes and says why; a save under another name works and leaves the
// other window's file as it saved it.
void TestEditsBetweenSaves::staleWindowWritesNothing()
{
    BuildWithInnerSliceAndSave();
    const QString onDisk = Describe(File(), true);
    // The other window, a workbench of its own on the same file: a run on
    // every slice of section 0002, and one more section, saved.
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_OTHER_WINDOW"), File());
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 0);
    const QString theirs = Describe(File(), true);
    QVERIFY2(theirs.contains("\n0003 control 0002 runs : ")
                 && theirs.contains(QStringLiteral("0002-0001/%1.mosaic=0002-0001").arg(OtherWindowsRun().Word())),
             qPrintable(theirs));
    QVERIFY(theirs != onDisk);

    // On every slice: a run the section then carries too.
    Section* section = volume->FindSection("0002");
    for (Slice* slice : std::as_const(section->slices))
        AddRunWithFile(slice, later);
    volume->Dirty();
    const QString refusal = QStringLiteral("The volume file %1 was changed on disk since this window opened or saved it")
                                .arg(QDir::toNativeSeparators(File()));
    try {
        volume->Save();
        QFAIL("saved over the other window's file");
    } catch (const QString& text) {
        QVERIFY2(text.startsWith(refusal), qPrintable(text));
    }
    QVERIFY(volume->dirty);
    QCOMPARE(Describe(File(), true), theirs);

    // A delete and a rename write the volume file at once: refused too.
    Slice* gone = section->slices.last();
    Slice* slice = section->slices.at(1);
    ReportBoundary::ClearPending();
    Delete(slice);
    try {
        ReportBoundary::RethrowPending();
        QFAIL("deleted over the other window's file");
    } catch (const QString& text) {
        QVERIFY2(text.startsWith(refusal), qPrintable(text));
    }
    QVERIFY(QFileInfo(slice->mosaicDir).isDir());
    QCOMPARE(section->slices.at(1), slice);
    QVERIFY(!volume->setData(volume->ModelIndexOf(section), QStringLiteral("R0002")));
    try {
        ReportBoundary::RethrowPending();
        QFAIL("renamed over the other window's file");
    } catch (const QString& text) {
        QVERIFY2(text.startsWith(refusal), qPrintable(text));
    }
    QCOMPARE(section->name, QStringLiteral("0002"));
    QVERIFY(QFileInfo(fixture->Root().absoluteFilePath("0002")).isDir());
    QCOMPARE(Describe(File(), true), theirs);

    // Under another name, the slice the other window deleted cannot be
    // saved, which the report says; deleting it here too removes nothing on
    // disk and needs no write, and the rest is saved.
    savePath = fixture->Root().absoluteFilePath(QStringLiteral("mine.VorlXml"));
    try {
        volume->SaveAs();
        QFAIL("saved a slice whose directory is gone");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("Nothing was written: the directories of these slices are gone from the disk, "
                                      "perhaps renamed or deleted through another window or volume file, and a "
                                      "volume file naming them would not open whole:\n0002-0003 of section 0002, "
                                      "in %1\nDelete them in this window to save the rest, or open the volume file "
                                      "that holds them now (this window's unsaved changes are then dropped).")
                           .arg(QDir::toNativeSeparators(fixture->Root().absoluteFilePath("0002-0003"))));
    }
    QCOMPARE(volume->savePath, File());
    ReportBoundary::ClearPending();
    Delete(gone);
    QVERIFY(!ReportBoundary::HasPending());
    QCOMPARE(section->slices.size(), 2);
    QCOMPARE(Describe(File(), true), theirs);

    // Saved under another name, the window's changes are kept whole.
    const QString live = Live();
    savePath = fixture->Root().absoluteFilePath(QStringLiteral("mine.VorlXml"));
    QVERIFY(volume->SaveAs());
    const QString mine = Describe(savePath, true);
    QVERIFY2(mine.startsWith("report: These index files hold runs"), qPrintable(mine));
    QCOMPARE(From(mine, "name Saved"), live);
    // The other window's file reads as it saved it; the runs of this one
    // are kept aside in the index files they share.
    const QString old = Describe(File(), true);
    QVERIFY2(old.startsWith("report: These index files hold runs"), qPrintable(old));
    QCOMPARE(From(old, "name Saved"), theirs);
}

// Two windows saving at once do not save into each other: one waits while
// the other saves, then finds the file changed and writes nothing.
void TestEditsBetweenSaves::saveWaitsForTheOtherWindowsSave()
{
    BuildWithInnerSliceAndSave();
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_SAVING_WINDOW"), File());
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(other.waitForReadyRead(60000));
    QCOMPARE(other.readLine().trimmed(), QByteArray("saving"));

    AddRunWithFile(volume->FindSection("0002")->slices.first(), later);
    volume->Dirty();
    try {
        volume->Save();
        QFAIL("saved into the other window's save");
    } catch (const QString& text) {
        QVERIFY2(text.startsWith(QStringLiteral("The volume file %1 was changed on disk")
                                     .arg(QDir::toNativeSeparators(File()))),
                 qPrintable(text));
    }
    QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 0);
    QFile file(File());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("<!-- the other window -->\n"));
}

// The old file of a Save As stays readable after work in the new one, and
// work in either loses nothing the other recorded: a node's index file keeps
// the runs of both, each file reading the runs it lists.
void TestEditsBetweenSaves::bothFilesOfASaveAsStayWhole()
{
    BuildWithInnerSliceAndSave();
    const QString oldPath = File();
    const QString newPath = fixture->Root().absoluteFilePath(QStringLiteral("new.VorlXml"));
    savePath = newPath;
    QVERIFY(volume->SaveAs());
    const QString atSaveAs = Describe(oldPath, true);

    // On every slice of a section, so that the section carries the run.
    const QList<Slice*> slices = volume->FindSection("0002")->slices;
    for (Slice* slice : slices)
        AddRunWithFile(slice, later);
    AddRunWithFile(volume->FindSection("0001"), later);
    const Slice* slice = slices.first();
    QVERIFY(volume->Save());
    const QString newer = Live();
    QCOMPARE(Describe(newPath, true), newer);

    // The old file reads every node with the runs it lists and tells once of
    // the others.
    const QString old = Describe(oldPath, true);
    const QString report = QStringLiteral("report: These index files hold runs that the open volume file does not list");
    QVERIFY2(old.startsWith(report) && old.contains(QDir::toNativeSeparators(slice->savePath)), qPrintable(old));
    QCOMPARE(From(old, "name Saved"), atSaveAs);

    // Work in the old file keeps the new file's runs.
    const AliasType third(6, 3);
    QVERIFY(volume->OpenVolume(oldPath));
    QCoreApplication::processEvents();
    ReportBoundary::ClearPending();
    for (Slice* oldSlice : volume->FindSection("0002")->slices)
        AddRunWithFile(oldSlice, third);
    savePath = oldPath;
    QVERIFY(volume->Save());
    const QString olderLive = Live();
    QCOMPARE(From(Describe(oldPath, true), "name Saved"), olderLive);
    const QString reopenedNew = Describe(newPath, true);
    QVERIFY2(reopenedNew.startsWith(report), qPrintable(reopenedNew));
    QCOMPARE(From(reopenedNew, "name Saved"), newer);
}

// The two files of a Save As pair name the same index files. A rename
// through one would move what the other names: it is refused in words. A
// delete through one takes the node out of that file only, and the other
// opens as it was saved.
void TestEditsBetweenSaves::filesOfAPairKeepWhatTheOtherNames()
{
    BuildWithInnerSliceAndSave();
    const QString first = File();
    const QString before = Describe(first, true);
    savePath = fixture->Root().absoluteFilePath(QStringLiteral("new.VorlXml"));
    QVERIFY(volume->SaveAs());
    Section* section = volume->FindSection(QStringLiteral("0002"));
    const QString directory = section->mosaicDir;
    ReportBoundary::ClearPending();
    QVERIFY(!volume->setData(volume->ModelIndexOf(section), QStringLiteral("R0002")));
    try {
        ReportBoundary::RethrowPending();
        QFAIL("renamed a section that the other volume file names");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("0002 was not renamed to R0002: the volume file %1 names what lies in its "
                                      "directory too, and would no longer find it there.")
                           .arg(QDir::toNativeSeparators(first)));
    }
    QCOMPARE(section->name, QStringLiteral("0002"));
    Delete(section);
    QVERIFY(!volume->FindSection(QStringLiteral("0002")));
    QVERIFY(volume->Save());
    QVERIFY(QFileInfo(directory).isDir());
    QCOMPARE(Describe(first, true), before);
}

// Another window renames a section through its volume file and saves. Where
// this window's section holds a slice in its own directory, a save of it
// (here a stale window's Save As) would name that slice's index file, which
// went with the directory: it writes nothing and names the slice. Once the
// slice is let go, the save makes the section's directory again and says
// so, and the file opens whole.
void TestEditsBetweenSaves::nodeWhoseDirectoryWentIsNotWrittenAsNew()
{
    const QString renamed = QStringLiteral("0001");
    BuildWithInnerSliceAndSave();
    const QString otherFile = File();
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_RENAMING_WINDOW"), otherFile);
    environment.insert(QStringLiteral("VORL_RENAMED_SECTION"), renamed);
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 0);
    const QString theirs = Describe(otherFile, true);
    QVERIFY2(theirs.contains(QStringLiteral("\nR%1 control").arg(renamed)), qPrintable(theirs));
    const QString gone = QDir::toNativeSeparators(fixture->Root().absoluteFilePath(renamed));

    Section* section = volume->FindSection(renamed);
    // A change of this window's own: a run on every slice of a section, so
    // that the section carries it.
    for (Slice* slice : volume->FindSection(QStringLiteral("0002"))->slices)
        AddRunWithFile(slice, later);
    savePath = fixture->Root().absoluteFilePath(QStringLiteral("mine.VorlXml"));
    try {
        volume->SaveAs();
        QFAIL("saved a file naming an index file that is not there");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("Nothing was written: the directories of these slices are gone from the "
                                      "disk, perhaps renamed or deleted through another window or volume file, "
                                      "and a volume file naming them would not open whole:\n0001 of section "
                                      "0001, in %1\nDelete them in this window to save the rest, or open the "
                                      "volume file that holds them now (this window's unsaved changes are then "
                                      "dropped).")
                           .arg(gone));
    }
    QVERIFY(!QFileInfo::exists(savePath));
    QVERIFY(!QFileInfo::exists(gone));
    QCOMPARE(volume->savePath, File());
    // Its directory is gone already: letting it go removes nothing.
    ReportBoundary::ClearPending();
    Delete(section->slices.at(section->IndexOfSliceName("0001")));
    QVERIFY(!ReportBoundary::HasPending());
    QVERIFY(volume->SaveAs());
    const QString live = Live();
    try {
        ReportBoundary::RethrowPending();
        QFAIL("made a section's directory again without a word");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("The directories of these sections were gone from the disk, perhaps renamed "
                                      "or deleted through another window or volume file.  Each was made again with "
                                      "the section's index file alone; what it held, the images and the outputs of "
                                      "its runs among them, is not there:\n%1, in %2")
                           .arg(renamed, gone));
    }
    const QString mine = Describe(volume->savePath, true);
    QVERIFY2(!Structure(mine).isEmpty(), qPrintable(mine));
    QCOMPARE(From(mine, "name Saved"), live);
    // The other file reads as the other window saved it; this window's runs
    // are kept aside in the index files they share.
    QCOMPARE(From(Describe(otherFile, true), "name Saved"), theirs);
}

// A slice whose index file alone is gone, its directory still there, is
// written anew: a save never names an index file that is not there.
void TestEditsBetweenSaves::missingSliceIndexFileWrittenAnew()
{
    BuildAndSave();
    QVERIFY(QFile::remove(volume->FindSection("0002")->slices.at(1)->savePath));
    savePath = fixture->Root().absoluteFilePath(QStringLiteral("other.VorlXml"));
    QVERIFY(volume->SaveAs());
    QCOMPARE(Describe(savePath, true), Live());
}

// A rename stopped after any of its steps leaves a volume that opens whole,
// either as before the rename or as after it, never a name without its
// directory; a save then leaves no index file that no node names.
void TestEditsBetweenSaves::unfinishedRenameOpensWhole_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("volume file written") << 1;
    QTest::newRow("index file written under the new name") << 2;
    QTest::newRow("directory moved") << 3;
}

void TestEditsBetweenSaves::unfinishedRenameOpensWhole()
{
    QFETCH(int, step);
    BuildWithInnerSliceAndSave();
    const QString before = Describe(File(), true);
    const QString oldIndex = fixture->Root().absoluteFilePath("0001/0001.SectionXml");
    QFile file(oldIndex);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray oldContent = file.readAll();
    Rename(volume->FindSection("0001"), QStringLiteral("R0001"));
    const QString after = Describe(File(), true);
    fixture->gui->volumeNameEdit->clear();

    // The disk as the rename left it after `step`, from the disk it left at
    // its end, whose volume file still names the former path and name.
    QDir root = fixture->Root();
    if (step < 3) {
        QVERIFY(root.rename("R0001", "0001"));
        if (step == 1)
            QVERIFY(QFile::remove(root.absoluteFilePath("0001/R0001.SectionXml")));
        VolumeFixture::WriteFile(oldIndex, oldContent);
    } else {
        VolumeFixture::WriteFile(root.absoluteFilePath("R0001/0001.SectionXml"), oldContent);
    }
    const QString found = Describe(File(), true);
    QCOMPARE(found, step < 3 ? before : after);

    // Opened again and saved: the state found, whole, and no index file
    // beside it that no node names.
    QVERIFY(volume->OpenVolume(File()));
    QVERIFY(volume->Save());
    QCOMPARE(Describe(File(), true), found);
    const QString kept = step < 3 ? QStringLiteral("0001") : QStringLiteral("R0001");
    QStringList indexFiles = QDir(root.absoluteFilePath(kept)).entryList({"*.SectionXml", "*.SliceXml"}, QDir::Files);
    QStringList named{kept + ".SectionXml", "0001.SliceXml"};
    indexFiles.sort();
    named.sort();
    QCOMPARE(indexFiles, named);
    QVERIFY(!QFileInfo::exists(root.absoluteFilePath(step < 3 ? "R0001" : "0001")));
}

QString TestEditsBetweenSaves::Describe(const QString& path, bool files)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_DESCRIBE"), path);
    if (files)
        environment.insert(QStringLiteral("VORL_DESCRIBE_FILES"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return QStringLiteral("the description did not come");
    return QString::fromUtf8(child.readAllStandardOutput());
}

// The other window of staleWindowWritesNothing, in a process of its own.
int OtherWindow(const QString& path)
{
    VolumeFixture fixture;
    fixture.gui->Initialize();
    Volume* volume = fixture.volume;
    if (!volume->OpenVolume(path))
        return 1;
    for (Slice* slice : volume->FindSection("0002")->slices) {
        slice->EnsureLoaded();
        VolumeFixture::AddRun(slice, OtherWindowsRun());
        VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath(QStringLiteral("%1.mosaic").arg(OtherWindowsRun().Word())),
                                 slice->name.toUtf8());
    }
    volume->CreateSection(QStringLiteral("0003"));
    // Gone with its directory, which the first window has no say in.
    Section* section = volume->FindSection("0002");
    volume->RemoveSlice(section->slices.last(), true);
    return volume->Save() ? 0 : 2;
}

// The other window of nodeWhoseDirectoryWentIsNotWrittenAsNew, in a process
// of its own: renames a section, its directory with it, and saves.
int RenamingWindow(const QString& path, const QString& name)
{
    VolumeFixture fixture;
    fixture.gui->Initialize();
    Volume* volume = fixture.volume;
    if (!volume->OpenVolume(path))
        return 1;
    Section* section = volume->FindSection(name);
    if (!section || !volume->setData(volume->SectionModelIndex(section), QStringLiteral("R") + name))
        return 2;
    return volume->Save() ? 0 : 3;
}

// The other window of saveWaitsForTheOtherWindowsSave, in the middle of a
// save of its own: it holds the root as a save does, says so, and writes its
// volume file before it lets go.
int SavingWindow(const QString& path)
{
    const FileDoor::RootLock lock(QFileInfo(path).absoluteDir());
    std::puts("saving");
    std::fflush(stdout);
    QThread::msleep(500);
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return 2;
    file.write("<!-- the other window -->\n");
    return 0;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The other window stands for a writer that takes no lock (another host,
    // another program): only the checks each write makes keep it off what
    // this window saved, and those are what these tests try.
    FileDoor::VolumeLock::SetTakenHere(false);
    if (qEnvironmentVariableIsSet("VORL_SAVING_WINDOW"))
        return SavingWindow(qEnvironmentVariable("VORL_SAVING_WINDOW"));
    if (qEnvironmentVariableIsSet("VORL_RENAMING_WINDOW"))
        return RenamingWindow(qEnvironmentVariable("VORL_RENAMING_WINDOW"), qEnvironmentVariable("VORL_RENAMED_SECTION"));
    if (qEnvironmentVariableIsSet("VORL_OTHER_WINDOW"))
        return OtherWindow(qEnvironmentVariable("VORL_OTHER_WINDOW"));
    if (qEnvironmentVariableIsSet("VORL_DESCRIBE")) {
        std::fputs(qPrintable(DescribeVolume(qEnvironmentVariable("VORL_DESCRIBE"),
                                             qEnvironmentVariableIsSet("VORL_DESCRIBE_FILES"))),
                   stdout);
        return 0;
    }
    TestEditsBetweenSaves test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_editsbetweensaves.moc"
