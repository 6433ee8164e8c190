/*
 * Drives the volume importer, both step by step and through whole import runs, and checks what
 * each leaves behind: the parsed flags, the mosaic text and tile grid, the image files copied,
 * moved, linked or queued for conversion, the side records, and the sections and slices added to
 * the volume's tree. Each test gets a fresh VolumeFixture from init and an emptied sources
 * directory from cleanup, so no test sees another's files. Step tests set a QueuedTask's
 * arguments, call Import to parse them, then call single steps such as CreateImportSlice and
 * ImportImage. Whole runs go through RunImport, and the tests read NormalExit as a run that
 * succeeded and CrashExit as one the importer failed. HostileFixture plants FIFOs, dangling links
 * and links out of the root, and checks that nothing outside changed.
 */
#include "hostilefixture.h"
#include "importrun.h"

#include "internaltools/volumeimporter.h"
#include "tools/outputinformation.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

// The importer: its flags, the image actions, the side files, the file-name
// pattern and existing-structure imports, and how its structure changes reach
// the tree model.

class TestVolumeImporter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void factoryMakesTheImporter();
    void flags_data();
    void flags();
    void mosaicText();
    void patternGrid_data();
    void patternGrid();
    void patternNamesAndFormats();
    void patternRefusals_data();
    void patternRefusals();
    void patternWalkReportsEveryMatch();
    void copyNeverOverwrites();
    void copiesKeepFewDirectoriesOpen_data();
    void copiesKeepFewDirectoriesOpen();
    void imageActions_data();
    void imageActions();
    void imageActionsRefuseOddEntries_data();
    void imageActionsRefuseOddEntries();
    void linkListsImages();
    void convertQueuesAtTheHead();
    void convertNeverWritesThroughItsTarget_data();
    void convertNeverWritesThroughItsTarget();
    void detectionAndTypes();
    void mosaicOnlyNumbersSections();
    void existingStructure_data();
    void existingStructure();
    void existingStructureDirectories();
    void existingStructureLeavesLinksOut();
    void sectionNumbersThatDoNotFit_data();
    void sectionNumbersThatDoNotFit();
    void volumeInfo();
    void volumeInfoNeverWaits_data();
    void volumeInfoNeverWaits();
    void modelChangesStayOnTheGuiThread();

private:
    ImportRun RunImport(const QStringList& arguments);
    QDir Source(const QString& name) const;
    static void WriteTile(const QString& path, int width, int height);
    // Readies `importer` to take single images with `action` for `task`, and
    // makes the slice they go to.
    static VolumeIndex* SliceForImages(VolumeImporter& importer, QueuedTask& task, const QString& action);

    // Made anew in init and destroyed in cleanup; every test reaches the volume and its root
    // through it.
    std::unique_ptr<VolumeFixture> fixture;
    // Sources lie outside the volume root, so that the existing-structure
    // import does not take them for sections.
    QTemporaryDir sources;
};

// Points the log into the sources directory, so it goes with everything else in cleanup, and
// clears whatever ReportBoundary holds pending from an earlier test.
void TestVolumeImporter::init()
{
    fixture = std::make_unique<VolumeFixture>();
    OutputInformation::Instance()->SetLogFile(sources.filePath("TestLog.txt"));
    ReportBoundary::ClearPending();
}

// Puts runMode back to RUN_NORMAL for the next test and empties the sources directory by removing
// and recreating it, because the QTemporaryDir member lives as long as the test object and keeps
// its path.
void TestVolumeImporter::cleanup()
{
    fixture.reset();
    runMode = RUN_NORMAL;
    ReportBoundary::ClearPending();
    QDir(sources.path()).removeRecursively();
    QDir().mkpath(sources.path());
}

// Creates the named directory under sources if it is missing and returns it; an existing one keeps
// its files.
QDir TestVolumeImporter::Source(const QString& name) const
{
    QDir(sources.path()).mkpath(name);
    return QDir(sources.filePath(name));
}

// Import with only an action type parses the flags and, given no directory, imports nothing.
// Section number 1 and slice -1 then give a slice named 0001 with no slice part, as seen in the
// relative path 0001/C02/001/0007.ome.tif.
VolumeIndex* TestVolumeImporter::SliceForImages(VolumeImporter& importer, QueuedTask& task, const QString& action)
{
    task.arguments = QStringList{"-actionType", action};
    importer.task = &task;
    importer.Import();
    importer.nextSectionNumber = 1;
    return importer.CreateImportSlice(-1);
}

// Every tile is a grayscale image filled with value 100, saved in the format the path's suffix
// names. A failed save records the failure, but only this helper returns, so the calling test goes
// on.
void TestVolumeImporter::WriteTile(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(100);
    QVERIFY2(image.save(path), qPrintable(path));
}

// The leading :: reaches the free function that this member's own name hides.
ImportRun TestVolumeImporter::RunImport(const QStringList& arguments)
{
    return ::RunImport(*fixture, this, arguments);
}

// CreateInternalTool must return a VolumeImporter for the tool name SmartImport; qobject_cast
// gives null for any other type.
void TestVolumeImporter::factoryMakesTheImporter()
{
    std::unique_ptr<InternalTool> tool(CreateInternalTool("SmartImport"));
    QVERIFY(qobject_cast<VolumeImporter*>(tool.get()));
}

