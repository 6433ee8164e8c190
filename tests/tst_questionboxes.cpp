/*
 * Drives workbench commands and checks the question and warning boxes they raise by catching
 * UserDialogs requests instead of showing them. init builds a fresh VolumeFixture and installs a
 * handler that records each request and replies with the preset answer and the elsewhere path;
 * cleanup removes it. boxes_data gives one row per Box value, and boxes sets the answer, runs
 * Provoke, turns any pending ReportBoundary report into a failure, then compares the single
 * non-directory request with the row. fileTextShownAsText removes the handler and inspects the
 * real QMessageBox through ModalDriver.
 */
#include "fifowatchdog.h"
#include "modaldriver.h"
#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTest>

#include <memory>

// The boxes in which the workbench asks the user something or tells them
// something: the question, the buttons offered, the one Enter presses and the
// icon. Each is met through the command that shows it.
class TestQuestionBoxes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void boxes_data();
    void boxes();
    void fileTextShownAsText();

private:
    // Each value matches one row in boxes_data and one case in Provoke; the rows store it as int.
    enum Box {
        DELETE_SELECTION,
        UNSAVED_CHANGES,
        IMPORT_EXISTING,
        CANCEL_BATCH,
        NO_DEFAULT_PIPELINE,
        RELOCATED,
        VOLUME_FILE_ERROR
    };

    // Runs the command that shows `box`.
    void Provoke(Box box);
    void ProvokeCancelBatch();

    // Recreated in init and reset in cleanup, so every test function starts on a new volume.
    std::unique_ptr<VolumeFixture> fixture;
    // Another directory: one with data to import, or an empty one to
    // relocate to.
    std::unique_ptr<QTemporaryDir> elsewhere;
    // Outside the volume root, which must stay empty.
    QTemporaryDir logDir;
    // Every request the handler saw during the current test, in order, directory choices included.
    QList<UserDialogs::Request> requests;
    // The button the handler returns; boxes sets it from the row's reply column before provoking.
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
};

void TestQuestionBoxes::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    OutputInformation::Instance()->SetLogFile(logDir.filePath("TestLog.txt"));
    // A new directory per test: IMPORT_EXISTING writes an image into it, and every directory
    // choice is answered with its path.
    elsewhere = std::make_unique<QTemporaryDir>();
    requests.clear();
    // Drops any report left over from an earlier test so it cannot fail this one.
    ReportBoundary::ClearPending();
    // One handler serves both file choices and boxes: the reply carries a path and a button, and
    // each request type uses what it needs.
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        requests.append(request);
        UserDialogs::Answer reply;
        reply.path = elsewhere->path();
        reply.button = answer;
        return reply;
    });
}

void TestQuestionBoxes::cleanup()
{
    // The handler captures this and dereferences elsewhere, so it is removed before elsewhere is
    // reset.
    UserDialogs::SetHandler({});
    fixture.reset();
    elsewhere.reset();
    // Restores the mode that ProvokeCancelBatch switches to.
    runMode = RUN_NORMAL;
    ReportBoundary::ClearPending();
}

void TestQuestionBoxes::boxes_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<int>("reply");  // one that keeps the volume as it is, where there is a choice
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("icon");

    // Flags are combined and stored as int to fit the int columns; boxes compares them the same
    // way.
    const int yesNo = QMessageBox::Yes | QMessageBox::No;
    QTest::newRow("delete selection")
        << int(DELETE_SELECTION) << int(QMessageBox::No) << int(UserDialogs::Request::QUESTION)
        << "Delete Confirmation"
        << "Are you sure you want delete the selection?  This will permanently remove the images/slices from your "
           "computer, there is no way to undo this."
        << yesNo << int(QMessageBox::Yes) << int(QMessageBox::Question);
    // Cancel is the reply here, so MaybeSave returns false, which Provoke checks.
    QTest::newRow("unsaved changes")
        << int(UNSAVED_CHANGES) << int(QMessageBox::Cancel) << int(UserDialogs::Request::QUESTION) << "Vorl"
        << "The volume has unsaved changes."
        << int(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel) << int(QMessageBox::Save)
        << int(QMessageBox::Information);
    QTest::newRow("import existing data")
        << int(IMPORT_EXISTING) << int(QMessageBox::No) << int(UserDialogs::Request::QUESTION) << "Import Volume"
        << "The directory already contains data.  Would you like to automatically import this data?" << yesNo
        << int(QMessageBox::Yes) << int(QMessageBox::Question);
    QTest::newRow("cancel batch")
        << int(CANCEL_BATCH) << int(QMessageBox::Yes) << int(UserDialogs::Request::QUESTION) << "Cancel batch?"
        << "A previous tool failed.  Most tools rely on the success of previous tools,  Would you like to cancel the "
           "batch of tools? \n\nWarning: \n  Not doing so may cause other tools to crash"
        << yesNo << int(QMessageBox::Yes) << int(QMessageBox::Question);
    // Single-button warnings: the reply, the offered buttons and the default are all Ok.
    QTest::newRow("no default pipeline")
        << int(NO_DEFAULT_PIPELINE) << int(QMessageBox::Ok) << int(UserDialogs::Request::WARNING)
        << "No default pipeline found" << "A default pipeline is not defined.  Please create one to use this feature."
        << int(QMessageBox::Ok) << int(QMessageBox::Ok) << int(QMessageBox::Warning);
    QTest::newRow("relocated") << int(RELOCATED) << int(QMessageBox::Ok) << int(UserDialogs::Request::WARNING)
                               << "Success" << "Volume has been relocated." << int(QMessageBox::Ok)
                               << int(QMessageBox::Ok) << int(QMessageBox::Warning);
    QTest::newRow("volume file error")
        << int(VOLUME_FILE_ERROR) << int(QMessageBox::Ok) << int(UserDialogs::Request::WARNING) << "Import Error"
        << "Duplicate sections were found while loading the volume.  Ignoring all duplicates."
        << int(QMessageBox::Ok) << int(QMessageBox::Ok) << int(QMessageBox::Warning);
}

