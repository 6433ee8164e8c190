/*
 * Tests how a volume is created in a directory, saved with its pipeline and per-node index files,
 * reopened, and how reading and saving report problems through warnings and thrown QString texts.
 * Before each slot, init builds a fresh VolumeFixture, clears the shared recent list and installs
 * a UserDialogs handler. That handler records warning dialogs and answers every dialog with the
 * members savePath and answer. A test sets savePath before Save or SaveAs to choose the file a
 * save dialog returns, and sets answer before MaybeSave to choose the button. Many tests plant
 * files, FIFOs or links in or beside the fixture's root, then compare listings and contents before
 * and after to show what a read or a save leaves as it was.
 */
#include "batchreports.h"
#include "fifowatchdog.h"
#include "hostilefixture.h"
#include "volumefixture.h"

#include "tools/pipeline.h"
#include "volume/errorstring.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/userdialogs.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

// The volume file: new, save, open, save as, recent volumes and the errors
// of reading.
class TestVolumeFile : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before each test slot and cleanup after it, so every slot starts from a
    // fresh fixture.
    void init();
    void cleanup();
    void newOnAnEmptyDirectory();
    void saveAndOpenRoundTrip();
    void controlNamingALaterSection();
    // QtTest runs each data-driven slot once per row added by its _data slot, and QFETCH reads
    // that row's columns.
    void badFiles_data();
    void badFiles();
    void failedSaveKeepsTheLastGoodFile();
    void nameXmlCannotHoldWritesNothing();
    void namesReadThatXmlCannotHold();
    void saveAsElsewhereRefused();
    void saveAsCancelled();
    void recentListCapped();
    void maybeSave_data();
    void maybeSave();
    void hostileVolumeFiles_data();
    void hostileVolumeFiles();
    void indexFileOfAnotherNodeNotFollowed_data();
    void indexFileOfAnotherNodeNotFollowed();
    void indexFileNamedTwiceStaysInPlace_data();
    void indexFileNamedTwiceStaysInPlace();
    void partlyReadFileNeverSavedOver_data();
    void partlyReadFileNeverSavedOver();
    void failedElementSkippedToItsEnd_data();
    void failedElementSkippedToItsEnd();
    void nonRegularFilesRefused();
    void saveNeverWritesThroughLinksOut();
    void saveRecreatesDeletedSectionDirectory();
    void saveOverHostileIndexFiles_data();
    void saveOverHostileIndexFiles();
    void saveOverHostileNodeDirectories_data();
    void saveOverHostileNodeDirectories();

private:
    // Wraps body in a Volume root element and writes it to hand.VorlXml in the root, returning
    // that path; every call overwrites the same file.
    QString WriteVolumeFile(const QByteArray& body);
    // A new volume in the fixture's root with one section of one slice, saved.
    void SaveVolumeWithSlice(Section*& section, Slice*& slice);
    // Returns the file's bytes; a file that cannot be opened reads as an empty array, because the
    // open result is not checked.
    static QByteArray ReadAll(const QString& path);
    // Files and directories below `dir`, for comparing before and after.
    static QStringList Listing(const QString& dir);
    // The files below `dirs` of the root by name, with their contents.
    QMap<QString, QByteArray> Files(const QStringList& dirs) const;

    // Rebuilt by init for every slot, so no volume state carries from one test into the next.
    std::unique_ptr<VolumeFixture> fixture;
    // Holds "title: text" for each WARNING request the dialog handler receives, in arrival order;
    // other request kinds are answered but not recorded.
    QStringList warnings;
    // The path the handler returns for every request. Left empty, as init leaves it, a save dialog
    // yields no path, and saveAsCancelled shows that Save then returns false.
    QString savePath;
    // The button the handler returns. init does not reset it, and only maybeSave assigns it.
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
};

void TestVolumeFile::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    // recentList is not a member of this class; clearing it here and in cleanup keeps entries
    // added by one slot out of the next.
    recentList.clear();
    warnings.clear();
    savePath.clear();
    // The handler answers every request synchronously from the members, so no dialog ever waits
    // for a user; it captures this, which outlives the fixture.
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        UserDialogs::Answer reply;
        if (request.kind == UserDialogs::Request::WARNING)
            warnings << request.title + ": " + request.text;
        reply.path = savePath;
        reply.button = answer;
        return reply;
    });
}

void TestVolumeFile::cleanup()
{
    // The handler is removed before the fixture is destroyed, so requests raised during teardown
    // no longer reach this object's members.
    UserDialogs::SetHandler({});
    fixture.reset();
    recentList.clear();
}

void TestVolumeFile::newOnAnEmptyDirectory()
{
    Volume* volume = fixture->volume;
    // New sets no save path until the first save, starts with no sections, uses the given
    // directory as the volume directory and puts that directory at the head of the recent list.
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    QCOMPARE(volume->savePath, QString());
    QVERIFY(volume->sections.isEmpty());
    QCOMPARE(volume->volumeDir.absolutePath(), fixture->Root().absolutePath());
    QVERIFY(volume->GetPipeline());
    // Each listed type, paired with 1, must be present in the pipeline that New installs.
    for (int type : {1, 2, 3, 5, 6, 7, 9})
        QVERIFY(volume->GetPipeline()->IndexOf(AliasType(type, 1)) != -1);
    QCOMPARE(recentList.value(0), fixture->Root().absolutePath());
    QVERIFY(fixture->gui->VolumeWidgetsEnabled());
}

