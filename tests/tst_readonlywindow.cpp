// One window writes a volume at a time. A second window, a process of its
// own, opens a volume that another window writes read-only: its title and bar
// say so and who holds the volume, every command that would write into it is
// refused in words before it starts, and nothing on disk changes; a snapshot,
// which writes outside the volume, works. The lock goes with its holder, also
// when it is killed, and a user who may only read the root can hold neither
// it nor a turn at a write.
#include "volumefixture.h"

#include "batchreports.h"
#include "diskentries.h"
#include "fifowatchdog.h"
#include "flagoverrides.h"
#include "internaltoolrunner.h"
#include "modaldriver.h"
#include "writertool.h"

#include "door/volumelock.h"
#include "internaltools/snapshot.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

#include <cerrno>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const commandVariable = "VORL_READONLY_COMMAND";
const char* const fileVariable = "VORL_READONLY_FILE";
const char* const outsideVariable = "VORL_READONLY_OUTSIDE";

// One line a key: a report of several lines keeps them as "\n".
void Print(const char* key, const QString& text)
{
    std::printf("%s:%s\n", key, qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n"))));
    std::fflush(stdout);
}

// The file of the assembled image the volume holds, which an export copies.
QString AssembledName()
{
    return QStringLiteral("%1.mosaic").arg(AliasType(Tool::QV_ASSEMBLE, 0).Word());
}

void Select(VolumeFixture& fixture, VolumeIndex* node)
{
    QItemSelectionModel* selection = fixture.gui->sliceTreeView->selectionModel();
    selection->clearSelection();
    selection->select(fixture.volume->IndexOfNode(node), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The second window: opens the volume file `path`, says what its title and
// bar show, then carries out `command`. "hold" keeps the volume open until
// its input ends. Prints "refused:" with the report of a command refused,
// "done" for one that went through.
int SecondWindow(const QByteArray& command, const QString& path, const QString& outside)
{
    VolumeFixture fixture;
    fixture.gui->Initialize();
    Tool* writer = ReadWriter();
    Volume* volume = fixture.volume;
    UserDialogs::SetHandler([&](const UserDialogs::Request& request) {
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Yes;
        if (request.kind == UserDialogs::Request::SAVE_FILE)
            answer.path = QFileInfo(path).absoluteDir().absoluteFilePath(QStringLiteral("other.VorlXml"));
        else
            answer.path = outside;
        answer.paths = {QDir(outside).absoluteFilePath(QStringLiteral("image.png"))};
        return answer;
    });
    if (!volume->OpenVolume(path))
        return 1;
    Print("title", fixture.gui->windowTitle());
    Print("bar", fixture.gui->ReadOnlyBarText());
    Print("reason", volume->ReadOnlyReason());
    if (command == "hold") {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
        }
        return 0;
    }
    Section* section = volume->FindSection(QStringLiteral("0001"));
    Slice* slice = section->slices.first();
    const QDir root = volume->VolumeDir();
    // A tool run as its menu action runs it, through the queue, with `flags`
    // set for that run.
    const auto runTool = [&](int type, const QStringList& flags) {
        fixture.CheckChannel(QStringLiteral("C01"));
        volume->DownsampleChanged(QStringLiteral("001"));
        Select(fixture, section);
        RunWithFlags(Tool::GetTool(type), flags, [&fixture]() { WaitForBatch(fixture.gui); });
    };
    try {
        if (command == "save") {
            volume->Dirty();
            volume->Save();
        } else if (command == "save as") {
            volume->SaveAs();
        } else if (command == "rename") {
            volume->setData(volume->ModelIndexOf(section), QStringLiteral("R0001"));
        } else if (command == "delete") {
            Select(fixture, section);
            fixture.gui->RemoveImage_Clicked();
        } else if (command == "add slice") {
            Select(fixture, section);
            fixture.gui->AddSlice_Clicked();
        } else if (command == "drop") {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(QDir(outside).absoluteFilePath(QStringLiteral("image.png")))});
            volume->dropMimeData(&data, Qt::CopyAction, -1, -1, volume->ModelIndexOf(slice));
        } else if (command == "clean") {
            volume->CleanToolAlias({slice}, writer->GetAlias(0));
        } else if (command == "run tool") {
            Select(fixture, slice);
            writer->Run(false, true, false);
        } else if (command == "import") {
            Tool::GetTool(Tool::IMPORT)->Run(false, true, false);
        } else if (command == "run pipeline") {
            volume->RunDefaultPipeline();
        } else if (command == "import pipeline") {
            volume->ImportPipeline(QDir(outside).absoluteFilePath(QStringLiteral("pipeline.xml")));
        } else if (command == "export pipeline into the volume") {
            volume->ExportPipeline(QFileInfo(path).absoluteDir().absoluteFilePath(QStringLiteral("VorlPipeline.xml")));
        } else if (command == "export pipeline onto the volume file") {
            volume->ExportPipeline(path);
        } else if (command == "export pipeline onto an index file") {
            volume->ExportPipeline(slice->savePath);
        } else if (command == "export pipeline beside the volume file") {
            volume->ExportPipeline(root.absoluteFilePath(QStringLiteral("exported.xml")));
        } else if (command == "add images") {
            Select(fixture, slice);
            fixture.CheckChannel(QStringLiteral("C01"));
            fixture.gui->AddImage_Clicked();
        } else if (command == "control section") {
            volume->setData(volume->ModelIndexOf(section).siblingAtColumn(2), QStringLiteral("None"));
        } else if (command == "new default pipeline") {
            fixture.gui->actionNewDefaultPipeline->trigger();
        } else if (command == "export into a node's directory") {
            runTool(Tool::EXPORT, {QStringLiteral("-assembleOutput 0001")});
        } else if (command == "export elsewhere") {
            runTool(Tool::EXPORT, {QStringLiteral("-assembleOutput ") + outside});
        } else if (command == "snapshot into the volume") {
            runTool(Tool::SNAPSHOT, {QStringLiteral("-snapshotDir snapin"), QStringLiteral("-channels C01")});
        } else if (command == "snapshot into a node's directory") {
            runTool(Tool::SNAPSHOT, {QStringLiteral("-snapshotDir 0001-0001"), QStringLiteral("-channels C01")});
        } else if (command == "snapshot elsewhere") {
            runTool(Tool::SNAPSHOT, {QStringLiteral("-snapshotDir ") + outside, QStringLiteral("-channels C01")});
        } else if (command == "viewer writes into a node's directory") {
            QXmlStreamReader reader(QStringLiteral("<Vorl><WriteToFile index=\"0001-0001\" "
                                                   "filename=\"IndexDir:viewer.xml\"></WriteToFile></Vorl>"));
            fixture.gui->viewerInterface.ParseMessage(reader);
        } else if (command == "select channel") {
            runTool(Tool::SELECT_CHANNEL, {QStringLiteral("-createChannel C09")});
            Print("channels", fixture.gui->GetSelectedChannels(true).join(QLatin1Char(',')));
        } else if (command == "select downsample") {
            runTool(Tool::SELECT_CHANNEL, {QStringLiteral("-createDownsample 004")});
            Print("downsample", fixture.gui->downsampleComboBox->currentText());
        } else if (command == "relocate") {
            volume->Relocate();
        } else if (command == "restore" || command == "snapshot") {
            QStringList arguments{QStringLiteral("-snapshotDir"), outside, QStringLiteral("-channels"),
                                  QStringLiteral("C01")};
            if (command == "restore") {
                arguments.append(QStringLiteral("-restore"));
                Snapshot::Restore(arguments, {slice});
                throw QStringLiteral("restored");
            }
            Snapshot tool;
            std::unique_ptr<QueuedTask> task(MakeTask(arguments, {slice}));
            if (RunInternalTool(&tool, *task) != QProcess::NormalExit || !tool.failures.isEmpty())
                throw tool.failures.join(QLatin1Char('\n'));
        } else {
            return 3;
        }
        WaitForBatch(fixture.gui);
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        Print("refused", text);
        return 0;
    }
    Print("done", QString());
    return 0;
}

