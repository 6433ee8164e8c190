/*
 * Runs the volume importer on sample exports and on small exports written by the test, then checks
 * the sections, channels, copied images and ".mosaic" text, and that the source files are
 * unchanged. The helpers build the expected ".mosaic" text and the source files: stage lines,
 * UTF-16 stage files with a byte-order mark, tile tags and per-tile metadata. WriteFiles places a
 * Files map, relative path to content, under the sources temporary directory, outside the volume
 * root. Each test calls RunImport with the fixture and an argument list and inspects the status
 * and output of the returned ImportRun. init gives each test a fresh fixture and a log outside the
 * volume; cleanup resets the fixture before the full-disk mount, restores runMode and empties
 * sources for the next test.
 */
#include "fulldisk.h"
#include "importrun.h"

#include "internaltools/volumeimporter.h"
#include "tools/outputinformation.h"

#include <QStringEncoder>

#include <cerrno>
#include <cstring>

#include <memory>

namespace {

using Files = QMap<QString, QByteArray>;

QString Sample(const QString& layout)
{
    // VORL_TESTDATA_DIR is a string literal joined with "/" at compile time; layout may name a
    // directory or a file inside one.
    return QStringLiteral(VORL_TESTDATA_DIR "/") + layout;
}

// A ".mosaic" text as the importers write it: the header, then per entry the
// image and its four numbers, then, unless the file is an A1R one, an empty line.
QString Mosaic(const QStringList& entries, bool finalEmptyLine = true)
{
    // number_of_images is the count of entries given, so the header always matches the entries
    // that follow.
    QString text = QStringLiteral("format_version_number: 1\nnumber_of_images: %1\npixel_spacing: 1\nuse_std_mask: 0\n")
                       .arg(entries.size());
    for (const QString& entry : entries) {
        // The first word is the image path and the rest follow the fixed transform prefix; e.g.
        // "0001.tif 161 80.5 256 256" ends its line with "fp 4 161 80.5 256 256".
        const QStringList parts = entry.split(' ');
        text += "image:\n" + parts.first() + "\nLegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 "
                + parts.mid(1).join(' ') + '\n';
    }
    // The stage-file rows pass false, as their ".mosaic" files end without the empty line.
    return finalEmptyLine ? text + '\n' : text;
}

QByteArray Utf16WithBom(const QString& text)
{
    // UTF-16 little-endian with a byte-order mark; the stage-file samples written by the tests use
    // this encoding.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder(text);
}

// One line of a layout 1 A1R stage file: frame, stage x and y, tile.
QString A1RLine(int frame, const QString& x, const QString& y, int tile)
{
    // The frame fills both the time and the frame column, and the tile both index columns:
    // A1RLine(1, "-100.00", "50.00", 1) gives "1.000\t1\t-100.00\t50.00\t...\t1\t#1\r\n".
    return QStringLiteral("%1.000\t%1\t%2\t%3\t3000.00\t3000.00\t7013\t1\t%4\t#%4\r\n").arg(frame).arg(x, y).arg(tile);
}

QString A1RHeader()
{
    // Ten tab-separated column names, using the micro sign, with CRLF like the data lines.
    return QStringLiteral("Time [s]\tFrame\tX Coord [\u00b5m]\tY Coord [\u00b5m]\tZ Coord [\u00b5m]\t"
                          "Ti ZDrive [\u00b5m]\tPFS Offset\tPFS Status\tMulti Point Index\tPoint Name\r\n");
}

// The "Tags" of a layout B tile element with slot set 1, optionally without
// the value of one slot.
QByteArray ZeissTags(int x, int y, int withoutSlot = 0)
{
    // Values match by index: slot 1 gets 100, slot 2 gets 80, slot 14 gets x and slot 15 gets y.
    const QList<std::pair<int, QByteArray>> identifiers{
        {1, "<I1>515</I1>"}, {2, "<I2>516</I2>"}, {14, "<I14>2073</I14>"}, {15, "<I15>2074</I15>"}};
    const QList<int> values{100, 80, x, y};
    QByteArray tags = "<Tags>";
    for (qsizetype i = 0; i < identifiers.size(); ++i) {
        const QByteArray slot = QByteArray::number(identifiers[i].first);
        tags += identifiers[i].second;
        // The default 0 matches no slot, so every value is written; passing 15 drops <V15> but
        // keeps its <I15> identifier.
        if (identifiers[i].first != withoutSlot)
            tags += "<V" + slot + ">" + QByteArray::number(values[i]) + "</V" + slot + ">";
    }
    return tags + "</Tags>";
}

QByteArray ZeissTileText(const QString& x, const QString& y, const QString& factorX, const QString& factorY)
{
    // The multi-argument arg fills %1 to %4 in one pass: V3 and V4 hold 100 and 80, V16 and V17
    // the position, and the Scaling block the two factors.
    return QStringLiteral("<ROOT>\n<Tags>\n<V3>100</V3>\n<V4>80</V4>\n<V16>%1</V16>\n<V17>%2</V17>\n</Tags>\n"
                          "<Scaling>\n<Factor_0>%3</Factor_0>\n<Factor_1>%4</Factor_1>\n</Scaling>\n</ROOT>\n")
        .arg(x, y, factorX, factorY)
        .toUtf8();
}

} // namespace

