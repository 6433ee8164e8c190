/*
 * Runs the ExportResults internal tool on one section with two slices and checks what lands in the
 * export directory, the progress it reports and the messages it sends. init builds a fresh volume
 * fixture for each test, registers tool types 5 and 9, and records image outputs on channel C01
 * through RecordOutput. RecordOutput both records the run on the node and writes the file under
 * the node's mosaicDir. Run connects the tool's signals to the progress and messages lists, so a
 * test reads what the tool reported once the call returns.
 */
#include "volumefixture.h"

#include "internaltoolrunner.h"
#include "internaltools/exportresults.h"
#include "tools/outputinformation.h"
#include "volume/errorstring.h"

#include <QScopeGuard>
#include <QTest>

#include <memory>

// The result export tool: the assembled images of the task sections' slices
// and the sections' volume images copied into export directories.
class TestExportResults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void assembledImagesOfTwoSlices();
    void volumeImagesOfOneSection();
    void nothingToExport();
    void missingDirectoryFails();
    void exportOntoItselfKeepsTheFile();
    void missingOutputSkipped();
    void relativeDirectoryIsTheVolumes_data();
    void relativeDirectoryIsTheVolumes();
    void copyFailureEndsTheRun();

private:
    // Records `file` of the alias as an output under C01 and writes it.
    void RecordOutput(VolumeIndex* node, AliasType alias, const QString& file, const QByteArray& content);
    QProcess::ExitStatus Run(const QStringList& arguments);
    static QByteArray ReadAll(const QString& path);

    std::unique_ptr<VolumeFixture> fixture;
    Section* section = nullptr;
    // Made once with the test object and shared by every test; init removes its files, but not any
    // directories in it.
    QTemporaryDir out;
    QList<double> progress;
    QStringList messages;
};

void TestExportResults::init()
{
    fixture = std::make_unique<VolumeFixture>();
    // Points the shared log at the new fixture's root, because the previous fixture is deleted in
    // cleanup.
    OutputInformation::Instance()->SetLogFile(fixture->Root().absoluteFilePath("TestLog.txt"));
    // RecordOutput looks these tools up by alias type, so they must exist before any output is
    // recorded.
    fixture->AddTool(5, "Assemble");
    fixture->AddTool(9, "Stom");
    section = fixture->AddSection("0001");
    Slice* first = fixture->AddSlice(section, "0001-0001");
    Slice* second = fixture->AddSlice(section, "0001-0002");
    RecordOutput(first, AliasType(5, 0), "assembled.png", "first");
    RecordOutput(second, AliasType(5, 0), "assembled.png", "second");
    // A pipeline step of the same tool is exported with the tool's own run.
    RecordOutput(second, AliasType(5, 1), "assembled.png", "second step");
    RecordOutput(section, AliasType(9, 0), "volume.png", "volume");
    for (const QString& name : QDir(out.path()).entryList(QDir::Files))
        QFile::remove(QDir(out.path()).absoluteFilePath(name));
    progress.clear();
    messages.clear();
}

void TestExportResults::cleanup()
{
    fixture.reset();
}

void TestExportResults::RecordOutput(VolumeIndex* node, AliasType alias, const QString& file,
                                     const QByteArray& content)
{
    ToolData output;
    output.type = "image";
    output.name = "Image";
    output.value = QVariant::fromValue(VorlPath{"IndexDir:" + file});
    output.SetAlias(Tool::GetTool(alias.Type())->GetAlias(alias.Id()));
    node->RecordRun(alias, {{"C01", {output}}});
    // The prefix's length is cut off the rendered path, giving the file's name relative to the
    // node's directory; the content written there is what the export copies.
    const QString rendered = output.toString().mid(QString("IndexDir:").size());
    VolumeFixture::WriteFile(QDir(node->mosaicDir).absoluteFilePath(rendered), content);
}

QByteArray TestExportResults::ReadAll(const QString& path)
{
    QFile file(path);
    // An open that fails leaves readAll returning an empty array, so the comparison fails instead
    // of the test stopping.
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QProcess::ExitStatus TestExportResults::Run(const QStringList& arguments)
{
    ExportResults tool;
    connect(&tool, &InternalTool::SetToolProgress, this, [this](double p) { progress << p; });
    connect(&tool, &InternalTool::OutputMessage, this, [this](const QString& text) { messages << text; });
    std::unique_ptr<QueuedTask> task(MakeTask(arguments, {section}));
    // NormalExit when the export finishes, CrashExit when the tool gives up, as
    // missingDirectoryFails shows.
    return RunInternalTool(&tool, *task);
}

void TestExportResults::assembledImagesOfTwoSlices()
{
    const QDir dir(out.path());
    // A stale file at a target name is replaced: the check below reads "first", not "old".
    VolumeFixture::WriteFile(dir.absoluteFilePath("0001-0001_assembled.png"), "old");

    QCOMPARE(Run({"-channels", "C01", "-assembleOutput", out.path()}), QProcess::NormalExit);

    QCOMPARE(dir.entryList(QDir::Files, QDir::Name),
             QStringList({"0001-0001_assembled.png", "0001-0002_assembled.png", "0001-0002_assembled_id_1.png"}));
    QCOMPARE(ReadAll(dir.absoluteFilePath("0001-0001_assembled.png")), QByteArray("first"));
    QCOMPARE(ReadAll(dir.absoluteFilePath("0001-0002_assembled_id_1.png")), QByteArray("second step"));
    // One progress step per slice: 1 of 2, then 2 of 2.
    QCOMPARE(progress, QList<double>({0.5, 1.0}));
}

void TestExportResults::volumeImagesOfOneSection()
{
    QCOMPARE(Run({"-stomOutput", out.path(), "-channels", "C01"}), QProcess::NormalExit);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"volume.png"});
    QCOMPARE(progress, QList<double>{1.0});
}

