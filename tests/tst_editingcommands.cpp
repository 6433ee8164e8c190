/*
 * Drives the main window's add-images, delete and add-slice-or-section commands against a fresh
 * volume that init builds for every test: two sections of two slices each, channels C01 and C02,
 * downsample 001. Dialogs never open. Answer installs a UserDialogs handler that records each
 * request in `requests` and returns fixed paths and a fixed button, so a test can check what was
 * asked and what changed on disk and in the model. TakeReport reads and clears the report a
 * command leaves pending at ReportBoundary. init and cleanup reset the shared lastDirHash,
 * sectionIsSlice and pending report so that no state passes from one test to the next.
 */
#include "fifowatchdog.h"
#include "hostilefixture.h"
#include "modaldriver.h"
#include "volumefixture.h"

#include "volume/errorstring.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/userdialogs.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QTest>

#include <memory>

// The volume editing commands of the main window: add images, delete the
// selection, add a slice or section; their dialogs answered headless.
class TestEditingCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addImagesNumbersEachDirectory();
    void addImagesNeedsSliceChannelAndDownsample_data();
    void addImagesNeedsSliceChannelAndDownsample();
    void cancelledFileDialogAddsNothing();
    void failedCopyUsesUpItsNumber();
    void sectionWithItsSliceTakesEachFileOnce();
    void hostileChosenFiles_data();
    void hostileChosenFiles();
    void listedImagesOutsideTheVolumeStayUntouched();
    void noVolumeIsReported_data();
    void noVolumeIsReported();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void deleteRefusedWhileTasksRun();
    void addSliceOrSection_data();
    void addSliceOrSection();

private:
    void Select(VolumeIndex* node);
    // The report the last command left, empty when none.
    static QString TakeReport();
    // Answers every dialog: `files` for a file choice, `button` for a
    // question; each request is kept.
    void Answer(const QStringList& files, QMessageBox::StandardButton button = QMessageBox::Yes);
    QStringList SourceImages(const QStringList& names);

    // Rebuilt by init for every test, so each test starts from a new volume root with no images.
    std::unique_ptr<VolumeFixture> fixture;
    // Created on the volume model before the sections and slices are added, so those insertions
    // are checked too; cleanup resets it before the fixture so it never outlives the model it
    // watches.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // A separate temporary directory holding the source files that the fake file dialog returns.
    QTemporaryDir sources;
    // Every dialog request the handler received since init cleared it, in order; an empty list
    // shows that a command refused before asking anything.
    QList<UserDialogs::Request> requests;
    // The two sections init creates, each with two slices; addSliceOrSection's expected names show
    // that they are 0001 and 0002.
    Section* first = nullptr;
    Section* second = nullptr;
};

void TestEditingCommands::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    // Attached before CreateSection and CreateSlice run, so the rows those calls insert are
    // checked as well.
    tester = std::make_unique<QAbstractItemModelTester>(fixture->volume);
    first = fixture->volume->CreateSection(QString());
    second = fixture->volume->CreateSection(QString());
    for (Section* section : {first, second}) {
        fixture->volume->CreateSlice(section, QString());
        fixture->volume->CreateSlice(section, QString());
    }
    fixture->volume->channelList = {"C01", "C02"};
    fixture->volume->downsampleList = {"001"};
    fixture->gui->RefreshDropdownDialogs();
    fixture->gui->SetSelectedChannels({"C01", "C02"});
    // A static value shared by the volume code; it is set here because
    // addImagesNeedsSliceChannelAndDownsample changes it per data row.
    Volume::currentDownsample = "001";
    requests.clear();
    // Cleared so the first add-images request of a test always opens with an empty directory, as
    // addImagesNumbersEachDirectory expects.
    lastDirHash.clear();
    sectionIsSlice = false;
    ReportBoundary::ClearPending();
}

void TestEditingCommands::cleanup()
{
    // The handler captures `this` and appends to `requests`, so it is removed before the fixture
    // goes away.
    UserDialogs::SetHandler({});
    tester.reset();
    fixture.reset();
    lastDirHash.clear();
    sectionIsSlice = false;
    ReportBoundary::ClearPending();
}

