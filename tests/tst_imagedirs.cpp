/*
 * Checks how volume nodes find and create their image directories. ChannelDir builds the node
 * directory joined with the channel and then the downsample, and records the result in
 * validDirectories and imageDirs. It refuses a missing channel, names that contain separators, and
 * paths that run through a symbolic link, by throwing a QString. Image lists come from one of two
 * places: an Images.xml file, whose root attribute is resolved against the list's own directory,
 * or a plain listing of the directory. Each test gets a fresh VolumeFixture from init, which
 * cleanup releases. WriteList plants a three-image list on a slice before the list-based checks
 * read it back.
 */
#include "volumefixture.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

// Channel and downsample directories of volume nodes and image lists.
class TestImageDirs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void channelDirCreatesAndRegistersOnce();
    void noChannelNoDirectory();
    void linkedChannelDirectoryNamesTheLink();
    void hostileNamesRefused_data();
    void hostileNamesRefused();
    void hasValidDirectory();
    void addValidDirectoriesOnce();
    void imageListRelativeToListFile_data();
    void imageListRelativeToListFile();
    void plainDirectoryListsImages();
    void refreshImageDirs();
    void deletedImageList();

private:
    // Writes "Images.xml" into the slice's C01/001 directory naming three
    // images in `root`, and points the slice's entry at it.
    QString WriteList(Slice* slice, const QString& root);

    // Rebuilt by init and reset by cleanup, so no node survives from one test function or data row
    // into the next.
    std::unique_ptr<VolumeFixture> fixture;
    // Images an import left where they were, outside the volume.
    QTemporaryDir outside;
};

void TestImageDirs::init()
{
    fixture = std::make_unique<VolumeFixture>();
}

void TestImageDirs::cleanup()
{
    fixture.reset();
}

void TestImageDirs::channelDirCreatesAndRegistersOnce()
{
    Section* section = fixture->AddSection("0001");
    const QDir dir = section->ChannelDir("C01", "4");
    // The path is the section directory, then the channel, then the downsample: section 0001,
    // channel C01, downsample 4 gives <root>/0001/C01/4.
    QCOMPARE(dir.absolutePath(), fixture->Root().absoluteFilePath("0001/C01/4"));
    QVERIFY(dir.exists());
    QVERIFY(section->HasValidDirectory("C01", "4"));
    QCOMPARE(section->validDirectories.value("C01"), QStringList{"4"});
    QCOMPARE(section->imageDirs.value("C01").value("4"), dir.absolutePath());

    // After the registry is cleared, asking again for a directory that already exists leaves it
    // empty, so ChannelDir registers a directory only when it creates one.
    section->validDirectories.clear();
    section->ChannelDir("C01", "4");
    QVERIFY(section->validDirectories.isEmpty());
}

void TestImageDirs::noChannelNoDirectory()
{
    Section* section = fixture->AddSection("0001");
    // With no current channel to fall back on, an empty channel argument must throw rather than
    // create a downsample directory somewhere.
    Volume::currentChannel.clear();
    QVERIFY_THROWS_EXCEPTION(QString, section->ChannelDir(QString(), "001"));
    // Neither the section directory nor the working directory gains an entry, so the failed call
    // created nothing relative to either.
    QCOMPARE(QDir(section->mosaicDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!QDir::current().exists("001"));
}

// The report keeps its text first and says what stood in the way.
void TestImageDirs::linkedChannelDirectoryNamesTheLink()
{
    Section* section = fixture->AddSection("0001");
    const QString channel = QDir(section->mosaicDir).absoluteFilePath("C01");
    // A link named C01 in the section directory points at the outside directory; ChannelDir must
    // not create 4 through it.
    QVERIFY(QFile::link(outside.path(), channel));
    try {
        section->ChannelDir("C01", "4");
        QFAIL("made a channel directory through a link");
    } catch (const QString& text) {
        QCOMPARE(text, "Could not create channel directory for the given slice. The path " + channel
                           + " is a symbolic link; nothing is written through it.");
    }
    // The link's target stays untouched and no directory is registered for the section.
    QVERIFY(!QDir(outside.path()).exists("4"));
    QVERIFY(section->validDirectories.isEmpty());
}

void TestImageDirs::hostileNamesRefused_data()
{
    // Each row holds a channel or downsample name that contains a path separator or climbs with
    // "..".
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("downsample");
    QTest::newRow("climbing channel") << "../../x" << "001";
    QTest::newRow("slash in downsample") << "C01" << "a/b";
    QTest::newRow("backslash") << "C\\01" << "001";
}

void TestImageDirs::hostileNamesRefused()
{
    QFETCH(QString, channel);
    QFETCH(QString, downsample);
    Section* section = fixture->AddSection("0001");
    // Every row throws a QString and leaves the registry empty.
    QVERIFY_THROWS_EXCEPTION(QString, section->ChannelDir(channel, downsample));
    QVERIFY(section->validDirectories.isEmpty());
}

void TestImageDirs::hasValidDirectory()
{
    Section section("0001");
    section.validDirectories.insert("C01", {"001"});
    // An empty channel asks whether anything is registered, and an empty downsample asks whether
    // the channel has any entry; after Invalidate even the empty query is false.
    QVERIFY(section.HasValidDirectory(QString(), QString()));
    QVERIFY(section.HasValidDirectory("C01", QString()));
    QVERIFY(section.HasValidDirectory("C01", "001"));
    QVERIFY(!section.HasValidDirectory("C01", "002"));
    QVERIFY(!section.HasValidDirectory("C02", QString()));
    section.Invalidate();
    QVERIFY(!section.HasValidDirectory(QString(), QString()));
}

void TestImageDirs::addValidDirectoriesOnce()
{
    Section section("0001");
    // Duplicates in one call are dropped and first-seen order is kept, so {1, 2, 1} becomes {1,
    // 2}.
    section.AddValidDirectories("C01", {"1", "2", "1"});
    QCOMPARE(section.validDirectories.value("C01"), (QStringList{"1", "2"}));
}

QString TestImageDirs::WriteList(Slice* slice, const QString& root)
{
    // The list lies in C01/001 under the slice directory, which is the directory a relative root
    // in the data rows is measured from.
    const QDir channelDir(slice->mosaicDir + "/C01/001");
    channelDir.mkpath(".");
    const QString list = channelDir.absoluteFilePath("Images.xml");
    // The names are out of alphabetical order, so the readers can check that list order is kept
    // and not sorted.
    VolumeFixture::WriteFile(list, QString("<?xml version=\"1.0\"?>\n<Images root=\"%1\">\n"
                                           "<Image>b.png</Image>\n<Image>a.png</Image>\n<Image>c.png</Image>\n"
                                           "</Images>\n")
                                       .arg(root)
                                       .toUtf8());
    slice->AddValidDirectories("C01", {"001"});
    // imageDirs names the XML file itself, not its directory, which makes this downsample
    // list-backed.
    slice->imageDirs["C01"]["001"] = list;
    return list;
}

void TestImageDirs::imageListRelativeToListFile_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("expectedDir");
    // With the list in 0001-0001/C01/001, "../../../raw" climbs three levels to the root and lands
    // in raw.
    QTest::newRow("relative to the list file") << "../../../raw" << "raw";
    // A root that does not exist, or an empty one, falls back to the list's own directory.
    QTest::newRow("missing root stays at the list") << "nowhere" << "0001-0001/C01/001";
    QTest::newRow("empty root stays at the list") << "" << "0001-0001/C01/001";
    // An absolute root is kept as given, even outside the volume.
    QTest::newRow("absolute root outside the volume") << outside.path() << outside.path();
}

