// Saves, renames, deletes, moves and tool runs cut short at random moments:
// a child process (this test program in its child mode) works on a volume
// and is killed with SIGKILL, or runs out of file size; the volume must then
// open with the program's own reader, every node readable, every section and
// slice that the operation does not take away there by name, no file torn,
// and nothing half written left once it has been opened again.
#include "batchreports.h"
#include "volumefixture.h"
#include "writertool.h"

#include "killmoments.h"
#include "volume/snapshotrestore.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <sys/resource.h>

namespace {

const char* const childMode = "VORL_SAVEKILL_CHILD";
const char* const childDir = "VORL_SAVEKILL_DIR";
const char* const childSizeLimit = "VORL_SAVEKILL_FSIZE";
const int sectionCount = 16;
const int slicesPerSection = 3;
// Rounds per operation at most; a longer kill round outside the suite sets
// more.
int MostRounds()
{
    return qEnvironmentVariableIsSet("VORL_SAVEKILL_ROUNDS") ? qEnvironmentVariableIntValue("VORL_SAVEKILL_ROUNDS") : 10;
}
const QString volumeFileName = QStringLiteral("volume.VorlXml");
const QString otherFileName = QStringLiteral("other.VorlXml");

QString SectionName(int index)
{
    return QString::asprintf("%04d", index + 1);
}

QString SliceName(int section, int slice)
{
    return SectionName(section) + QString::asprintf("-%04d", slice + 1);
}

QString RenamedName(const QString& name)
{
    return QStringLiteral("R") + name;
}

void Say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Every section also holds a slice of its own name that lives in the
// section's directory, as the assembled-image imports make them.
QString InnerSliceName(int section)
{
    return SectionName(section);
}

// The runs of the saved volume, and the run an operation adds without a save.
const AliasType first(3, 1);
const AliasType later(5, 2);

// What an operation may leave of the saved volume: which sections and slices
// must be there, and which may be gone.
struct Expectation
{
    // Modes whose volume holds nothing yet.
    bool empty = false;
    // Slices may stand in another section than their own.
    bool moves = false;
    // Sections and slices the operation deletes: they may be gone.
    QStringList deletableSections;
    QStringList deletableSlices;
    // A run the child records without saving it: no node may hold it.
    bool unsavedRun = false;
    // Renames and deletes: once the volume is opened again and saved,
    // nothing of what they moved or removed is left where no node names it.
    bool leavesNothing = false;
    // The child runs the writer again on the slices it ran on and saved,
    // then saves: every node keeps its runs, and each run of the writer
    // names its slice's output, which one of the two runs wrote whole.
    bool toolRun = false;
    // Every node has the restore mode's run and its file.
    bool restored = false;
    // The runs the restore brings back were cleaned and saved since the
    // snapshot: each node has its run with the snapshot's file, or none.
    bool cleanedBefore = false;
};

Expectation ExpectationOf(const QByteArray& mode)
{
    Expectation expectation;
    expectation.empty = mode == "first" || mode == "again";
    expectation.moves = mode == "move" || mode.startsWith("inner");
    expectation.unsavedRun = mode == "rename" || mode == "inner rename";
    expectation.leavesNothing = mode.endsWith("rename") || mode.contains("delete");
    expectation.toolRun = mode == "tool run";
    expectation.restored = mode.startsWith("restore");
    expectation.cleanedBefore = mode == "restore cleaned";
    for (int s = 0; s < sectionCount; ++s) {
        if (mode == "delete slices")
            expectation.deletableSlices.append(SliceName(s, 0));
        if ((mode == "delete sections" || mode == "inner delete") && s % 2 == 0) {
            expectation.deletableSections.append(SectionName(s));
            for (int l = 0; l < slicesPerSection; ++l)
                expectation.deletableSlices.append(SliceName(s, l));
            // A slice moved out of the section before stays.
            if (mode == "delete sections")
                expectation.deletableSlices.append(InnerSliceName(s));
        }
    }
    return expectation;
}

// The index files and the directories in `dir` that no node of `volume`
// names, by name.
QStringList Stray(const QString& dir, Volume* volume)
{
    QSet<QString> named;
    QSet<QString> directories;
    for (Section* section : std::as_const(volume->sections)) {
        named.insert(QDir::cleanPath(section->savePath));
        directories.insert(QDir::cleanPath(section->mosaicDir));
        for (Slice* slice : std::as_const(section->slices)) {
            named.insert(QDir::cleanPath(slice->savePath));
            directories.insert(QDir::cleanPath(slice->mosaicDir));
        }
    }
    QStringList stray;
    const QDir root(dir);
    QDirIterator files(dir, {"*.SectionXml", "*.SliceXml"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = QDir::cleanPath(files.next());
        if (!named.contains(path))
            stray.append(QStringLiteral("stray index file: ") + root.relativeFilePath(path));
    }
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!directories.contains(QDir::cleanPath(root.absoluteFilePath(name))))
            stray.append(QStringLiteral("stray directory: ") + name);
    }
    stray.sort();
    return stray;
}

