/*
 * Qt Test cases for drag and drop on the volume model: the mime payload built from dragged rows,
 * moves of sections, slices and images between rows, and files dropped from outside (images,
 * .mosaic and .stos overrides, the pipeline file). Before each test, init builds a fresh fixture
 * with a fixed tree, attaches a model tester and fills a temporary source directory; cleanup then
 * tears these down in reverse order. The tests check outcomes through three probes: Layout renders
 * the model as text, PendingReport gives the message the drop left, and CheckRowsMatchFiles
 * compares slice rows with image files on disk. The *_data methods supply table rows for the
 * data-driven tests.
 */
#include "batchreports.h"
#include "fifowatchdog.h"
#include "hostilefixture.h"
#include "volumefixture.h"

#include "tools/pipeline.h"
#include "volume/errorstring.h"
#include "workbench/reportboundary.h"

#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QMimeData>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <memory>

// Drag and drop on the volume tree: the payload of dragged rows, moves of
// sections, slices and images, and files dropped from outside.
class TestVolumeDrop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dragPayload();
    void nodeMoves_data();
    void nodeMoves();
    void fileDrops_data();
    void fileDrops();
    void overrides_data();
    void overrides();
    void pipelineFile();
    void dropOnTheWindowsTree();
    void hostileImageFiles_data();
    void hostileImageFiles();
    void hostilePipelineFiles_data();
    void hostilePipelineFiles();
    void imageListOutsideTheVolumeTakesNoCopy();
    void imageMoveRefusedWhileToolsRun();

private:
    // Sections "0001" (slices 0001-0001 with 0001.png and 0002.png, 0001-0002
    // with 0001.png), "0003" (no slices) and "0002" (slice 0002-0001 with
    // 0001.png), in this row order.
    void BuildTree();
    // A section or slice by name, an image as "slice/image"; null for "".
    VolumeIndex* Node(const QString& path) const;
    // The tree as the model shows it: "name[children]" separated by spaces.
    QString Layout(const QModelIndex& parent = QModelIndex()) const;
    // Fails when a slice's rows differ from the image files in its directory.
    void CheckRowsMatchFiles() const;
    // Drops `urls` (files of the source directory, or absolute paths) on `target`.
    bool DropFiles(const QStringList& files, const QString& target, int row = -1);
    // Expected messages go through the same "Volume" translation context as the model's reports,
    // so comparisons hold whatever translation is loaded.
    static QString Tr(const char* text) { return QCoreApplication::translate("Volume", text); }

    // Owns the volume and the main window; it is reset in cleanup only after the tester that
    // observes its model.
    std::unique_ptr<VolumeFixture> fixture;
    // Watches fixture->volume and fails the running test on any breach of the item model contract
    // during a drop.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Holds the files dropped "from outside"; tests check they still exist afterwards, which shows
    // drops copy rather than move.
    std::unique_ptr<QTemporaryDir> source;
};

namespace {

// What Layout() gives for the tree BuildTree makes: section 0003 has no brackets because it has no
// children. Refused drops expect this unchanged.
const QString initialLayout = "0001[0001-0001[0001.png 0002.png] 0001-0002[0001.png]] 0003 0002[0002-0001[0001.png]]";
// Untranslated; nodeMoves passes each expected report through Tr before comparing.
const char* const cannotMove = "Index cannot be moved to this location.";

} // namespace

