/*
 * Tests the readers that turn microscope metadata into tile positions and names: the Autodoc
 * reader, the numbering of assembled images, the A1R stage file and tile-name readers, and the
 * Zeiss per-tile and per-folder metadata readers. Each test either reads a generated sample under
 * VORL_TESTDATA_DIR or feeds a small text, in memory or written to a temporary directory. A reader
 * refuses input by throwing a QString, which Refusal catches so that the tests can match a
 * fragment of the report. Expected sample positions come from GridOffset, which rebuilds the
 * overlapping grid that the samples were generated on.
 */
#include "internaltools/a1rstagereader.h"
#include "internaltools/a1rtilenames.h"
#include "internaltools/assembledname.h"
#include "internaltools/autodocreader.h"
#include "internaltools/zeissmetareader.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cmath>

// The metadata readers of the microscope layouts, against the generated
// sample of every layout and against small hostile files.
class TestLayoutReaders : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs each slot once for every row that the `_data` slot of the same name adds,
    // fetching the columns with QFETCH.
    void autodocSamples_data();
    void autodocSamples();
    void autodocTexts_data();
    void autodocTexts();
    void autodocRefusals_data();
    void autodocRefusals();
    void autodocFindFile();
    void assembledNames_data();
    void assembledNames();
    void assembledSample();
    void a1rSamples_data();
    void a1rSamples();
    void a1rTileNames();
    void a1rRefusesShortField();
    void a1rTileNamesTakenLiterally_data();
    void a1rTileNamesTakenLiterally();
    void a1rBoundedLines();
    void a1rFindsStageFileInAnyCase();
    void zeissLayoutA_data();
    void zeissLayoutA();
    void zeissTileTexts_data();
    void zeissTileTexts();
    void zeissLayoutB();
    void zeissDocuments_data();
    void zeissDocuments();
    void zeissElementWithoutValue_data();
    void zeissElementWithoutValue();
    void zeissFileNameNumbers_data();
    void zeissFileNameNumbers();

private:
    // The object lives for the whole run, so the directory is shared by autodocFindFile and
    // a1rFindsStageFileInAnyCase, which write into different subdirectories ("upper" and
    // "a1r/Scan7") so that they do not collide.
    QTemporaryDir temporary;
};

namespace
{
// The macro and the slash are string literals joined at compile time, so the result is the test
// data directory followed by the layout's relative path.
QString Sample(const QString& layout)
{
    return QStringLiteral(VORL_TESTDATA_DIR "/") + layout;
}

// QVERIFY in a void helper returns only from the helper: a failed open is recorded as a failure,
// but the caller goes on. The QFile destructor closes and flushes the file when it goes out of
// scope.
void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// Returns the text of a thrown QString, or an empty string when `read` returns normally, so an
// empty result means the input was accepted. Exceptions of any other type propagate to QTest.
QString Refusal(const std::function<void()>& read)
{
    try {
        read();
    } catch (const QString& report) {
        return report;
    }
    return {};
}

QList<ImportTile> ReadAutodocText(const QString& content)
{
    QString copy = content;
    QTextStream text(&copy);
    return AutodocReader::Read(text, QStringLiteral("run.idoc"));
}

// The sample tiles lie on a grid that overlaps by 15 % (rounded to pixels): tile n (from 1) is
// column (n - 1) % columns and row (n - 1) / columns.
QPointF GridOffset(int tile, int columns, QSizeF tileSize)
{
    const int column = (tile - 1) % columns;
    const int row = (tile - 1) / columns;
    // Only the overlap is rounded, not the step. For a 100 × 80 tile the step is 100 − round(15) =
    // 85 by 80 − round(12) = 68, so tile 3 of 2 columns sits at column 0, row 1, that is (0, 68).
    // For 101 × 81 the step is 86 by 69.
    const double stepX = tileSize.width() - std::round(tileSize.width() * 0.15);
    const double stepY = tileSize.height() - std::round(tileSize.height() * 0.15);
    return {column * stepX, row * stepY};
}
}

// The odd 101 × 81 size of the adoc sample checks that half sizes are truncated: 101 / 2 gives 50,
// not 50.5.
void TestLayoutReaders::autodocSamples_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QSizeF>("tileSize");
    QTest::newRow("idoc, LF") << "autodoc-idoc" << QStringList{"t0.tif", "t1.tif", "t2.tif", "t3.tif"} << 2
                              << QSizeF(100, 80);
    QTest::newRow("adoc, CRLF") << "autodoc-adoc" << QStringList{"m0.png", "m1.png", "m2.png"} << 3
                                << QSizeF(101, 81);
}

void TestLayoutReaders::autodocSamples()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, names);
    QFETCH(int, columns);
    QFETCH(QSizeF, tileSize);
    // Given a directory, FindFile returns the path of the Autodoc file inside it; an empty result
    // means none was found.
    const QString file = AutodocReader::FindFile(Sample(layout));
    QVERIFY2(!file.isEmpty(), qPrintable(Sample(layout)));
    const QList<ImportTile> tiles = AutodocReader::ReadFile(file);
    QCOMPARE(tiles.size(), names.size());
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        QCOMPARE(tiles[i].fileName, names[i]);
        // Each tile name must resolve to an image that exists next to the Autodoc file.
        QVERIFY(QFile::exists(QDir(Sample(layout)).filePath(tiles[i].fileName)));
        const QPointF offset = GridOffset(int(i + 1), columns, tileSize);
        QCOMPARE(tiles[i].x, offset.x());
        // The reader negates y, so the expected y is minus the grid offset. A zero offset is
        // compared as a plain 0.0 instead of a negated zero.
        QCOMPARE(tiles[i].y, offset.y() == 0 ? 0.0 : -offset.y());
        // Integer division, as in the reader's result: 100 and 101 both halve to 50, and 80 and 81
        // to 40.
        QCOMPARE(tiles[i].halfWidth, double(int(tileSize.width()) / 2));
        QCOMPARE(tiles[i].halfHeight, double(int(tileSize.height()) / 2));
    }
}

