/*
 * Qt Test suite without a GUI for ProgressParser's static helpers and for FormatRichText and
 * PlainTip, each checked purely as input against output. ProgressParser reads Tool Percentage and
 * Task Percentage lines from a tool's output into a fraction and cuts raw output at a null byte.
 * It also gives the percentage text and colour, finds a Vorl command span, and trims the output
 * log. The last two tests check that text from files is escaped before Qt shows it as rich text or
 * a tool tip.
 */
#include "workbench/formatrichtext.h"
#include "workbench/progressparser.h"

#include <QTest>
#include <QTextDocument>

// The progress-line protocol of external tools and the texts shown for it.
class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void fromOutput_data();
    void fromOutput();
    void textOf();
    void percentText_data();
    void percentText();
    void commandSpan_data();
    void commandSpan();
    void trimmed_data();
    void trimmed();
    void richText();
    void plainTip_data();
    void plainTip();
};

void TestProgress::fromOutput_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("lastBefore");
    QTest::addColumn<double>("progress");
    QTest::addColumn<double>("lastAfter");
    QTest::newRow("tool line") << "Tool Percentage: 0.25\n" << 0.0 << 0.25 << 0.25;
    QTest::newRow("tool line at the end") << "x\nTool Percentage: 0.5" << 0.0 << 0.5 << 0.5;
    QTest::newRow("task line") << "Task Percentage: 0.5        Total:     0.4     \n" << 0.2 << 0.3 << 0.2;
    QTest::newRow("task after tool in one read")
        << "Tool Percentage: 0.2\nTask Percentage:     0.5    Total:     0.4" << 0.0 << 0.3 << 0.2;
    QTest::newRow("no progress") << "hello\n" << 0.7 << 0.0 << 0.7;
    QTest::newRow("unreadable number") << "Tool Percentage: half\n" << 0.7 << 0.0 << 0.7;
    QTest::newRow("unreadable task field") << "Task Percentage: abc        Total:     0.4" << 0.2 << 0.0 << 0.2;
    QTest::newRow("first of two lines") << "Tool Percentage: 0.1\nTool Percentage: 0.9\n" << 0.0 << 0.1 << 0.1;
    QTest::newRow("carriage return ends a line") << "Tool Percentage: 0.4\rTool Percentage: 0.6\r" << 0.0 << 0.4
                                                 << 0.4;
    QTest::newRow("percent, not fraction") << "Tool Percentage: 150\n" << 0.7 << 0.0 << 0.7;
    QTest::newRow("above one") << "Tool Percentage: 1.5\n" << 0.7 << 0.0 << 0.7;
    QTest::newRow("negative") << "Tool Percentage: -0.1\n" << 0.7 << 0.0 << 0.7;
    QTest::newRow("NaN") << "Tool Percentage: nan\n" << 0.7 << 0.0 << 0.7;
    QTest::newRow("infinity") << "Tool Percentage: inf\n" << 0.7 << 0.0 << 0.7;
    QTest::newRow("task total above one") << "Task Percentage: 0.5        Total:     2.0" << 0.2 << 0.0 << 0.2;
    QTest::newRow("task step NaN") << "Task Percentage: nan        Total:     0.4" << 0.2 << 0.0 << 0.2;
}

void TestProgress::fromOutput()
{
    QFETCH(QString, text);
    QFETCH(double, lastBefore);
    QFETCH(double, progress);
    QFETCH(double, lastAfter);
    double last = lastBefore;
    QCOMPARE(ProgressParser::FromOutput(text, &last), progress);
    QCOMPARE(last, lastAfter);
}

void TestProgress::textOf()
{
    // Output is cut at the first null byte, so abc, a null, then def reads as abc.
    QCOMPARE(ProgressParser::TextOf(QByteArray("abc\0def", 7)), QString("abc"));
    QCOMPARE(ProgressParser::TextOf(QByteArray("plain")), QString("plain"));
}

// Percentages round to nearest, so 3/7 shows 43%, yet a fraction below one shows 99% rather than
// 100%. The colour differs at zero, in between and at exactly one; with the error argument true it
// is FF0000 whatever the fraction.
void TestProgress::percentText_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::newRow("zero") << 0.0 << "0%" << "000000";
    QTest::newRow("quarter") << 0.25 << "25%" << "3366FF";
    QTest::newRow("three of seven") << 3.0 / 7 << "43%" << "3366FF";
    QTest::newRow("almost done") << 0.997 << "99%" << "3366FF";
    QTest::newRow("done") << 1.0 << "100%" << "009933";
}

