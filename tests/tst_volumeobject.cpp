/*
 * Qt Test cases that each build a fresh VolumeFixture in init, drive its volume and gui objects,
 * and compare the results with expected values. Cleanup restores the working directory and clears
 * the global pathToTools before dropping the fixture, so a case that changes either leaves nothing
 * behind for the next. Data-driven cases pair a _data slot, which adds named rows, with a slot
 * that fetches those columns by name. The cases cover the open-volume check on the volume
 * directory, duplicate-free channel and downsample lists, how the tools directory is chosen and
 * logged, the current channel following the channel checkboxes, and how a slice's path yields its
 * section name and directories.
 */
#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "volume/errorstring.h"
#include "workbench/settingsvalues.h"

#include <QCheckBox>
#include <QTest>

#include <memory>

// The volume object: its root, tools directory, channels and downsamples.
class TestVolumeObject : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void volumeDirNeedsAnOpenVolume();
    void addChannelsOnce();
    void toolsDir_data();
    void toolsDir();
    void channelChanged();
    void channelBoxesKeepTheSelection_data();
    void channelBoxesKeepTheSelection();
    void downsampleChangedRebuildsOnce();
    void sliceDirectories_data();
    void sliceDirectories();

private:
    // Rebuilt by init before every case and reset by cleanup, so no volume state carries from one
    // case to the next.
    std::unique_ptr<VolumeFixture> fixture;
    // Working directory at init; toolsDir moves into a directory below the fixture root, and
    // cleanup puts this one back.
    QString workingDir;
};

void TestVolumeObject::init()
{
    fixture = std::make_unique<VolumeFixture>();
    workingDir = QDir::currentPath();
}

void TestVolumeObject::cleanup()
{
    // Restored before the fixture goes, and the tools path that toolsDir sets is cleared, so
    // neither leaks into the next case.
    QDir::setCurrent(workingDir);
    pathToTools.clear();
    fixture.reset();
}

void TestVolumeObject::volumeDirNeedsAnOpenVolume()
{
    // With a volume open, VolumeDir must report the fixture root. Once the volume is closed it
    // must throw the NO_VOLUME text, and once reopened with a directory that was never created it
    // must throw again.
    QCOMPARE(fixture->volume->VolumeDir().absolutePath(), fixture->Root().absolutePath());
    fixture->volume->volumeOpen = false;
    try {
        fixture->volume->VolumeDir();
        QFAIL("no error");
    } catch (const QString& text) {
        QCOMPARE(text, ErrorString(nullptr, NO_VOLUME));
    }
    fixture->volume->volumeOpen = true;
    fixture->volume->volumeDir = QDir(fixture->Root().absoluteFilePath("gone"));
    QVERIFY_THROWS_EXCEPTION(QString, fixture->volume->VolumeDir());
}

void TestVolumeObject::addChannelsOnce()
{
    // Names already listed are skipped, including repeats within the argument. Starting from {a},
    // adding {b, a, b} must leave {a, b}, and the downsample list must follow the same rule.
    fixture->volume->channelList = {"a"};
    fixture->volume->AddChannels({"b", "a", "b"});
    QCOMPARE(fixture->volume->channelList, (QStringList{"a", "b"}));
    fixture->volume->AddDownsamples({"001", "002", "001"});
    QCOMPARE(fixture->volume->downsampleList, (QStringList{"001", "002"}));
}

void TestVolumeObject::toolsDir_data()
{
    // toolsBelow creates work/Tools; configured names a directory under the root to put in
    // pathToTools, or is empty for none; expected is the directory ToolsDir must return, relative
    // to the root.
    QTest::addColumn<bool>("toolsBelow");
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Tools below the working directory") << true << "" << "work/Tools";
    QTest::newRow("no Tools directory") << false << "" << "work";
    // Only elsewhere holds a ToolList.xml, so the configured path to it must be kept.
    QTest::newRow("configured with a catalog") << true << "elsewhere" << "elsewhere";
    // stale exists but has no ToolList.xml, so the choice must fall back to work/Tools and write
    // the fallback line to the log.
    QTest::newRow("configured without a catalog") << true << "stale" << "work/Tools";
}

void TestVolumeObject::toolsDir()
{
    QFETCH(bool, toolsBelow);
    QFETCH(QString, configured);
    QFETCH(QString, expected);
    const QDir root = fixture->Root();
    root.mkpath("work");
    root.mkpath("elsewhere");
    root.mkpath("stale");
    VolumeFixture::WriteFile(root.absoluteFilePath("elsewhere/ToolList.xml"), "<Tools/>");
    if (toolsBelow)
        root.mkpath("work/Tools");
    // The unconfigured rows look for Tools below this working directory.
    QDir::setCurrent(root.absoluteFilePath("work"));
    // An empty configured value must leave pathToTools empty rather than point at the root itself.
    pathToTools = configured.isEmpty() ? QString() : root.absoluteFilePath(configured);
    const QString log = root.absoluteFilePath("log.txt");
    // The log goes to a file so the fallback message can be read back below.
    OutputInformation::Instance()->SetLogFile(log);
    QCOMPARE(Volume::ToolsDir(false).absolutePath(), root.absoluteFilePath(expected));
    // ToolsDir must also write its choice back into pathToTools.
    QCOMPARE(pathToTools, root.absoluteFilePath(expected));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The fallback message must appear only in the stale row.
    QCOMPARE(file.readAll().contains("Old tools directory does not exist, reverting to local tools."),
             configured == "stale");
}