// Runs before every test function, so each test starts from the same tree, the same source files
// and no pending report.
void TestVolumeDrop::init()
{
    ReportBoundary::ClearPending();
    fixture = std::make_unique<VolumeFixture>();
    // Both channels are checked; overrides() expects every recorded override run to have outputs
    // for exactly these two channels.
    fixture->CheckChannel("C01");
    fixture->CheckChannel("C02");
    BuildTree();
    tester = std::make_unique<QAbstractItemModelTester>(fixture->volume,
                                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    source = std::make_unique<QTemporaryDir>();
    const QDir from(source->path());
    // Source files: two images, a text file no handler accepts, a mosaic and a stos whose contents
    // overrides() reads back, a directory named like a mosaic that cannot be read as a file, and a
    // pipeline with one tool that pipelineFile expects as AliasType(6, 4).
    VolumeFixture::WriteImage(from.absoluteFilePath("a.png"));
    VolumeFixture::WriteImage(from.absoluteFilePath("b.png"));
    VolumeFixture::WriteFile(from.absoluteFilePath("notes.txt"), "notes");
    VolumeFixture::WriteFile(from.absoluteFilePath("new.mosaic"), "new mosaic");
    VolumeFixture::WriteFile(from.absoluteFilePath("t.stos"), "new stos");
    from.mkdir("folder.mosaic");
    VolumeFixture::WriteFile(from.absoluteFilePath("VorlPipeline.xml"), "<Tools><Tool type=\"6\" id=\"4\"/></Tools>");
}

// Tester first, since it observes the fixture's model; the final clear keeps one test's report
// from showing up in the next.
void TestVolumeDrop::cleanup()
{
    tester.reset();
    fixture.reset();
    source.reset();
    ReportBoundary::ClearPending();
}

void TestVolumeDrop::BuildTree()
{
    Section* first = fixture->AddSection("0001");
    VolumeFixture::WriteImages(fixture->AddSlice(first, "0001-0001"), {"0001.png", "0002.png"});
    VolumeFixture::WriteImages(fixture->AddSlice(first, "0001-0002"), {"0001.png"});
    fixture->AddSection("0003");
    VolumeFixture::WriteImages(fixture->AddSlice(fixture->AddSection("0002"), "0002-0001"), {"0001.png"});
    // An existing mosaic override holding "old mosaic"; fileDrops checks after every case that it
    // still reads so.
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("0001-0001/override.mosaic"), "old mosaic");
    // Section 0001's stos override sits at the root as section name plus "_XXXX_override.stos";
    // overrides() expects it to be the only such file when a drop writes nothing.
    VolumeFixture::WriteFile(fixture->Root().absoluteFilePath("0001_XXXX_override.stos"), "old stos");
}

// Sections match on the whole path; slices match on its first part and, with more parts, the image
// is matched on the last part. Example: "0001-0001/0002.png" splits into two parts, finds slice
// 0001-0001, loads its images and returns 0002.png; "0001" returns the section before any slice is
// tried.
VolumeIndex* TestVolumeDrop::Node(const QString& path) const
{
    const QStringList parts = path.split('/');
    for (Section* section : fixture->volume->sections) {
        if (section->name == path)
            return section;
        for (Slice* slice : section->slices) {
            if (slice->name != parts.first())
                continue;
            if (parts.size() == 1)
                return slice;
            slice->LoadImages();
            for (Image* image : slice->images) {
                if (image->name == parts.last())
                    return image;
            }
        }
    }
    return nullptr;
}

// Walks the model through rowCount and index, not the volume's own lists, so it shows what a view
// would. Example: slice 0001-0002 with one image gives "0001-0002[0001.png]", and a childless row
// gives its bare name.
QString TestVolumeDrop::Layout(const QModelIndex& parent) const
{
    const Volume* volume = fixture->volume;
    QStringList rows;
    for (int row = 0; row < volume->rowCount(parent); ++row) {
        const QModelIndex index = volume->index(row, 0, parent);
        const QString children = Layout(index);
        rows.append(index.data().toString() + (children.isEmpty() ? QString() : "[" + children + "]"));
    }
    return rows.join(' ');
}

// Row names are sorted to match the name-ordered directory listing. A failure in QVERIFY2 returns
// from this helper only; the calling test goes on but is already marked failed.
void TestVolumeDrop::CheckRowsMatchFiles() const
{
    for (Slice* slice : fixture->volume->AllSlices()) {
        QStringList rows;
        for (const Image* image : slice->images)
            rows.append(image->name);
        rows.sort();
        const QStringList files = slice->ImageDir(QString(), QString()).entryList({"*.png"}, QDir::Files, QDir::Name);
        QVERIFY2(rows == files, qPrintable(slice->name + ": " + rows.join(',') + " / " + files.join(',')));
    }
}

// Relative names resolve in the source directory; an absolute path passes through because
// QDir::absoluteFilePath returns it as given. A row of -1 means a drop onto the target row;
// otherwise column 0 and that row make a drop between rows, as a view would pass. Target "" stands
// for the empty area.
bool TestVolumeDrop::DropFiles(const QStringList& files, const QString& target, int row)
{
    QList<QUrl> urls;
    for (const QString& file : files)
        urls.append(QUrl::fromLocalFile(QDir(source->path()).absoluteFilePath(file)));
    QMimeData data;
    data.setUrls(urls);
    Volume* volume = fixture->volume;
    return volume->dropMimeData(&data, Qt::CopyAction, row, row == -1 ? -1 : 0, volume->IndexOfNode(Node(target)));
}

