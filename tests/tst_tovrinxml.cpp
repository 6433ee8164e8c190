/*
 * Runs the WriteTovrinXml internal tool over a freshly made volume and checks, element by element,
 * the description file it writes under the volume root. Each test builds sections and slices
 * through the fixture and plants mosaic, image and tileset files on disk. It then runs the tool
 * through Run, which gathers the tool's messages and progress, and reads the result back with
 * Written. init rebuilds the fixture and resets the channel and downsample lists and the gathered
 * output before every test, so no test sees another's files. The last test calls the tool's Start
 * directly, to change the volume while the worker runs.
 */
#include "hostilefixture.h"
#include "internaltoolrunner.h"
#include "internaltools/internaltool.h"
#include "internaltools/internaltoolfactory.h"
#include "internaltools/writetovrinxml.h"
#include "tools/outputinformation.h"
#include "volumefixture.h"
#include "workbench/queuedtask.h"

#include <QLineEdit>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The volume description for the Tovrin viewer: the file, element by element.
class TestTovrinXml : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneSectionWithTwoPyramidLevels();
    void controlSectionGivesStosElements_data();
    void controlSectionGivesStosElements();
    void imageExtension_data();
    void imageExtension();
    void saveNameIsAPlainFileOfTheRoot_data();
    void saveNameIsAPlainFileOfTheRoot();
    void tilesetLevelsOfTheirOwnDownsample();
    void transformPerMosaic();
    void tilesetLevelIsTheImageDirectory_data();
    void tilesetLevelIsTheImageDirectory();
    void hostileShapeAtTheDescription_data();
    void hostileShapeAtTheDescription();
    void workerUsesWhatStartTook();

private:
    // Runs the tool over `indices`; returns whether it succeeded.
    bool Run(const QList<VolumeIndex*>& indices, const QStringList& arguments = {"-saveName", "Volume"});
    // Gives "<missing>" when the file cannot be opened, so a comparison against the expected text
    // fails with a readable value instead of matching an empty read.
    QString Written(const QString& name = "Volume.TovrinXML") const;
    // Both names are left empty for the volume to choose; the first slice made in a fresh volume
    // comes out as 0001-0001, as the expected documents show.
    Slice* AddSectionWithSlice();
    // Records a "mosaic" output named "Assembled" for channel C01 under alias (22, 0), whose value
    // is the tagged path given.
    static void RecordTileset(Slice* slice, const QString& path);

    // Owned per test and reset in cleanup, so every test starts from an empty volume root.
    std::unique_ptr<VolumeFixture> fixture;
    // Each text the tool emits through OutputMessage during Run, in order; a refused run is
    // expected to leave exactly one.
    QStringList messages;
    // Each fraction the tool reports through SetToolProgress: one per index, so two indices give
    // {0.5, 1.0}.
    QList<double> progress;
};

void TestTovrinXml::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    // Every Pyramid element lists these two downsamples; the expected documents show them as
    // Downsample="1" and "4" with paths "001" and "004".
    fixture->volume->channelList = QStringList{"C01"};
    fixture->volume->downsampleList = QStringList{"001", "004"};
    // These are statics that outlive the fixture, so each test sets them again.
    Volume::currentChannel = "C01";
    Volume::currentDownsample = "001";
    // The text of this edit becomes the name attribute of the Volume element ("Vol").
    fixture->gui->volumeNameEdit->setText("Vol");
    fixture->CheckChannel("C01");
    messages.clear();
    progress.clear();
}

void TestTovrinXml::cleanup()
{
    fixture.reset();
}

Slice* TestTovrinXml::AddSectionWithSlice()
{
    Section* section = fixture->volume->CreateSection(QString());
    return fixture->volume->CreateSlice(section, QString());
}

