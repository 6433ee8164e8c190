/*
 * Checks that XmlText writes byte for byte what an auto-formatting QXmlStreamWriter writes for the
 * same document, and that it refuses text wherever QXmlStreamWriter reports an error. Document
 * builds one fixed list of steps around a row's text. ByQXmlStreamWriter and ByXmlText replay
 * those steps on their writers, and the two slots compare what comes out. Failing rows also check
 * the index UnholdableAt gives and the escaped form Visible gives. They then check that a
 * replacing XmlText matches QXmlStreamWriter fed the text with each escape turned into U+FFFD.
 */
#include "volume/xmltext.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamWriter>

#include <functional>
#include <vector>

// The volume file's writer makes the bytes QXmlStreamWriter with
// auto-formatting makes, which every volume file so far was written with, and
// fails where it fails. Each text of a row is put in every place a volume
// file puts one: an attribute of an element with content, of an empty
// element and of one closed with nothing in it, an element's text, an empty
// text, and the end of elements left open; numbers go beside them.
class TestXmlText : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsQXmlStreamWriter_data();
    void sameBytesAsQXmlStreamWriter();
    void failsWhereQXmlStreamWriterFails_data();
    void failsWhereQXmlStreamWriterFails();

private:
    // One step of a document, given to both writers.
    struct Step
    {
        // Kind picks the call each writer gets: NUMBER reads `number` instead of `text`, and
        // CHARACTERS and END read no name.
        enum Kind { START, ATTRIBUTE, NUMBER, EMPTY, TEXT_ELEMENT, CHARACTERS, END } kind;
        QString name;
        QString text;
        // Only NUMBER steps read this, so other steps leave it at zero.
        qint64 number = 0;
    };
    static std::vector<Step> Document(const QString& text);
    // `failed` comes from hasError after the whole document, so it tells only whether any step
    // failed.
    static QByteArray ByQXmlStreamWriter(const std::vector<Step>& steps, bool* failed);
    // Empty with `failure` set when the writer throws; with `replace`, a
    // character that XML cannot hold stands as U+FFFD.
    static QByteArray ByXmlText(const std::vector<Step>& steps, QString* failure, bool replace = false);
};

std::vector<TestXmlText::Step> TestXmlText::Document(const QString& text)
{
    // Besides the row's text, a fixed value sits in some places, so the text is checked both next
    // to other attributes and on its own.
    return {
        {Step::START, "Volume", {}},
        {Step::TEXT_ELEMENT, "Name", text},
        {Step::START, "Channel", {}},
        {Step::ATTRIBUTE, "enabled", "true"},
        {Step::CHARACTERS, {}, text},
        {Step::END, {}, {}},
        {Step::TEXT_ELEMENT, "Pipeline", {}},
        {Step::START, "Section", {}},
        {Step::ATTRIBUTE, "name", text},
        {Step::ATTRIBUTE, "path", "0001/0001.SectionXml"},
        {Step::EMPTY, "Tool", {}},
        {Step::NUMBER, "id", {}, -1},
        {Step::NUMBER, "type", {}, 65536},
        {Step::ATTRIBUTE, "channels", text},
        {Step::START, "Slice", {}},
        {Step::ATTRIBUTE, "name", text},
        {Step::END, {}, {}},
        {Step::START, "Slice", {}},
        {Step::EMPTY, "ValidDirectories", {}},
        {Step::ATTRIBUTE, "downsamples", text},
        {Step::EMPTY, "Tool", {}},
        {Step::END, {}, {}},
        {Step::END, {}, {}},
        {Step::TEXT_ELEMENT, "TotalRuns", "0"},
        {Step::EMPTY, "Tool", {}},
        {Step::ATTRIBUTE, "id", text},
        // "Volume" stays open: ending the document closes it.
    };
}