void TestVolumeFile::saveAndOpenRoundTrip()
{
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    Section* first = volume->CreateSection(QString());
    Slice* slice = volume->CreateSlice(first, QString());
    volume->CreateSection(QString());
    // The channels are set in the order C02, C01; the volume file keeps that order, and reopening
    // yields C01, C02.
    volume->channelList = {"C02", "C01"};
    volume->downsampleList = {"001", "002"};
    fixture->gui->RefreshDropdownDialogs();
    // The selected channel and downsample are written as enabled="true" attributes on their
    // elements and are restored from those attributes on open.
    fixture->gui->SetSelectedChannels({"C02"});
    fixture->gui->SetDownsample("002");
    volume->totalRuntime = 2.5f;
    volume->totalRuns = 3;
    fixture->gui->volumeNameEdit->setText("Test volume");
    ToolData output;
    output.type = "mosaic";
    output.name = "Mosaic";
    output.value = QVariant::fromValue(VorlPath{"IndexDir:translate.mosaic"});
    // C02 records one output and C01 records none. The section's and slice's Tool elements then
    // list channels="C01;C02", but the slice's index file holds a Channel element for C02 only.
    slice->RecordRun(AliasType(2, 1), {{"C02", {output}}, {"C01", {}}});
    // Records the image directory 0001-0001/C02/001, which appears both as ValidDirectories in the
    // volume file and under ImageDirs in the slice file.
    slice->ChannelDir("C02", "001");

    // Save asks the handler for a path; this one becomes volume->savePath and the head of the
    // recent list.
    savePath = fixture->Root().absoluteFilePath("test.VorlXml");
    QVERIFY(volume->Save());
    QCOMPARE(volume->savePath, savePath);
    QVERIFY(!volume->dirty);
    QCOMPARE(recentList.value(0), savePath);
    // The slice's directory 0001-0001 sits in the root beside its section's directory 0001, not
    // inside it.
    for (const char* file : {"test.VorlXml", "VorlPipeline.xml", "Volume.VolumeXml", "0001/0001.SectionXml",
                                "0001-0001/0001-0001.SliceXml"})
        QVERIFY2(fixture->Root().exists(file), qPrintable(file));
    // The documents as the file formats lay them out: element and attribute
    // names, their order, the summary in the volume file and the outputs in
    // the index files (an empty output list is a summary channel only).
    const QList<QPair<const char*, QByteArray>> documents = {
        {"test.VorlXml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Volume>\n"
         "    <Name>Test volume</Name>\n"
         "    <Channel enabled=\"true\">C02</Channel>\n"
         "    <Channel>C01</Channel>\n"
         "    <Downsample>001</Downsample>\n"
         "    <Downsample enabled=\"true\">002</Downsample>\n"
         "    <Pipeline>VorlPipeline.xml</Pipeline>\n"
         "    <Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\">\n"
         "        <Tool id=\"0\" type=\"0\" channels=\"\"/>\n"
         "        <Tool id=\"1\" type=\"2\" channels=\"C01;C02\"/>\n"
         "        <Slice name=\"0001-0001\" path=\"0001-0001/0001-0001.SliceXml\">\n"
         "            <ValidDirectories channel=\"C02\" downsamples=\"001\"/>\n"
         "            <Tool id=\"0\" type=\"0\" channels=\"\"/>\n"
         "            <Tool id=\"1\" type=\"2\" channels=\"C01;C02\"/>\n"
         "        </Slice>\n"
         "    </Section>\n"
         "    <Section name=\"0002\" path=\"0002/0002.SectionXml\" control=\"0001\">\n"
         "        <Tool id=\"0\" type=\"0\" channels=\"\"/>\n"
         "    </Section>\n"
         "    <TotalRuntime>2.5</TotalRuntime>\n"
         "    <TotalRuns>3</TotalRuns>\n"
         "    <Tool id=\"0\" type=\"0\" channels=\"\"/>\n"
         "</Volume>\n"},
        {"0001-0001/0001-0001.SliceXml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Slice>\n"
         "    <IndexDir>0001-0001</IndexDir>\n"
         "    <VolumeDir></VolumeDir>\n"
         "    <ImageDirs>\n"
         "        <Channel name=\"C02\">\n"
         "            <Downsample name=\"001\">0001-0001/C02/001</Downsample>\n"
         "        </Channel>\n"
         "    </ImageDirs>\n"
         "    <Tool id=\"0\" type=\"0\"/>\n"
         "    <Tool id=\"1\" type=\"2\">\n"
         "        <Channel name=\"C02\">\n"
         "            <Path type=\"mosaic\" name=\"Mosaic\">IndexDir:translate.mosaic</Path>\n"
         "        </Channel>\n"
         "    </Tool>\n"
         "</Slice>\n"},
        {"0002/0002.SectionXml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Section>\n"
         "    <IndexDir>0002</IndexDir>\n"
         "    <VolumeDir></VolumeDir>\n"
         "    <ImageDirs/>\n"
         "    <Tool id=\"0\" type=\"0\"/>\n"
         "</Section>\n"},
    };
    // Comparing lists of lines makes a mismatch report the first differing line instead of two
    // whole documents.
    for (const auto& [file, expected] : documents) {
        const QList<QByteArray> written = ReadAll(fixture->Root().absoluteFilePath(file)).split('\n');
        QCOMPARE(written, expected.split('\n'));
    }

    // The name and run count are cleared before reopening, so the checks that follow prove the
    // values come from the file and not from memory.
    fixture->gui->volumeNameEdit->clear();
    volume->totalRuns = 0;
    QVERIFY(volume->OpenVolume(savePath));
    QCOMPARE(volume->sections.size(), 2);
    QCOMPARE(volume->sections[0]->name, QString("0001"));
    QCOMPARE(volume->sections[0]->slices.size(), 1);
    // The second section, created after the first, was saved with control="0001" and reads back
    // with that control.
    QCOMPARE(volume->sections[1]->ControlName(), QString("0001"));
    QCOMPARE(volume->channelList, (QStringList{"C01", "C02"}));
    QCOMPARE(fixture->gui->GetSelectedChannels(true), QStringList{"C02"});
    QCOMPARE(volume->downsampleList, (QStringList{"001", "002"}));
    QCOMPARE(Volume::CurrentDownsample(), QString("002"));
    QCOMPARE(volume->totalRuns, 3);
    QCOMPARE(volume->totalRuntime, 2.5f);
    QCOMPARE(fixture->gui->volumeNameEdit->text(), QString("Test volume"));
    // 1 is the position matching the saved Tool id="1".
    QCOMPARE(volume->sections[0]->slices[0]->IndexOf(AliasType(2, 1)), 1);
    // Opening leaves sections unread; their index files are read later, as section->EnsureLoaded
    // in nonRegularFilesRefused shows.
    QVERIFY(!volume->sections[0]->loaded);
    QVERIFY(!volume->dirty);
    QVERIFY(warnings.isEmpty());
}

QString TestVolumeFile::WriteVolumeFile(const QByteArray& body)
{
    const QString path = fixture->Root().absoluteFilePath("hand.VorlXml");
    // The body goes in without indentation or an encoding declaration, so hand-written volume
    // files are read as well as saved ones.
    VolumeFixture::WriteFile(path, "<?xml version=\"1.0\"?>\n<Volume>" + body + "</Volume>\n");
    return path;
}

void TestVolumeFile::controlNamingALaterSection()
{
    for (const char* name : {"0001", "0002"}) {
        // Each section needs its directory and a minimal index file to be accepted on open.
        fixture->Root().mkpath(name);
        VolumeFixture::WriteFile(fixture->Root().absoluteFilePath(QString("%1/%1.SectionXml").arg(name)), "<Section/>");
    }
    const QString path = WriteVolumeFile("<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"0002\"/>"
                                         "<Section name=\"0002\" path=\"0002/0002.SectionXml\" control=\"None\"/>");
    // Section 0001 names 0002 as its control although 0002 appears later in the file; the link
    // must still resolve to that section.
    QVERIFY(fixture->volume->OpenVolume(path));
    Section* first = fixture->volume->FindSection("0001");
    QVERIFY(first);
    QCOMPARE(first->GetControl(), fixture->volume->FindSection("0002"));
    QVERIFY(!fixture->volume->FindSection("0002")->GetControl());
}