bool TestTovrinXml::Run(const QList<VolumeIndex*>& indices, const QStringList& arguments)
{
    QueuedTask task;
    task.arguments = arguments;
    task.indicesToUpdate = indices;
    task.internalTool = CreateInternalTool("WriteTovrinXml");
    InternalTool* tool = task.internalTool;
    // A factory result that is null or of another class makes Run report failure instead of
    // running the wrong tool.
    if (!qobject_cast<WriteTovrinXml*>(tool))
        return false;
    // Both connections are made before the run so that no message or progress value is lost;
    // `this` as context ties the lambdas to the test object.
    connect(tool, &InternalTool::OutputMessage, this, [this](const QString& text) { messages.append(text); });
    connect(tool, &InternalTool::SetToolProgress, this, [this](double fraction) { progress.append(fraction); });
    // Success means only a normal exit; the tool's own refusals, such as an unsupported image
    // type, come back as false.
    return RunInternalTool(tool, task) == QProcess::NormalExit;
}

QString TestTovrinXml::Written(const QString& name) const
{
    QFile file(fixture->Root().absoluteFilePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return QString::fromUtf8(file.readAll());
}

void TestTovrinXml::oneSectionWithTwoPyramidLevels()
{
    Slice* slice = AddSectionWithSlice();
    VolumeFixture::WriteFile(slice->MosaicDir().absoluteFilePath("grid.mosaic"), "x");
    VolumeFixture::WriteImages(slice, {"0001.png"});
    // The -httpPath argument becomes the path attribute of the Volume element.
    QVERIFY(Run({VolumeIndex::GetSection(slice)}, {"-saveName", "Volume", "-httpPath", "http://host/vol"}));
    const char* expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<Volume name="Vol" num_stos="0" num_sections="1" path="http://host/vol">
    <Section number="1" path="0001-0001">
        <transform name="grid.mosaic" path="0001-0001/grid.mosaic" UseForVolume="true" FilePostfix=".png"/>
        <Pyramid name="C01" path="C01">
            <Level Downsample="1" path="001"/>
            <Level Downsample="4" path="004"/>
        </Pyramid>
    </Section>
</Volume>
)";
    QCOMPARE(Written(), QString::fromUtf8(expected));
    // One index gives a single progress report, of the whole.
    QCOMPARE(progress, QList<double>{1.0});
}

void TestTovrinXml::controlSectionGivesStosElements_data()
{
    // controlFirst chooses the order of the two indices handed to the tool; controlSection is the
    // number the stos element is expected to give the control section in that order.
    QTest::addColumn<bool>("controlFirst");
    QTest::addColumn<QString>("controlSection");
    QTest::newRow("control before") << true << "1";
    // Sections are numbered in the order they are run, so here the mapped section is 1 and the
    // control section, which comes after it, is expected as "0".
    QTest::newRow("control after") << false << "0";
}

void TestTovrinXml::controlSectionGivesStosElements()
{
    QFETCH(bool, controlFirst);
    QFETCH(QString, controlSection);
    Slice* first = AddSectionWithSlice();
    Slice* second = AddSectionWithSlice();
    Section* control = VolumeIndex::GetSection(first);
    Section* mapped = VolumeIndex::GetSection(second);
    mapped->SetControl(control);
    ToolData stos;
    // The VolumeDir: tag is dropped in the written path attribute, leaving "0002_0001_grid.stos".
    stos.value = QVariant::fromValue(VorlPath{"VolumeDir:0002_0001_grid.stos"});
    stos.type = "stos";
    stos.name = "Grid";
    // The stos registration is recorded on the mapped section for every channel ("*").
    mapped->RecordRun(AliasType(7, 0), {{"*", {stos}}});

    QVERIFY(Run(controlFirst ? QList<VolumeIndex*>{control, mapped} : QList<VolumeIndex*>{mapped, control}));
    const QString mappedNumber = controlFirst ? "2" : "1";
    // The stos element is expected directly before the mapped section's Section element, indented
    // one level.
    const QString expected = "<stos mappedSection=\"" + mappedNumber + "\" controlSection=\"" + controlSection
                             + "\" pixelSpacing=\"1\" type=\"grid\" path=\"0002_0001_grid.stos\"/>\n"
                               "    <Section number=\"" + mappedNumber + "\" path=\"0002-0001\"";
    const QString written = Written();
    QVERIFY2(written.contains(expected), qPrintable(written));
    // Two sections give one stos element: only the mapped section carries a registration.
    QCOMPARE(written.count("<stos "), 1);
    QVERIFY(written.contains("num_stos=\"1\" num_sections=\"2\""));
    QCOMPARE(progress, (QList<double>{0.5, 1.0}));
}

