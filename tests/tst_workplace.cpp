// The work place, where what is half written lies, belongs to its user
// alone: another user who may write in the volume root can neither hand the
// user a place to clean up, nor block a save by taking its name, nor lend a
// saved file the permissions of a file of theirs; and what a killed process
// left goes wherever the program makes places.
#include "door/filebatch.h"
#include "door/filedoor.h"
#include "doorfiles.h"
#include "hostilefixture.h"
#include "tmpfsmount.h"
#include "door/filebatch.h"
#include "door/filedoor.h"
#include "door/volumelock.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DoorFiles;

namespace {

struct stat Status(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        status.st_mode = 0;
    return status;
}

// Everything below `dir` whose name starts like a work place, with its path.
QStringList WorkPlacesBelow(const QString& dir)
{
    QStringList places;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1String(".VorlWork-")))
            places.append(path);
    }
    places.sort();
    return places;
}

// A save as the volume makes it: files through one batch, leftovers looked
// for first.
void Save(const QDir& root, const QString& path, const QByteArray& content)
{
    FileDoor::ClearLeftovers(root);
    FileDoor::Batch batch(root);
    batch.Add(0, path, QString(), content);
    batch.Commit();
}

// The second user, whom the tests act as: nobody.
const struct passwd* Stranger()
{
    return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
}

// Runs `act` as the second user in a child process; whether it succeeded.
// The child makes system calls only.
bool AsStranger(const std::function<bool()>& act)
{
    const struct passwd* stranger = Stranger();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(stranger->pw_gid) != 0 || ::setuid(stranger->pw_uid) != 0)
            ::_exit(2);
        ::_exit(act() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Chmod(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The marks of a process that has ended: this process's own, with a start
// time it never had, read from the place it makes in `scratch`.
QString EndedMark(const QDir& scratch)
{
    const std::shared_ptr<FileDoor::WorkPlace> held = FileDoor::HoldWorkPlace(scratch);
    FileDoor::Write(scratch, scratch.absoluteFilePath(QStringLiteral("marked")), "marked", QString());
    const QStringList places = QDir(scratch.absoluteFilePath(WorkPlaceName()))
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList parts = places.value(0).split(QLatin1Char('.'));
    if (places.size() != 1 || parts.size() != 6)
        return QString();
    parts[4] = QStringLiteral("1");
    return parts.join(QLatin1Char('.'));
}

// Starts `writer`, this program in its child mode, on a program's output
// `target` below `root`; whether it is at work.
bool StartWriter(QProcess& writer, const QDir& root, const QString& target)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_DOOR_CHILD"), root.absolutePath());
    environment.insert(QStringLiteral("VORL_DOOR_CHILD_TARGET"), target);
    writer.setProcessEnvironment(environment);
    writer.start(QCoreApplication::applicationFilePath(), {});
    if (!writer.waitForReadyRead(30000))
        return false;
    const QByteArray line = writer.readLine().trimmed();
    if (line != "ready")
        qWarning("the writer did not start: %s", line.constData());
    return line == "ready";
}

} // namespace

class TestWorkPlace : public QObject
{
    Q_OBJECT

private slots:
    void leftoversOfEndedProcessesGo();
    void readOnlyRootKeepsWhatItHolds();
    void strangerHandsTheUserNoPlace_data();
    void strangerHandsTheUserNoPlace();
    void strangerBlocksNoSave_data();
    void strangerBlocksNoSave();
    void savedFileTakesNoStrangersMode_data();
    void savedFileTakesNoStrangersMode();
    void leftoversGoWhereverPlacesAreMade_data();
    void leftoversGoWhereverPlacesAreMade();
};