void TestVolumeDrop::dragPayload()
{
    Volume* volume = fixture->volume;
    // The model offers its own node format and, second, URI lists for files.
    QCOMPARE(volume->mimeTypes(), (QStringList{"vorl/volumeindex", "text/uri-list"}));

    // A whole row names its node once per column; invalid indexes are skipped.
    VolumeIndex* slice = Node("0001-0002");
    // One invalid index, two columns of one slice, and another slice: the expected payload has one
    // entry per valid index, so the first slice appears twice.
    const QModelIndexList row{QModelIndex(), volume->IndexOfNode(slice, 0), volume->IndexOfNode(slice, 1),
                              volume->IndexOfNode(Node("0002-0001"))};
    std::unique_ptr<QMimeData> data(volume->mimeData(row));
    QVERIFY(data);
    QCOMPARE(data->formats(), QStringList{"vorl/volumeindex"});
    QByteArray expected;
    QDataStream stream(&expected, QIODevice::WriteOnly);
    // Each node is written as a qint64 of its address through QDataStream, so three valid indexes
    // make 24 bytes.
    stream << qint64(quintptr(slice)) << qint64(quintptr(slice)) << qint64(quintptr(Node("0002-0001")));
    QCOMPARE(data->data("vorl/volumeindex"), expected);

    // Rows of mixed kinds (section with slice, slice with image) give no payload, nor does a list
    // of only invalid indexes or an empty list.
    QVERIFY(!volume->mimeData({volume->IndexOfNode(Node("0001")), volume->IndexOfNode(slice)}));
    QVERIFY(!volume->mimeData({volume->IndexOfNode(slice), volume->IndexOfNode(Node("0001-0001/0001.png"))}));
    QVERIFY(!volume->mimeData({QModelIndex()}));
    QVERIFY(!volume->mimeData({}));
}

// payload chooses what reaches dropMimeData: "own" is the model's payload, "foreign" the same
// bytes in a new QMimeData, "removed" a payload whose node was deleted, "damaged" a cut-short
// payload, "text" plain text alone. An empty report means the drop must be accepted.
void TestVolumeDrop::nodeMoves_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("report");

    const QString s1 = "0001[0001-0001[0001.png 0002.png] 0001-0002[0001.png]]";
    const QString s2 = "0002[0002-0001[0001.png]]";
    // Rows start as 0001, 0003, 0002; a section dropped on the empty area goes to its place by
    // name, so 0003 ends up last.
    QTest::newRow("section to the empty area goes to its sorted place")
        << "own" << "0003" << "" << -1 << s1 + " " + s2 + " 0003" << "";
    // Row 2 lies before 0002, so moving 0001 there gives 0003, 0001, 0002.
    QTest::newRow("section between the top rows") << "own" << "0001" << "" << 2 << "0003 " + s1 + " " + s2 << "";
    QTest::newRow("slice onto another section")
        << "own" << "0001-0002" << "0002" << -1
        << "0001[0001-0001[0001.png 0002.png]] 0003 0002[0001-0002[0001.png] 0002-0001[0001.png]]" << "";
    QTest::newRow("slice between the rows of an empty section")
        << "own" << "0001-0001" << "0003" << 0
        << "0001[0001-0002[0001.png]] 0003[0001-0001[0001.png 0002.png]] " + s2 << "";
    // Slice 0002-0001 already has 0001.png, so the moved image becomes 0002.png; the source slice
    // keeps its 0002.png under the same name.
    QTest::newRow("image onto another slice takes the next number")
        << "own" << "0001-0001/0001.png" << "0002-0001" << -1
        << "0001[0001-0001[0002.png] 0001-0002[0001.png]] 0003 0002[0002-0001[0001.png 0002.png]]" << "";
    QTest::newRow("section onto a row") << "own" << "0003" << "0001" << -1 << initialLayout << cannotMove;
    QTest::newRow("slice onto a slice") << "own" << "0001-0002" << "0002-0001" << -1 << initialLayout << cannotMove;
    QTest::newRow("slice onto an image")
        << "own" << "0001-0002" << "0002-0001/0001.png" << -1 << initialLayout << cannotMove;
    QTest::newRow("image onto a section")
        << "own" << "0001-0001/0001.png" << "0002" << -1 << initialLayout << cannotMove;
    QTest::newRow("image onto an image")
        << "own" << "0001-0001/0001.png" << "0002-0001/0001.png" << -1 << initialLayout << cannotMove;
    // Another application's bytes that happen to name a live node.
    QTest::newRow("foreign payload") << "foreign" << "0001-0002" << "0002" << -1 << initialLayout << cannotMove;
    // Slice 0002-0001 is deleted before the drop, so section 0002 shows with no children and the
    // payload is refused.
    QTest::newRow("node removed after the drag began")
        << "removed" << "0002-0001" << "0003" << -1 << s1 + " 0003 0002" << cannotMove;
    // Five bytes are fewer than one qint64 entry.
    QTest::newRow("damaged payload") << "damaged" << "0001-0002" << "0002" << -1 << initialLayout << cannotMove;
    QTest::newRow("neither rows nor files")
        << "text" << "0001-0002" << "0002" << -1 << initialLayout << "Cannot copy images from the clipboard.";
}