void TestTovrinXml::imageExtension_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("accepted");
    // Case matters here: "TIF" and "tiff" are accepted while lower-case "tif" is refused.
    QTest::newRow("png") << "0001.png" << true;
    QTest::newRow("upper-case TIF") << "0001.TIF" << true;
    QTest::newRow("tiff") << "0001.tiff" << true;
    QTest::newRow("tif") << "0001.tif" << false;
}

void TestTovrinXml::imageExtension()
{
    QFETCH(QString, image);
    QFETCH(bool, accepted);
    Slice* slice = AddSectionWithSlice();
    VolumeFixture::WriteFile(slice->MosaicDir().absoluteFilePath("grid.mosaic"), "x");
    // WriteImages with no names returns the image directory, into which the one image of the row
    // is written.
    VolumeFixture::WriteFile(VolumeFixture::WriteImages(slice, {}).absoluteFilePath(image), "x");
    // An earlier description stays when a run fails.
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("Volume.TovrinXML"), "earlier");
    QCOMPARE(Run({VolumeIndex::GetSection(slice)}), accepted);
    if (accepted) {
        // The postfix keeps the extension as written, so "0001.TIF" gives FilePostfix=".TIF".
        QVERIFY(Written().contains("FilePostfix=\"." + image.section('.', -1) + "\""));
        return;
    }
    QCOMPARE(messages, QStringList{"Tovrin does not support tif files.  The recommended Tovrin format is png."});
    QCOMPARE(Written(), QStringLiteral("earlier"));
}

void TestTovrinXml::saveNameIsAPlainFileOfTheRoot_data()
{
    QTest::addColumn<QString>("saveName");
    QTest::addColumn<QString>("file");
    QTest::newRow("name") << "Brain" << "Brain.TovrinXML";
    // An empty name still gives a file, named only by the extension.
    QTest::newRow("empty") << "" << ".TovrinXML";
    QTest::newRow("climbing out") << "../Brain" << "";
    // A name with a directory part, upwards or downwards, is refused.
    QTest::newRow("into a directory") << "0001/Brain" << "";
}

void TestTovrinXml::saveNameIsAPlainFileOfTheRoot()
{
    QFETCH(QString, saveName);
    QFETCH(QString, file);
    Slice* slice = AddSectionWithSlice();
    const bool succeeded = Run({VolumeIndex::GetSection(slice)}, {"-saveName", saveName});
    QCOMPARE(succeeded, !file.isEmpty());
    if (file.isEmpty()) {
        // For "../Brain" this path lies outside the root, so the check also shows nothing was
        // written there.
        QVERIFY(!QFile::exists(fixture->Root().absoluteFilePath(saveName + ".TovrinXML")));
        QCOMPARE(messages.size(), 1);
        return;
    }
    QVERIFY(Written(file).startsWith("<?xml"));
}

void TestTovrinXml::tilesetLevelsOfTheirOwnDownsample()
{
    Slice* slice = AddSectionWithSlice();
    ToolData description;
    description.value = QVariant::fromValue(VorlPath{"ImageDir:tileset.xml"});
    description.type = "mosaic";
    description.name = "Assembled";
    // The description lies in the image directory (ImageDir:) of channel C01, recorded under alias
    // (22, 0).
    slice->RecordRun(AliasType(22, 0), {{"C01", {description}}});
    // Only the level of downsample 004 has a description; 001 is shown.
    const QDir level(slice->MosaicDir().absoluteFilePath("C01/004"));
    QVERIFY(QDir().mkpath(level.absolutePath()));
    slice->AddValidDirectories("C01", {"004"});
    // Tile size, prefix and postfix are expected from the first level element alone; both
    // elements, the lower-case "level" too, become Level entries, with Downsample taken from the
    // directory name "004" rather than the attribute "4".
    VolumeFixture::WriteFile(level.absoluteFilePath("tileset.xml"),
                             R"(<Tileset><Level GridDimX="3" GridDimY="2" TileXDim="512" TileYDim="256" Downsample="4" FilePrefix="Tile_" FilePostfix=".png"/>)"
                             R"(<level GridDimX="2" GridDimY="1"/></Tileset>)");
    QVERIFY(Run({VolumeIndex::GetSection(slice)}));
    const QString written = Written();
    const char* tileset = R"(        </Pyramid>
        <Tileset name="C01" path="C01" FilePrefix="Tile_" FilePostfix=".png" TileXDim="512" TileYDim="256">
            <Level Downsample="004" path="004" GridDimX="3" GridDimY="2"/>
            <Level Downsample="004" path="004" GridDimX="2" GridDimY="1"/>
        </Tileset>
    </Section>)";
    QVERIFY2(written.contains(QString::fromUtf8(tileset)), qPrintable(written));
    // Describing the 004 level does not leave the current downsample changed.
    QCOMPARE(Volume::CurrentDownsample(), QStringLiteral("001"));
}

