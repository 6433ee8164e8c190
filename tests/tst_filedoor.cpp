// The door to the disk: readers that never wait and writers that never leave
// their root, over every hostile shape.
#include "diskentries.h"
#include "door/filebatch.h"
#include "door/filedoor.h"
#include "door/helddirectory.h"
#include "door/pathguard.h"
#include "door/programoutput.h"
#include "door/volumelock.h"
#include "doorfiles.h"
#include "fifowatchdog.h"
#include "hostilefixture.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamWriter>

#include <memory>
#include <new>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DoorFiles;

namespace {

bool IsLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

// What a write leaves in `dir` besides what it wrote: the work place, or
// anything else hidden.
QStringList Leftovers(const QString& dir)
{
    // The root's lock file, which a turn at a write makes, stays for good.
    QStringList entries =
        QDir(dir).entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeAll(QStringLiteral(".VorlLock"));
    return entries;
}

// Every file below the work place of `root`, with its path below it.
QStringList WorkFiles(const QDir& root)
{
    QStringList files;
    QDirIterator it(root.absoluteFilePath(WorkPlaceName()), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// The reading child of readUnderMemoryLimit may map this much more than it
// maps when it starts to read: room for a file of `fullLimit` bytes, not for
// a quarter of a gigabyte.
constexpr qint64 readHeadroom = 128 * 1024 * 1024;
constexpr qint64 fullLimit = 32 * 1024 * 1024;

// The child of readUnderMemoryLimit, in a process of its own: reads `path`
// through the door, with `limit` or the default limit when it is 0, under an
// address-space limit of what the process maps now and readHeadroom more;
// prints the size read or the report.
int ReadUnderMemoryLimit(const QString& path, qint64 limit)
{
    qint64 mapped = -1;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:"))
                mapped = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    const struct rlimit bound = {rlim_t(mapped + readHeadroom), rlim_t(mapped + readHeadroom)};
    if (mapped <= 0 || ::setrlimit(RLIMIT_AS, &bound) != 0)
        return 2;
    try {
        const QByteArray content = limit > 0 ? FileDoor::ReadAll(path, limit) : FileDoor::ReadAll(path);
        std::printf("read %lld bytes\n", static_cast<long long>(content.size()));
    } catch (const QString& report) {
        std::printf("%s\n", qPrintable(report));
    } catch (const std::bad_alloc&) {
        std::printf("out of memory\n");
    }
    return 0;
}

// Sets the umask for as long as it lives.
class Umask
{
public:
    explicit Umask(mode_t mask) : before(::umask(mask)) {}
    ~Umask() { ::umask(before); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    const mode_t before;
};

} // namespace

class TestFileDoor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readersNeverWait_data();
    void readersNeverWait();
    void readLimit();
    void holdsComparesEveryByte_data();
    void holdsComparesEveryByte();
    void readUnderMemoryLimit_data();
    void readUnderMemoryLimit();
    void appendNeverWaits();
    void imageThroughDoor();

    void writeReplacesLinkAtTarget_data();
    void writeReplacesLinkAtTarget();
    void writersRefuseLinkedDirectories_data();
    void writersRefuseLinkedDirectories();
    void writersRefuseOutside_data();
    void writersRefuseOutside();
    void writersRefuseARootOpenedReadOnly_data();
    void writersRefuseARootOpenedReadOnly();
    void failedWriteKeepsOldFile();
    void batchPutsFilesInPlaceByStage();
    void batchRenamesOnlyWhatItWrote_data();
    void batchRenamesOnlyWhatItWrote();
    void failedBatchKeepsOldFiles();
    void xmlDocumentSaysWhyItFailed();
    void batchMakesDocumentsOnWorkers_data();
    void batchMakesDocumentsOnWorkers();
    void writeKeepsPermissions_data();
    void writeKeepsPermissions();
    void writeKeepsTheUsersOwnMode_data();
    void writeKeepsTheUsersOwnMode();
    void copyOntoItself();
    void copyOfFileThatHidesItsSize();
    void directoryKeepsWhatWasEntered();
    void makeDirectoryMakesEveryPart();
    void moveNeverReplaces();
    void removeTakesTheEntryItself_data();
    void removeTakesTheEntryItself();
    void moveWalksItsSource();
    void moveKeepsALinkAcrossFileSystems();
    void removeTreeNeverFollows_data();
    void removeTreeNeverFollows();
    void removeTreeWhileADirectoryIsSwapped();
    void removeTreeEntersNoSwappedDirectory_data();
    void removeTreeEntersNoSwappedDirectory();
    void programOutputTakesItsNameWhenWhole();
    void programOutputTellsOfFrames();
    void programWritesWhereNoOneElseCan();
    void programOutputRefusesASwappedDirectory();

    void guardFollowsDanglingLinks();
    void guardSiblingIsOutside();
    void entryRefusesRootThroughLink();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<HostileFixture> hostile;
    QDir Root() const { return QDir(dir->path()); }
    // Writes "new" at `path` as a save does (`batch`) or alone.
    static void WriteNew(const QDir& root, const QString& path, bool batch)
    {
        if (batch) {
            FileDoor::Batch writes(root);
            writes.Add(0, path, QString(), "new");
            writes.Commit();
        } else {
            FileDoor::Write(root, path, "new", QString());
        }
    }
};

void TestFileDoor::init()
{
    dir = std::make_unique<QTemporaryDir>();
    hostile = std::make_unique<HostileFixture>();
}

void TestFileDoor::cleanup()
{
    hostile.reset();
    dir.reset();
}

void TestFileDoor::readersNeverWait_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("readable");
    QTest::newRow("fifo") << int(HostileFixture::FIFO) << false;
    QTest::newRow("dangling link") << int(HostileFixture::DANGLING_LINK) << false;
    QTest::newRow("linked directory") << int(HostileFixture::LINKED_DIRECTORY) << false;
    // Reading follows a link to a regular file: an image list may name a
    // directory outside the volume.
    QTest::newRow("link to outside file") << int(HostileFixture::OUTSIDE_FILE_LINK) << true;
}

void TestFileDoor::readersNeverWait()
{
    QFETCH(int, shape);
    QFETCH(bool, readable);
    const QString path = Root().absoluteFilePath(QStringLiteral("Images.xml"));
    hostile->Plant(Root().absolutePath(), path, shape);
    // Should a reader wait on the FIFO after all, the test fails instead of
    // hanging.
    std::unique_ptr<FifoWatchdog> watchdog;
    if (shape == HostileFixture::FIFO) {
        // A link to a FIFO blocks like the FIFO itself.
        QVERIFY(QFile::link(path, Root().absoluteFilePath(QStringLiteral("x.png"))));
        watchdog = std::make_unique<FifoWatchdog>(path);
    }

    QFile file(path);
    QCOMPARE(FileDoor::OpenRegular(file).isEmpty(), readable);
    QCOMPARE(FileDoor::IsRegular(path), readable);
    if (readable) {
        QCOMPARE(FileDoor::ReadAll(path), QByteArray("outside\n"));
        QVERIFY(FileDoor::Holds(path, "outside\n"));
    } else {
        QVERIFY_THROWS_EXCEPTION(QString, FileDoor::ReadAll(path));
        QVERIFY_THROWS_EXCEPTION(QString, FileDoor::Holds(path, QByteArray()));
    }
    QVERIFY(FileDoor::ReadImage(Root().absoluteFilePath(QStringLiteral("x.png"))).isNull());
    QVERIFY(!FileDoor::ImageSize(Root().absoluteFilePath(QStringLiteral("x.png"))).isValid());
    QVERIFY2(!watchdog || !watchdog->Waited(), "a reader waited on the file");
}

void TestFileDoor::readLimit()
{
    const QString path = Root().absoluteFilePath(QStringLiteral("big.txt"));
    Put(path, QByteArray(1000, 'x'));
    QCOMPARE(FileDoor::ReadAll(path, 1000).size(), 1000);
    try {
        FileDoor::ReadAll(path, 999);
        QFAIL("a file over the limit was read");
    } catch (const QString& report) {
        QCOMPARE(report, "Cannot read " + path + ": it is larger than 999 bytes.");
    }
    // A file that tells no size is read whole, and held to the limit too.
    const QString hidden = QStringLiteral("/proc/self/cmdline");
    const QByteArray expected = Content(hidden);
    QVERIFY(expected.size() > 1);
    QCOMPARE(FileDoor::ReadAll(hidden), expected);
    QCOMPARE(FileDoor::ReadAll(hidden, expected.size()), expected);
    try {
        FileDoor::ReadAll(hidden, expected.size() - 1);
        QFAIL("a file over the limit was read");
    } catch (const QString& report) {
        QCOMPARE(report, QStringLiteral("Cannot read %1: it is larger than %2 bytes.").arg(hidden).arg(expected.size() - 1));
    }
}

void TestFileDoor::holdsComparesEveryByte_data()
{
    // Longer than the pieces the file is read in.
    QByteArray large(200 * 1024, 'x');
    for (int i = 0; i < large.size(); i += 97)
        large[i] = char('a' + i % 26);
    const auto changedAt = [&large](qsizetype at) {
        QByteArray changed = large;
        changed[at] = '!';
        return changed;
    };
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("holds");
    QTest::newRow("same") << QByteArray("<Volume/>\n") << QByteArray("<Volume/>\n") << true;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("empty file") << QByteArray() << QByteArray("x") << false;
    QTest::newRow("empty bytes") << QByteArray("x") << QByteArray() << false;
    QTest::newRow("first byte") << QByteArray("<Volume/>") << QByteArray("?Volume/>") << false;
    QTest::newRow("last byte") << QByteArray("<Volume/>") << QByteArray("<Volume/?") << false;
    QTest::newRow("one byte more on disk") << QByteArray("<Volume/>\n") << QByteArray("<Volume/>") << false;
    QTest::newRow("one byte less on disk") << QByteArray("<Volume/>") << QByteArray("<Volume/>\n") << false;
    QTest::newRow("large, same") << large << large << true;
    QTest::newRow("large, first piece") << large << changedAt(1) << false;
    QTest::newRow("large, later piece") << large << changedAt(150 * 1024) << false;
    QTest::newRow("large, last byte") << large << changedAt(large.size() - 1) << false;
    QTest::newRow("large, one byte more on disk") << large + "x" << large << false;
    QTest::newRow("large, one byte less on disk") << large.chopped(1) << large << false;
}

void TestFileDoor::holdsComparesEveryByte()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, holds);
    const QString path = Root().absoluteFilePath(QStringLiteral("volume.VorlXml"));
    Put(path, onDisk);
    QCOMPARE(FileDoor::Holds(path, bytes), holds);
    // A file that tells no size is compared by what it holds.
    const QString hidden = QStringLiteral("/proc/self/cmdline");
    QVERIFY(FileDoor::Holds(hidden, Content(hidden)));
    QVERIFY(!FileDoor::Holds(hidden, Content(hidden).chopped(1)));
}