void TestVolumeFile::badFiles_data()
{
    // Columns: the body; a substring of the thrown text, where empty means nothing must be thrown;
    // the prefix of the single warning, where empty means none; and the section count after
    // opening.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("sections");
    // The order rule throws, but section 0001, read before the Pipeline element, stays in the
    // volume.
    QTest::newRow("pipeline after a section")
        << QByteArray("<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\"/>"
                      "<Pipeline>VorlPipeline.xml</Pipeline>")
        << "Pipelines must come before any sections and slices in the xml file." << "" << 1;
    // The repeated section is dropped with one warning, and the first copy is kept.
    QTest::newRow("duplicate section")
        << QByteArray("<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\"/>"
                      "<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\"/>")
        << "" << "Import Error: Duplicate sections were found while loading the volume.  Ignoring all duplicates."
        << 1;
    // Slice 0001-0009 names a directory that is never created: one warning, and the section is
    // still read.
    QTest::newRow("missing slice directory")
        << QByteArray("<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\">"
                      "<Slice name=\"0001-0009\" path=\"0001-0009\"/></Section>")
        << "" << "Import Error: Directory not found!  \n" << 1;
    // The unclosed Name element makes the XML reader fail, and its message is carried in the
    // thrown text.
    QTest::newRow("not well-formed") << QByteArray("<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\"/><Name>")
                                     << "Opening and ending tag mismatch." << "" << 1;
}

void TestVolumeFile::badFiles()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(QString, warning);
    QFETCH(int, sections);
    // Every row gets the same section directory and index file, so rows differ only in the body.
    fixture->Root().mkpath("0001");
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("0001/0001.SectionXml"), "<Section/>");
    const QString path = WriteVolumeFile(body);
    QString thrown;
    // OpenVolume's return value is ignored; errors are caught as a thrown QString, which stays
    // empty when nothing is thrown.
    try {
        fixture->volume->OpenVolume(path);
    } catch (const QString& text) {
        thrown = text;
    }
    if (error.isEmpty())
        QCOMPARE(thrown, QString());
    else
        QVERIFY2(thrown.contains(error), qPrintable(thrown));
    if (warning.isEmpty()) {
        QVERIFY(warnings.isEmpty());
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(warning), qPrintable(warnings.first()));
    }
    QCOMPARE(fixture->volume->sections.size(), sections);
}

void TestVolumeFile::failedSaveKeepsTheLastGoodFile()
{
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    Section* section = volume->CreateSection(QString());
    Slice* slice = volume->CreateSlice(section, QString());
    savePath = fixture->Root().absoluteFilePath("test.VorlXml");
    QVERIFY(volume->Save());
    // The QFile is closed after reading and reopened further down, so the second read sees
    // whatever the failed save left on disk.
    QFile saved(savePath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray good = saved.readAll();
    saved.close();

    // A second section is added after the good save, so the volume file would change if the failed
    // save got that far.
    volume->CreateSection(QString());
    // The slice changed, and its directory is replaced by a file: its index
    // file cannot be written.
    slice->RecordRun(AliasType(3, 1), {{QStringLiteral("C01"), {}}});
    // With the slice's directory replaced by a regular file of the same path, the save throws. The
    // volume file then still holds the bytes of the first save.
    QVERIFY(QDir(slice->mosaicDir).removeRecursively());
    VolumeFixture::WriteFile(slice->mosaicDir, "in the way");
    QVERIFY_THROWS_EXCEPTION(QString, volume->Save());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), good);
}

// The volume files are made on threads of their own while the save goes on:
// one that cannot be made still stops the save before anything is in place.
void TestVolumeFile::nameXmlCannotHoldWritesNothing()
{
    Section* section = nullptr;
    Slice* slice = nullptr;
    // SaveVolumeWithSlice leaves a saved volume at savePath with section 0001 and slice 0001-0001.
    SaveVolumeWithSlice(section, slice);
    Volume* volume = fixture->volume;
    const QByteArray good = ReadAll(savePath);
    const QByteArray sliceFile = ReadAll(slice->savePath);
    // A new run on the slice: the save would put an interim file first.
    slice->RecordRun(AliasType(3, 1), {{QStringLiteral("C01"), {}}});
    // Pasted into the name field, which takes any character.
    fixture->gui->volumeNameEdit->setText(QStringLiteral("Test") + QChar(0x1) + QStringLiteral("volume"));
    // The volume is marked changed explicitly before Save, so the save is attempted rather than
    // treated as having nothing to write.
    volume->Dirty();
    try {
        volume->Save();
        QFAIL("the save went through");
    } catch (const QString& report) {
        QCOMPARE(report, "Cannot open file for saving: " + QDir::toNativeSeparators(savePath)
                             + ": the volume's name \"Test\\u0001volume\" holds a character that an XML file cannot "
                               "hold, shown here by its code after \\u.  Rename it, then save again.");
    }
    // Neither the volume file nor the slice's index file changed, although the slice had a new run
    // to write.
    QCOMPARE(ReadAll(savePath), good);
    QCOMPARE(ReadAll(slice->savePath), sliceFile);
    // A refused save leaves the volume marked as changed.
    QVERIFY(volume->dirty);

    // Renamed, the volume saves.
    fixture->gui->volumeNameEdit->setText(QStringLiteral("Test volume"));
    QVERIFY(volume->Save());
    QVERIFY(ReadAll(savePath).contains("<Name>Test volume</Name>"));
}

