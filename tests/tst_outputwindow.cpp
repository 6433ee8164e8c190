/*
 * Each check works on the OutputInformation instance while a new fixture supplies the main window.
 * The tests cover the log file and its banner, the cancel buttons, docking and popping out, the
 * text view and the main window's progress display. init saves the working directory, and cleanup
 * restores it along with the global debug and debugLocation values, which some tests change.
 */
#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "workbench/settingsvalues.h"

#include <QCloseEvent>
#include <QTest>

#include <memory>

// The output window: its log file, its cancel buttons and its placement.
class TestOutputWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void logBannerAndMessages();
    void debugLogDefaultsToDebugInfo();
    void cancelButtonsFollowTheBatch_data();
    void cancelButtonsFollowTheBatch();
    void closingThePoppedOutWindowDocksIt();
    void cancelButtonsShowTheirWholeText_data();
    void cancelButtonsShowTheirWholeText();
    void outputShownAsPlainText();
    void outputWithoutLineBreaksStaysBounded_data();
    void outputWithoutLineBreaksStaysBounded();
    void progressIgnoresWhatIsNoFraction_data();
    void progressIgnoresWhatIsNoFraction();

private:
    QString ReadLog(const QString& path) const;

    std::unique_ptr<VolumeFixture> fixture;
    OutputInformation* output = nullptr;
    QString workingDir;
};

void TestOutputWindow::init()
{
    // Saved because debugLogDefaultsToDebugInfo moves the current directory into the fixture's
    // root; cleanup moves back before it resets the fixture.
    workingDir = QDir::currentPath();
    fixture = std::make_unique<VolumeFixture>();
    output = OutputInformation::Instance();
}

void TestOutputWindow::cleanup()
{
    QDir::setCurrent(workingDir);
    fixture.reset();
    // These undo what debugLogDefaultsToDebugInfo sets, so later tests see debug off and the
    // default file name.
    debug = false;
    debugLocation = "DebugInfo.txt";
}