void TestVolumeDrop::nodeMoves()
{
    QFETCH(QString, payload);
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(int, row);
    QFETCH(QString, layout);
    QFETCH(QString, report);

    Volume* volume = fixture->volume;
    QCOMPARE(Layout(), initialLayout);
    VolumeIndex* node = Node(dragged);
    std::unique_ptr<QMimeData> data(volume->mimeData({volume->IndexOfNode(node)}));
    QVERIFY(data);
    // The QMimeData is swapped for a new one carrying identical bytes, so only the object differs
    // from the "own" case.
    if (payload == "foreign") {
        const QByteArray bytes = data->data("vorl/volumeindex");
        data = std::make_unique<QMimeData>();
        data->setData("vorl/volumeindex", bytes);
    } else if (payload == "removed") {
        volume->RemoveSlice(static_cast<Slice*>(node), true);
    } else if (payload == "damaged") {
        data->setData("vorl/volumeindex", data->data("vorl/volumeindex").left(5));
    } else if (payload == "text") {
        data = std::make_unique<QMimeData>();
        data->setText("0001");
    }

    const bool accepted
        = volume->dropMimeData(data.get(), Qt::CopyAction, row, row == -1 ? -1 : 0, volume->IndexOfNode(Node(target)));
    QCOMPARE(PendingReport(), Tr(qPrintable(report)));
    // A drop counts as accepted exactly when no report is expected.
    QCOMPARE(accepted, report.isEmpty());
    QCOMPARE(Layout(), layout);
    // Every move must leave the image files on disk in step with the slice rows.
    CheckRowsMatchFiles();
}