void TestEditingCommands::Select(VolumeIndex* node)
{
    // Adds the node's row without clearing what is already selected, so successive calls build a
    // selection of several nodes.
    fixture->gui->sliceTreeView->selectionModel()->select(fixture->volume->IndexOfNode(node),
                                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QString TestEditingCommands::TakeReport()
{
    // RethrowPending throws the pending report as a QString when there is one; catching and
    // clearing it turns the report into a return value and leaves nothing pending for the next
    // command.
    try {
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        ReportBoundary::ClearPending();
        return text;
    }
    return QString();
}

void TestEditingCommands::Answer(const QStringList& files, QMessageBox::StandardButton button)
{
    // Replaces any earlier handler, and every request gets the same answer carrying both the paths
    // and the button, so one handler serves file choices and questions alike.
    UserDialogs::SetHandler([this, files, button](const UserDialogs::Request& request) {
        requests.append(request);
        UserDialogs::Answer answer;
        answer.paths = files;
        answer.button = button;
        return answer;
    });
}

QStringList TestEditingCommands::SourceImages(const QStringList& names)
{
    QStringList paths;
    for (const QString& name : names) {
        paths.append(sources.filePath(name));
        VolumeFixture::WriteImage(paths.last());
    }
    return paths;
}

void TestEditingCommands::addImagesNumbersEachDirectory()
{
    const QStringList files = SourceImages({"b.png", "a.jpg", "c.png"});
    Answer(files);
    // The section reaches both of its slices.
    Select(first);
    fixture->gui->AddImage_Clicked();
    QCOMPARE(TakeReport(), QString());

    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].kind, UserDialogs::Request::OPEN_FILES);
    QCOMPARE(requests[0].title, QString("Images"));
    QCOMPARE(requests[0].directory, QString());
    QCOMPARE(requests[0].text, Volume::ImageFilters().join(' '));
    // The directory of the first chosen file is stored under "images" and becomes the starting
    // directory of the next request.
    QCOMPARE(lastDirHash.value("images").toString(), QFileInfo(files[0]).absolutePath());

    for (Slice* slice : first->slices) {
        for (const QString channel : {"C01", "C02"}) {
            const QDir dir = slice->ImageDir(channel, "001");
            // Files are numbered with four digits in the order they were chosen, keeping their
            // extensions: b.png becomes 0001.png, a.jpg 0002.jpg and c.png 0003.png, in each
            // selected channel.
            QCOMPARE(dir.entryList(QDir::Files, QDir::Name), (QStringList{"0001.png", "0002.jpg", "0003.png"}));
        }
        // The rows of the shown channel, one per chosen file, by name.
        QCOMPARE(slice->images.size(), 3);
        // The rows follow the shown channel; the first row is the renamed b.png.
        QCOMPARE(slice->images[0]->name, QString("0001.png"));
    }
    for (Slice* slice : second->slices)
        QVERIFY(!QDir(slice->mosaicDir + "/C01").exists());

    // A second run continues the numbering and starts where the first chose.
    fixture->gui->AddImage_Clicked();
    QCOMPARE(TakeReport(), QString());
    // The second request starts where the first one chose, and numbering goes on from 0004 in
    // every slice of the section.
    QCOMPARE(requests[1].directory, QFileInfo(files[0]).absolutePath());
    for (Slice* slice : first->slices) {
        QCOMPARE(slice->ImageDir("C02", "001").entryList(QDir::Files, QDir::Name),
                 (QStringList{"0001.png", "0002.jpg", "0003.png", "0004.png", "0005.jpg", "0006.png"}));
        QCOMPARE(slice->images.size(), 6);
    }
}

void TestEditingCommands::addImagesNeedsSliceChannelAndDownsample_data()
{
    QTest::addColumn<bool>("selectSlice");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("downsample");
    QTest::addColumn<QString>("missing");
    // The checks run in the order slice, channel, downsample: "nothing at all" reports the slice,
    // and a selected slice with no channel reports the channel even though a downsample is set.
    QTest::newRow("no slice") << false << QStringList{"C01"} << "001" << "slice";
    QTest::newRow("nothing at all") << false << QStringList{} << "" << "slice";
    QTest::newRow("no channel") << true << QStringList{} << "001" << "channel";
    QTest::newRow("no downsample") << true << QStringList{"C02"} << "" << "downsample";
}