// Each row gives the words, then the overlap, both scale factors, the action, mosaicOnly and
// numberX that the importer must hold after parsing; the defaults are 0.15, no scale, COPY, false
// and 10.
void TestVolumeImporter::flags_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<double>("overlap");
    QTest::addColumn<float>("scaleX");
    QTest::addColumn<float>("scaleY");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("mosaicOnly");
    QTest::addColumn<int>("numberX");

    using V = VolumeImporter;
    QTest::newRow("defaults") << QStringList{} << 0.15 << 0.f << 0.f << int(V::COPY) << false << 10;
    // A percent sign divides by 100: 15% gives 0.15.
    QTest::newRow("percent") << QStringList{"-overlapPercent", "15%"} << 0.15 << 0.f << 0.f << int(V::COPY) << false
                             << 10;
    QTest::newRow("fraction") << QStringList{"-overlapPercent", "0.2"} << 0.2 << 0.f << 0.f << int(V::COPY) << false
                              << 10;
    // A plain number is kept as it stands, so 15 means 15.0, not 0.15, and a word that is no
    // number gives 0.
    QTest::newRow("plain number") << QStringList{"-overlapPercent", "15"} << 15.0 << 0.f << 0.f << int(V::COPY)
                                  << false << 10;
    QTest::newRow("not a number") << QStringList{"-overlapPercent", "some"} << 0.0 << 0.f << 0.f << int(V::COPY)
                                  << false << 10;
    QTest::newRow("one scale") << QStringList{"-scaleFactor", "0.5"} << 0.15 << 0.5f << 0.f << int(V::COPY) << false
                               << 10;
    // With three factors the first, 0.5, goes to X and the last, 0.9, to Y, and the middle one
    // lands in neither field; with one factor Y stays 0.
    QTest::newRow("three scales") << QStringList{"-scaleFactor", "0.5", "0.7", "0.9"} << 0.15 << 0.5f << 0.9f
                                  << int(V::COPY) << false << 10;
    QTest::newRow("lower-case copy") << QStringList{"-actionType", "copy"} << 0.15 << 0.f << 0.f << int(V::COPY)
                                     << false << 10;
    QTest::newRow("symbolic link") << QStringList{"-actionType", "Symbolic Link (Unix Only)"} << 0.15 << 0.f << 0.f
                                   << int(V::SYMBOLIC_LINK) << false << 10;
    // -mosaicOnly takes no value, so the -numberX after it is still read as a flag and sets 3.
    QTest::newRow("switch takes the next word")
        << QStringList{"-mosaicOnly", "-numberX", "3", "-actionType", "Move"} << 0.15 << 0.f << 0.f << int(V::MOVE)
        << true << 3;
    // A count that does not parse gives 0, not the default 10.
    QTest::newRow("number not a number") << QStringList{"-numberX", "three"} << 0.15 << 0.f << 0.f << int(V::COPY)
                                         << false << 0;
    // A flag without a value keeps its default.
    QTest::newRow("overlap without value") << QStringList{"-numberX", "4", "-overlapPercent"} << 0.15 << 0.f << 0.f
                                           << int(V::COPY) << false << 4;
    // The flag comes last with no value after it, so numberX keeps 10, while 20% still gives 0.2.
    QTest::newRow("number without value") << QStringList{"-overlapPercent", "20%", "-numberX"} << 0.2 << 0.f << 0.f
                                          << int(V::COPY) << false << 10;
}

// The flags alone: no directory, so nothing is imported.
void TestVolumeImporter::flags()
{
    QFETCH(QStringList, words);
    QFETCH(double, overlap);
    QFETCH(float, scaleX);
    QFETCH(float, scaleY);
    QFETCH(int, action);
    QFETCH(bool, mosaicOnly);
    QFETCH(int, numberX);
    VolumeImporter importer;
    QueuedTask task;
    // Parse Filenames without -importDirs makes Import parse every flag and then stop with the one
    // message checked below, so the fields can be read with no files at all.
    task.arguments = words + QStringList{"-importType", "Parse Filenames"};
    importer.task = &task;
    QStringList messages;
    connect(&importer, &InternalTool::OutputMessage, this, [&](const QString& text) { messages << text; });
    importer.Import();
    QCOMPARE(importer.overlap, overlap);
    QCOMPARE(importer.scaleFactorX, scaleX);
    QCOMPARE(importer.scaleFactorY, scaleY);
    QCOMPARE(int(importer.actionType), action);
    QCOMPARE(importer.mosaicOnly, mosaicOnly);
    QCOMPARE(importer.numberX, numberX);
    QCOMPARE(messages, QStringList{"No directories were specified to import.\n"});
    // Having nothing to import is reported but is no failure.
    QVERIFY(!importer.failed);
}

void TestVolumeImporter::mosaicText()
{
    VolumeImporter importer;
    const QString one = fixture->Root().absoluteFilePath("one.mosaic");
    // Negative zero is written as 0, and the two numbers after x and y, 512 512 here, follow them
    // on the transform line.
    importer.WriteMosaic(one, VolumeImporter::MosaicEntry("0001-0002/C01/001/0000.tif", -0.0, -870.4, 512, 512), 1);
    QCOMPARE(ReadText(one), QString("format_version_number: 1\n"
                                    "number_of_images: 1\n"
                                    "pixel_spacing: 1\n"
                                    "use_std_mask: 0\n"
                                    "image:\n"
                                    "0001-0002/C01/001/0000.tif\n"
                                    "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 0 -870.4 512 512\n"
                                    "\n"));
    const QString none = fixture->Root().absoluteFilePath("none.mosaic");
    // With no entries only the header is written, ended by a blank line, and number_of_images is
    // the count passed, 0.
    importer.WriteMosaic(none, QString(), 0);
    QCOMPARE(ReadText(none),
             QString("format_version_number: 1\nnumber_of_images: 0\npixel_spacing: 1\nuse_std_mask: 0\n\n"));
    // Numbers are written with six significant digits in the shorter form: 1234567 becomes
    // 1.23457e+06 and 1e-7 becomes 1e-07.
    QVERIFY(VolumeImporter::MosaicEntry("a", 1234567, -1740.8, 0.5, 1e-7)
                .endsWith("fp 4 1.23457e+06 -1740.8 0.5 1e-07\n"));
    // No infinity and no nan is ever written.
    QVERIFY_THROWS_EXCEPTION(QString, VolumeImporter::MosaicEntry("a", qQNaN(), 0, 1, 1));
    QVERIFY_THROWS_EXCEPTION(QString, VolumeImporter::MosaicEntry("a", 0, 0, 1, -qInf()));
    QVERIFY(!importer.failed);

    // A path whose directories are missing throws nothing; the importer only sets failed.
    importer.WriteMosaic(fixture->Root().absoluteFilePath("missing/dir/x.mosaic"), QString(), 0);
    QVERIFY(importer.failed);
}

void TestVolumeImporter::patternGrid_data()
{
    QTest::addColumn<bool>("columnsIncrease");
    QTest::addColumn<QStringList>("xs");
    // The rows wind back and forth. With columns increasing, the first row runs 0, -850, -1700,
    // the second runs the other way, and the third runs as the first; without the flag every row
    // is reversed.
    QTest::newRow("columns increase") << true
                                      << QStringList{"0", "-850", "-1700", "-1700", "-850", "0", "0", "-850", "-1700"};
    QTest::newRow("first row reversed")
        << false << QStringList{"-1700", "-850", "0", "0", "-850", "-1700", "-1700", "-850", "0"};
}

