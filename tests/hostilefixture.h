#pragma once

// The shapes a hostile or careless volume holds where a reader or writer
// expects a plain file or directory: links out of the root (dangling or not),
// a linked directory, a link back to the root, a FIFO that blocks whoever
// opens it, a second name of an outside file, and a directory swapped for a
// link between a check and its use. A test plants one shape at the name its reader or writer
// uses, runs it, and checks that it returned and left the outside alone.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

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
        // A second name of the existing file outside (a hard link), as a
        // volume sharing files with a hard-link backup holds.
        HARD_LINK,
    };

    // One row per shape in a `_data` function, in the column "shape".
    static void AddShapeRows(const char* prefix = "")
    {
        static const char* const names[] = {"dangling link", "link to outside file", "linked directory",
                                            "link to root", "fifo", "hard link to outside file"};
        for (int shape = DANGLING_LINK; shape <= HARD_LINK; ++shape)
            QTest::newRow((QByteArray(prefix) + names[shape]).constData()) << shape;
    }

    // Rows of the shapes that stand where a file is read or written.
    static void AddFileShapeRows(const char* prefix = "")
    {
        QTest::newRow((QByteArray(prefix) + "dangling link").constData()) << int(DANGLING_LINK);
        QTest::newRow((QByteArray(prefix) + "link to outside file").constData()) << int(OUTSIDE_FILE_LINK);
        QTest::newRow((QByteArray(prefix) + "fifo").constData()) << int(FIFO);
    }

    // Rows of the shapes that stand where a file is written or removed: the
    // file shapes and a second name of an outside file.
    static void AddWriteShapeRows(const char* prefix = "")
    {
        AddFileShapeRows(prefix);
        QTest::newRow((QByteArray(prefix) + "hard link to outside file").constData()) << int(HARD_LINK);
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
        case HARD_LINK:
            QCOMPARE(::link(QFile::encodeName(OutsideFile()).constData(), name.constData()), 0);
            break;
        }
        before = Listing();
    }

    // Puts a file at `path` below the outside directory ("linked/0000.png"
    // lies where a linked directory leads), so that a remover or writer led
    // there finds a name it knows.
    void PutOutside(const QString& path, const QByteArray& content)
    {
        const QString target = QDir(outside.path()).absoluteFilePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        before = Listing();
    }

    // Replaces the directory `directory` by a link to the outside's "linked"
    // directory, as between a check and its use; the directory itself moves
    // aside within its parent, to the returned path.
    QString SwapForLink(const QString& directory)
    {
        const QString aside = directory + QStringLiteral(".swapped");
        if (::rename(QFile::encodeName(directory).constData(), QFile::encodeName(aside).constData()) != 0
            || ::symlink(QFile::encodeName(outside.filePath(QStringLiteral("linked"))).constData(),
                         QFile::encodeName(directory).constData())
                   != 0)
            return QString();
        return aside;
    }

    // Fills `directory` with `count` empty files and puts files of the same
    // names where the outside's "linked" directory holds them, for a removal
    // that a swap sends there; returns the names.
    QStringList FillForSwap(const QString& directory, int count)
    {
        QDir().mkpath(directory);
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names.append(QString::asprintf("%04d.png", i));
            QFile file(QDir(directory).absoluteFilePath(names.last()));
            if (!file.open(QIODevice::WriteOnly))
                return {};
            if (i % 10 == 0)
                PutOutside(QStringLiteral("linked/") + names.last(), "outside");
        }
        return names;
    }

    // Swaps `directory` for a link (SwapForLink) from another thread as soon
    // as one of `names` in it is gone, or after ten seconds: a removal running
    // meanwhile meets the link half way. Joined when it goes.
    class SwapOnRemoval
    {
    public:
        SwapOnRemoval(HostileFixture& hostile, const QString& directory, const QStringList& names)
            : swapper([this, &hostile, directory, names]() {
                  QElapsedTimer timer;
                  timer.start();
                  while (!timer.hasExpired(10000)) {
                      for (const QString& name : names) {
                          if (!QFileInfo::exists(directory + QLatin1Char('/') + name)) {
                              aside = hostile.SwapForLink(directory);
                              return;
                          }
                      }
                  }
              })
        {
        }
        ~SwapOnRemoval() { Aside(); }
        // Where the directory went once the swap came; empty without one.
        QString Aside()
        {
            if (swapper.joinable())
                swapper.join();
            return aside;
        }

    private:
        QString aside;
        std::thread swapper;
    };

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