void TestLayoutReaders::autodocTexts_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QList<QPointF>>("positions");
    QTest::addColumn<QPointF>("halfSize");
    // ImageSize 2048 gives halves of 1024. The second tile lies 1843 pixels to the right, which is
    // 2048 minus the rounded 15 % overlap of 205.
    QTest::newRow("two images") << "ImageSize = 2048 2048\n[Image = t0.tif]\nTiltAngle = 0\nPieceCoordinates = 0 0 0\n"
                                   "[Image = t1.tif]\nTiltAngle = 0\nPieceCoordinates = 1843 0 0\n"
                                << QList<QPointF>{{0, 0}, {1843, 0}} << QPointF(1024, 1024);
    // A 1023-pixel width halves to 511. The keys here are "A" and "P" rather than the real names,
    // yet the position is still read, and 40.25 becomes −40.25.
    QTest::newRow("odd width, y negated") << "ImageSize = 1023 80\n[Image = t0.tif]\nA = 1\nP = 5.5 40.25 0\n"
                                          << QList<QPointF>{{5.5, -40.25}} << QPointF(511, 40);
    // The second tile's x is "-", so its x reads as 0, and its y is −7 taken from the tile before,
    // not −9 from its own line.
    QTest::newRow("x not a number keeps the y before")
        << "ImageSize = 10 10\n[Image = t0.tif]\nA = 1\nP = 3 7 0\n[Image = t1.tif]\nA = 1\nP = - 9 0\n"
        << QList<QPointF>{{3, -7}, {0, -7}} << QPointF(5, 5);
    // Read as floats: what a float cannot hold exactly is rounded as it reads.
    QTest::newRow("single precision") << "ImageSize = 10 10\n[Image = t0.tif]\nA = 1\nP = 16777217 0.1 0\n"
                                      << QList<QPointF>{{16777216, -double(0.1f)}} << QPointF(5, 5);
    // Too small for a float, or for a double, is still a number: about 0.
    QTest::newRow("too small for a float")
        << "ImageSize = 10 10\n[Image = t0.tif]\nA = 1\nP = 3 7 0\n[Image = t1.tif]\nA = 1\nP = 1e-50 9 0\n"
        << QList<QPointF>{{3, -7}, {0, -9}} << QPointF(5, 5);
    // −1e-400 and 0.1e-999 underflow even a double and read as 0, while the other coordinate on
    // the same line is kept.
    QTest::newRow("too small for a double")
        << "ImageSize = 10 10\n[Image = t0.tif]\nA = 1\nP = 3 7 0\n[Image = t1.tif]\nA = 1\nP = -1e-400 9 0\n"
           "[Image = t2.tif]\nA = 1\nP = 4 0.1e-999 0\n"
        << QList<QPointF>{{3, -7}, {0, -9}, {4, 0}} << QPointF(5, 5);
}

void TestLayoutReaders::autodocTexts()
{
    QFETCH(QString, content);
    QFETCH(QList<QPointF>, positions);
    QFETCH(QPointF, halfSize);
    const QList<ImportTile> tiles = ReadAutodocText(content);
    QCOMPARE(tiles.size(), positions.size());
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        QCOMPARE(QPointF(tiles[i].x, tiles[i].y), positions[i]);
        QCOMPARE(QPointF(tiles[i].halfWidth, tiles[i].halfHeight), halfSize);
    }
}

void TestLayoutReaders::autodocRefusals_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("report");
    // Every malformed structure below gets the same report. The rows check only that the reader
    // refuses, not which rule it applied.
    const QString unrecognizable = QStringLiteral("Unrecognizable adoc format.");
    const QString notPlain = QStringLiteral("not a file name inside its directory");
    QTest::newRow("size with one number") << "ImageSize = 2048\n" << unrecognizable;
    QTest::newRow("size without separator") << "ImageSize 2048 2048\n" << unrecognizable;
    QTest::newRow("image before any size") << "[Image = t0.tif]\nA = 1\nP = 0 0 0\n" << unrecognizable;
    QTest::newRow("header without separator") << "ImageSize = 4 4\n[Image t0.tif]\nA = 1\nP = 0 0 0\n"
                                              << unrecognizable;
    QTest::newRow("position with three fields") << "ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = 0\n"
                                                << unrecognizable;
    QTest::newRow("file ends in a section") << "ImageSize = 4 4\n[Image = t0.tif]\nA = 1\n" << unrecognizable;
    // Names that leave the Autodoc file's directory are refused: a parent reference, a
    // subdirectory, an absolute path and "..".
    QTest::newRow("parent directory") << "ImageSize = 4 4\n[Image = ../t0.tif]\nA = 1\nP = 0 0 0 0\n" << notPlain;
    QTest::newRow("sub directory") << "ImageSize = 4 4\n[Image = sub/t0.tif]\nA = 1\nP = 0 0 0 0\n" << notPlain;
    QTest::newRow("absolute") << "ImageSize = 4 4\n[Image = /etc/passwd]\nA = 1\nP = 0 0 0 0\n" << notPlain;
    QTest::newRow("dots") << "ImageSize = 4 4\n[Image = ..]\nA = 1\nP = 0 0 0 0\n" << notPlain;
    const QString notFinite = QStringLiteral("is not a finite number.");
    QTest::newRow("x nan") << "ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = nan 5 0\n" << notFinite;
    QTest::newRow("y inf") << "ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = 5 inf 0\n" << notFinite;
    QTest::newRow("x -inf") << "ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = -inf 5 0\n" << notFinite;
    // What does not fit a float is refused as the Zeiss reader refuses it,
    // quoting the number as the file wrote it.
    QTest::newRow("x too large for a float") << "ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = 1e39 5 0\n"
                                             << "run.idoc, line 4: the position or size 1e39 is too large.";
    QTest::newRow("y too large for a float") << "ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = 5 -1e39 0\n"
                                             << "run.idoc, line 4: the position or size -1e39 is too large.";
    // 1e999 overflows even a double, yet the report quotes the original text, not an infinity.
    QTest::newRow("x too large to read") << "ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = 1e999 5 0\n"
                                         << "run.idoc, line 4: the position or size 1e999 is too large.";
    QTest::newRow("y too large to read") << "ImageSize = 4 4\n[Image = t0.tif]\nA = 1\nP = 5 1e999 0\n"
                                         << "run.idoc, line 4: the position or size 1e999 is too large.";
}