// The microscope layouts through the real importer: the generated sample of
// every layout, detection, names in any letter case, and metadata that must
// be refused before anything lands in the volume.
class TestLayoutImports : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void samples_data();
    void samples();
    void detectionOverSeveralDirectories();
    void namesInAnyCase_data();
    void namesInAnyCase();
    void refusals_data();
    void refusals();
    void zeissFactorsThatDoNotDivide();
    void zeissImportedTwice_data();
    void zeissImportedTwice();
    void zeissElementWithoutValue();
    void zeissTilesOnAFullDisk();
    void variants_data();
    void variants();

private:
    void WriteFiles(const Files& files);

    std::unique_ptr<VolumeFixture> fixture;
    // Holds the volume of a test on a full disk; goes after the fixture.
    std::unique_ptr<FullDisk> disk;
    // Outside the volume root, so that nothing there is taken for a section.
    QTemporaryDir sources;
    // Kept apart from the volume root, so that refusals can expect the root to have no entries at
    // all.
    QTemporaryDir logs;
};

void TestLayoutImports::init()
{
    fixture = std::make_unique<VolumeFixture>();
    // Each test writes to the same log path inside logs; the checks read the run output, not this
    // file.
    OutputInformation::Instance()->SetLogFile(logs.filePath("TestLog.txt"));
    ReportBoundary::ClearPending();
}

void TestLayoutImports::cleanup()
{
    fixture.reset();
    disk.reset();
    runMode = RUN_NORMAL;
    ReportBoundary::ClearPending();
    // The QTemporaryDir object lives for the whole run, so its directory is emptied and made again
    // rather than dropped, and the next test's WriteFiles still has a root.
    QDir(sources.path()).removeRecursively();
    QDir().mkpath(sources.path());
}

void TestLayoutImports::WriteFiles(const Files& files)
{
    // Keys are paths relative to sources; the parent directories are made before each file is
    // written.
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString path = sources.filePath(file.key());
        QDir().mkpath(QFileInfo(path).absolutePath());
        VolumeFixture::WriteFile(path, file.value());
    }
}