void TestEditingCommands::addImagesNeedsSliceChannelAndDownsample()
{
    QFETCH(bool, selectSlice);
    QFETCH(QStringList, channels);
    QFETCH(QString, downsample);
    QFETCH(QString, missing);
    Answer(SourceImages({"a.png"}));
    if (selectSlice)
        Select(second->slices[0]);
    fixture->gui->SetSelectedChannels(channels);
    fixture->gui->GetSelectedChannels(true);
    Volume::currentDownsample = downsample;

    fixture->gui->AddImage_Clicked();
    QCOMPARE(TakeReport(),
             "Please select at least one " + missing
                 + " to add images to.\n\nNote: If this dataset doesn't have slices, specify so in the preferences "
                   "dialog  by setting \"Section as Slice\" and \"Flat Volume\"");
    // The refusal comes before the file dialog, and no channel directory is created.
    QVERIFY(requests.isEmpty());
    QVERIFY(!QDir(second->slices[0]->mosaicDir + "/C02").exists());
}

void TestEditingCommands::cancelledFileDialogAddsNothing()
{
    // An empty list of paths stands for a cancelled dialog: one request, no remembered directory,
    // no images.
    Answer({});
    Select(second->slices[1]);
    fixture->gui->AddImage_Clicked();
    QCOMPARE(TakeReport(), QString());
    QCOMPARE(requests.size(), 1);
    QVERIFY(!lastDirHash.contains("images"));
    QVERIFY(second->slices[1]->images.isEmpty());
}

void TestEditingCommands::failedCopyUsesUpItsNumber()
{
    // Run mode 0 so that the copy's report does not end the command; the
    // report box is answered by closing it.
    runMode = RUN_NORMAL;
    QStringList files = SourceImages({"a.png"});
    files.insert(0, sources.filePath("missing.png"));
    files.append(SourceImages({"b.png"}));
    Answer(files);
    Select(second->slices[0]);
    fixture->gui->SetSelectedChannels({"C01"});
    ModalCloser closer;
    fixture->gui->AddImage_Clicked();
    // Restored before the checks, because a failing QCOMPARE returns at once and would leave later
    // tests in normal run mode.
    runMode = RUN_SELF_TEST;
    // missing.png is chosen first and its copy fails, yet it takes 0001; a.png and b.png become
    // 0002 and 0003.
    QCOMPARE(second->slices[0]->ImageDir("C01", "001").entryList(QDir::Files, QDir::Name),
             (QStringList{"0002.png", "0003.png"}));
    QCOMPARE(second->slices[0]->images.size(), 2);
}

void TestEditingCommands::sectionWithItsSliceTakesEachFileOnce()
{
    Answer(SourceImages({"a.png", "b.png"}));
    Select(first);
    Select(first->slices[1]);
    fixture->gui->SetSelectedChannels({"C01"});
    fixture->gui->AddImage_Clicked();
    QCOMPARE(TakeReport(), QString());
    for (Slice* slice : first->slices) {
        // Selecting the section together with one of its slices still copies each file once into
        // each slice, numbered 0001 and 0002, not four times.
        QCOMPARE(slice->ImageDir("C01", "001").entryList(QDir::Files, QDir::Name),
                 (QStringList{"0001.png", "0002.png"}));
        QCOMPARE(slice->images.size(), 2);
    }
}

void TestEditingCommands::hostileChosenFiles_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QString>("report");
    const QString failed = "Attempt to copy image to data directory failed please try again";
    QTest::newRow("dangling link") << int(HostileFixture::DANGLING_LINK) << "The file to copy does not exist.";
    // A link to a readable outside file is copied like any chosen file, so this row expects no
    // report and one added image.
    QTest::newRow("link to outside file") << int(HostileFixture::OUTSIDE_FILE_LINK) << "";
    QTest::newRow("linked directory") << int(HostileFixture::LINKED_DIRECTORY) << failed;
    QTest::newRow("link to root") << int(HostileFixture::ROOT_LINK) << failed;
    QTest::newRow("fifo") << int(HostileFixture::FIFO) << failed;
}

// The copy runs on the GUI thread: a chosen file that cannot be read as a
// regular file fails at once with its report, and nothing outside changes.
void TestEditingCommands::hostileChosenFiles()
{
    QFETCH(int, shape);
    QFETCH(QString, report);
    QTemporaryDir chosen;
    HostileFixture hostile;
    hostile.Plant(chosen.path(), "x.png", shape);
    const QString planted = QDir(chosen.path()).absoluteFilePath("x.png");
    std::unique_ptr<FifoWatchdog> watchdog;
    // Only the fifo gets a watchdog; its Waited tells whether the command blocked on the pipe.
    if (shape == HostileFixture::FIFO)
        watchdog = std::make_unique<FifoWatchdog>(planted);
    Answer({planted});
    Slice* slice = second->slices[0];
    Select(slice);
    fixture->gui->SetSelectedChannels({"C01"});

    fixture->gui->AddImage_Clicked();
    QVERIFY2(!watchdog || !watchdog->Waited(), "the command waited on the file");
    QCOMPARE(TakeReport(), report);
    // An empty expected report means the copy went through and left 0001.png; any report means the
    // directory stays empty.
    const QStringList added = report.isEmpty() ? QStringList{"0001.png"} : QStringList();
    // QDir::System also lists fifos and broken links, so a special file that ended up in the
    // channel directory would show in this list.
    QCOMPARE(slice->ImageDir("C01", "001").entryList(QDir::Files | QDir::System, QDir::Name), added);
    QCOMPARE(slice->images.size(), added.size());
    QVERIFY(hostile.OutsideUnchanged());
}