void TestTovrinXml::RecordTileset(Slice* slice, const QString& path)
{
    ToolData description;
    description.value = QVariant::fromValue(VorlPath{path});
    description.type = "mosaic";
    description.name = "Assembled";
    slice->RecordRun(AliasType(22, 0), {{"C01", {description}}});
}

// Every mosaic of the slice directory, in name order without regard to case;
// only the first one serves the volume.
void TestTovrinXml::transformPerMosaic()
{
    Slice* slice = AddSectionWithSlice();
    const QDir dir = slice->MosaicDir();
    // Mosaic names are written in order regardless of case, "c.MOSAIC" matching the extension too,
    // while "notes.txt" is skipped.
    for (const char* name : {"b.mosaic", "A.mosaic", "c.MOSAIC", "notes.txt"})
        VolumeFixture::WriteFile(dir.absoluteFilePath(name), "x");
    VolumeFixture::WriteImages(slice, {"0001.png"});
    QVERIFY(Run({VolumeIndex::GetSection(slice)}));
    const char* transforms = R"(    <Section number="1" path="0001-0001">
        <transform name="A.mosaic" path="0001-0001/A.mosaic" UseForVolume="true" FilePostfix=".png"/>
        <transform name="b.mosaic" path="0001-0001/b.mosaic" UseForVolume="false" FilePostfix=".png"/>
        <transform name="c.MOSAIC" path="0001-0001/c.MOSAIC" UseForVolume="false" FilePostfix=".png"/>
        <Pyramid name="C01" path="C01">)";
    const QString written = Written();
    QVERIFY2(written.contains(QString::fromUtf8(transforms)), qPrintable(written));
    // Three transforms: the text file adds none.
    QCOMPARE(written.count("<transform "), 3);
}

// The level of a tileset is the slice's image directory for the channel and
// the downsample, wherever the description file lies; the tileset is the
// directory above it.
void TestTovrinXml::tilesetLevelIsTheImageDirectory_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("imageListRoot");
    QTest::addColumn<QString>("tileset");
    QTest::addColumn<QString>("level");
    QTest::newRow("description in the slice directory")
        << "IndexDir:tiles.xml" << "tiles.xml" << "" << "C01" << "004";
    QTest::newRow("description in another directory")
        << "IndexDir:Tiled/001/tiles.xml" << "Tiled/001/tiles.xml" << "" << "C01" << "004";
    // Here the image list of C01/004 points its root at "../quarter", so the level takes that
    // directory's name instead of "004".
    QTest::newRow("images listed from another directory")
        << "ImageDir:tiles.xml" << "C01/quarter/tiles.xml" << "../quarter" << "C01" << "quarter";
}