void TestLayoutImports::samples_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QString>("mosaicPath");
    QTest::addColumn<QString>("mosaic");
    QTest::addColumn<QStringList>("volumeInfo");

    const QStringList none;
    // Passed after -importType to name the layout instead of leaving it to detection.
    const QString a1rType = "Nikon A1R Format (Not maintained)";
    // Tiles 100 x 80 overlapping by 15 %: steps of 85 and 68 pixels.
    QTest::newRow("idoc, detected")
        << Sample("autodoc-idoc") << none << "0001: 0001" << QStringList{"16-bit"}
        << QStringList{"0001/16-bit/001/0000.tif", "0001/16-bit/001/0003.tif"} << "0001/adoc_import.mosaic"
        << Mosaic({"0001/16-bit/001/0000.tif 0 0 50 40", "0001/16-bit/001/0001.tif 85 0 50 40",
                   "0001/16-bit/001/0002.tif 0 -68 50 40", "0001/16-bit/001/0003.tif 85 -68 50 40"})
        << none;
    QTest::newRow("adoc file named, CRLF")
        << Sample("autodoc-adoc/montage.adoc") << QStringList{"-importType", "Autodoc Format"} << "0001: 0001"
        << QStringList{"16-bit"} << QStringList{"0001/16-bit/001/0002.png"} << "0001/adoc_import.mosaic"
        << Mosaic({"0001/16-bit/001/0000.png 0 0 50 40", "0001/16-bit/001/0001.png 86 0 50 40",
                   "0001/16-bit/001/0002.png 172 0 50 40"})
        << none;
    // Stage positions divided by the factors 0.5 and 0.25: the pixel offsets plus (1000, 3000).
    const QStringList zeissTif{"0001.tif 1000 3000 50 40", "0002.tif 1085 3000 50 40", "0003.tif 1000 3068 50 40",
                               "0004.tif 1085 3068 50 40"};
    // Both samples import to the same structure, channels and mosaic; only the volume info
    // differs, by the sample name.
    for (const char* layout : {"zeiss-a", "zeiss-a-version"}) {
        QTest::newRow(layout) << Sample(layout) << none << "0001: 0001-0001 0001-0002" << QStringList{"C01", "C02"}
                              << QStringList{"0001-0001/C01/001/0001.tif", "0001-0002/C02/001/0004.tif"}
                              << "0001-0002/C02.mosaic" << Mosaic(zeissTif) << QStringList{"testdata", layout};
    }
    QStringList zeissPng = zeissTif;
    zeissPng.replaceInStrings(".tif", ".png");
    QTest::newRow("zeiss-b, both slot sets")
        << Sample("zeiss-b") << none << "0001: 0001-0001 0001-0002" << QStringList{"C01", "C02"}
        << QStringList{"0001-0001/C01/001/0001.png", "0001-0002/C02/001/0004.png"} << "0001-0001/C02.mosaic"
        << Mosaic(zeissPng) << QStringList{"testdata", "zeiss-b"};
    // Stage x negated, scaled by 1.61 (layout 1) or 0.81 (layout 2, y negated too).
    const QString a1rStructure = "0001: 0001-0001 0001-0002 0001-0003";
    const QStringList a1rImages{"0001-0001/C01/001/0001.tif", "0001-0003/C02/001/0004.tif"};
    QTest::newRow("a1r layout 1, detected")
        << Sample("a1r-layout1") << none << a1rStructure << QStringList{"C01", "C02"} << a1rImages
        << "0001-0002/a1r_import.mosaic"
        << Mosaic({"0001.tif 3220 2415 256 256", "0002.tif 3655.01 2415 256 256", "0003.tif 3220 2850.01 256 256",
                   "0004.tif 3655.01 2850.01 256 256"},
                  false)
        << QStringList{"testdata", "a1r-layout1"};
    // -scaleFactor takes one number for x and one for y; with 2 and 0.5 the positions move from
    // (3220, 2415) to (4000, 750).
    QTest::newRow("a1r layout 1, scaled")
        << Sample("a1r-layout1") << QStringList{"-importType", a1rType, "-scaleFactor", "2", "0.5"} << a1rStructure
        << QStringList{"C01", "C02"} << a1rImages << "0001-0001/a1r_import.mosaic"
        << Mosaic({"0001.tif 4000 750 256 256", "0002.tif 4540.38 750 256 256", "0003.tif 4000 885.095 256 256",
                   "0004.tif 4540.38 885.095 256 256"},
                  false)
        << QStringList{"testdata", "a1r-layout1"};
    // No sections are made and no tile is copied, yet the channels are recorded and the mosaic is
    // written; samples checks that the C01 tile directory is empty.
    QTest::newRow("a1r layout 1, mosaic only")
        << Sample("a1r-layout1") << QStringList{"-importType", a1rType, "-mosaicOnly"} << ""
        << QStringList{"C01", "C02"}
        << none << "0001-0003/a1r_import.mosaic"
        << Mosaic({"0001.tif 3220 2415 256 256", "0002.tif 3655.01 2415 256 256", "0003.tif 3220 2850.01 256 256",
                   "0004.tif 3655.01 2850.01 256 256"},
                  false)
        << none;
    QTest::newRow("a1r layout 2, detected")
        << Sample("a1r-layout2/export") << none << a1rStructure << QStringList{"C01", "C02"} << a1rImages
        << "0001-0001/a1r_import.mosaic"
        << Mosaic({"0001.tif -2430 -3240 256 256", "0002.tif -1995 -3240 256 256", "0003.tif -2430 -2805 256 256",
                   "0004.tif -1995 -2805 256 256"},
                  false)
        << QStringList{"a1r-layout2", "export"};
    // Detection would take these for file-name patterns, so the type is named.
    QTest::newRow("assembled images")
        << Sample("assembled") << QStringList{"-importType", "Assembled Images"}
        << "0001: 0001; 0002: 0002; 0003: 0003; 0005: 0005; 0012: 0012" << QStringList{"Base"}
        << QStringList{"0001/Base/001/0001.tif", "0002/Base/001/0001.png", "0003/Base/001/0001.tif",
                       "0005/Base/001/0001.tif", "0012/Base/001/0001.tif"}
        << QString() << QString() << none;
}

void TestLayoutImports::samples()
{
    QFETCH(QString, path);
    QFETCH(QStringList, arguments);
    QFETCH(QString, structure);
    QFETCH(QStringList, channels);
    QFETCH(QStringList, images);
    QFETCH(QString, mosaicPath);
    QFETCH(QString, mosaic);
    QFETCH(QStringList, volumeInfo);
    // The adoc row names a file, so the digests are taken over the directory that holds it.
    const QString sampleDir = QFileInfo(path).isDir() ? path : QFileInfo(path).absolutePath();
    // The default action copies, so every file of the sample must hash the same after the run.
    const QMap<QString, QByteArray> before = Digests(sampleDir);

    const ImportRun run = RunImport(*fixture, this, QStringList{"-importDirs", path} + arguments);
    QVERIFY(run.finished);
    // The run output is printed when the status check fails.
    QVERIFY2(run.status == QProcess::NormalExit, qPrintable(run.output));
    QCOMPARE(Structure(fixture->volume), structure);
    QCOMPARE(fixture->volume->channelList, channels);
    QCOMPARE(fixture->volume->downsampleList, QStringList{"001"});
    for (const QString& image : images)
        QVERIFY2(QFileInfo(fixture->Root().absoluteFilePath(image)).size() > 0, qPrintable(image));
    // Only the mosaic-only row has no images; its tile directory must be empty.
    if (images.isEmpty())
        QVERIFY(QDir(fixture->Root().absoluteFilePath("0001-0001/C01/001")).isEmpty());
    if (!mosaicPath.isEmpty())
        QCOMPARE(ReadText(fixture->Root().absoluteFilePath(mosaicPath)), mosaic);
    // For the rows that record it, the last two components of the import path: "testdata" and the
    // sample name, or "a1r-layout2" and "export"; the autodoc and assembled rows record nothing.
    QCOMPARE(VolumeImporter::ReadVolumeInfo(fixture->volume), volumeInfo);
    QCOMPARE(Digests(sampleDir), before);
}

