// What a clean of a tool's outputs may remove: only what the tool's declared
// outputs give for the node, never a path that a run's record alone names;
// through one volume file of a root, only that file's runs; and in a window
// whose volume file or index file another window saved since, nothing at
// all. The other window is a second process on the same volume.
#include "otherwindow.h"

#include "tools/toolflag.h"
#include "workbench/reportboundary.h"

#include <QApplication>
#include <QTest>

#include <memory>

using OtherWindow::Content;
using OtherWindow::RunWriter;
using OtherWindow::SliceNamed;

class TestCleanReach : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void staleWindowCleansNothing_data();
    void staleWindowCleansNothing();
    void staleSectionIndexFileStopsTheClean();
    void cleanKeepsWhatOnlyTheRecordNames_data();
    void cleanKeepsWhatOnlyTheRecordNames();
    void plantedDirectoryIsNotFollowed_data();
    void plantedDirectoryIsNotFollowed();
    void indexFileOfAnotherSliceIsNotFollowed_data();
    void indexFileOfAnotherSliceIsNotFollowed();
    void cleanThroughOneFileOfASaveAsPair_data();
    void cleanThroughOneFileOfASaveAsPair();
    void cleanTakesOutputsOfFlagsSwitchedOffSince();

private:
    // Sections 0001 and 0002 with one slice each, saved; with `ownRun`, the
    // writer has run on 0001-0001 as "A1" and that is saved too.
    void BuildAndSave(bool ownRun);
    // Cleans `alias` (the writer's own by default) on `node`, as its Clean
    // action does.
    void Clean(VolumeIndex* node, ToolAlias* alias = nullptr);
    QString File() const { return fixture->Root().absoluteFilePath(QStringLiteral("volume.VorlXml")); }
    QString OtherFile() const { return fixture->Root().absoluteFilePath(OtherWindow::otherFileName); }
    QString Output(const VolumeIndex* node) const
    {
        return QDir(node->mosaicDir).absoluteFilePath(QStringLiteral("grid.mosaic"));
    }
    // What the writer of `mark` writes into the output of `node`.
    QByteArray Written(const VolumeIndex* node, const QString& mark) const
    {
        return (fixture->Root().relativeFilePath(Output(node)) + QLatin1Char(' ') + mark).toUtf8();
    }
    AliasType Writer() const { return writer->GetAlias(0)->aliasType; }

    std::unique_ptr<VolumeFixture> fixture;
    Tool* writer = nullptr;
};

void TestCleanReach::init()
{
    fixture = std::make_unique<VolumeFixture>(QStringLiteral("volume"));
    fixture->gui->Initialize();
    writer = ReadWriter();
    ReportBoundary::ClearPending();
    // Save As goes to the other volume file of the root.
    UserDialogs::SetHandler([this](const UserDialogs::Request&) {
        UserDialogs::Answer answer;
        answer.path = OtherFile();
        answer.button = QMessageBox::Ok;
        return answer;
    });
}

void TestCleanReach::cleanup()
{
    UserDialogs::SetHandler({});
    fixture.reset();
    qunsetenv("VORL_WRITER");
    ReportBoundary::ClearPending();
}

void TestCleanReach::BuildAndSave(bool ownRun)
{
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    for (int s = 0; s < 2; ++s) {
        Section* section = volume->CreateSection(QString());
        volume->CreateSlice(section, QString())->AddValidDirectories(QStringLiteral("C01"), {QStringLiteral("001")});
    }
    volume->channelList = {QStringLiteral("C01")};
    volume->downsampleList = {QStringLiteral("001")};
    volume->savePath = File();
    if (ownRun) {
        Slice* slice = SliceNamed(volume, QStringLiteral("0001-0001"));
        qputenv("VORL_WRITER", "A1");
        RunWriter(*fixture, writer, slice);
        QVERIFY(WaitForBatch(fixture->gui));
        QCOMPARE(PendingReport(), QString());
        QCOMPARE(Content(Output(slice)), Written(slice, QStringLiteral("A1")));
    }
    QVERIFY(volume->Save());
    qputenv("VORL_WRITER", "A2");
}