// Nine 1000 x 800 tiles, three per row, with 0.15 overlap.
void TestVolumeImporter::patternGrid()
{
    QFETCH(bool, columnsIncrease);
    QFETCH(QStringList, xs);
    const QDir source = Source("grid");
    // Tile numbers 1 to 9 in the xy field become images 0000 to 0008 of slice 0001-0001, channel
    // C01 and downsample 001.
    for (int tile = 1; tile <= 9; ++tile)
        WriteTile(source.filePath(QString("a_xy%1z1c1.png").arg(tile)), 1000, 800);
    // Digests of the sources before the run; they are compared at the end to show the copy left
    // every source as it was.
    const QMap<QString, QByteArray> before = Digests(source.path());

    QStringList arguments{"-importDirs", source.path(), "-importType", "Parse Filenames", "-numberX", "3"};
    if (columnsIncrease)
        arguments << "-columnsIncrease";
    const ImportRun run = RunImport(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);

    QString expected = "format_version_number: 1\nnumber_of_images: 9\npixel_spacing: 1\nuse_std_mask: 0\n";
    // Each step is the tile size less 15 percent: 1000 x 0.85 = 850 across and 800 x 0.85 = 680
    // down. Index 4 is in row 4 / 3 = 1, so its y is -680. The last two numbers, 500 400, are half
    // the tile's width and height.
    const QStringList ys{"0", "-680", "-1360"};
    for (int index = 0; index < 9; ++index) {
        expected += QString("image:\n0001-0001/C01/001/%1.png\n").arg(index, 4, 10, QChar('0'));
        expected += "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 " + xs.at(index) + ' '
                    + ys.at(index / 3) + " 500 400\n";
    }
    expected += '\n';
    QCOMPARE(ReadText(fixture->Root().absoluteFilePath("0001-0001/C01.mosaic")), expected);
    for (int index = 0; index < 9; ++index)
        QVERIFY(QFile::exists(fixture->Root().absoluteFilePath(QString("0001-0001/C01/001/%1.png").arg(index, 4, 10, QChar('0')))));
    QCOMPARE(Structure(fixture->volume), QString("0001: 0001-0001"));
    QCOMPARE(fixture->volume->channelList, QStringList{"C01"});
    QCOMPARE(fixture->volume->downsampleList, QStringList{"001"});
    QCOMPARE(Digests(source.path()), before);
}

// TIFF tiles with zero-padded numbers, slices from 12, two channels, other
// patterns, and a text file beside them.
void TestVolumeImporter::patternNamesAndFormats()
{
    const QDir source = Source("tiff");
    // Slices z 12 and 13 and channels 2 and 3 give four slice and channel pairs, each of two 64 x
    // 48 tiles, zero-padded as p001 and z012.
    for (int z : {12, 13}) {
        for (int c : {2, 3}) {
            for (int tile = 1; tile <= 2; ++tile)
                WriteTile(source.filePath(QString("tile_p%1_z%2_c%3.tif").arg(tile, 3, 10, QChar('0')).arg(z, 3, 10, QChar('0')).arg(c)), 64, 48);
        }
    }
    VolumeFixture::WriteFile(source.filePath("notes.txt"), "not an image");

    // -filenameFormat takes the next three words as the patterns for the tile index, the slice and
    // the channel, by their {I}, {Z} and {C} groups.
    const ImportRun run = RunImport({"-importDirs", source.path(), "-importType", "Parse Filenames", "-numberX", "2",
                                     "-filenameFormat", "p{I}", "_z{Z}", "c{C}\\."});
    QCOMPARE(run.status, QProcess::NormalExit);
    // The count of parse warnings for these nine files is fixed at three.
    QCOMPARE(run.output.count("WARNING: Cannot parse number from filename.\n"), 3);
    QCOMPARE(Structure(fixture->volume), QString("0001: 0001-0012 0001-0013"));
    // Channel numbers are written with two digits, C02 and C03, and each slice takes the section
    // number before its own, as in 0001-0012.
    QCOMPARE(fixture->volume->channelList, (QStringList{"C02", "C03"}));
    const QStringList slices{"0001-0012", "0001-0013"};
    const QStringList channels{"C02", "C03"};
    for (const QString& slice : slices) {
        for (const QString& channel : channels) {
            const QString mosaic = ReadText(fixture->Root().absoluteFilePath(slice + '/' + channel + ".mosaic"));
            QVERIFY2(mosaic.contains("number_of_images: 2\n"), qPrintable(mosaic));
            // With two tiles per row and the first row reversed, image 0000 sits one step to the
            // left: 64 x 0.85 = 54.4, and the half size is 32 24.
            QVERIFY(mosaic.contains(slice + '/' + channel + "/001/0000.tif\n"
                                    "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 -54.4 0 32 24\n"));
        }
    }
}

void TestVolumeImporter::patternRefusals_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("withImages");
    QTest::addColumn<QString>("error");
    QTest::newRow("numberX 0") << QStringList{"-numberX", "0"} << true
                               << "The number of tiles per row must be at least 1, not 0.";
    // Each error is matched as a part of the output, so only its start is given where the rest of
    // the text names the directory.
    QTest::newRow("no readable image") << QStringList{} << false << "The tile size is unknown: no image in";
    QTest::newRow("empty size") << QStringList{"-imageSize", "0", "0"} << true << "The tile size is unknown";
    // This pattern has no {} group, so it captures no number; the next row gives two patterns
    // where three are needed.
    QTest::newRow("pattern without group") << QStringList{"-filenameFormat", "xy", "z{Z}", "c{C}"} << true
                                           << "The file-name pattern xy does not capture a number.";
    QTest::newRow("two patterns") << QStringList{"-filenameFormat", "xy{I}", "z{Z}"} << true
                                  << "Three file-name patterns are needed";
}

// Inputs the grid cannot be built from: the directory is refused with a
// message, the run fails, nothing is divided by zero.
void TestVolumeImporter::patternRefusals()
{
    QFETCH(QStringList, extra);
    QFETCH(bool, withImages);
    QFETCH(QString, error);
    const QDir source = Source("refused");
    // Without images the file keeps a matching name but holds text, so no tile size can be read
    // from it.
    if (withImages)
        WriteTile(source.filePath("a_xy1z1c1.png"), 8, 8);
    else
        VolumeFixture::WriteFile(source.filePath("a_xy1z1c1.png"), "no image");
    const ImportRun run = RunImport(QStringList{"-importDirs", source.path(), "-importType", "Parse Filenames"} + extra);
    // The refusal fails the run and adds no section.
    QCOMPARE(run.status, QProcess::CrashExit);
    QVERIFY2(run.output.contains(error), qPrintable(run.output));
    QCOMPARE(Structure(fixture->volume), QString());
}