void TestLayoutReaders::autodocRefusals()
{
    QFETCH(QString, content);
    QFETCH(QString, report);
    const QString refusal = Refusal([&] { ReadAutodocText(content); });
    // contains(), so a row's report needs to be only a fragment of the thrown text.
    QVERIFY2(refusal.contains(report), qPrintable(refusal));
}

void TestLayoutReaders::autodocFindFile()
{
    const QDir dir(temporary.path());
    QVERIFY(dir.mkdir(QStringLiteral("upper")));
    // An upper-case ".IDOC" extension is still found, and the ".txt" file next to it is passed
    // over.
    WriteFile(dir.filePath(QStringLiteral("upper/RUN.IDOC")), "ImageSize = 4 4\n");
    WriteFile(dir.filePath(QStringLiteral("upper/notes.txt")), "");
    QCOMPARE(AutodocReader::FindFile(dir.filePath(QStringLiteral("upper"))), dir.filePath(QStringLiteral("upper/RUN.IDOC")));
    // A path to an existing Autodoc file is returned as it is, and a path to a missing file gives
    // an empty string.
    QCOMPARE(AutodocReader::FindFile(dir.filePath(QStringLiteral("upper/RUN.IDOC"))),
             dir.filePath(QStringLiteral("upper/RUN.IDOC")));
    QCOMPARE(AutodocReader::FindFile(dir.filePath(QStringLiteral("upper/missing.adoc"))), QString());
    // The assembled sample holds only images, so there is no Autodoc file to find.
    QCOMPARE(AutodocReader::FindFile(Sample(QStringLiteral("assembled"))), QString());
}

void TestLayoutReaders::assembledNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("nextSectionNumber");
    QTest::addColumn<QList<int>>("sections");
    QTest::addColumn<QStringList>("extensions");
    // As the rows bear out, a name that ends in a number takes that number as its section, and any
    // other name takes nextSectionNumber plus its index in the list. The numbered rows ignore the
    // counter.
    QTest::newRow("numbered") << QStringList{"0003.tif", "0007.png"} << 1 << QList<int>{3, 7}
                              << QStringList{".tif", ".png"};
    // Counter 5, so "overview.tif" at index 1 becomes 6, even though "stack-12" at index 0 took
    // its own number 12.
    QTest::newRow("number after the last dash, then the counter")
        << QStringList{"stack-12.tif", "overview.tif"} << 5 << QList<int>{12, 6} << QStringList{".tif", ".tif"};
    // "if" appears inside ".tif", yet the extension stays ".tif" and the two names count 1 and 2.
    QTest::newRow("base name inside the suffix") << QStringList{"t.tif", "if.tif"} << 1 << QList<int>{1, 2}
                                                 << QStringList{".tif", ".tif"};
    // The extension starts at the last dot, and the number after the last dash (4) is the section,
    // despite the dot in "a.b".
    QTest::newRow("dots in the base name") << QStringList{"a.b-4.tiff"} << 9 << QList<int>{4} << QStringList{".tiff"};
}

void TestLayoutReaders::assembledNames()
{
    QFETCH(QStringList, names);
    QFETCH(int, nextSectionNumber);
    QFETCH(QList<int>, sections);
    QFETCH(QStringList, extensions);
    const QList<AssembledName> numbered = AssembledName::Number(names, nextSectionNumber);
    QCOMPARE(numbered.size(), names.size());
    for (qsizetype i = 0; i < numbered.size(); ++i) {
        QCOMPARE(numbered[i].fileName, names[i]);
        QCOMPARE(numbered[i].section, sections[i]);
        QCOMPARE(numbered[i].extension, extensions[i]);
    }
}

void TestLayoutReaders::assembledSample()
{
    const QStringList names = QDir(Sample(QStringLiteral("assembled")))
                                  .entryList({"*.jpg", "*.jpeg", "*.png", "*.tif", "*.tiff"}, QDir::Files, QDir::Name);
    // Sorted by name. The expected list fixes that order, on which the counter values below
    // depend.
    QCOMPARE(names, (QStringList{"0001.tif", "0002.png", "overview.tif", "stack-12.tif", "t.tif"}));
    QList<int> sections;
    QStringList extensions;
    for (const AssembledName& name : AssembledName::Number(names, 1)) {
        sections.append(name.section);
        extensions.append(name.extension);
    }
    // With the counter starting at 1, "overview.tif" at index 2 gets 3 and "t.tif" at index 4 gets
    // 5. The two numbered names keep 1, 2 and 12.
    QCOMPARE(sections, (QList<int>{1, 2, 3, 12, 5}));
    QCOMPARE(extensions, (QStringList{".tif", ".png", ".tif", ".tif", ".tif"}));
}