Slice* SliceNamed(Section* section, const QString& name)
{
    return section->slices.at(section->IndexOfSliceName(name));
}

// Whether the writer runs on the slice `name`: on those of the first four
// sections, inner slices too; the others lack the channel it needs.
bool WriterRunsOn(const QString& name)
{
    return name.left(4).toInt() <= 4;
}

// The writer, marked `mark`, on every slice it runs on, to its end as the
// window runs it; false when it does not end or reports anything.
bool RunWriter(Tool* writer, const QByteArray& mark)
{
    qputenv("VORL_WRITER", mark);
    writer->Run(false, true, true);
    return WaitForBatch(VorlGui::GetInstance()) && !ReportBoundary::HasPending();
}

// What is wrong with the runs of an opened volume after the writer ran: a
// node without its saved run or without the writer's, a slice with a run of
// the writer it never ran on, or a run of the writer, the slice's own or
// kept aside, that names anything but the slice's output as one of the two
// runs wrote it.
QStringList ToolRunDamage(Volume* volume)
{
    QStringList damage;
    const QDir root = volume->VolumeDir();
    const AliasType writer(70, 0);
    const auto check = [&](VolumeIndex* node, bool ran) {
        if (node->IndexOf(first) < 0)
            damage.append(QStringLiteral("lost: the first run of %1").arg(node->name));
        if (ran != (node->IndexOf(writer) >= 0))
            damage.append(QStringLiteral("%1 %2 the writer's run").arg(node->name, ran ? "lost" : "has"));
        if (node->indexType != VolumeIndex::SLICE)
            return;
        const QString output = QDir(node->mosaicDir).absoluteFilePath(QStringLiteral("grid.mosaic"));
        const QByteArray written = root.relativeFilePath(output).toUtf8();
        for (const ToolRun& run : node->toolsRun + node->unlistedRuns) {
            if (run.aliasType != writer)
                continue;
            const QStringList files = node->NamedFiles(run.outputValues);
            if (files != QStringList{output})
                damage.append(QStringLiteral("%1: the writer's run names %2").arg(node->name, files.join(' ')));
            QFile file(output);
            const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("nothing");
            if (content != written + " 1" && content != written + " 2")
                damage.append(QStringLiteral("%1: %2 holds %3").arg(node->name, output, QString::fromUtf8(content)));
        }
    };
    for (Section* section : std::as_const(volume->sections)) {
        check(section, WriterRunsOn(section->name));
        for (Slice* slice : std::as_const(section->slices))
            check(slice, WriterRunsOn(slice->name));
    }
    return damage;
}

// The restore mode: every node has a run whose file a snapshot holds as
// "snapshot <file>"; since then the file holds "current <file>" and the run
// names a second file, never written. A restore cut short leaves each node
// with the run and its file, one or the other. Sections run a section tool:
// the slices' run, which all of a section's slices have, reaches the section.
AliasType RestoredRun(const VolumeIndex* node)
{
    return node->indexType == VolumeIndex::SECTION ? AliasType(6, 3) : AliasType(4, 3);
}