// Every entry whose name fits the patterns is a tile, whatever it is: a
// dangling link, a FIFO or a directory is a failed copy, reported, and its
// entry is written all the same.
void TestVolumeImporter::patternWalkReportsEveryMatch()
{
    const QDir source = Source("odd");
    WriteTile(source.filePath("a_xy1z1c1.png"), 8, 8);
    WriteTile(source.filePath("a_xy5z1c1.png"), 8, 8);
    // Tiles 2, 3 and 4 are a dangling link, a FIFO and a directory, each with a name that fits the
    // default patterns; tiles 1 and 5 are real images.
    QVERIFY(QFile::link(source.filePath("gone.png"), source.filePath("a_xy2z1c1.png")));
    QCOMPARE(::mkfifo(QFile::encodeName(source.filePath("a_xy3z1c1.png")).constData(), 0644), 0);
    QVERIFY(source.mkdir("a_xy4z1c1.png"));
    const ImportRun run = RunImport({"-importDirs", source.path(), "-importType", "Parse Filenames"});
    QCOMPARE(run.status, QProcess::CrashExit);
    for (int tile : {2, 3, 4}) {
        // Tile n goes to image n - 1, so the failed copies are reported for 0001 to 0003.
        const QString message = QString("Unable to copy %1 to %2.")
                                    .arg(source.filePath(QString("a_xy%1z1c1.png").arg(tile)),
                                         fixture->Root().absoluteFilePath(QString("0001-0001/C01/001/%1.png")
                                                                              .arg(tile - 1, 4, 10, QChar('0'))));
        QVERIFY2(run.output.contains(message), qPrintable(run.output));
    }
    const QString mosaic = ReadText(fixture->Root().absoluteFilePath("0001-0001/C01.mosaic"));
    // All five entries are counted in the mosaic, the failed ones included.
    QVERIFY2(mosaic.contains("number_of_images: 5\n"), qPrintable(mosaic));
    QVERIFY(mosaic.contains("0001-0001/C01/001/0002.png\n"));
    // QDir::System lists FIFOs and dangling links too, so a half-made copy of any odd entry would
    // show here; only the two real tiles are there.
    QCOMPARE(QDir(fixture->Root().absoluteFilePath("0001-0001/C01/001")).entryList(QDir::AllEntries | QDir::System
                                                                                    | QDir::NoDotAndDotDot),
             (QStringList{"0000.png", "0004.png"}));
}

// Two sources that name the same tile: the second copy is refused, the run
// fails, the first copy and the other tiles stay.
void TestVolumeImporter::copyNeverOverwrites()
{
    const QDir source = Source("twice");
    // a_xy1 and b_xy1 are both tile 1 and go to 0000.png; the 8-pixel image from a is kept, and
    // the 16-pixel one from b would overwrite it.
    WriteTile(source.filePath("a_xy1z1c1.png"), 8, 8);
    WriteTile(source.filePath("b_xy1z1c1.png"), 16, 16);
    WriteTile(source.filePath("b_xy2z1c1.png"), 8, 8);
    const ImportRun run = RunImport({"-importDirs", source.path(), "-importType", "Parse Filenames"});
    QCOMPARE(run.status, QProcess::CrashExit);
    const QString target = fixture->Root().absoluteFilePath("0001-0001/C01/001/0000.png");
    QVERIFY2(run.output.contains(QString("Unable to copy %1 to %2.").arg(source.filePath("b_xy1z1c1.png"), target)),
             qPrintable(run.output));
    // Width 8 shows the first copy is still in place.
    QCOMPARE(QImage(target).width(), 8);
    QVERIFY(QFile::exists(fixture->Root().absoluteFilePath("0001-0001/C01/001/0001.png")));
    // Three entries are counted, the refused one among them.
    QVERIFY(ReadText(fixture->Root().absoluteFilePath("0001-0001/C01.mosaic")).contains("number_of_images: 3\n"));
}

// Tiles named by position first come slice after slice in name order; the
// directories copied into stay open, but not one for each slice.
// Each held directory takes a descriptor: the importer holds a bounded number,
// and lets them all go when the process has no descriptor left for a copy.
void TestVolumeImporter::copiesKeepFewDirectoriesOpen_data()
{
    QTest::addColumn<int>("room");
    QTest::newRow("room for the bound") << 105;
    QTest::newRow("less room than the bound") << 25;
}

void TestVolumeImporter::copiesKeepFewDirectoriesOpen()
{
    QFETCH(int, room);
    // In name order every a_xy1 file comes before any a_xy2 file, so the walk goes through all 150
    // slice directories twice.
    const int slices = 150;
    const QDir source = Source("interleaved");
    for (int z = 1; z <= slices; ++z) {
        for (int xy = 1; xy <= 2; ++xy)
            WriteTile(source.filePath(QString("a_xy%1z%2c1.png").arg(xy).arg(z)), 4, 4);
    }
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit before = limit;
    // Descriptors open now, counted from /proc/self/fd; the limit is set to that number plus the
    // row's room, 105 or 25 more.
    const rlim_t open = rlim_t(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    limit.rlim_cur = open + rlim_t(room);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const ImportRun run = RunImport({"-importDirs", source.path(), "-importType", "Parse Filenames"});
    ::setrlimit(RLIMIT_NOFILE, &before);
    QCOMPARE(run.status, QProcess::NormalExit);
    // No copy may fail for lack of a descriptor; only the first 2000 characters of the output are
    // shown.
    QVERIFY2(!run.output.contains("Unable"), qPrintable(run.output.left(2000)));
    // The first, middle and last slices stand for all of them.
    for (const QString& slice : {QString("0001-0001"), QString("0001-0075"), QString("0001-0150")}) {
        for (const char* tile : {"0000.png", "0001.png"})
            QVERIFY(QFile::exists(fixture->Root().absoluteFilePath(slice + "/C01/001/" + tile)));
    }
}

void TestVolumeImporter::imageActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("sourceStays");
    QTest::addColumn<bool>("targetIsLink");
    // Copy and link leave the source in place, move takes it away, and only link makes the target
    // a symbolic link.
    QTest::newRow("copy") << "Copy" << true << false;
    QTest::newRow("move") << "Move" << false << false;
    QTest::newRow("symbolic link") << "Symbolic Link (Unix Only)" << true << true;
}