// A volume file in UTF-16 can carry half of a surrogate pair, which no XML
// file written in UTF-8 holds. The volume opens whole; the save names every
// such name with its node; a rename is not refused for the name the file
// gives another node (it writes the file on disk with U+FFFD there); once
// every name is renamed, the save goes through.
void TestVolumeFile::namesReadThatXmlCannotHold()
{
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    Section* section = volume->CreateSection(QStringLiteral("bad"));
    volume->CreateSlice(section, QStringLiteral("odd"));
    fixture->gui->volumeNameEdit->setText(QStringLiteral("Received"));
    savePath = fixture->Root().absoluteFilePath("test.VorlXml");
    QVERIFY(volume->Save());

    // An unpaired high surrogate and an unpaired low surrogate; neither can be written to a UTF-8
    // XML file.
    const QChar high(0xd800);
    const QChar low(0xdc00);
    QString text = QString::fromUtf8(ReadAll(savePath));
    for (const auto& [from, to] : QList<QPair<QString, QString>>{
             {"encoding=\"UTF-8\"", "encoding=\"UTF-16\""},
             {"<Name>Received</Name>", "<Name>Received" + QString(high) + "</Name>"},
             {"<Section name=\"bad\"", "<Section name=\"bad" + QString(low) + "\""},
             {"<Slice name=\"odd\"", "<Slice name=\"odd" + QString(high) + "\""}}) {
        // Each pattern is checked before it is replaced, so a change in the saved layout fails
        // here instead of leaving the text silently unaltered.
        QVERIFY2(text.contains(from), qPrintable(from));
        text.replace(from, to);
    }
    // Little-endian with its byte order mark, each unit as it stands.
    QByteArray received("\xff\xfe", 2);
    for (const QChar c : text) {
        // Each UTF-16 unit is written low byte first; U+D800, for example, becomes the bytes 00 D8
        // with no check for pairing.
        received.append(char(c.unicode() & 0xff));
        received.append(char(c.unicode() >> 8));
    }
    VolumeFixture::WriteFile(savePath, received);

    // The file opens, and all three names keep their lone surrogates in memory.
    QVERIFY(volume->OpenVolume(savePath));
    QCOMPARE(volume->Name(), "Received" + QString(high));
    QCOMPARE(volume->sections.size(), 1);
    section = volume->sections.first();
    QCOMPARE(section->name, "bad" + QString(low));
    QCOMPARE(section->slices.size(), 1);
    Slice* slice = section->slices.first();
    QCOMPARE(slice->name, "odd" + QString(high));

    // The three reports that follow share this prefix.
    const QString failure = "Cannot open file for saving: " + QDir::toNativeSeparators(savePath) + ": ";
    volume->Dirty();
    try {
        volume->Save();
        QFAIL("the save went through");
    } catch (const QString& report) {
        QCOMPARE(report, failure
                             + "the volume's name \"Received\\uD800\", the name of the section \"bad\\uDC00\" and "
                               "the name of the slice \"odd\\uD800\" of the section \"bad\\uDC00\" hold characters "
                               "that an XML file cannot hold, shown here by their codes after \\u.  Rename each, then "
                               "save again.");
    }
    // The refused save left the hand-made UTF-16 file byte for byte.
    QCOMPARE(ReadAll(savePath), received);

    // As the tree's editor renames them; a refusal would be left pending.
    QVERIFY(volume->setData(volume->IndexOfNode(section), QStringLiteral("0001")));
    QVERIFY(volume->setData(volume->IndexOfNode(slice), QStringLiteral("0001-0001")));
    QCOMPARE(PendingReport(), QString());
    // The renames rewrote the volume file on disk. The volume name's lone surrogate became U+FFFD
    // (UTF-8 bytes EF BF BD), and section 0001's path now follows its new name.
    const QByteArray renamed = ReadAll(savePath);
    QVERIFY2(renamed.contains("<Name>Received\xef\xbf\xbd</Name>"), renamed.constData());
    QVERIFY2(renamed.contains("<Section name=\"0001\" path=\"0001/0001.SectionXml\""), renamed.constData());
    // In memory the volume name still holds the surrogate, so the next save is refused again, this
    // time naming only that one name.
    try {
        volume->Save();
        QFAIL("the save went through");
    } catch (const QString& report) {
        QCOMPARE(report, failure
                             + "the volume's name \"Received\\uD800\" holds a character that an XML file cannot "
                               "hold, shown here by its code after \\u.  Rename it, then save again.");
    }

    // Once the name is reset, the save succeeds and a reopen reads all three names back as
    // renamed.
    fixture->gui->volumeNameEdit->setText(QStringLiteral("Received"));
    QVERIFY(volume->Save());
    QVERIFY(volume->OpenVolume(savePath));
    QCOMPARE(volume->Name(), QStringLiteral("Received"));
    QCOMPARE(volume->sections.first()->name, QStringLiteral("0001"));
    QCOMPARE(volume->sections.first()->slices.first()->name, QStringLiteral("0001-0001"));
}

void TestVolumeFile::saveAsElsewhereRefused()
{
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    fixture->Root().mkpath("other");
    savePath = fixture->Root().absoluteFilePath("other/moved.VorlXml");
    // The dialog offers a file in the subdirectory other of the volume directory; SaveAs throws
    // and creates nothing there.
    QVERIFY_THROWS_EXCEPTION(QString, fixture->volume->SaveAs());
    QVERIFY(!QFile::exists(savePath));
}

void TestVolumeFile::saveAsCancelled()
{
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    // savePath is empty, so the dialog returns no path: Save returns false and the volume stays
    // without a save path.
    QVERIFY(!fixture->volume->Save());
    QCOMPARE(fixture->volume->savePath, QString());
}

void TestVolumeFile::recentListCapped()
{
    // Eight additions keep the seven newest, most recent first: /v8 down to /v2, with /v1 dropped.
    for (int i = 1; i <= 8; ++i)
        fixture->volume->AddRecentVolume(QString("/v%1.VorlXml").arg(i));
    QCOMPARE(recentList.size(), 7);
    QCOMPARE(recentList.first(), QString("/v8.VorlXml"));
    // /v4 is already in the list, so re-adding it moves it to the front without a duplicate and
    // keeps the size at 7.
    fixture->volume->AddRecentVolume("/v4.VorlXml");
    QCOMPARE(recentList.size(), 7);
    QCOMPARE(recentList.first(), QString("/v4.VorlXml"));
    QCOMPARE(recentList.count("/v4.VorlXml"), 1);
    // The recent-volumes menu holds one action per entry.
    QCOMPARE(fixture->gui->menuRecentVolumes->actions().size(), 7);
}

void TestVolumeFile::maybeSave_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("agreed");
    // Discard lets MaybeSave agree to go on without saving, and Cancel makes it refuse.
    QTest::newRow("discard") << int(QMessageBox::Discard) << true;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
}

void TestVolumeFile::maybeSave()
{
    QFETCH(int, button);
    QFETCH(bool, agreed);
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    // An unchanged volume closes without a question, whatever would be answered.
    fixture->volume->dirty = false;
    answer = QMessageBox::Cancel;
    QVERIFY(fixture->volume->MaybeSave());
    fixture->volume->dirty = true;
    answer = QMessageBox::StandardButton(button);
    QCOMPARE(fixture->volume->MaybeSave(), agreed);
}

QByteArray TestVolumeFile::ReadAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QStringList TestVolumeFile::Listing(const QString& dir)
{
    QStringList entries;
    // Hidden and System are included so dot-files, links and FIFOs show up in the listing; the
    // entries are sorted because QDirIterator gives no fixed order.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    return entries;
}