// Each directory by its own layout, each into the next section.
void TestLayoutImports::detectionOverSeveralDirectories()
{
    // Three layouts in one run; the sections are numbered in the order the directories are given.
    const ImportRun run = RunImport(
        *fixture, this, {"-importDirs", Sample("a1r-layout1"), Sample("autodoc-idoc"), Sample("zeiss-b")});
    QVERIFY2(run.status == QProcess::NormalExit, qPrintable(run.output));
    QCOMPARE(Structure(fixture->volume),
             QString("0001: 0001-0001 0001-0002 0001-0003; 0002: 0002; 0003: 0003-0001 0003-0002"));
    for (const char* file : {"0001-0003/a1r_import.mosaic", "0002/adoc_import.mosaic", "0003-0002/C02.mosaic"})
        QVERIFY2(QFile::exists(fixture->Root().absoluteFilePath(file)), file);
}

void TestLayoutImports::namesInAnyCase_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("importDir");
    QTest::addColumn<QString>("mosaicPath");
    QTest::addColumn<QString>("mosaic");

    // The suffix is upper case and the image named T0.tif matches the file t0.tif; P = 3 4 0
    // becomes the position 3 -4, and ImageSize 10 8 the size 5 4.
    QTest::newRow("autodoc suffix and image name")
        << Files{{"in/RUN.IDOC", "ImageSize = 10 8\n[Image = T0.tif]\nA = 1\nP = 3 4 0\n"}, {"in/t0.tif", "x"}} << "in"
        << "0001/adoc_import.mosaic" << Mosaic({"0001/16-bit/001/0000.tif 3 -4 5 4"});
    // Upper-case stage file name: x -100 is negated and scaled by 1.61 to 161, and y 50 × 1.61
    // gives 80.5.
    QTest::newRow("a1r stage file")
        << Files{{"scan/SCAN.TXT", Utf16WithBom(A1RHeader() + A1RLine(1, "-100.00", "50.00", 1))},
                 {"scan/scan-xy1z1c1.tif", "x"}}
        << "scan" << "0001-0001/a1r_import.mosaic" << Mosaic({"0001.tif 161 80.5 256 256"}, false);
    // The upper-case folder document gives position 7 9 from V14 and V15 and size 5 4 from V1 10
    // and V2 8; the tile goes to channel C00.
    QTest::newRow("zeiss folder document")
        << Files{{"z/_META.XML", "<ROOT><p0><Tags><I1>515</I1><V1>10</V1><I2>516</I2><V2>8</V2><I14>2073</I14>"
                                 "<V14>7</V14><I15>2074</I15><V15>9</V15></Tags></p0></ROOT>"},
                 {"z/Image_p1.png", "x"}}
        << "z" << "0001-0001/C00.mosaic" << Mosaic({"0001.png 7 9 5 4"});
}

// Names that the microscopes write on file systems that ignore case are
// found in any case; detection picks the layout.
void TestLayoutImports::namesInAnyCase()
{
    QFETCH(Files, files);
    QFETCH(QString, importDir);
    QFETCH(QString, mosaicPath);
    QFETCH(QString, mosaic);
    // The files land under sources, so detection runs on the directory named by importDir alone.
    WriteFiles(files);
    const ImportRun run = RunImport(*fixture, this, {"-importDirs", sources.filePath(importDir)});
    QVERIFY2(run.status == QProcess::NormalExit, qPrintable(run.output));
    QCOMPARE(ReadText(fixture->Root().absoluteFilePath(mosaicPath)), mosaic);
}