void TestLayoutReaders::a1rSamples_data()
{
    QTest::addColumn<QString>("exportDir");
    QTest::addColumn<QString>("stageFile");
    QTest::addColumn<int>("layout");
    QTest::addColumn<double>("defaultScale");
    QTest::addColumn<QString>("lastImage");
    // In layout 1 the stage file lies in the export directory and is named after it. In layout 2
    // it lies in the parent. The two files are encoded with different UTF-16 byte orders.
    QTest::newRow("layout 1, UTF-16 LE") << "a1r-layout1" << "a1r-layout1/a1r-layout1.txt" << 1 << 1.61
                                         << "scan-xy4z3c2.tif";
    QTest::newRow("layout 2, UTF-16 BE, in the parent") << "a1r-layout2/export" << "a1r-layout2/run_rec_data.txt" << 2
                                                       << 0.81 << "run-c2xy04z03.tif";
}

void TestLayoutReaders::a1rSamples()
{
    QFETCH(QString, exportDir);
    QFETCH(QString, stageFile);
    QFETCH(int, layout);
    QFETCH(double, defaultScale);
    const A1RStageReader::StageFile found = A1RStageReader::Find(QDir(Sample(exportDir)));
    // Both paths are normalised so that differences in separators or "." and ".." segments do not
    // fail the comparison.
    QCOMPARE(QDir::cleanPath(found.path), QDir::cleanPath(Sample(stageFile)));
    QCOMPARE(found.layout, layout);
    // One list per tile (4) and one stage position per plane (3).
    const QList<QList<QPointF>> tiles = A1RStageReader::ReadFile(found);
    QCOMPARE(tiles.size(), 4);
    for (const QList<QPointF>& positions : tiles)
        QCOMPARE(positions.size(), 3);
    // Neighbours lie one step of 435 pixels apart once scaled, x to the right, y down.
    const double step = 435;
    // Stage x falls from tile 1 to tile 2, hence the negation. Once scaled and rounded, the
    // difference must come to the 435-pixel step.
    QCOMPARE(std::round(-(tiles[1][0].x() - tiles[0][0].x()) * defaultScale), step);
    QCOMPARE(tiles[1][0].y(), tiles[0][0].y());
    // Tile 3 lies one step below tile 1. Its stage y difference is positive in layout 1 and
    // negative in layout 2.
    const double ySign = layout == 2 ? -1 : 1;
    QCOMPARE(std::round(ySign * (tiles[2][0].y() - tiles[0][0].y()) * defaultScale), step);

    QFETCH(QString, lastImage);
    const QDir dir(Sample(exportDir));
    // Filter gives the name pattern of the layout. 24 files are 4 tiles × 3 planes × 2 channels.
    const QStringList images = dir.entryList({A1RTileNames::Filter(layout)}, QDir::Files, QDir::Name);
    QCOMPARE(images.size(), 24);
    A1RTileNames names;
    QVERIFY(names.Read(images, layout));
    QCOMPARE(names.ChannelCount(), 2);
    QSet<QString> named;
    for (int tile = 1; tile <= 4; ++tile)
        for (int z = 1; z <= 3; ++z)
            for (int channel = 1; channel <= 2; ++channel)
                named.insert(names.FileName(tile, z, channel));
    // 24 combinations that give exactly the 24 file names means that every image is named once and
    // none is left over.
    QCOMPARE(named, QSet<QString>(images.begin(), images.end()));
    QCOMPARE(names.FileName(4, 3, 2), lastImage);
    // Tile 5 is past the four tiles, so no name is returned.
    QCOMPARE(names.FileName(5, 1, 1), QString());
}

void TestLayoutReaders::a1rTileNames()
{
    A1RTileNames names;
    // A name without the tile, plane and channel parts is not read.
    QVERIFY(!names.Read({QStringLiteral("scan.tif")}, 1));
    // Channels are counted on the first file's tile and plane; a name matches whole.
    QVERIFY(names.Read({"a-xy2z1c1.tif", "a-xy2z1c3.tif", "a-xy1z1c12.tif", "a-xy1z1c1.tif"}, 1));
    QCOMPARE(names.ChannelCount(), 2);
    QCOMPARE(names.FileName(1, 1, 1), QStringLiteral("a-xy1z1c1.tif"));
    QCOMPARE(names.FileName(1, 1, 2), QString());
}

void TestLayoutReaders::a1rRefusesShortField()
{
    const QString header = QStringLiteral("Time [s]\tFrame\tX\tY\tZ\tZDrive\tPFS Offset\tPFS Status\tIndex\tName\n");
    // Point #1 was recorded on two planes (Z 3000 and 3002), but point #2 only once, so the reader
    // refuses the short second field.
    QString content = header + QStringLiteral("1.0\t1\t-2000.00\t1500.00\t3000.00\t3000.00\t7013\t1\t1\t#1\n"
                                              "2.0\t2\t-2000.00\t1500.00\t3002.00\t3002.00\t7013\t1\t1\t#1\n"
                                              "3.0\t3\t-2270.19\t1500.00\t3000.00\t3000.00\t7013\t1\t2\t#2\n");
    QTextStream text(&content);
    const QString refusal = Refusal([&] { A1RStageReader::Read(text, 1, QStringLiteral("scan.txt")); });
    QVERIFY2(refusal.contains(QStringLiteral("fewer than the 2 of the first field")), qPrintable(refusal));

    // A layout 2 text with one acquire line between two commands. Any refusal passes; its wording
    // is not checked.
    QString commandsOnly = QStringLiteral("0.5\tCommand Executed: Move Stage to Point #1\n"
                                          "1.0\t1\t3000.00\t4000.00\t-150.00\tAcquire\t12.5\n"
                                          "1.5\tCommand Executed: Move Stage to Point #2\n");
    QTextStream layout2(&commandsOnly);
    QVERIFY(!Refusal([&] { A1RStageReader::Read(layout2, 2, QStringLiteral("run_rec_data.txt")); }).isEmpty());
}