void TestQuestionBoxes::boxes()
{
    QFETCH(int, box);
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, icon);
    QFETCH(int, reply);
    // Set before Provoke because the handler reads answer while the command is running.
    answer = QMessageBox::StandardButton(reply);

    Provoke(Box(box));
    // A failed QVERIFY inside Provoke only returns from Provoke; this stops boxes as well.
    if (QTest::currentTestFailed())
        return;
    try {
        // Reports caught by ReportBoundary during the command are held, not thrown; rethrowing one
        // fails the test with its text.
        ReportBoundary::RethrowPending();
    } catch (const QString& report) {
        QFAIL(qPrintable(report));
    }

    // File choices before the box are not the box.
    QList<UserDialogs::Request> boxes;
    for (const UserDialogs::Request& request : std::as_const(requests)) {
        if (request.kind != UserDialogs::Request::DIRECTORY)
            boxes.append(request);
    }
    // Exactly one box per command; for example, a directory choice answered with elsewhere's path
    // is filtered out above and does not count.
    QCOMPARE(boxes.size(), 1);
    const UserDialogs::Request& shown = boxes.first();
    QCOMPARE(int(shown.kind), kind);
    QCOMPARE(shown.title, title);
    QCOMPARE(shown.text, text);
    QCOMPARE(int(shown.buttons), buttons);
    QCOMPARE(int(shown.defaultButton), defaultButton);
    QCOMPARE(int(shown.icon), icon);
}

