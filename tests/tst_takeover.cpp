// A window that opened a volume read-only takes it over with File > Reopen
// after its holder was killed during a save or a tool run. The holder is a
// child process (this test program in its child mode), killed with SIGKILL
// at a moment drawn over the measured length of the same operation; this
// process is the read-only window. Once it has reopened the volume it must
// hold it, read every node, and find each node as it was before the
// operation or as the operation left it, by name and content: no torn file,
// no run lost. Its next save works, and nothing half written is left.
#include "batchreports.h"
#include "volumefixture.h"
#include "writertool.h"

#include "killmoments.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

const char* const childMode = "VORL_TAKEOVER_CHILD";
const char* const childDir = "VORL_TAKEOVER_DIR";
const int sectionCount = 8;
const int slicesPerSection = 3;
const QString volumeFileName = QStringLiteral("volume.VorlXml");
// The run every node of the saved volume has, the run a save adds, and the
// run the new holder adds before its own save.
const AliasType first(3, 1);
const AliasType later(5, 2);
const AliasType takenOver(9, 1);

void Say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// The writer, marked `mark`, on every slice, to its end as the window runs
// it; false when it does not end or reports anything.
bool RunWriter(Tool* writer, const QByteArray& mark)
{
    qputenv("VORL_WRITER", mark);
    writer->Run(false, true, true);
    return WaitForBatch(VorlGui::GetInstance()) && !ReportBoundary::HasPending();
}

// Makes the writer runnable on every slice of `fixture`'s volume.
Tool* PrepareWriter(VolumeFixture& fixture)
{
    Tool* writer = ReadWriter();
    Volume* volume = fixture.volume;
    volume->channelList = {QStringLiteral("C01")};
    fixture.gui->RefreshDropdownDialogs();
    fixture.gui->SetSelectedChannels(volume->channelList);
    for (Slice* slice : volume->AllSlices())
        slice->AddValidDirectories(QStringLiteral("C01"), {QStringLiteral("001")});
    return writer;
}

// The saved volume the rounds start from: sections with slices, each node
// with the first run, the writer run once on every slice with mark "1".
void Build(const QString& dir)
{
    VolumeFixture fixture;
    Volume* volume = fixture.volume;
    QVERIFY(volume->New(dir));
    for (int s = 0; s < sectionCount; ++s) {
        Section* section = volume->CreateSection(QString());
        VolumeFixture::AddRun(section, first);
        for (int l = 0; l < slicesPerSection; ++l)
            VolumeFixture::AddRun(volume->CreateSlice(section, QString()), first);
    }
    volume->savePath = QDir(dir).absoluteFilePath(volumeFileName);
    QVERIFY(volume->Save());
    QVERIFY(RunWriter(PrepareWriter(fixture), "1"));
    QVERIFY(volume->Save());
}

// The holder: opens the volume in `dir`, which takes its lock, says "ready"
// and waits for a line on its input; then carries out `mode` and says
// "done <ms>". "save" adds a run to every node, takes the first run from
// every other section, adds two sections and saves; "tool run" runs the
// writer again on every slice, marked "2", and saves.
int RunChild(const QByteArray& mode, const QString& dir)
{
    VolumeFixture fixture;
    Volume* volume = fixture.volume;
    // A box would wait for a click that never comes; the parent judges.
    UserDialogs::SetHandler([](const UserDialogs::Request& request) {
        std::printf("box: %s\n", qPrintable(request.text));
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Ok;
        return answer;
    });
    if (!volume->OpenVolume(QDir(dir).absoluteFilePath(volumeFileName)) || volume->ReadOnly()) {
        std::printf("error: not held: %s\n", qPrintable(volume->ReadOnlyReason()));
        return 2;
    }
    Tool* writer = mode == "tool run" ? PrepareWriter(fixture) : nullptr;
    Say("ready");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 3;
    QElapsedTimer timer;
    timer.start();
    try {
        if (writer) {
            if (!RunWriter(writer, "2"))
                throw QStringLiteral("the writer did not end well");
        } else {
            VolumeFixture::ChangeForLaterSave(volume, first, later);
        }
        if (!volume->Save())
            throw QStringLiteral("the save did not end well");
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        std::printf("error: %s\n", qPrintable(text));
        return 4;
    }
    std::printf("done %lld\n", timer.elapsed());
    return 0;
}