// One image of a.ome.tif as number 7 of channel C02.
void TestVolumeImporter::imageActions()
{
    QFETCH(QString, action);
    QFETCH(bool, sourceStays);
    QFETCH(bool, targetIsLink);
    const QDir source = Source("raw");
    WriteTile(source.filePath("a.ome.tif"), 8, 8);
    VolumeImporter importer;
    QueuedTask task;
    VolumeIndex* slice = SliceForImages(importer, task, action);
    QString relativePath;
    // Image number 7 gives 0007, and the whole suffix .ome.tif is kept, not only .tif.
    importer.ImportImage(slice, 7, "C02", source.filePath("a.ome.tif"), relativePath);

    QCOMPARE(relativePath, QString("0001/C02/001/0007.ome.tif"));
    const QFileInfo target(fixture->Root().absoluteFilePath(relativePath));
    QCOMPARE(QImage(target.absoluteFilePath()).width(), 8);
    QCOMPARE(target.isSymLink(), targetIsLink);
    if (targetIsLink)
        QCOMPARE(target.symLinkTarget(), source.filePath("a.ome.tif"));
    // The kept double suffix still passes the volume's image filter.
    QVERIFY(Volume::MatchesImageFilter(target.fileName()));
    QCOMPARE(QFile::exists(source.filePath("a.ome.tif")), sourceStays);
    QVERIFY(slice->HasValidDirectory("C02", "001"));
    QVERIFY(!importer.failed);
    // The new slice reaches the model later, so the structure is polled until it shows.
    QTRY_COMPARE(Structure(fixture->volume), QString("0001: 0001"));
}

void TestVolumeImporter::imageActionsRefuseOddEntries_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("planted");  // "source" or "target"
    QTest::addColumn<int>("shape");
    QTest::addColumn<QString>("report");
    QTest::newRow("move a fifo") << "Move" << "source" << int(HostileFixture::FIFO) << "Unable to move";
    QTest::newRow("move a dangling link") << "Move" << "source" << int(HostileFixture::DANGLING_LINK)
                                          << "Unable to move";
    QTest::newRow("link to a fifo") << "Symbolic Link (Unix Only)" << "source" << int(HostileFixture::FIFO)
                                    << "Unable to link";
    // For Convert the odd entry is planted at the target, 0000.png in the slice's directory, not
    // at the source.
    QTest::newRow("convert onto a link") << "Convert" << "target" << int(HostileFixture::DANGLING_LINK)
                                         << "Unable to convert";
}

// Only a regular file is moved or linked to, and no converter is sent to
// write through a link; the run is marked failed and nothing outside changes.
void TestVolumeImporter::imageActionsRefuseOddEntries()
{
    QFETCH(QString, action);
    QFETCH(QString, planted);
    QFETCH(int, shape);
    QFETCH(QString, report);
    HostileFixture hostile;
    const QDir source = Source("raw");
    const QString sourcePath = source.filePath("a.tif");
    if (planted == "source")
        hostile.Plant(source.path(), "a.tif", shape);
    else
        WriteTile(sourcePath, 8, 8);
    VolumeImporter importer;
    QueuedTask task;
    VolumeIndex* slice = SliceForImages(importer, task, action);
    // Planted only after the slice exists, at the name the first converted image takes.
    if (planted == "target")
        hostile.Plant(fixture->Root().absolutePath(), "0001/C01/001/0000.png", shape);
    QString messages;
    connect(&importer, &InternalTool::OutputMessage, this, [&messages](const QString& text) { messages += text; });
    QString relativePath;
    importer.ImportImage(slice, 0, "C01", sourcePath, relativePath);
    QVERIFY(importer.failed);
    QVERIFY2(messages.contains(report), qPrintable(messages));
    // No converter task is queued for a refused convert.
    QVERIFY(fixture->gui->TaskQueue().isEmpty());
    // exists() is false for a dangling link, so the check below also asks isSymLink to count that
    // row's source as still there.
    QVERIFY(hostile.OutsideUnchanged());
    // A refused move leaves its source where it was.
    QVERIFY(QFileInfo(sourcePath).exists() || QFileInfo(sourcePath).isSymLink());
}

// Linked images stay where they are; the channel directory's image list
// leads from there to them.
void TestVolumeImporter::linkListsImages()
{
    // The source lies inside the volume root, so a linked image keeps the relative path raw/a.tif
    // instead of a numbered name.
    fixture->Root().mkpath("raw");
    const QDir source(fixture->Root().absoluteFilePath("raw"));
    WriteTile(source.filePath("a.tif"), 8, 8);
    WriteTile(source.filePath("b.tif"), 8, 8);
    VolumeImporter importer;
    QueuedTask task;
    task.arguments = QStringList{"-actionType", "Link"};
    importer.task = &task;
    importer.Import();
    importer.nextSectionNumber = 1;
    VolumeIndex* slice = importer.CreateImportSlice(-1);
    QString relativePath;
    importer.ImportImage(slice, 0, "C01", source.filePath("a.tif"), relativePath);
    QCOMPARE(relativePath, QString("raw/a.tif"));
    importer.ImportImage(slice, 1, "C01", source.filePath("b.tif"), relativePath);
    importer.WriteImageLists();
    // The list's root is relative to 0001/C01/001, three levels up and then into raw, and the
    // images are listed by name in the order they were imported.
    QCOMPARE(ReadText(fixture->Root().absoluteFilePath("0001/C01/001/Images.xml")),
             QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Images root=\"../../../raw\">\n"
                     "    <Image>a.tif</Image>\n    <Image>b.tif</Image>\n</Images>\n"));
    // Linking puts no image file in the channel directory; only the list is written there.
    QCOMPARE(QDir(fixture->Root().absoluteFilePath("0001/C01/001")).entryList(QDir::Files),
             QStringList{"Images.xml"});
    QCOMPARE(slice->ImageList("C01", "001"), (QStringList{"a.tif", "b.tif"}));
    QVERIFY(!importer.failed);
}