void TestVolumeFile::hostileVolumeFiles_data()
{
    // %REL% is the outside directory as seen from the root, %OUT% its absolute
    // path; "linkout" is a link in the root that points there.
    QTest::addColumn<QByteArray>("element");
    // The text that the single import warning must contain: "leaves the volume" for .. or absolute
    // paths, "lies outside the volume" for paths through linkout, and "may not contain" for names
    // with separators.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("section path climbing out")
        << QByteArray("<Section name=\"0002\" path=\"%REL%/victim.txt\" control=\"None\"/>") << "leaves the volume";
    QTest::newRow("absolute section path")
        << QByteArray("<Section name=\"0002\" path=\"%OUT%/victim.txt\" control=\"None\"/>") << "leaves the volume";
    QTest::newRow("section path through a link")
        << QByteArray("<Section name=\"0002\" path=\"linkout/victim.txt\" control=\"None\"/>")
        << "lies outside the volume";
    QTest::newRow("section name climbing out")
        << QByteArray("<Section name=\"%REL%/dir/evil\" path=\"0002/0002.SectionXml\" control=\"None\"/>")
        << "may not contain";
    QTest::newRow("slice path climbing out")
        << QByteArray("<Section name=\"0002\" path=\"0002/0002.SectionXml\" control=\"None\">"
                      "<Slice name=\"0002-0001\" path=\"%REL%/dir\"/></Section>")
        << "leaves the volume";
    QTest::newRow("absolute slice path")
        << QByteArray("<Section name=\"0002\" path=\"0002/0002.SectionXml\" control=\"None\">"
                      "<Slice name=\"0002-0001\" path=\"%OUT%/dir\"/></Section>")
        << "leaves the volume";
    QTest::newRow("slice path through a link")
        << QByteArray("<Section name=\"0002\" path=\"0002/0002.SectionXml\" control=\"None\">"
                      "<Slice name=\"0002-0001\" path=\"linkout/dir\"/></Section>")
        << "lies outside the volume";
    QTest::newRow("slice name climbing out")
        << QByteArray("<Section name=\"0002\" path=\"0002/0002.SectionXml\" control=\"None\">"
                      "<Slice name=\"../%REL%/dir/evil\" path=\"0002-0001\"/></Section>")
        << "may not contain";
}

void TestVolumeFile::hostileVolumeFiles()
{
    QFETCH(QByteArray, element);
    QFETCH(QString, refusal);
    // outside is a temporary directory beyond the root; its listing is taken before anything else
    // is done.
    QTemporaryDir outside;
    QDir(outside.path()).mkpath("dir");
    VolumeFixture::WriteFile(outside.filePath("victim.txt"), "precious");
    const QStringList before = Listing(outside.path());
    // Both sections' files and the slice directory 0002-0001 exist, so each row differs only in
    // its hostile element.
    for (const char* name : {"0001", "0002"}) {
        fixture->Root().mkpath(name);
        VolumeFixture::WriteFile(fixture->Root().absoluteFilePath(QString("%1/%1.SectionXml").arg(name)), "<Section/>");
    }
    fixture->Root().mkpath("0002-0001");
    QVERIFY(QFile::link(outside.path(), fixture->Root().absoluteFilePath("linkout")));
    // For example, with the root at /t/a and outside at /t/b, %REL% becomes ../b and %OUT% becomes
    // /t/b.
    element.replace("%REL%", fixture->Root().relativeFilePath(outside.path()).toUtf8());
    element.replace("%OUT%", outside.path().toUtf8());
    const QString path = WriteVolumeFile("<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\"/>"
                                         + element);

    // Opening succeeds: the one bad element is dropped with exactly one warning starting "Import
    // Error: ".
    QVERIFY(fixture->volume->OpenVolume(path));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("Import Error: ") && warnings.first().contains(refusal),
             qPrintable(warnings.first()));
    // Whatever was let in: a new slice in every section, then a save.
    for (Section* section : fixture->volume->GetSections())
        fixture->volume->CreateSlice(section, QString());
    // After a new slice in each accepted section, the save must leave the outside listing and
    // victim.txt exactly as they were.
    QVERIFY(fixture->volume->Save());
    QCOMPARE(Listing(outside.path()), before);
    QCOMPARE(ReadAll(outside.filePath("victim.txt")), QByteArray("precious"));
}

QMap<QString, QByteArray> TestVolumeFile::Files(const QStringList& dirs) const
{
    // Keys are paths relative to the root, and only regular files are kept, so directories and
    // links do not appear.
    QMap<QString, QByteArray> files;
    for (const QString& dir : dirs) {
        for (const QString& entry : Listing(fixture->Root().absoluteFilePath(dir))) {
            if (QFileInfo(entry).isFile())
                files.insert(fixture->Root().relativeFilePath(entry), ReadAll(entry));
        }
    }
    return files;
}

// Sections 0001 and 0002 with one slice each, saved; then the volume file as
// a stranger who may write the root, or the sender of a received volume,
// made it: a node's "path" names the index file of another node, or a file
// of the other type. The node is left out and told, naming it and the file;
// a rename and a delete of section 0002, where it is read, leave the other
// nodes' files as they were. A slice kept in a section's directory has an
// index file of its own there and opens without a word.
void TestVolumeFile::indexFileOfAnotherNodeNotFollowed_data()
{
    // path is the attribute as saved, hostile replaces it, report is the expected warning with
    // ROOT standing for the root path, and nodes are the names read in order.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("hostile");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("nodes");
    const QByteArray slicePath = "path=\"0002-0001/0002-0001.SliceXml\"";
    const QByteArray sectionPath = "path=\"0002/0002.SectionXml\"";
    QTest::newRow("slice naming another slice's index file")
        << slicePath << QByteArray("path=\"0001-0001/0001-0001.SliceXml\"")
        << "The slice 0002-0001 names ROOT/0001-0001/0001-0001.SliceXml, which is the index file of the slice "
           "0001-0001; the slice is left out."
        << QStringList{"0001", "0001-0001", "0002"};
    QTest::newRow("slice naming a section's index file")
        << slicePath << QByteArray("path=\"0001/0001.SectionXml\"")
        << "The slice 0002-0001 names ROOT/0001/0001.SectionXml, which is the index file of the section 0001; the "
           "slice is left out."
        << QStringList{"0001", "0001-0001", "0002"};
    QTest::newRow("section naming another section's index file")
        << sectionPath << QByteArray("path=\"0001/0001.SectionXml\"")
        << "The section 0002 names ROOT/0001/0001.SectionXml, which is the index file of the section 0001; the "
           "section is left out with its slices."
        << QStringList{"0001", "0001-0001"};
    QTest::newRow("section naming a slice's index file")
        << sectionPath << QByteArray("path=\"0001-0001/0001-0001.SliceXml\"")
        << "The section 0002 names ROOT/0001-0001/0001-0001.SliceXml, which is the index file of the slice "
           "0001-0001; the section is left out with its slices."
        << QStringList{"0001", "0001-0001"};
    // The file belongs to slice 0002-0001, a node read after this section, so the report names the
    // wrong file type instead of an owner.
    QTest::newRow("section naming a slice's index file no node named before")
        << sectionPath << QByteArray("path=\"0002-0001/0002-0001.SliceXml\"")
        << "The section 0002 names ROOT/0002-0001/0002-0001.SliceXml, which is not the index file of a section "
           "(*.SectionXml); the section is left out with its slices."
        << QStringList{"0001", "0001-0001"};
    // A slice's path may lead into another section's directory when the file there is its own
    // index file: no warning, and all four nodes are read.
    QTest::newRow("slice kept in another section's directory")
        << slicePath << QByteArray("path=\"0001/0002-0001.SliceXml\"") << QString()
        << QStringList{"0001", "0001-0001", "0002", "0002-0001"};
}