struct Window
{
    int exitCode = -1;
    QHash<QString, QString> said;
};

QString UserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

// The value `key` of the lock file's record of its holder.
QString Recorded(const QDir& root, const QString& key)
{
    QFile file(root.absoluteFilePath(QStringLiteral(".VorlLock")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return QString();
}

// A child process acting as the user 65534 of the group `group` alone: it
// takes its steps one at a time, each when the parent asks, and answers each
// with one character ('?' when it could not become that user). Only system
// calls in the steps: the parent has threads. The child ends when the parent
// lets it go or goes.
class OtherUser
{
public:
    OtherUser(gid_t group, const std::vector<std::function<char()>>& steps)
    {
        if (::pipe(toParent) != 0 || ::pipe(toChild) != 0)
            return;
        child = ::fork();
        if (child != 0)
            return;
        ::close(toChild[1]);
        ::close(toParent[0]);
        const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(65534) == 0;
        char asked;
        for (const auto& step : steps) {
            if (::read(toChild[0], &asked, 1) != 1)
                ::_exit(1);
            const char answer = became ? step() : '?';
            if (::write(toParent[1], &answer, 1) != 1)
                ::_exit(1);
        }
        const ssize_t read = ::read(toChild[0], &asked, 1);
        ::_exit(read >= 0 ? 0 : 1);
    }
    ~OtherUser()
    {
        ::close(toChild[1]);
        ::close(toParent[0]);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
    }
    // The answer of the next step; 0 when the child gave none.
    char Next()
    {
        char answer = 0;
        if (child <= 0 || ::write(toChild[1], "?", 1) != 1 || ::read(toParent[0], &answer, 1) != 1)
            return 0;
        return answer;
    }

private:
    int toParent[2] = {-1, -1};
    int toChild[2] = {-1, -1};
    pid_t child = -1;
};

// Makes the second window a process of the user 65534 and that user's group
// alone.
void AsAnotherUser(QProcess& process)
{
    process.setChildProcessModifier([]() {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(9);
    });
    QProcessEnvironment environment = process.processEnvironment();
    environment.insert(QStringLiteral("HOME"), QDir::tempPath());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir::tempPath());
    process.setProcessEnvironment(environment);
}

// The directory on the way to this very program that others may not enter,
// which keeps another user from starting it; empty when there is none.
QString ClosedToOthers()
{
    for (QFileInfo step(QCoreApplication::applicationFilePath()); !step.isRoot(); step = QFileInfo(step.path())) {
        if (!(step.permissions() & QFileDevice::ExeOther))
            return step.filePath();
    }
    return QString();
}

// Locks both bytes of the lock file `descriptor` for writing, as a window and
// a turn at a write do.
bool LockBoth(int descriptor)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 2;
    return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

// What every write over a file the program keeps in the volume is refused
// with, after the file and what it is.
const QString ownFileWords = QStringLiteral(".  Only saves and tool runs write the files the program keeps in the "
                                            "volume: choose a place of their own for exports and snapshots.");

// The box of a tool that failed, before its reason.
const QString failedToolWords = QStringLiteral("The tool failed to complete successfully, the reason was:\n\n");

// The rows of a "command" and "refused" table in which a pipeline export
// onto a file the program keeps in the volume is refused.
void AddPipelineOntoOwnFileRows()
{
    QTest::newRow("pipeline onto the volume file")
        << QByteArray("export pipeline onto the volume file")
        << "The pipeline was not exported.  <root>/volume.VorlXml is a volume file" + ownFileWords;
    QTest::newRow("pipeline onto an index file")
        << QByteArray("export pipeline onto an index file")
        << "The pipeline was not exported.  <root>/0001-0001/0001-0001.SliceXml is the index file of 0001-0001"
               + ownFileWords;
}

// The row of a "command" and "refused" table in which an export that would
// copy into a node's directory is refused.
void AddExportIntoNodeDirectoryRow()
{
    QTest::newRow("export into a node's directory")
        << QByteArray("export into a node's directory")
        << failedToolWords + "Oh no!  Failed to copy <root>/0001/AssembledName.  <root>/0001/AssembledName lies in "
                             "the directory of 0001, which holds its images, outputs and index file" + ownFileWords;
}

} // namespace

class TestReadOnlyWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondWindowRefusesEveryWrite_data();
    void secondWindowRefusesEveryWrite();
    void secondWindowWritesNothingIntoTheVolume_data();
    void secondWindowWritesNothingIntoTheVolume();
    void holderWritesOverNoOwnFile_data();
    void holderWritesOverNoOwnFile();
    void secondWindowChangesWhatItShows_data();
    void secondWindowChangesWhatItShows();
    void secondWindowTakesSnapshots();
    void secondWindowExportsAndSnapshotsElsewhere_data();
    void secondWindowExportsAndSnapshotsElsewhere();
    void lockGoesWithAKilledHolder();
    void readerCannotHoldTheLocks();
    void readersLockFileDecidesNothing();
    void windowsReplacingAtOnceLeaveOneHolder();
    void otherUsersLockFile_data();
    void otherUsersLockFile();
    void writerOfTheRootCanHoldTheLock_data();
    void writerOfTheRootCanHoldTheLock();
    void rootTheUserCannotWriteOpensReadOnly();
    void lockFileOfAnotherShapeOpensReadOnly_data();
    void lockFileOfAnotherShapeOpensReadOnly();
    void holderRecordShownAsText();

private:
    // A section with a slice, each with an image and the writer's run and
    // output, saved: this window writes the volume.
    void BuildAndSave();
    Window Second(const QByteArray& command, const std::function<void(QProcess&)>& modify = {});
    QString File() const { return fixture->Root().absoluteFilePath(QStringLiteral("volume.VorlXml")); }
    // What the second window says of the volume this process writes.
    QString HeldText() const;
    // Lets others through the directories above the root, and gives the
    // root `mode` and `group` (-1: its own).
    void OpenRoot(mode_t mode, gid_t group = gid_t(-1));
    QByteArray LockPath() const
    {
        return QFile::encodeName(fixture->Root().absoluteFilePath(QStringLiteral(".VorlLock")));
    }

    std::unique_ptr<VolumeFixture> fixture;
    std::unique_ptr<QTemporaryDir> outside;
    Volume* volume = nullptr;
};

void TestReadOnlyWindow::init()
{
    fixture = std::make_unique<VolumeFixture>(QStringLiteral("volume"));
    fixture->gui->Initialize();
    volume = fixture->volume;
    outside = std::make_unique<QTemporaryDir>();
    UserDialogs::SetHandler([](const UserDialogs::Request&) {
        UserDialogs::Answer answer;
        answer.button = QMessageBox::No;
        return answer;
    });
    ReportBoundary::ClearPending();
}

void TestReadOnlyWindow::cleanup()
{
    UserDialogs::SetHandler({});
    ReportBoundary::ClearPending();
    fixture.reset();
    outside.reset();
}

void TestReadOnlyWindow::BuildAndSave()
{
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    QVERIFY(!volume->ReadOnly());
    Section* section = volume->CreateSection(QString());
    Slice* slice = volume->CreateSlice(section, QString());
    volume->AddChannels({QStringLiteral("C01")});
    volume->AddDownsamples({QStringLiteral("001")});
    volume->ChannelChanged(QStringLiteral("C01"));
    volume->DownsampleChanged(QStringLiteral("001"));
    VolumeFixture::WriteImages(slice, {QStringLiteral("0001.png")});
    VolumeFixture::AddRun(slice, AliasType(70, 0));
    VolumeFixture::WriteFile(
        QDir(slice->mosaicDir).absoluteFilePath(QStringLiteral("%1.mosaic").arg(AliasType(70, 0).Word())), "saved");
    // An assembled image, which an export copies.
    VolumeFixture::AddRun(slice, AliasType(Tool::QV_ASSEMBLE, 0));
    VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath(AssembledName()), "assembled");
    volume->savePath = File();
    try {
        QVERIFY(volume->Save());
    } catch (const QString& text) {
        QFAIL(qPrintable(text));
    }
    VolumeFixture::WriteImage(QDir(outside->path()).absoluteFilePath(QStringLiteral("image.png")));
    QVERIFY(QFile::copy(fixture->Root().absoluteFilePath(QStringLiteral("VorlPipeline.xml")),
                        QDir(outside->path()).absoluteFilePath(QStringLiteral("pipeline.xml"))));
}

Window TestReadOnlyWindow::Second(const QByteArray& command, const std::function<void(QProcess&)>& modify)
{
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(commandVariable), QString::fromLatin1(command));
    environment.insert(QString::fromLatin1(fileVariable), File());
    environment.insert(QString::fromLatin1(outsideVariable), outside->path());
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (modify)
        modify(other);
    other.start(QCoreApplication::applicationFilePath(), {});
    Window window;
    if (!other.waitForFinished(120000))
        return window;
    window.exitCode = other.exitCode();
    for (const QByteArray& line : other.readAllStandardOutput().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QString value = QString::fromUtf8(line.mid(colon + 1));
        window.said.insert(QString::fromUtf8(line.left(colon)),
                           QString(value).replace(QLatin1String("\\n"), QLatin1String("\n")));
    }
    return window;
}

QString TestReadOnlyWindow::HeldText() const
{
    return QStringLiteral("This window opened the volume %1 read-only: another window writes it (user %2 on host "
                          "%3, process %4, since %5).")
        .arg(QDir::toNativeSeparators(fixture->Root().absolutePath()), UserName(), QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid())
        .arg(Recorded(fixture->Root(), QStringLiteral("since")));
}