// Every file drop returns false, even one that succeeds; its effect shows in the layout and the
// report.
void TestVolumeDrop::fileDrops_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("blocked");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("report");

    const QString unrecognized
        = "Unrecognized file type.  Supported types are, .mosaic, .stos, images, and VorlPipeline.xml";
    const QString noPlace = "Can't drop file here.  Please try another location.";
    const QString withNew
        = "0001[0001-0001[0001.png 0002.png] 0001-0002[0001.png]] 0003 0002[0002-0001[0001.png 0002.png]]";
    // The last slice of 0001 is 0001-0002, which has 0001.png, so a.png and b.png become 0002.png
    // and 0003.png.
    QTest::newRow("two images onto a section go to its last slice")
        << QStringList{"a.png", "b.png"} << "0001" << -1 << QStringList()
        << "0001[0001-0001[0001.png 0002.png] 0001-0002[0001.png 0002.png 0003.png]] 0003 0002[0002-0001[0001.png]]"
        << "";
    QTest::newRow("image onto an image goes to its slice")
        << QStringList{"a.png"} << "0002-0001/0001.png" << -1 << QStringList() << withNew << "";
    // With no slice to take it, the image is dropped silently: no change and no report.
    QTest::newRow("image onto a section without slices")
        << QStringList{"a.png"} << "0003" << -1 << QStringList() << initialLayout << "";
    QTest::newRow("image between rows") << QStringList{"a.png"} << "0001" << 0 << QStringList() << initialLayout << "";
    QTest::newRow("image onto the empty area")
        << QStringList{"a.png"} << "" << -1 << QStringList() << initialLayout << noPlace;
    QTest::newRow("unrecognised file onto the empty area")
        << QStringList{"notes.txt"} << "" << -1 << QStringList() << initialLayout << noPlace;
    // a.png is copied as 0002.png before notes.txt is met; the report names the unrecognised type
    // while the copy stays.
    QTest::newRow("unrecognised file after a handled image")
        << QStringList{"a.png", "notes.txt"} << "0002-0001" << -1 << QStringList() << withNew << unrecognized;
    QTest::newRow("missing image is unrecognised")
        << QStringList{"missing.png"} << "0002-0001" << -1 << QStringList() << initialLayout << unrecognized;

    // The blocked places hold a directory where the override file must go.
    const QString mosaicFailed = ErrorString(nullptr, COPY_FAILED).arg("<root>/0002-0001/override.mosaic");
    // The blocked mosaic copy fails first; notes.txt and a.png come after it, a.png is still
    // added, yet the report stays the copy failure.
    QTest::newRow("failed copy outranks a later unrecognised file and a later success")
        << QStringList{"new.mosaic", "notes.txt", "a.png"} << "0002-0001" << -1
        << QStringList{"0002-0001/override.mosaic"} << withNew << mosaicFailed;
    // A source that cannot be read: the old override stays as it was.
    QTest::newRow("unreadable mosaic keeps the old override")
        << QStringList{"folder.mosaic"} << "0001-0001" << -1 << QStringList() << initialLayout
        << ErrorString(nullptr, COPY_FAILED).arg("<root>/0001-0001/override.mosaic");
    // Both copies fail; the report names the stos path, the later of the two. A stos dropped on
    // slice 0002-0001 goes to section 0002's override at the root.
    QTest::newRow("the last failed copy is named")
        << QStringList{"new.mosaic", "t.stos"} << "0002-0001" << -1
        << QStringList{"0002-0001/override.mosaic", "0002_XXXX_override.stos"} << initialLayout
        << ErrorString(nullptr, COPY_FAILED).arg("<root>/0002_XXXX_override.stos");
    // A stos file on an image ends the drop; what failed before is still told.
    QTest::newRow("a drop ended early keeps its earlier failure")
        << QStringList{"new.mosaic", "t.stos", "a.png"} << "0002-0001/0001.png" << -1
        << QStringList{"0002-0001/override.mosaic"} << initialLayout << mosaicFailed;
}