void TestVolumeFile::indexFileOfAnotherNodeNotFollowed()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, hostile);
    QFETCH(QString, report);
    QFETCH(QStringList, nodes);
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();
    QVERIFY(volume->New(root.absolutePath()));
    // Makes sections 0001 and 0002, each with one slice, under their default names.
    for (int s = 0; s < 2; ++s)
        volume->CreateSlice(volume->CreateSection(QString()), QString());
    savePath = root.absoluteFilePath("volume.VorlXml");
    QVERIFY(volume->Save());
    // Extra files under 0001 and 0001-0001 make any write or deletion there show up in the Files
    // comparison.
    VolumeFixture::WriteFile(root.absoluteFilePath("0001/results.csv"), "section 0001's results");
    VolumeFixture::WriteFile(root.absoluteFilePath("0001-0001/grid.mosaic"), "slice 0001-0001's mosaic");
    root.mkpath("0001-0001/C01/001");
    VolumeFixture::WriteFile(root.absoluteFilePath("0001-0001/C01/001/tile.png"), "slice 0001-0001's tile");
    // The slice's own index file in section 0001's directory, where a move
    // to section 0002 left it.
    const QString kept = root.absoluteFilePath("0001/0002-0001.SliceXml");
    QByteArray index = ReadAll(root.absoluteFilePath("0002-0001/0002-0001.SliceXml"));
    QVERIFY(index.contains("<IndexDir>0002-0001</IndexDir>"));
    // The copy's IndexDir is rewritten to 0001 to match where it now lies.
    VolumeFixture::WriteFile(kept, index.replace("<IndexDir>0002-0001</IndexDir>", "<IndexDir>0001</IndexDir>"));
    QByteArray file = ReadAll(savePath);
    // The attribute must occur exactly once, so the replacement alters a single node.
    QCOMPARE(file.count(path), 1);
    VolumeFixture::WriteFile(savePath, file.replace(path, hostile));
    const QStringList others{"0001", "0001-0001", "0002-0001"};
    QMap<QString, QByteArray> before = Files(others);
    // kept is left out of both snapshots: in the last row it is slice 0002-0001's own index file,
    // which removing section 0002 may change.
    before.remove(root.relativeFilePath(kept));

    QVERIFY(volume->OpenVolume(savePath));
    QStringList read;
    for (const Section* section : volume->GetSections()) {
        read.append(section->name);
        for (const Slice* slice : section->slices)
            read.append(slice->name);
    }
    // When section 0002 was read, it is renamed to 0003 and then removed; the other nodes' files
    // must match their earlier contents either way.
    if (Section* section = volume->FindSection("0002")) {
        QVERIFY(volume->setData(volume->SectionModelIndex(section), QStringLiteral("0003")));
        volume->RemoveSection(volume->FindSection("0003"), true);
    }
    QMap<QString, QByteArray> after = Files(others);
    after.remove(root.relativeFilePath(kept));
    QCOMPARE(after, before);
    // replace changes report in place, swapping ROOT for the absolute root path before the
    // comparison.
    QCOMPARE(warnings, report.isEmpty() ? QStringList()
                                        : QStringList{"Import Error: " + report.replace("ROOT", root.absolutePath())});
    QCOMPARE(read, nodes);
}

// However a node came to hold another node's index file and directory (an
// earlier build read such a volume file), a rename of it moves nothing and
// says why, and a delete of its section leaves the other node's files.
void TestVolumeFile::indexFileNamedTwiceStaysInPlace_data()
{
    // node is given other's index file and directory directly in memory, without a volume file.
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("other");
    QTest::newRow("section holding another section's index file") << "0002" << "0001";
    QTest::newRow("section holding a slice's index file") << "0002" << "0001-0001";
    QTest::newRow("slice holding another slice's index file") << "0002-0001" << "0001-0001";
}

void TestVolumeFile::indexFileNamedTwiceStaysInPlace()
{
    QFETCH(QString, node);
    QFETCH(QString, other);
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();
    QVERIFY(volume->New(root.absolutePath()));
    QMap<QString, VolumeIndex*> nodes;
    for (int s = 0; s < 2; ++s) {
        Section* section = volume->CreateSection(QString());
        Slice* slice = volume->CreateSlice(section, QString());
        nodes.insert(section->name, section);
        nodes.insert(slice->name, slice);
    }
    savePath = root.absoluteFilePath("volume.VorlXml");
    QVERIFY(volume->Save());
    VolumeFixture::WriteFile(root.absoluteFilePath("0001/results.csv"), "section 0001's results");
    VolumeFixture::WriteFile(root.absoluteFilePath("0001-0001/grid.mosaic"), "slice 0001-0001's mosaic");
    const QStringList others{"0001", "0001-0001"};
    const QMap<QString, QByteArray> before = Files(others);
    VolumeIndex* holder = nodes.value(node);
    holder->savePath = nodes.value(other)->savePath;
    holder->mosaicDir = nodes.value(other)->mosaicDir;

    // Clearing first ensures that the report rethrown below comes from this rename and not from an
    // earlier step.
    ReportBoundary::ClearPending();
    // The refused rename returns false and leaves its reason pending instead of throwing.
    QVERIFY(!volume->setData(volume->ModelIndexOf(holder), QStringLiteral("R") + node));
    try {
        ReportBoundary::RethrowPending();
        QFAIL("renamed a node whose index file another node names");
    } catch (const QString& text) {
        // For example: "0002 was not renamed to R0002: its index file …/0001/0001.SectionXml is
        // the index file of 0001 too, which would no longer find it."
        QCOMPARE(text, QStringLiteral("%1 was not renamed to R%1: its index file %2 is the index file of %3 too, "
                                      "which would no longer find it.")
                           .arg(node, QDir::toNativeSeparators(nodes.value(other)->savePath), other));
    }
    QCOMPARE(Files(others), before);
    // Neither the refused rename nor removing section 0002, which holds the node, changes the
    // other node's files.
    volume->RemoveSection(volume->FindSection("0002"), true);
    QCOMPARE(Files(others), before);
}