void TestReadOnlyWindow::OpenRoot(mode_t mode, gid_t group)
{
    const QByteArray root = QFile::encodeName(fixture->Root().absolutePath());
    QCOMPARE(::chmod(QFile::encodeName(QFileInfo(fixture->Root().absolutePath()).absolutePath()).constData(), 0755), 0);
    QCOMPARE(::chown(root.constData(), uid_t(-1), group), 0);
    QCOMPARE(::chmod(root.constData(), mode), 0);
}

void TestReadOnlyWindow::secondWindowRefusesEveryWrite_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("notDone");
    QTest::newRow("save") << QByteArray("save") << QStringLiteral("The volume was not saved.  ");
    QTest::newRow("save as") << QByteArray("save as") << QStringLiteral("The volume was not saved.  ");
    QTest::newRow("rename") << QByteArray("rename") << QStringLiteral("0001 was not renamed to R0001.  ");
    QTest::newRow("delete") << QByteArray("delete") << QStringLiteral("Nothing was deleted.  ");
    QTest::newRow("add slice") << QByteArray("add slice") << QStringLiteral("Nothing was added.  ");
    QTest::newRow("drop") << QByteArray("drop") << QStringLiteral("Nothing was moved or copied into the volume.  ");
    QTest::newRow("clean") << QByteArray("clean") << QStringLiteral("Nothing was cleaned.  ");
    QTest::newRow("run tool") << QByteArray("run tool") << QStringLiteral("Writer was not run.  ");
    QTest::newRow("run pipeline") << QByteArray("run pipeline") << QStringLiteral("The pipeline was not run.  ");
    QTest::newRow("import pipeline") << QByteArray("import pipeline")
                                     << QStringLiteral("The pipeline was not imported.  ");
    QTest::newRow("relocate") << QByteArray("relocate") << QStringLiteral("The volume was not relocated.  ");
    QTest::newRow("add images") << QByteArray("add images") << QStringLiteral("No images were added.  ");
    QTest::newRow("control section") << QByteArray("control section")
                                     << QStringLiteral("The control section of 0001 was not changed.  ");
    QTest::newRow("new default pipeline") << QByteArray("new default pipeline")
                                          << QStringLiteral("The pipeline was not replaced.  ");
    QTest::newRow("import") << QByteArray("import") << QStringLiteral("Import was not run.  ");
}

// Each command is refused before it starts, with the words that say what was
// not done and why, and nothing on disk changes.
void TestReadOnlyWindow::secondWindowRefusesEveryWrite()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, notDone);
    BuildAndSave();
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    const Window second = Second(command);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.said.value(QStringLiteral("title")), QStringLiteral("Vorl [read-only]"));
    QCOMPARE(second.said.value(QStringLiteral("reason")), HeldText());
    QCOMPARE(second.said.value(QStringLiteral("bar")),
             HeldText()
                 + QStringLiteral("  Reading, viewing, export and Save Snapshot work here; every command that would "
                                  "write into the volume is refused.  Only the window that writes a volume changes "
                                  "it.  Once that window has closed, File > Reopen takes the volume over here, "
                                  "reading again what was saved."));
    QVERIFY2(!second.said.contains(QStringLiteral("done")), qPrintable(command));
    QCOMPARE(second.said.value(QStringLiteral("refused")),
             notDone + HeldText()
                 + QStringLiteral("  Only the window that writes a volume changes it.  Once that window has closed, "
                                  "File > Reopen takes the volume over here, reading again what was saved."));
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);
}

void TestReadOnlyWindow::secondWindowWritesNothingIntoTheVolume_data()
{
    // "<root>" stands for the volume root, "<held>" for the words that say
    // who holds it, "<door>" for what every write into it is refused with.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("refused");
    AddPipelineOntoOwnFileRows();
    QTest::newRow("pipeline onto its file")
        << QByteArray("export pipeline into the volume")
        << QStringLiteral("The pipeline was not exported.  Nothing was written: <held>");
    QTest::newRow("pipeline beside the volume file")
        << QByteArray("export pipeline beside the volume file")
        << QStringLiteral("Cannot open file for saving: <root>/exported.xml: <door>");
    AddExportIntoNodeDirectoryRow();
    QTest::newRow("snapshot into the volume")
        << QByteArray("snapshot into the volume")
        << failedToolWords + "Oh no!  Failed to create directory <root>/snapin/C01_001: <door>";
    QTest::newRow("viewer into a node's directory")
        << QByteArray("viewer writes into a node's directory")
        << QStringLiteral("Could not write <root>/0001-0001/viewer.xml: <door>");
}

// Whatever asks, a window that opened the volume read-only writes nothing
// into it: the door refuses it every write there in words, and exports and
// snapshots write over none of the files the program keeps there.
void TestReadOnlyWindow::secondWindowWritesNothingIntoTheVolume()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, refused);
    BuildAndSave();
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    const Window second = Second(command);
    QCOMPARE(second.exitCode, 0);
    QVERIFY2(!second.said.contains(QStringLiteral("done")), qPrintable(command));
    const QString door = HeldText()
                         + QStringLiteral("  A window that opened a volume read-only writes, copies, renames and "
                                          "removes nothing in it.");
    QCOMPARE(second.said.value(QStringLiteral("refused")),
             QString(refused)
                 .replace(QStringLiteral("<root>"), QDir::toNativeSeparators(fixture->Root().absolutePath()))
                 .replace(QStringLiteral("AssembledName"), AssembledName())
                 .replace(QStringLiteral("<held>"), HeldText())
                 .replace(QStringLiteral("<door>"), door));
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);
}

void TestReadOnlyWindow::holderWritesOverNoOwnFile_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("refused");
    AddPipelineOntoOwnFileRows();
    AddExportIntoNodeDirectoryRow();
    QTest::newRow("snapshot into a node's directory")
        << QByteArray("snapshot into a node's directory")
        << failedToolWords + "Nothing was copied.  <root>/0001-0001/C01_001/0001 lies in the directory of 0001-0001, "
                             "which holds its images, outputs and index file" + ownFileWords;
}