void TestVolumeImporter::convertQueuesAtTheHead()
{
    const QDir source = Source("raw");
    WriteTile(source.filePath("x.tif"), 8, 8);
    WriteTile(source.filePath("y[1].tif"), 8, 8);
    // A task queued earlier; the convert must go ahead of it.
    fixture->gui->QueueProcess("true", {}, "earlier", nullptr, {}, {});
    VolumeImporter importer;
    QueuedTask task;
    task.arguments = QStringList{"-actionType", "Convert", "-convertType", "jpg"};
    importer.task = &task;
    importer.Import();
    // Section 3 and slice 12 name the slice 0003-0012, and the target's suffix is the convert
    // type, jpg.
    importer.nextSectionNumber = 3;
    VolumeIndex* slice = importer.CreateImportSlice(12);
    QString relativePath;
    importer.ImportImage(slice, 7, "C01", source.filePath("x.tif"), relativePath);
    QCOMPARE(relativePath, QString("0003-0012/C01/001/0007.jpg"));
    const QList<QueuedTask*> queue = fixture->gui->TaskQueue();
    QCOMPARE(queue.size(), 2);
    // The converter is queued first, named convert, with the source and the target as its only two
    // arguments.
    QCOMPARE(queue.first()->program, QString("convert"));
    QCOMPARE(queue.first()->shortName, QString("ImageMagick Convert"));
    QCOMPARE(queue.first()->arguments,
             (QStringList{source.filePath("x.tif"), fixture->Root().absoluteFilePath("0003-0012/C01/001/0007.jpg")}));
    QVERIFY(!importer.failed);

    // A name ImageMagick would read as a frame selection is not passed on.
    importer.ImportImage(slice, 8, "C01", source.filePath("y[1].tif"), relativePath);
    // The refusal sets failed and queues nothing, so the count stays at 2.
    QVERIFY(importer.failed);
    QCOMPARE(fixture->gui->TaskQueue().size(), 2);
}

void TestVolumeImporter::convertNeverWritesThroughItsTarget_data()
{
    QTest::addColumn<bool>("swapped");
    QTest::newRow("hard link to outside file at the target") << false;
    QTest::newRow("directory swapped for a link while queued") << true;
}

// The converter writes a fresh name in the directory as it is when it starts;
// only a whole image takes the target's name, never through a link, and a
// second name of an outside file there is replaced, not written through.
void TestVolumeImporter::convertNeverWritesThroughItsTarget()
{
    QFETCH(bool, swapped);
    HostileFixture hostile;
    const QDir source = Source("raw");
    WriteTile(source.filePath("a.tif"), 8, 8);
    VolumeImporter importer;
    QueuedTask task;
    VolumeIndex* slice = SliceForImages(importer, task, "Convert");
    const QString directory = fixture->Root().absoluteFilePath("0001/C01/001");
    // In the first row the target name is already a second name of an outside file before the
    // convert is queued.
    if (!swapped)
        hostile.Plant(fixture->Root().absolutePath(), "0001/C01/001/0000.png", HostileFixture::HARD_LINK);
    QString relativePath;
    importer.ImportImage(slice, 0, "C01", source.filePath("a.tif"), relativePath);
    // The convert is only queued here and runs at RunQueue, which leaves room to swap the
    // directory in the second row.
    QTRY_COMPARE(fixture->gui->QueuedTaskCount(), 1);
    QString aside;
    if (swapped) {
        hostile.PutOutside("linked/0000.png", "outside");
        // SwapForLink returns where the directory was moved aside; an empty path means the swap
        // did not happen.
        aside = hostile.SwapForLink(directory);
        QVERIFY(!aside.isEmpty());
    }

    fixture->gui->RunQueue();
    // The external converter may take a while, so the queue gets up to 60 seconds to empty.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->gui->HasRunningTasks() && fixture->gui->QueuedTaskCount() == 0, 60000);
    ReportBoundary::ClearPending();
    QVERIFY(hostile.OutsideUnchanged());
    if (swapped) {
        // Besides the outside staying unchanged, the directory moved aside gets no file either.
        QCOMPARE(QDir(aside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    } else {
        QCOMPARE(QImage(directory + "/0000.png").size(), QSize(8, 8));
        // The outside file's second name was replaced by the new 8 x 8 image, and no other name is
        // left beside it.
        QCOMPARE(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"0000.png"});
    }
}

// Detection takes the pattern import for tiles no microscope layout claims;
// a named layout that does not fit, an unknown type and an empty directory
// are reported.
void TestVolumeImporter::detectionAndTypes()
{
    const QDir source = Source("tiles");
    WriteTile(source.filePath("a_xy1z1c1.png"), 8, 8);
    // With no -importType the importer announces detection, and the pattern import takes the one
    // tile.
    ImportRun run = RunImport({"-importDirs", source.path()});
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY(run.output.startsWith("No import type was specified.  Vorl will attempt to find the appropriate "
                                  "format.\nYou may see errors in the output window as different import types "
                                  "fail.\n"));
    QCOMPARE(Structure(fixture->volume), QString("0001: 0001-0001"));

    // The later runs use the same source and must leave the one slice from the first run
    // unchanged.
    run = RunImport({"-importDirs", source.path(), "-importType", "Autodoc Format"});
    QCOMPARE(run.status, QProcess::CrashExit);
    QVERIFY(run.output.endsWith("This is not a valid .adoc directory.  Please select a directory with at least one "
                                ".adoc file"));
    QCOMPARE(Structure(fixture->volume), QString("0001: 0001-0001"));

    run = RunImport({"-importDirs", source.path(), "-importType", "Bogus"});
    QCOMPARE(run.status, QProcess::CrashExit);
    QVERIFY(run.output.endsWith("The import type Bogus is unknown."));

    // With no directories the run still ends normally.
    run = RunImport({"-importType", "Parse Filenames"});
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY(run.output.contains("No directories were specified to import.\n"));
    QCOMPARE(Structure(fixture->volume), QString("0001: 0001-0001"));
}

// With -mosaicOnly the directories go to sections 0001, 0002, ... whatever
// the volume holds, and no image file is copied.
void TestVolumeImporter::mosaicOnlyNumbersSections()
{
    // Section 0005 exists, but mosaic-only imports still start at 0001, and 0005 gets no slice.
    fixture->AddSection("0005");
    const QDir first = Source("first");
    const QDir second = Source("second");
    WriteTile(first.filePath("a_xy1z1c1.png"), 8, 8);
    WriteTile(second.filePath("a_xy1z1c1.png"), 8, 8);
    const ImportRun run = RunImport({"-importDirs", first.path(), second.path(), "-importType", "Parse Filenames",
                                     "-mosaicOnly"});
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(Structure(fixture->volume), QString("0001: 0001-0001; 0002: 0002-0001; 0005: "));
    QVERIFY(!QFile::exists(fixture->Root().absoluteFilePath("0002-0001/C01/001/0000.png")));
    // The mosaic still names the image path, though no file is there.
    QVERIFY(ReadText(fixture->Root().absoluteFilePath("0002-0001/C01.mosaic")).contains("0002-0001/C01/001/0000.png"));
}

void TestVolumeImporter::existingStructure_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QString>("structure");
    // Each structure string lists sections with their slices. A slice directory alone, such as
    // 0003-0001, makes its section 0003, and a name without numbers, raw, becomes a section
    // holding a slice of the same name.
    QTest::newRow("sections and slices") << QStringList{"0001", "0001-0001", "0001-0002", "0002"}
                                         << "0001: 0001-0001 0001-0002; 0002: 0002";
    QTest::newRow("slice alone") << QStringList{"0003-0001"} << "0003: 0003-0001";
    QTest::newRow("other name") << QStringList{"raw"} << "raw: raw";
    QTest::newRow("empty root") << QStringList{} << "";
}

