/*
 * Checks how a volume's slices hold rows of Image objects and the files behind them. Rows are
 * built lazily: after RefreshImages a slice is left with imagesPending set, and the model builds
 * its rows from the image directory or its Images.xml only when asked for the slice's row count.
 * AddImage, RemoveImage and MoveImage change the rows and the files together; files the volume
 * owns are copied, renumbered or deleted, while listed files stay where their list names them. The
 * static helpers NextImageNumber, IsImageFile, MatchesImageFilter and CopyImage decide which names
 * count as images and what number a new copy gets. A QAbstractItemModelTester watches the volume
 * model throughout, so every row change must keep the model consistent.
 */
#include "volumefixture.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include <memory>

// The image rows of slices and the image files behind them: lazy rows,
// numbered copies, moves, removals and recognition of image names.
class TestImageRows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rowsLoadOnFirstExpansion();
    void downsampleChangeDropsRows();
    void addImageIntoUnloadedSlice();
    void removeImage_data();
    void removeImage();
    void moveImage_data();
    void moveImage();
    void failedCopyLeavesImage();
    void nextImageNumber_data();
    void nextImageNumber();
    void isImageFile_data();
    void isImageFile();
    void matchesImageFilter_data();
    void matchesImageFilter();
    void copyImage_data();
    void copyImage();

private:
    // Goes through the volume's own CreateSection and CreateSlice, so the model announces the new
    // rows to the tester.
    Slice* NewSlice(const QString& section = "0001");
    // A new slice whose image directory holds `names`, listed in "Images.xml"
    // when `listed`; its rows are built when next asked for.
    Slice* SliceWithImages(const QString& section, const QStringList& names, bool listed = false);
    // Reads the images field directly, so it reports only rows already built and never triggers
    // loading.
    static QStringList ImageNames(const Slice* slice);

    std::unique_ptr<VolumeFixture> fixture;
    // Created after the fixture and reset before it, because it watches fixture->volume and must
    // not outlive it.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