void TestExportResults::nothingToExport()
{
    // progress is not cleared between these two runs, so together they report 1.0 only once.
    QCOMPARE(Run({"-channels", "C01"}), QProcess::NormalExit);
    QCOMPARE(Run({"-channels", "C02", "-stomOutput", out.path()}), QProcess::NormalExit);
    QVERIFY(QDir(out.path()).isEmpty());
    QCOMPARE(progress, QList<double>{1.0});
}

void TestExportResults::missingDirectoryFails()
{
    const QString missing = out.filePath("missing");
    QCOMPARE(Run({"-channels", "C01", "-stomOutput", missing}), QProcess::CrashExit);
    // Both placeholders are filled, the second with an empty string.
    QCOMPARE(messages, QStringList{ErrorString(nullptr, DIR_NOT_FOUND).arg(missing, QString())});
    // A missing export directory is not created.
    QVERIFY(!QFileInfo::exists(missing));
}

// The section's outputs exported into the section's own directory: source
// and target are one file, which must survive.
void TestExportResults::exportOntoItselfKeepsTheFile()
{
    // Source and target here name the same file.
    QCOMPARE(Run({"-channels", "C01", "-stomOutput", section->mosaicDir}), QProcess::NormalExit);
    QCOMPARE(ReadAll(QDir(section->mosaicDir).absoluteFilePath("volume.png")), QByteArray("volume"));
    // Also through a path that only names the same directory another way.
    QCOMPARE(Run({"-channels", "C01", "-stomOutput", section->mosaicDir + "/../0001/"}), QProcess::NormalExit);
    QCOMPARE(ReadAll(QDir(section->mosaicDir).absoluteFilePath("volume.png")), QByteArray("volume"));
}

// A recorded output whose file is gone is passed over without a message.
void TestExportResults::missingOutputSkipped()
{
    const Slice* first = section->GetSlice(0);
    QVERIFY(QFile::remove(QDir(first->mosaicDir).absoluteFilePath("assembled.png")));

    QCOMPARE(Run({"-channels", "C01", "-assembleOutput", out.path()}), QProcess::NormalExit);

    QVERIFY(messages.isEmpty());
    QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name),
             QStringList({"0001-0002_assembled.png", "0001-0002_assembled_id_1.png"}));
    // The slice with the missing file still counts towards progress.
    QCOMPARE(progress, QList<double>({0.5, 1.0}));
}

void TestExportResults::relativeDirectoryIsTheVolumes_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QStringList>("exported");
    QTest::newRow("volume images") << "-stomOutput" << QStringList{"volume.png"};
    QTest::newRow("assembled images")
        << "-assembleOutput"
        << QStringList{"0001-0001_assembled.png", "0001-0002_assembled.png", "0001-0002_assembled_id_1.png"};
}

// A relative export directory lies in the volume, wherever the program runs.
void TestExportResults::relativeDirectoryIsTheVolumes()
{
    QFETCH(QString, flag);
    QFETCH(QStringList, exported);
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkdir("exports"));
    QVERIFY(fixture->Root().mkdir("exports"));
    const QString working = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    // The working directory is restored before any check, because a failing QCOMPARE returns at
    // once and would leave it changed for later tests.
    const QProcess::ExitStatus status = Run({"-channels", "C01", flag, "exports"});
    QDir::setCurrent(working);

    QCOMPARE(status, QProcess::NormalExit);
    QCOMPARE(QDir(fixture->Root().absoluteFilePath("exports")).entryList(QDir::Files, QDir::Name), exported);
    QVERIFY(QDir(elsewhere.filePath("exports")).isEmpty());
}

// A copy that fails ends the run with the target's name and why; nothing
// after it is copied.
void TestExportResults::copyFailureEndsTheRun()
{
    const QDir dir(out.path());
    // A directory standing at the first target name makes that copy fail.
    QVERIFY(dir.mkdir("0001-0001_assembled.png"));
    // init removes only files, so this directory must go even if a check returns early.
    const auto removeDirectory = qScopeGuard([&dir]() { dir.rmdir("0001-0001_assembled.png"); });

    QCOMPARE(Run({"-channels", "C01", "-assembleOutput", out.path()}), QProcess::CrashExit);

    const QString target = dir.absoluteFilePath("0001-0001_assembled.png");
    const QString source = QDir(section->GetSlice(0)->mosaicDir).absoluteFilePath("assembled.png");
    QCOMPARE(messages, QStringList{ErrorString(nullptr, COPY_FAILED).arg(target) + "  Could not copy " + source
                                   + " to " + target + ": " + target + " is a directory."});
    // The failure comes at the first slice, so nothing is copied and no progress is reported.
    QCOMPARE(dir.entryList(QDir::Files), QStringList{});
    QVERIFY(progress.isEmpty());
}

QTEST_MAIN(TestExportResults)
#include "tst_exportresults.moc"