// The window that writes the volume too: an export or a snapshot, which the
// user may point anywhere, writes over none of the files the program keeps
// in the volume (only saves and tool runs write those), and says so.
void TestReadOnlyWindow::holderWritesOverNoOwnFile()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, refused);
    BuildAndSave();
    // This window lets the volume go: the other one writes it.
    QVERIFY(volume->New(outside->path()));
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    const Window holder = Second(command);
    QCOMPARE(holder.exitCode, 0);
    QCOMPARE(holder.said.value(QStringLiteral("reason")), QString());
    QVERIFY2(!holder.said.contains(QStringLiteral("done")), qPrintable(command));
    QCOMPARE(holder.said.value(QStringLiteral("refused")),
             QString(refused)
                 .replace(QStringLiteral("<root>"), QDir::toNativeSeparators(fixture->Root().absolutePath()))
                 .replace(QStringLiteral("AssembledName"), AssembledName()));
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);
}

void TestReadOnlyWindow::secondWindowChangesWhatItShows_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("value");
    QTest::newRow("select channel") << QByteArray("select channel") << QStringLiteral("channels")
                                    << QStringLiteral("C09");
    QTest::newRow("select downsample") << QByteArray("select downsample") << QStringLiteral("downsample")
                                       << QStringLiteral("004");
}

// What writes nothing into the volume works in a read-only window: the
// channel and downsample it shows.
void TestReadOnlyWindow::secondWindowChangesWhatItShows()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, shown);
    QFETCH(QString, value);
    BuildAndSave();
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    const Window second = Second(command);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.said.value(QStringLiteral("refused")), QString());
    QVERIFY(second.said.contains(QStringLiteral("done")));
    QCOMPARE(second.said.value(shown), value);
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);
}

void TestReadOnlyWindow::secondWindowExportsAndSnapshotsElsewhere_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("export") << QByteArray("export elsewhere")
                            << AssembledName()
                            << QByteArray("assembled");
    QTest::newRow("snapshot") << QByteArray("snapshot elsewhere")
                              << QStringLiteral("C01_001/0001/0001-0001/%1.mosaic").arg(AliasType(70, 0).Word())
                              << QByteArray("saved");
}

// An export and a snapshot run from the menu, through the queue, write
// outside the volume from a read-only window; nothing in the volume changes.
void TestReadOnlyWindow::secondWindowExportsAndSnapshotsElsewhere()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, written);
    QFETCH(QByteArray, content);
    BuildAndSave();
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    const Window second = Second(command);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.said.value(QStringLiteral("refused")), QString());
    QVERIFY(second.said.contains(QStringLiteral("done")));
    QFile file(QDir(outside->path()).absoluteFilePath(written));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);
}

// A snapshot writes outside the volume: a read-only window takes one; its
// restore, which would write into the volume, is refused with nothing
// written.
void TestReadOnlyWindow::secondWindowTakesSnapshots()
{
    BuildAndSave();
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    const Window snapshot = Second("snapshot");
    QCOMPARE(snapshot.exitCode, 0);
    QVERIFY2(snapshot.said.contains(QStringLiteral("done")), qPrintable(snapshot.said.value("refused")));
    const QStringList taken = QDir(outside->path()).entryList({QStringLiteral("C01_*")}, QDir::Dirs);
    QCOMPARE(taken.size(), 1);
    QVERIFY(QFile::exists(QDir(outside->path()).absoluteFilePath(taken.first() + "/0001-0001/0001-0001.SliceXml")));
    const Window restore = Second("restore");
    QCOMPARE(restore.exitCode, 0);
    QCOMPARE(restore.said.value(QStringLiteral("refused")),
             QStringLiteral("Nothing was restored.  ") + HeldText()
                 + QStringLiteral("  Only the window that writes a volume changes it.  Once that window has closed, "
                                  "File > Reopen takes the volume over here, reading again what was saved."));
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);
}

// The lock is the kernel's: a holder killed lets it go, and the window that
// opened read-only takes the volume over on File > Reopen.
void TestReadOnlyWindow::lockGoesWithAKilledHolder()
{
    BuildAndSave();
    // This window lets the volume go: another takes it.
    QVERIFY(volume->New(outside->path()));
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(commandVariable), QStringLiteral("hold"));
    environment.insert(QString::fromLatin1(fileVariable), File());
    environment.insert(QString::fromLatin1(outsideVariable), outside->path());
    holder.setProcessEnvironment(environment);
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(), {});
    QByteArray said;
    while (!said.contains("reason:") || !said.endsWith('\n')) {
        QVERIFY(holder.waitForReadyRead(60000));
        said += holder.readAllStandardOutput();
    }
    QVERIFY2(said.contains("reason:\n"), said.constData());

    QVERIFY(volume->OpenVolume(File()));
    QVERIFY(volume->ReadOnly());
    QVERIFY2(volume->ReadOnlyReason().contains(QStringLiteral(", process %1, ").arg(holder.processId())),
             qPrintable(volume->ReadOnlyReason()));
    QVERIFY(!fixture->gui->ReadOnlyBarText().isEmpty());
    QVERIFY_THROWS_EXCEPTION(QString, volume->Save());
    // File > Reopen says what it did, whichever way it went.
    const QString root = QDir::toNativeSeparators(fixture->Root().absolutePath());
    fixture->gui->actionReopen->trigger();
    ReportBoundary::RethrowPending();
    QVERIFY(volume->ReadOnly());
    QCOMPARE(fixture->gui->statusbar->currentMessage(),
             QStringLiteral("Reopened %1: still read-only here; the bar at the top says why.").arg(root));

    holder.kill();
    QVERIFY(holder.waitForFinished(60000));
    fixture->gui->actionReopen->trigger();
    ReportBoundary::RethrowPending();
    QCOMPARE(fixture->gui->statusbar->currentMessage(),
             QStringLiteral("Reopened %1: this window now writes the volume.").arg(root));
    QVERIFY(!volume->ReadOnly());
    QCOMPARE(fixture->gui->ReadOnlyBarText(), QString());
    QCOMPARE(fixture->gui->windowTitle(), QStringLiteral("Vorl"));
    volume->Dirty();
    QVERIFY(volume->Save());
}