QString RestoredFile(const VolumeIndex* node)
{
    // A section and its inner slice share a directory. Step 3 of a tool
    // writes its declared file under its id.
    return node->indexType == VolumeIndex::SECTION ? QStringLiteral("restored_id_3.section")
                                                   : QStringLiteral("restored_id_3.slice");
}

// The tools of the restored runs, which declare their files: a restore
// writes back no other.
void DeclareRestoredRuns(VolumeFixture& fixture)
{
    for (const bool section : {true, false}) {
        const AliasType alias = section ? AliasType(6, 3) : AliasType(4, 3);
        const QString name = section ? QStringLiteral("Stos Brute") : QStringLiteral("Assemble");
        const QString file = section ? QStringLiteral("restored.section") : QStringLiteral("restored.slice");
        fixture.AddTool(int(alias.Type()), name, QStringLiteral("text"), file, QStringLiteral("IndexDir:") + file)
            ->GetAlias(alias.Id());
    }
}

void RecordRestoredRun(VolumeIndex* node, const QStringList& files, const QByteArray& content)
{
    QList<ToolData> outputs;
    for (const QString& file : files) {
        ToolData output;
        output.type = QStringLiteral("text");
        output.name = file;
        output.value = QVariant::fromValue(VorlPath{QStringLiteral("IndexDir:") + file});
        outputs.append(output);
    }
    node->EnsureLoaded();
    node->RecordRun(RestoredRun(node), {{QStringLiteral("*"), outputs}});
    VolumeFixture::WriteFile(QDir(node->mosaicDir).absoluteFilePath(files.first()),
                             content + ' ' + files.first().toUtf8());
}

// Takes a snapshot of every section into "backup" with the files as
// "snapshot", then changes the files and the runs, or with `cleaned` takes
// the runs and their files away as Clean does, and saves.
void PrepareRestore(Volume* volume, const QDir& backup, bool cleaned)
{
    const auto each = [volume](const std::function<void(VolumeIndex*)>& visit) {
        for (Section* section : std::as_const(volume->sections)) {
            visit(section);
            for (Slice* slice : std::as_const(section->slices))
                visit(slice);
        }
    };
    each([](VolumeIndex* node) { RecordRestoredRun(node, {RestoredFile(node)}, "snapshot"); });
    volume->Save();
    for (Section* section : std::as_const(volume->sections))
        section->Snapshot(backup, false, {QStringLiteral("C01"), QStringLiteral("001"), {}});
    each([cleaned](VolumeIndex* node) {
        if (!cleaned) {
            RecordRestoredRun(node, {RestoredFile(node), RestoredFile(node) + QStringLiteral(".unwritten")},
                              "current");
            return;
        }
        // A section also carries its slices' run.
        for (const AliasType alias : {AliasType(6, 3), AliasType(4, 3)}) {
            if (node->IndexOf(alias) >= 0)
                node->RemoveToolRun(ToolRun(alias, {}, false));
        }
        QFile::remove(QDir(node->mosaicDir).absoluteFilePath(RestoredFile(node)));
    });
    volume->Save();
}

// What is wrong with the restore mode's run on `node` and its file, by name
// and content. With `cleanedBefore`, a node may also be as before the
// restore, without the run, or with the run its volume file lists ahead of
// the index file and whose record the index file does not hold yet, as a
// save cut short between the two leaves it: a run with no output; a file
// the restore put in place before the index file that names it is the
// snapshot's. No run may read as another volume file's.
QStringList RestoreDamage(VolumeIndex* node, bool cleanedBefore)
{
    if (!node->unlistedRuns.isEmpty())
        return {QStringLiteral("%1 keeps runs aside as another volume file's").arg(node->name)};
    const int position = node->IndexOf(RestoredRun(node));
    const QString file = RestoredFile(node);
    const bool unrecorded = position >= 0 && node->toolsRun.at(position).Outputs(QStringLiteral("*")).isEmpty();
    if ((position < 0 || unrecorded) && cleanedBefore) {
        QFile stray(QDir(node->mosaicDir).absoluteFilePath(file));
        if (stray.open(QIODevice::ReadOnly) && stray.readAll() != "snapshot " + file.toUtf8())
            return {QStringLiteral("%1 holds what no snapshot held").arg(stray.fileName())};
        return {};
    }
    if (position < 0)
        return {QStringLiteral("no restored run on ") + node->name};
    QStringList named;
    for (const ToolData& output : node->toolsRun.at(position).Outputs(QStringLiteral("*")))
        named.append(output.toString());
    const QString tagged = QStringLiteral("IndexDir:") + file;
    if (named != QStringList{tagged}
        && (cleanedBefore || named != QStringList{tagged, tagged + QStringLiteral(".unwritten")}))
        return {QStringLiteral("%1 names %2").arg(node->name, named.join(' '))};
    QFile written(QDir(node->mosaicDir).absoluteFilePath(file));
    if (!written.open(QIODevice::ReadOnly))
        return {QStringLiteral("%1 without its file").arg(node->name)};
    const QByteArray content = written.readAll();
    if (content != "snapshot " + file.toUtf8() && (cleanedBefore || content != "current " + file.toUtf8()))
        return {QStringLiteral("%1 holds %2").arg(written.fileName(), QString::fromUtf8(content))};
    return {};
}