QByteArray TestXmlText::ByQXmlStreamWriter(const std::vector<Step>& steps, bool* failed)
{
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    // Auto-formatting adds the line breaks and indentation that XmlText has to reproduce exactly.
    writer.setAutoFormatting(true);
    // The XML declaration comes first, so XmlText's output must begin with the same bytes.
    writer.writeStartDocument();
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::START:
            writer.writeStartElement(step.name);
            break;
        case Step::ATTRIBUTE:
            writer.writeAttribute(step.name, step.text);
            break;
        case Step::NUMBER:
            writer.writeAttribute(step.name, QString::number(step.number));
            break;
        case Step::EMPTY:
            writer.writeEmptyElement(step.name);
            break;
        case Step::TEXT_ELEMENT:
            writer.writeTextElement(step.name, step.text);
            break;
        case Step::CHARACTERS:
            writer.writeCharacters(step.text);
            break;
        case Step::END:
            writer.writeEndElement();
            break;
        }
    }
    // Closes every element still open, which here is only Volume.
    writer.writeEndDocument();
    *failed = writer.hasError();
    return content;
}

QByteArray TestXmlText::ByXmlText(const std::vector<Step>& steps, QString* failure, bool replace)
{
    XmlText writer;
    // Set before any step is given, so every text the writer receives is under this mode.
    if (replace)
        writer.ReplaceUnholdable();
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::START:
            writer.StartElement(step.name);
            break;
        case Step::ATTRIBUTE:
            writer.Attribute(step.name, step.text);
            break;
        case Step::NUMBER:
            // The number goes in as qint64, so XmlText's own formatting is compared with
            // QString::number, here for -1 and 65536.
            writer.Attribute(step.name, step.number);
            break;
        case Step::EMPTY:
            writer.EmptyElement(step.name);
            break;
        case Step::TEXT_ELEMENT:
            writer.TextElement(step.name, step.text);
            break;
        case Step::CHARACTERS:
            writer.Characters(step.text);
            break;
        case Step::END:
            writer.EndElement();
            break;
        }
    }
    // Steps are only gathered until here; a refusal surfaces as a thrown QString that begins with
    // the given prefix.
    try {
        return writer.Document(QStringLiteral("Cannot save: "));
    } catch (const QString& report) {
        *failure = report;
        // Nothing partial comes back on failure, which the failing test checks against an empty
        // array.
        return QByteArray();
    }
}

void TestXmlText::sameBytesAsQXmlStreamWriter_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QString("0001-0002");
    // A null string yields empty attribute values and empty element text.
    QTest::newRow("empty") << QString();
    QTest::newRow("markup") << QString("a<b>c&d\"e'f");
    QTest::newRow("entity look-alike") << QString("&amp;&#10;");
    // XML holds these three, so they must pass without error yet be written exactly as
    // QXmlStreamWriter writes them, in attributes and in text alike.
    QTest::newRow("tab, line feed, carriage return") << QString("a\tb\nc\rd");
    QTest::newRow("whitespace alone") << QString("\n");
    QTest::newRow("two bytes") << QString::fromUtf8("Schnitt \xc3\xa9");
    QTest::newRow("three bytes") << QString::fromUtf8("\xe5\x88\x87\xe7\x89\x87");
    // One character stored as two UTF-16 units must count as holdable and come out as a single
    // four-byte UTF-8 sequence.
    QTest::newRow("surrogate pair") << QString::fromUtf8("a\xf0\x9f\x94\xac" "b");
    // DEL and U+0085 are holdable and must not be refused.
    QTest::newRow("delete and C1") << QString::fromUtf8("a\x7f" "b\xc2\x85");
    // U+FFFD is the highest unit still holdable before the refused U+FFFE and U+FFFF.
    QTest::newRow("last before U+FFFE") << QString(QChar(0xfffd));
    // Checks that escaping stays in step after characters that take more than one byte.
    QTest::newRow("markup after non-ASCII") << QString::fromUtf8("\xc3\xa9<\xc3\xa9&");
}

