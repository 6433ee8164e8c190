// The look at the volume file before every write: a file another writer
// changed is refused also when its size stays and its times are set back,
// and a file that still holds what this window last read or wrote is not,
// whatever else about it changed.
#include "volumefixture.h"

#include "volume/storeddocument.h"
#include "workbench/userdialogs.h"

#include <QTest>

#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const AliasType run(3, 1);

struct stat StatusOf(const QString& path)
{
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

// Gives `path` the modification time of `status`, as a copy that keeps
// times does.
void SetModified(const QString& path, const struct stat& status)
{
    const timespec times[2] = {status.st_atim, status.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Writes `bytes` over the start of `path` in place, the file's inode kept.
void WriteInPlace(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

// Writes `bytes` beside `path` and renames them over it, as a program that
// saves safely does.
void WriteAndRename(const QString& path, const QByteArray& bytes)
{
    const QString beside = path + QStringLiteral(".new");
    QFile file(beside);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QCOMPARE(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()), 0);
}

// Whether a change of `path` from now on shows in its identity: the look
// after the window's own write or read takes no identity before that.
bool Settled(const QString& path)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return StoredDocument::Identity::Of(path).Settled(now);
}

} // namespace

class TestVolumeFileCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void otherBytesOfTheSameSizeAreRefused_data();
    void otherBytesOfTheSameSizeAreRefused();
    void theSameBytesAreNotRefused_data();
    void theSameBytesAreNotRefused();
    void unreadableFileIsNotWrittenOver_data();
    void unreadableFileIsNotWrittenOver();

private:
    void BuildAndSave();
    QString File() const { return fixture->Root().absoluteFilePath(QStringLiteral("volume.VorlXml")); }
    // Looks at the file as every write does, once it shows every change, so
    // that the look after it may go by the file's identity.
    void CheckWhenSettled();
    QString RefusalText() const;

    std::unique_ptr<VolumeFixture> fixture;
    Volume* volume = nullptr;
};

void TestVolumeFileCheck::init()
{
    fixture = std::make_unique<VolumeFixture>(QStringLiteral("volume"));
    fixture->gui->Initialize();
    volume = fixture->volume;
    UserDialogs::SetHandler([this](const UserDialogs::Request&) {
        UserDialogs::Answer reply;
        reply.path = File();
        return reply;
    });
    BuildAndSave();
}

void TestVolumeFileCheck::cleanup()
{
    UserDialogs::SetHandler({});
    fixture.reset();
}

void TestVolumeFileCheck::BuildAndSave()
{
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    for (int s = 0; s < 2; ++s) {
        Section* section = volume->CreateSection(QString());
        VolumeFixture::AddRun(section, run);
        for (int l = 0; l < 2; ++l)
            VolumeFixture::AddRun(volume->CreateSlice(section, QString()), run);
    }
    volume->channelList = {QStringLiteral("C01")};
    QVERIFY(volume->Save());
}

void TestVolumeFileCheck::CheckWhenSettled()
{
    QTRY_VERIFY(Settled(File()));
    QVERIFY(volume->StoredIsCurrent());
}

QString TestVolumeFileCheck::RefusalText() const
{
    return QStringLiteral("The volume file %1 was changed on disk since this window opened or saved it, perhaps by "
                          "another window on the same volume.  Nothing was written, and this window keeps what it "
                          "holds: save it under another name with Save As, or open the volume again to see what the "
                          "file holds now (this window's unsaved changes are then dropped).")
        .arg(QDir::toNativeSeparators(File()));
}

// Another writer, which takes no lock, puts other bytes of the same length in
// the file: the window that looked at it before, by its bytes, still refuses
// to write over it, also where the writer set the file's times back.
void TestVolumeFileCheck::otherBytesOfTheSameSizeAreRefused_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<bool>("timesSetBack");
    QTest::addColumn<bool>("lookedBefore");
    QTest::newRow("written in place") << true << false << true;
    QTest::newRow("written in place, times set back") << true << true << true;
    QTest::newRow("renamed over, times set back") << false << true << true;
    QTest::newRow("written in place at once after the save") << true << false << false;
}

