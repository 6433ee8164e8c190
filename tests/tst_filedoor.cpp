// The door to the disk: readers that never wait and writers that never leave
// their root, over every hostile shape.
#include "hostilefixture.h"
#include "volume/filedoor.h"
#include "volume/pathguard.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamWriter>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Put(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

bool IsLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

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
    void appendNeverWaits();
    void imageThroughDoor();

    void writeReplacesLinkAtTarget_data();
    void writeReplacesLinkAtTarget();
    void writersRefuseLinkedDirectories_data();
    void writersRefuseLinkedDirectories();
    void writersRefuseOutside_data();
    void writersRefuseOutside();
    void failedWriteKeepsOldFile();
    void staleTemporariesRemoved();
    void batchPutsFilesInPlaceByStage();
    void failedBatchKeepsOldFiles();
    void writeKeepsPermissions();
    void copyOntoItself();
    void makeDirectoryMakesEveryPart();
    void moveNeverReplaces();
    void removeTakesTheEntryItself_data();
    void removeTakesTheEntryItself();

    void guardFollowsDanglingLinks();
    void guardSiblingIsOutside();
    void entryRefusesRootThroughLink();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<HostileFixture> hostile;
    QDir Root() const { return QDir(dir->path()); }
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
    if (shape == HostileFixture::FIFO) {
        // A link to a FIFO blocks like the FIFO itself.
        QVERIFY(QFile::link(path, Root().absoluteFilePath(QStringLiteral("x.png"))));
    }

    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    QCOMPARE(FileDoor::OpenRegular(file).isEmpty(), readable);
    QCOMPARE(FileDoor::IsRegular(path), readable);
    if (readable) {
        QCOMPARE(FileDoor::ReadAll(path), QByteArray("outside\n"));
    } else {
        QVERIFY_THROWS_EXCEPTION(QString, FileDoor::ReadAll(path));
    }
    QVERIFY(FileDoor::ReadImage(Root().absoluteFilePath(QStringLiteral("x.png"))).isNull());
    QVERIFY(!FileDoor::ImageSize(Root().absoluteFilePath(QStringLiteral("x.png"))).isValid());
    QVERIFY(timer.elapsed() < 5000);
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
    QFile fifo(path);
    QVERIFY(!FileDoor::OpenForAppend(fifo).isEmpty());
    QVERIFY(!fifo.isOpen());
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
    HostileFixture::AddFileShapeRows();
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
    };
    for (const Writer& writer : writers) {
        const QString path = root.absoluteFilePath(QStringLiteral("target.xml"));
        hostile->Plant(root.absolutePath(), path, shape);
        QElapsedTimer timer;
        timer.start();
        writer.write(path);
        QVERIFY2(timer.elapsed() < 5000, writer.name);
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
        {"MakeDirectory", [&]() { FileDoor::MakeDirectory(root, QFileInfo(target).absolutePath()); }},
        {"Move", [&]() { FileDoor::Move(root, source, target); }},
        {"Link", [&]() { FileDoor::Link(root, source, target); }},
        {"Remove", [&]() { FileDoor::Remove(root, target); }},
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

// Temporary files left by a process that ended are removed by the next write
// in their directory; one written since this process started may be another
// writer's, still at work, and stays, as do files of other names.
void TestFileDoor::staleTemporariesRemoved()
{
    const QDir root = Root();
    const QStringList stale{".0001.png.00004711.tmp", ".a.SectionXml.deadbeef.tmp"};
    const QStringList kept{".live.png.0badcafe.tmp", ".notes.tmp", ".x.png.12345678.tmp.bak", "0002.png"};
    for (const QString& name : stale + kept)
        Put(root.absoluteFilePath(name), "x");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const QString& name : stale + kept.mid(1))
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(root.absoluteFilePath(name)).constData(), old, 0), 0);
    FileDoor::Write(root, root.absoluteFilePath("index.xml"), "new", QString());
    QStringList expected = kept + QStringList{"index.xml"};
    expected.sort();
    QStringList found = root.entryList(QDir::Files | QDir::Hidden);
    found.sort();
    QCOMPARE(found, expected);
}

// A batch leaves its targets as they were until Commit; then every file is in
// place and no temporary file is left.
void TestFileDoor::batchPutsFilesInPlaceByStage()
{
    const QDir root = Root();
    Put(root.absoluteFilePath("a/first.xml"), "old");
    {
        FileDoor::Batch batch(root);
        const auto element = [](const char* name) {
            return [name](QXmlStreamWriter& writer) {
                writer.writeEmptyElement(QString::fromLatin1(name));
                writer.writeEndDocument();
            };
        };
        batch.AddXml(1, root.absoluteFilePath("a/first.xml"), QString(), element("Later"));
        batch.AddXml(0, root.absoluteFilePath("second.xml"), QString(), element("Earlier"));
        batch.AddXml(1, root.absoluteFilePath("a/first.xml"), QString(), element("Last"));
        QCOMPARE(Content(root.absoluteFilePath("a/first.xml")), QByteArray("old"));
        QVERIFY(!QFile::exists(root.absoluteFilePath("second.xml")));
        batch.Commit();
    }
    QCOMPARE(Content(root.absoluteFilePath("a/first.xml")), QByteArray("<Last/>\n"));
    QCOMPARE(Content(root.absoluteFilePath("second.xml")), QByteArray("<Earlier/>\n"));
    QCOMPARE(QDir(root.absoluteFilePath("a")).entryList(QDir::Files | QDir::Hidden), QStringList{"first.xml"});
}

// A batch that fails while writing, or is dropped uncommitted, removes every
// temporary file it made and leaves the old files.
void TestFileDoor::failedBatchKeepsOldFiles()
{
    const QDir root = Root();
    Put(root.absoluteFilePath("a/first.xml"), "old");
    {
        FileDoor::Batch batch(root);
        batch.AddXml(0, root.absoluteFilePath("a/first.xml"), QString(),
                     [](QXmlStreamWriter& writer) { writer.writeEmptyElement("New"); });
        QVERIFY_THROWS_EXCEPTION(QString, batch.AddXml(0, root.absoluteFilePath("second.xml"), QString(),
                                                       [](QXmlStreamWriter&) { throw QStringLiteral("broken"); }));
    }
    QCOMPARE(Content(root.absoluteFilePath("a/first.xml")), QByteArray("old"));
    QCOMPARE(root.entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(QDir(root.absoluteFilePath("a")).entryList(QDir::Files | QDir::Hidden), QStringList{"first.xml"});
}

void TestFileDoor::writeKeepsPermissions()
{
    const QDir root = Root();
    const QString path = root.absoluteFilePath(QStringLiteral("script.sh"));
    Put(path, "old");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    FileDoor::Write(root, path, "new", QString());
    QCOMPARE(QFile::permissions(path) & 0xF000, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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

QTEST_MAIN(TestFileDoor)
#include "tst_filedoor.moc"