void TestProgress::percentText()
{
    QFETCH(double, fraction);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    QCOMPARE(ProgressParser::PercentText(fraction), text);
    QCOMPARE(ProgressParser::Colour(fraction, false), colour);
    QCOMPARE(ProgressParser::Colour(fraction, true), QString("FF0000"));
}

// The span runs from the first opening Vorl tag through the first closing tag after it, both
// included; it is empty when no closing tag follows an opening one.
void TestProgress::commandSpan_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("span");
    QTest::newRow("one command") << "out <Vorl a=\"1\"><Show/></Vorl> tail" << "<Vorl a=\"1\"><Show/></Vorl>";
    QTest::newRow("first of two") << "<Vorl>1</Vorl><Vorl>2</Vorl>" << "<Vorl>1</Vorl>";
    QTest::newRow("unterminated") << "<Vorl>1" << "";
    QTest::newRow("end before start") << "</Vorl><Vorl>" << "";
    QTest::newRow("none") << "plain" << "";
}

void TestProgress::commandSpan()
{
    QFETCH(QString, text);
    QFETCH(QString, span);
    QCOMPARE(ProgressParser::CommandSpan(text), span);
}

// current and text are joined, carriage returns end lines, and only the last keep pieces split at
// newlines are kept, so a trailing newline leaves an empty last piece. Each line keeps its newest
// 500 characters: 400 a and 400 b keep 100 a and 400 b, and 600 c keep 500.
void TestProgress::trimmed_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QString>("result");
    QTest::newRow("fits") << "a\n" << "b\n" << 8 << "a\nb\n";
    QTest::newRow("keeps the last lines") << "1\n2\n3\n4\n5\n6\n7\n8\n9\n" << "10\n" << 8 << "4\n5\n6\n7\n8\n9\n10\n";
    QTest::newRow("nothing fits") << "a" << "b\nc" << 0 << "";
    QTest::newRow("no newline") << "a" << "b" << 0 << "ab";
    QTest::newRow("carriage returns end lines") << "" << "1%\r2%\r\n3%\r" << 2 << "3%\n";
    QTest::newRow("long line keeps its newest characters")
        << QString(400, 'a') << QString(400, 'b') + "\n" + QString(600, 'c') << 8
        << QString(100, 'a') + QString(400, 'b') + "\n" + QString(500, 'c');
}

void TestProgress::trimmed()
{
    QFETCH(QString, current);
    QFETCH(QString, text);
    QFETCH(int, keep);
    QFETCH(QString, result);
    QCOMPARE(ProgressParser::Trimmed(current, text, keep), result);
}

void TestProgress::richText()
{
    // Weight -1 adds no font-weight, while 600 adds font-weight:600 to the paragraph style.
    const QString text = FormatRichText(26, "3366FF", -1, "25%");
    QVERIFY(text.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\""));
    QVERIFY(text.endsWith("text-indent:0px;\"><span style=\" font-size:26pt; color:#3366FF;\">25%</span></p></body></html>"));
    QVERIFY(FormatRichText(10, "000000", 600, "Mosaic").contains("text-indent:0px;font-weight:600;\"><span"));
    // A volume's name comes from its file: shown as it is, never parsed.
    QVERIFY(FormatRichText(12, "000000", 600, "<img src=\"/dev/zero\"> & co")
                .endsWith("color:#000000;\">&lt;img src=&quot;/dev/zero&quot;&gt; &amp; co</span></p></body></html>"));
}

void TestProgress::plainTip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("unchanged");
    QTest::newRow("a tool's name") << "Grid Refinement" << true;
    QTest::newRow("a comparison") << "a < b" << true;
    QTest::newRow("an image") << "<img src=\"/nowhere/picture.png\">" << false;
    QTest::newRow("markup, then lines") << "<b>bold</b> & more\nsecond line" << false;
}

// A tool tip from a catalog file reads as the file has it: plain text stays
// as it is; one Qt would read as markup shows its characters.
void TestProgress::plainTip()
{
    QFETCH(QString, text);
    QFETCH(bool, unchanged);
    const QString tip = PlainTip(text);
    // Plain text must come back unchanged; otherwise the tip is rendered as HTML and must read
    // back as the original characters, whatever escaping was chosen.
    if (unchanged) {
        QCOMPARE(tip, text);
        return;
    }
    QTextDocument shown;
    shown.setHtml(tip);
    QCOMPARE(shown.toPlainText(), text);
}

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