void TestVolumeDrop::fileDrops()
{
    QFETCH(QStringList, files);
    QFETCH(QString, target);
    QFETCH(int, row);
    QFETCH(QStringList, blocked);
    QFETCH(QString, layout);
    QFETCH(QString, report);

    // Each blocked path becomes a directory, so copying an override onto it fails.
    for (const QString& path : blocked)
        QVERIFY(fixture->Root().mkpath(path));
    QVERIFY(!DropFiles(files, target, row));
    // replace() edits report in place, turning "<root>" into the fixture's absolute root before
    // translation.
    QCOMPARE(PendingReport(), Tr(qPrintable(report.replace("<root>", fixture->Root().absolutePath()))));
    QCOMPARE(Layout(), layout);
    CheckRowsMatchFiles();
    QFile old(fixture->Root().absoluteFilePath("0001-0001/override.mosaic"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old mosaic"));
    // Dropped files are copied, never moved.
    for (const QString& file : files)
        QCOMPARE(QFile::exists(QDir(source->path()).absoluteFilePath(file)), file != "missing.png");
}

// written is the file expected relative to the root ("" for none), content its expected bytes,
// recordedOn the node expected to hold the tool run ("" for none), and tool the alias type
// checked: 4 for mosaic, 10 for stos.
void TestVolumeDrop::overrides_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("recordedOn");
    QTest::addColumn<int>("tool");

    const QByteArray newMosaic = "new mosaic";
    const QByteArray newStos = "new stos";
    QTest::newRow("mosaic onto a slice replaces its override")
        << "new.mosaic" << "0001-0001" << "0001-0001/override.mosaic" << newMosaic << "0001-0001" << 4;
    QTest::newRow("mosaic onto a section goes to its last slice")
        << "new.mosaic" << "0001" << "0001-0002/override.mosaic" << newMosaic << "0001-0002" << 4;
    QTest::newRow("mosaic onto an image goes to its slice")
        << "new.mosaic" << "0002-0001/0001.png" << "0002-0001/override.mosaic" << newMosaic << "0002-0001" << 4;
    // Dropping the override file onto its own slice leaves its content as it was, yet the run is
    // still recorded.
    QTest::newRow("mosaic override dropped onto its own place is kept")
        << "@0001-0001/override.mosaic" << "0001-0001" << "0001-0001/override.mosaic" << QByteArray("old mosaic")
        << "0001-0001" << 4;
    QTest::newRow("mosaic onto a section without slices") << "new.mosaic" << "0003" << "" << QByteArray() << "" << 4;
    QTest::newRow("missing mosaic is passed over")
        << "missing.mosaic" << "0001-0001" << "0001-0001/override.mosaic" << QByteArray("old mosaic") << "" << 4;
    // A stos on slice 0001-0002 replaces section 0001's override, so "old stos" becomes "new stos"
    // and the run is recorded on section 0001.
    QTest::newRow("stos onto a slice is its section's override")
        << "t.stos" << "0001-0002" << "0001_XXXX_override.stos" << newStos << "0001" << 10;
    QTest::newRow("stos onto a section") << "t.stos" << "0002" << "0002_XXXX_override.stos" << newStos << "0002" << 10;
    QTest::newRow("stos override dropped onto its own place is kept")
        << "@0001_XXXX_override.stos" << "0001" << "0001_XXXX_override.stos" << QByteArray("old stos") << "0001" << 10;
    // A stos on an image writes nothing and records nothing.
    QTest::newRow("stos onto an image") << "t.stos" << "0002-0001/0001.png" << "" << QByteArray() << "" << 10;
}

void TestVolumeDrop::overrides()
{
    QFETCH(QString, file);
    QFETCH(QString, target);
    QFETCH(QString, written);
    QFETCH(QByteArray, content);
    QFETCH(QString, recordedOn);
    QFETCH(int, tool);

    // "@" names a file of the volume itself.
    if (file.startsWith('@'))
        file = fixture->Root().absoluteFilePath(file.mid(1));
    // Tool runs are looked up by this alias on each node below.
    const AliasType alias(tool, 0);
    // Cleared so the final check shows whether the drop itself marked the volume changed.
    fixture->volume->dirty = false;
    QVERIFY(!DropFiles({file}, target));
    QCOMPARE(PendingReport(), QString());
    if (!written.isEmpty()) {
        QFile result(fixture->Root().absoluteFilePath(written));
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), content);
    }
    // Slice 0001-0002 starts without mosaics. When nothing is expected written, the only file
    // allowed is the original stos override, which shows no mosaic went to 0001-0002 and no new
    // stos appeared.
    const QStringList overrides = fixture->Root().entryList({"*_override.stos"}, QDir::Files)
                                  + QDir(fixture->Root().absoluteFilePath("0001-0002")).entryList({"*.mosaic"});
    if (written.isEmpty())
        QCOMPARE(overrides, QStringList{"0001_XXXX_override.stos"});

    // A slice's run also shows on a section whose every slice has it.
    QStringList nodes{"0001-0001", "0001-0002", "0002-0001"};
    // Stos runs can land on sections, so sections are searched as well; for mosaics only slices
    // are.
    if (tool == 10)
        nodes += QStringList{"0001", "0002", "0003"};
    for (const QString& name : std::as_const(nodes)) {
        VolumeIndex* node = Node(name);
        const int position = node->IndexOf(alias);
        QCOMPARE(position >= 0, name == recordedOn);
        if (position < 0)
            continue;
        const ToolRun& run = node->toolsRun.at(position);
        // One key per checked channel, C01 and C02 from init.
        QCOMPARE(run.outputValues.keys().size(), 2);
        for (const QString& channel : QStringList{"C01", "C02"}) {
            const QList<ToolData> outputs = run.outputValues.value(channel);
            QCOMPARE(outputs.size(), 1);
            QCOMPARE(outputs.first().type, QString(tool == 4 ? "mosaic" : "stom"));
            QCOMPARE(outputs.first().name, QString(tool == 4 ? "Override" : "StosOverride"));
            // Every channel's output points at the file the drop wrote.
            QCOMPARE(VorlPath::Of(outputs.first().value), fixture->Root().absoluteFilePath(written));
        }
    }
    // The volume is marked changed only when a run was recorded.
    QCOMPARE(fixture->volume->dirty, !recordedOn.isEmpty());
}