void TestTovrinXml::tilesetLevelIsTheImageDirectory()
{
    QFETCH(QString, record);
    QFETCH(QString, file);
    QFETCH(QString, imageListRoot);
    QFETCH(QString, tileset);
    QFETCH(QString, level);
    Slice* slice = AddSectionWithSlice();
    const QDir dir = slice->MosaicDir();
    RecordTileset(slice, record);
    // Only downsample 004 has an image directory.
    QVERIFY(dir.mkpath("C01/004"));
    slice->AddValidDirectories("C01", {"004"});
    // With a list root, an Images.xml in C01/004 names the other directory and the slice's image
    // directory for C01/004 is set to that file.
    if (!imageListRoot.isEmpty()) {
        QVERIFY(dir.mkpath("C01/004/" + imageListRoot));
        VolumeFixture::WriteFile(dir.absoluteFilePath("C01/004/Images.xml"),
                                 "<Images root=\"" + imageListRoot.toUtf8() + "\"/>");
        slice->imageDirs["C01"]["004"] = dir.absoluteFilePath("C01/004/Images.xml");
    }
    // Makes the directory the description file goes into, which differs per row.
    QVERIFY(QFileInfo(dir.absoluteFilePath(file)).dir().mkpath("."));
    VolumeFixture::WriteFile(dir.absoluteFilePath(file),
                             R"(<Tileset><Level GridDimX="3" GridDimY="2" TileXDim="512" TileYDim="256" FilePrefix="Tile_" FilePostfix=".png"/></Tileset>)");

    QVERIFY(Run({VolumeIndex::GetSection(slice)}));
    const QString expected = "        <Tileset name=\"" + tileset + "\" path=\"" + tileset
                             + "\" FilePrefix=\"Tile_\" FilePostfix=\".png\" TileXDim=\"512\" TileYDim=\"256\">\n"
                               "            <Level Downsample=\"004\" path=\"" + level
                             + "\" GridDimX=\"3\" GridDimY=\"2\"/>\n"
                               "        </Tileset>\n";
    const QString written = Written();
    QVERIFY2(written.contains(expected), qPrintable(written));
    // A single Level element for 004, wherever the description lay.
    QCOMPARE(written.count("<Level Downsample=\"004\""), 1);
    // No directory is made for a downsample the slice lacks.
    QVERIFY(!dir.exists("C01/001"));
}

// Whatever stands at the description's name is replaced, never written
// through, and the outside stays as it was.
void TestTovrinXml::hostileShapeAtTheDescription_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddShapeRows();
}

void TestTovrinXml::hostileShapeAtTheDescription()
{
    QFETCH(int, shape);
    HostileFixture hostile;
    Slice* slice = AddSectionWithSlice();
    // Plants one of the fixture's hostile shapes at the exact name the tool writes.
    hostile.Plant(fixture->Root().absolutePath(), "Volume.TovrinXML", shape);

    QVERIFY(Run({VolumeIndex::GetSection(slice)}));

    QVERIFY(hostile.OutsideUnchanged());
    const QFileInfo description(fixture->Root().absoluteFilePath("Volume.TovrinXML"));
    // The name must end up as a plain file, not a link to something else.
    QVERIFY(description.isFile() && !description.isSymLink());
    QVERIFY(Written().startsWith("<?xml"));
}

// The worker describes the slices and records as they were when the run
// started: it needs no lock while the GUI thread records other tasks.
void TestTovrinXml::workerUsesWhatStartTook()
{
    Slice* slice = AddSectionWithSlice();
    VolumeFixture::WriteImages(slice, {});
    // The tileset description is already on disk when the run starts; only its record is added
    // later.
    VolumeFixture::WriteFile(slice->MosaicDir().absoluteFilePath("tiles.xml"),
                             R"(<Tileset><Level GridDimX="1" GridDimY="1"/></Tileset>)");
    QueuedTask task;
    task.arguments = QStringList{"-saveName", "Volume"};
    task.indicesToUpdate = {VolumeIndex::GetSection(slice)};
    task.internalTool = CreateInternalTool("WriteTovrinXml");
    QSignalSpy finished(task.internalTool, &InternalTool::ProcessFinished);
    // Start is called directly rather than through Run, so the test can act while the worker is
    // still running.
    task.internalTool->Start(&task);
    {
        // What Volume::TaskFinished does for a task that ends meanwhile.
        QMutexLocker locker(&fixture->volume->mutex);
        RecordTileset(slice, "IndexDir:tiles.xml");
        QVERIFY(task.internalTool->wait(5000));
    }
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
    // The tileset recorded after Start is absent from the description, showing the worker used
    // what was recorded when Start ran.
    QVERIFY(!Written().contains("<Tileset"));
}

QTEST_MAIN(TestTovrinXml)
#include "tst_tovrinxml.moc"