void TestLayoutReaders::a1rFindsStageFileInAnyCase()
{
    QDir dir(temporary.path());
    QVERIFY(dir.mkpath(QStringLiteral("a1r/Scan7")));
    QVERIFY(dir.cd(QStringLiteral("a1r/Scan7")));
    WriteFile(dir.filePath(QStringLiteral("other.txt")), "");
    // The stage file is matched to the directory name "Scan7" whatever the case of the letters,
    // and "other.txt" is not chosen.
    WriteFile(dir.filePath(QStringLiteral("SCAN7.TXT")), "");
    const A1RStageReader::StageFile found = A1RStageReader::Find(dir);
    QCOMPARE(found.path, dir.filePath(QStringLiteral("SCAN7.TXT")));
    QCOMPARE(found.layout, 1);
}

void TestLayoutReaders::zeissLayoutA_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("positions in V16 and V17") << "zeiss-a";
    QTest::newRow("version moves them to V15 and V16") << "zeiss-a-version";
}

void TestLayoutReaders::zeissLayoutA()
{
    QFETCH(QString, layout);
    const QDir dir(Sample(layout));
    // IgnoreCase makes the pattern match whatever the case of the names. 16 files are expected
    // from each sample.
    const QStringList metaFiles = dir.entryList({"*p*t*z*c*.tif_meta.xml"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    QCOMPARE(metaFiles.size(), 16);
    for (const QString& metaFile : metaFiles) {
        QStringList warnings;
        const ImportTile tile = ZeissMetaReader::ReadTileFile(dir.filePath(metaFile), warnings);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        QVERIFY(QFile::exists(dir.filePath(tile.fileName)));
        // Each meta file is named after its image with "_meta.xml" appended.
        QCOMPARE(tile.fileName + QStringLiteral("_meta.xml"), metaFile);
        QVERIFY(metaFile.contains(QStringLiteral("_p%1t1z%2c%3.").arg(tile.tile).arg(tile.slice).arg(tile.channel)));
        // The samples are offset by (1000, 3000): tile 3 of 2 columns lies at (1000, 3068).
        const QPointF offset = GridOffset(tile.tile, 2, QSizeF(100, 80)) + QPointF(1000, 3000);
        QCOMPARE(QPointF(tile.x, tile.y), offset);
        QCOMPARE(QPointF(tile.halfWidth, tile.halfHeight), QPointF(50, 40));
    }
}

void TestLayoutReaders::zeissTileTexts_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<QString>("report");
    // V3 and V4 (1388 × 1040) halve to the 694 × 520 that every accepted row must give.
    const QString tags = QStringLiteral("<V3>1388</V3>\n<V4>1040</V4>\n<V16>1000</V16>\n<V17>500</V17>\n");
    // The position is divided by the factors: 1000 / 0.5 = 2000 and 500 / 0.5 = 1000.
    QTest::newRow("factors 0.5") << tags + "<Factor_0>0.5</Factor_0>\n<Factor_1>0.5</Factor_1>\n"
                                 << QPointF(2000, 1000) << 0 << QString();
    // A version element before the tags moves the position to V15 and V16, so 1000 and 500 divided
    // by 0.5 give the same result.
    QTest::newRow("version before the tags")
        << "<__Version>536875008</__Version>\n<V3>1388</V3>\n<V4>1040</V4>\n<V15>1000</V15>\n<V16>500</V16>\n"
           "<V17>0</V17>\n<Factor_0>0.5</Factor_0>\n<Factor_1>0.5</Factor_1>\n"
        << QPointF(2000, 1000) << 0 << QString();
    QTest::newRow("no factors") << tags << QPointF(1000, 500) << 0 << QString();
    // A zero factor is ignored with one warning, so x stays 1000 while y becomes 500 / 0.5.
    QTest::newRow("factor 0") << tags + "<Factor_0>0</Factor_0>\n<Factor_1>0.5</Factor_1>\n" << QPointF(1000, 1000) << 1
                              << QString();
    // Both factors are ignored, with one warning each, and the position is left unscaled.
    QTest::newRow("negative and unreadable factors") << tags + "<Factor_0>-2</Factor_0>\n<Factor_1>abc</Factor_1>\n"
                                                     << QPointF(1000, 500) << 2 << QString();
    QTest::newRow("y tag missing") << "<V3>1388</V3>\n<V4>1040</V4>\n<V16>1000</V16>\n" << QPointF() << 0
                                   << "has no readable Zeiss tag <V17>";
    QTest::newRow("x beyond single precision")
        << "<V3>1388</V3>\n<V4>1040</V4>\n<V16>1e300</V16>\n<V17>500</V17>\n" << QPointF() << 0
        << "x_meta.xml: the position or size 1e300 is too large.";
    // 1e30 / 1e-20 is 1e50, beyond a float. The report quotes the stored 1e30, not the divided
    // value.
    QTest::newRow("y beyond single precision once divided")
        << "<V3>1388</V3>\n<V4>1040</V4>\n<V16>1</V16>\n<V17>1e30</V17>\n<Factor_1>1e-20</Factor_1>\n" << QPointF() << 0
        << "x_meta.xml: the position or size 1e30 is too large.";
    // Even halved, 7.0e38 is 3.5e38, above the largest float of about 3.4e38.
    QTest::newRow("half width beyond single precision")
        << "<V3>7.0e38</V3>\n<V4>1040</V4>\n<V16>1000</V16>\n<V17>500</V17>\n" << QPointF() << 0
        << "x_meta.xml: the position or size 7.0e38 is too large.";
    QTest::newRow("width unreadable") << "<V3>wide</V3>\n<V4>1040</V4>\n<V16>1000</V16>\n<V17>500</V17>\n" << QPointF()
                                      << 0 << "has no readable Zeiss tag <V3>";
}

void TestLayoutReaders::zeissTileTexts()
{
    QFETCH(QString, content);
    QFETCH(QPointF, position);
    QFETCH(int, warnings);
    QFETCH(QString, report);
    QTextStream text(&content);
    ImportTile tile;
    QStringList warned;
    const QString refusal = Refusal([&] { ZeissMetaReader::ReadTileText(text, QStringLiteral("x_meta.xml"), tile, warned); });
    // A row without a report must be accepted. A row with one must be refused, and it ends the
    // test there.
    QVERIFY2(report.isEmpty() ? refusal.isEmpty() : refusal.contains(report), qPrintable(refusal));
    if (!report.isEmpty())
        return;
    QCOMPARE(QPointF(tile.x, tile.y), position);
    // Checks that the stored coordinates are finite, not only equal to the expected values.
    QVERIFY(std::isfinite(tile.x) && std::isfinite(tile.y));
    QCOMPARE(QPointF(tile.halfWidth, tile.halfHeight), QPointF(694, 520));
    QCOMPARE(warned.size(), warnings);
}

void TestLayoutReaders::zeissLayoutB()
{
    const QDir dir(Sample(QStringLiteral("zeiss-b")));
    QStringList warnings;
    // One folder-level metadata file describes every tile, so a single call yields all 16.
    const QList<ImportTile> tiles = ZeissMetaReader::ReadFolderFile(dir, warnings);
    QVERIFY(warnings.isEmpty());
    QCOMPARE(tiles.size(), 16);
    for (const ImportTile& tile : tiles) {
        QCOMPARE(tile.fileName, QStringLiteral("Image_p%1z%2c%3.png").arg(tile.tile).arg(tile.slice).arg(tile.channel));
        QVERIFY(QFile::exists(dir.filePath(tile.fileName)));
        const QPointF offset = GridOffset(tile.tile, 2, QSizeF(100, 80)) + QPointF(1000, 3000);
        QCOMPARE(QPointF(tile.x, tile.y), offset);
        QCOMPARE(QPointF(tile.halfWidth, tile.halfHeight), QPointF(50, 40));
    }
}

void TestLayoutReaders::zeissDocuments_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QList<int>>("numbers");  // tile, slice, channel
    QTest::addColumn<QPointF>("position");
    const QByteArray set1 = "<Tags><I1>515</I1><V1>100</V1><I2>516</I2><V2>80</V2>"
                            "<I14>2073</I14><V14>10</V14><I15>2074</I15><V15>20</V15></Tags>";
    const QByteArray scaling = "<Scaling><Factor_0>0.5</Factor_0><Factor_1>0.25</Factor_1></Scaling>";
    // The numbers in element names count from 0, so p0z0c0 is tile 1, slice 1, channel 1. The
    // position 10 / 0.5 = 20 and 20 / 0.25 = 80. The Info element is not read as a tile.
    QTest::newRow("set 1 after scaling, info ignored")
        << "<ROOT><Info><p0>x</p0></Info>" + scaling + "<p0z0c0>" + set1 + "</p0z0c0></ROOT>"
        << QStringList{"Image_p1z1c1.png"} << QString() << QList<int>{1, 1, 1} << QPointF(20, 80);
    // The identifiers are found in other slots (V15, V16) here, so the values are read by
    // identifier, not by slot number.
    QTest::newRow("set 2") << QByteArray("<ROOT><p1z0c1><Tags><I1>2049</I1><I3>515</I3><V3>100</V3><I4>516</I4>"
                                         "<V4>80</V4><I15>2073</I15><V15>7</V15><I16>2074</I16><V16>9</V16>"
                                         "</Tags></p1z0c1></ROOT>")
                           << QStringList{"Image_p2z1c2.png"} << QString() << QList<int>{2, 1, 2} << QPointF(7, 9);
    // Only a channel is named: c2 is channel 3, and tile and slice default to 1.
    QTest::newRow("channel alone") << "<ROOT><c2>" + set1 + "</c2></ROOT>" << QStringList{"Image_c3.png"} << QString()
                                   << QList<int>{1, 1, 3} << QPointF(10, 20);
    // p09 is tile 10, written without the leading zero in the image name. With no channel part,
    // the channel stays 0.
    QTest::newRow("tile alone, padded") << "<ROOT><p09>" + set1 + "</p09></ROOT>" << QStringList{"a_p10.png"}
                                        << QString() << QList<int>{10, 1, 0} << QPointF(10, 20);
    // A zero factor leaves x unscaled (10), while y is 20 / 0.5 = 40.
    QTest::newRow("factor 0 keeps 1") << "<ROOT><Scaling><Factor_0>0</Factor_0><Factor_1>0.5</Factor_1></Scaling><p0>"
                                             + set1 + "</p0></ROOT>"
                                      << QStringList{"a_p1.png"} << QString() << QList<int>{1, 1, 0} << QPointF(10, 40);
    // 9 in place of 2073 leaves no x identifier, and the whole document is refused.
    QTest::newRow("wrong x identifier")
        << QByteArray("<ROOT><p0><Tags><I1>515</I1><V1>1</V1><I2>516</I2><V2>1</V2><I14>9</I14><V14>1</V14>"
                      "<I15>2074</I15><V15>1</V15></Tags></p0></ROOT>")
        << QStringList{"a_p1.png"} << "The data in this _meta.xml is not formatted as we expected." << QList<int>()
        << QPointF();
    QTest::newRow("no 515") << QByteArray("<ROOT><p0><Tags><I1>1</I1></Tags></p0></ROOT>") << QStringList{"a_p1.png"}
                            << "The data in this _meta.xml is not formatted as we expected." << QList<int>()
                            << QPointF();
    // 2147483647 is the largest int, and the 1 added for the tile number would overflow it.
    QTest::newRow("tile number too large")
        << "<ROOT><p2147483647>" + set1 + "</p2147483647></ROOT>" << QStringList{"a_p2147483648.png"}
        << "The number 2147483647 in p2147483647 is too large" << QList<int>() << QPointF();
    QTest::newRow("channel number beyond any integer")
        << "<ROOT><c99999999999999999999>" + set1 + "</c99999999999999999999></ROOT>" << QStringList{"a_c1.png"}
        << "The number 99999999999999999999 in c99999999999999999999 is too large" << QList<int>() << QPointF();
    // A number too large is quoted as the document wrote it, also when the
    // scaling made it so.
    QTest::newRow("x too large") << "<ROOT><p0>" + QByteArray(set1).replace("<V14>10<", "<V14>1E39<") + "</p0></ROOT>"
                                 << QStringList{"a_p1.png"} << "_META.XML, p0: the position or size 1E39 is too large."
                                 << QList<int>() << QPointF();
    QTest::newRow("y too large once scaled")
        << "<ROOT><Scaling><Factor_0>1</Factor_0><Factor_1>1e-20</Factor_1></Scaling><p0>"
               + QByteArray(set1).replace("<V15>20<", "<V15>1e30<") + "</p0></ROOT>"
        << QStringList{"a_p1.png"} << "_META.XML, p0: the position or size 1e30 is too large." << QList<int>()
        << QPointF();
    // p0 needs an image numbered p1, but only p2 exists.
    QTest::newRow("image missing") << "<ROOT><p0>" + set1 + "</p0></ROOT>" << QStringList{"a_p2.png"}
                                   << "no image in" << QList<int>() << QPointF();
    QTest::newRow("not XML") << QByteArray("<ROOT><p0></ROOT>") << QStringList() << "is not readable XML at line 1"
                             << QList<int>() << QPointF();
}