void TestLayoutImports::refusals_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("importDir");
    QTest::addColumn<QString>("importType");
    QTest::addColumn<QString>("report");

    const QString autodoc = "Autodoc Format";
    // The refusal texts are matched as parts of the run output, not as whole lines.
    const QString unrecognizable = "Unrecognizable adoc format.";
    const QString notInside = "which is not a file name inside its directory.";
    // Each autodoc row shares the image t0.tif and differs only in its text.
    const auto idoc = [](const QByteArray& text) { return Files{{"in/run.idoc", text}, {"in/t0.tif", "x"}}; };
    QTest::newRow("autodoc size with one number")
        << idoc("ImageSize = 2048\n[Image = t0.tif]\nA = 1\nP = 0 0 0\n") << "in" << autodoc << unrecognizable;
    QTest::newRow("autodoc without size")
        << idoc("[Image = t0.tif]\nA = 1\nP = 0 0 0\n") << "in" << autodoc << unrecognizable;
    // The second image's position line has a single number where three are needed.
    QTest::newRow("autodoc short position line")
        << idoc("ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = 0 0 0\n[Image = t0.tif]\nA = 1\nP = 0\n") << "in"
        << autodoc
        << unrecognizable;
    // Moving must neither read nor remove a file outside the directory.
    Files outside = idoc("ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = 0 0 0 0\n[Image = ../outside.tif]\nA = 1\n"
                         "P = 0 0 0 0\n");
    // A file in the parent of "in"; its digest, "keep", must be the same after the run.
    outside.insert("outside.tif", "keep");
    QTest::newRow("autodoc name in the parent") << outside << "in" << autodoc << notInside;
    // %ROOT% is replaced in refusals with the encoded sources path, so this names outside.tif by
    // an absolute path.
    outside["in/run.idoc"] = "ImageSize = 4 4\n[Image = %ROOT%/outside.tif]\nA = 1\nP = 0 0 0 0\n";
    QTest::newRow("autodoc absolute name") << outside << "in" << autodoc << notInside;

    // Tile 1 has two stage lines and tile 2 one, while the images give xy1 two z planes and xy2
    // one; the report names field 2.
    const QString fields = A1RLine(1, "-100", "50", 1) + A1RLine(2, "-100", "50", 1) + A1RLine(3, "-200", "50", 2);
    QTest::newRow("a1r field with fewer positions")
        << Files{{"scan/scan.txt", Utf16WithBom(A1RHeader() + fields)},
                 {"scan/scan-xy1z1c1.tif", "x"},
                 {"scan/scan-xy1z2c1.tif", "x"},
                 {"scan/scan-xy2z1c1.tif", "x"}}
        << "scan" << "Nikon A1R Format (Not maintained)" << "A1R field 2 in";

    // The second tile's metadata loses its y position line, so its import is refused with a report
    // naming <V17>.
    QByteArray noY = ZeissTileText("500", "750", "0.5", "0.25");
    noY.replace("<V17>750</V17>\n", "");
    QTest::newRow("zeiss tag missing")
        << Files{{"z/Image_p1t1z1c1.tif_meta.xml", ZeissTileText("500", "750", "0.5", "0.25")},
                 {"z/Image_p1t1z1c1.tif", "x"},
                 {"z/Image_p2t1z1c1.tif_meta.xml", noY},
                 {"z/Image_p2t1z1c1.tif", "x"}}
        << "z" << "Zeiss Format (Not maintained)" << "has no readable Zeiss tag <V17>.";
    // The identifiers 2074 and 2073 are swapped relative to the tag helper's slot set.
    QTest::newRow("zeiss slot set not as expected")
        << Files{{"z/_meta.xml", "<ROOT><p0><Tags><I1>515</I1><V1>10</V1><I2>516</I2><V2>8</V2><I14>2074</I14>"
                                 "<V14>7</V14><I15>2073</I15><V15>9</V15></Tags></p0></ROOT>"},
                 {"z/Image_p1.png", "x"}}
        << "z" << "Zeiss Format (Not maintained)" << "The data in this _meta.xml is not formatted as we expected.";
    // The folder holds only a .bmp, which the assembled import does not count as an image.
    QTest::newRow("assembled without images") << Files{{"in/section.bmp", "x"}} << "in" << "Assembled Images"
                                              << "Folder does not contain any images.";
}