void TestVolumeDrop::pipelineFile()
{
    // The pipeline file lands on the empty area; the image beside it has no place there.
    fixture->gui->Initialize();
    // The pipeline is taken from the empty area even though the image beside it is refused, and
    // the call still returns false.
    QVERIFY(!DropFiles({"a.png", "VorlPipeline.xml"}, ""));
    QCOMPARE(PendingReport(), Tr("Can't drop file here.  Please try another location."));
    const Pipeline* pipeline = fixture->volume->GetPipeline();
    QCOMPARE(pipeline->aliasList.size(), 1);
    // The source pipeline's single tool of type 6 and id 4 becomes the pipeline's single alias.
    QCOMPARE(pipeline->aliasList.first()->aliasType, AliasType(6, 4));
    QVERIFY(fixture->Root().exists("VorlPipeline.xml"));
    // The pipeline is copied into the root; the source file stays.
    QVERIFY(QFile::exists(QDir(source->path()).absoluteFilePath("VorlPipeline.xml")));
}

// The main window's tree hands a drop on a row to the model.
void TestVolumeDrop::dropOnTheWindowsTree()
{
    fixture->gui->Initialize();
    fixture->gui->tabWidget->setCurrentWidget(fixture->gui->advancedTab);
    fixture->gui->show();
    QTreeView* view = fixture->gui->sliceTreeView;
    view->setEnabled(true);
    // Expanded so the slice row under section 0001 has a visible rectangle to drop on.
    view->expandAll();
    QVERIFY(QTest::qWaitForWindowExposed(fixture->gui));
    const QRect row = view->visualRect(fixture->volume->IndexOfNode(Node("0001-0002")));
    QVERIFY(!row.isEmpty());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QDir(source->path()).absoluteFilePath("new.mosaic"))});
    // The drop goes where the drag was last welcomed.
    QDragEnterEvent enter(row.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    // The view must welcome the drag here, or the drop below would not reach the model.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(row.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    QCOMPARE(PendingReport(), QString());
    // A mosaic dropped on a slice row writes that slice's override and records the run, as in
    // overrides().
    QVERIFY(fixture->Root().exists("0001-0002/override.mosaic"));
    QVERIFY(Node("0001-0002")->IndexOf(AliasType(Tool::MOSAIC_OVERRIDE, 0)) >= 0);
}

void TestVolumeDrop::hostileImageFiles_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddShapeRows();
}

// A file named like an image that is none (a FIFO, a directory, a dangling
// link) is not taken for one; the drop returns at once either way.
void TestVolumeDrop::hostileImageFiles()
{
    QFETCH(int, shape);
    HostileFixture hostile;
    hostile.Plant(source->path(), "x.png", shape);
    const QString planted = QDir(source->path()).absoluteFilePath("x.png");
    // Only a FIFO gets a watchdog; it records whether the drop blocked opening the file.
    std::unique_ptr<FifoWatchdog> watchdog;
    if (shape == HostileFixture::FIFO)
        watchdog = std::make_unique<FifoWatchdog>(planted);

    QVERIFY(!DropFiles({"x.png"}, "0002-0001"));
    QVERIFY2(!watchdog || !watchdog->Waited(), "the drop waited on the file");
    // An image named by a link or by a second name of its own is an image.
    const bool copied = shape == HostileFixture::OUTSIDE_FILE_LINK || shape == HostileFixture::HARD_LINK;
    QCOMPARE(PendingReport(),
             copied ? QString()
                    : Tr("Unrecognized file type.  Supported types are, .mosaic, .stos, images, and VorlPipeline.xml"));
    QCOMPARE(Layout(),
             copied ? "0001[0001-0001[0001.png 0002.png] 0001-0002[0001.png]] 0003 0002[0002-0001[0001.png 0002.png]]"
                    : initialLayout);
    CheckRowsMatchFiles();
    // Whatever the planted name points to outside the source directory must be left as it was.
    QVERIFY(hostile.OutsideUnchanged());
}

void TestVolumeDrop::hostilePipelineFiles_data()
{
    QTest::addColumn<int>("shape");
    QTest::newRow("fifo") << int(HostileFixture::FIFO);
    QTest::newRow("linked directory") << int(HostileFixture::LINKED_DIRECTORY);
    QTest::newRow("dangling link") << int(HostileFixture::DANGLING_LINK);
}