// The child's work on the volume in `dir`; says "ready" before the part that
// the parent cuts short, "done <ms>" after it.
int RunChild(const QByteArray& mode, const QString& dir)
{
    VolumeFixture fixture;
    Volume* volume = fixture.volume;
    // A box would wait for a click that never comes; the parent judges.
    const QString other = QDir(dir).absoluteFilePath(otherFileName);
    UserDialogs::SetHandler([&other](const UserDialogs::Request& request) {
        if (request.kind != UserDialogs::Request::SAVE_FILE && request.kind != UserDialogs::Request::QUESTION)
            std::printf("box: %s\n", qPrintable(request.text));
        UserDialogs::Answer answer;
        answer.path = other;
        answer.button = QMessageBox::Yes;
        return answer;
    });
    const QString file = QDir(dir).absoluteFilePath(volumeFileName);
    Tool* writer = nullptr;
    const auto build = [&]() {
        volume->New(dir);
        for (int s = 0; s < sectionCount; ++s) {
            Section* section = volume->CreateSection(QString());
            VolumeFixture::AddRun(section, first);
            for (int l = 0; l < slicesPerSection; ++l)
                VolumeFixture::AddRun(volume->CreateSlice(section, QString()), first);
            VolumeFixture::AddRun(volume->CreateSlice(section, InnerSliceName(s)), first);
        }
        volume->savePath = file;
    };
    // A later save adds a run to every node and takes the first one from
    // every other section, and adds sections.
    const auto change = [&]() { VolumeFixture::ChangeForLaterSave(volume, first, later); };
    // The second slice of every section moves into one of two new sections.
    const auto move = [&]() {
        const QList<Section*> sections = volume->sections;
        Section* targets[2] = {volume->CreateSection(QStringLiteral("9001")), volume->CreateSection(QStringLiteral("9002"))};
        for (int s = 0; s < int(sections.size()); ++s) {
            Slice* slice = SliceNamed(sections.at(s), SliceName(s, 1));
            volume->MoveSlice(sections.at(s), sections.at(s)->IndexOfSlice(slice), targets[s % 2], -1);
            VolumeFixture::AddRun(slice, later);
        }
    };
    // The inner slice of every other section moves into the next section.
    const auto moveInner = [&]() {
        const QList<Section*> sections = volume->sections;
        for (int s = 0; s + 1 < int(sections.size()); s += 2) {
            Section* from = sections.at(s);
            volume->MoveSlice(from, from->IndexOfSliceName(InnerSliceName(s)), sections.at(s + 1), -1);
        }
    };
    if (mode == "first") {
        build();
    } else if (mode == "again") {
        // The later save follows a save of the same run, which must leave
        // every node known as stored.
        build();
        volume->Save();
        change();
    } else {
        volume->OpenVolume(file);
        if (mode == "later" || mode == "save as")
            change();
        else if (mode == "move")
            move();
        else if (mode.startsWith("inner"))
            moveInner();
        else if (mode == "tool run") {
            writer = ReadWriter();
            volume->channelList = {QStringLiteral("C01")};
            fixture.gui->RefreshDropdownDialogs();
            fixture.gui->SetSelectedChannels(volume->channelList);
            for (Slice* slice : volume->AllSlices()) {
                if (WriterRunsOn(slice->name))
                    slice->AddValidDirectories(QStringLiteral("C01"), {QStringLiteral("001")});
            }
            // Run and saved once; the part cut short runs it again.
            if (!RunWriter(writer, "1") || !volume->Save())
                return 4;
        }
        // Inner slices moved and saved before their sections are renamed.
        if (mode == "inner rename")
            volume->Save();
        if (mode.startsWith("restore")) {
            DeclareRestoredRuns(fixture);
            PrepareRestore(volume, QDir(dir).absoluteFilePath(QStringLiteral("backup")), mode == "restore cleaned");
        }
        // Runs recorded and not saved: a rename writes none of them.
        if (mode.endsWith("rename")) {
            for (Section* section : std::as_const(volume->sections))
                VolumeFixture::AddRun(section, later);
        }
        if (qEnvironmentVariableIsSet(childSizeLimit)) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlim_t limit = rlim_t(qEnvironmentVariableIntValue(childSizeLimit));
            const rlimit size{limit, limit};
            setrlimit(RLIMIT_FSIZE, &size);
        }
    }
    Say("ready");
    QElapsedTimer timer;
    timer.start();
    try {
        if (mode.endsWith("rename")) {
            const QList<Section*> sections = volume->sections;
            for (int s = 0; s < int(sections.size()); s += mode == "rename" ? 1 : 2)
                volume->setData(volume->SectionModelIndex(sections.at(s)), RenamedName(sections.at(s)->name));
            ReportBoundary::RethrowPending();
        } else if (mode == "delete slices") {
            const QList<Section*> sections = volume->sections;
            for (int s = 0; s < int(sections.size()); ++s)
                volume->RemoveSlice(SliceNamed(sections.at(s), SliceName(s, 0)), true);
        } else if (mode == "delete sections" || mode == "inner delete") {
            const QList<Section*> sections = volume->sections;
            for (int s = 0; s < int(sections.size()); s += 2)
                volume->RemoveSection(sections.at(s), true);
        } else if (mode == "save as") {
            volume->SaveAs();
        } else if (mode == "tool run") {
            if (!RunWriter(writer, "2"))
                throw QStringLiteral("the writer did not end well");
            volume->Save();
        } else if (mode.startsWith("restore")) {
            SnapshotRestore restoring;
            const QDir backup(QDir(dir).absoluteFilePath(QStringLiteral("backup")));
            for (Section* section : std::as_const(volume->sections))
                restoring.Add(section, backup, {QStringLiteral("C01"), QStringLiteral("001"), {}});
            restoring.Run();
        } else {
            volume->Save();
        }
    } catch (const QString& text) {
        std::printf("error: %s\n", qPrintable(text));
        return 3;
    }
    std::printf("done %lld\n", timer.elapsed());
    // Renames and deletes are kept without a save: the volume is left with
    // its changes unsaved, as by "Discard".
    return 0;
}

} // namespace