void TestXmlText::sameBytesAsQXmlStreamWriter()
{
    QFETCH(QString, text);
    const std::vector<Step> steps = Document(text);
    // Starts true, so the check below passes only once hasError has been read as false.
    bool failed = true;
    const QByteArray expected = ByQXmlStreamWriter(steps, &failed);
    QVERIFY(!failed);
    QString failure;
    QCOMPARE(ByXmlText(steps, &failure), expected);
    QCOMPARE(failure, QString());
    // -1 means no unholdable unit, and Visible returns such text unchanged.
    QCOMPARE(XmlText::UnholdableAt(text), -1);
    QCOMPARE(XmlText::Visible(text), text);
}

// A report shows each character that XML cannot hold by its code, and a
// writer told to replace them writes U+FFFD in their place.
void TestXmlText::failsWhereQXmlStreamWriterFails_data()
{
    QTest::addColumn<QString>("text");
    // `at` is the UTF-16 index of the first unholdable unit; `visible` shows each such unit as a
    // backslash, u and four uppercase hex digits.
    QTest::addColumn<qsizetype>("at");
    QTest::addColumn<QString>("visible");
    const QString pair = QString::fromUtf8("\xf0\x9f\x94\xac");
    QTest::newRow("NUL") << QString(QChar(0)) + "a" << qsizetype(0) << "\\u0000a";
    QTest::newRow("vertical tab") << "a" + QString(QChar(0xb)) + "b" << qsizetype(1) << "a\\u000Bb";
    QTest::newRow("unit separator") << "a" + QString(QChar(0x1f)) << qsizetype(1) << "a\\u001F";
    QTest::newRow("U+FFFE") << "a" + QString(QChar(0xfffe)) << qsizetype(1) << "a\\uFFFE";
    QTest::newRow("U+FFFF") << "a" + QString(QChar(0xffff)) + "b" << qsizetype(1) << "a\\uFFFFb";
    // A lone surrogate, including a high one at the end with no partner, cannot be held.
    QTest::newRow("high surrogate alone") << "a" + QString(QChar(0xd83d)) + "b" << qsizetype(1) << "a\\uD83Db";
    QTest::newRow("high surrogate last") << "a" + QString(QChar(0xd83d)) << qsizetype(1) << "a\\uD83D";
    QTest::newRow("low surrogate alone") << "a" + QString(QChar(0xdd2c)) + "b" << qsizetype(1) << "a\\uDD2Cb";
    // A low unit before a high one is not a pair, so the index is 0 and both units are shown.
    QTest::newRow("pair reversed") << QString(QChar(0xdd2c)) + QString(QChar(0xd83d)) << qsizetype(0)
                                   << "\\uDD2C\\uD83D";
    // The pair fills indices 0 and 1, tab 2 and line feed 3, so U+0001 sits at 4; both pairs stay
    // as they are while U+0001 and U+0002 are escaped.
    QTest::newRow("after a pair, tab and line feed")
        << pair + "\t\n" + QString(QChar(0x1)) + pair + QString(QChar(0x2)) << qsizetype(4)
        << pair + "\t\n\\u0001" + pair + "\\u0002";
}

void TestXmlText::failsWhereQXmlStreamWriterFails()
{
    QFETCH(QString, text);
    const std::vector<Step> steps = Document(text);
    // Starts false, so the check needs hasError to report true.
    bool failed = false;
    ByQXmlStreamWriter(steps, &failed);
    QVERIFY(failed);
    QString failure;
    QCOMPARE(ByXmlText(steps, &failure), QByteArray());
    // The report is the prefix given to Document plus a fixed sentence, without the offending
    // character.
    QCOMPARE(failure, QString("Cannot save: it holds a character that an XML file cannot hold."));

    QFETCH(qsizetype, at);
    QFETCH(QString, visible);
    QCOMPARE(XmlText::UnholdableAt(text), at);
    QCOMPARE(XmlText::Visible(text), visible);
    QString replaced = visible;
    replaced.replace(QRegularExpression("\\\\u[0-9A-F]{4}"), QString(QChar(0xfffd)));
    failure.clear();
    QCOMPARE(ByXmlText(steps, &failure, true), ByQXmlStreamWriter(Document(replaced), &failed));
    QCOMPARE(failure, QString());
}

// Runs the tests under QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(TestXmlText)
#include "tst_xmltext.moc"