// A run as text: its alias and the outputs it names, channel by channel.
QString RunText(const ToolRun& run)
{
    QStringList channels;
    for (auto channel = run.outputValues.cbegin(); channel != run.outputValues.cend(); ++channel) {
        QStringList outputs;
        for (const ToolData& output : channel.value())
            outputs.append(output.toString());
        channels.append(channel.key() + QLatin1Char('=') + outputs.join(QLatin1Char(',')));
    }
    return QStringLiteral("%1[%2]").arg(run.aliasType.Word()).arg(channels.join(QLatin1Char(' ')));
}

// What the volume open in `volume` reads, node by node: each section and
// slice by name with the runs its index file holds (sorted: a reading
// orders them otherwise than the window that recorded them), those kept
// aside, and, for a slice, the content of the writer's output. A node that cannot be read says why.
QMap<QString, QString> Read(Volume* volume)
{
    QMap<QString, QString> nodes;
    const auto read = [&](VolumeIndex* node, const QString& key) {
        QStringList text = VolumeFixture::ReadProblems(node);
        for (QString& problem : text)
            problem.prepend(QStringLiteral("unreadable: "));
        QStringList runs;
        for (const ToolRun& run : std::as_const(node->toolsRun)) {
            // A run that covers no channel is none done: a save stopped after
            // its first volume file lists the new runs so, before their
            // index files record any output.
            if (!run.outputValues.isEmpty())
                runs.append(RunText(run));
        }
        for (const ToolRun& run : std::as_const(node->unlistedRuns))
            runs.append(QStringLiteral("aside ") + RunText(run));
        runs.sort();
        text += runs;
        if (node->indexType == VolumeIndex::SLICE) {
            QFile output(QDir(node->mosaicDir).absoluteFilePath(QStringLiteral("grid.mosaic")));
            text.append(QStringLiteral("grid.mosaic: ")
                        + (output.open(QIODevice::ReadOnly) ? QString::fromUtf8(output.readAll())
                                                            : QStringLiteral("(missing)")));
        }
        nodes.insert(key, text.join(QStringLiteral("; ")));
    };
    for (Section* section : std::as_const(volume->sections)) {
        read(section, QStringLiteral("section ") + section->name);
        for (Slice* slice : std::as_const(section->slices))
            read(slice, QStringLiteral("slice %1 in %2").arg(slice->name, section->name));
    }
    return nodes;
}

// Where the nodes `found` are neither as `before` nor as `after`: a node
// `before` holds must be there; one only the operation adds may be missing.
QStringList Differences(const QMap<QString, QString>& found, const QMap<QString, QString>& before,
                        const QMap<QString, QString>& after)
{
    QStringList differences;
    for (auto node = before.cbegin(); node != before.cend(); ++node) {
        if (!found.contains(node.key()))
            differences.append(QStringLiteral("lost: ") + node.key());
    }
    for (auto node = found.cbegin(); node != found.cend(); ++node) {
        if (node.value() != before.value(node.key(), QStringLiteral("(none)"))
            && node.value() != after.value(node.key(), QStringLiteral("(none)")))
            differences.append(QStringLiteral("%1 reads %2; before: %3; after: %4")
                                   .arg(node.key(), node.value(), before.value(node.key(), QStringLiteral("(none)")),
                                        after.value(node.key(), QStringLiteral("(none)"))));
    }
    return differences;
}

} // namespace

class TestTakeover : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void reopenAfterAKilledHolder_data();
    void reopenAfterAKilledHolder();