void TestImageRows::init()
{
    fixture = std::make_unique<VolumeFixture>();
    tester = std::make_unique<QAbstractItemModelTester>(fixture->volume,
                                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestImageRows::cleanup()
{
    tester.reset();
    fixture.reset();
}

Slice* TestImageRows::NewSlice(const QString& section)
{
    return fixture->volume->CreateSlice(fixture->volume->CreateSection(section), QString());
}

Slice* TestImageRows::SliceWithImages(const QString& section, const QStringList& names, bool listed)
{
    Slice* slice = NewSlice(section);
    // The directory returned is the slice's image directory, where the Images.xml for listed
    // images is placed.
    const QDir dir = VolumeFixture::WriteImages(slice, names);
    if (listed) {
        QString content = "<?xml version=\"1.0\"?>\n<Images root=\".\">\n";
        for (const QString& name : names)
            content += "<Image>" + name + "</Image>\n";
        content += "</Images>\n";
        const QString list = dir.absoluteFilePath("Images.xml");
        VolumeFixture::WriteFile(list, content.toUtf8());
        // Pointing the current channel and downsample entry at the XML file makes these images
        // list-backed, so their rows will not own the files.
        slice->imageDirs[Volume::currentChannel][Volume::currentDownsample] = list;
    }
    // The model tester expands every new slice at once.
    fixture->volume->RefreshImages();
    return slice;
}

QStringList TestImageRows::ImageNames(const Slice* slice)
{
    QStringList names;
    for (const Image* image : slice->images)
        names.append(image->name);
    return names;
}

void TestImageRows::rowsLoadOnFirstExpansion()
{
    Slice* slice = SliceWithImages("0001", {"0002.png", "0001.png"});
    // Right after RefreshImages the rows are pending and empty; asking rowCount for the slice's
    // index builds them.
    QVERIFY(slice->imagesPending);
    QVERIFY(slice->images.isEmpty());
    const QModelIndex index = fixture->volume->SliceModelIndex(slice);
    QCOMPARE(fixture->volume->rowCount(index), 2);
    QVERIFY(!slice->imagesPending);
    // Directory rows come out sorted by name even though 0002.png was written first, and an image
    // that is not listed owns its files.
    QCOMPARE(ImageNames(slice), (QStringList{"0001.png", "0002.png"}));
    QVERIFY(slice->images.first()->ownsFiles);
    QCOMPARE(slice->GetImage(1)->name, QString("0002.png"));
    // GetImage returns null for an index past the end or a negative one, rather than failing.
    QVERIFY(!slice->GetImage(2));
    QVERIFY(!slice->GetImage(-1));
    QCOMPARE(fixture->volume->AllImages().size(), 2);
}

void TestImageRows::downsampleChangeDropsRows()
{
    Slice* slice = SliceWithImages("0001", {"0001.png", "0002.png"});
    // Passing 001, the downsample this test restores at its end, leaves the two rows in place.
    fixture->volume->DownsampleChanged("001");
    QCOMPARE(fixture->volume->rowCount(fixture->volume->SliceModelIndex(slice)), 2);

    fixture->volume->dirty = false;
    // A real change drops every row, marks the slice pending again, and does not make the volume
    // dirty.
    fixture->volume->DownsampleChanged("002");
    QVERIFY(slice->images.isEmpty());
    QVERIFY(slice->imagesPending);
    QVERIFY(fixture->volume->AllImages().isEmpty());
    // Rows rebuilt after the change come from whatever the directory holds now, which is only
    // 0007.png.
    VolumeFixture::WriteImages(slice, {"0007.png"});
    QCOMPARE(fixture->volume->rowCount(fixture->volume->SliceModelIndex(slice)), 1);
    QCOMPARE(slice->images.first()->name, QString("0007.png"));
    QVERIFY(!fixture->volume->dirty);
    // currentDownsample is static, so it is put back for the tests that follow.
    Volume::currentDownsample = "001";
}

// The file is copied first and then announced: the rows built on the way
// must not show it twice.
void TestImageRows::addImageIntoUnloadedSlice()
{
    Slice* slice = SliceWithImages("0001", {"0001.png", "0002.png", "0003.png"});
    const QDir dir = slice->ImageDir(QString(), QString());
    QVERIFY(slice->imagesPending);
    // The file 0002.png is already in the directory while rows are pending; building the rows
    // finds it, and AddImage returns that existing row instead of inserting a second one.
    auto* image = new Image(slice, "0002.png", false);
    Image* shown = fixture->volume->AddImage(slice, image, -1);
    QCOMPARE(ImageNames(slice), (QStringList{"0001.png", "0002.png", "0003.png"}));
    QCOMPARE(shown, slice->images.at(1));

    // Once rows exist, a new file added with index -1 is appended as the last row and makes the
    // volume dirty.
    VolumeFixture::WriteImage(dir.absoluteFilePath("0004.png"));
    fixture->volume->dirty = false;
    Image* added = fixture->volume->AddImage(slice, new Image(slice, "0004.png", false), -1);
    QCOMPARE(slice->images.last(), added);
    QCOMPARE(slice->images.size(), 4);
    QVERIFY(fixture->volume->dirty);
}

void TestImageRows::removeImage_data()
{
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("destroy");
    QTest::addColumn<bool>("fileKept");
    // An owned file goes only when destroy is true; a listed file survives even destruction
    // because its row does not own it.
    QTest::newRow("owned, destroyed") << false << true << false;
    QTest::newRow("owned, kept") << false << false << true;
    QTest::newRow("listed, destroyed") << true << true << true;
}

void TestImageRows::removeImage()
{
    QFETCH(bool, listed);
    QFETCH(bool, destroy);
    QFETCH(bool, fileKept);
    Slice* slice = SliceWithImages("0001", {"0001.png", "0002.png"}, listed);
    Image* image = slice->GetImage(0);
    QCOMPARE(image->ownsFiles, !listed);
    const QString file = image->FilePath();
    fixture->volume->dirty = false;
    fixture->volume->RemoveImage(image, destroy);
    QCOMPARE(ImageNames(slice), QStringList{"0002.png"});
    QCOMPARE(QFile::exists(file), fileKept);
    QVERIFY(fixture->volume->dirty);
    // With destroy false, RemoveImage hands the Image object back, and the test deletes it itself.
    if (!destroy)
        delete image;
}

void TestImageRows::moveImage_data()
{
    QTest::addColumn<bool>("listed");
    QTest::newRow("owned") << false;
    QTest::newRow("listed") << true;
}

void TestImageRows::moveImage()
{
    QFETCH(bool, listed);
    Slice* from = SliceWithImages("0001", {"0005.png"}, listed);
    Slice* to = SliceWithImages("0002", {"0001.png", "0010.png"});
    const QDir target = to->ImageDir(QString(), QString());
    const QString oldFile = from->GetImage(0)->FilePath();
    Image* image = from->GetImage(0);

    // The moved file is numbered one past the highest number in the target: 0010 becomes 0011. The
    // same Image object moves across and ends up owning its new file, even when it came from a
    // list.
    fixture->volume->MoveImage(from, 0, to);
    QVERIFY(from->images.isEmpty());
    QCOMPARE(ImageNames(to), (QStringList{"0001.png", "0010.png", "0011.png"}));
    QCOMPARE(to->images.last(), image);
    QCOMPARE(image->parent, to);
    QVERIFY(image->ownsFiles);
    QVERIFY(QFile::exists(target.absoluteFilePath("0011.png")));
    // A file the volume does not own stays where the list names it.
    QCOMPARE(QFile::exists(oldFile), listed);
}

void TestImageRows::failedCopyLeavesImage()
{
    Slice* from = SliceWithImages("0001", {"0001.png"});
    Slice* to = SliceWithImages("0002", {});
    const QDir dir = from->ImageDir(QString(), QString());
    Image* image = from->GetImage(0);
    // The source file is deleted so the copy inside MoveImage fails; the move must then leave both
    // slices and the image's parent unchanged.
    QFile::remove(dir.absoluteFilePath("0001.png"));
    try {
        fixture->volume->MoveImage(from, 0, to);
        QFAIL("no report");
    } catch (const QString& text) {
        QCOMPARE(text, QString("The file to copy does not exist."));
    }
    QCOMPARE(from->images, QList<Image*>{image});
    QCOMPARE(image->parent, from);
    QVERIFY(to->images.isEmpty());
    // tryLock succeeding shows that the failed move released the volume mutex; the unlock undoes
    // the test's own lock.
    QVERIFY(fixture->volume->mutex.tryLock());
    fixture->volume->mutex.unlock();
}

void TestImageRows::nextImageNumber_data()
{
    // Names ending in "/" are directories.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("expected");
    // The result is one past the largest number found, and 1 when no name yields a number.
    QTest::newRow("empty") << QStringList{} << 1;
    QTest::newRow("notes only") << QStringList{"notes.txt"} << 1;
    QTest::newRow("highest of two") << QStringList{"0003.png", "0010.tif"} << 11;
    // Names are split at dots and the next-to-last part is read, so scan.0004.png gives 4, and
    // 0007, which has no dot, gives nothing.
    QTest::newRow("next-to-last part") << QStringList{"scan.0004.png"} << 5;
    QTest::newRow("no point") << QStringList{"0007"} << 1;
    QTest::newRow("directories do not count") << QStringList{"0020.tif/", "0002.png"} << 3;
    // Neither dot-prefixed name raises the number, so hidden entries are not counted: 0001.png
    // alone gives 2.
    QTest::newRow("leftover temporary file") << QStringList{"0001.png", ".0001.png.00004711.tmp"} << 2;
    QTest::newRow("hidden image") << QStringList{".0009.png"} << 1;
}

void TestImageRows::nextImageNumber()
{
    QFETCH(QStringList, entries);
    QFETCH(int, expected);
    // Entries go straight into the volume root, because NextImageNumber takes any QDir.
    const QDir dir = fixture->Root();
    for (const QString& entry : entries) {
        if (entry.endsWith('/'))
            dir.mkdir(entry.chopped(1));
        else
            VolumeFixture::WriteFile(dir.absoluteFilePath(entry), "x");
    }
    QCOMPARE(Volume::NextImageNumber(dir), expected);
}

void TestImageRows::isImageFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("mustExist");
    QTest::addColumn<bool>("expected");
    // Suffix matching ignores case and accepts jpeg, but rejects gif, a missing suffix and one
    // that only partly matches; mustExist also requires the file to be on disk.
    QTest::newRow("upper-case tif") << "a.TIF" << false << true;
    QTest::newRow("jpeg") << "b.jpeg" << false << true;
    QTest::newRow("gif") << "c.gif" << false << false;
    QTest::newRow("no suffix") << "d" << false << false;
    QTest::newRow("partial suffix") << "e.pg" << false << false;
    QTest::newRow("missing but must exist") << "f.png" << true << false;
    QTest::newRow("existing") << "present.png" << true << true;
}

void TestImageRows::isImageFile()
{
    QFETCH(QString, name);
    QFETCH(bool, mustExist);
    QFETCH(bool, expected);
    // present.png is written for every row, but only the existing row looks at it.
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("present.png"), "x");
    QCOMPARE(Volume::IsImageFile(QFileInfo(fixture->Root().absoluteFilePath(name)), mustExist), expected);
}