// What a killed process left in the work place goes at the next look; what
// a process that still runs holds there stays, and so does everything whose
// owner cannot be told, and every file of the user's, whatever its name.
void TestWorkPlace::leftoversOfEndedProcessesGo()
{
    const QTemporaryDir scratch;
    const QDir root(scratch.path());
    HostileFixture hostile;
    const QStringList users{".notes.0badcafe.tmp", ".UP.ABCDEF01.tmp", "s/.x.png.12345678.tmp", "s/.a.png.0badf00d.out.png"};
    for (const QString& name : users)
        Put(root.absoluteFilePath(name), "the user's");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const QString& name : users)
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(root.absoluteFilePath(name)).constData(), old, 0), 0);

    // A second process at work on the same root.
    QProcess other;
    QVERIFY(StartWriter(other, root, QStringLiteral("s/half.png")));
    const QDir work(root.absoluteFilePath(WorkPlaceName()));
    const QStringList others = work.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(others.size(), 1);
    const QString live = others.first();

    // This process's own place, and places whose owners are told by their
    // marks: machine, boot, pid namespace, pid, start time, number. They are
    // made as the program makes them, of mode 0700.
    const std::shared_ptr<FileDoor::WorkPlace> held = FileDoor::HoldWorkPlace(root);
    FileDoor::Write(root, root.absoluteFilePath("s/own.xml"), "own", QString());
    const auto variant = [&live](int part, const QString& text) {
        QStringList parts = live.split('.');
        parts[part] = text;
        return parts.join('.');
    };
    const QString otherMachine = variant(0, QStringLiteral("0123456789abcdef"));
    const QString otherBoot = variant(1, QStringLiteral("00000000-1111-2222-3333-444444444444"));
    const QString otherStart = variant(4, QStringLiteral("1"));
    for (const QString& name : {otherMachine, otherBoot, otherStart}) {
        Put(work.absoluteFilePath(name + "/17.tmp"), "half");
        QVERIFY(Chmod(work.absoluteFilePath(name), 0700));
    }
    // Named like an ended process's place, but open to others: not made as
    // one.
    const QString open = variant(4, QStringLiteral("2"));
    Put(work.absoluteFilePath(open + "/17.tmp"), "the user's");
    QVERIFY(Chmod(work.absoluteFilePath(open), 0755));
    hostile.PutOutside(QStringLiteral("kept/17.tmp"), "outside");
    QVERIFY(QFile::link(hostile.Outside() + "/kept", work.absoluteFilePath(variant(1, QStringLiteral("linked")))));
    QStringList before = work.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(before.size(), 7);

    FileDoor::ClearLeftovers(root);
    QStringList expected = before;
    expected.removeOne(otherBoot);
    expected.removeOne(otherStart);
    QCOMPARE(work.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expected);
    QVERIFY(QFile::exists(work.absoluteFilePath(live)));

    other.kill();
    QVERIFY(other.waitForFinished(30000));
    FileDoor::ClearLeftovers(root);
    expected.removeOne(live);
    QCOMPARE(work.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expected);
    QCOMPARE(Content(root.absoluteFilePath("s/own.xml")), QByteArray("own"));
    QCOMPARE(Content(work.absoluteFilePath(open + "/17.tmp")), QByteArray("the user's"));
    for (const QString& name : users)
        QCOMPARE(Content(root.absoluteFilePath(name)), QByteArray("the user's"));
    QVERIFY(hostile.OutsideUnchanged());
}