private:
    // What the read-only window saw in one round.
    struct Seen
    {
        // What it read as it opened the volume, and once it took it over.
        QMap<QString, QString> opened;
        QMap<QString, QString> found;
        // The hidden entries in the volume once it took it over: what the
        // holder left half written (this window makes its work place when it
        // first writes).
        QStringList hidden;
        // What the holder said.
        QByteArray said;
    };
    // One round on a fresh copy of the saved volume in `dir`: the holder
    // starts, this window opens the volume read-only; the holder carries out
    // `mode`, to its end when `moments` is null, else killed at a moment
    // they draw; then this window reopens the volume, which it must now
    // hold.
    void Round(const QByteArray& mode, const QString& dir, KillMoments* moments, Seen& seen);
    // The window that took the volume over adds a section and a run and
    // saves; another window reads what it saved, and nothing half written is
    // left once both let the volume go.
    void SaveAfterTakeover(const QString& dir);

    std::unique_ptr<VolumeFixture> window;
    QTemporaryDir work;
    QString saved;
    QStringList boxes;
};

void TestTakeover::initTestCase()
{
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        boxes.append(request.text);
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Ok;
        return answer;
    });
    saved = work.filePath(QStringLiteral("saved"));
    QDir().mkpath(saved);
    Build(saved);
}

void TestTakeover::cleanup()
{
    window.reset();
    ReportBoundary::ClearPending();
}

void TestTakeover::Round(const QByteArray& mode, const QString& dir, KillMoments* moments, Seen& seen)
{
    VolumeFixture::CopyTree(saved, dir);
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childMode), QString::fromLatin1(mode));
    environment.insert(QString::fromLatin1(childDir), dir);
    StartUntilReady(holder, environment);
    if (QTest::currentTestFailed())
        return;

    window = std::make_unique<VolumeFixture>();
    window->gui->Initialize();
    Volume* volume = window->volume;
    boxes.clear();
    QVERIFY(volume->OpenVolume(QDir(dir).absoluteFilePath(volumeFileName)));
    QVERIFY2(volume->ReadOnly(), "the second window holds the volume beside its holder");
    QVERIFY_THROWS_EXCEPTION(QString, volume->Save());
    seen.opened = Read(volume);

    holder.write("go\n");
    QVERIFY(holder.waitForBytesWritten(60000));
    if (moments) {
        moments->WaitForMoment();
        holder.kill();
    }
    QVERIFY(holder.waitForFinished(60000));
    seen.said = holder.readAll();
    if (moments)
        moments->Killed(seen.said);
    QVERIFY2(WaitUntilUnlocked(dir), "the killed holder's lock stayed");

    // File > Reopen, as the menu and the read-only bar offer it.
    ReportBoundary::ClearPending();
    QVERIFY(window->gui->actionReopen->isEnabled());
    window->gui->actionReopen->trigger();
    const QString report = PendingReport();
    QVERIFY2(report.isEmpty(), qPrintable(QStringLiteral("Reopen: ") + report));
    QVERIFY2(!volume->ReadOnly(), qPrintable(volume->ReadOnlyReason()));
    QCOMPARE(window->gui->ReadOnlyBarText(), QString());
    QCOMPARE(window->gui->windowTitle(), QStringLiteral("Vorl"));
    seen.found = Read(volume);
    for (const QString& path : VolumeFixture::HiddenEntries(dir))
        seen.hidden.append(QDir(dir).relativeFilePath(path));
    QCOMPARE(boxes, QStringList());
}