void TestFileDoor::readUnderMemoryLimit_data()
{
    // The size of the file, the limit of the read (0: the default) and what
    // the reading child says, with %1 for the file's path.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("said");
    QTest::newRow("small file, default limit") << qint64(5) << qint64(0) << QStringLiteral("read 5 bytes");
    QTest::newRow("file of the limit") << fullLimit << fullLimit << QStringLiteral("read 33554432 bytes");
    QTest::newRow("file over the limit") << fullLimit + 1 << fullLimit
                                         << QStringLiteral("Cannot read %1: it is larger than 33554432 bytes.");
}

// A read takes memory for what the file holds, not for its limit: a process
// whose address space has room for the file but not for the limit reads it.
void TestFileDoor::readUnderMemoryLimit()
{
    QFETCH(qint64, size);
    QFETCH(qint64, limit);
    QFETCH(QString, said);
    const QString path = Root().absoluteFilePath(QStringLiteral("read.xml"));
    Put(path, QByteArray(size, 'x'));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_READ_UNDER_LIMIT"), path);
    environment.insert(QStringLiteral("VORL_READ_LIMIT"), QString::number(limit));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()),
             QString(said).replace(QLatin1String("%1"), path) + QLatin1Char('\n'));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void TestFileDoor::appendNeverWaits()
{
    const QString path = Root().absoluteFilePath(QStringLiteral("log.txt"));
    for (const char* text : {"one\n", "two\n"}) {
        QFile file(path);
        QCOMPARE(FileDoor::OpenForAppend(file), QString());
        file.write(text);
    }
    QCOMPARE(Content(path), QByteArray("one\ntwo\n"));

    hostile->Plant(Root().absolutePath(), path, HostileFixture::FIFO);
    // Should the log wait for a reader after all, the test fails instead of
    // hanging.
    FifoWatchdog watchdog(path);
    QFile fifo(path);
    QVERIFY(!FileDoor::OpenForAppend(fifo).isEmpty());
    QVERIFY(!fifo.isOpen());
    QVERIFY2(!watchdog.Waited(), "the log waited on the file");
}

void TestFileDoor::imageThroughDoor()
{
    const QString path = Root().absoluteFilePath(QStringLiteral("tile.png"));
    QImage image(7, 5, QImage::Format_Grayscale8);
    image.fill(3);
    QVERIFY(image.save(path));
    QCOMPARE(FileDoor::ReadImage(path).size(), QSize(7, 5));
    QCOMPARE(FileDoor::ImageSize(path), QSize(7, 5));
    // The content decides, not the suffix.
    QVERIFY(QFile::rename(path, Root().absoluteFilePath(QStringLiteral("tile.tif"))));
    QCOMPARE(FileDoor::ImageSize(Root().absoluteFilePath(QStringLiteral("tile.tif"))), QSize(7, 5));
}

void TestFileDoor::writeReplacesLinkAtTarget_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddWriteShapeRows();
}

