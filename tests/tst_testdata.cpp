/*
 * Checks the data sets the build generated against the import rules, restated here, and then
 * checks the generator itself. Each private slot is a Qt Test function, and one with a _data
 * companion runs once per row, taking its columns through QFETCH. The helpers in the anonymous
 * namespace find a set under the build's data root, list entries in a fixed case-insensitive
 * order, apply a one-group pattern, and hash or read files. The last two tests run the generator
 * as a separate process into one temporary directory that lives as long as the test object. The
 * second of them reuses what the first wrote there when it finds it.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cmath>

// The data sets the build generates for the self-test and the importer
// tests. They are checked against the importer's own reading rules (its
// name patterns, metadata tags and encodings), written out here again rather
// than taken from the generator, so a generator change that breaks what the
// importer expects fails here.
class TestTestData : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every other slot. If the data root is missing or the temporary directory could
    // not be made, Qt Test skips the remaining tests.
    void initTestCase();
    void selfTestSets_data();
    void selfTestSets();
    void tilesOverlap_data();
    void tilesOverlap();
    void autodocSets_data();
    void autodocSets();
    void assembledSet();
    void nikonA1RSets_data();
    void nikonA1RSets();
    void zeissLayoutA_data();
    void zeissLayoutA();
    void zeissLayoutB();
    void generatorReproducible();
    void generatorRewritesOnlyWhenNeeded();

private:
    // Runs the generator into `dir` and returns what it printed.
    QString Generate(const QString& dir);

    // Made when the test object is built and removed with it, so both generator tests see the same
    // directory.
    QTemporaryDir fresh;
};

namespace {

// The build's output directory for the sets, passed in as a compile definition. Every set path
// below is relative to it.
const QString dataRoot = QStringLiteral(VORL_TESTDATA_DIR);

QDir SetDir(const QString& set)
{
    // A set name may hold a subpath, as "a1r-layout2/export" does.
    return QDir(dataRoot + QLatin1Char('/') + set);
}

QStringList Entries(const QDir& dir, const QStringList& filters = {})
{
    // Files and directories alike, hidden ones included, sorted by name ignoring case. Comparisons
    // with fixed lists and every use of first() rely on this order. Filters are name wildcards
    // where any one may match, and an empty list matches everything.
    return dir.entryList(filters, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
}

// The number a pattern with exactly one group captures at its first match in
// `name`, or -1: the file-name pattern import's reading.
int PatternNumber(const QString& pattern, const QString& name)
{
    const QRegularExpression expression(pattern);
    const QRegularExpressionMatch match = expression.match(name);
    // A pattern with zero or several groups gives -1 even when it matches. The search is not
    // anchored, so "z(\d+)" in "Image_p1t1z3c1.tif" yields 3.
    if (expression.captureCount() != 1 || !match.hasMatch())
        return -1;
    bool ok = false;
    // toInt also fails on a digit run too large for int, which then gives -1 instead of a wrapped
    // value.
    const int number = match.captured(1).toInt(&ok);
    return ok ? number : -1;
}

QImage LoadImage(const QString& path)
{
    QImageReader reader(path);
    // Returns a null image when the file is missing or no plugin can read it, and callers check
    // isNull.
    return reader.read();
}

// Every file below `dir`, relative to it, with its bytes' hash.
QMap<QString, QByteArray> Contents(const QString& dir)
{
    QMap<QString, QByteArray> contents;
    // Recurses into subdirectories and counts hidden files, so a stray dotfile on one side makes
    // the maps differ.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened is left out of the map instead of failing the test.
        if (file.open(QIODevice::ReadOnly))
            contents.insert(QDir(dir).relativeFilePath(path), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1));
    }
    return contents;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, which the callers catch through their
    // emptiness or content checks.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestTestData::initTestCase()
{
    QVERIFY2(QDir(dataRoot).exists(), qPrintable(dataRoot));
    QVERIFY(fresh.isValid());
}

QString TestTestData::Generate(const QString& dir)
{
    QProcess generator;
    // The generator's path is a compile definition, and its only argument is the output directory.
    generator.start(QStringLiteral(VORL_TESTDATA_GENERATOR), {dir});
    // Waits up to four minutes. On a timeout, crash or nonzero exit it returns the standard error
    // text behind a "failed: " prefix instead of the output, so the callers' endsWith checks see
    // that text.
    if (!generator.waitForFinished(240000) || generator.exitStatus() != QProcess::NormalExit || generator.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromLocal8Bit(generator.readAllStandardError());
    return QString::fromLocal8Bit(generator.readAllStandardOutput());
}

void TestTestData::selfTestSets_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<int>("slices");
    QTest::addColumn<int>("channels");

    // The self-test's patterns: "p{I}", "z{Z}", "c{C}" with each placeholder
    // made a captured digit run, and the import's default patterns.
    QTest::newRow("zeiss") << "zeiss" << QStringList{"p(\\d+)", "z(\\d+)", "c(\\d+)"} << 9 << 9 << 5;
    // These patterns tie each number to the letter or dot after it. From "confocal-xy1z01c1.tif"
    // they take tile 1, slice 01 read as 1, and the channel just before the extension.
    QTest::newRow("confocal") << "confocal" << QStringList{"xy(\\d+)z", "z(\\d+)c", "c(\\d+)\\."} << 4 << 15 << 4;
}

// Every entry is a readable tile whose tile, slice and channel numbers the
// import's patterns find, and together they are the whole export.
void TestTestData::selfTestSets()
{
    QFETCH(QString, set);
    QFETCH(QStringList, patterns);
    QFETCH(int, tiles);
    QFETCH(int, slices);
    QFETCH(int, channels);

    const QDir dir = SetDir(set);
    const QStringList entries = Entries(dir);
    // The count comes first. The zeiss set needs 9 × 9 × 5 = 405 entries and confocal 4 × 15 × 4 =
    // 240, so any extra file fails here.
    QCOMPARE(entries.size(), tiles * slices * channels);

    QSet<QString> seen;
    QSet<int> sliceNumbers;
    QSet<int> channelNumbers;
    for (const QString& name : entries) {
        QVERIFY2(QFileInfo(dir.filePath(name)).isFile(), qPrintable(name));
        QVERIFY2(!name.endsWith(QLatin1String("_meta.xml"), Qt::CaseInsensitive), qPrintable(name));
        const int tile = PatternNumber(patterns.at(0), name);
        const int slice = PatternNumber(patterns.at(1), name);
        const int channel = PatternNumber(patterns.at(2), name);
        QVERIFY2(tile >= 1 && tile <= tiles, qPrintable(name));
        // Slices have no upper bound here. Their count is checked after the loop instead.
        QVERIFY2(slice >= 1, qPrintable(name));
        QVERIFY2(channel >= 1 && channel <= channels, qPrintable(name));
        // The triple as a string key catches two names that parse to the same tile, slice and
        // channel, such as z1 and z01.
        QVERIFY2(!seen.contains(QStringLiteral("%1/%2/%3").arg(tile).arg(slice).arg(channel)), qPrintable(name));
        seen.insert(QStringLiteral("%1/%2/%3").arg(tile).arg(slice).arg(channel));
        sliceNumbers.insert(slice);
        channelNumbers.insert(channel);

        // The importer takes the tile size from the first image it can read.
        const QImage image = LoadImage(dir.filePath(name));
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), QSize(100, 80));
        QVERIFY2(QFileInfo(dir.filePath(name)).size() < 16 * 1024, qPrintable(name));
    }
    // The entry count equals the product, no triple repeats, and tiles and channels are bounded.
    // Together these mean that matching distinct counts require every combination to appear.
    QCOMPARE(sliceNumbers.size(), slices);
    QCOMPARE(channelNumbers.size(), channels);
}

void TestTestData::tilesOverlap_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("below");
    QTest::addColumn<QString>("nextSlice");

    // Columns are a tile, its right and lower neighbours, and the same tile one slice later. Zeiss
    // puts three tiles in a row, so p4 is below p1. The other rows use two per row.
    QTest::newRow("zeiss") << "zeiss" << "Image_p1t1z1c1.tif" << "Image_p2t1z1c1.tif" << "Image_p4t1z1c1.tif"
                           << "Image_p1t1z2c1.tif";
    QTest::newRow("confocal") << "confocal" << "confocal-xy1z01c1.tif" << "confocal-xy2z01c1.tif"
                              << "confocal-xy3z01c1.tif" << "confocal-xy1z02c1.tif";
    // An empty nextSlice skips the last check for this row.
    QTest::newRow("autodoc-idoc") << "autodoc-idoc" << "t0.tif" << "t1.tif" << "t2.tif" << "";
    QTest::newRow("a1r-layout1") << "a1r-layout1" << "scan-xy1z1c1.tif" << "scan-xy2z1c1.tif" << "scan-xy3z1c1.tif"
                                 << "scan-xy1z2c1.tif";
    QTest::newRow("zeiss-b") << "zeiss-b" << "Image_p1z1c1.png" << "Image_p2z1c1.png" << "Image_p3z1c1.png"
                             << "Image_p1z2c1.png";
}

// Neighbouring tiles share 15 % of their width or height pixel for pixel,
// the importer's default overlap, so a registration could find the offsets;
// the next slice of the same tile differs.
void TestTestData::tilesOverlap()
{
    QFETCH(QString, set);
    QFETCH(QString, first);
    QFETCH(QString, right);
    QFETCH(QString, below);
    QFETCH(QString, nextSlice);

    const QDir dir = SetDir(set);
    const QImage a = LoadImage(dir.filePath(first));
    const QImage b = LoadImage(dir.filePath(right));
    const QImage c = LoadImage(dir.filePath(below));
    QVERIFY(!a.isNull() && !b.isNull() && !c.isNull());
    // Rounded as the importer rounds its default overlap: a 100 × 80 tile gives strips of 15 and
    // 12 pixels.
    const int overlapX = int(std::lround(a.width() * 0.15));
    const int overlapY = int(std::lround(a.height() * 0.15));

    QCOMPARE(a.copy(a.width() - overlapX, 0, overlapX, a.height()), b.copy(0, 0, overlapX, b.height()));
    QCOMPARE(a.copy(0, a.height() - overlapY, a.width(), overlapY), c.copy(0, 0, c.width(), overlapY));
    // Shifted one pixel left, the strips must differ, so a uniform or repeating image cannot pass
    // the overlap checks above by chance. The check a != b also rules out two identical tiles.
    QVERIFY(a.copy(a.width() - overlapX - 1, 0, overlapX, a.height()) != b.copy(0, 0, overlapX, b.height()));
    QVERIFY(a != b);
    if (!nextSlice.isEmpty()) {
        const QImage d = LoadImage(dir.filePath(nextSlice));
        QCOMPARE(d.size(), a.size());
        QVERIFY(d != a);
    }
}

void TestTestData::autodocSets_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("autodoc");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("newline");

    // Two variants. One is 16-bit grayscale with LF line ends. The other is 8-bit with CRLF and a
    // size of 101 × 81.
    QTest::newRow("idoc") << "autodoc-idoc" << "run.idoc" << 4 << QSize(100, 80) << int(QImage::Format_Grayscale16)
                          << QByteArray("\n");
    QTest::newRow("adoc") << "autodoc-adoc" << "montage.adoc" << 3 << QSize(101, 81) << int(QImage::Format_Grayscale8)
                          << QByteArray("\r\n");
}

// One Autodoc file per directory, read as the importer reads it: the
// "ImageSize" line before the images, and for every "[Image = name]" section
// the second line after it with x and y as third and fourth blank-separated
// fields. Every named image lies beside it and has that size.
void TestTestData::autodocSets()
{
    QFETCH(QString, set);
    QFETCH(QString, autodoc);
    QFETCH(int, tiles);
    QFETCH(QSize, size);
    QFETCH(int, format);
    QFETCH(QByteArray, newline);

    const QDir dir = SetDir(set);
    QCOMPARE(Entries(dir, {"*.adoc", "*.idoc"}), QStringList{autodoc});

    const QByteArray bytes = ReadAll(dir.filePath(autodoc));
    QVERIFY(!bytes.isEmpty());
    // Every \n must belong to the expected newline, so a CRLF file has no bare LF line. The next
    // check rules out any \r in the LF file.
    QCOMPARE(bytes.count(newline), bytes.count('\n'));
    QCOMPARE(bytes.contains('\r'), newline.contains('\r'));

    // readLine drops both \n and \r\n, so the parsing below is the same for both variants.
    QTextStream stream(bytes);
    QSize imageSize;
    QStringList images;
    QList<QPointF> positions;
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.startsWith(QLatin1String("ImageSize"))) {
            // The split is on " = " with its spaces, so "ImageSize = 100 80" gives "100 80" and
            // then 100 and 80.
            const QStringList parts = line.split(QStringLiteral(" = "));
            QCOMPARE(parts.size(), 2);
            const QStringList numbers = parts.at(1).split(QLatin1Char(' '));
            QCOMPARE(numbers.size(), 2);
            imageSize = QSize(numbers.at(0).toInt(), numbers.at(1).toInt());
        } else if (line.startsWith(QLatin1String("[Image"))) {
            // A section before any ImageSize line fails, because the size is still invalid at that
            // point.
            QVERIFY2(imageSize.isValid(), "ImageSize comes before the first image");
            const QStringList parts = line.split(QStringLiteral(" = "));
            QCOMPARE(parts.size(), 2);
            // "[Image = t0.tif]" yields "t0.tif".
            images << QString(parts.at(1)).remove(QLatin1Char(']'));
            // Skips the first line after the header, because the position is on the second.
            stream.readLine();
            const QStringList fields = stream.readLine().split(QLatin1Char(' '));
            QVERIFY(fields.size() >= 4);
            bool okX = false;
            bool okY = false;
            // Indices 2 and 3 are the third and fourth fields. The split is on single spaces, so
            // doubled blanks would shift them.
            positions << QPointF(fields.at(2).toFloat(&okX), fields.at(3).toFloat(&okY));
            QVERIFY2(okX && okY, qPrintable(fields.join(' ')));
        }
    }
    QCOMPARE(imageSize, size);
    QCOMPARE(images.size(), tiles);
    // Only the first tile's position is compared. The others must just parse.
    QCOMPARE(positions.first(), QPointF(0, 0));
    QCOMPARE(QSet<QString>(images.begin(), images.end()).size(), tiles);

    for (const QString& name : images) {
        // Names must stay inside the directory: no path separator and no "..".
        QVERIFY2(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1String("..")), qPrintable(name));
        const QImage image = LoadImage(dir.filePath(name));
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), size);
        QCOMPARE(int(image.format()), format);
    }
    // Nothing but the Autodoc file and its images.
    QCOMPARE(Entries(dir).size(), tiles + 1);
}

// Whole sections, numbered by the assembled-image import's rule: the base
// name as a number, else the part after its last "-", else the next number.
void TestTestData::assembledSet()
{
    const QDir dir = SetDir("assembled");
    const QStringList names = Entries(dir);
    // The order is fixed by the case-insensitive sort, and the fallback numbering depends on it.
    QCOMPARE(names, (QStringList{"0001.tif", "0002.png", "overview.tif", "stack-12.tif", "t.tif"}));

    QList<int> sections;
    int next = 1;
    for (const QString& name : names) {
        // Takes the name up to its last dot. A name without a dot gives -1, and left(-1) keeps the
        // whole name.
        const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
        bool ok = false;
        int number = base.toInt(&ok);
        // Only a base that is not itself a number falls back to the part after its last "-", so
        // "stack-12" gives 12.
        if (!ok && base.contains(QLatin1Char('-')))
            number = base.section(QLatin1Char('-'), -1).toInt(&ok);
        sections << (ok ? number : next);
        // next counts every name, matched or not, so a fallback number is the name's position from
        // 1.
        ++next;
        const QImage image = LoadImage(dir.filePath(name));
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), QSize(185, 148));
    }
    // Traced: 0001 gives 1, 0002 gives 2, overview third gives 3, stack-12 gives 12, and t fifth
    // gives 5.
    QCOMPARE(sections, (QList<int>{1, 2, 3, 12, 5}));
}

void TestTestData::nikonA1RSets_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("stageFile");
    QTest::addColumn<int>("layout");
    QTest::addColumn<QByteArray>("bom");
    QTest::addColumn<QString>("nameFilter");
    QTest::addColumn<QString>("firstFilePattern");

    // Layout 1 keeps the stage file beside images named …xy<tile>z<z>c<channel>. Layout 2 keeps
    // the images in an export folder, names them …-c<channel>xy<tile>z<z>, and puts a
    // *_rec_data.txt one level up. The two marks are the little- and big-endian UTF-16 byte-order
    // marks.
    QTest::newRow("layout 1") << "a1r-layout1" << "a1r-layout1/a1r-layout1.txt" << 1 << QByteArray("\xFF\xFE")
                              << "*xy*z*c*.tif" << ".*xy(\\d+)z(\\d+)c(\\d+)";
    QTest::newRow("layout 2") << "a1r-layout2/export" << "a1r-layout2/run_rec_data.txt" << 2 << QByteArray("\xFE\xFF")
                              << "*-c*xy*z*.tif" << ".*-c(\\d+)xy(\\d+)z(\\d+)";
}

// Four tiles of three z planes and two channels. The stage file is found
// where the importer looks, is UTF-16 with a byte-order mark, and its lines
// give every tile three positions that put the tiles one step (the tile
// size less 15 %) apart once scaled into pixels. The image names carry
// numbers of one width each, and every tile, z plane and channel has exactly
// one image.
void TestTestData::nikonA1RSets()
{
    QFETCH(QString, set);
    QFETCH(QString, stageFile);
    QFETCH(int, layout);
    QFETCH(QByteArray, bom);
    QFETCH(QString, nameFilter);
    QFETCH(QString, firstFilePattern);

    const QDir dir = SetDir(set);
    // A set directory with "max" anywhere in its name, in any case, fails.
    QVERIFY(!dir.dirName().contains(QLatin1String("max"), Qt::CaseInsensitive));
    if (layout == 1) {
        // Layout 1: a .txt named after the folder, inside it.
        QVERIFY(QFileInfo(dir.filePath(dir.dirName() + ".txt")).isFile());
    } else {
        QVERIFY(dir.absolutePath().endsWith(QLatin1String("export")));
        // Layout 2: the export folder holds no .txt of any name, so the stage file can come only
        // from the parent.
        QVERIFY(Entries(dir, {dir.dirName() + ".txt", dir.dirName() + "_data.txt", "*.txt"}).isEmpty());
        QDir parent = dir;
        parent.cdUp();
        // The parent holds exactly one *_rec_data.txt, and it is this row's stage file.
        QCOMPARE(Entries(parent, {"*_rec_data.txt"}), QStringList{QFileInfo(stageFile).fileName()});
    }

    const QByteArray bytes = ReadAll(QDir(dataRoot).filePath(stageFile));
    QVERIFY(bytes.startsWith(bom));
    // Utf16 without a set byte order takes it from the mark, so one decoder reads both rows and
    // leaves the mark out of the text.
    QStringDecoder decoder(QStringConverter::Utf16);
    const QString text = decoder(bytes);
    QVERIFY(!decoder.hasError());
    QVERIFY(text.contains(QStringLiteral("µm")));

    // One optionally signed decimal number and the blanks after it.
    const QString n = QStringLiteral("(-?\\d+(?:\\.\\d+)?)\\s*");
    // Groups 3 and 4, the first two of the seven numbers, are read as x and y. Group 9, the last
    // of them, numbers the tile, and a new tile starts each time it grows.
    const QRegularExpression layout1(n + "(\\d+)\\s+" + n.repeated(7) + "(.*)$");
    const QRegularExpression layout2("(\\d+(?:\\.\\d+)?)\\s+(\\d+)\\s+(\\d+(?:\\.\\d+)?)\\s+(\\d+(?:\\.\\d+)?)\\s+"
                                     "(-?\\d+(?:\\.\\d+)?)\\s+.+\\s+(\\d+(?:\\.\\d+)?)");
    // In layout 2, a line with a decimal and "Command Executed" opens the next tile. The position
    // lines after it belong to that tile.
    const QRegularExpression command("\\d+\\.\\d+.*Command Executed.*");
    QList<QList<QPointF>> tiles;
    double lastTile = -1;
    // Lines are split only on CRLF. A file with bare LF ends would read as one line and give at
    // most one position.
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        if (layout == 2 && command.match(line).hasMatch()) {
            tiles.append(QList<QPointF>());
            continue;
        }
        const QRegularExpressionMatch match = (layout == 1 ? layout1 : layout2).match(line);
        if (!match.hasMatch())
            continue;
        if (layout == 1 && match.captured(9).toDouble() > lastTile) {
            lastTile = match.captured(9).toDouble();
            tiles.append(QList<QPointF>());
        }
        // A position before any tile was opened fails here instead of reaching last() on an empty
        // list.
        QVERIFY2(!tiles.isEmpty(), qPrintable(line));
        tiles.last().append(QPointF(match.captured(3).toFloat(), match.captured(4).toFloat()));
    }
    QCOMPARE(tiles.size(), 4);
    for (const QList<QPointF>& positions : tiles)
        QCOMPARE(positions.size(), 3);

    // The importer's pixel positions: x negated, y negated for layout 2, by
    // its default scale.
    const double scale = layout == 1 ? 1.61 : 0.81;
    // Uses each tile's first position only.
    const auto pixels = [&](int tile) {
        const QPointF stage = tiles.at(tile).first();
        return QPointF(-stage.x() * scale, (layout == 1 ? 1 : -1) * stage.y() * scale);
    };
    // 512 less the rounded 15 % (76.8 rounds to 77) gives a step of 435 pixels.
    const int step = 512 - int(std::lround(512 * 0.15));
    // Tile 1 must lie one step right of tile 0 and tile 2 one step below it, each within a pixel.
    // Tile 3 is not checked.
    QVERIFY(std::abs(pixels(1).x() - pixels(0).x() - step) < 1 && std::abs(pixels(1).y() - pixels(0).y()) < 1);
    QVERIFY(std::abs(pixels(2).y() - pixels(0).y() - step) < 1 && std::abs(pixels(2).x() - pixels(0).x()) < 1);

    const QStringList images = Entries(dir, {nameFilter});
    QCOMPARE(images.size(), 4 * 3 * 2);
    // The first name in sorted order sets the digit widths. "scan-xy1z1c1.tif" gives widths 1, 1
    // and 1, while zero-padded numbers such as 01 would give 2.
    const QRegularExpressionMatch first = QRegularExpression(firstFilePattern).match(images.first());
    QVERIFY(first.hasMatch());
    const int width1 = first.captured(1).size();
    const int width2 = first.captured(2).size();
    const int width3 = first.captured(3).size();
    // The channel count: files like the first with its channel made a wildcard.
    QString wildcard = images.first();
    if (layout == 1)
        wildcard.replace(QStringLiteral("c%1").arg(first.captured(3)), QStringLiteral("c*"));
    else
        wildcard.replace(QStringLiteral("-c%1xy").arg(first.captured(1)), QStringLiteral("-c*xy"));
    QCOMPARE(Entries(dir, {wildcard}).size(), 2);

    for (int tile = 1; tile <= 4; ++tile) {
        for (int z = 1; z <= 3; ++z) {
            for (int channel = 1; channel <= 2; ++channel) {
                // %0*d pads to the given width with zeros. A name padded differently from the
                // first file matches no pattern, and the count check fails.
                const QString pattern = layout == 1
                    ? QString::asprintf(".*xy%0*dz%0*dc%0*d\\.tif", width1, tile, width2, z, width3, channel)
                    : QString::asprintf(".*-c%0*dxy%0*dz%0*d\\.tif", width1, channel, width2, tile, width3, z);
                // Anchoring makes the pattern cover the whole name, so xy1 cannot also match xy10.
                const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
                QStringList matching;
                for (const QString& name : images)
                    if (whole.match(name).hasMatch())
                        matching << name;
                QCOMPARE(matching.size(), 1);
                const QImage image = LoadImage(dir.filePath(matching.first()));
                QVERIFY2(!image.isNull(), qPrintable(matching.first()));
                QCOMPARE(image.size(), QSize(512, 512));
            }
        }
    }
}

void TestTestData::zeissLayoutA_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<bool>("versioned");

    QTest::newRow("tags 16 and 17") << "zeiss-a" << false;
    QTest::newRow("version 536875008") << "zeiss-a-version" << true;
}

// A text metadata file beside every tile, read line by line as the Zeiss
// import reads it: a value is the line with its tags removed; the version
// line moves the positions to tags 15 and 16. Positions divided by the
// factors put the tiles one step apart.
void TestTestData::zeissLayoutA()
{
    QFETCH(QString, set);
    QFETCH(bool, versioned);

    const QDir dir = SetDir(set);
    // No folder-wide _meta.xml, the file layout B reads, may be present.
    QVERIFY(!QFileInfo::exists(dir.filePath("_meta.xml")));
    const QStringList metadata = Entries(dir, {"*p*t*z*c*.tif_meta.xml"});
    QCOMPARE(metadata.size(), 16);
    // Sixteen metadata files and 32 entries: each image with its metadata file and nothing else.
    QCOMPARE(Entries(dir).size(), 32);

    QMap<QString, QPointF> entries;
    for (const QString& name : metadata) {
        // Drops the suffix, so "<name>.tif_meta.xml" gives "<name>.tif".
        const QString imageName = name.chopped(int(qstrlen("_meta.xml")));
        const QRegularExpressionMatch numbers
            = QRegularExpression("p(\\d+)t(\\d+)z(\\d+)c(\\d+)").match(imageName.section('.', 0, 0).section('_', -1));
        QVERIFY2(numbers.hasMatch(), qPrintable(name));
        const QImage image = LoadImage(dir.filePath(imageName));
        QVERIFY2(!image.isNull(), qPrintable(imageName));

        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QTextStream stream(&file);
        int xTag = 16;
        bool sawVersion = false;
        QMap<QString, double> values;
        const auto value = [](const QString& line, const QString& tag) {
            bool ok = false;
            const double number = QString(line).remove("<" + tag + ">").remove("</" + tag + ">").toDouble(&ok);
            return ok ? number : std::nan("");
        };
        while (!stream.atEnd()) {
            const QString line = stream.readLine();
            if (line.contains(QLatin1String("<__Version>"))) {
                // Any other version value keeps tags 16 and 17 and still counts as no version.
                sawVersion = value(line, "__Version") == 536875008;
                xTag = sawVersion ? 15 : 16;
            }
            // The map is rebuilt for every line, so a version line affects only the lines after
            // it. Positions listed before it are read from tags 16 and 17.
            const QMap<QString, QString> keyOfTag{{QStringLiteral("V%1").arg(xTag), "x"},
                                                  {QStringLiteral("V%1").arg(xTag + 1), "y"},
                                                  {"V3", "V3"}, {"V4", "V4"}, {"Factor_0", "Factor_0"}, {"Factor_1", "Factor_1"}};
            for (auto it = keyOfTag.cbegin(); it != keyOfTag.cend(); ++it)
                if (line.contains("<" + it.key() + ">"))
                    values[it.value()] = value(line, it.key());
        }
        QCOMPARE(sawVersion, versioned);
        for (const QString& key : QStringList{"x", "y", "V3", "V4", "Factor_0", "Factor_1"})
            QVERIFY2(std::isfinite(values.value(key, std::nan(""))), qPrintable(name + ": " + key));
        QCOMPARE(QSize(int(values["V3"]), int(values["V4"])), image.size());
        // The factors are distinct, so dividing x and y by the wrong ones would show in the
        // offsets below.
        QVERIFY(values["Factor_0"] > 0 && values["Factor_1"] > 0 && values["Factor_0"] != values["Factor_1"]);
        // Keyed tile/slice/channel from groups 1, 3 and 4. The t number is dropped.
        entries.insert(numbers.captured(1) + "/" + numbers.captured(3) + "/" + numbers.captured(4),
                       QPointF(values["x"] / values["Factor_0"], values["y"] / values["Factor_1"]));
    }
    QCOMPARE(entries.size(), 16);
    // 85 and 68 are 100 and 80 less 15 %. Tile 3 is below tile 1, so a row holds two tiles.
    QCOMPARE(entries.value("2/1/1") - entries.value("1/1/1"), QPointF(85, 0));
    QCOMPARE(entries.value("3/1/1") - entries.value("1/1/1"), QPointF(0, 68));
    // Another slice and channel of the same tile keep its position.
    QCOMPARE(entries.value("1/2/2"), entries.value("1/1/1"));
}

// One "_meta.xml" for the folder, read as the Zeiss import reads it: the
// factors from "Scaling", one element per tile named p<n>z<n>c<n> from 0,
// whose "Tags" hold a valid slot set (both sets occur), and an image
// "*_p<n+1>z<n+1>c<n+1>.png" for each.
void TestTestData::zeissLayoutB()
{
    const QDir dir = SetDir("zeiss-b");
    // No per-image metadata file may be present in this layout.
    QVERIFY(Entries(dir, {"*p*t*z*c*.tif_meta.xml", "*p*t*z*c*.png_meta.xml"}).isEmpty());

    QDomDocument document;
    // setContent fails on empty or malformed data, and so does this check.
    QVERIFY(document.setContent(ReadAll(dir.filePath("_meta.xml"))));
    // Every part is optional and anchored at the start, so any tag name matches. Only an empty
    // match, one with no leading p, z or c number, is skipped.
    const QRegularExpression tilePattern("^(?:p(\\d+))?(?:z(\\d+))?(?:c(\\d+))?");
    double factorX = 1;
    double factorY = 1;
    QSet<int> slotSets;
    QMap<QString, QPointF> entries;
    for (QDomElement element = document.documentElement().firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        if (element.tagName() == "Scaling") {
            // Read when met. Tiles listed before the Scaling element are divided by the starting
            // value 1.
            factorX = element.firstChildElement("Factor_0").text().toDouble();
            factorY = element.firstChildElement("Factor_1").text().toDouble();
            continue;
        }
        const QRegularExpressionMatch match = tilePattern.match(element.tagName());
        if (match.captured(0).isEmpty())
            continue;
        const QDomElement tags = element.firstChildElement("Tags");
        const auto slot = [&](const QString& letter, int number) {
            return tags.firstChildElement(letter + QString::number(number)).text();
        };
        // Slot set 1 when I1 holds "515". Otherwise it is set 2, which then needs "515" in I3.
        const int set = slot("I", 1) == "515" ? 1 : 2;
        QVERIFY2(set == 1 || slot("I", 3) == "515", qPrintable(element.tagName()));
        // The four V slots hold width, height, x and y, in that order, as the lines below use
        // them.
        const QList<int> slotNumbers = set == 1 ? QList<int>{1, 2, 14, 15} : QList<int>{3, 4, 15, 16};
        const QStringList identifiers{"515", "516", "2073", "2074"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(slot("I", slotNumbers[i]), identifiers[i]);
            QVERIFY(!tags.firstChildElement("V" + QString::number(slotNumbers[i])).isNull());
        }
        slotSets.insert(set);

        QString imagePattern = "*_";
        for (int group = 1; group <= 3; ++group) {
            if (match.captured(group).isEmpty())
                continue;
            // Each number plus one, keeping its digit width: "p0z0c0" gives "*_p1z1c1", and "p09"
            // would give "*_p10".
            imagePattern += QString("pzc").at(group - 1)
                + QString::number(match.captured(group).toInt() + 1).rightJustified(match.captured(group).size(), '0');
        }
        const QStringList images = Entries(dir, {imagePattern + ".png"});
        QCOMPARE(images.size(), 1);
        const QImage image = LoadImage(dir.filePath(images.first()));
        QVERIFY2(!image.isNull(), qPrintable(images.first()));
        QCOMPARE(image.size(), QSize(slot("V", slotNumbers[0]).toInt(), slot("V", slotNumbers[1]).toInt()));
        entries.insert(element.tagName(), QPointF(slot("V", slotNumbers[2]).toDouble() / factorX,
                                                  slot("V", slotNumbers[3]).toDouble() / factorY));
    }
    // Both slot sets must occur in the file.
    QCOMPARE(slotSets, (QSet<int>{1, 2}));
    QCOMPARE(entries.size(), 16);
    // Sixteen images and the one _meta.xml.
    QCOMPARE(Entries(dir).size(), 17);
    QVERIFY(factorX != factorY);
    // p1 lies right of p0 and p2 below it, so here too a row holds two tiles.
    QCOMPARE(entries.value("p1z0c0") - entries.value("p0z0c0"), QPointF(85, 0));
    QCOMPARE(entries.value("p2z0c0") - entries.value("p0z0c0"), QPointF(0, 68));
    QCOMPARE(entries.value("p0z1c1"), entries.value("p0z0c0"));
}

// A fresh run writes byte for byte what the build put in place.
void TestTestData::generatorReproducible()
{
    // The generator must write into the empty temporary directory and say so.
    QVERIFY(Generate(fresh.path()).endsWith("written\n"));
    const QStringList entries = Entries(QDir(fresh.path()));
    QVERIFY(entries.contains("testdata.stamp"));
    // The stamp, which names the generator, must match the build's byte for byte.
    QCOMPARE(ReadAll(QDir(dataRoot).filePath("testdata.stamp")), ReadAll(QDir(fresh.path()).filePath("testdata.stamp")));
    int files = 0;
    for (const QString& entry : entries) {
        const QMap<QString, QByteArray> generated = Contents(QDir(fresh.path()).filePath(entry));
        const QMap<QString, QByteArray> built = Contents(QDir(dataRoot).filePath(entry));
        // Keys are compared first, so a missing or extra file shows as a difference in the lists
        // before the hashes are compared.
        QCOMPARE(built.keys(), generated.keys());
        QVERIFY2(built == generated, qPrintable(entry));
        files += generated.size();
    }
    // The zeiss and confocal sets alone hold 405 and 240 files, so a larger total means the other
    // sets were compared too.
    QVERIFY(files > 405 + 240);
}

// The sets are rewritten when a file is missing or was added or when the
// stamp names another generator, and only then; entries that are not the
// generator's stay.
void TestTestData::generatorRewritesOnlyWhenNeeded()
{
    const QDir out(fresh.path());
    // Reuses generatorReproducible's output when it is present, and generates first otherwise, so
    // this test also runs on its own.
    if (!QFileInfo::exists(out.filePath("testdata.stamp")))
        QVERIFY(Generate(out.path()).endsWith("written\n"));
    // A second run with nothing changed must not rewrite anything.
    QVERIFY(Generate(out.path()).endsWith("up to date\n"));

    const QString tile = out.filePath("zeiss/Image_p5t1z3c2.tif");
    const QByteArray original = ReadAll(tile);
    // A missing tile must make the next run rewrite the sets.
    QVERIFY(QFile::remove(tile));
    // An empty top-level file that belongs to no set, which the rewrite must leave in place.
    QFile keep(out.filePath("keep.txt"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    QVERIFY(Generate(out.path()).endsWith("written\n"));
    // The restored tile is byte for byte what was there before.
    QCOMPARE(ReadAll(tile), original);
    QVERIFY(QFileInfo::exists(keep.fileName()));

    // An added file inside a set also forces a rewrite, and the rewrite removes it.
    QFile extra(out.filePath("confocal/left-over.tif"));
    QVERIFY(extra.open(QIODevice::WriteOnly));
    extra.close();
    QVERIFY(Generate(out.path()).endsWith("written\n"));
    QVERIFY(!QFileInfo::exists(extra.fileName()));

    QFile stamp(out.filePath("testdata.stamp"));
    QVERIFY(stamp.open(QIODevice::WriteOnly));
    // Any stamp text other than the generator's own forces a rewrite. The run after it is up to
    // date again, so the stamp was written back.
    stamp.write("another generator\n");
    stamp.close();
    QVERIFY(Generate(out.path()).endsWith("written\n"));
    QVERIFY(Generate(out.path()).endsWith("up to date\n"));
}

// Runs the slots in declaration order under a QCoreApplication instead of a GUI application.
QTEST_GUILESS_MAIN(TestTestData)
#include "tst_testdata.moc"