void TestVolumeImporter::existingStructure()
{
    QFETCH(QStringList, directories);
    QFETCH(QString, structure);
    for (const QString& directory : directories)
        fixture->Root().mkpath(directory);
    const ImportRun run = RunImport({"-importType", "Existing Vorl Structure"});
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(Structure(fixture->volume), structure);
    // An empty root is reported, but it is no failure.
    QCOMPARE(run.output.contains("No existing slices or sections to import."), directories.isEmpty());
    // A section that only a slice directory names gets its own directory.
    for (const Section* section : fixture->volume->sections)
        QVERIFY(QFileInfo(section->mosaicDir).isDir());
}

// Channel and downsample directories become the node's valid directories and
// the volume's lists; a name no node may carry is left out, as is one that an
// XML file cannot hold, named with that character shown by its code.
void TestVolumeImporter::existingStructureDirectories()
{
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, so
    // \x014 would be a single character; C\3 and a\b each carry a backslash.
    for (const char* path : {"0001-0001/C01/001", "0001-0001/C02/001", "0001-0001/C02/002", "0001-0001/C\\3/001",
                             "a\\b", "0001-0001/C\x01" "4/001", "0001-0001/C01/00\x02", "0002\x1f-0001"})
        fixture->Root().mkpath(path);
    const ImportRun run = RunImport({"-importType", "Existing Vorl Structure"});
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(Structure(fixture->volume), QString("0001: 0001-0001"));
    const Slice* slice = fixture->volume->sections.first()->slices.first();
    // C\3 is left out, so only C01 and C02 remain among the valid directories.
    QCOMPARE(slice->validDirectories.value("C01"), QStringList{"001"});
    QCOMPARE(slice->validDirectories.value("C02"), (QStringList{"001", "002"}));
    QCOMPARE(slice->validDirectories.size(), 2);
    QCOMPARE(fixture->volume->channelList, (QStringList{"C01", "C02"}));
    QCOMPARE(fixture->volume->downsampleList, (QStringList{"001", "002"}));
    // The refused a\b is named in the output.
    QVERIFY(run.output.contains("a\\b"));
    for (const char* name : {"C\\u00014", "00\\u0002", "0002\\u001F-0001"}) {
        const QString refusal = QStringLiteral("The name \"%1\" holds a character that an XML file cannot hold, "
                                               "shown here by its code after \\u.  Choose a name without it.")
                                    .arg(QLatin1String(name));
        QVERIFY2(run.output.contains(refusal), qPrintable(run.output));
    }
}

// A directory under the root that is a link, wherever it leads, is no node
// of the volume: it is left out with a message and the rest is taken.
void TestVolumeImporter::existingStructureLeavesLinksOut()
{
    HostileFixture hostile;
    const QDir root = fixture->Root();
    root.mkpath("0001-0001/C01/001");
    // 0002 and 0003 are planted links, 0004 leads back to a slice inside the root, and C02 inside
    // the slice leads outside; being a link is enough to leave an entry out.
    hostile.Plant(root.absolutePath(), "0002", HostileFixture::LINKED_DIRECTORY);
    hostile.Plant(root.absolutePath(), "0003", HostileFixture::ROOT_LINK);
    QVERIFY(QFile::link(root.absoluteFilePath("0001-0001"), root.absoluteFilePath("0004")));
    QVERIFY(QFile::link(hostile.Outside(), root.absoluteFilePath("0001-0001/C02")));

    const ImportRun run = RunImport({"-importType", "Existing Vorl Structure"});
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(Structure(fixture->volume), QString("0001: 0001-0001"));
    for (const char* link : {"0002", "0003", "0004", "0001-0001/C02"}) {
        const QString message = "The directory " + root.absoluteFilePath(link) + " is a symbolic link and is left out.";
        QVERIFY2(run.output.contains(message), qPrintable(run.output));
    }
    const Slice* slice = fixture->volume->sections.first()->slices.first();
    // Only the real channel directory C01 becomes valid.
    QCOMPARE(slice->validDirectories.keys(), QStringList{"C01"});
    QVERIFY(hostile.OutsideUnchanged());
}

void TestVolumeImporter::sectionNumbersThatDoNotFit_data()
{
    QTest::addColumn<QString>("highest");
    QTest::addColumn<QString>("importType");
    QTest::addColumn<QString>("report");
    // With 2147483647 taken, the next number would be 2147483648, one past the largest int.
    QTest::newRow("past the largest int") << "2147483647" << "Parse Filenames"
                                          << "The next section number would be 2147483648, larger than the largest "
                                             "section number 2147483647; nothing more can be imported into this "
                                             "volume.";
    // From 4294967295 the next number must be reported as 4294967296, not wrapped to 0.
    QTest::newRow("past the largest unsigned") << "4294967295" << "Parse Filenames"
                                               << "The next section number would be 4294967296";
    // Assembled Images is refused from one below the largest int, with its own wording for the
    // report.
    QTest::newRow("assembled images counted past the largest int")
        << "2147483646" << "Assembled Images" << "would be numbered past the largest section number 2147483647.";
}