// A process that opened a volume read-only removes nothing under its root,
// neither what ended processes left there nor a delete's record.
void TestWorkPlace::readOnlyRootKeepsWhatItHolds()
{
    const QTemporaryDir scratch;
    const QDir root(scratch.path());
    const QDir work(root.absoluteFilePath(WorkPlaceName()));
    QString record;
    QString ended;
    {
        const std::shared_ptr<FileDoor::WorkPlace> held = FileDoor::HoldWorkPlace(root);
        FileDoor::Write(root, root.absoluteFilePath(QStringLiteral("own.xml")), "own", QString());
        record = FileDoor::AddDeleteRecord(root, "record");
        // A place named like this process's, of another start time: one a
        // process that ended left.
        const QStringList places = work.entryList({QStringLiteral("*.*.*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(places.size(), 1);
        QStringList parts = places.first().split(QLatin1Char('.'));
        parts[4] = QStringLiteral("1");
        ended = parts.join(QLatin1Char('.'));
    }
    Put(work.absoluteFilePath(ended + QStringLiteral("/17.tmp")), "half");
    QVERIFY(Chmod(work.absoluteFilePath(ended), 0700));
    const FileDoor::VolumeLock holder(root);
    const FileDoor::VolumeLock readOnly(root);
    QVERIFY(!readOnly.Held());
    const QString half = work.absoluteFilePath(ended + QStringLiteral("/17.tmp"));
    QCOMPARE(Content(root.absoluteFilePath(record)), QByteArray("record"));

    FileDoor::ClearLeftovers(root);
    FileDoor::RemoveDeleteRecord(root, record);

    QCOMPARE(Content(half), QByteArray("half"));
    QCOMPARE(Content(root.absoluteFilePath(record)), QByteArray("record"));
}

void TestWorkPlace::strangerHandsTheUserNoPlace_data()
{
    QTest::addColumn<int>("rootMode");
    // Where the user's directory lies: in the root, in a shared directory
    // of the root, or outside the volume.
    QTest::addColumn<QString>("lab");
    QTest::newRow("1777 root, shared directory inside") << 01777 << QStringLiteral("root/group/lab");
    QTest::newRow("1777 root, outside") << 01777 << QStringLiteral("outside/lab");
    QTest::newRow("0777 root, in the root") << 0777 << QStringLiteral("root/lab");
    QTest::newRow("0777 root, outside") << 0777 << QStringLiteral("outside/lab");
}

// A directory of the user's that another user may write in (a lab tree
// made under umask 002), moved by that user to the work place's name, with
// a directory in it named like the place of a process that has ended: the
// user's open and save take nothing of it, and change no mode.
void TestWorkPlace::strangerHandsTheUserNoPlace()
{
    if (!Stranger())
        QSKIP("acting as another user needs root and a user nobody");
    QFETCH(int, rootMode);
    QFETCH(QString, lab);
    QTemporaryDir marking;
    const QString ended = EndedMark(QDir(marking.path()));
    QVERIFY(!ended.isEmpty());
    const QTemporaryDir scratch;
    const QDir root(scratch.path());
    QTemporaryDir outside;
    QVERIFY(Chmod(root.absolutePath(), mode_t(rootMode)));
    QVERIFY(Chmod(outside.path(), 0777));
    const QString labPath = lab.replace(QStringLiteral("root/"), root.absolutePath() + '/')
                                .replace(QStringLiteral("outside/"), outside.path() + '/');
    Put(labPath + "/x/results.txt", "results");
    for (const QString& shared : {labPath, QFileInfo(labPath).path()}) {
        if (shared == root.absolutePath() || shared == outside.path())
            continue;
        QCOMPARE(::chown(QFile::encodeName(shared).constData(), 0, Stranger()->pw_gid), 0);
        QVERIFY(Chmod(shared, 0775));
    }
    QVERIFY(Chmod(labPath + "/x", 0755));

    const std::shared_ptr<FileDoor::WorkPlace> opened = FileDoor::HoldWorkPlace(root);
    const QByteArray from = QFile::encodeName(labPath);
    const QByteArray place = QFile::encodeName(root.absoluteFilePath(WorkPlaceName()));
    const QByteArray x = place + "/x";
    const QByteArray renamed = place + '/' + ended.toUtf8();
    QVERIFY(AsStranger([&]() {
        return ::rename(from.constData(), place.constData()) == 0 && ::rename(x.constData(), renamed.constData()) == 0;
    }));

    Save(root, root.absoluteFilePath("volume.xml"), "saved");
    FileDoor::Write(root, root.absoluteFilePath("single.xml"), "written", QString());
    const std::shared_ptr<FileDoor::WorkPlace> reopened = FileDoor::HoldWorkPlace(root);
    Save(root, root.absoluteFilePath("volume.xml"), "saved again");

    QCOMPARE(Content(root.absoluteFilePath("volume.xml")), QByteArray("saved again"));
    QCOMPARE(Content(root.absoluteFilePath("single.xml")), QByteArray("written"));
    const QString kept = QFile::decodeName(renamed);
    QCOMPARE(Content(kept + "/results.txt"), QByteArray("results"));
    QCOMPARE(Status(QFile::decodeName(place)).st_mode & 07777, mode_t(0775));
    QCOMPARE(Status(kept).st_mode & 07777, mode_t(0755));
}

void TestWorkPlace::strangerBlocksNoSave_data()
{
    QTest::addColumn<int>("rootMode");
    QTest::addColumn<QString>("shape");
    // Before the volume is opened, or between two saves, the second user
    // then moving the user's place aside where the root lets them.
    QTest::addColumn<bool>("betweenSaves");
    for (const int mode : {01777, 0777}) {
        for (const char* shape : {"directory", "open directory", "file", "fifo", "link"}) {
            for (const bool between : {false, true}) {
                if (between && mode == 01777)
                    continue;
                QTest::addRow("%o root, %s, %s", mode, shape, between ? "between saves" : "before opening")
                    << mode << QString::fromLatin1(shape) << between;
            }
        }
    }
}

// Another user's entry at the work place's name: every save writes all the
// same, leaves the entry alone, and takes its place of its own away after.
void TestWorkPlace::strangerBlocksNoSave()
{
    if (!Stranger())
        QSKIP("acting as another user needs root and a user nobody");
    QFETCH(int, rootMode);
    QFETCH(QString, shape);
    QFETCH(bool, betweenSaves);
    const QTemporaryDir scratch;
    const QDir root(scratch.path());
    HostileFixture hostile;
    QVERIFY(root.mkpath(QStringLiteral("s")));
    QVERIFY(Chmod(root.absolutePath(), mode_t(rootMode)));
    const QByteArray place = QFile::encodeName(root.absoluteFilePath(WorkPlaceName()));
    const QByteArray aside = place + ".aside";
    const QByteArray linked = QFile::encodeName(hostile.Outside() + "/linked");
    const auto plant = [&]() {
        return AsStranger([&]() {
            if (betweenSaves && ::rename(place.constData(), aside.constData()) != 0)
                return false;
            if (shape == QLatin1String("directory"))
                return ::mkdir(place.constData(), 0700) == 0;
            if (shape == QLatin1String("open directory"))
                return ::mkdir(place.constData(), 0700) == 0 && ::chmod(place.constData(), 0777) == 0;
            if (shape == QLatin1String("file"))
                return ::close(::open(place.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666)) == 0;
            if (shape == QLatin1String("fifo"))
                return ::mkfifo(place.constData(), 0666) == 0;
            return ::symlink(linked.constData(), place.constData()) == 0;
        });
    };
    if (!betweenSaves)
        QVERIFY(plant());
    {
        const std::shared_ptr<FileDoor::WorkPlace> opened = FileDoor::HoldWorkPlace(root);
        Save(root, root.absoluteFilePath("volume.xml"), "first");
        if (betweenSaves)
            QVERIFY(plant());
        Save(root, root.absoluteFilePath("volume.xml"), "second");
        FileDoor::Write(root, root.absoluteFilePath("s/single.xml"), "written", QString());
        WriteAsProgram(root, root.absoluteFilePath("s/converted.png"), "converted");
    }
    QCOMPARE(Content(root.absoluteFilePath("volume.xml")), QByteArray("second"));
    QCOMPARE(Content(root.absoluteFilePath("s/single.xml")), QByteArray("written"));
    QCOMPARE(Content(root.absoluteFilePath("s/converted.png")), QByteArray("converted"));
    const struct stat planted = Status(QFile::decodeName(place));
    QCOMPARE(planted.st_uid, Stranger()->pw_uid);
    // The places of the user's own went with the volume; one moved aside
    // keeps its name.
    QStringList expected{QFile::decodeName(place)};
    if (betweenSaves)
        expected.append(QFile::decodeName(aside));
    QCOMPARE(WorkPlacesBelow(root.absolutePath()), expected);
    QVERIFY(hostile.OutsideUnchanged());
}

void TestWorkPlace::savedFileTakesNoStrangersMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("secondName");
    QTest::newRow("another user's 0666 file") << 0666 << false;
    QTest::newRow("another user's 6777 file") << 06777 << false;
    QTest::newRow("second name of the user's 0666 file") << 0666 << true;
}

// What another user put at a file's name lends the saved file nothing: it
// gets the default permissions, 0666 less the umask.
void TestWorkPlace::savedFileTakesNoStrangersMode()
{
    if (!Stranger())
        QSKIP("acting as another user needs root and a user nobody");
    QFETCH(int, mode);
    QFETCH(bool, secondName);
    const QTemporaryDir scratch;
    const QDir root(scratch.path());
    HostileFixture hostile;
    QVERIFY(Chmod(root.absolutePath(), 01777));
    const QString users = hostile.Outside() + "/users.txt";
    Put(users, "the user's");
    QVERIFY(Chmod(users, mode_t(mode)));
    QVERIFY(Chmod(hostile.Outside(), 0755));
    const QByteArray own = QFile::encodeName(users);
    QList<QByteArray> targets;
    for (const char* name : {"single.xml", "batch.xml"})
        targets.append(QFile::encodeName(root.absoluteFilePath(QString::fromLatin1(name))));
    QVERIFY(AsStranger([&]() {
        for (const QByteArray& target : targets) {
            if (secondName) {
                if (::link(own.constData(), target.constData()) != 0)
                    return false;
            } else if (::close(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600)) != 0
                       || ::chmod(target.constData(), mode_t(mode)) != 0) {
                return false;
            }
        }
        return true;
    }));
    const mode_t mask = ::umask(022);
    FileDoor::Write(root, QFile::decodeName(targets.at(0)), "single", QString());
    Save(root, QFile::decodeName(targets.at(1)), "batch");
    ::umask(mask);
    for (const QByteArray& target : targets) {
        const struct stat saved = Status(QFile::decodeName(target));
        QCOMPARE(saved.st_mode & 07777, mode_t(0644));
        QCOMPARE(saved.st_uid, ::geteuid());
    }
    QCOMPARE(Content(users), QByteArray("the user's"));
}

void TestWorkPlace::leftoversGoWhereverPlacesAreMade_data()
{
    QTest::addColumn<bool>("mounted");
    QTest::newRow("file system mounted below the root") << true;
    QTest::newRow("place of its own beside a taken name") << false;
}

// A process killed while it wrote, in a section on a file system of its own
// or while another user had taken the work place's name: a save's look for
// leftovers finds its places, and nothing of the user's goes.
void TestWorkPlace::leftoversGoWhereverPlacesAreMade()
{
    QFETCH(bool, mounted);
    const QTemporaryDir scratch;
    const QDir root(scratch.path());
    QVERIFY(root.mkpath(QStringLiteral("s")));
    std::unique_ptr<TmpfsMount> mount;
    QStringList expected;
    if (mounted) {
        mount = std::make_unique<TmpfsMount>(root.absoluteFilePath(QStringLiteral("s")), 0, "size=16m,mode=0755");
        if (!mount->Mounted())
            QSKIP("mounting a file system needs root");
    } else {
        if (!Stranger())
            QSKIP("acting as another user needs root and a user nobody");
        QVERIFY(Chmod(root.absolutePath(), 01777));
        const QByteArray place = QFile::encodeName(root.absoluteFilePath(WorkPlaceName()));
        QVERIFY(AsStranger([&]() { return ::mkdir(place.constData(), 0700) == 0; }));
        expected.append(QFile::decodeName(place));
    }
    Put(root.absoluteFilePath("s/002/kept.png"), "the user's");

    QProcess other;
    QVERIFY(StartWriter(other, root, QStringLiteral("s/002/half.png")));
    QVERIFY(WorkPlacesBelow(root.absolutePath()) != expected);
    other.kill();
    QVERIFY(other.waitForFinished(30000));

    FileDoor::ClearLeftovers(root);
    QCOMPARE(WorkPlacesBelow(root.absolutePath()), expected);
    QCOMPARE(Content(root.absoluteFilePath("s/002/kept.png")), QByteArray("the user's"));
}

// The child mode: a second process with a program's output half written,
// below the root `root`, until killed.
int RunChild(const QString& root)
{
    const std::shared_ptr<FileDoor::WorkPlace> held = FileDoor::HoldWorkPlace(QDir(root));
    const QString target = qEnvironmentVariable("VORL_DOOR_CHILD_TARGET");
    try {
        FileDoor::ProgramOutput output{QDir(root), QDir(root).absoluteFilePath(target)};
        const int fd = ::openat(output.StartDirectory(), QFile::encodeName(output.Name()).constData(),
                                O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
            return 1;
        ::close(fd);
        std::printf("ready\n");
        std::fflush(stdout);
        ::pause();
    } catch (const QString& report) {
        std::printf("%s\n", qPrintable(report));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("VORL_DOOR_CHILD"))
        return RunChild(qEnvironmentVariable("VORL_DOOR_CHILD"));
    TestWorkPlace test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_workplace.moc"
