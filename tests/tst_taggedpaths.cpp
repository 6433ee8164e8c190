/*
 * Exercises tagged-path handling on a small volume built fresh for each test: section 0003 with
 * control 0002 and two slices, and a section 0004 that has neither control nor slices.
 * Table-driven tests pass tags, paths, placeholder texts and file names through GetTag, TagForDir,
 * ResolvePath, SubstitutePlaceholders and ToPattern, and compare the results with literal strings.
 * The SectionFirstMosaic and FindFiles tests first create directories or files under the fixture
 * root, so the lookups find real entries. init builds a new VolumeFixture and cleanup resets it.
 */
#include "volumefixture.h"

#include <QTest>

#include <memory>

// Tagged paths, their resolution against volume nodes, file search and
// name placeholders.
class TestTaggedPaths : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tags();
    void resolvePath_data();
    void resolvePath();
    void sectionFirstMosaic_data();
    void sectionFirstMosaic();
    void placeholders_data();
    void placeholders();
    void toPattern_data();
    void toPattern();
    void findFiles();
    void resolvedPathsStayInTheVolume();

private:
    std::unique_ptr<VolumeFixture> fixture;
    Section* section = nullptr;
    Section* control = nullptr;
    Section* empty = nullptr;
};

void TestTaggedPaths::init()
{
    fixture = std::make_unique<VolumeFixture>();
    control = fixture->AddSection("0002");
    section = fixture->AddSection("0003");
    // Both the pointer and the name are set, so [-1] stands for 0002 in the placeholder and
    // pattern rows below.
    section->control = control;
    section->controlName = "0002";
    // Two slices make the first/last choice visible: 0003-0001 is first and 0003-0002 is last.
    fixture->AddSlice(section, "0003-0001");
    fixture->AddSlice(section, "0003-0002");
    // 0004 gives the cases with no slice (SliceDir: stays unresolved) and no control ([-1] becomes
    // *).
    empty = fixture->AddSection("0004");
}

void TestTaggedPaths::cleanup()
{
    fixture.reset();
}

void TestTaggedPaths::tags()
{
    // Fixes the size of the tag table, so adding a tag means updating this count.
    QCOMPARE(pathTags.size(), 9);
    // Starts non-empty to show that a failed GetTag clears its out parameter.
    QString tag = "x";
    QVERIFY(!VolumeIndex::GetTag(tag, "SectionFirstImage:a.png"));
    QVERIFY(tag.isEmpty());
    QVERIFY(VolumeIndex::GetTag(tag, "SectionFirstMosaic:a"));
    QCOMPARE(tag, QString("SectionFirstMosaic:"));
    QCOMPARE(VolumeIndex::TagForDir("section"), QString("SectionDir:"));
    // TagForDir matches only the lower-case directory word: "Section" gives an empty string.
    QCOMPARE(VolumeIndex::TagForDir("Section"), QString());
    QCOMPARE(VolumeIndex::TagForDir("sectionfirstimage"), QString("SectionFirstImage:"));
    QVERIFY(VolumeIndex::IsImagePath("SectionFirstImage:"));
    QVERIFY(!VolumeIndex::IsImagePath("IndexDir:x"));
}

void TestTaggedPaths::resolvePath_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("last");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("untagged") << "0003" << "grid.mosaic" << true << "grid.mosaic";
    QTest::newRow("index dir") << "0003" << "IndexDir:grid.mosaic" << true << "0003/grid.mosaic";
    QTest::newRow("last slice") << "0003" << "SliceDir:a" << true << "0003-0002/a";
    QTest::newRow("first slice") << "0003" << "SliceDir:a" << false << "0003-0001/a";
    // With no slice to pick, the tagged path comes back unchanged.
    QTest::newRow("no slice") << "0004" << "SliceDir:a" << true << "SliceDir:a";
    QTest::newRow("volume dir") << "0003" << "VolumeDir:0003_0002.stos" << true << "0003_0002.stos";
    QTest::newRow("image dir") << "0003-0001" << "ImageDir:" << true << "0003-0001/C01/001";
    // A SectionImage: path on a slice resolves under the slice's section 0003, not under the
    // slice.
    QTest::newRow("section image of a slice") << "0003-0001" << "SectionImage:x.png" << true << "0003/C01/001/x.png";
}

void TestTaggedPaths::resolvePath()
{
    QFETCH(QString, node);
    QFETCH(QString, path);
    QFETCH(bool, last);
    QFETCH(QString, resolved);
    // sectionsByName holds sections, so a miss here means the row names a slice of 0003.
    VolumeIndex* index = fixture->volume->sectionsByName.value(node);
    if (!index)
        index = section->GetSlice(section->IndexOfSliceName(node));
    QCOMPARE(index->ResolvePath(path, QString(), last), resolved);
}

void TestTaggedPaths::sectionFirstMosaic_data()
{
    QTest::addColumn<QString>("inSection");
    QTest::addColumn<QString>("inSlice");
    QTest::addColumn<QString>("resolved");
    // The section's channel directory wins, then the last slice's, and 0003 is the fallback when
    // neither exists.
    QTest::newRow("section has the channel") << "C01" << "C01" << "0003/C01";
    QTest::newRow("only the slice has it") << "" << "C01" << "0003-0002/C01";
    QTest::newRow("neither has it") << "" << "" << "0003/C01";
}