void TestImageRows::matchesImageFilter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("png") << "0001.png" << true;
    // Unlike IsImageFile, the filter is case sensitive, and the image suffix must end the name.
    QTest::newRow("upper-case PNG") << "0001.PNG" << false;
    QTest::newRow("tiff") << "scan.tiff" << true;
    QTest::newRow("suffix inside") << "0001.png.txt" << false;
}

void TestImageRows::matchesImageFilter()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(Volume::MatchesImageFilter(name), expected);
}

void TestImageRows::copyImage_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<bool>("targetTaken");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("created");
    // created names the only file expected in into: the number passed in (12) padded to four
    // digits, with the source suffix kept as it was, so scan.TIF gives 0012.TIF.
    QTest::newRow("suffix as it was") << "scan.TIF" << false << false << QString() << "0012.TIF";
    QTest::newRow("incorrect format")
        << "scan.gif" << false << false
        << "Incorrect image format: gif.  Please verify that the file is of the             appropriate format"
        << QString();
    QTest::newRow("missing source") << "missing.png" << false << false << "The file to copy does not exist."
                                    << QString();
    // When 0012.png is already present the copy reports a failure, and the old file stays the only
    // entry.
    QTest::newRow("target taken") << "scan.png" << false << true
                                  << "Attempt to copy image to data directory failed please try again" << QString();
    // quiet suppresses the format report, so CopyImage returns false without throwing and copies
    // nothing.
    QTest::newRow("quiet") << "scan.gif" << true << false << QString() << QString();
}