// A pipeline file that cannot be read fails as a failed copy, at once, and
// leaves the root's pipeline file as it was.
void TestVolumeDrop::hostilePipelineFiles()
{
    QFETCH(int, shape);
    fixture->gui->Initialize();
    const QString own = fixture->Root().absoluteFilePath("VorlPipeline.xml");
    VolumeFixture::WriteFile(own, "<Tools/>");
    // Planted in its own directory, so the dropped file and the root's pipeline file are never the
    // same path.
    QTemporaryDir elsewhere;
    HostileFixture hostile;
    hostile.Plant(elsewhere.path(), "VorlPipeline.xml", shape);
    const QString planted = QDir(elsewhere.path()).absoluteFilePath("VorlPipeline.xml");
    std::unique_ptr<FifoWatchdog> watchdog;
    if (shape == HostileFixture::FIFO)
        watchdog = std::make_unique<FifoWatchdog>(planted);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(planted)});
    // Dropped on the empty area, where pipeline files are taken.
    QVERIFY(!fixture->volume->dropMimeData(&data, Qt::CopyAction, -1, -1, QModelIndex()));
    QVERIFY2(!watchdog || !watchdog->Waited(), "the drop waited on the file");
    // Nothing exists behind a dangling link: there is nothing to import.
    QCOMPARE(PendingReport(), shape == HostileFixture::DANGLING_LINK
                               ? QString()
                               : ErrorString(nullptr, COPY_FAILED).arg(planted));
    // The root's own pipeline file must still hold "<Tools/>" whatever the planted file was.
    QFile kept(own);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("<Tools/>"));
    QVERIFY(hostile.OutsideUnchanged());
}

void TestVolumeDrop::imageListOutsideTheVolumeTakesNoCopy()
{
    // An import left the slice's images where they were, outside the volume.
    QTemporaryDir outside;
    VolumeFixture::WriteImage(QDir(outside.path()).absoluteFilePath("raw.png"));
    auto* slice = static_cast<Slice*>(Node("0002-0001"));
    // An image list for channel C01 whose root attribute points outside the volume, naming one
    // image there.
    const QString list = QDir(slice->mosaicDir).absoluteFilePath("C01/001/Images.xml");
    VolumeFixture::WriteFile(list, QString("<Images root=\"%1\"><Image>raw.png</Image></Images>")
                                       .arg(outside.path())
                                       .toUtf8());
    // The slice is pointed at the new list and its cache cleared, then the volume refreshes so the
    // model reads it.
    slice->imageDirs["C01"]["001"] = list;
    slice->imageDirCache.clear();
    fixture->volume->RefreshImages();

    QVERIFY(!DropFiles({"a.png"}, "0002-0001"));
    // The report names the slice, the channel and the outside directory.
    QCOMPARE(PendingReport(), "Images cannot be added to 0002-0001: its images of channel C01 lie outside the volume, in "
                               + QDir(outside.path()).absolutePath() + ".");
    // Nothing was copied into the outside directory.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList{"raw.png"});
    slice->LoadImages();
    // The slice still lists only raw.png.
    QCOMPARE(slice->images.size(), 1);
}

void TestVolumeDrop::imageMoveRefusedWhileToolsRun()
{
    Tool* tool = fixture->AddTool(70, "Waiting");
    // A process is queued on slice 0002-0001, so a tool counts as running when the drop arrives.
    fixture->gui->QueueProcess("true", {}, "waiting", tool->GetAlias(0), {Node("0002-0001")}, {});
    Volume* volume = fixture->volume;
    std::unique_ptr<QMimeData> data(volume->mimeData({volume->IndexOfNode(Node("0001-0001/0001.png"))}));
    QVERIFY(data);
    // Moving an image is refused while a tool runs, even onto a slice the tool does not work on.
    QVERIFY(!volume->dropMimeData(data.get(), Qt::CopyAction, -1, -1, volume->IndexOfNode(Node("0002-0001"))));
    QCOMPARE(PendingReport(), Tr("Cannot move images while tools are running.  Please cancel existing tools."));
    QCOMPARE(Layout(), initialLayout);
    CheckRowsMatchFiles();
}

// Builds the application object, runs every private slot with init and cleanup around each, and
// returns the failure count.
QTEST_MAIN(TestVolumeDrop)
#include "tst_volumedrop.moc"