// Each writer puts a plain file in the link's place; nothing outside changes.
void TestFileDoor::writeReplacesLinkAtTarget()
{
    QFETCH(int, shape);
    const QString source = Root().absoluteFilePath(QStringLiteral("source.txt"));
    Put(source, "copied");
    struct Writer {
        const char* name;
        std::function<void(const QString&)> write;
        QByteArray expected;
    };
    const QDir root = Root();
    const QList<Writer> writers = {
        {"Write", [&](const QString& path) { FileDoor::Write(root, path, "written", QString()); }, "written"},
        {"WriteXml",
         [&](const QString& path) {
             FileDoor::WriteXml(root, path, QString(), [](QXmlStreamWriter& writer) {
                 writer.writeStartDocument();
                 writer.writeEmptyElement(QStringLiteral("X"));
                 writer.writeEndDocument();
             });
         },
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><X/>\n"},
        {"Copy", [&](const QString& path) { FileDoor::Copy(root, source, path); }, "copied"},
        {"ProgramOutput", [&](const QString& path) { WriteAsProgram(root, path, "program"); }, "program"},
        {"HeldDirectory",
         [&](const QString& path) {
             FileDoor::HeldDirectory(root, QFileInfo(path).absolutePath()).Copy(source, QFileInfo(path).fileName());
         },
         "copied"},
    };
    for (const Writer& writer : writers) {
        const QString path = root.absoluteFilePath(QStringLiteral("target.xml"));
        hostile->Plant(root.absolutePath(), path, shape);
        // A writer that opened the FIFO would wait there for a reader.
        std::unique_ptr<FifoWatchdog> watchdog;
        if (shape == HostileFixture::FIFO)
            watchdog = std::make_unique<FifoWatchdog>(path);
        writer.write(path);
        QVERIFY2(!watchdog || !watchdog->Waited(), writer.name);
        QVERIFY2(!IsLink(path), writer.name);
        QCOMPARE(Content(path), writer.expected);
        QVERIFY2(hostile->OutsideUnchanged(), writer.name);
        QVERIFY2(!QFile::exists(hostile->Outside() + "/created-through-link"), writer.name);
    }
}

void TestFileDoor::writersRefuseLinkedDirectories_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QString>("where");
    for (const char* where : {"a", "a/b"}) {
        QTest::newRow(QByteArray(where).append(": dangling link").constData())
            << int(HostileFixture::DANGLING_LINK) << where;
        QTest::newRow(QByteArray(where).append(": linked directory").constData())
            << int(HostileFixture::LINKED_DIRECTORY) << where;
        QTest::newRow(QByteArray(where).append(": link to root").constData())
            << int(HostileFixture::ROOT_LINK) << where;
    }
}

// A link among the directories on the way refuses every writer, also one
// that leads back inside.
void TestFileDoor::writersRefuseLinkedDirectories()
{
    QFETCH(int, shape);
    QFETCH(QString, where);
    const QDir root = Root();
    const QString source = root.absoluteFilePath(QStringLiteral("source.txt"));
    Put(source, "copied");
    hostile->Plant(root.absolutePath(), where, shape);
    const QString target = root.absoluteFilePath(QStringLiteral("a/b/c/file.xml"));
    const QString link = root.absoluteFilePath(where);
    const QString expected = "The path " + link + " is a symbolic link; nothing is written through it.";

    const QList<std::pair<const char*, std::function<void()>>> writers = {
        {"Write", [&]() { FileDoor::Write(root, target, "x", QStringLiteral("Failed: ")); }},
        {"WriteXml", [&]() { FileDoor::WriteXml(root, target, QStringLiteral("Failed: "), [](QXmlStreamWriter&) {}); }},
        {"Copy", [&]() { FileDoor::Copy(root, source, target); }},
        {"HeldDirectory",
         [&]() { FileDoor::HeldDirectory(root, QFileInfo(target).absolutePath()).Copy(source, QFileInfo(target).fileName()); }},
        {"MakeDirectory", [&]() { FileDoor::MakeDirectory(root, QFileInfo(target).absolutePath()); }},
        {"Move", [&]() { FileDoor::Move(root, source, target); }},
        {"Link", [&]() { FileDoor::Link(root, source, target); }},
        {"Remove", [&]() { FileDoor::Remove(root, target); }},
        {"RemoveTree", [&]() { FileDoor::RemoveTree(root, target); }},
        {"ProgramOutput", [&]() { FileDoor::ProgramOutput(root, target); }},
    };
    for (const auto& [name, write] : writers) {
        QString report;
        try {
            write();
        } catch (const QString& text) {
            report = text;
        }
        QVERIFY2(report.endsWith(expected), qPrintable(QString::fromLatin1(name) + ": " + report));
        QVERIFY2(hostile->OutsideUnchanged(), name);
        QVERIFY2(IsLink(link), name);
        QVERIFY2(QFile::exists(source), name);
    }
    // Nothing was made through the link back to the root either.
    QVERIFY(!root.exists(QStringLiteral("b")));
    QVERIFY(!root.exists(QStringLiteral("c")));
}

void TestFileDoor::writersRefuseOutside_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("parent") << "../escape.xml";
    QTest::newRow("the root") << ".";
    QTest::newRow("absolute elsewhere") << "/tmp/escape.xml";
}

void TestFileDoor::writersRefuseOutside()
{
    QFETCH(QString, path);
    const QDir root(Root().absoluteFilePath(QStringLiteral("vol")));
    QVERIFY(root.mkpath(QStringLiteral(".")));
    QVERIFY_THROWS_EXCEPTION(QString, FileDoor::Write(root, path, "x", QString()));
    QVERIFY(!QFileInfo(root.absoluteFilePath(path)).isFile());
}

void TestFileDoor::writersRefuseARootOpenedReadOnly_data()
{
    QTest::addColumn<QString>("operation");
    for (const char* operation :
         {"write from a directory above", "write through a link to the root", "write from its own directory",
          "write in a batch", "copy", "make a directory", "make directories from the root", "move out", "link",
          "remove", "remove the root's parent", "copy into the held root"})
        QTest::newRow(operation) << QString::fromLatin1(operation);
}

