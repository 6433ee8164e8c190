// Guards the content of the tool catalog compiled into the program. The
// catalog reader has its own tests; these only check the data it is fed.

#include <QFile>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Qt resource path of the catalog. ReadCatalog and valueTextsCarryNoPadding both open it, so the
// catalog must be compiled into the resources under exactly this name.
const QString catalogPath = QStringLiteral(":/Tools/ToolList.xml");

// One top-level entry of the catalog: a tool, or a break (uid -1).
struct CatalogEntry
{
    // Stays -1 only for Break entries. ReadToolEntry overwrites it with the uid attribute, and
    // toInt yields 0 for a missing or non-numeric attribute, so such a tool would still count as a
    // tool in Tools().
    int uid = -1;
    // Set only for Break entries, from their type attribute. It stays empty for tools and for
    // untyped breaks.
    QString breakType;
    QString name;
    QString program;
    // Holds EXEC_PROCESS, EXEC_FUNCTION, one of these with _TERMINAL appended, or EXEC_NONE. These
    // are the spellings that tool_data's rows compare against.
    QString execKind;
    QString group;
    QString icon;
};

// Only the exact text "true" adds the _TERMINAL suffix, so "True" or "1" counts as not terminal.
// Any element other than ProcessName yields a function kind; for example, FunctionName with
// terminal="true" gives EXEC_FUNCTION_TERMINAL.
QString ExecKind(const QString& element, const QString& terminal)
{
    const QString suffix = terminal == QLatin1String("true") ? QStringLiteral("_TERMINAL") : QString();
    if (element == QLatin1String("ProcessName"))
        return QStringLiteral("EXEC_PROCESS") + suffix;
    return QStringLiteral("EXEC_FUNCTION") + suffix;
}

// Expects the reader on a Tool start element and reads only its direct children. It returns with
// the reader on the Tool end tag, so ReadCatalog's loop can go on to the next sibling.
CatalogEntry ReadToolEntry(QXmlStreamReader& reader)
{
    CatalogEntry entry;
    entry.uid = reader.attributes().value(QLatin1String("uid")).toInt();
    // Default for a tool with no ProcessName, FunctionName or NoOperation child. If several such
    // children appear, the last one wins.
    entry.execKind = QStringLiteral("EXEC_PROCESS");
    while (reader.readNextStartElement()) {
        const QString element = reader.name().toString();
        if (element == QLatin1String("ProcessName") || element == QLatin1String("FunctionName")) {
            // The terminal attribute must be read before readElementText, which moves the reader
            // past the start element.
            entry.execKind = ExecKind(element, reader.attributes().value(QLatin1String("terminal")).toString());
            // readElementText consumes up to and including the end tag, so the loop resumes at the
            // next sibling.
            entry.program = reader.readElementText();
        } else if (element == QLatin1String("NoOperation")) {
            entry.execKind = QStringLiteral("EXEC_NONE");
            // The content of NoOperation is not read, only skipped, so the reader stays in step
            // with the Tool's children.
            reader.skipCurrentElement();
        } else if (element == QLatin1String("Name")) {
            entry.name = reader.readElementText();
        } else if (element == QLatin1String("GroupType")) {
            entry.group = reader.readElementText();
        } else if (element == QLatin1String("Icon")) {
            entry.icon = reader.readElementText();
        } else {
            // Any other child, together with everything nested in it, is skipped whole, so none of
            // it reaches the entry.
            reader.skipCurrentElement();
        }
    }
    return entry;
}

// Reads the catalog's top-level entries; an empty error text means success.
QList<CatalogEntry> ReadCatalog(QString* error)
{
    // Entries read before a parse error are still returned together with the error text.
    QList<CatalogEntry> entries;
    QFile file(catalogPath);
    // error must point at a string. It is written only on failure, so the caller has to pass an
    // empty one for isEmpty to mean success.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return entries;
    }
    QXmlStreamReader reader(&file);
    // The first start element must be the Tools root; any other root stops reading with no
    // entries.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("Tools")) {
        *error = QStringLiteral("root element is not Tools");
        return entries;
    }
    // Walks the children of Tools. readNextStartElement returns false at the Tools end tag or on a
    // parse error, and the error case is reported below.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Tool")) {
            entries.append(ReadToolEntry(reader));
        } else if (reader.name() == QLatin1String("Break")) {
            // The separator keeps uid -1, which is how Tools() and catalogOrderWithBreaks tell it
            // apart from a tool.
            CatalogEntry separator;
            separator.breakType = reader.attributes().value(QLatin1String("type")).toString();
            entries.append(separator);
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    // Reading on past the root's end tag makes the reader check the rest of the document, so a
    // second root or trailing junk is reported as an error.
    reader.readNext();
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();
    if (reader.hasError())
        *error = QStringLiteral("line %1, column %2: %3")
                     .arg(reader.lineNumber())
                     .arg(reader.columnNumber())
                     .arg(reader.errorString());
    return entries;
}