// Metadata that cannot be imported fails the run with its reason before
// anything is made: no section, no directory, no import record, and every
// source file as it was.
void TestLayoutImports::refusals()
{
    QFETCH(Files, files);
    QFETCH(QString, importDir);
    QFETCH(QString, importType);
    QFETCH(QString, report);
    // QFETCH gives a local copy, so the replacement does not touch the data table.
    for (QByteArray& content : files)
        content.replace("%ROOT%", QFile::encodeName(sources.path()));
    WriteFiles(files);
    // Taken over the whole of sources, so outside.tif is checked as well as the import directory.
    const QMap<QString, QByteArray> before = Digests(sources.path());

    // Move is requested, and still no source may change: the refusal comes before any file is
    // moved.
    const ImportRun run = RunImport(*fixture, this, {"-importDirs", sources.filePath(importDir), "-importType",
                                                     importType, "-actionType", "Move"});
    QCOMPARE(run.status, QProcess::CrashExit);
    QVERIFY2(run.output.contains(report), qPrintable(run.output));
    QCOMPARE(Structure(fixture->volume), QString());
    // The log sits in another temporary directory, so any entry here was made by the import.
    QCOMPARE(fixture->Root().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(Digests(sources.path()), before);
}

// Factors of 0 or not numbers count as 1, with a warning: the positions stay
// finite.
void TestLayoutImports::zeissFactorsThatDoNotDivide()
{
    // Factor_0 "0" and Factor_1 "abc" both fall back to 1, so the position 542.5 750 reaches the
    // mosaic unchanged.
    WriteFiles({{"z/Image_p1t1z1c1.tif_meta.xml", ZeissTileText("542.5", "750", "0", "abc")},
                {"z/Image_p1t1z1c1.tif", "x"}});
    const ImportRun run = RunImport(*fixture, this, {"-importDirs", sources.filePath("z")});
    QVERIFY2(run.status == QProcess::NormalExit, qPrintable(run.output));
    QVERIFY2(run.output.contains("the scaling factor Factor_0 \"0\" is not a positive number; 1 is used instead."),
             qPrintable(run.output));
    // Only the start of the second warning is checked; its text continues as the first one does.
    QVERIFY(run.output.contains("the scaling factor Factor_1 \"abc\""));
    QCOMPARE(ReadText(fixture->Root().absoluteFilePath("0001-0001/C01.mosaic")),
             Mosaic({"0001.tif 542.5 750 50 40"}));
}

void TestLayoutImports::zeissImportedTwice_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QProcess::ExitStatus>("status");
    // In both layouts a tile that cannot be copied makes the second run a crash exit.
    QTest::newRow("tile files skip the tile") << "zeiss-a" << QProcess::CrashExit;
    QTest::newRow("folder document stops") << "zeiss-b" << QProcess::CrashExit;
}

// Into the same section again (-mosaicOnly numbers it 0001 both times):
// copies never overwrite, and the ".mosaic" files of the first import stay.
// A tile not copied fails the run, whether the tile files go on past it or
// the folder document stops there.
void TestLayoutImports::zeissImportedTwice()
{
    QFETCH(QString, layout);
    QFETCH(QProcess::ExitStatus, status);
    const QStringList arguments{"-importDirs", Sample(layout), "-mosaicOnly"};
    // The first import must succeed, so the second meets existing files in the same section.
    QCOMPARE(RunImport(*fixture, this, arguments).status, QProcess::NormalExit);
    const QString mosaicPath = fixture->Root().absoluteFilePath("0001-0002/C01.mosaic");
    const QString mosaic = ReadText(mosaicPath);
    // Digests of slice 0001-0001 taken now prove the second run neither overwrote nor added a file
    // there.
    const QMap<QString, QByteArray> before = Digests(fixture->Root().absoluteFilePath("0001-0001"));

    const ImportRun run = RunImport(*fixture, this, arguments);
    QCOMPARE(run.status, status);
    // Only the path up to "Image_p1" is matched; the rest of the tile file name follows in the
    // output.
    QVERIFY2(run.output.contains("Unable to copy " + QDir(Sample(layout)).absoluteFilePath("Image_p1")),
             qPrintable(run.output));
    QCOMPARE(ReadText(mosaicPath), mosaic);
    QCOMPARE(Digests(fixture->Root().absoluteFilePath("0001-0001")), before);
    // The second run adds no slice or section to the volume.
    QCOMPARE(Structure(fixture->volume), QString("0001: 0001-0001 0001-0002"));
}