void TestEditingCommands::listedImagesOutsideTheVolumeStayUntouched()
{
    // An import left the slice's images where they were, outside the volume.
    QTemporaryDir outside;
    VolumeFixture::WriteImage(outside.filePath("raw.png"));
    Slice* slice = second->slices[0];
    const QDir channelDir(slice->mosaicDir + "/C01/001");
    channelDir.mkpath(".");
    const QString list = channelDir.absoluteFilePath("Images.xml");
    VolumeFixture::WriteFile(list, QString("<?xml version=\"1.0\"?>\n<Images root=\"%1\">\n<Image>raw.png</Image>\n"
                                           "</Images>\n")
                                       .arg(outside.path())
                                       .toUtf8());
    slice->AddValidDirectories("C01", {"001"});
    // Points the slice's C01/001 images at the list whose root lies outside the volume, and drops
    // the cached directory so the command reads that list.
    slice->imageDirs["C01"]["001"] = list;
    slice->imageDirCache.clear();

    Answer(SourceImages({"a.png"}));
    Select(slice);
    fixture->gui->SetSelectedChannels({"C01"});
    fixture->gui->AddImage_Clicked();
    QCOMPARE(TakeReport(), "Images cannot be added to " + slice->name
                               + ": its images of channel C01 lie outside the volume, in "
                               + QDir(outside.path()).absolutePath() + ".");
    // The outside directory still holds only raw.png, because the refusal comes before any copy.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList{"raw.png"});
}

void TestEditingCommands::noVolumeIsReported_data()
{
    QTest::addColumn<int>("command");
    QTest::newRow("add images") << 0;
    QTest::newRow("delete") << 1;
    QTest::newRow("add slice") << 2;
}

void TestEditingCommands::noVolumeIsReported()
{
    QFETCH(int, command);
    Answer(SourceImages({"a.png"}));
    Select(first);
    // Marks the volume closed but leaves its sections in place, so the checks below show that each
    // command stopped before touching them.
    fixture->volume->volumeOpen = false;
    const int sections = int(fixture->volume->sections.size());
    // The menu actions run the same slots; nothing leaves them.
    QAction* actions[] = {fixture->gui->actionAdd_Image_s, fixture->gui->actionDelete, fixture->gui->actionAdd_Slice};
    // Index 0, 1 or 2 follows the data rows: add images, delete, add slice.
    actions[command]->trigger();
    QCOMPARE(TakeReport(), ErrorString(fixture->volume, NO_VOLUME));
    QVERIFY(requests.isEmpty());
    QCOMPARE(fixture->volume->sections.size(), sections);
    QCOMPARE(first->slices.size(), 2);
}

void TestEditingCommands::deleteAsksFirst_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("button");
    QTest::newRow("yes") << QMessageBox::Yes;
    QTest::newRow("no") << QMessageBox::No;
}