// Keeps tools in catalog order and drops breaks, so an index into the result is a position among
// tools alone. For example, with a leading Break followed by uid 1, uid 1 sits at position 0.
QList<CatalogEntry> Tools(const QList<CatalogEntry>& entries)
{
    QList<CatalogEntry> tools;
    for (const CatalogEntry& entry : entries) {
        if (entry.uid >= 0)
            tools.append(entry);
    }
    return tools;
}

} // namespace

// QtTest runs initTestCase before the other slots, so entries is filled once and every later slot
// reads the same list.
class TestEmbeddedCatalog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void catalogOrderWithBreaks();
    void tool_data();
    void tool();
    void namedIconsAreResources();
    void valueTextsCarryNoPadding();

private:
    // Every top-level entry, breaks included, in file order.
    QList<CatalogEntry> entries;
};

void TestEmbeddedCatalog::initTestCase()
{
    QString error;
    entries = ReadCatalog(&error);
    // A failure here stops the whole run, because QtTest skips the remaining test functions when
    // initTestCase fails.
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestEmbeddedCatalog::catalogOrderWithBreaks()
{
    // Each tool contributes its uid and each break contributes "|" followed by its type. An
    // untyped break therefore shows as a bare "|", and a Volume break as "|Volume".
    QStringList order;
    for (const CatalogEntry& entry : entries) {
        order.append(entry.uid >= 0 ? QString::number(entry.uid)
                                    : QStringLiteral("|") + entry.breakType);
    }
    // Blocks of uids separated by untyped breaks, then a Volume break before uid 17 and a File
    // break at the end.
    const QString expected = QStringLiteral(
        "| 1 2 3 4 5 29 22 | 6 7 8 9 30 10 11 | 12 13 14 15 16 28 25 26 27 |Volume 17 18 20 23 24 19 |File");
    QCOMPARE(order.join(QLatin1Char(' ')), expected);
    // 29 matches the count of uids in the expected string: 7 + 7 + 9 + 6.
    QCOMPARE(Tools(entries).size(), 29);
}

void TestEmbeddedCatalog::tool_data()
{
    // Index among tools only, with breaks excluded, matching how tool() indexes Tools(entries).
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("uid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("execKind");
    QTest::addColumn<QString>("group");

    const QString process = QStringLiteral("EXEC_PROCESS");
    const QString terminal = QStringLiteral("EXEC_PROCESS_TERMINAL");
    const QString function = QStringLiteral("EXEC_FUNCTION");
    const QString functionTerminal = QStringLiteral("EXEC_FUNCTION_TERMINAL");
    const QString none = QStringLiteral("EXEC_NONE");
    // position is captured by reference and post-incremented for each row, so rows must be listed
    // in catalog order. Inserting one row shifts the position of every row after it.
    int position = 0;
    auto row = [&](int uid, const char* name, const char* program, const QString& execKind, const char* group) {
        // Row tags read as "uid name", for example "4 Mosaic Override".
        QTest::addRow("%d %s", uid, name) << position++ << uid << QString::fromUtf8(name)
                                          << QString::fromUtf8(program) << execKind << QString::fromUtf8(group);
    };
    row(1, "FFT", "qv-fft", process, "Mosaic");
    row(2, "Translation Refinement", "qv-refine-translate", process, "Mosaic");
    row(3, "Grid Refinement", "qv-refine-grid", process, "Mosaic");
    // Mosaic Override uses NoOperation, so it has no program and its kind is EXEC_NONE.
    row(4, "Mosaic Override", "", none, "Mosaic");
    row(5, "Assemble into image", "qv-assemble", process, "Mosaic");
    row(29, "Assemble into Idx", "qv-assemble", process, "Mosaic");
    row(22, "Assemble into tiles", "qv-assemble", process, "Mosaic");
    row(6, "QV Stos Brute", "qv-stos-brute", process, "Section");
    row(7, "QV Stos Grid", "qv-stos-grid", process, "Section");
    row(8, "QV Add Transforms", "qv-add-transforms", process, "Section");
    row(9, "QV Stom", "qv-stom", process, "Section");
    row(30, "QV Stom to Idx", "qv-stom", process, "Section");
    row(10, "Stos Override", "", none, "Section");
    row(11, "Snapshot", "TakeSliceSnapshot", function, "Save");
    row(12, "QV Blob", "qv-blob", process, "Image");
    row(13, "QV Clahe", "qv-clahe", process, "Image");
    row(14, "Histogram Equalization", "he.py", terminal, "Image");
    row(15, "Average All Channels", "combine_images.py", terminal, "Image");
    row(16, "MIP All Channels", "mip_images.py", terminal, "Image");
    row(28, "Prune Images", "qv-prune", process, "Image");
    row(25, "MIP Per Channel", "mip_images.py", terminal, "Image");
    row(26, "Bottom-to-Top MIP", "weight_mip.py", terminal, "Image");
    row(27, "Top-to-Bottom MIP", "weight_mip.py", terminal, "Image");
    row(17, "Build Pyramid", "BuildPyramid", functionTerminal, "Volume");
    row(18, "Select Channel/Downsample...", "ChannelSelect", function, "Select");
    row(20, "Import", "SmartImport", functionTerminal, "File");
    row(23, "Reimport", "SmartImport", function, "File");
    row(24, "Export", "ExportResults", function, "File");
    row(19, "Export Tovrin Xml", "WriteTovrinXml", function, "File");
}

void TestEmbeddedCatalog::tool()
{
    QFETCH(int, position);
    QFETCH(int, uid);
    QFETCH(QString, name);
    QFETCH(QString, program);
    QFETCH(QString, execKind);
    QFETCH(QString, group);

    const QList<CatalogEntry> tools = Tools(entries);
    // Stops before tools.at can go out of range when the catalog holds fewer tools than there are
    // rows.
    QVERIFY(position < tools.size());
    const CatalogEntry& entry = tools.at(position);
    QCOMPARE(entry.uid, uid);
    QCOMPARE(entry.name, name);
    QCOMPARE(entry.program, program);
    QCOMPARE(entry.execKind, execKind);
    QCOMPARE(entry.group, group);
}

void TestEmbeddedCatalog::namedIconsAreResources()
{
    // The icon of "no tool" is not named by any entry but lives beside the others.
    QStringList icons{QStringLiteral(":/icons/icon1.png")};
    // uid 4 is the one tool that must name no icon; every other tool must name one, and the
    // failure message is the tool's name.
    for (const CatalogEntry& entry : Tools(entries)) {
        if (entry.uid == 4)
            QVERIFY2(entry.icon.isEmpty(), "the mosaic override names no icon");
        else
            QVERIFY2(!entry.icon.isEmpty(), qPrintable(entry.name));
        if (!entry.icon.isEmpty())
            icons.append(entry.icon);
    }
    // Each icon is loaded through QImage from its resource path. A null image means the resource
    // is absent or cannot be decoded.
    for (const QString& icon : icons) {
        const QImage image(icon);
        QVERIFY2(!image.isNull(), qPrintable(icon));
    }
}

void TestEmbeddedCatalog::valueTextsCarryNoPadding()
{
    // The text right after an element's start tag becomes a value (a name, a
    // line edit's initial text, an input box's selection), so layout white
    // space may only follow the tags whose own text is never read.
    const QSet<QString> containers{QStringLiteral("Tools"), QStringLiteral("Tool"),
                                   QStringLiteral("Argument"), QStringLiteral("Checkbox")};
    QFile file(catalogPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&file);
    // Name of the start element just read; it is emptied after any other token. Only text coming
    // directly after a non-container start tag is therefore checked.
    QString element;
    qint64 line = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // In <Name>FFT</Name>, the text "FFT" follows the Name start tag and is checked. Text
        // after an end tag, or after a container tag such as Tool, is not.
        if (token == QXmlStreamReader::Characters && !element.isEmpty()) {
            const QString text = reader.text().toString();
            QVERIFY2(text == text.trimmed(),
                     qPrintable(QStringLiteral("%1 on line %2 starts or ends with white space").arg(element).arg(line)));
        }
        // Cleared on every token, so the check applies only to the first token after a start tag.
        element.clear();
        if (token == QXmlStreamReader::StartElement && !containers.contains(reader.name().toString())) {
            element = reader.name().toString();
            // The start tag's line is kept for the failure message, since the reader has moved on
            // by the time the text is seen.
            line = reader.lineNumber();
        }
    }
    // atEnd also becomes true on a parse error, so the loop ends at the first error and this check
    // reports it.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
}

QTEST_GUILESS_MAIN(TestEmbeddedCatalog)
#include "tst_embeddedcatalog.moc"