void TestImageRows::copyImage()
{
    QFETCH(QString, source);
    QFETCH(bool, quiet);
    QFETCH(bool, targetTaken);
    QFETCH(QString, report);
    QFETCH(QString, created);
    const QDir root = fixture->Root();
    root.mkpath("from");
    root.mkpath("into");
    for (const char* name : {"scan.TIF", "scan.gif", "scan.png"})
        VolumeFixture::WriteFile(root.absoluteFilePath("from/" + QString(name)), "x");
    const QDir into(root.absoluteFilePath("into"));
    if (targetTaken)
        VolumeFixture::WriteFile(into.absoluteFilePath("0012.png"), "old");

    QString newPath;
    QString thrown;
    bool copied = false;
    try {
        // Failures arrive as a thrown QString unless quiet is set; the return value says whether a
        // file was made, and newPath receives its path.
        copied = Volume::CopyImage(newPath, into, root.absoluteFilePath("from/" + source), 12, quiet);
    } catch (const QString& text) {
        thrown = text;
    }
    QCOMPARE(thrown, report);
    QCOMPARE(copied, !created.isEmpty());
    const QStringList expected = created.isEmpty() ? QStringList() : QStringList{created};
    // into holds exactly the created file, or only the pre-existing 0012.png when the target was
    // taken.
    QCOMPARE(into.entryList(QDir::Files), targetTaken ? QStringList{"0012.png"} : expected);
    if (copied)
        QCOMPARE(newPath, into.absoluteFilePath(created));
}

QTEST_MAIN(TestImageRows)
#include "tst_imagerows.moc"