void TestTakeover::SaveAfterTakeover(const QString& dir)
{
    Volume* volume = window->volume;
    Section* added = volume->CreateSection(QString());
    VolumeFixture::AddRun(added, takenOver);
    VolumeFixture::AddRun(volume->sections.first(), takenOver);
    ReportBoundary::ClearPending();
    try {
        QVERIFY(volume->Save());
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        QFAIL(qPrintable(QStringLiteral("the save after the takeover: ") + text));
    }
    QVERIFY(!volume->dirty);
    const QMap<QString, QString> holds = Read(volume);
    QCOMPARE(holds.value(QStringLiteral("section ") + added->name),
             QStringLiteral("%1[C01=IndexDir:%1.mosaic]").arg(takenOver.Word()));
    window.reset();
    {
        VolumeFixture reader;
        QVERIFY(reader.volume->OpenVolume(QDir(dir).absoluteFilePath(volumeFileName)));
        QVERIFY(!reader.volume->ReadOnly());
        QCOMPARE(Read(reader.volume), holds);
    }
    QCOMPARE(boxes, QStringList());
    QCOMPARE(TornFiles(dir), QStringList());
    QCOMPARE(VolumeFixture::HiddenEntries(dir), QStringList());
}

void TestTakeover::reopenAfterAKilledHolder_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("save cut short") << QByteArray("save") << 17u;
    QTest::newRow("tool run and its save cut short") << QByteArray("tool run") << 19u;
}

void TestTakeover::reopenAfterAKilledHolder()
{
    QFETCH(QByteArray, mode);
    QFETCH(quint32, seed);

    // The operation to its end: what it leaves, and how long it lasts.
    const QString whole = work.filePath(QString::fromLatin1(mode) + QStringLiteral("-whole"));
    Seen unkilled;
    Round(mode, whole, nullptr, unkilled);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(unkilled.said.startsWith("done "), unkilled.said.constData());
    const QMap<QString, QString>& before = unkilled.opened;
    const QMap<QString, QString>& after = unkilled.found;
    QVERIFY2(after != before, "the operation changed nothing");
    QCOMPARE(unkilled.hidden, QStringList());
    window.reset();
    QCOMPARE(VolumeFixture::HiddenEntries(whole), QStringList());
    KillMoments moments(seed, "done");
    QVERIFY(moments.Measure(unkilled.said));

    KillRounds rounds(3, 12, 2);
    // How many rounds found the volume as before, as after, or node by node
    // some of both: the kills reached into the operation.
    QMap<QString, int> states;
    int round = 0;
    for (; rounds.Another(round, moments.AnyMidway()); ++round) {
        const QString dir = work.filePath(QStringLiteral("%1-%2").arg(QString::fromLatin1(mode)).arg(round));
        Seen seen;
        Round(mode, dir, &moments, seen);
        if (QTest::currentTestFailed())
            return;
        const QString where = QStringLiteral("round %1: ").arg(round);
        QCOMPARE(seen.opened, before);
        // The takeover cleared what the killed holder left half written.
        QVERIFY2(seen.hidden.isEmpty(), qPrintable(where + seen.hidden.join(' ')));
        const QMap<QString, QString>& found = seen.found;
        const QStringList torn = TornFiles(dir);
        QVERIFY2(torn.isEmpty(), qPrintable(where + torn.join('\n')));
        const QStringList differences = Differences(found, before, after);
        QVERIFY2(differences.isEmpty(), qPrintable(where + differences.join('\n')));
        ++states[found == before  ? QStringLiteral("before")
                 : found == after ? QStringLiteral("after")
                                  : QStringLiteral("mixed")];
        SaveAfterTakeover(dir);
        if (QTest::currentTestFailed())
            return;
        QDir(dir).removeRecursively();
    }
    qInfo("%s; %s; found %d before, %d after, %d mixed", qPrintable(rounds.Summary(round)),
          qPrintable(moments.Summary()), states.value(QStringLiteral("before")), states.value(QStringLiteral("after")),
          states.value(QStringLiteral("mixed")));
    QVERIFY2(moments.AnyMidway(), qPrintable(moments.Summary()));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childMode))
        return RunChild(qgetenv(childMode), qEnvironmentVariable(childDir));
    TestTakeover test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_takeover.moc"