// A user who may only read the root can open neither the lock file, which
// is narrowed to those who may write the root, nor hold a turn at a write
// on the root: the old lock on the root directory itself, which any reader
// can take, stops no save.
void TestReadOnlyWindow::readerCannotHoldTheLocks()
{
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    OpenRoot(0755);
    // A lock file left readable by all, as a root of another mode made it.
    const QByteArray lockPath = LockPath();
    const int made = ::open(lockPath.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(made >= 0);
    ::fchmod(made, 0644);
    ::close(made);
    BuildAndSave();
    struct stat status = {};
    QVERIFY(::stat(lockPath.constData(), &status) == 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));

    const QByteArray root = QFile::encodeName(fixture->Root().absolutePath());
    OtherUser reader(65534, {[&]() {
                                 const int lock = ::open(lockPath.constData(), O_RDONLY | O_NONBLOCK);
                                 return lock < 0 && errno == EACCES ? 'n' : 'y';
                             },
                             [&]() {
                                 const int directory = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
                                 return directory >= 0 && ::flock(directory, LOCK_EX | LOCK_NB) == 0 ? 'h' : 'f';
                             }});
    QCOMPARE(reader.Next(), 'n');
    QCOMPARE(reader.Next(), 'h');
    // While the reader holds the old lock, this window saves at once.
    VolumeFixture::AddRun(volume->FindSection(QStringLiteral("0001")), AliasType(3, 0));
    volume->Dirty();
    try {
        QVERIFY(volume->Save());
    } catch (const QString& text) {
        QFAIL(qPrintable(text));
    }
    QVERIFY(!volume->dirty);
}