class TestSaveKills : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedAtRandomMoments_data();
    void killedAtRandomMoments();
    void saveOnAFullFileSystem();

private:
    // Starts the child on `dir` and waits until it is ready.
    void Start(QProcess& child, const QByteArray& mode, const QString& dir, int sizeLimit = 0);
    // Runs the child to its end; returns its output.
    QByteArray RunToEnd(const QByteArray& mode, const QString& dir, int sizeLimit = 0);
    // Opens the volume file `name` in `dir` and returns what is wrong with
    // it; empty when nothing is.
    QString Damage(const QString& dir, const QString& name, const Expectation& expected);

    QTemporaryDir work;
    // The operations killed, each a row that takes its share of the time.
    int operations = 0;
    // A volume saved once, which the later operations start from.
    QString saved;
    QStringList warnings;
};

void TestSaveKills::initTestCase()
{
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        warnings.append(request.text);
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Ok;
        return answer;
    });
    saved = work.filePath("saved");
    QDir().mkpath(saved);
    QVERIFY(RunToEnd("first", saved).contains("done"));
}

void TestSaveKills::Start(QProcess& child, const QByteArray& mode, const QString& dir, int sizeLimit)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childMode, mode);
    environment.insert(childDir, dir);
    if (sizeLimit > 0)
        environment.insert(childSizeLimit, QString::number(sizeLimit));
    StartUntilReady(child, environment);
}