// A process that opened a volume read-only writes, copies, moves, links and
// removes nothing under its root, whatever root or path a writer names the
// place by, and says why; beside the root it writes as ever.
void TestFileDoor::writersRefuseARootOpenedReadOnly()
{
    QFETCH(QString, operation);
    const QDir parent(Root().absoluteFilePath(QStringLiteral("parent")));
    const QDir volume(parent.absoluteFilePath(QStringLiteral("volume")));
    const QString file = volume.absoluteFilePath(QStringLiteral("0001/file"));
    const QString outside = Root().absoluteFilePath(QStringLiteral("outside"));
    Put(file, "old");
    Put(QDir(outside).absoluteFilePath(QStringLiteral("source")), "new");
    const QString link = Root().absoluteFilePath(QStringLiteral("link"));
    QVERIFY(QFile::link(volume.absolutePath(), link));
    // The second lock on the root finds the first holding it: read-only.
    const FileDoor::VolumeLock holder(volume);
    const FileDoor::VolumeLock readOnly(volume);
    QVERIFY(holder.Held());
    QVERIFY(!readOnly.Held());
    const QStringList before = DiskEntries(Root().absolutePath());
    try {
        if (operation == "write from a directory above") {
            FileDoor::Write(parent, QStringLiteral("volume/new.xml"), "new", QString());
        } else if (operation == "write through a link to the root") {
            FileDoor::Write(QDir(link), QStringLiteral("new.xml"), "new", QString());
        } else if (operation == "write from its own directory") {
            FileDoor::Write(QFileInfo(file).absoluteDir(), file, "new", QString());
        } else if (operation == "write in a batch") {
            FileDoor::Batch batch(volume);
            batch.Add(0, file, QString(), "new");
            batch.Commit();
        } else if (operation == "copy") {
            FileDoor::Copy(parent, QDir(outside).absoluteFilePath(QStringLiteral("source")), file);
        } else if (operation == "make a directory") {
            FileDoor::MakeDirectory(parent, QStringLiteral("volume/made/deeper"));
        } else if (operation == "make directories from the root") {
            FileDoor::MakeDirectory(volume, QStringLiteral("made/deeper"));
        } else if (operation == "move out") {
            FileDoor::Move(QDir(outside), file, QStringLiteral("taken"));
        } else if (operation == "link") {
            FileDoor::Link(parent, outside, QStringLiteral("volume/0001/link"));
        } else if (operation == "remove") {
            FileDoor::Remove(parent, QStringLiteral("volume/0001/file"));
        } else if (operation == "remove the root's parent") {
            FileDoor::RemoveTree(Root(), QStringLiteral("parent"));
        } else {
            const FileDoor::HeldDirectory held(volume, volume.absolutePath());
            held.Copy(QDir(outside).absoluteFilePath(QStringLiteral("source")), QStringLiteral("copied"));
        }
        QFAIL("the write went through");
    } catch (const QString& text) {
        QVERIFY2(text.endsWith(readOnly.WhyNot()
                               + QStringLiteral("  A window that opened a volume read-only writes, copies, renames "
                                                "and removes nothing in it.")),
                 qPrintable(text));
    }
    QCOMPARE(DiskEntries(Root().absolutePath()), before);
    FileDoor::Write(parent, QStringLiteral("beside.xml"), "beside", QString());
    QCOMPARE(Content(parent.absoluteFilePath(QStringLiteral("beside.xml"))), QByteArray("beside"));
}

// A write that fails halfway leaves the last good file where it was.
void TestFileDoor::failedWriteKeepsOldFile()
{
    const QDir root = Root();
    const QString path = root.absoluteFilePath(QStringLiteral("index.xml"));
    Put(path, "good");
    QVERIFY_THROWS_EXCEPTION(QString, FileDoor::WriteXml(root, path, QString(), [](QXmlStreamWriter& writer) {
                                 writer.writeStartElement(QStringLiteral("Half"));
                                 throw QStringLiteral("broken");
                             }));
    QCOMPARE(Content(path), QByteArray("good"));
    // No temporary file is left beside it.
    QCOMPARE(root.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("index.xml")});
}

// Each stage's files go in place only once the one before is; until the
// first rename every target holds what it held.
void TestFileDoor::batchPutsFilesInPlaceByStage()
{
    const QDir root = Root();
    Put(root.absoluteFilePath("a/first.xml"), "old");
    QStringList seen;
    FileDoor::Batch::SetStageHook([&](int stage) {
        seen.append(QStringLiteral("%1: %2 %3")
                        .arg(stage)
                        .arg(QString::fromLatin1(Content(root.absoluteFilePath("a/first.xml")).trimmed()),
                             QString::fromLatin1(Content(root.absoluteFilePath("second.xml")).trimmed())));
    });
    {
        FileDoor::Batch batch(root);
        const auto element = [](const char* name) {
            return [name](QXmlStreamWriter& writer) {
                writer.writeEmptyElement(QString::fromLatin1(name));
                writer.writeEndDocument();
            };
        };
        batch.AddXml(2, root.absoluteFilePath("a/first.xml"), QString(), element("Later"));
        batch.AddXml(0, root.absoluteFilePath("second.xml"), QString(), element("Earlier"));
        batch.AddXml(2, root.absoluteFilePath("a/first.xml"), QString(), element("Last"));
        QCOMPARE(Content(root.absoluteFilePath("a/first.xml")), QByteArray("old"));
        QVERIFY(!QFile::exists(root.absoluteFilePath("second.xml")));
        batch.Commit();
    }
    FileDoor::Batch::SetStageHook({});
    QCOMPARE(seen, (QStringList{"-1: old ", "0: old <Earlier/>", "2: <Last/> <Earlier/>"}));
    QCOMPARE(Content(root.absoluteFilePath("a/first.xml")), QByteArray("<Last/>\n"));
    QCOMPARE(QDir(root.absoluteFilePath("a")).entryList(QDir::Files | QDir::Hidden), QStringList{"first.xml"});
    QCOMPARE(Leftovers(root.absolutePath()), QStringList());
}

// Only the file the batch wrote takes a target's name: anything put at its
// name in the work place meanwhile fails the commit, before or after the
// first rename.
void TestFileDoor::batchRenamesOnlyWhatItWrote_data()
{
    QTest::addColumn<int>("when");
    QTest::addColumn<int>("shape");
    QTest::newRow("link before the renames") << -1 << int(HostileFixture::OUTSIDE_FILE_LINK);
    QTest::newRow("second name of an outside file") << -1 << int(HostileFixture::HARD_LINK);
    QTest::newRow("FIFO between stages") << 0 << int(HostileFixture::FIFO);
}

void TestFileDoor::batchRenamesOnlyWhatItWrote()
{
    QFETCH(int, when);
    QFETCH(int, shape);
    const QDir root = Root();
    Put(root.absoluteFilePath("a/index.xml"), "old");
    FileDoor::Batch::SetStageHook([&](int stage) {
        if (stage != when)
            return;
        for (const QString& file : WorkFiles(root)) {
            QFile::remove(file);
            hostile->Plant(root.absolutePath(), file, shape);
        }
    });
    {
        FileDoor::Batch batch(root);
        batch.Add(0, root.absoluteFilePath("first.xml"), QString(), "<First/>");
        batch.Add(1, root.absoluteFilePath("a/index.xml"), QStringLiteral("Cannot open file: "), "<New/>");
        try {
            batch.Commit();
            QFAIL("a planted entry took the target's name");
        } catch (const QString& report) {
            QVERIFY2(report.startsWith("Cannot open file: ") || when < 0, qPrintable(report));
            QVERIFY2(report.contains("is no longer the file written for it"), qPrintable(report));
        }
    }
    FileDoor::Batch::SetStageHook({});
    QCOMPARE(Content(root.absoluteFilePath("a/index.xml")), QByteArray("old"));
    QVERIFY(!IsLink(root.absoluteFilePath("a/index.xml")));
    QVERIFY(hostile->OutsideUnchanged());
}