void TestLayoutReaders::zeissDocuments()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, images);
    QFETCH(QString, report);
    QFETCH(QList<int>, numbers);
    QFETCH(QPointF, position);
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // The upper-case name "_META.XML" is what the reports quote.
    WriteFile(dir.filePath(QStringLiteral("_META.XML")), document);
    // Image files only need to exist, so they are written empty.
    for (const QString& image : images)
        WriteFile(dir.filePath(image), "");
    QStringList warnings;
    QList<ImportTile> tiles;
    const QString refusal = Refusal([&] { tiles = ZeissMetaReader::ReadFolderFile(dir, warnings); });
    QVERIFY2(report.isEmpty() ? refusal.isEmpty() : refusal.contains(report), qPrintable(refusal));
    if (!report.isEmpty())
        return;
    QCOMPARE(tiles.size(), 1);
    QCOMPARE(tiles[0].fileName, images.first());
    QCOMPARE((QList<int>{tiles[0].tile, tiles[0].slice, tiles[0].channel}), numbers);
    QCOMPARE(QPointF(tiles[0].x, tiles[0].y), position);
}

void TestLayoutReaders::zeissElementWithoutValue_data()
{
    QTest::addColumn<int>("missing");
    // A null QByteArray leaves the V element out entirely, while a non-null empty one writes it
    // with no text.
    QTest::addColumn<QByteArray>("written");  // the slot's text; null: no slot at all
    for (int slot : {1, 2, 14, 15})
        QTest::newRow(QByteArray("V") + QByteArray::number(slot)) << slot << QByteArray();
    QTest::newRow("V15 empty") << 15 << QByteArray("");
    QTest::newRow("V14 not a number") << 14 << QByteArray("far");
    QTest::newRow("V2 blanks") << 2 << QByteArray("  ");
    QTest::newRow("V1 infinite") << 1 << QByteArray("inf");
}