QByteArray TestSaveKills::RunToEnd(const QByteArray& mode, const QString& dir, int sizeLimit)
{
    QProcess child;
    Start(child, mode, dir, sizeLimit);
    child.waitForFinished(60000);
    return child.readAll();
}

QString TestSaveKills::Damage(const QString& dir, const QString& name, const Expectation& expected)
{
    QStringList damage = TornFiles(dir);
    const QString path = QDir(dir).absoluteFilePath(name);
    if (!QFile::exists(path)) {
        if (!expected.empty)
            damage.append(QStringLiteral("no volume file ") + name);
        return damage.join('\n');
    }

    {
        VolumeFixture fixture;
        Volume* volume = fixture.volume;
        warnings.clear();
        try {
            volume->OpenVolume(path);
        } catch (const QString& text) {
            damage.append(QStringLiteral("does not open: ") + text);
        }
        damage += warnings;
        const auto read = [&damage](VolumeIndex* node) {
            for (const QString& problem : VolumeFixture::ReadProblems(node))
                damage.append(node->name + QStringLiteral(": ") + problem);
        };
        // Every section and slice by name, in its own section unless the
        // operation moves slices, with its directory; registrations resolve;
        // no run recorded without a save.
        QSet<QString> sections;
        QSet<QString> slices;
        const auto unsaved = [&damage, &expected](VolumeIndex* node) {
            const bool aside = std::any_of(node->unlistedRuns.cbegin(), node->unlistedRuns.cend(),
                                           [](const ToolRun& run) { return run.aliasType == later; });
            if (expected.unsavedRun && (node->IndexOf(later) >= 0 || aside))
                damage.append(QStringLiteral("unsaved run on ") + node->name);
        };
        const auto restored = [&damage, &expected](VolumeIndex* node) {
            if (expected.restored)
                damage += RestoreDamage(node, expected.cleanedBefore);
        };
        for (Section* section : std::as_const(volume->sections)) {
            read(section);
            unsaved(section);
            restored(section);
            const QString own = section->name.startsWith('R') ? section->name.mid(1) : section->name;
            sections.insert(own);
            if (section->controlName.size() > 0 && !section->control)
                damage.append(QStringLiteral("control of %1 unresolved: %2").arg(section->name, section->controlName));
            for (Slice* slice : std::as_const(section->slices)) {
                read(slice);
                unsaved(slice);
                restored(slice);
                slices.insert(slice->name);
                if (!expected.moves && !slice->name.startsWith(own + QLatin1Char('-')) && slice->name != own)
                    damage.append(QStringLiteral("slice %1 in section %2").arg(slice->name, section->name));
                if (!QFileInfo(slice->mosaicDir).isDir())
                    damage.append(QStringLiteral("slice %1 without its directory").arg(slice->name));
            }
        }
        if (expected.toolRun)
            damage += ToolRunDamage(volume);
        for (int s = 0; !expected.empty && s < sectionCount; ++s) {
            if (!sections.contains(SectionName(s)) && !expected.deletableSections.contains(SectionName(s)))
                damage.append(QStringLiteral("lost: section ") + SectionName(s));
            QStringList own{InnerSliceName(s)};
            for (int l = 0; l < slicesPerSection; ++l)
                own.append(SliceName(s, l));
            for (const QString& slice : std::as_const(own)) {
                if (!slices.contains(slice) && !expected.deletableSlices.contains(slice))
                    damage.append(QStringLiteral("lost: slice ") + slice);
            }
        }
        if (expected.leavesNothing && damage.isEmpty()) {
            ReportBoundary::ClearPending();
            try {
                volume->Save();
                ReportBoundary::RethrowPending();
            } catch (const QString& text) {
                damage.append(QStringLiteral("save: ") + text);
            }
            damage += warnings;
            damage += Stray(dir, volume);
        }
    }
    // Once opened again, nothing the killed process left half written stays.
    const QStringList hidden = VolumeFixture::HiddenEntries(dir);
    if (!hidden.isEmpty())
        damage.append(QStringLiteral("left behind: ") + hidden.join(' '));
    return damage.join('\n');
}