void TestVolumeFileCheck::otherBytesOfTheSameSizeAreRefused()
{
    QFETCH(bool, inPlace);
    QFETCH(bool, timesSetBack);
    QFETCH(bool, lookedBefore);
    if (lookedBefore)
        CheckWhenSettled();
    const QByteArray saved = FileDoor::ReadAll(File());
    const struct stat before = StatusOf(File());
    // The count of runs, one digit changed.
    QByteArray theirs = saved;
    const qsizetype at = theirs.indexOf("<TotalRuns>") + 11;
    QVERIFY(at > 11);
    theirs[at] = theirs.at(at) == '1' ? '2' : '1';
    if (inPlace)
        WriteInPlace(File(), theirs);
    else
        WriteAndRename(File(), theirs);
    if (timesSetBack)
        SetModified(File(), before);
    const struct stat after = StatusOf(File());
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_mtim.tv_sec == before.st_mtim.tv_sec,
             timesSetBack);

    QVERIFY(!volume->StoredIsCurrent());
    VolumeFixture::AddRun(volume->sections.first(), AliasType(5, 2));
    volume->Dirty();
    try {
        volume->Save();
        QFAIL("saved over the other writer's file");
    } catch (const QString& text) {
        QCOMPARE(text, RefusalText());
    }
    QCOMPARE(FileDoor::ReadAll(File()), theirs);
    QCOMPARE(fixture->gui->OutputsRefusal(nullptr),
             QStringLiteral("The volume file %1 was changed on disk since this window opened or saved it, perhaps "
                            "by another window on the same volume, whose runs may name the files this one writes.  "
                            "Open the volume again to see what it holds now (this window's unsaved changes are "
                            "then dropped), or save it under another name with Save As, before running tools.")
                 .arg(QDir::toNativeSeparators(File())));
}

// The file still holds what the window last wrote, though it is another
// file now or its times changed: the window saves over it as before, and
// tools run.
void TestVolumeFileCheck::theSameBytesAreNotRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("nothing, at once after the save") << QString();
    QTest::newRow("nothing, after a look") << QStringLiteral("look");
    QTest::newRow("times set") << QStringLiteral("touch");
    QTest::newRow("the same bytes renamed over it") << QStringLiteral("rename");
    QTest::newRow("the same bytes written in place") << QStringLiteral("in place");
}

void TestVolumeFileCheck::theSameBytesAreNotRefused()
{
    QFETCH(QString, change);
    if (!change.isEmpty())
        CheckWhenSettled();
    const QByteArray saved = FileDoor::ReadAll(File());
    if (change == QLatin1String("touch"))
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(File()).constData(), nullptr, 0), 0);
    else if (change == QLatin1String("rename"))
        WriteAndRename(File(), saved);
    else if (change == QLatin1String("in place"))
        WriteInPlace(File(), saved);

    QVERIFY(volume->StoredIsCurrent());
    QCOMPARE(fixture->gui->OutputsRefusal(nullptr), QString());
    // Checked twice in a row, as a task does as it starts and as it ends.
    QVERIFY(volume->StoredIsCurrent());
    VolumeFixture::AddRun(volume->sections.first(), AliasType(5, 2));
    volume->Dirty();
    QVERIFY(volume->Save());
    QVERIFY(FileDoor::ReadAll(File()) != saved);
    QVERIFY(volume->StoredIsCurrent());
}

// What stands at the volume file's name and cannot be read whole is no file
// this window wrote: a save refuses to put its file in its place, and it
// stays as it is.
void TestVolumeFileCheck::unreadableFileIsNotWrittenOver_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("FIFO") << true;
    QTest::newRow("past the read limit") << false;
}

void TestVolumeFileCheck::unreadableFileIsNotWrittenOver()
{
    QFETCH(bool, fifo);
    const QByteArray path = QFile::encodeName(File());
    const QByteArray saved = FileDoor::ReadAll(File());
    const qint64 large = FileDoor::defaultReadLimit + 1;
    if (fifo) {
        QCOMPARE(::unlink(path.constData()), 0);
        QCOMPARE(::mkfifo(path.constData(), 0644), 0);
    } else {
        // The saved document padded with a hole, which takes no room.
        QVERIFY(QFile::resize(File(), large));
    }
    const struct stat before = StatusOf(File());

    QVERIFY(!volume->StoredIsCurrent());
    VolumeFixture::AddRun(volume->sections.first(), AliasType(5, 2));
    volume->Dirty();
    try {
        volume->Save();
        QFAIL("saved over what cannot be read");
    } catch (const QString& text) {
        QCOMPARE(text, RefusalText());
    }
    const struct stat after = StatusOf(File());
    QCOMPARE(after.st_ino, before.st_ino);
    if (fifo) {
        QVERIFY(S_ISFIFO(after.st_mode));
        return;
    }
    QCOMPARE(qint64(after.st_size), large);
    QFile file(File());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(saved.size()), saved);
}

QTEST_MAIN(TestVolumeFileCheck)
#include "tst_volumefilecheck.moc"
