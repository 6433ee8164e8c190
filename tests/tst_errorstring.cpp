/*
 * Checks ErrorString, which turns an error code into a message template: codes 0 to 9 give fixed
 * texts with or without a QObject context, codes outside that range throw the report as a QString,
 * and the %1 and %2 placeholders are left for QString::arg to fill.
 */
#include "volume/errorstring.h"

#include <QObject>
#include <QTest>

class TestErrorString : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void outOfRangeThrows_data();
    void outOfRangeThrows();
    void filledPlaceholders();
};

// Codes 0 to 9 run without gaps, so the 10 and -1 in outOfRangeThrows_data are the first values
// past each end.
void TestErrorString::texts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("COPY_FAILED") << 0 << "Oh no!  Failed to copy %1.";
    QTest::newRow("CREATE_DIR_FAILED") << 1 << "Oh no!  Failed to create directory %1";
    QTest::newRow("INVALID_XML_SLICE") << 2 << "Invalid xml slice format.";
    QTest::newRow("NO_VOLUME") << 3 << "No volume loaded!  Create a new volume or load an existing one.";
    QTest::newRow("TOOL_NOT_FOUND") << 4 << "Tool type %1 not found!  Does the tool exist in your tool list?";
    QTest::newRow("INVALID_SLICE") << 5 << "Invalid slice %1.  Slice will not be used.";
    QTest::newRow("FILE_NOT_FOUND") << 6 << "File not found!  \n%1 \n%2";
    QTest::newRow("DIR_NOT_FOUND") << 7 << "Directory not found!  \n%1 \n%2";
    QTest::newRow("OPEN_READ_FAILED") << 8 << "Oh no!  Could not open %1 for reading.";
    QTest::newRow("OPEN_WRITE_FAILED") << 9 << "Oh no!  Could not open %1 for writing.";
}

void TestErrorString::texts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QObject context;
    QCOMPARE(ErrorString(nullptr, code), text);
    QCOMPARE(ErrorString(&context, code), text);
}

void TestErrorString::outOfRangeThrows_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("10") << 10 << "Wait!  The given string type 10 doesn't exist.";
    QTest::newRow("-1") << -1 << "Wait!  The given string type -1 doesn't exist.";
}

void TestErrorString::outOfRangeThrows()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    // Only a thrown QString is caught; a value of any other type leaves the test function and
    // fails it.
    try {
        ErrorString(nullptr, code);
        QFAIL("no exception");
    } catch (const QString& thrown) {
        QCOMPARE(thrown, text);
    }
}

void TestErrorString::filledPlaceholders()
{
    QCOMPARE(ErrorString(nullptr, TOOL_NOT_FOUND).arg(12),
             QString("Tool type 12 not found!  Does the tool exist in your tool list?"));
    // arg fills only the lowest-numbered placeholder, so one call leaves %2 standing; a second arg
    // with an empty string removes it and keeps the newline before it.
    QCOMPARE(ErrorString(nullptr, FILE_NOT_FOUND).arg("/a/b"), QString("File not found!  \n/a/b \n%2"));
    QCOMPARE(ErrorString(nullptr, FILE_NOT_FOUND).arg("/a/b").arg(QString()),
             QString("File not found!  \n/a/b \n"));
}

QTEST_GUILESS_MAIN(TestErrorString)
#include "tst_errorstring.moc"