void TestSaveKills::killedAtRandomMoments_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<quint32>("seed");
    operations = 0;
    const auto row = [this](const char* name, const char* mode, quint32 seed) {
        QTest::newRow(name) << QByteArray(mode) << seed;
        ++operations;
    };
    row("first save", "first", 11u);
    row("later save", "later", 23u);
    row("second save of one run", "again", 29u);
    row("rename", "rename", 37u);
    row("delete slices", "delete slices", 41u);
    row("delete sections", "delete sections", 43u);
    row("move into new sections, then save", "move", 47u);
    row("save as", "save as", 53u);
    row("inner slices moved, then their sections deleted", "inner delete", 59u);
    row("inner slices moved and saved, then their sections renamed", "inner rename", 61u);
    row("a tool run again, then save", "tool run", 67u);
    row("snapshot restore of every section", "restore", 71u);
    // Runs cleaned and saved since come back; the window leaves unsaved.
    row("snapshot restore of runs cleaned since", "restore cleaned", 73u);
}

void TestSaveKills::killedAtRandomMoments()
{
    QFETCH(QByteArray, mode);
    QFETCH(quint32, seed);
    const Expectation expected = ExpectationOf(mode);
    const auto fresh = [&](int round) {
        const QString dir = work.filePath(QStringLiteral("%1-%2").arg(QString::fromLatin1(mode)).arg(round));
        if (expected.empty)
            QDir().mkpath(dir);
        else
            VolumeFixture::CopyTree(saved, dir);
        return dir;
    };
    // A save under another name leaves one of the two files whole.
    const auto damage = [&](const QString& dir) {
        const QString first = Damage(dir, volumeFileName, expected);
        if (mode != "save as" || first.isEmpty() || !QFile::exists(QDir(dir).absoluteFilePath(otherFileName)))
            return first;
        const QString second = Damage(dir, otherFileName, expected);
        return second.isEmpty() ? second : first + QStringLiteral("\nand ") + second;
    };

    // An operation left to its end shows how long the moments to cut last.
    const QString whole = fresh(-1);
    const QByteArray output = RunToEnd(mode, whole);
    QVERIFY2(output.startsWith("done "), output.constData());
    QCOMPARE(damage(whole), QString());
    KillMoments moments(seed, "done");
    QVERIFY(moments.Measure(output));

    KillRounds rounds(3, MostRounds(), operations);
    int round = 0;
    for (; rounds.Another(round, moments.AnyMidway()); ++round) {
        const QString dir = fresh(round);
        QProcess child;
        Start(child, mode, dir);
        moments.WaitForMoment();
        child.kill();
        child.waitForFinished(60000);
        moments.Killed(child.readAll());
        QVERIFY2(WaitUntilUnlocked(dir), qPrintable(QStringLiteral("round %1: the killed child's lock stayed").arg(round)));
        const QString found = damage(dir);
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(found)));
        QDir(dir).removeRecursively();
    }
    qInfo("%s; %s", qPrintable(rounds.Summary(round)), qPrintable(moments.Summary()));
    QVERIFY2(moments.AnyMidway(), qPrintable(moments.Summary()));
}

void TestSaveKills::saveOnAFullFileSystem()
{
    const QString dir = work.filePath("full");
    VolumeFixture::CopyTree(saved, dir);
    // Room for every index file, not for the volume file.
    const QByteArray output = RunToEnd("later", dir, 4096);
    QVERIFY2(output.startsWith("error: Cannot open file for saving: "), output.constData());
    QCOMPARE(Damage(dir, volumeFileName, ExpectationOf("later")), QString());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childMode))
        return RunChild(qgetenv(childMode), qEnvironmentVariable(childDir));
    TestSaveKills test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savekills.moc"