void TestQuestionBoxes::Provoke(Box box)
{
    Volume* volume = fixture->volume;
    switch (box) {
    case DELETE_SELECTION: {
        QVERIFY(volume->New(fixture->Root().absolutePath()));
        // A section with an empty name, selected as a whole row so RemoveImage_Clicked has
        // something to delete.
        Section* section = volume->CreateSection(QString());
        fixture->gui->sliceTreeView->selectionModel()->select(volume->IndexOfNode(section),
                                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The reply is No, so the section must survive and the count stays at 1.
        fixture->gui->RemoveImage_Clicked();
        QCOMPARE(volume->sections.size(), 1);
        break;
    }
    case UNSAVED_CHANGES:
        QVERIFY(volume->New(fixture->Root().absolutePath()));
        // Forcing dirty makes MaybeSave ask; the Cancel reply makes it return false.
        volume->dirty = true;
        QVERIFY(!volume->MaybeSave());
        break;
    case IMPORT_EXISTING:
        // One image makes the directory non-empty; answering No must leave no import task queued.
        VolumeFixture::WriteImage(QDir(elsewhere->path()).absoluteFilePath("0001.png"));
        QVERIFY(volume->New(elsewhere->path()));
        QCOMPARE(fixture->gui->QueuedTaskCount(), 0);
        break;
    case CANCEL_BATCH:
        ProvokeCancelBatch();
        break;
    case NO_DEFAULT_PIPELINE:
        volume->RunDefaultPipeline();
        break;
    case RELOCATED:
        // Relocate's directory choice receives elsewhere's path, and afterwards the old root must
        // be gone.
        volume->Relocate();
        QVERIFY(!fixture->Root().exists());
        break;
    case VOLUME_FILE_ERROR: {
        // A volume file that lists the same section twice, pointing at a section file that exists,
        // so the load reports duplicates.
        const QDir root = fixture->Root();
        root.mkpath("0001");
        VolumeFixture::WriteFile(root.absoluteFilePath("0001/0001.SectionXml"), "<Section/>");
        const QByteArray section = "<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\"/>";
        VolumeFixture::WriteFile(root.absoluteFilePath("twice.VorlXml"),
                                 "<?xml version=\"1.0\"?>\n<Volume>" + section + section + "</Volume>\n");
        QVERIFY(volume->OpenVolume(root.absoluteFilePath("twice.VorlXml")));
        break;
    }
    }
}

// A failed task with another one waiting asks whether to go on; the failure's
// own error box is the normal run mode's, closed at once.
void TestQuestionBoxes::ProvokeCancelBatch()
{
    // Set explicitly so the failure's own box follows the normal run mode.
    runMode = RUN_NORMAL;
    // Lives for the whole function, so boxes raised while the batch runs are closed.
    ModalCloser closer;
    Tool* tool = fixture->AddTool(2, "Whole budget");
    tool->processName = "vorl_processtestapp";
    tool->numberOfThreads = -1;
    // The first process is told to exit with code 3 and so fails while "second" still waits in the
    // queue.
    fixture->gui->QueueProcess(VORL_PROCESSTESTAPP, {"--exit", "3"}, "broken", tool->GetAlias(0), {}, {});
    fixture->gui->QueueProcess(VORL_PROCESSTESTAPP, {}, "second", tool->GetAlias(0), {}, {});
    fixture->gui->RunQueue();
    QElapsedTimer timer;
    timer.start();
    // Polls in 20 ms slices until nothing runs or waits, failing after 20 s, so the queue and the
    // box can proceed.
    while (fixture->gui->HasRunningTasks() || fixture->gui->QueuedTaskCount() > 0) {
        QVERIFY2(!timer.hasExpired(20000), "the batch did not end");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// A received volume file names a section and the volume as markup whose
// image is a FIFO: the "Import Error" box shows the section's name as it is
// and closes without waiting on the FIFO, and the volume's name label shows
// its characters.
void TestQuestionBoxes::fileTextShownAsText()
{
    // Without the handler the workbench builds a real QMessageBox, which the driver below
    // inspects.
    UserDialogs::SetHandler({});
    const QString fifo = QDir(elsewhere->path()).absoluteFilePath(QStringLiteral("picture"));
    // Opening a FIFO for reading blocks until a writer appears, so any attempt to load this
    // "image" would hang.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString name = QStringLiteral("<img src=\"%1\">").arg(fifo);
    // Escaped so the markup survives in attribute and element text; after parsing, the name is the
    // raw <img> markup.
    const QString escaped = name.toHtmlEscaped();
    const QDir root = fixture->Root();
    VolumeFixture::WriteFile(root.absoluteFilePath("received.VorlXml"),
                             "<?xml version=\"1.0\"?>\n<Volume><Name>" + escaped.toUtf8() + "</Name><Section name=\""
                                 + escaped.toUtf8() + "\" path=\"0001/0001.SectionXml\" control=\"None\"/></Volume>\n");
    // Watches the FIFO and reports through Waited whether anything opened it.
    FifoWatchdog watchdog(fifo);
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    ModalDriver driver;
    // Records the box's title, text and format, then closes it with done(0) so OpenVolume can
    // continue.
    driver.When<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        box->done(0);
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(fixture->volume->OpenVolume(root.absoluteFilePath("received.VorlXml")));
    // Measured right after OpenVolume to compare against FifoWatchdog::patience below.
    const qint64 took = clock.elapsed();
    QCOMPARE(title, QStringLiteral("Import Error"));
    // The raw name contains "/", which is what triggers this message.
    QCOMPARE(text, QStringLiteral("The name \"%1\" may not contain \"/\", \"\\\" or \"..\".").arg(name));
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(fixture->gui->volumeLocation->textFormat(), Qt::PlainText);
    // The label's markup must hold the escaped name inside a span, so its characters are shown
    // rather than rendered as an image.
    QVERIFY(fixture->gui->volumeName->text().contains(QStringLiteral("\">%1</span>").arg(escaped)));
    QVERIFY2(!watchdog.Waited(), "the box waited on the FIFO");
    QVERIFY2(took < FifoWatchdog::patience, qPrintable(QStringLiteral("the box took %1 ms").arg(took)));
}

QTEST_MAIN(TestQuestionBoxes)
#include "tst_questionboxes.moc"
