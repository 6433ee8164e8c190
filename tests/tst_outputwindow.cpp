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
    void outputShownAsPlainText();

private:
    QString ReadLog(const QString& path) const;

    std::unique_ptr<VolumeFixture> fixture;
    OutputInformation* output = nullptr;
    QString workingDir;
};

void TestOutputWindow::init()
{
    workingDir = QDir::currentPath();
    fixture = std::make_unique<VolumeFixture>();
    output = OutputInformation::Instance();
}

void TestOutputWindow::cleanup()
{
    QDir::setCurrent(workingDir);
    fixture.reset();
    debug = false;
    debugLocation = "DebugInfo.txt";
}

QString TestOutputWindow::ReadLog(const QString& path) const
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

void TestOutputWindow::logBannerAndMessages()
{
    const QString path = fixture->Root().absoluteFilePath("TestLog.txt");
    const QString banner = "\n\n" + QString(51, '*') + "\nSetting Output Information\n\n";
    output->SetLogFile(path);
    fixture->gui->OutputMessage("first");
    fixture->gui->OutputMessage(" second\n");
    output->SetLogFile(path);
    QCOMPARE(ReadLog(path), banner + "first second\n" + banner);
}

void TestOutputWindow::debugLogDefaultsToDebugInfo()
{
    QDir::setCurrent(fixture->Root().absolutePath());
    debug = true;
    debugLocation.clear();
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
    QCoreApplication::sendEvent(output, &event);
    QVERIFY(!event.isAccepted());
    QVERIFY(!output->poppedOut);
    QVERIFY(fixture->gui->toolResultsLayout->indexOf(output->topGroupBox) >= 0);
}

void TestOutputWindow::outputShownAsPlainText()
{
    output->Setup();
    output->outputWindow->resize(400, 400);
    fixture->gui->OutputMessage("<a href=\"x\">link</a><b>bold</b>\n");
    QCOMPARE(output->outputWindow->textFormat(), Qt::PlainText);
    QVERIFY(output->outputWindow->text().contains("<a href=\"x\">link</a>"));
}

QTEST_MAIN(TestOutputWindow)
#include "tst_outputwindow.moc"