// A batch that fails while writing, or is dropped uncommitted, removes every
// file it made and leaves the old files.
void TestFileDoor::failedBatchKeepsOldFiles()
{
    const QDir root = Root();
    Put(root.absoluteFilePath("a/first.xml"), "old");
    {
        FileDoor::Batch batch(root);
        batch.AddXml(0, root.absoluteFilePath("a/first.xml"), QString(),
                     [](QXmlStreamWriter& writer) { writer.writeEmptyElement("New"); });
        // The caller stops at a report before it commits.
        QVERIFY_THROWS_EXCEPTION(
            QString, batch.Add(0, root.absoluteFilePath("second.xml"), QString(),
                               FileDoor::XmlDocument([](QXmlStreamWriter&) { throw QStringLiteral("broken"); }, QString())));
    }
    QCOMPARE(Content(root.absoluteFilePath("a/first.xml")), QByteArray("old"));
    QCOMPARE(root.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"a"});
    QCOMPARE(QDir(root.absoluteFilePath("a")).entryList(QDir::Files | QDir::Hidden), QStringList{"first.xml"});
}

// A document in memory fails only on a character that XML cannot hold, and
// says so.
void TestFileDoor::xmlDocumentSaysWhyItFailed()
{
    try {
        FileDoor::XmlDocument(
            [](QXmlStreamWriter& writer) {
                writer.writeStartElement("Slice");
                writer.writeAttribute("name", "C" + QString(QChar(0x1)));
                writer.writeEndElement();
            },
            "Cannot open file: 0001.SliceXml: ");
        QFAIL("the document was made");
    } catch (const QString& report) {
        QCOMPARE(report,
                 QString("Cannot open file: 0001.SliceXml: it holds a character that an XML file cannot hold."));
    }
}

void TestFileDoor::batchMakesDocumentsOnWorkers_data()
{
    QTest::addColumn<int>("failing");
    QTest::newRow("every document made") << -1;
    QTest::newRow("a report from one of many") << 70;
}

// Documents made by the batch's workers from what their writers hold: each
// file takes its own, and a report that one writer throws fails the commit
// as it is, with nothing put in place.
void TestFileDoor::batchMakesDocumentsOnWorkers()
{
    QFETCH(int, failing);
    const QDir root = Root();
    const auto path = [&root](int file) {
        return root.absoluteFilePath(file == 0 ? QStringLiteral("a/first.xml") : QStringLiteral("a/%1.xml").arg(file));
    };
    Put(path(0), "old");
    // More than a worker takes at once.
    const int count = 100;
    QString report;
    {
        FileDoor::Batch batch(root);
        for (int file = 0; file < count; ++file) {
            batch.AddXml(0, path(file), QStringLiteral("Cannot open file: "),
                                 [file, failing](QXmlStreamWriter& writer) {
                                     if (file == failing)
                                         throw QStringLiteral("broken");
                                     writer.writeEmptyElement(QStringLiteral("File"));
                                     writer.writeAttribute(QStringLiteral("number"), QString::number(file));
                                     writer.writeEndDocument();
                                 });
        }
        try {
            batch.Commit();
        } catch (const QString& text) {
            report = text;
        }
    }
    if (failing >= 0) {
        QCOMPARE(report, QStringLiteral("broken"));
        QCOMPARE(Content(path(0)), QByteArray("old"));
        QCOMPARE(QDir(root.absoluteFilePath("a")).entryList(QDir::Files | QDir::Hidden), QStringList{"first.xml"});
    } else {
        QCOMPARE(report, QString());
        for (int file = 0; file < count; ++file)
            QCOMPARE(Content(path(file)), QStringLiteral("<File number=\"%1\"/>\n").arg(file).toUtf8());
    }
    QCOMPARE(Leftovers(root.absolutePath()), QStringList());
}

void TestFileDoor::writeKeepsPermissions_data()
{
    QTest::addColumn<bool>("batch");
    QTest::newRow("single write") << false;
    QTest::newRow("batch") << true;
}