// Section numbers that do not fit are refused; no section gets a negative
// or wrapped name.
void TestVolumeImporter::sectionNumbersThatDoNotFit()
{
    QFETCH(QString, highest);
    QFETCH(QString, importType);
    QFETCH(QString, report);
    fixture->AddSection(highest);
    const QDir source = Source("tiles");
    WriteTile(source.filePath("a_xy1z1c1.png"), 8, 8);
    WriteTile(source.filePath("a_xy2z1c1.png"), 8, 8);
    const ImportRun run = RunImport({"-importDirs", source.path(), "-importType", importType});
    QCOMPARE(run.status, QProcess::CrashExit);
    QVERIFY2(run.output.contains(report), qPrintable(run.output));
    // Nothing is added: the volume keeps only the highest section, with no slice, and its root
    // holds no other entry.
    QCOMPARE(Structure(fixture->volume), highest + ": ");
    QCOMPARE(fixture->Root().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{highest});
}

void TestVolumeImporter::volumeInfo()
{
    VolumeImporter importer;
    const QString path = VolumeImporter::VolumeInfoPath(fixture->volume);
    // The record takes the volume name from the parent directory, run1, and the slice from the
    // last name, A1 and then A2.
    importer.AddVolumeInfoSlice(QDir("/data/run1/A1"));
    importer.AddVolumeInfoSlice(QDir("/data/run1/A2"));
    QCOMPARE(ReadText(path), QString("<!DOCTYPE VolumeInfo>\n<Volume>\n <Name>run1</Name>\n <Slice>A1</Slice>\n"
                                     " <Slice>A2</Slice>\n</Volume>\n"));
    // Reading gives the name first and then the slices in order.
    QCOMPARE(VolumeImporter::ReadVolumeInfo(fixture->volume), (QStringList{"run1", "A1", "A2"}));

    // A record that does not parse is kept as it is.
    VolumeFixture::WriteFile(path, "<Volume><Name>run1</Name><Slice>A1");
    // The record that does not parse is neither rewritten nor extended, and the report is thrown
    // as a QString.
    try {
        importer.AddVolumeInfoSlice(QDir("/data/run1/A3"));
        QFAIL("no report");
    } catch (const QString& text) {
        QVERIFY(text.contains("is left unchanged"));
    }
    QCOMPARE(ReadText(path), QString("<Volume><Name>run1</Name><Slice>A1"));

    // A record that cannot be written ends the import with exactly this text.
    QVERIFY(fixture->Root().removeRecursively());
    // With the root removed, the record's file cannot be opened.
    try {
        importer.AddVolumeInfoSlice(QDir("/data/run1/A3"));
        QFAIL("no report");
    } catch (const QString& text) {
        QCOMPARE(text, "Cannot open file: " + path);
    }
    // The root is made again, so later steps and the fixture's teardown find it.
    QVERIFY(fixture->Root().mkpath("."));
}

void TestVolumeImporter::volumeInfoNeverWaits_data()
{
    QTest::addColumn<int>("shape");
    // Rows come from HostileFixture, one for each shape that can stand at the record's path.
    HostileFixture::AddFileShapeRows();
}

// The record is read when a volume opens, on the GUI thread: whatever stands
// in its place, reading returns at once.
void TestVolumeImporter::volumeInfoNeverWaits()
{
    QFETCH(int, shape);
    HostileFixture hostile;
    const QString path = VolumeImporter::VolumeInfoPath(fixture->volume);
    hostile.Plant(fixture->Root().absolutePath(), path, shape);
    QStringList entries{"not read"};
    // The read runs on its own thread, so a blocking open cannot hang the test itself.
    std::unique_ptr<QThread> reader(
        QThread::create([&entries, this]() { entries = VolumeImporter::ReadVolumeInfo(fixture->volume); }));
    reader->start();
    if (!reader->wait(5000)) {
        // Free the reader blocked in open(), so that the failure ends.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        // Waited for without a limit, so the thread never outlives entries or the fixture it uses.
        reader->wait();
        QFAIL("reading the import record waited");
    }
    // Every shape reads as no record, which is an empty list.
    QCOMPARE(entries, QStringList());
    QVERIFY(hostile.OutsideUnchanged());
}

// In run mode 0 the GUI thread keeps processing events while the worker
// imports: every model notification comes on the GUI thread and the tree is
// consistent whenever it looks.
void TestVolumeImporter::modelChangesStayOnTheGuiThread()
{
    runMode = RUN_NORMAL;
    const QDir source = Source("threads");
    for (int z = 1; z <= 6; ++z) {
        for (int tile = 1; tile <= 4; ++tile)
            WriteTile(source.filePath(QString("a_xy%1z%2c1.png").arg(tile).arg(z)), 16, 16);
    }
    // The existing 0001 and 0001-0001 are taken first; the six pattern slices then go to section
    // 0002, the next number.
    for (const char* path : {"0001/C01/001", "0001-0001/C01/001"})
        fixture->Root().mkpath(path);
    // The model tester checks the tree after every change and reports any inconsistency as a
    // QtTest failure.
    QAbstractItemModelTester tester(fixture->volume, QAbstractItemModelTester::FailureReportingMode::QtTest);
    int offThread = 0;
    int inserted = 0;
    // A direct connection runs the slot in the emitting thread, which is the thread this counts.
    connect(fixture->volume, &QAbstractItemModel::rowsAboutToBeInserted, this, [&]() {
        ++inserted;
        offThread += QThread::currentThread() != qApp->thread();
    }, Qt::DirectConnection);

    const ImportRun structure = RunImport({"-importType", "Existing Vorl Structure"});
    QCOMPARE(structure.status, QProcess::NormalExit);
    const ImportRun run = RunImport({"-importDirs", source.path(), "-importType", "Parse Filenames"});
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(Structure(fixture->volume),
             QString("0001: 0001-0001; 0002: 0002-0001 0002-0002 0002-0003 0002-0004 0002-0005 0002-0006"));
    // Nine insertions: section 0001, its slice, section 0002 and its six slices.
    QCOMPARE(inserted, 9);
    QCOMPARE(offThread, 0);
}

QTEST_MAIN(TestVolumeImporter)
#include "tst_volumeimporter.moc"