QString TestOutputWindow::ReadLog(const QString& path) const
{
    QFile file(path);
    // The result of open is not checked: a file that cannot be read gives an empty string, which
    // then fails the comparison.
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

void TestOutputWindow::logBannerAndMessages()
{
    const QString path = fixture->Root().absoluteFilePath("TestLog.txt");
    // The banner is two line breaks, 51 asterisks, the title line and a blank line; each call to
    // SetLogFile writes it.
    const QString banner = "\n\n" + QString(51, '*') + "\nSetting Output Information\n\n";
    output->SetLogFile(path);
    fixture->gui->OutputMessage("first");
    fixture->gui->OutputMessage(" second\n");
    // Setting the same path again appends to the file: the expected text holds both banners around
    // the messages. "first" and " second\n" are joined with no line break added between them.
    output->SetLogFile(path);
    QCOMPARE(ReadLog(path), banner + "first second\n" + banner);
}

void TestOutputWindow::debugLogDefaultsToDebugInfo()
{
    QDir::setCurrent(fixture->Root().absolutePath());
    debug = true;
    debugLocation.clear();
    // With debug on and an empty debugLocation, Setup falls back to DebugInfo.txt. The file is
    // created relative to the current directory, which here is the fixture's root.
    output->Setup();
    QCOMPARE(debugLocation, QString("DebugInfo.txt"));
    QVERIFY(fixture->Root().exists("DebugInfo.txt"));
}

void TestOutputWindow::cancelButtonsFollowTheBatch_data()
{
    QTest::addColumn<bool>("several");
    QTest::newRow("one task") << false;
    QTest::newRow("several tasks") << true;
}

void TestOutputWindow::cancelButtonsFollowTheBatch()
{
    QFETCH(bool, several);
    output->Setup();
    // The single cancel button shows in both rows; the batch button shows only when several tasks
    // run.
    output->ProcessStarted(several);
    QVERIFY(!output->cancelButton->isHidden());
    QCOMPARE(!output->cancelBatchButton->isHidden(), several);
    QVERIFY(output->processStarted);
    output->ProcessComplete();
    QVERIFY(output->cancelButton->isHidden());
    QVERIFY(output->cancelBatchButton->isHidden());
}

void TestOutputWindow::closingThePoppedOutWindowDocksIt()
{
    output->Setup();
    output->Toggle();
    QVERIFY(output->poppedOut);
    QVERIFY(output->isVisible());
    QCloseEvent event;
    // A close event sent to the popped-out window is left unaccepted, and the window docks back
    // into toolResultsLayout.
    QCoreApplication::sendEvent(output, &event);
    QVERIFY(!event.isAccepted());
    QVERIFY(!output->poppedOut);
    QVERIFY(fixture->gui->toolResultsLayout->indexOf(output->topGroupBox) >= 0);
}

void TestOutputWindow::cancelButtonsShowTheirWholeText_data()
{
    QTest::addColumn<bool>("docked");
    QTest::newRow("docked") << true;
    QTest::newRow("popped out") << false;
}

void TestOutputWindow::cancelButtonsShowTheirWholeText()
{
    QFETCH(bool, docked);
    output->Setup();
    // One Toggle pops the window out; the docked row toggles a second time to dock it again.
    output->Toggle();
    if (docked)
        output->Toggle();
    QCOMPARE(output->poppedOut, !docked);
    for (QPushButton* button : {output->cancelButton, output->cancelBatchButton}) {
        QVERIFY2(button->minimumWidth() >= button->sizeHint().width(), qPrintable(button->text()));
        // Equal minimum and maximum widths fix each button at a width that holds its whole text.
        QCOMPARE(button->minimumWidth(), button->maximumWidth());
    }
    // Both buttons fit into the docked box beside each other.
    if (docked) {
        QVERIFY(output->bottomGroupBox->maximumWidth() >= output->bottomGroupBox->minimumSizeHint().width());
        QVERIFY(output->bottomGroupBox->maximumWidth() >= 180);
        QCOMPARE(output->topGroupBox->maximumWidth(), output->bottomGroupBox->maximumWidth());
    }
}

void TestOutputWindow::outputShownAsPlainText()
{
    output->Setup();
    output->outputWindow->resize(400, 400);
    fixture->gui->OutputMessage("<a href=\"x\">link</a><b>bold</b>\n");
    QCOMPARE(output->outputWindow->textFormat(), Qt::PlainText);
    QVERIFY(output->outputWindow->text().contains("<a href=\"x\">link</a>"));
}

void TestOutputWindow::outputWithoutLineBreaksStaysBounded_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("last");
    QTest::newRow("no line break") << QString(4000, 'x') << QString();
    QTest::newRow("carriage-return progress") << "Tool Percentage: 0.5\r" << "Tool Percentage: 0.5";
    QTest::newRow("binary") << QString::fromLatin1(QByteArray(3000, '\xff')) << QString();
}

void TestOutputWindow::outputWithoutLineBreaksStaysBounded()
{
    QFETCH(QString, chunk);
    QFETCH(QString, last);
    output->Setup();
    output->outputWindow->resize(400, 400);
    // 500 chunks of 4000 characters make two million characters with no line break, yet the view
    // may keep at most 20,000 of them.
    for (int i = 0; i < 500; ++i)
        fixture->gui->OutputMessage(chunk);
    const QString shown = output->outputWindow->text();
    QVERIFY2(shown.size() <= 20 * 1000, qPrintable(QString::number(shown.size())));
    QVERIFY(!shown.contains('\r'));
    // A trailing carriage return ends a progress line: it is shown as the line followed by a line
    // break, and no carriage return is kept.
    if (!last.isEmpty())
        QVERIFY(shown.endsWith(last + "\n"));
}

void TestOutputWindow::progressIgnoresWhatIsNoFraction_data()
{
    QTest::addColumn<double>("fraction");
    QTest::newRow("above one") << 1.5;
    QTest::newRow("negative") << -0.25;
    QTest::newRow("NaN") << qQNaN();
    QTest::newRow("infinity") << qInf();
}

void TestOutputWindow::progressIgnoresWhatIsNoFraction()
{
    QFETCH(double, fraction);
    // A fraction of 0.25 sets the bar to 250, so the bar counts in thousandths. Each fraction
    // outside 0 to 1 must leave both 250 and the 25% label as they were.
    fixture->gui->SetToolProgress(0.25, false);
    const QString shown = fixture->gui->toolPercentLabel->text();
    fixture->gui->SetToolProgress(fraction, false);
    QCOMPARE(fixture->gui->progressBar->value(), 250);
    QCOMPARE(fixture->gui->toolPercentLabel->text(), shown);
    QVERIFY(shown.contains(">25%<"));
}

QTEST_MAIN(TestOutputWindow)
#include "tst_outputwindow.moc"