void TestVolumeFile::partlyReadFileNeverSavedOver_data()
{
    QTest::addColumn<QByteArray>("damage");
    // Each row's damage sits between two valid sections, so only the first section is read before
    // the reader stops.
    QTest::newRow("not well-formed") << QByteArray("<Name>x</Nom>");
    QTest::newRow("pipeline after a section") << QByteArray("<Pipeline>VorlPipeline.xml</Pipeline>");
}

void TestVolumeFile::partlyReadFileNeverSavedOver()
{
    QFETCH(QByteArray, damage);
    for (const char* name : {"0001", "0002"}) {
        fixture->Root().mkpath(name);
        VolumeFixture::WriteFile(fixture->Root().absoluteFilePath(QString("%1/%1.SectionXml").arg(name)), "<Section/>");
    }
    const QString path = WriteVolumeFile("<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\"/>"
                                         + damage
                                         + "<Section name=\"0002\" path=\"0002/0002.SectionXml\" control=\"None\"/>");
    const QByteArray bytes = ReadAll(path);
    // The open throws and keeps section 0001 only.
    QVERIFY_THROWS_EXCEPTION(QString, fixture->volume->OpenVolume(path));
    QCOMPARE(fixture->volume->GetSections().size(), 1);

    // Saving asks for a file and refuses the damaged one.
    savePath = path;
    try {
        fixture->volume->Save();
        QFAIL("saved over the damaged file");
    } catch (const QString& text) {
        QVERIFY2(text.contains("could not be read to its end"), qPrintable(text));
    }
    QCOMPARE(ReadAll(path), bytes);
    // A different path is accepted, and the damaged file still holds its original bytes.
    savePath = fixture->Root().absoluteFilePath("rescued.VorlXml");
    QVERIFY(fixture->volume->Save());
    QCOMPARE(ReadAll(path), bytes);
    QVERIFY(QFile::exists(savePath));
}

void TestVolumeFile::failedElementSkippedToItsEnd_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("slices");
    // Stray Tool elements are placed inside each refused element; they must attach neither to the
    // volume nor to the kept section.
    const QByteArray stray = "<Tool id=\"1\" type=\"3\" channels=\"C01\"/>";
    // The duplicate section is skipped with its nested Tool and slice, so the first copy keeps no
    // slices.
    QTest::newRow("duplicate section")
        << "<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\"/>"
           "<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\">"
           + stray + "<Slice name=\"0001-0001\" path=\"0001-0001\">" + stray + "</Slice></Section>"
        << 0;
    // The section named ../0002 is refused, and the Section nested inside it is skipped along with
    // it.
    QTest::newRow("section named out of its directory")
        << "<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\"/>"
           "<Section name=\"../0002\" path=\"0001/0001.SectionXml\" control=\"None\">"
           + stray + "<Section name=\"0003\" path=\"0001/0001.SectionXml\"/></Section>"
        << 0;
    // Slice 0001-0009 has no directory and is refused with its Tool, while slice 0001-0001 is
    // kept.
    QTest::newRow("slice without its directory")
        << "<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\">"
           "<Slice name=\"0001-0001\" path=\"0001-0001\"/>"
           "<Slice name=\"0001-0009\" path=\"0001-0009\">" + stray + "</Slice></Section>"
        << 1;
}

void TestVolumeFile::failedElementSkippedToItsEnd()
{
    QFETCH(QByteArray, body);
    QFETCH(int, slices);
    // 0001-0001 exists but 0001-0009 never does.
    fixture->Root().mkpath("0001");
    fixture->Root().mkpath("0001-0001");
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("0001/0001.SectionXml"), "<Section/>");
    QVERIFY(fixture->volume->OpenVolume(WriteVolumeFile(body)));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(fixture->volume->GetSections().size(), 1);
    QCOMPARE(fixture->volume->sections.first()->slices.size(), slices);
    // -1 shows the stray Tool was not recorded on the volume's index or on the section.
    QCOMPARE(fixture->volume->volumeIndex->IndexOf(AliasType(3, 1)), -1);
    QCOMPARE(fixture->volume->sections.first()->IndexOf(AliasType(3, 1)), -1);
}

void TestVolumeFile::nonRegularFilesRefused()
{
    const QDir root = fixture->Root();
    const QString fifo = root.absoluteFilePath("fifo.VorlXml");
    // The FIFOs stand in the places of the volume file, a section index file, a slice directory
    // and the pipeline file.
    const QStringList planted{fifo, root.absoluteFilePath("0001/0001.SectionXml"), root.absoluteFilePath("0001-0001"),
                              root.absoluteFilePath("VorlPipeline.xml")};
    root.mkpath("0001");
    // Should a reader wait on a FIFO after all, the test fails instead of
    // hanging.
    std::vector<std::unique_ptr<FifoWatchdog>> watchdogs;
    for (const QString& path : planted) {
        // mkfifo returns 0 on success; mode 0600 lets only the owner read and write.
        QCOMPARE(::mkfifo(qPrintable(path), 0600), 0);
        watchdogs.push_back(std::make_unique<FifoWatchdog>(path));
    }

    // Opening a FIFO for reading would wait for a writer that never comes.
    QVERIFY(!fixture->volume->OpenVolume(fifo));
    // The recent-volumes entry says why, after the usual text.
    try {
        // OpenRecent throws rather than returning false; its text is the DIR_NOT_FOUND string
        // filled with the path, followed by the reason.
        fixture->volume->OpenRecent(fifo);
        QFAIL("opened a FIFO");
    } catch (const QString& text) {
        QCOMPARE(text, ErrorString(nullptr, DIR_NOT_FOUND).arg(fifo, QString()) + fifo + " is not a regular file.");
    }

    // The volume file itself is regular and opens. The FIFO slice directory earns the one warning,
    // and the FIFO pipeline file is passed over.
    QVERIFY(fixture->volume->OpenVolume(WriteVolumeFile(
        "<Pipeline>VorlPipeline.xml</Pipeline>"
        "<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\">"
        "<Slice name=\"0001-0001\" path=\"0001-0001\"/></Section>")));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains("neither a directory nor a file"), qPrintable(warnings.first()));
    // The pipeline file could not be read: the built-in default stands in.
    QVERIFY(fixture->volume->GetPipeline()->IndexOf(AliasType(1, 1)) != -1);
    Section* section = fixture->volume->FindSection("0001");
    QVERIFY(section);
    try {
        // The section's index file is read only here, and the read throws instead of opening the
        // FIFO.
        section->EnsureLoaded();
        QFAIL("read a FIFO");
    } catch (const QString& text) {
        QVERIFY2(text.contains("is not a regular file"), qPrintable(text));
    }
    for (const auto& watchdog : watchdogs)
        QVERIFY2(!watchdog->Waited(), "a reader waited on a FIFO");
}