// A lock file that a user who may only read the root made while the root
// let everyone write, open in their process with both bytes locked, decides
// nothing once the root's mode has narrowed: this window takes the volume in
// its place with a fresh file, which the reader cannot open, and saves at
// once.
void TestReadOnlyWindow::readersLockFileDecidesNothing()
{
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    OpenRoot(0777);
    const QByteArray lockPath = LockPath();
    OtherUser reader(65534, {[&]() {
                                 ::umask(0);
                                 const int lock = ::open(lockPath.constData(), O_CREAT | O_RDWR | O_NOFOLLOW, 0666);
                                 return lock >= 0 && LockBoth(lock) ? 'l' : 'f';
                             },
                             [&]() {
                                 const int lock = ::open(lockPath.constData(), O_RDWR | O_NONBLOCK);
                                 return lock < 0 && errno == EACCES ? 'n' : 'y';
                             }});
    QCOMPARE(reader.Next(), 'l');
    OpenRoot(0755);
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    QCOMPARE(volume->ReadOnlyReason(), QString());
    Section* section = volume->CreateSection(QString());
    volume->savePath = File();
    try {
        QVERIFY(volume->Save());
    } catch (const QString& text) {
        QFAIL(qPrintable(text));
    }
    QVERIFY(FileDoor::ReadAll(File()).contains(section->savePath.section(QLatin1Char('/'), -2).toUtf8()));
    QCOMPARE(fixture->Root().entryList({QStringLiteral(".VorlLock*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral(".VorlLock")});
    struct stat status = {};
    QVERIFY(::stat(lockPath.constData(), &status) == 0);
    QCOMPARE(status.st_uid, uid_t(0));
    QCOMPARE(QString::number(status.st_mode & 07777, 8), QStringLiteral("600"));
    QCOMPARE(reader.Next(), 'n');
}

// Windows that find a reader's lock file at the same moment each put a fresh
// one in its place, yet exactly one of them holds the volume, on the file
// that the name holds, and no file of theirs is left beside it.
void TestReadOnlyWindow::windowsReplacingAtOnceLeaveOneHolder()
{
    if (::geteuid() != 0)
        QSKIP("needs root to leave a lock file of another user");
    OpenRoot(0755);
    const QByteArray lockPath = LockPath();
    const QString root = fixture->Root().absolutePath();
    for (int round = 0; round < 40; ++round) {
        ::unlink(lockPath.constData());
        const int made = ::open(lockPath.constData(), O_CREAT | O_WRONLY, 0666);
        QVERIFY(made >= 0);
        QCOMPARE(::fchown(made, 65534, 65534), 0);
        QCOMPARE(::fchmod(made, 0666), 0);
        ::close(made);
        std::atomic<bool> go{false};
        std::vector<std::unique_ptr<FileDoor::VolumeLock>> windows(6);
        std::vector<std::thread> threads;
        for (auto& window : windows) {
            threads.emplace_back([&go, &window, root]() {
                while (!go)
                    std::this_thread::yield();
                window = std::make_unique<FileDoor::VolumeLock>(QDir(root));
            });
        }
        go = true;
        for (std::thread& thread : threads)
            thread.join();
        QStringList holders;
        for (const auto& window : windows) {
            if (window->Held())
                holders.append(window->Root());
        }
        QCOMPARE(holders, QStringList{root});
        const int named = ::open(lockPath.constData(), O_RDWR | O_NOFOLLOW);
        QVERIFY(named >= 0);
        QCOMPARE(FileDoor::VolumeLock::TryLock(named, FileDoor::VolumeLock::holderByte), EAGAIN);
        ::close(named);
        QCOMPARE(fixture->Root().entryList({QStringLiteral(".VorlLock*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral(".VorlLock")});
    }
}

void TestReadOnlyWindow::otherUsersLockFile_data()
{
    QTest::addColumn<int>("rootOwner");
    QTest::addColumn<int>("rootMode");
    QTest::addColumn<int>("lockOwner");
    QTest::addColumn<int>("lockMode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("lockModeAfter");
    // The user "daemon" may not write a root of the user 65534.
    QTest::newRow("left by one who may not write the root") << 65534 << 0755 << 1 << 0644 << QString() << 0600;
    QTest::newRow("left by one who may write the root, closed to this user")
        << 0 << 0775 << 0 << 0600
        << QStringLiteral("its lock file .VorlLock, which root made, does not let you write it") << 0600;
}

// A lock file that does not let this user write it neither blames the user
// for what is not so nor, left by someone who may not write the root, makes
// the window read-only: that one is replaced. One that a user who may write
// the root left stays, and the window says so and what to do.
void TestReadOnlyWindow::otherUsersLockFile()
{
    QFETCH(int, rootOwner);
    QFETCH(int, rootMode);
    QFETCH(int, lockOwner);
    QFETCH(int, lockMode);
    QFETCH(QString, reason);
    QFETCH(int, lockModeAfter);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    if (!ClosedToOthers().isEmpty())
        QSKIP(qPrintable(QStringLiteral("others may not enter %1").arg(ClosedToOthers())));
    BuildAndSave();
    QVERIFY(volume->New(outside->path()));
    OpenRoot(mode_t(rootMode), 65534);
    const QByteArray root = QFile::encodeName(fixture->Root().absolutePath());
    QCOMPARE(::chown(root.constData(), uid_t(rootOwner), gid_t(-1)), 0);
    const QByteArray lockPath = LockPath();
    QCOMPARE(::unlink(lockPath.constData()), 0);
    const int made = ::open(lockPath.constData(), O_CREAT | O_WRONLY, 0600);
    QVERIFY(made >= 0);
    QCOMPARE(::fchown(made, uid_t(lockOwner), 0), 0);
    QCOMPARE(::fchmod(made, mode_t(lockMode)), 0);
    ::close(made);
    const Window second = Second("hold", [](QProcess& process) {
        AsAnotherUser(process);
        process.setStandardInputFile(QProcess::nullDevice());
    });
    QCOMPARE(second.exitCode, 0);
    const QString why = reason.isEmpty() ? QString()
                                         : QStringLiteral("This window opened the volume %1 read-only: %2.")
                                               .arg(QDir::toNativeSeparators(fixture->Root().absolutePath()), reason);
    QCOMPARE(second.said.value(QStringLiteral("reason")), why);
    if (!reason.isEmpty()) {
        QCOMPARE(second.said.value(QStringLiteral("bar")),
                 why
                     + QStringLiteral("  Reading, viewing, export and Save Snapshot work here; every command that "
                                      "would write into the volume is refused.  Once that is mended, File > Reopen "
                                      "takes the volume over here, reading again what was saved."));
    }
    struct stat status = {};
    QVERIFY(::stat(lockPath.constData(), &status) == 0);
    QCOMPARE(status.st_uid, uid_t(reason.isEmpty() ? 65534 : lockOwner));
    QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(lockModeAfter, 8));
}

void TestReadOnlyWindow::writerOfTheRootCanHoldTheLock_data()
{
    QTest::addColumn<int>("rootMode");
    QTest::addColumn<int>("rootGroup");
    QTest::addColumn<int>("lockMode");
    QTest::addColumn<bool>("madeBefore");
    QTest::newRow("a member of the root's group") << 0775 << 65534 << 0660 << false;
    QTest::newRow("anyone") << 0777 << 0 << 0666 << false;
    QTest::newRow("a member of the root's group, the lock file made while only the owner could write")
        << 0775 << 65534 << 0660 << true;
}

// The lock file lets open it everyone the root lets write, through the
// root's group too, though this process is in another, also when it was made
// while the root let fewer write: another user who may write the root holds
// the volume once this window has let it go.
void TestReadOnlyWindow::writerOfTheRootCanHoldTheLock()
{
    QFETCH(int, rootMode);
    QFETCH(int, rootGroup);
    QFETCH(int, lockMode);
    QFETCH(bool, madeBefore);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    if (madeBefore) {
        OpenRoot(0755);
        QVERIFY(volume->New(fixture->Root().absolutePath()));
        QVERIFY(volume->New(outside->path()));
    }
    OpenRoot(mode_t(rootMode), gid_t(rootGroup));
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    QCOMPARE(volume->ReadOnlyReason(), QString());
    const QByteArray lockPath = LockPath();
    struct stat status = {};
    QVERIFY(::stat(lockPath.constData(), &status) == 0);
    QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(lockMode, 8));
    QCOMPARE(status.st_gid, gid_t(rootGroup));
    QVERIFY(volume->New(outside->path()));
    OtherUser writer(65534, {[&]() {
                                 const int lock = ::open(lockPath.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
                                 if (lock < 0)
                                     return 'n';
                                 return LockBoth(lock) ? 'h' : 'b';
                             }});
    QCOMPARE(writer.Next(), 'h');
}

// A user who may not write the root opens the volume read-only and is told
// why and what to do: there is no other window to wait for.
void TestReadOnlyWindow::rootTheUserCannotWriteOpensReadOnly()
{
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    if (!ClosedToOthers().isEmpty())
        QSKIP(qPrintable(QStringLiteral("others may not enter %1").arg(ClosedToOthers())));
    BuildAndSave();
    QVERIFY(::chmod(QFile::encodeName(QFileInfo(fixture->Root().absolutePath()).absolutePath()).constData(), 0755)
            == 0);
    QVERIFY(::chmod(QFile::encodeName(fixture->Root().absolutePath()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(outside->path()).constData(), 0777) == 0);
    // This window lets the volume go, so that only the mode stands in the way.
    QVERIFY(volume->New(outside->path()));
    const QStringList before = DiskEntries(fixture->Root().absolutePath());
    const Window second = Second("save", AsAnotherUser);
    QCOMPARE(second.exitCode, 0);
    const QString why = QStringLiteral("This window opened the volume %1 read-only: you may not write the volume "
                                       "directory (Permission denied).")
                            .arg(QDir::toNativeSeparators(fixture->Root().absolutePath()));
    const QString advice = QStringLiteral("  Only a user who may write the volume directory changes the volume: ask "
                                          "its owner for write access, then File > Reopen takes the volume over "
                                          "here, reading again what was saved.");
    QCOMPARE(second.said.value(QStringLiteral("reason")), why);
    QCOMPARE(second.said.value(QStringLiteral("bar")),
             why
                 + QStringLiteral("  Reading, viewing, export and Save Snapshot work here; every command that would "
                                  "write into the volume is refused.")
                 + advice);
    QCOMPARE(second.said.value(QStringLiteral("refused")), QStringLiteral("The volume was not saved.  ") + why + advice);
    QCOMPARE(DiskEntries(fixture->Root().absolutePath()), before);
}

void TestReadOnlyWindow::lockFileOfAnotherShapeOpensReadOnly_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("why");
    const QString link = QStringLiteral("a link stands where its lock file .VorlLock belongs");
    const QString notPlain = QStringLiteral(".VorlLock in it is not a plain lock file");
    QTest::newRow("link to a file outside") << "link" << link;
    QTest::newRow("dangling link") << "dangling" << link;
    QTest::newRow("FIFO") << "fifo" << notPlain;
    QTest::newRow("second name of a file outside") << "hard link" << notPlain;
    QTest::newRow("directory") << "directory" << notPlain;
}

// Whatever stands at the lock file's name, the opening follows no link,
// waits on no FIFO and writes into nothing outside: the volume opens
// read-only and says why and what to do.
void TestReadOnlyWindow::lockFileOfAnotherShapeOpensReadOnly()
{
    QFETCH(QString, shape);
    QFETCH(QString, why);
    const QString lock = fixture->Root().absoluteFilePath(QStringLiteral(".VorlLock"));
    const QString victim = QDir(outside->path()).absoluteFilePath(QStringLiteral("victim"));
    VolumeFixture::WriteFile(victim, "the user's own");
    if (shape == "link")
        QVERIFY(QFile::link(victim, lock));
    else if (shape == "dangling")
        QVERIFY(QFile::link(QDir(outside->path()).absoluteFilePath(QStringLiteral("missing")), lock));
    else if (shape == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(lock).constData(), 0600) == 0);
    else if (shape == "hard link")
        QVERIFY(::link(QFile::encodeName(victim).constData(), QFile::encodeName(lock).constData()) == 0);
    else
        QVERIFY(QDir().mkdir(lock));
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    const QString reason = QStringLiteral("This window opened the volume %1 read-only: %2.")
                               .arg(QDir::toNativeSeparators(fixture->Root().absolutePath()), why);
    QCOMPARE(volume->ReadOnlyReason(), reason);
    const QString advice =
        QStringLiteral("  Once that is mended, File > Reopen takes the volume over here, reading again what was saved.");
    QCOMPARE(fixture->gui->ReadOnlyBarText(),
             reason
                 + QStringLiteral("  Reading, viewing, export and Save Snapshot work here; every command that would "
                                  "write into the volume is refused.")
                 + advice);
    QString refused;
    try {
        volume->Dirty();
        volume->Save();
    } catch (const QString& text) {
        refused = text;
    }
    QCOMPARE(refused, QStringLiteral("The volume was not saved.  ") + reason + advice);
    QCOMPARE(QFileInfo::exists(QDir(outside->path()).absoluteFilePath(QStringLiteral("missing"))), false);
    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the user's own"));
}

// Anyone who may write the root may write the holder's record: a record
// that looks like markup, its image a FIFO, is shown as it is in the bar and
// in the refusal box, which opens and closes without waiting on the FIFO.
void TestReadOnlyWindow::holderRecordShownAsText()
{
    const QString fifo = QDir(outside->path()).absoluteFilePath(QStringLiteral("picture"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString user = QStringLiteral("<img src=\"%1\">").arg(fifo);
    const QByteArray lockPath = QFile::encodeName(fixture->Root().absoluteFilePath(QStringLiteral(".VorlLock")));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(lock >= 0);
    const auto release = qScopeGuard([lock]() { ::close(lock); });
    const QByteArray record = "user=" + user.toUtf8() + "\nhost=elsewhere\nprocess=4711\nsince=2026-01-02T03:04:05\n";
    QCOMPARE(::write(lock, record.constData(), size_t(record.size())), ssize_t(record.size()));
    struct flock held = {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    held.l_len = 1;
    QVERIFY(::fcntl(lock, F_OFD_SETLK, &held) == 0);

    QVERIFY(volume->New(fixture->Root().absolutePath()));
    QVERIFY(volume->ReadOnly());
    const QString why = QStringLiteral("This window opened the volume %1 read-only: another window writes it (user %2 "
                                       "on host elsewhere, process 4711, since 2026-01-02T03:04:05).")
                            .arg(QDir::toNativeSeparators(fixture->Root().absolutePath()), user);
    QVERIFY(fixture->gui->ReadOnlyBarText().startsWith(why));

    runMode = RUN_NORMAL;
    const auto selfTest = qScopeGuard([]() { runMode = RUN_SELF_TEST; });
    FifoWatchdog watchdog(fifo);
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    ModalDriver driver;
    driver.When<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        format = box->textFormat();
        box->done(0);
    });
    QElapsedTimer clock;
    clock.start();
    fixture->gui->actionSaveVolume->trigger();
    const qint64 took = clock.elapsed();
    QCOMPARE(text, QStringLiteral("The volume was not saved.  ") + why
                       + QStringLiteral("  Only the window that writes a volume changes it.  Once that window has "
                                        "closed, File > Reopen takes the volume over here, reading again what was "
                                        "saved."));
    QCOMPARE(format, Qt::PlainText);
    QVERIFY2(!watchdog.Waited(), "the box waited on the FIFO");
    QVERIFY2(took < FifoWatchdog::patience, qPrintable(QStringLiteral("the box took %1 ms").arg(took)));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(commandVariable)) {
        return SecondWindow(qgetenv(commandVariable), qEnvironmentVariable(fileVariable),
                            qEnvironmentVariable(outsideVariable));
    }
    TestReadOnlyWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_readonlywindow.moc"
