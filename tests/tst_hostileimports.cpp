// The importer over the hostile shapes: one shape planted where an import
// writes (in an empty volume root) or reads (in a copy of a generated
// sample), then the sample imported. Every import returns at once, refuses
// with a message that names the planted entry or puts a plain entry of its
// own in its place, and nothing outside the volume changes.
#include "fifowatchdog.h"
#include "hostilefixture.h"
#include "importrun.h"

#include "internaltools/volumeimporter.h"
#include "tools/outputinformation.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <sys/stat.h>

#include <memory>

namespace {

// Beside the fixture's shapes: a link to a FIFO, which a directory listing
// of files takes for a file and which blocks whoever opens it.
constexpr int FIFO_LINK = 100;

enum Side { VOLUME, SOURCE };

const QList<int> directoryShapes{HostileFixture::DANGLING_LINK, HostileFixture::LINKED_DIRECTORY,
                                 HostileFixture::ROOT_LINK};
const QList<int> fileShapes{HostileFixture::DANGLING_LINK, HostileFixture::OUTSIDE_FILE_LINK, HostileFixture::FIFO};
const QList<int> readShapes = fileShapes + QList<int>{FIFO_LINK};
// Where the import writes, also a second name of an outside file.
const QList<int> writeShapes = fileShapes + QList<int>{HostileFixture::HARD_LINK};

QByteArray ShapeName(int shape)
{
    switch (shape) {
    case HostileFixture::DANGLING_LINK:
        return "dangling link";
    case HostileFixture::OUTSIDE_FILE_LINK:
        return "link to outside file";
    case HostileFixture::LINKED_DIRECTORY:
        return "linked directory";
    case HostileFixture::ROOT_LINK:
        return "link to root";
    case HostileFixture::FIFO:
        return "fifo";
    case HostileFixture::HARD_LINK:
        return "hard link to outside file";
    default:
        return "link to fifo";
    }
}

void AddRows(const char* layout, const QStringList& arguments, Side side, const QStringList& places,
             const QList<int>& shapes)
{
    for (const QString& place : places) {
        for (int shape : shapes) {
            const QByteArray name = QByteArray(layout) + ' ' + arguments.join(' ').toLatin1() + ", "
                                    + (side == SOURCE ? "source " : "volume ") + place.toLatin1() + ": "
                                    + ShapeName(shape);
            QTest::newRow(name.constData()) << QString::fromLatin1(layout) << arguments << int(side) << place
                                            << shape;
        }
    }
}

// Frees an import blocked on one of the FIFOs. True when one had a reader,
// that is, when the import was waiting on it.
bool ReleaseFifos(const QStringList& fifos)
{
    bool hadReader = false;
    for (const QString& fifo : fifos)
        hadReader |= FifoWatchdog::Release(QFile::encodeName(fifo));
    return hadReader;
}

} // namespace

class TestHostileImports : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shapes_data();
    void shapes();

private:
    // A copy of the generated sample "<set>" or "<set>/<name filter>".
    QString CopySample(const QString& sample);
    // Plants `shape` at `place` under `root`; returns the FIFOs it made.
    QStringList Plant(const QString& root, const QString& place, int shape);

    std::unique_ptr<VolumeFixture> fixture;
    std::unique_ptr<HostileFixture> hostile;
    QTemporaryDir sources;
    QTemporaryDir pipes;
};

void TestHostileImports::init()
{
    fixture = std::make_unique<VolumeFixture>();
    hostile = std::make_unique<HostileFixture>();
    OutputInformation::Instance()->SetLogFile(pipes.filePath("TestLog.txt"));
}

void TestHostileImports::cleanup()
{
    fixture.reset();
    hostile.reset();
    ReportBoundary::ClearPending();
    for (const QTemporaryDir* dir : {&sources, &pipes}) {
        QDir(dir->path()).removeRecursively();
        QDir().mkpath(dir->path());
    }
}

QString TestHostileImports::CopySample(const QString& sample)
{
    const QString set = sample.section('/', 0, 0);
    const QString filter = sample.section('/', 1);
    const QDir from(QStringLiteral(VORL_TESTDATA_DIR "/") + set);
    const QDir to(sources.filePath(set));
    to.mkpath(".");
    for (const QString& name : from.entryList(filter.isEmpty() ? QStringList() : QStringList{filter}, QDir::Files))
        QFile::copy(from.filePath(name), to.filePath(name));
    return to.path();
}