void TestEditingCommands::deleteAsksFirst()
{
    QFETCH(QMessageBox::StandardButton, button);
    Slice* kept = second->slices[0];
    Slice* doomed = first->slices[1];
    const QDir images = VolumeFixture::WriteImages(doomed, {"0001.png", "0002.png"});
    // The images are written and loaded so that doomed has image rows to select.
    fixture->volume->ChannelChanged(QString());
    doomed->LoadImages();
    QCOMPARE(doomed->images.size(), 2);
    const QString firstDir = first->mosaicDir;
    const QStringList sliceDirs = {first->slices[0]->mosaicDir, doomed->mosaicDir};

    // The section, one of its slices and one of that slice's images: each
    // named twice by the selection lists, each removed once.
    fixture->gui->sliceTreeView->expandAll();
    Select(first);
    Select(doomed);
    Select(doomed->images[1]);
    Answer({}, button);
    fixture->gui->RemoveImage_Clicked();
    QCOMPARE(TakeReport(), QString());

    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].kind, UserDialogs::Request::QUESTION);
    QCOMPARE(requests[0].title, QString("Delete Confirmation"));
    QCOMPARE(requests[0].text, QString("Are you sure you want delete the selection?  This will permanently remove "
                                       "the images/slices from your computer, there is no way to undo this."));
    // On Yes the whole first section goes, with both slice directories and the selected image
    // file; on No nothing changes. The second section and its slices stay in both cases.
    const bool deleted = button == QMessageBox::Yes;
    QCOMPARE(fixture->volume->sections, deleted ? QList<Section*>{second} : (QList<Section*>{first, second}));
    QCOMPARE(QFileInfo::exists(firstDir), !deleted);
    for (const QString& dir : sliceDirs)
        QCOMPARE(QFileInfo::exists(dir), !deleted);
    QCOMPARE(QFileInfo::exists(images.absoluteFilePath("0002.png")), !deleted);
    QVERIFY(QFileInfo::exists(kept->mosaicDir));
    QCOMPARE(second->slices.size(), 2);
}

void TestEditingCommands::deleteRefusedWhileTasksRun()
{
    Tool* tool = fixture->AddTool(70, "Waiting");
    // A queued task counts as a running tool, so delete refuses before any question is asked.
    fixture->gui->QueueProcess("true", {}, "waiting", tool->GetAlias(0), {first->slices[0]}, {});
    Answer({});
    Select(first);
    fixture->gui->RemoveImage_Clicked();
    QCOMPARE(TakeReport(), QString("Cannot delete while tools are running.  Please cancel existing tools."));
    QVERIFY(requests.isEmpty());
    QCOMPARE(first->slices.size(), 2);
    QVERIFY(fixture->volume->sections.contains(first));
}

void TestEditingCommands::addSliceOrSection_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("sectionAsSlice");
    QTest::addColumn<QStringList>("sectionNames");
    QTest::addColumn<QStringList>("newSlices");
    // With nothing selected a new section 0004 follows third, and with section as slice it holds
    // one slice also named 0004. With two sections selected, each gets a third slice named after
    // the section with suffix 0003, since two slices already exist.
    QTest::newRow("nothing selected") << 0 << false << QStringList{"0001", "0002", "0003", "0004"} << QStringList{};
    QTest::newRow("section as slice") << 0 << true << QStringList{"0001", "0002", "0003", "0004"}
                                      << QStringList{"0004"};
    QTest::newRow("two sections") << 2 << false << QStringList{"0001", "0002", "0003"}
                                  << QStringList{"0001-0003", "0002-0003"};
}

void TestEditingCommands::addSliceOrSection()
{
    QFETCH(int, selected);
    QFETCH(bool, sectionAsSlice);
    QFETCH(QStringList, sectionNames);
    QFETCH(QStringList, newSlices);
    // A third section with no slices; it must stay empty, and it is the reason the new section is
    // named 0004.
    Section* third = fixture->volume->CreateSection(QString());
    sectionIsSlice = sectionAsSlice;
    // mid(0, selected) picks either neither or both of first and second.
    const QList<Section*> chosen = QList<Section*>{first, second}.mid(0, selected);
    for (Section* section : chosen)
        Select(section);

    fixture->gui->actionAdd_Slice->trigger();
    QCOMPARE(TakeReport(), QString());

    QStringList names;
    for (const Section* section : std::as_const(fixture->volume->sections))
        names.append(section->name);
    QCOMPARE(names, sectionNames);
    QStringList added;
    if (selected == 0) {
        Section* created = fixture->volume->sections.last();
        // The new section is appended after third, so the last section must not be third itself.
        QVERIFY(created != third);
        QVERIFY(QFileInfo(fixture->Root().absoluteFilePath(created->name)).isDir());
        for (const Slice* slice : std::as_const(created->slices))
            added.append(slice->name);
    } else {
        for (const Section* section : chosen) {
            QCOMPARE(section->slices.size(), 3);
            added.append(section->slices.last()->name);
            QVERIFY(QFileInfo(section->slices.last()->mosaicDir).isDir());
        }
    }
    QCOMPARE(added, newSlices);
    // Whichever case runs, the unselected third section gains no slice.
    QVERIFY(third->slices.isEmpty());
}

QTEST_MAIN(TestEditingCommands)
#include "tst_editingcommands.moc"