void TestFileDoor::writeKeepsPermissions()
{
    QFETCH(bool, batch);
    const QDir root = Root();
    const QString path = root.absoluteFilePath(QStringLiteral("script.sh"));
    Put(path, "old");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    WriteNew(root, path, batch);
    QCOMPARE(Content(path), QByteArray("new"));
    QCOMPARE(QFile::permissions(path) & 0xF000, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestFileDoor::writeKeepsTheUsersOwnMode_data()
{
    // The mode of the user's own file, its number of names, the umask, and
    // the mode of the file written in its place.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("names");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expected");
    QTest::newRow("one name, 0600, umask 022") << 0600 << 1 << 022 << 0600;
    QTest::newRow("one name, 0640, umask 022") << 0640 << 1 << 022 << 0640;
    QTest::newRow("one name, 0644, umask 022") << 0644 << 1 << 022 << 0644;
    QTest::newRow("one name, 0666, umask 022") << 0666 << 1 << 022 << 0666;
    QTest::newRow("one name, 0600, umask 077") << 0600 << 1 << 077 << 0600;
    QTest::newRow("one name, 0640, umask 077") << 0640 << 1 << 077 << 0640;
    QTest::newRow("one name, 0644, umask 077") << 0644 << 1 << 077 << 0644;
    QTest::newRow("one name, 0666, umask 077") << 0666 << 1 << 077 << 0666;
    QTest::newRow("two names, 0600, umask 022") << 0600 << 2 << 022 << 0600;
    QTest::newRow("two names, 0640, umask 022") << 0640 << 2 << 022 << 0640;
    QTest::newRow("two names, 0644, umask 022") << 0644 << 2 << 022 << 0644;
    QTest::newRow("two names, 0666, umask 022") << 0666 << 2 << 022 << 0644;
    QTest::newRow("two names, 0600, umask 077") << 0600 << 2 << 077 << 0600;
    QTest::newRow("two names, 0640, umask 077") << 0640 << 2 << 077 << 0600;
    QTest::newRow("two names, 0644, umask 077") << 0644 << 2 << 077 << 0600;
    QTest::newRow("two names, 0666, umask 077") << 0666 << 2 << 077 << 0600;
}

// A file of the user's own keeps its mode; one with a second name (as
// hard-link backups make) keeps it as far as the umask allows, so a private
// file stays private and no name lends a wider mode. The second name keeps
// the old file as it was.
void TestFileDoor::writeKeepsTheUsersOwnMode()
{
    QFETCH(int, mode);
    QFETCH(int, names);
    QFETCH(int, mask);
    QFETCH(int, expected);
    const QDir root = Root();
    const Umask umask{mode_t(mask)};
    for (const bool batch : {false, true}) {
        const QString path = root.absoluteFilePath(QString::fromLatin1(batch ? "batch.VorlXml" : "single.VorlXml"));
        const QByteArray name = QFile::encodeName(path);
        const QByteArray backup = name + ".backup";
        Put(path, "old");
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        if (names == 2)
            QCOMPARE(::link(name.constData(), backup.constData()), 0);
        WriteNew(root, path, batch);
        QCOMPARE(Content(path), QByteArray("new"));
        struct stat written {};
        QCOMPARE(::stat(name.constData(), &written), 0);
        QCOMPARE(int(written.st_mode & 07777), expected);
        if (names == 2) {
            QCOMPARE(Content(QFile::decodeName(backup)), QByteArray("old"));
            struct stat kept {};
            QCOMPARE(::stat(backup.constData(), &kept), 0);
            QCOMPARE(int(kept.st_mode & 07777), mode);
        }
    }
}

void TestFileDoor::copyOntoItself()
{
    const QDir root = Root();
    const QString path = root.absoluteFilePath(QStringLiteral("same.txt"));
    Put(path, "same");
    FileDoor::Copy(root, path, path);
    QCOMPARE(Content(path), QByteArray("same"));
    // A FIFO as the source is refused at once.
    hostile->Plant(root.absolutePath(), QStringLiteral("pipe.png"), HostileFixture::FIFO);
    QVERIFY_THROWS_EXCEPTION(QString, FileDoor::Copy(root, root.absoluteFilePath("pipe.png"), path));
    QCOMPARE(Content(path), QByteArray("same"));
}

// The kernel refuses its own copy between file systems, and older kernels
// found nothing to copy in the files of /proc: the content comes all the same.
void TestFileDoor::copyOfFileThatHidesItsSize()
{
    const QDir root = Root();
    const QString source = QStringLiteral("/proc/self/cmdline");
    const QByteArray expected = Content(source);
    QVERIFY(!expected.isEmpty());
    FileDoor::Copy(root, source, root.absoluteFilePath("cmdline"));
    QCOMPARE(Content(root.absoluteFilePath("cmdline")), expected);
}

// Copies go into the directory that was entered, also once a link to
// elsewhere stands at its name; once the directory itself no longer lies in
// the root, a copy is refused and nothing is left there.
void TestFileDoor::directoryKeepsWhatWasEntered()
{
    const QDir root = Root();
    const QString source = root.absoluteFilePath(QStringLiteral("source.png"));
    Put(source, "tile");
    const FileDoor::HeldDirectory directory(root, QStringLiteral("s/C01"));
    QCOMPARE(directory.Path(), root.absoluteFilePath("s/C01"));
    directory.Copy(source, "0001.png");
    QVERIFY(QDir(root.absoluteFilePath("s")).rename("C01", "moved"));
    QVERIFY(QFile::link(hostile->Outside(), root.absoluteFilePath("s/C01")));
    directory.Copy(source, "0002.png");
    QCOMPARE(QDir(root.absoluteFilePath("s/moved")).entryList(QDir::Files), (QStringList{"0001.png", "0002.png"}));
    QVERIFY(hostile->OutsideUnchanged());
    // Only a name in the directory itself, also where the directories a
    // path and its temporary name lead through stand ready.
    QVERIFY(root.mkpath("s/moved/sub") && root.mkpath("s/moved/.sub"));
    QVERIFY_THROWS_EXCEPTION(QString, directory.Copy(source, "sub/0003.png"));
    QVERIFY(QDir(root.absoluteFilePath("s/moved/sub")).isEmpty());

    const QString away = hostile->Outside() + QStringLiteral("/away");
    QVERIFY(QDir().rename(root.absoluteFilePath("s/moved"), away));
    try {
        directory.Copy(source, "0004.png");
        QFAIL("a copy went into a directory outside the root");
    } catch (const QString& report) {
        QVERIFY2(report.contains("no longer lies inside"), qPrintable(report));
    }
    QVERIFY(!QFile::exists(away + "/0004.png"));
    QCOMPARE(Leftovers(root.absolutePath()), QStringList());
}

void TestFileDoor::makeDirectoryMakesEveryPart()
{
    const QDir root = Root();
    FileDoor::MakeDirectory(root, QStringLiteral("s/C01/001"));
    QVERIFY(QFileInfo(root.absoluteFilePath("s/C01/001")).isDir());
    FileDoor::MakeDirectory(root, root.absoluteFilePath("s/C01/001"));
    FileDoor::MakeDirectory(root, root.absolutePath());
    Put(root.absoluteFilePath("plain"), "file");
    try {
        FileDoor::MakeDirectory(root, QStringLiteral("plain/sub"));
        QFAIL("a directory was made under a file");
    } catch (const QString& report) {
        QCOMPARE(report, root.absoluteFilePath("plain") + " is not a directory.");
    }
}

void TestFileDoor::moveNeverReplaces()
{
    const QDir root = Root();
    const QString from = root.absoluteFilePath(QStringLiteral("from.png"));
    const QString to = root.absoluteFilePath(QStringLiteral("to.png"));
    Put(from, "from");
    Put(to, "to");
    QVERIFY_THROWS_EXCEPTION(QString, FileDoor::Move(root, from, to));
    QCOMPARE(Content(to), QByteArray("to"));
    QVERIFY(QFile::remove(to));
    FileDoor::Move(root, from, to);
    QCOMPARE(Content(to), QByteArray("from"));
    QVERIFY(!QFile::exists(from));
}

void TestFileDoor::removeTakesTheEntryItself_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddShapeRows();
}

// What stands at the name goes, never what a link leads to; a directory stays.
void TestFileDoor::removeTakesTheEntryItself()
{
    QFETCH(int, shape);
    const QDir root = Root();
    const QString path = root.absoluteFilePath(QStringLiteral("C01/002/a.png"));
    hostile->Plant(root.absolutePath(), path, shape);
    QVERIFY(FileDoor::EntryExists(path));
    FileDoor::Remove(root, path);
    QVERIFY(!FileDoor::EntryExists(path));
    QVERIFY(hostile->OutsideUnchanged());
    QVERIFY(QFileInfo(root.absolutePath()).isDir());
    // Nothing there is no failure.
    FileDoor::Remove(root, path);

    QVERIFY(root.mkpath(QStringLiteral("C01/002/a.png/kept")));
    QVERIFY_THROWS_EXCEPTION(QString, FileDoor::Remove(root, path));
    QVERIFY(root.exists(QStringLiteral("C01/002/a.png/kept")));
}

// A source named through a linked directory is refused: the file it leads
// to stays outside.
void TestFileDoor::moveWalksItsSource()
{
    const QDir root = Root();
    hostile->PutOutside(QStringLiteral("linked/inner.png"), "outside image");
    hostile->Plant(root.absolutePath(), QStringLiteral("C01"), HostileFixture::LINKED_DIRECTORY);
    try {
        FileDoor::Move(root, root.absoluteFilePath("C01/inner.png"), root.absoluteFilePath("moved.png"));
        QFAIL("a source was taken through a linked directory");
    } catch (const QString& report) {
        QVERIFY2(report.endsWith("The path " + root.absoluteFilePath("C01") + " is a symbolic link; nothing is "
                                 "written through it."),
                 qPrintable(report));
    }
    QVERIFY(hostile->OutsideUnchanged());
    QVERIFY(!FileDoor::EntryExists(root.absoluteFilePath("moved.png")));
}

// Across file systems a link is made anew, never replaced by a copy of what
// it leads to.
void TestFileDoor::moveKeepsALinkAcrossFileSystems()
{
    QTemporaryDir other(QStringLiteral("/dev/shm/vorl-door-XXXXXX"));
    struct stat here {};
    struct stat there {};
    if (!other.isValid() || ::stat(QFile::encodeName(Root().absolutePath()).constData(), &here) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        QSKIP("no second file system at /dev/shm");
    const QDir root = Root();
    const QString link = other.filePath(QStringLiteral("image.png"));
    QVERIFY(QFile::link(hostile->OutsideFile(), link));
    Put(other.filePath(QStringLiteral("plain.png")), "plain");

    FileDoor::Move(root, link, root.absoluteFilePath("image.png"));
    QVERIFY(IsLink(root.absoluteFilePath("image.png")));
    QCOMPARE(QFileInfo(root.absoluteFilePath("image.png")).symLinkTarget(), hostile->OutsideFile());
    QVERIFY(!FileDoor::EntryExists(link));
    FileDoor::Move(root, other.filePath(QStringLiteral("plain.png")), root.absoluteFilePath("plain.png"));
    QCOMPARE(Content(root.absoluteFilePath("plain.png")), QByteArray("plain"));
    QVERIFY(!FileDoor::EntryExists(other.filePath(QStringLiteral("plain.png"))));
    // Anything else stays where it is, and the report says what it is.
    const QString pipe = other.filePath(QStringLiteral("pipe.png"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    try {
        FileDoor::Move(root, pipe, root.absoluteFilePath("pipe.png"));
        QFAIL("a FIFO was moved across file systems");
    } catch (const QString& report) {
        QCOMPARE(report, "Could not move " + pipe + " to " + root.absoluteFilePath("pipe.png") + ": " + pipe
                             + " is a named pipe (FIFO); only files and links are moved to another file system.");
    }
    QVERIFY(FileDoor::EntryExists(pipe));
    QVERIFY(!FileDoor::EntryExists(root.absoluteFilePath("pipe.png")));
    QVERIFY(hostile->OutsideUnchanged());
}

void TestFileDoor::removeTreeNeverFollows_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QString>("where");
    for (const char* where : {"tree/sub", "tree/sub/deeper/0000.png"}) {
        for (int shape = HostileFixture::DANGLING_LINK; shape <= HostileFixture::HARD_LINK; ++shape)
            QTest::addRow("%s: shape %d", where, shape) << shape << QString::fromLatin1(where);
    }
}

// Every shape in a tree is removed as itself; the tree goes, the outside stays.
void TestFileDoor::removeTreeNeverFollows()
{
    QFETCH(int, shape);
    QFETCH(QString, where);
    const QDir root = Root();
    Put(root.absoluteFilePath("tree/a.png"), "a");
    Put(root.absoluteFilePath("tree/sub/b.png"), "b");
    Put(root.absoluteFilePath("kept.png"), "kept");
    hostile->PutOutside(QStringLiteral("linked/b.png"), "outside b");
    hostile->Plant(root.absolutePath(), where, shape);

    FileDoor::RemoveTree(root, root.absoluteFilePath("tree"));
    QVERIFY(!FileDoor::EntryExists(root.absoluteFilePath("tree")));
    QVERIFY(hostile->OutsideUnchanged());
    QCOMPARE(Content(root.absoluteFilePath("kept.png")), QByteArray("kept"));
    // Nothing there is no failure; a link on the way refuses.
    FileDoor::RemoveTree(root, root.absoluteFilePath("tree"));
    hostile->Plant(root.absolutePath(), QStringLiteral("linked"), HostileFixture::LINKED_DIRECTORY);
    QVERIFY_THROWS_EXCEPTION(QString, FileDoor::RemoveTree(root, root.absoluteFilePath("linked/b.png")));
    QVERIFY(hostile->OutsideUnchanged());
}

// A directory of the tree swapped for a link while the tree goes: what the
// link leads to stays. The swap comes once the removal has begun in that
// directory, bounded in time.
void TestFileDoor::removeTreeWhileADirectoryIsSwapped()
{
    const QDir root = Root();
    const QString busy = root.absoluteFilePath(QStringLiteral("tree/C01/001"));
    const QStringList names = hostile->FillForSwap(busy, 3000);
    QVERIFY(!names.isEmpty());
    QString report;
    {
        HostileFixture::SwapOnRemoval swap(*hostile, busy, names);
        try {
            FileDoor::RemoveTree(root, root.absoluteFilePath("tree"));
        } catch (const QString& text) {
            report = text;
        }
        QVERIFY(!swap.Aside().isEmpty());
    }
    QVERIFY2(hostile->OutsideUnchanged(), qPrintable(report));
}

void TestFileDoor::removeTreeEntersNoSwappedDirectory_data()
{
    QTest::addColumn<QString>("swapped");
    // What the removal reports: the directory put aside inside the tree
    // keeps the tree from going; the tree's own put aside lies beside it.
    QTest::addColumn<QString>("report");
    QTest::newRow("directory in the tree") << QStringLiteral("tree/C01") << QStringLiteral("Directory not empty");
    QTest::newRow("the tree itself") << QStringLiteral("tree") << QString();
}

// The same swap at the one moment that matters, between finding a directory
// and entering it: the removal meets a link and removes the link alone.
void TestFileDoor::removeTreeEntersNoSwappedDirectory()
{
    QFETCH(QString, swapped);
    QFETCH(QString, report);
    const QDir root = Root();
    swapped = root.absoluteFilePath(swapped);
    Put(root.absoluteFilePath("tree/C01/001/0000.png"), "tile");
    hostile->PutOutside(QStringLiteral("linked/001/0000.png"), "outside");
    hostile->PutOutside(QStringLiteral("linked/C01/001/0000.png"), "outside");
    QString aside;
    FileDoor::SetRemovalHook([&](const QString& directory) {
        if (directory == swapped && aside.isEmpty())
            aside = hostile->SwapForLink(swapped);
    });
    QString reported;
    try {
        FileDoor::RemoveTree(root, root.absoluteFilePath("tree"));
    } catch (const QString& text) {
        reported = text;
    }
    FileDoor::SetRemovalHook({});
    QVERIFY(!aside.isEmpty());
    QVERIFY(!FileDoor::EntryExists(swapped));
    if (report.isEmpty())
        QCOMPARE(reported, QString());
    else
        QVERIFY2(reported.contains(report), qPrintable(reported));
    QVERIFY(hostile->OutsideUnchanged());
}

// What the program wrote takes the target's name only on Commit, replacing
// whatever stood there; whatever else the program wrote, and its output when
// not committed, goes with its directory. Nothing beside the target is
// touched, whatever its name.
void TestFileDoor::programOutputTakesItsNameWhenWhole()
{
    const QDir root = Root();
    const QString target = root.absoluteFilePath(QStringLiteral("C01/002/a.png"));
    Put(target, "old");
    Put(root.absoluteFilePath("C01/002/.a.png.0badf00d.out.png"), "the user's");
    const QStringList beside = QDir(root.absoluteFilePath("C01/002")).entryList(QDir::Files | QDir::Hidden);
    {
        FileDoor::ProgramOutput output(root, target);
        QCOMPARE(output.Name(), QStringLiteral("a.png"));
        for (const char* name : {"a.png", "a-0.png", "a-1.png"}) {
            const int fd = ::openat(output.StartDirectory(), name, O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
    }
    QCOMPARE(Content(target), QByteArray("old"));
    WriteAsProgram(root, target, "new");
    QCOMPARE(Content(target), QByteArray("new"));
    // A program that wrote nothing leaves the target alone.
    {
        FileDoor::ProgramOutput idle(root, target);
        QVERIFY_THROWS_EXCEPTION(QString, idle.Commit());
    }
    QCOMPARE(Content(target), QByteArray("new"));
    QCOMPARE(QDir(root.absoluteFilePath("C01/002")).entryList(QDir::Files | QDir::Hidden), beside);
    QCOMPARE(Leftovers(root.absolutePath()), QStringList());
    QCOMPARE(Leftovers(root.absoluteFilePath("C01/002")), QStringList{".a.png.0badf00d.out.png"});
}

// A source of several frames makes the program write one file for each,
// none by the name it was given: the report says so.
void TestFileDoor::programOutputTellsOfFrames()
{
    const QDir root = Root();
    const QString target = root.absoluteFilePath(QStringLiteral("C01/002/a.png"));
    QVERIFY(root.mkpath(QStringLiteral("C01/002")));
    FileDoor::ProgramOutput output(root, target);
    for (int frame = 0; frame <= 10; ++frame) {
        const int fd = ::openat(output.StartDirectory(), QByteArray("a-" + QByteArray::number(frame) + ".png").constData(),
                                O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    try {
        output.Commit();
        QFAIL("a frame took the output's name");
    } catch (const QString& report) {
        QCOMPARE(report, "The output " + target
                             + " cannot be put in place: the source has several frames, which the program wrote as 11 "
                               "files, a-0.png to a-10.png, in place of one.");
    }
    QVERIFY(!FileDoor::EntryExists(target));
}

// The program starts in a directory that only this user can enter, inside
// one that only this user can write in: another user cannot put a link or a
// second name of another file at the name it writes, even where the target's
// directory is open to everybody.
void TestFileDoor::programWritesWhereNoOneElseCan()
{
    if (::geteuid() != 0)
        QSKIP("acting as another user needs root");
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("there is no user nobody");
    const QDir root = Root();
    QVERIFY(root.mkpath("C01/002"));
    for (const QString& path : {root.absolutePath(), root.absoluteFilePath("C01"), root.absoluteFilePath("C01/002")})
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    QCOMPARE(::chmod(QFile::encodeName(hostile->OutsideFile()).constData(), 0666), 0);
    FileDoor::ProgramOutput output(root, root.absoluteFilePath("C01/002/a.png"));
    char started[64];
    const ssize_t length = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(output.StartDirectory())).constData(),
                                      started, sizeof started - 1);
    QVERIFY(length > 0);
    const QByteArray written = QByteArray(started, int(length)) + '/' + QFile::encodeName(output.Name());
    const QByteArray outside = QFile::encodeName(hostile->OutsideFile());
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(2);
        const bool planted = ::symlink(outside.constData(), written.constData()) == 0
                             || ::link(outside.constData(), written.constData()) == 0;
        ::_exit(planted ? 1 : 0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    struct stat place {};
    QCOMPARE(::fstat(output.StartDirectory(), &place), 0);
    QCOMPARE(place.st_mode & 0777, mode_t(0700));
    QCOMPARE(place.st_uid, ::geteuid());
}

// The target's directory swapped for a link after the program started: the
// program writes in the directory it was given, and the result never takes
// a name through the link.
void TestFileDoor::programOutputRefusesASwappedDirectory()
{
    const QDir root = Root();
    const QString level = root.absoluteFilePath(QStringLiteral("C01/002"));
    QVERIFY(root.mkpath(QStringLiteral("C01/002")));
    hostile->PutOutside(QStringLiteral("linked/a.png"), "outside");
    std::unique_ptr<FileDoor::ProgramOutput> output =
        std::make_unique<FileDoor::ProgramOutput>(root, level + QStringLiteral("/a.png"));
    const QString aside = hostile->SwapForLink(level);
    QVERIFY(!aside.isEmpty());
    const int fd = ::openat(output->StartDirectory(), QFile::encodeName(output->Name()).constData(),
                            O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "new", 3), ssize_t(3));
    ::close(fd);
    try {
        output->Commit();
        QFAIL("the output took its name through a link");
    } catch (const QString& report) {
        QVERIFY2(report.contains("is a symbolic link"), qPrintable(report));
    }
    output.reset();
    QVERIFY(hostile->OutsideUnchanged());
    QVERIFY(Leftovers(aside).isEmpty());
}

void TestFileDoor::guardFollowsDanglingLinks()
{
    const QDir root = Root();
    hostile->Plant(root.absolutePath(), QStringLiteral("dangling.xml"), HostileFixture::DANGLING_LINK);
    QVERIFY(!PathGuard::IsInside(root, root.absoluteFilePath("dangling.xml")));
    QVERIFY_THROWS_EXCEPTION(QString, PathGuard::Confine(root, QStringLiteral("dangling.xml")));
    // A dangling link into the root stays inside.
    QVERIFY(QFile::link(root.absoluteFilePath("later.xml"), root.absoluteFilePath("inner.xml")));
    QVERIFY(PathGuard::IsInside(root, root.absoluteFilePath("inner.xml")));
}

void TestFileDoor::guardSiblingIsOutside()
{
    const QDir root(Root().absoluteFilePath(QStringLiteral("vol")));
    QVERIFY(root.mkpath(QStringLiteral(".")));
    QVERIFY(Root().mkpath(QStringLiteral("vol2")));
    const QString sibling = Root().absoluteFilePath(QStringLiteral("vol2/x.xml"));
    QVERIFY(!PathGuard::IsInside(root, sibling));
    QVERIFY_THROWS_EXCEPTION(QString, PathGuard::Confine(root, sibling));
    QVERIFY_THROWS_EXCEPTION(QString, PathGuard::ConfineEntry(root, sibling));
    QVERIFY_THROWS_EXCEPTION(QString, FileDoor::Write(root, sibling, "x", QString()));
    QVERIFY(!QFile::exists(sibling));
}

// Deleting relies on an entry never being the root itself, also when a link
// inside leads to it by the root's own name.
void TestFileDoor::entryRefusesRootThroughLink()
{
    const QDir root(Root().absoluteFilePath(QStringLiteral("vol")));
    QVERIFY(root.mkpath(QStringLiteral(".")));
    QVERIFY(QFile::link(Root().absolutePath(), root.absoluteFilePath(QStringLiteral("up"))));
    QVERIFY_THROWS_EXCEPTION(QString, PathGuard::ConfineEntry(root, QStringLiteral("up/vol")));
    // The link itself is an entry of the root.
    QCOMPARE(PathGuard::ConfineEntry(root, QStringLiteral("up")), root.absoluteFilePath("up"));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("VORL_READ_UNDER_LIMIT")) {
        return ReadUnderMemoryLimit(qEnvironmentVariable("VORL_READ_UNDER_LIMIT"),
                                    qEnvironmentVariable("VORL_READ_LIMIT").toLongLong());
    }
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QGuiApplication app(argc, argv);
    TestFileDoor test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_filedoor.moc"