void TestCleanReach::Clean(VolumeIndex* node, ToolAlias* alias)
{
    VorlGui* gui = fixture->gui;
    QItemSelectionModel* selection = gui->sliceTreeView->selectionModel();
    selection->clearSelection();
    selection->select(fixture->volume->IndexOfNode(node), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    (alias ? alias : writer->GetAlias(0))->Clean(false);
}

// Another window saved a rerun of the writer on the slice since this window
// read or wrote it: through the same volume file, which this window's copy
// no longer matches; or through another volume file of the root, which
// leaves this one as it was and changes only the slice's index file. This
// window's clean of the writer there removes and forgets nothing, and says
// so; the other window's output and record stay.
void TestCleanReach::staleWindowCleansNothing_data()
{
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<bool>("indexFile");
    QTest::newRow("the other window saved the volume file") << QByteArray("run") << false;
    QTest::newRow("the other window saved the index file through another volume file")
        << QByteArray("save as and run") << true;
}

void TestCleanReach::staleWindowCleansNothing()
{
    QFETCH(QByteArray, other);
    QFETCH(bool, indexFile);
    // Through the same volume file, the run this window saved is rerun
    // there; through another, the run this window made and has not saved.
    BuildAndSave(!indexFile);
    Slice* slice = SliceNamed(fixture->volume, QStringLiteral("0001-0001"));
    if (indexFile) {
        RunWriter(*fixture, writer, slice);
        QVERIFY(WaitForBatch(fixture->gui));
        QCOMPARE(PendingReport(), QString());
    }
    OtherWindow::Start(other, File(), slice->name);
    QCOMPARE(Content(Output(slice)), Written(slice, QStringLiteral("B")));
    const QByteArray index = Content(slice->savePath);
    const QByteArray volumeFile = Content(File());
    const bool dirty = fixture->volume->dirty;

    QString refusal;
    try {
        Clean(slice);
    } catch (const QString& text) {
        refusal = text;
    }
    QCOMPARE(Content(Output(slice)), Written(slice, QStringLiteral("B")));
    QCOMPARE(Content(slice->savePath), index);
    if (indexFile) {
        QCOMPARE(refusal, QStringLiteral("Nothing was cleaned: the index file %1 was changed on disk since this "
                                         "window read or wrote it, perhaps by another window on the same volume.  "
                                         "This window keeps what it holds: open the volume again to see what the "
                                         "file holds now (this window's unsaved changes are then dropped), then "
                                         "clean again.")
                              .arg(QDir::toNativeSeparators(slice->savePath)));
    } else {
        QCOMPARE(refusal, QStringLiteral("Nothing was cleaned.  The volume file %1 was changed on disk since this "
                                         "window opened or saved it, perhaps by another window on the same volume.  "
                                         "Nothing was written, and this window keeps what it holds: save it under "
                                         "another name with Save As, or open the volume again to see what the file "
                                         "holds now (this window's unsaved changes are then dropped).")
                              .arg(QDir::toNativeSeparators(File())));
    }
    QCOMPARE(PendingReport(), QString());
    QCOMPARE(Content(File()), volumeFile);
    QVERIFY(slice->IndexOf(Writer()) >= 0);
    QCOMPARE(fixture->volume->dirty, dirty);
}

// A writer that takes no lock (another program) changed the index file of
// section 0001, which carries the writer's run of its one slice, since
// this window wrote it: a clean of the writer on the slice, which takes
// the section's copy of the run too, removes and forgets nothing.
void TestCleanReach::staleSectionIndexFileStopsTheClean()
{
    BuildAndSave(true);
    Slice* slice = SliceNamed(fixture->volume, QStringLiteral("0001-0001"));
    Section* section = slice->parent;
    QVERIFY(section->IndexOf(Writer()) >= 0);
    QByteArray index = Content(section->savePath);
    const QByteArray end = "</Section>";
    QVERIFY(index.contains(end));
    index.replace(end, "<Tool id=\"0\" type=\"71\"><Channel name=\"*\"><Value type=\"count\" name=\"Count\">1"
                       "</Value></Channel></Tool>" + end);
    VolumeFixture::WriteFile(section->savePath, index);

    QString refusal;
    try {
        Clean(slice);
    } catch (const QString& text) {
        refusal = text;
    }
    QCOMPARE(Content(Output(slice)), Written(slice, QStringLiteral("A1")));
    QCOMPARE(refusal, QStringLiteral("Nothing was cleaned: the index file %1 was changed on disk since this window "
                                     "read or wrote it, perhaps by another window on the same volume.  This window "
                                     "keeps what it holds: open the volume again to see what the file holds now "
                                     "(this window's unsaved changes are then dropped), then clean again.")
                          .arg(QDir::toNativeSeparators(section->savePath)));
    QVERIFY(slice->IndexOf(Writer()) >= 0);
    QVERIFY(section->IndexOf(Writer()) >= 0);
    QCOMPARE(Content(section->savePath), index);
}

// The writer's run on 0002-0001 as an index file planted there (a second
// user who points the volume file at an index file of their own, or a
// received volume) records it: besides the writer's own output, it names
// another slice's raw image, a section's results or a file of the slice's
// own directory that the writer never writes. A clean removes the writer's
// output alone, forgets the run, and names every file it kept in one
// report.
void TestCleanReach::cleanKeepsWhatOnlyTheRecordNames_data()
{
    QTest::addColumn<QStringList>("planted");
    QTest::newRow("another slice's raw image and a section's results")
        << QStringList{"VolumeDir:0001-0001/raw.tif", "VolumeDir:0001/results.csv"};
    QTest::newRow("a file of its own directory the writer does not write") << QStringList{"IndexDir:notes.txt"};
}

void TestCleanReach::cleanKeepsWhatOnlyTheRecordNames()
{
    QFETCH(QStringList, planted);
    BuildAndSave(false);
    Volume* volume = fixture->volume;
    Slice* victim = SliceNamed(volume, QStringLiteral("0001-0001"));
    Slice* slice = SliceNamed(volume, QStringLiteral("0002-0001"));
    const QString raw = QDir(victim->mosaicDir).absoluteFilePath(QStringLiteral("raw.tif"));
    const QString results = fixture->Root().absoluteFilePath(QStringLiteral("0001/results.csv"));
    const QString notes = QDir(slice->mosaicDir).absoluteFilePath(QStringLiteral("notes.txt"));
    const QMap<QString, QString> files{{"VolumeDir:0001-0001/raw.tif", raw},
                                       {"VolumeDir:0001/results.csv", results},
                                       {"IndexDir:notes.txt", notes}};
    for (const QString& file : {raw, results, notes})
        VolumeFixture::WriteFile(file, "the user's " + QFileInfo(file).fileName().toUtf8());
    VolumeFixture::WriteFile(Output(slice), "grid");

    // The writer's run, recorded and saved, then the record as planted.
    ToolData output = writer->GetOutput(QStringLiteral("Mosaic"));
    output.SetAlias(writer->GetAlias(0));
    slice->RecordRun(Writer(), {{QStringLiteral("*"), {output}}});
    QVERIFY(volume->Save());
    QByteArray index = Content(slice->savePath);
    const QByteArray own = "IndexDir:grid.mosaic</Path>";
    QVERIFY(index.contains(own));
    QByteArray more;
    for (const QString& path : std::as_const(planted))
        more += "<Path type=\"mosaic\" name=\"Mosaic\">" + path.toUtf8() + "</Path>";
    index.replace(own, own + more);
    VolumeFixture::WriteFile(slice->savePath, index);
    QVERIFY(volume->OpenVolume(File()));
    QCOMPARE(PendingReport(), QString());
    slice = SliceNamed(volume, QStringLiteral("0002-0001"));

    Clean(slice);
    for (const QString& file : {raw, results, notes})
        QCOMPARE(Content(file), "the user's " + QFileInfo(file).fileName().toUtf8());
    QStringList kept;
    for (const QString& path : std::as_const(planted)) {
        kept.append(QStringLiteral("%1: not an output that Writer writes on 0002-0001")
                        .arg(QDir::toNativeSeparators(files.value(path))));
    }
    QCOMPARE(PendingReport(), "Cleaning Writer kept these files, which its runs name:\n" + kept.join('\n'));
    QVERIFY(!ReportBoundary::HasPending());
    // The writer's own output went.
    QVERIFY(!QFile::exists(Output(slice)));
    QCOMPARE(slice->IndexOf(Writer()), -1);
}

void TestCleanReach::plantedDirectoryIsNotFollowed_data()
{
    QTest::addColumn<bool>("rerun");
    QTest::newRow("clean") << false;
    QTest::newRow("rerun") << true;
}

// The writer ran on both slices and that is saved. The index file of
// 0002-0001 as planted there (a second user who may write the root) names
// 0001-0001 as its directory. The slice's files stay where the volume puts
// them: a clean of the writer on 0002-0001 takes its own output and leaves
// 0001-0001's, and a rerun writes into 0002-0001; the planted directory is
// told once, naming the slice.
void TestCleanReach::plantedDirectoryIsNotFollowed()
{
    QFETCH(bool, rerun);
    BuildAndSave(true);
    Volume* volume = fixture->volume;
    Slice* victim = SliceNamed(volume, QStringLiteral("0001-0001"));
    Slice* slice = SliceNamed(volume, QStringLiteral("0002-0001"));
    RunWriter(*fixture, writer, slice);
    QVERIFY(WaitForBatch(fixture->gui));
    QCOMPARE(PendingReport(), QString());
    QVERIFY(volume->Save());
    const QString victimOutput = Output(victim);
    const QString ownOutput = Output(slice);
    QCOMPARE(Content(ownOutput), Written(slice, QStringLiteral("A2")));
    QByteArray index = Content(slice->savePath);
    const QByteArray directory = "<IndexDir>0002-0001</IndexDir>";
    QVERIFY(index.contains(directory));
    index.replace(directory, "<IndexDir>0001-0001</IndexDir>");
    VolumeFixture::WriteFile(slice->savePath, index);
    QVERIFY(volume->OpenVolume(File()));
    QCOMPARE(PendingReport(), QString());
    victim = SliceNamed(volume, QStringLiteral("0001-0001"));
    slice = SliceNamed(volume, QStringLiteral("0002-0001"));

    if (rerun) {
        qputenv("VORL_WRITER", "A3");
        RunWriter(*fixture, writer, slice);
        QVERIFY(WaitForBatch(fixture->gui));
        QCOMPARE(Content(ownOutput), "0002-0001/grid.mosaic A3");
    } else {
        Clean(slice);
        QCoreApplication::processEvents();
        QVERIFY(!QFile::exists(ownOutput));
        QCOMPARE(slice->IndexOf(Writer()), -1);
    }
    const QString root = fixture->Root().absolutePath();
    QCOMPARE(PendingReport(),
             QStringLiteral("The index file %1 names %2/0001-0001 as the directory of 0002-0001, which is %2/0002-0001.  A node's "
                            "files are read, written and removed only in the directory the volume gives it: "
                            "0002-0001 is run, cleaned and restored there, and the next save writes that into its "
                            "index file.")
                 .arg(slice->savePath, root));
    QCOMPARE(PendingReport(), QString());
    QCOMPARE(Content(victimOutput), "0001-0001/grid.mosaic A1");
    QVERIFY(victim->IndexOf(Writer()) >= 0);
    QCOMPARE(victim->GetOutputPaths(Writer(), QStringLiteral("C01"), true, false), QStringList{victimOutput});
}

void TestCleanReach::indexFileOfAnotherSliceIsNotFollowed_data()
{
    QTest::addColumn<bool>("rerun");
    QTest::newRow("clean") << false;
    QTest::newRow("rerun") << true;
}

// The writer ran on both slices and that is saved. The volume file as a
// second user who may write the root made it names the index file of
// 0001-0001 for 0002-0001 too. The slice is left out and told, naming it and
// the file; a clean and a rerun of the writer on section 0002, which would
// take its slices, leave 0001-0001's output and index file as they were.
void TestCleanReach::indexFileOfAnotherSliceIsNotFollowed()
{
    QFETCH(bool, rerun);
    BuildAndSave(true);
    Volume* volume = fixture->volume;
    Slice* victim = SliceNamed(volume, QStringLiteral("0001-0001"));
    // The volume file lists the writer's run for 0002-0001 too, so that a
    // slice reading 0001-0001's index file would take that run as its own.
    RunWriter(*fixture, writer, SliceNamed(volume, QStringLiteral("0002-0001")));
    QVERIFY(WaitForBatch(fixture->gui));
    QCOMPARE(PendingReport(), QString());
    QVERIFY(volume->Save());
    const QString victimOutput = Output(victim);
    const QString victimIndex = victim->savePath;
    const QByteArray index = Content(victimIndex);
    QByteArray file = Content(File());
    const QByteArray own = "path=\"0002-0001/0002-0001.SliceXml\"";
    QCOMPARE(file.count(own), 1);
    VolumeFixture::WriteFile(File(), file.replace(own, "path=\"0001-0001/0001-0001.SliceXml\""));
    QStringList warnings;
    UserDialogs::SetHandler([&warnings](const UserDialogs::Request& request) {
        if (request.kind == UserDialogs::Request::WARNING)
            warnings << request.title + ": " + request.text;
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Ok;
        return answer;
    });
    QVERIFY(volume->OpenVolume(File()));
    Section* section = volume->FindSection(QStringLiteral("0002"));
    QVERIFY(section);

    try {
        if (rerun) {
            qputenv("VORL_WRITER", "A3");
            QItemSelectionModel* selection = fixture->gui->sliceTreeView->selectionModel();
            selection->clearSelection();
            selection->select(volume->IndexOfNode(section), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            writer->Run(false, true, false);
            WaitForBatch(fixture->gui);
        } else {
            Clean(section);
            QCoreApplication::processEvents();
        }
    } catch (const QString&) {
        // With no slice left in the section there is nothing to run or
        // clean; what is said of that is not what this test looks at.
    }
    ReportBoundary::ClearPending();
    QCOMPARE(Content(victimOutput), "0001-0001/grid.mosaic A1");
    QCOMPARE(Content(victimIndex), index);
    QCOMPARE(warnings, QStringList{QStringLiteral("Import Error: The slice 0002-0001 names %1, which is the index "
                                                  "file of the slice 0001-0001; the slice is left out.")
                                       .arg(QDir::toNativeSeparators(victimIndex))});
    QVERIFY(section->slices.isEmpty());
}

// The window saved the writer's run on 0001-0001 in its volume file, then
// saved the volume under another name: both files list the run, and they
// share the slice's index file. A clean through the new file takes the run
// out of that file only: its output stays for the old file, which still
// reads the run after the new file is saved. A run made after the Save As,
// which the old file does not list, goes as any run does.
void TestCleanReach::cleanThroughOneFileOfASaveAsPair_data()
{
    QTest::addColumn<bool>("runAfterSaveAs");
    QTest::newRow("run listed by both files") << false;
    QTest::newRow("run made after the Save As") << true;
}

void TestCleanReach::cleanThroughOneFileOfASaveAsPair()
{
    QFETCH(bool, runAfterSaveAs);
    BuildAndSave(!runAfterSaveAs);
    Volume* volume = fixture->volume;
    QVERIFY(volume->SaveAs());
    QCOMPARE(volume->savePath, OtherFile());
    Slice* slice = SliceNamed(volume, QStringLiteral("0001-0001"));
    QString mark = QStringLiteral("A1");
    if (runAfterSaveAs) {
        mark = QStringLiteral("A2");
        RunWriter(*fixture, writer, slice);
        QVERIFY(WaitForBatch(fixture->gui));
        QCOMPARE(PendingReport(), QString());
        QVERIFY(volume->Save());
    }
    QCOMPARE(Content(Output(slice)), Written(slice, mark));

    Clean(slice);
    QCOMPARE(slice->IndexOf(Writer()), -1);
    if (runAfterSaveAs) {
        QVERIFY(!QFile::exists(Output(slice)));
        QCOMPARE(PendingReport(), QString());
    } else {
        QCOMPARE(Content(Output(slice)), Written(slice, mark));
        QCOMPARE(PendingReport(),
                 QStringLiteral("Cleaning Writer kept these files, which its runs name:\n%1: another volume file of "
                                "this volume, %2, lists the run on 0001-0001, which was taken out of this one only")
                     .arg(QDir::toNativeSeparators(Output(slice)), QDir::toNativeSeparators(File())));
    }
    QVERIFY(volume->Save());
    QCOMPARE(PendingReport(), QString());
    // The section carries the run of its one slice.
    QCOMPARE(Content(slice->savePath).contains("grid.mosaic"), !runAfterSaveAs);
    QCOMPARE(Content(slice->parent->savePath).contains("grid.mosaic"), !runAfterSaveAs);

    // The old file reads the run it lists, with its output; the new one
    // lists it no longer.
    QVERIFY(volume->OpenVolume(File()));
    slice = SliceNamed(volume, QStringLiteral("0001-0001"));
    slice->EnsureLoaded();
    QCOMPARE(PendingReport(), QString());
    QCOMPARE(slice->IndexOf(Writer()) >= 0, !runAfterSaveAs);
    QCOMPARE(slice->parent->IndexOf(Writer()) >= 0, !runAfterSaveAs);
    if (!runAfterSaveAs) {
        QCOMPARE(slice->GetOutputPaths(Writer(), QStringLiteral("C01"), true, false), QStringList{Output(slice)});
        QCOMPARE(Content(Output(slice)), Written(slice, mark));
    }
    QVERIFY(volume->OpenVolume(OtherFile()));
    slice = SliceNamed(volume, QStringLiteral("0001-0001"));
    QCOMPARE(slice->IndexOf(Writer()), -1);
    ReportBoundary::ClearPending();
}

// The assembling tool ran on a slice with its mask switched on, which
// recorded the mask beside the image; the mask is switched off now. Both are
// outputs the tool declares there, and a clean takes both, with no word.
void TestCleanReach::cleanTakesOutputsOfFlagsSwitchedOffSince()
{
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    Slice* slice = volume->CreateSlice(volume->CreateSection(QString()), QString());
    ToolAlias* assemble = Tool::GetTool(5)->GetAlias(0);
    const ToolFlag* mask = assemble->CustomArgs().value(QStringLiteral("-mask"));
    QVERIFY(mask && !mask->checked);
    QList<ToolData> outputs;
    QStringList files;
    struct Declared
    {
        QString type;
        QString name;
        QString file;
    };
    for (const Declared& each : {Declared{"image", "Assembled", "C01_assembled.png"}, Declared{"mask", "Mask", "C01_mask.png"}}) {
        const QString& file = each.file;
        ToolData output;
        output.type = each.type;
        output.name = each.name;
        output.value = QVariant::fromValue(VorlPath{"IndexDir:" + file});
        output.SetAlias(assemble);
        outputs.append(output);
        files.append(QDir(slice->mosaicDir).absoluteFilePath(file));
        VolumeFixture::WriteFile(files.last(), "assembled");
    }
    slice->RecordRun(assemble->aliasType, {{QStringLiteral("C01"), outputs}});
    Volume::currentChannel = QStringLiteral("C01");

    Clean(slice, assemble);
    for (const QString& file : std::as_const(files))
        QVERIFY2(!QFile::exists(file), qPrintable(file));
    QCOMPARE(PendingReport(), QString());
    QCOMPARE(slice->IndexOf(assemble->aliasType), -1);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (OtherWindow::IsOtherWindow())
        return OtherWindow::Run();
    TestCleanReach test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cleanreach.moc"
