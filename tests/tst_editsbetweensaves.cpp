// Edits between saves: what is changed on disk at once (a delete, a rename)
// is written into the volume file on disk alone, so that a volume left
// without saving opens again with everything else as last saved; a save
// stopped between any two of its stages leaves a volume that opens whole; a
// save writes only the files whose bytes change.
#include "volumefixture.h"

#include "volume/errorstring.h"
#include "volume/filebatch.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

const AliasType first(3, 1);
const AliasType later(5, 2);

QString RunsOf(const VolumeIndex* node)
{
    QStringList runs;
    for (const ToolRun& run : node->toolsRun) {
        if (run.aliasType.Type() != 0)
            runs.append(QString::number(run.aliasType.Word(), 16));
    }
    return runs.join(QLatin1Char(','));
}

// What the volume file at `path` opens to, node by node, in a fresh
// workbench: names, controls, runs, the volume's settings, and every box and
// index file that could not be read. The boxes' handler stays installed.
QString DescribeVolume(const QString& path)
{
    QStringList text;
    UserDialogs::SetHandler([&text](const UserDialogs::Request& request) {
        text.append(QStringLiteral("box %1: %2").arg(request.title, request.text));
        return UserDialogs::Answer();
    });
    {
        VolumeFixture fixture;
        fixture.gui->Initialize();
        Volume* volume = fixture.volume;
        try {
            if (!volume->OpenVolume(path))
                text.append(QStringLiteral("does not open"));
        } catch (const QString& report) {
            text.append(QStringLiteral("does not open: ") + report);
        }
        text.append(QStringLiteral("name %1, channels %2").arg(volume->Name(), volume->channelList.join(',')));
        const auto read = [&text](VolumeIndex* node) {
            for (const QString& problem : VolumeFixture::ReadProblems(node))
                text.append(node->name + QStringLiteral(" unreadable: ") + problem);
            if (!node->HasMosaicDir() || !QFileInfo(node->mosaicDir).isDir())
                text.append(node->name + QStringLiteral(" has no directory"));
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
    }
    return text.join(QLatin1Char('\n'));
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

private:
    // DescribeVolume in a process of its own, as a user opens the volume
    // again after the workbench ended.
    static QString Describe(const QString& path);
    void InstallHandler();
    // Two sections of three slices each, every node with a run, section
    // "0002" registered to "0001"; saved as volume.VorlXml.
    void BuildAndSave();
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
    QTest::newRow("first slice") << QStringList{"0001-0001"};
    QTest::newRow("middle slice and a slice of the other section") << QStringList{"0001-0002", "0002-0003"};
    QTest::newRow("section") << QStringList{"0001"};
    QTest::newRow("section and a slice of the other") << QStringList{"0001", "0002-0001"};
}

void TestEditsBetweenSaves::deletesLeaveTheRestAsSaved()
{
    QFETCH(QStringList, deleted);
    BuildAndSave();
    const QString saved = Describe(File());
    QVERIFY2(!saved.contains("box") && !saved.contains("unreadable"), qPrintable(saved));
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

    // What the saved volume becomes without the deleted nodes.
    QStringList expected;
    for (QString line : saved.split('\n')) {
        if (deleted.contains(line.section(' ', 0, 0)))
            continue;
        if (line.contains(QStringLiteral(": "))) {
            QStringList slices = line.section(QStringLiteral(": "), 1).split(' ');
            slices.erase(std::remove_if(slices.begin(), slices.end(),
                                        [&deleted](const QString& slice) { return deleted.contains(slice.section('[', 0, 0)); }),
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
    answer = QMessageBox::Cancel;
    boxes.clear();
    QVERIFY(!volume->MaybeSave());
    QCOMPARE(boxes, QStringList{"Vorl: The volume has unsaved changes."});
}

// After a save under another name in the same directory, the old file opens
// too, every node readable; a save under another name stopped at any stage
// leaves one of the two files whole.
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
    QVERIFY2(!old.contains("box") && !old.contains("unreadable"), qPrintable(old));
    QCOMPARE(old.section('\n', 1), after.section('\n', 1));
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
        // keeps its alias, and the final volume file can go first.
        for (Section* section : std::as_const(volume->sections)) {
            VolumeFixture::AddRun(section, first, QStringLiteral("C02"));
            for (Slice* slice : std::as_const(section->slices))
                VolumeFixture::AddRun(slice, first, QStringLiteral("C02"));
        }
    } else {
        // Runs only added: the final volume file can go first. A run taken
        // from a node and its slices: it cannot.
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

QString TestEditsBetweenSaves::Describe(const QString& path)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_DESCRIBE"), path);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return QStringLiteral("the description did not come");
    return QString::fromUtf8(child.readAllStandardOutput());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("VORL_DESCRIBE")) {
        std::fputs(qPrintable(DescribeVolume(qEnvironmentVariable("VORL_DESCRIBE"))), stdout);
        return 0;
    }
    TestEditsBetweenSaves test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_editsbetweensaves.moc"