void TestVolumeObject::channelChanged()
{
    fixture->volume->channelList = {"C01", "C02", "C03"};
    // Refreshing builds one checkbox per channel, named channelSelect plus the channel, and the
    // first box starts ticked.
    fixture->gui->RefreshDropdownDialogs();
    const QList<QCheckBox*> boxes = fixture->gui->selectedChannelsFrame->findChildren<QCheckBox*>();
    QCOMPARE(boxes.size(), 3);
    QCOMPARE(boxes[0]->objectName(), QString("channelSelectC01"));
    QVERIFY(boxes[0]->isChecked());
    // With C01 and C03 ticked, ChannelChanged without an argument must take C01. With an explicit
    // name it must take that name instead.
    boxes[2]->setChecked(true);
    fixture->volume->ChannelChanged();
    QCOMPARE(Volume::CurrentChannel(), QString("C01"));
    fixture->volume->ChannelChanged("C02");
    QCOMPARE(Volume::CurrentChannel(), QString("C02"));
    // An empty selection must leave no current channel, and selecting only C03 must make it
    // current.
    fixture->gui->SetSelectedChannels({});
    QCOMPARE(Volume::CurrentChannel(), QString());
    fixture->gui->SetSelectedChannels({"C03"});
    QCOMPARE(Volume::CurrentChannel(), QString("C03"));
}

void TestVolumeObject::channelBoxesKeepTheSelection_data()
{
    // before builds the boxes, ticked is selected on them, after rebuilds them, and expected is
    // the selection read back after the rebuild.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("expected");
    // C02 still exists after the rebuild, so it stays ticked even though C03 was added.
    QTest::newRow("a ticked channel stays") << QStringList{"C01", "C02"} << QStringList{"C02"}
                                            << QStringList{"C01", "C02", "C03"} << QStringList{"C02"};
    // With nothing ticked, the rebuild must tick the first channel, C01.
    QTest::newRow("nothing ticked") << QStringList{"C01", "C02"} << QStringList{} << QStringList{"C01", "C02"}
                                    << QStringList{"C01"};
    // A new root after a volume with C01 ticked, then an import of
    // assembled images: nothing ticked left the pipeline with no channel.
    QTest::newRow("the ticked channel is gone") << QStringList{"C01"} << QStringList{"C01"} << QStringList{"Base"}
                                                << QStringList{"Base"};
}

void TestVolumeObject::channelBoxesKeepTheSelection()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, after);
    fixture->volume->channelList = before;
    fixture->gui->RefreshDropdownDialogs();
    fixture->gui->SetSelectedChannels(ticked);
    // The selection must read back unchanged before the rebuild.
    QCOMPARE(fixture->gui->GetSelectedChannels(true), ticked);
    fixture->volume->channelList = after;
    fixture->gui->RefreshDropdownDialogs();
    QTEST(fixture->gui->GetSelectedChannels(true), "expected");
}

void TestVolumeObject::downsampleChangedRebuildsOnce()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    // The first call sets 001, and the flag is then cleared so only the later calls are measured.
    // A new downsample must mark the images pending, the same one again must not, and a channel
    // change must mark them again.
    fixture->volume->DownsampleChanged("001");
    slice->imagesPending = false;
    fixture->volume->DownsampleChanged("004");
    QVERIFY(slice->imagesPending);
    slice->imagesPending = false;
    fixture->volume->DownsampleChanged("004");
    QVERIFY(!slice->imagesPending);
    fixture->volume->ChannelChanged("C09");
    QVERIFY(slice->imagesPending);
}

void TestVolumeObject::sliceDirectories_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("isFile");
    QTest::addColumn<QString>("sectionName");
    // The section name is the part before the first dash, so 0001-0002 gives 0001 and a-b-c gives
    // a. A name with no dash, or a file, gives an empty name.
    QTest::newRow("slice of a section") << "0001-0002" << false << "0001";
    QTest::newRow("section's own directory") << "0001" << false << "";
    QTest::newRow("first dash") << "a-b-c" << false << "a";
    QTest::newRow("index file") << "0001-0002.SliceXml" << true << "";
}

void TestVolumeObject::sliceDirectories()
{
    QFETCH(QString, entry);
    QFETCH(bool, isFile);
    QFETCH(QString, sectionName);
    const QString path = fixture->Root().absoluteFilePath(entry);
    if (isFile)
        VolumeFixture::WriteFile(path, "<Slice/>");
    else
        fixture->Root().mkpath(entry);
    QCOMPARE(Slice::SectionNameFromPath(QFileInfo(path)), sectionName);

    // The slice's own name stays 0001-0002 in every row. A file must become the save path with no
    // mosaic directory. A directory must become the mosaic directory, with its parent as the root
    // and a save path made of the slice name plus .SliceXml inside it.
    Slice slice("0001-0002");
    QCOMPARE(slice.SetDirectory(QFileInfo(path)), sectionName);
    QVERIFY(slice.IsValid());
    if (isFile) {
        QCOMPARE(slice.savePath, path);
        QVERIFY(slice.mosaicDir.isEmpty());
    } else {
        QCOMPARE(slice.mosaicDir, path);
        QCOMPARE(slice.rootDir, fixture->Root().absolutePath());
        QCOMPARE(slice.savePath, path + "/0001-0002.SliceXml");
    }

    // A path that does not exist must give an empty section name and leave the slice invalid.
    Slice missing("0009-0001");
    QCOMPARE(missing.SetDirectory(QFileInfo(fixture->Root().absoluteFilePath("none"))), QString());
    QVERIFY(!missing.IsValid());
}

QTEST_MAIN(TestVolumeObject)
#include "tst_volumeobject.moc"
