#pragma once

// The shapes a hostile or careless volume holds where a reader or writer
// expects a plain file or directory: links out of the root (dangling or not),
// a linked directory, a link back to the root, and a FIFO that blocks
// whoever opens it. A test plants one shape at the name its reader or writer
// uses, runs it, and checks that it returned and left the outside alone.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class HostileFixture
{
public:
    enum Shape {
        // A link to a file outside that does not exist yet.
        DANGLING_LINK,
        // A link to an existing file outside.
        OUTSIDE_FILE_LINK,
        // A link to a directory outside.
        LINKED_DIRECTORY,
        // A link to the root itself.
        ROOT_LINK,
        // A named pipe.
        FIFO,
    };

    // One row per shape in a `_data` function, in the column "shape".
    static void AddShapeRows(const char* prefix = "")
    {
        static const char* const names[] = {"dangling link", "link to outside file", "linked directory",
                                            "link to root", "fifo"};
        for (int shape = DANGLING_LINK; shape <= FIFO; ++shape)
            QTest::newRow((QByteArray(prefix) + names[shape]).constData()) << shape;
    }

    // Rows of the shapes that stand where a file is read or written.
    static void AddFileShapeRows(const char* prefix = "")
    {
        QTest::newRow((QByteArray(prefix) + "dangling link").constData()) << int(DANGLING_LINK);
        QTest::newRow((QByteArray(prefix) + "link to outside file").constData()) << int(OUTSIDE_FILE_LINK);
        QTest::newRow((QByteArray(prefix) + "fifo").constData()) << int(FIFO);
    }

    // Rows of the shapes that stand where a directory is entered or made.
    static void AddDirectoryShapeRows(const char* prefix = "")
    {
        QTest::newRow((QByteArray(prefix) + "dangling link").constData()) << int(DANGLING_LINK);
        QTest::newRow((QByteArray(prefix) + "linked directory").constData()) << int(LINKED_DIRECTORY);
        QTest::newRow((QByteArray(prefix) + "link to root").constData()) << int(ROOT_LINK);
    }

    HostileFixture()
    {
        QDir(outside.path()).mkdir(QStringLiteral("linked"));
        QFile file(OutsideFile());
        if (file.open(QIODevice::WriteOnly))
            file.write("outside\n");
        file.close();
        before = Listing();
    }

    // The directory beside the root that nothing may change.
    QString Outside() const { return outside.path(); }
    QString OutsideFile() const { return outside.filePath(QStringLiteral("outside.txt")); }

    // Plants `shape` at `path` inside `root` (relative paths are taken
    // against it), making the directories on the way. What stood there goes.
    void Plant(const QString& root, const QString& path, int shape)
    {
        const QString target = QDir::cleanPath(QDir(root).absoluteFilePath(path));
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        QDir(target).removeRecursively();
        const QByteArray name = QFile::encodeName(target);
        switch (Shape(shape)) {
        case DANGLING_LINK:
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("created-through-link")), target));
            break;
        case OUTSIDE_FILE_LINK:
            QVERIFY(QFile::link(OutsideFile(), target));
            break;
        case LINKED_DIRECTORY:
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("linked")), target));
            break;
        case ROOT_LINK:
            QVERIFY(QFile::link(QDir(root).absolutePath(), target));
            break;
        case FIFO:
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
            break;
        }
        before = Listing();
    }

    // Whether the outside directory holds what it held after the last Plant.
    bool OutsideUnchanged() const { return Listing() == before; }

    // The outside's entries with a digest of each file, for failure messages.
    QMap<QString, QByteArray> Listing() const
    {
        QMap<QString, QByteArray> listing;
        QDirIterator it(outside.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QByteArray digest = "entry";
            if (it.fileInfo().isFile() && file.open(QIODevice::ReadOnly))
                digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
            listing.insert(QDir(outside.path()).relativeFilePath(path), digest);
        }
        return listing;
    }

private:
    QTemporaryDir outside;
    QMap<QString, QByteArray> before;
};