// An element that lacks one of the four values of its slot set, or holds one
// that is empty or no number, is left out with a warning naming it; the
// elements around it are read.
void TestLayoutReaders::zeissElementWithoutValue()
{
    QFETCH(int, missing);
    QFETCH(QByteArray, written);
    // Builds the four-slot set with every value present, except the slot `without`, whose value is
    // left out or replaced by `written`. There is no slot 0, so tags(0) is complete.
    const auto tags = [&written](int without) {
        const QList<std::pair<int, int>> identifiersAndValues{{515, 100}, {516, 80}, {2073, 10}, {2074, 20}};
        const QList<int> slotNumbers{1, 2, 14, 15};
        QByteArray text = "<Tags>";
        for (qsizetype i = 0; i < slotNumbers.size(); ++i) {
            const QByteArray slot = QByteArray::number(slotNumbers[i]);
            text += "<I" + slot + ">" + QByteArray::number(identifiersAndValues[i].first) + "</I" + slot + ">";
            if (slotNumbers[i] != without)
                text += "<V" + slot + ">" + QByteArray::number(identifiersAndValues[i].second) + "</V" + slot + ">";
            else if (!written.isNull())
                text += "<V" + slot + ">" + written + "</V" + slot + ">";
        }
        return text + "</Tags>";
    };
    const QByteArray complete = tags(0);
    const QByteArray incomplete = tags(missing);
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // Only the middle element is incomplete. Its neighbours p0 and p2 become a_p1 and a_p3, and
    // p1's image a_p2 is not read.
    WriteFile(dir.filePath("_meta.xml"),
              "<ROOT><p0>" + complete + "</p0><p1>" + incomplete + "</p1><p2>" + complete + "</p2></ROOT>");
    for (const char* image : {"a_p1.png", "a_p2.png", "a_p3.png"})
        WriteFile(dir.filePath(image), "");
    QStringList warnings;
    const QList<ImportTile> tiles = ZeissMetaReader::ReadFolderFile(dir, warnings);
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(tiles[0].fileName, QStringLiteral("a_p1.png"));
    QCOMPARE(tiles[1].fileName, QStringLiteral("a_p3.png"));
    QCOMPARE(warnings, QStringList{dir.filePath("_meta.xml") + ": the tile p1 has no value V"
                                   + QString::number(missing) + " and is skipped."});
}