void TestTaggedPaths::sectionFirstMosaic()
{
    QFETCH(QString, inSection);
    QFETCH(QString, inSlice);
    QFETCH(QString, resolved);
    if (!inSection.isEmpty())
        fixture->Root().mkpath("0003/" + inSection);
    if (!inSlice.isEmpty())
        fixture->Root().mkpath("0003-0002/" + inSlice);
    Slice* slice = section->slices.last();
    // The expected text is cut at its last '/', so the tag resolves to the directory that holds
    // the channel, e.g. "0003-0002/C01" gives "0003-0002".
    QCOMPARE(slice->ResolvePath("SectionFirstMosaic:", QString(), true), resolved.left(resolved.lastIndexOf('/')));
}

void TestTaggedPaths::placeholders_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("downsample");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("present");
    QTest::newRow("with control") << "0003" << "[0]_[-1]_brute.stos" << "001" << "0003_0002_brute.stos" << true;
    // [0] is the node's section and [-1] its control; with no control, or for a slice, [-1]
    // becomes "*".
    QTest::newRow("without control") << "0004" << "[0]_[-1]_brute.stos" << "001" << "0004_*_brute.stos" << true;
    QTest::newRow("slice") << "0003-0001" << "[0]_[-1]_brute.stos" << "001" << "0003_*_brute.stos" << true;
    QTest::newRow("no node") << "" << "%StackName/%Name" << "001" << "*/*" << true;
    QTest::newRow("none") << "0003" << "grid.mosaic" << "001" << "grid.mosaic" << false;
    QTest::newRow("downsample 4") << "0003" << "-sp %Downsample" << "4" << "-sp 4" << true;
    // A downsample of "001" and an empty one both give "1"; "4" stays "4".
    QTest::newRow("downsample 001") << "0003" << "%Downsample" << "001" << "1" << true;
    QTest::newRow("no downsample") << "0003" << "%Downsample" << "" << "1" << true;
    QTest::newRow("channel") << "0003" << "%Channel_HE" << "001" << "C05_HE" << true;
    // %Save is left in the text, yet still counts as a placeholder that was present.
    QTest::newRow("save left in place") << "0003" << "%Save.png" << "001" << "%Save.png" << true;
}

void TestTaggedPaths::placeholders()
{
    QFETCH(QString, node);
    QFETCH(QString, text);
    QFETCH(QString, downsample);
    QFETCH(QString, result);
    QFETCH(bool, present);
    // currentDownsample is static shared state, so every row sets it rather than relying on the
    // value a previous row left.
    Volume::currentDownsample = downsample;
    VolumeIndex* index = fixture->volume->sectionsByName.value(node);
    // An empty node leaves the index null, which turns %StackName and %Name into "*".
    if (!index && !node.isEmpty())
        index = section->GetSlice(section->IndexOfSliceName(node));
    QCOMPARE(VolumeIndex::SubstitutePlaceholders(text, "C05", index, QString()), present);
    QCOMPARE(text, result);
}

void TestTaggedPaths::toPattern_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withControl");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("pattern");
    // Even without a control node, 0002 is rewritten to [-1], which matches the section's
    // controlName; a name starting with another section fails.
    QTest::newRow("no control") << "0003_0002_brute.stos" << false << true << "[0]_[-1]_brute.stos";
    QTest::newRow("other section") << "0004_0002_brute.stos" << false << false << "";
    QTest::newRow("with control") << "0003_0002_grid.stos" << true << true << "[0]_[-1]_grid.stos";
    QTest::newRow("control mark") << "0003_XXXX_grid.stos" << true << true << "[0]_XXXX_grid.stos";
    QTest::newRow("too short") << "0003_0.st" << false << false << "";
}

void TestTaggedPaths::toPattern()
{
    QFETCH(QString, name);
    QFETCH(bool, withControl);
    QFETCH(bool, ok);
    QFETCH(QString, pattern);
    // ToPattern rewrites the name in place, and the text is compared only when the call reports
    // success.
    QCOMPARE(VolumeIndex::ToPattern(name, section, withControl ? control : nullptr), ok);
    if (ok)
        QCOMPARE(name, pattern);
}

void TestTaggedPaths::findFiles()
{
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("0003/grid.mosaic"), "x");
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("0003/Translate.mosaic"), "x");
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("0003_0002_brute.stos"), "x");
    const QDir images = section->ChannelDir("C01", "001");
    VolumeFixture::WriteImage(images.absoluteFilePath("0001.png"));

    ToolData mosaics;
    mosaics.value = QStringList{"SectionDir:*.mosaic", "VolumeDir:[0]_[-1]_*.stos"};
    // Without resolution the matches come back tagged, in the order of the patterns; with
    // resolution they are paths relative to the volume root.
    QCOMPARE(section->FindFiles(mosaics, "C01", false),
             (QStringList{"SectionDir:grid.mosaic", "SectionDir:Translate.mosaic", "VolumeDir:0003_0002_brute.stos"}));
    QCOMPARE(section->FindFiles(mosaics, "C01", true),
             (QStringList{"0003/grid.mosaic", "0003/Translate.mosaic", "0003_0002_brute.stos"}));

    ToolData image;
    image.value = QStringList{"ImageDir:*.png"};
    // An ImageDir: match is reported under the SectionImage: tag; with an empty channel or C02
    // there is no image directory and nothing is found.
    QCOMPARE(section->FindFiles(image, "C01", false), QStringList{"SectionImage:0001.png"});
    QVERIFY(section->FindFiles(image, QString(), false).isEmpty());
    QVERIFY(section->FindFiles(image, "C02", false).isEmpty());
}

void TestTaggedPaths::resolvedPathsStayInTheVolume()
{
    // A path that climbs out with ".." throws a QString instead of resolving outside the volume.
    QVERIFY_THROWS_EXCEPTION(QString, section->ResolvePath("IndexDir:../../etc/passwd", QString(), true));
}

QTEST_MAIN(TestTaggedPaths)
#include "tst_taggedpaths.moc"