void TestImageDirs::imageListRelativeToListFile()
{
    QFETCH(QString, root);
    QFETCH(QString, expectedDir);
    // Any warning from QDir::exists fails the row.
    QTest::failOnWarning(QRegularExpression("QDir::exists"));
    fixture->Root().mkpath("raw");
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    WriteList(slice, root);
    // Saving, then clearing imageDirs and marking the slice unread, makes ImageList recover the
    // list path from the saved index file rather than from memory.
    slice->Save();
    slice->imageDirs.clear();
    slice->loaded = false;

    QCOMPARE(slice->ImageList("C01", "001"), (QStringList{"b.png", "a.png", "c.png"}));
    QVERIFY(slice->HasImageList("C01", "001"));
    const QString expected = fixture->Root().absoluteFilePath(expectedDir);
    QCOMPARE(slice->ImageDir("C01", "001").absolutePath(), expected);
    // The third argument marks the image as coming from a list, so it points into the listed root
    // and does not own its files.
    Image image(slice, "a.png", true);
    QCOMPARE(image.FilePath(), expected + "/a.png");
    QVERIFY(!image.ownsFiles);
    // Tools read the listed images where they lie.
    QCOMPARE(fixture->Root().absoluteFilePath(slice->ResolvePath("SliceImage:a.png", "C01", true)),
             expected + "/a.png");
}

void TestImageDirs::plainDirectoryListsImages()
{
    Section* section = fixture->AddSection("0001");
    const QDir dir = section->ChannelDir("C01", "001");
    VolumeFixture::WriteImage(dir.absoluteFilePath("0002.tif"));
    VolumeFixture::WriteImage(dir.absoluteFilePath("0001.png"));
    VolumeFixture::WriteFile(dir.absoluteFilePath("notes.txt"), "x");
    // Without an Images.xml the directory is listed, non-image files are skipped, and names are
    // sorted, so 0001.png comes first though it was written second.
    QCOMPARE(section->ImageList("C01", "001"), (QStringList{"0001.png", "0002.tif"}));
    QVERIFY(!section->HasImageList("C01", "001"));
    // A channel that has no directory gives an empty list, not an error.
    QVERIFY(section->ImageList("C02", "001").isEmpty());
}

void TestImageDirs::refreshImageDirs()
{
    Section* section = fixture->AddSection("0001");
    fixture->Root().mkpath("0001/C01/001");
    // A stale cached QDir is planted to show that the refresh evicts it.
    section->imageDirCache["C01"]["001"] = QDir("/tmp");
    // The flags choose what imageDirs records: (false, true) gives the Images.xml path inside the
    // channel directory, and (true, false) below gives the directory itself.
    section->RefreshImageDirs({{"C01", {"001"}}}, false, true);
    QCOMPARE(section->imageDirs.value("C01").value("001"), fixture->Root().absoluteFilePath("0001/C01/001/Images.xml"));
    QVERIFY(!section->imageDirCache.value("C01").contains("001"));

    section->RefreshImageDirs({{"C01", {"001"}}}, true, false);
    QCOMPARE(section->imageDirs.value("C01").value("001"), fixture->Root().absoluteFilePath("0001/C01/001"));
}

void TestImageDirs::deletedImageList()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    // The list is written and registered and then its file is deleted, so ImageList meets an
    // imageDirs entry naming a missing file and throws instead of listing the directory.
    QFile::remove(WriteList(slice, "."));
    try {
        slice->ImageList("C01", "001");
        QFAIL("no error");
    } catch (const QString& text) {
        QVERIFY2(text.startsWith("Cannot open file: "), qPrintable(text));
    }
}

QTEST_MAIN(TestImageDirs)
#include "tst_imagedirs.moc"