void TestVolumeFile::saveNeverWritesThroughLinksOut()
{
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.txt");
    VolumeFixture::WriteFile(victim, "precious");
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    Section* section = volume->CreateSection(QString());
    savePath = fixture->Root().absoluteFilePath("test.VorlXml");
    QVERIFY(volume->Save());

    // In each round one file, the section's index file, the volume file or the pipeline file, is
    // replaced by a link to victim.txt.
    for (const QString& file : {section->savePath, savePath, fixture->Root().absoluteFilePath("VorlPipeline.xml")}) {
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::link(victim, file));
        // A change for every save to write.
        section->RecordRun(AliasType(3, 1), {{QStringLiteral("C01"), {}}});
        try {
            volume->Save();
            QFAIL(qPrintable("wrote through " + file));
        } catch (const QString& text) {
            QVERIFY2(text.contains("lies outside the volume"), qPrintable(text));
        }
        QCOMPARE(ReadAll(victim), QByteArray("precious"));
        QVERIFY(QFile::remove(file));
        // The link is replaced by a regular file before the next round, so each round tests a
        // single link.
        VolumeFixture::WriteFile(file, "<Section/>");
    }
}

void TestVolumeFile::saveRecreatesDeletedSectionDirectory()
{
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    Section* section = volume->CreateSection(QString());
    volume->CreateSlice(section, QString());
    savePath = fixture->Root().absoluteFilePath("test.VorlXml");
    QVERIFY(volume->Save());
    QVERIFY(volume->OpenVolume(savePath));
    // The section is unread and unchanged when its directory goes.
    QVERIFY(!volume->sections.first()->loaded);
    QVERIFY(QDir(fixture->Root().absoluteFilePath("0001")).removeRecursively());
    // The save recreates the directory 0001 and its index file, and a reopen finds the section
    // with its slice and no warnings.
    QVERIFY(volume->Save());
    QVERIFY(fixture->Root().exists("0001/0001.SectionXml"));
    QVERIFY(volume->OpenVolume(savePath));
    QCOMPARE(volume->sections.size(), 1);
    QCOMPARE(volume->sections.first()->slices.size(), 1);
    QVERIFY(warnings.isEmpty());
}

void TestVolumeFile::SaveVolumeWithSlice(Section*& section, Slice*& slice)
{
    Volume* volume = fixture->volume;
    // A failing QVERIFY here returns only from this helper; the saveOverHostile tests check slice
    // afterwards, so a failed New stops them too.
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    section = volume->CreateSection(QString());
    slice = volume->CreateSlice(section, QString());
    savePath = fixture->Root().absoluteFilePath("test.VorlXml");
    QVERIFY(volume->Save());
}

void TestVolumeFile::saveOverHostileIndexFiles_data()
{
    QTest::addColumn<int>("shape");
    // HostileFixture adds the rows of the int column shape.
    HostileFixture::AddFileShapeRows();
}

// A node's index file replaced by a link out of the volume, or by a FIFO: a
// save refuses the link and replaces the FIFO, and never waits or writes
// outside.
void TestVolumeFile::saveOverHostileIndexFiles()
{
    QFETCH(int, shape);
    HostileFixture hostile;
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();
    Section* section = nullptr;
    Slice* slice = nullptr;
    SaveVolumeWithSlice(section, slice);
    QVERIFY(slice);

    // Every shape except FIFO must be refused; a FIFO is replaced by a regular index file.
    const bool refused = shape != HostileFixture::FIFO;
    // The slice is handled first, then the section. Each round plants the shape at the node's
    // index file and sets modified, so the save must write there.
    for (VolumeIndex* node : QList<VolumeIndex*>{slice, section}) {
        hostile.Plant(root.absolutePath(), node->savePath, shape);
        node->modified = true;
        QString report;
        try {
            volume->Save();
        } catch (const QString& text) {
            report = text;
        }
        QVERIFY2(hostile.OutsideUnchanged(), qPrintable(node->name));
        if (refused) {
            QVERIFY2(report.contains("lies outside the volume"), qPrintable(report));
            // A refused save leaves the planted link in place.
            QVERIFY(QFileInfo(node->savePath).isSymLink());
        } else {
            QCOMPARE(report, QString());
            QVERIFY(QFileInfo(node->savePath).isFile());
            // The FIFO was replaced by a regular index file holding the node's Tool element.
            QVERIFY(ReadAll(node->savePath).contains("<Tool id=\"0\" type=\"0\""));
        }
        // The planted or written file is removed, so the next node's round starts without it.
        QVERIFY(QFile::remove(node->savePath));
    }
}

void TestVolumeFile::saveOverHostileNodeDirectories_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddDirectoryShapeRows();
}

// A node's directory replaced by a link: nothing is written through it.
void TestVolumeFile::saveOverHostileNodeDirectories()
{
    QFETCH(int, shape);
    HostileFixture hostile;
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();
    Section* section = nullptr;
    Slice* slice = nullptr;
    SaveVolumeWithSlice(section, slice);
    QVERIFY(slice);

    for (VolumeIndex* node : QList<VolumeIndex*>{slice, section}) {
        // The directory path is captured before planting, and each save with the link in place
        // must throw.
        const QString directory = node->mosaicDir;
        hostile.Plant(root.absolutePath(), directory, shape);
        node->modified = true;
        QVERIFY_THROWS_EXCEPTION(QString, volume->Save());
        QVERIFY2(hostile.OutsideUnchanged(), qPrintable(node->name));
        QVERIFY(QFileInfo(directory).isSymLink());
        QVERIFY(QFile::remove(directory));
        // The link is replaced by an empty real directory; mkdir by file name relies on node
        // directories lying directly in the root.
        QVERIFY(root.mkdir(QFileInfo(directory).fileName()));
    }
    // With both directories restored, a save goes through.
    QVERIFY(volume->Save());
}

// The moc output is included because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestVolumeFile)
#include "tst_volumefile.moc"