// A disk with room for the import record but for no tile: every copy fails
// for want of room, and the run fails, naming each tile and why.
void TestLayoutImports::zeissTilesOnAFullDisk()
{
    disk = std::make_unique<FullDisk>();
    if (const QString why = disk->Mount(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // The volume is placed on the small disk; cleanup resets this fixture before the disk.
    fixture = std::make_unique<VolumeFixture>(disk->Path() + "/volume");
    QVERIFY(disk->Fill(64 * 1024));
    const qint64 room = disk->Free();
    QVERIFY(room > 0);
    // One byte more than the free room measured after Fill, so no tile can fit, while the smaller
    // import record still can.
    const QByteArray tile(room + 1, 't');
    WriteFiles({{"z/Image_p1t1z1c1.tif_meta.xml", ZeissTileText("500", "750", "1", "1")},
                {"z/Image_p1t1z1c1.tif", tile},
                {"z/Image_p2t1z1c1.tif_meta.xml", ZeissTileText("600", "750", "1", "1")},
                {"z/Image_p2t1z1c1.tif", tile}});

    const ImportRun run = RunImport(*fixture, this, {"-importDirs", sources.filePath("z"), "-importType",
                                                     "Zeiss Format (Not maintained)"});
    QCOMPARE(run.status, QProcess::CrashExit);
    // The system's own text for ENOSPC, decoded from the local 8-bit encoding as the copy report
    // gives it.
    const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
    for (int number : {1, 2}) {
        const QString source = sources.filePath(QString("z/Image_p%1t1z1c1.tif").arg(number));
        // Tile numbers are padded to four digits: 1 becomes "0001.tif".
        const QString target =
            fixture->Root().absoluteFilePath(QString("0001-0001/C01/001/%1.tif").arg(number, 4, 10, QChar('0')));
        // Two lines per tile: the failed copy with its reason, then the import's summary line.
        QVERIFY2(run.output.contains(QString("Could not copy %1 to %2: %3\nUnable to copy %1 to %2.\n")
                                         .arg(source, target, full)),
                 qPrintable(run.output));
        // A failed copy leaves no partial target behind.
        QVERIFY(!QFileInfo::exists(target));
    }
    QVERIFY(!QFileInfo::exists(fixture->Root().absoluteFilePath("0001-0001/C01.mosaic")));
}

// Part of a folder document lacks one value: that tile is left out with a
// warning naming it, the others are imported.
void TestLayoutImports::zeissElementWithoutValue()
{
    // The middle element lacks V15; the three elements p0, p1 and p2 pair with Image_p1 to
    // Image_p3.
    WriteFiles({{"z/_meta.xml", "<ROOT><p0>" + ZeissTags(10, 20) + "</p0><p1>" + ZeissTags(30, 20, 15) + "</p1><p2>"
                                    + ZeissTags(50, 20) + "</p2></ROOT>"},
                {"z/Image_p1.png", "x"},
                {"z/Image_p2.png", "x"},
                {"z/Image_p3.png", "x"}});
    const ImportRun run = RunImport(*fixture, this, {"-importDirs", sources.filePath("z")});
    QVERIFY2(run.status == QProcess::NormalExit, qPrintable(run.output));
    // The warning names the document by its full path and the element by its tag.
    QVERIFY2(run.output.contains(QDir(sources.filePath("z")).filePath("_meta.xml")
                                 + ": the tile p1 has no value V15 and is skipped.\n"),
             qPrintable(run.output));
    QCOMPARE(ReadText(fixture->Root().absoluteFilePath("0001-0001/C00.mosaic")),
             Mosaic({"0001.png 10 20 50 40", "0003.png 50 20 50 40"}));
    // The skipped tile keeps its number: 0002 is missing, and the third tile stays 0003.
    QCOMPARE(QDir(fixture->Root().absoluteFilePath("0001-0001/C00/001")).entryList(QDir::Files),
             (QStringList{"0001.png", "0003.png"}));
}

void TestLayoutImports::variants_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("importDir");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QString>("mosaicPath");
    QTest::addColumn<QString>("mosaic");

    // Tiles of 20 x 10 overlapping by 10 %: steps of 18 and 9 pixels; the
    // first row runs backwards, the second forwards.
    Files pattern;
    // Six tiles, all in section 3 and channel 2.
    for (int tile = 1; tile <= 6; ++tile)
        pattern.insert(QString("tiles/tile%1_s3_ch2.png").arg(tile), "x");
    // {I}, {Z} and {C} mark the tile index, the section (slice 0001-0003) and the channel (C02);
    // steps are 20 × 0.9 = 18 and 10 × 0.9 = 9, images 0000 to 0003 fill the row at y 0 and 0004
    // and 0005 the row at y -9.
    QTest::newRow("patterns: other names, four per row, a partial row")
        << pattern << "tiles"
        << QStringList{"-importType", "Parse Filenames", "-filenameFormat", "tile{I}_", "_s{Z}_", "_ch{C}\\.",
                       "-numberX", "4", "-imageSize", "20", "10", "-overlapPercent", "10%"}
        << "0001: 0001-0003" << QStringList{"C02"}
        << QStringList{"0001-0003/C02/001/0000.png", "0001-0003/C02/001/0005.png"} << "0001-0003/C02.mosaic"
        << Mosaic({"0001-0003/C02/001/0000.png -54 0 10 5", "0001-0003/C02/001/0001.png -36 0 10 5",
                   "0001-0003/C02/001/0002.png -18 0 10 5", "0001-0003/C02/001/0003.png 0 0 10 5",
                   "0001-0003/C02/001/0004.png 0 -9 10 5", "0001-0003/C02/001/0005.png -18 -9 10 5"});

    // Each ImageSize applies to the images after it; the sizes written are halved with the
    // remainder dropped, 51 41 giving 25 20, and y is negated while x -5.5 keeps its fraction.
    QTest::newRow("autodoc: the tile size changes between images")
        << Files{{"in/scan.adoc", "ImageSize = 100 80\n[Image = a.tif]\nTiltAngle = 0\nPieceCoordinates = 3 4 0\n"
                                  "ImageSize = 51 41\n[Image = b.tif]\nTiltAngle = 0\nPieceCoordinates = -5.5 6 0\n"},
                 {"in/a.tif", "x"},
                 {"in/b.tif", "x"}}
        << "in" << QStringList() << "0001: 0001" << QStringList{"16-bit"}
        << QStringList{"0001/16-bit/001/0000.tif", "0001/16-bit/001/0001.tif"} << "0001/adoc_import.mosaic"
        << Mosaic({"0001/16-bit/001/0000.tif 3 -4 50 40", "0001/16-bit/001/0001.tif -5.5 -6 25 20"});

    // The per-tile metadata has no Scaling block, so the position 5 7 is used as is; each channel
    // gets its own directory and mosaic.
    Files zeissPng;
    for (int channel = 1; channel <= 3; ++channel) {
        const QString image = QString("z/Image_p1t1z1c%1.png").arg(channel);
        zeissPng.insert(image, "x");
        zeissPng.insert(image + "_meta.xml", "<V3>10</V3>\n<V4>8</V4>\n<V16>5</V16>\n<V17>7</V17>\n");
    }
    QTest::newRow("zeiss tile files: png tiles, three channels, no factors")
        << zeissPng << "z" << QStringList() << "0001: 0001-0001" << QStringList{"C01", "C02", "C03"}
        << QStringList{"0001-0001/C01/001/0001.png", "0001-0001/C03/001/0001.png"} << "0001-0001/C03.mosaic"
        << Mosaic({"0001.png 5 7 5 4"});

    // The first tile, read before the Scaling block, keeps 10 20; the second is divided by the
    // factors: 10 / 0.5 = 20 and 20 / 0.25 = 80.
    QTest::newRow("zeiss folder document: scaling after the first tile")
        << Files{{"z/_meta.xml", "<ROOT><p0>" + ZeissTags(10, 20)
                                     + "</p0><Scaling><Factor_0>0.5</Factor_0><Factor_1>0.25</Factor_1></Scaling><p1>"
                                     + ZeissTags(10, 20) + "</p1></ROOT>"},
                 {"z/Image_p1.png", "x"},
                 {"z/Image_p2.png", "x"}}
        << "z" << QStringList() << "0001: 0001-0001" << QStringList{"C00"}
        << QStringList{"0001-0001/C00/001/0002.png"} << "0001-0001/C00.mosaic"
        << Mosaic({"0001.png 10 20 50 40", "0002.png 20 80 50 40"});

    // Two tiles at two z planes; tile numbers written with two digits.
    const QString stage = A1RHeader() + A1RLine(1, "-100.00", "50.00", 1) + A1RLine(2, "-100.00", "52.00", 1)
                          + A1RLine(3, "-200.00", "50.00", 2) + A1RLine(4, "-200.00", "52.00", 2);
    // Each z plane becomes a slice: x -100 and -200 give 161 and 322, and slice 0001-0002 takes
    // the second plane's y, 52.00 × 1.61 = 83.72.
    QTest::newRow("a1r: stage file named after the directory with _data.txt")
        << Files{{"run5/run5_data.txt", Utf16WithBom(stage)},
                 {"run5/r-xy01z1c1.tif", "x"},
                 {"run5/r-xy01z2c1.tif", "x"},
                 {"run5/r-xy02z1c1.tif", "x"},
                 {"run5/r-xy02z2c1.tif", "x"}}
        << "run5" << QStringList() << "0001: 0001-0001 0001-0002" << QStringList{"C01"}
        << QStringList{"0001-0001/C01/001/0001.tif", "0001-0002/C01/001/0002.tif"} << "0001-0002/a1r_import.mosaic"
        << Mosaic({"0001.tif 161 83.72 256 256", "0002.tif 322 83.72 256 256"}, false);
}

// Exports laid out otherwise than the generated samples, as the layouts
// allow: other names, grid sizes and metadata.
void TestLayoutImports::variants()
{
    QFETCH(Files, files);
    QFETCH(QString, importDir);
    QFETCH(QStringList, arguments);
    QFETCH(QString, structure);
    QFETCH(QStringList, channels);
    QFETCH(QStringList, images);
    QFETCH(QString, mosaicPath);
    QFETCH(QString, mosaic);
    // The files land under sources, and the import reads only the directory named by importDir.
    WriteFiles(files);
    const ImportRun run =
        RunImport(*fixture, this, QStringList{"-importDirs", sources.filePath(importDir)} + arguments);
    QVERIFY2(run.status == QProcess::NormalExit, qPrintable(run.output));
    QCOMPARE(Structure(fixture->volume), structure);
    QCOMPARE(fixture->volume->channelList, channels);
    for (const QString& image : images)
        QVERIFY2(QFileInfo(fixture->Root().absoluteFilePath(image)).size() > 0, qPrintable(image));
    // One mosaic per row is compared in full; the images list checks only a sample of the copied
    // tiles.
    QCOMPARE(ReadText(fixture->Root().absoluteFilePath(mosaicPath)), mosaic);
}

QTEST_MAIN(TestLayoutImports)
#include "tst_layoutimports.moc"