void TestLayoutReaders::zeissFileNameNumbers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("numbers");  // tile, slice, channel; empty when refused
    // 2147483647 is the largest int and is accepted. One more, or twenty digits (beyond any 64-bit
    // integer), is refused.
    QTest::newRow("largest") << "Image_p2147483647t1z3c2.tif_meta.xml" << QList<int>{2147483647, 3, 2};
    QTest::newRow("tile past the largest") << "Image_p2147483648t1z1c1.tif_meta.xml" << QList<int>();
    QTest::newRow("slice of twenty digits") << "Image_p1t1z99999999999999999999c1.tif_meta.xml" << QList<int>();
}

// Numbers that do not fit a node name are refused, never wrapped or read as 0.
void TestLayoutReaders::zeissFileNameNumbers()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, numbers);
    ImportTile tile;
    // QVERIFY inside the lambda returns only from the lambda. A refusal thrown by TileNumbers is
    // still caught by Refusal.
    const QString refusal = Refusal([&] { QVERIFY(ZeissMetaReader::TileNumbers(name, tile)); });
    if (numbers.isEmpty()) {
        QVERIFY2(refusal.endsWith("is too large for a tile, slice or channel number."), qPrintable(refusal));
        return;
    }
    QCOMPARE(refusal, QString());
    QCOMPARE((QList<int>{tile.tile, tile.slice, tile.channel}), numbers);
}

void TestLayoutReaders::a1rTileNamesTakenLiterally_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("channels");
    // Each third name matches the first one read as a wildcard pattern ("[1]" as "1", "*" as "X",
    // "?" as "A"). A channel count of 2, not 3, shows that the pattern was taken literally.
    QTest::newRow("brackets") << QStringList{"scan[1]-xy1z1c1.tif", "scan[1]-xy1z1c2.tif", "scan1-xy1z1c3.tif"} << 1
                              << 2;
    QTest::newRow("star") << QStringList{"a*b-xy1z1c1.tif", "a*b-xy1z1c2.tif", "aXb-xy1z1c3.tif"} << 1 << 2;
    QTest::newRow("question mark, layout 2")
        << QStringList{"run?-c1xy01z01.tif", "run?-c2xy01z01.tif", "runA-c3xy01z01.tif"} << 2 << 2;
}

// Characters that a wildcard pattern would read are part of the name.
void TestLayoutReaders::a1rTileNamesTakenLiterally()
{
    QFETCH(QStringList, names);
    QFETCH(int, layout);
    QFETCH(int, channels);
    A1RTileNames tileNames;
    QVERIFY(tileNames.Read(names, layout));
    QCOMPARE(tileNames.ChannelCount(), channels);
    // Channel 2 resolves to the second name, special characters included.
    QCOMPARE(tileNames.FileName(1, 1, 2), names.at(1));
}

// Lines longer than a stage line can be are skipped; the lines around them,
// a stage line with a long point name among them, are read.
void TestLayoutReaders::a1rBoundedLines()
{
    // The 3000-character point name makes the first line long, but that line is still read.
    const QString pointName(3000, QLatin1Char('n'));
    // A line of maxLineLength + 1 characters is skipped. A final line of three times that length,
    // with no newline after it, is also skipped.
    QString content = QStringLiteral("1.0\t1\t-2000.00\t1500.00\t3000.00\t3000.00\t7013\t1\t1\t%1\n").arg(pointName)
                      + QString(A1RStageReader::maxLineLength + 1, QLatin1Char('7')) + QLatin1Char('\n')
                      + QStringLiteral("2.0\t2\t-2270.19\t1500.00\t3000.00\t3000.00\t7013\t1\t2\t#2\n")
                      + QString(3 * A1RStageReader::maxLineLength, QLatin1Char('7'));
    QTextStream text(&content);
    const QList<QList<QPointF>> tiles = A1RStageReader::Read(text, 1, QStringLiteral("scan.txt"));
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(tiles[0], QList<QPointF>{QPointF(-2000, 1500)});
    QCOMPARE(tiles[1], QList<QPointF>{QPointF(-2270.19, 1500)});

    // A stage position too large for the ".mosaic" file's numbers.
    QString huge = QStringLiteral("1.0\t1\t-%1\t1500.00\t3000.00\t3000.00\t7013\t1\t1\t#1\n").arg(QString(60, '9'));
    QTextStream hugeText(&huge);
    const QString refusal = Refusal([&] { A1RStageReader::Read(hugeText, 1, QStringLiteral("scan.txt")); });
    QVERIFY2(refusal.contains("is too large"), qPrintable(refusal));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(TestLayoutReaders)
#include "tst_layoutreaders.moc"