QStringList TestHostileImports::Plant(const QString& root, const QString& place, int shape)
{
    if (shape != FIFO_LINK) {
        hostile->Plant(root, place, shape);
        return shape == HostileFixture::FIFO ? QStringList{QDir(root).filePath(place)} : QStringList();
    }
    const QString fifo = pipes.filePath(QStringLiteral("pipe"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0644);
    const QString link = QDir(root).filePath(place);
    QDir().mkpath(QFileInfo(link).absolutePath());
    QFile::remove(link);
    QFile::link(fifo, link);
    return {fifo};
}

void TestHostileImports::shapes_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("place");
    QTest::addColumn<int>("shape");

    const QStringList autodoc{"-importType", "Autodoc Format"};
    const QStringList autodocLink = autodoc + QStringList{"-actionType", "Link"};
    AddRows("autodoc-idoc", autodoc, VOLUME, {"0001", "0001/16-bit", "0001/16-bit/001"}, directoryShapes);
    AddRows("autodoc-idoc", autodoc, VOLUME, {"0001/adoc_import.mosaic", "0001/16-bit/001/0000.tif"}, writeShapes);
    AddRows("autodoc-idoc", autodocLink, VOLUME, {"0001/16-bit/001/Images.xml"}, writeShapes);
    AddRows("autodoc-idoc", autodoc, SOURCE, {"run.idoc", "t0.tif"}, readShapes);

    const QStringList zeiss{"-importType", "Zeiss Format (Not maintained)"};
    AddRows("zeiss-a", zeiss, VOLUME, {"0001", "0001-0001", "0001-0001/C01", "0001-0001/C01/001"},
            directoryShapes);
    AddRows("zeiss-a", zeiss, VOLUME, {"VolumeInfo.xml", "0001-0001/C01.mosaic", "0001-0001/C01/001/0001.tif"},
            writeShapes);
    AddRows("zeiss-a", zeiss, SOURCE, {"Image_p1t1z1c1.tif_meta.xml", "Image_p1t1z1c1.tif"}, readShapes);
    AddRows("zeiss-b", zeiss, SOURCE, {"_meta.xml"}, readShapes);

    const QStringList a1r{"-importType", "Nikon A1R Format (Not maintained)"};
    AddRows("a1r-layout1", a1r, VOLUME, {"0001-0002", "0001-0002/C02/001"}, directoryShapes);
    AddRows("a1r-layout1", a1r, VOLUME,
            {"VolumeInfo.xml", "0001-0002/a1r_import.mosaic", "0001-0002/C02/001/0003.tif"}, writeShapes);
    AddRows("a1r-layout1", a1r, SOURCE, {"a1r-layout1.txt", "scan-xy3z2c2.tif"}, readShapes);

    // The first entry by name is the one read for the tile size.
    const QStringList pattern{"-importType", "Parse Filenames"};
    const QStringList patternLink = pattern + QStringList{"-actionType", "Link"};
    AddRows("confocal/*z01c1.tif", pattern, VOLUME, {"0001-0001", "0001-0001/C01/001"}, directoryShapes);
    AddRows("confocal/*z01c1.tif", pattern, VOLUME, {"0001-0001/C01.mosaic", "0001-0001/C01/001/0000.tif"},
            writeShapes);
    AddRows("confocal/*z01c1.tif", patternLink, VOLUME, {"0001-0001/C01/001/Images.xml"}, writeShapes);
    AddRows("confocal/*z01c1.tif", pattern, SOURCE, {"a.tif", "confocal-xy2z01c1.tif"}, readShapes);
}

void TestHostileImports::shapes()
{
    QFETCH(QString, sample);
    QFETCH(QStringList, arguments);
    QFETCH(int, side);
    QFETCH(QString, place);
    QFETCH(int, shape);
    const QString source = CopySample(sample);
    const QDir root = fixture->Root();
    const QString plantedIn = side == VOLUME ? root.absolutePath() : source;
    const QString planted = QDir(plantedIn).absoluteFilePath(place);
    const QStringList fifos = Plant(plantedIn, place, shape);

    VolumeImporter importer;
    QueuedTask task;
    task.arguments = QStringList{"-importDirs", source} + arguments;
    QString output;
    connect(&importer, &InternalTool::OutputMessage, this, [&output](const QString& text) { output += text; });
    QSignalSpy finished(&importer, &InternalTool::ProcessFinished);
    QElapsedTimer timer;
    timer.start();
    importer.Start(&task);
    // A worker blocked in open() is seen as the FIFO's reader, and freed, so
    // that a failing row ends instead of hanging the suite. A slow import
    // (under a sanitizer, say) is not a blocked one.
    bool blocked = false;
    while (!finished.wait(1000) && timer.elapsed() < 120000)
        blocked |= ReleaseFifos(fifos);
    QVERIFY2(!blocked, qPrintable("the import waited on a FIFO:\n" + output));
    QCOMPARE(finished.size(), 1);
    const bool failed = finished.first().at(1).value<QProcess::ExitStatus>() == QProcess::CrashExit;

    QVERIFY2(hostile->OutsideUnchanged(), qPrintable(output));
    QVERIFY2(!failed || !output.isEmpty(), "a failed import said nothing");
    // What the import made in the volume is plain files and directories.
    QDirIterator entries(root.absolutePath(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        const QFileInfo info = entries.fileInfo();
        QVERIFY2(entry == planted || (!info.isSymLink() && (info.isFile() || info.isDir())), qPrintable(entry));
    }
    // Where it was to write, the import put its own entry in the planted
    // one's place, or said why not.
    const QFileInfo after(planted);
    if (side == VOLUME && (after.isSymLink() || !(after.isFile() || after.isDir())))
        QVERIFY2(output.contains(QDir::toNativeSeparators(planted)), qPrintable(output));
}

QTEST_MAIN(TestHostileImports)
#include "tst_hostileimports.moc"