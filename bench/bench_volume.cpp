// Opening and saving a large volume against one bare XML pass over its
// volume file: opening reads no index file, saving writes only what changed.
// Building the volume section by section is timed too, each half on its own:
// naming each new node must not cost a look at every node before it.
//
//   bench_volume [sections] [--skip-first-save]
//   bench_volume [sections] --open-memory [volume file]
//
// The first argument sets the number of sections. --skip-first-save leaves
// out the first save against plain writes, the longest part by far.
// --open-memory reports the peak memory of a fresh process that only opens
// the volume (the one given, or one built and saved first), so that neither
// building nor the benchmark's other parts count.
//
// Each line is printed as it is measured: a run at many sections is long.
#include "sidebyside.h"

#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/runmode.h"
#include "workbench/settingsvalues.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int sectionCount = 2000;
const int slicesPerSection = 10;
const int samples = 5;

// Sections `first` up to `end` of the benchmark's volume, each with its
// slices and one run on each slice.
void AddSections(Volume* volume, int first, int end)
{
    for (int s = first; s < end; ++s) {
        Section* section = volume->CreateSection(QString());
        for (int i = 0; i < slicesPerSection; ++i)
            volume->CreateSlice(section, QString())->RecordRun(AliasType(2, 1), {{QStringLiteral("C01"), {}}});
    }
}

struct ThreadTimes
{
    double user = 0;
    double system = 0;
};

// The processor time this thread has taken so far, in its own code and in
// the kernel.
ThreadTimes TimesOfThread()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    ThreadTimes times;
    times.user = double(usage.ru_utime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec);
    times.system = double(usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_stime.tv_usec);
    return times;
}

qint64 TimedSave(Volume* volume)
{
    QElapsedTimer timer;
    timer.start();
    volume->Save();
    return timer.nsecsElapsed();
}

// One bare XML pass over the volume file's bytes, through a buffer as the
// workbench reads it: the reader decodes a piece at a time. Given the bytes
// themselves it would decode them all at once into a copy twice their size,
// whose fresh pages cost more than the parse on a busy machine, or nothing
// when the allocator has them at hand: a unit that changes from one sample
// to the next.
qint64 TimedParse(const QByteArray& bytes, int* elements)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QElapsedTimer timer;
    timer.start();
    QXmlStreamReader reader(&buffer);
    *elements = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            ++*elements;
    }
    return timer.nsecsElapsed();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Builds the volume in `gui`'s volume under `root` and saves it; returns its
// volume file.
QString Build(VorlGui& gui, const QDir& root)
{
    Volume* volume = gui.GetVolume();
    volume->New(root.absolutePath());
    // Each half of the sections is timed in blocks: the ratio of the median
    // blocks is about 1 when every node costs the same, 3 when naming a node
    // looks at every node before it, and a busy moment of the machine spoils
    // one block rather than a half.
    // The processor time of each block is split into this program's own and
    // the kernel's, which creating and looking at entries in an ever larger
    // root directory takes.
    const int blocksPerHalf = std::clamp(sectionCount / 2, 1, 10);
    QList<double> blocks[2];
    QList<double> userBlocks[2];
    QList<double> systemBlocks[2];
    double halves[2] = {0, 0};
    QElapsedTimer timer;
    for (int block = 0; block < 2 * blocksPerHalf; ++block) {
        const int half = block / blocksPerHalf;
        const int halfBegin = half * sectionCount / 2;
        const int halfSize = (half + 1) * sectionCount / 2 - halfBegin;
        const int first = halfBegin + block % blocksPerHalf * halfSize / blocksPerHalf;
        const int end = halfBegin + (block % blocksPerHalf + 1) * halfSize / blocksPerHalf;
        const ThreadTimes before = TimesOfThread();
        timer.start();
        AddSections(volume, first, end);
        const double elapsed = double(timer.nsecsElapsed());
        const ThreadTimes after = TimesOfThread();
        blocks[half].append(elapsed);
        userBlocks[half].append(after.user - before.user);
        systemBlocks[half].append(after.system - before.system);
        halves[half] += elapsed;
    }
    std::printf("build: %.1f ms, then %.1f ms\n", halves[0] / 1e6, halves[1] / 1e6);
    const auto secondAgainstFirst = [](const QList<double>* values) {
        return SideBySide::Median(values[1]) / SideBySide::Median(values[0]);
    };
    std::printf("ratio build second half/first half: %.2f\n", secondAgainstFirst(blocks));
    std::printf("build processor time second half/first half: user %.2f, system %.2f\n", secondAgainstFirst(userBlocks),
                secondAgainstFirst(systemBlocks));
    const QString path = root.absoluteFilePath(QStringLiteral("bench.VorlXml"));
    UserDialogs::SetHandler([path](const UserDialogs::Request&) {
        UserDialogs::Answer answer;
        answer.path = path;
        return answer;
    });
    volume->Save();
    UserDialogs::SetHandler({});
    return path;
}

// A save after one change of the volume just built and saved, every node
// loaded as after a build or an import, against parsing its volume file. The
// change is one run recorded on one slice, what a tool that finished on a
// slice leaves: it makes an existing node differ from its file among many
// loaded nodes that do not. Each sample changes another slice, so that every
// save has something to write.
void SaveAfterOneChangeAgainstParse(Volume* volume, const QString& path)
{
    QList<double> ratios;
    int elements = 0;
    for (int sample = 0; sample < samples; ++sample) {
        Section* section = volume->sections.at((sample * 2 + 1) * volume->sections.size() / (samples * 2));
        section->slices.at(sample % slicesPerSection)->RecordRun(AliasType(3, 1), {{QStringLiteral("C01"), {}}});
        const QByteArray bytes = ReadAll(path);
        qint64 save = 0;
        qint64 parse = 0;
        SideBySide::InTurns(
            sample, [&]() { save = TimedSave(volume); }, [&]() { parse = TimedParse(bytes, &elements); });
        ratios.append(double(save) / double(parse));
        std::printf("save after one change of a built volume: %.1f ms, parse: %.1f ms\n", save / 1e6, parse / 1e6);
    }
    std::printf("ratio save after one change of a built volume/parse: %.2f\n", SideBySide::Median(ratios));
}

int UnreadNodes(Volume* volume)
{
    int unread = 0;
    for (const Section* section : std::as_const(volume->sections)) {
        unread += section->loaded ? 0 : 1;
        for (const Slice* slice : section->slices)
            unread += slice->loaded ? 0 : 1;
    }
    return unread;
}

// Every file under `root` with its path and size.
std::vector<std::pair<QString, qint64>> FilesUnder(const QDir& root)
{
    std::vector<std::pair<QString, qint64>> files;
    QDirIterator it(root.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        files.emplace_back(root.relativeFilePath(file.absoluteFilePath()), file.size());
    }
    return files;
}

// Puts on disk what the file system holding `directory` has pending, so that
// a timed sync that follows pays for nothing done before it.
void SyncFileSystem(const QDir& directory)
{
    const int descriptor = ::open(QFile::encodeName(directory.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    ::syncfs(descriptor);
    ::close(descriptor);
}

// The first save of a new volume against writing the same files, same names
// and sizes, into directories that exist, with one sync of the file system at
// the end; the median of the ratios of samples taken in turns. Every sample
// saves a volume built afresh, outside the timed part, in a directory of its
// own: a save writes only what changed, so saving a volume again is no
// first save. What either side removes or makes before its timed part is put
// on disk before it too.
void FirstSaveAgainstPlainWrites(const QDir& root)
{
    const QDir plainRoot(root.absoluteFilePath(QStringLiteral("plain")));
    VorlGui gui;
    Volume* volume = gui.GetVolume();
    std::vector<std::pair<QString, qint64>> files;
    QByteArray filler;
    const auto plainWrite = [&]() {
        for (const auto& file : files)
            QFile::remove(plainRoot.absoluteFilePath(file.first));
        SyncFileSystem(plainRoot);
        QElapsedTimer timer;
        timer.start();
        for (const auto& file : files) {
            const int fd = ::open(QFile::encodeName(plainRoot.absoluteFilePath(file.first)).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, filler.constData(), size_t(file.second)) != file.second)
                std::printf("could not write %s\n", qPrintable(file.first));
            ::close(fd);
        }
        SyncFileSystem(plainRoot);
        return timer.nsecsElapsed();
    };
    QList<double> ratios;
    for (int sample = 0; sample < samples; ++sample) {
        const QDir volumeRoot(root.absoluteFilePath(QStringLiteral("firstsave%1").arg(sample + 1)));
        root.mkpath(volumeRoot.absolutePath());
        volume->New(volumeRoot.absolutePath());
        AddSections(volume, 0, sectionCount);
        volume->savePath = volumeRoot.absoluteFilePath(QStringLiteral("bench.VorlXml"));
        qint64 save = 0;
        qint64 plain = 0;
        // The plain side learns its files from the first save, which
        // therefore goes first.
        SideBySide::InTurns(
            sample,
            [&]() {
                SyncFileSystem(volumeRoot);
                save = TimedSave(volume);
                if (!files.empty())
                    return;
                files = FilesUnder(volumeRoot);
                qint64 largest = 0;
                for (const auto& file : files) {
                    plainRoot.mkpath(QFileInfo(plainRoot.absoluteFilePath(file.first)).absolutePath());
                    largest = std::max(largest, file.second);
                }
                filler = QByteArray(largest, 'x');
            },
            [&]() { plain = plainWrite(); });
        ratios.append(double(save) / double(plain));
        std::printf("first save: %.1f ms, write with one sync: %.1f ms\n", save / 1e6, plain / 1e6);
        // Cleared from the volume first: its directories go next.
        volume->Clear();
        QDir(volumeRoot).removeRecursively();
    }
    std::printf("ratio first save/write with one sync: %.2f\n", SideBySide::Median(ratios));
}

qint64 TimedOpen(Volume* volume, const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    volume->OpenVolume(path);
    return timer.nsecsElapsed();
}

// Opening against parsing, then saving one changed section against parsing,
// each the median of samples taken in turns. Every opening starts in a fresh
// workbench, as a user's would.
void OpenAndSaveAgainstParse(const QString& path)
{
    const QByteArray bytes = ReadAll(path);
    int elements = 0;
    QList<double> openRatios;
    for (int sample = 0; sample < samples; ++sample) {
        VorlGui gui;
        qint64 open = 0;
        qint64 parse = 0;
        SideBySide::InTurns(sample, [&]() { open = TimedOpen(gui.GetVolume(), path); },
                [&]() { parse = TimedParse(bytes, &elements); });
        openRatios.append(double(open) / double(parse));
        std::printf("open: %.1f ms, parse: %.1f ms\n", open / 1e6, parse / 1e6);
    }
    std::printf("ratio open/parse: %.2f\n", SideBySide::Median(openRatios));

    VorlGui gui;
    Volume* volume = gui.GetVolume();
    volume->OpenVolume(path);
    const int unreadAfterOpen = UnreadNodes(volume);
    Section* changed = volume->sections.at(sectionCount / 2);
    QList<double> saveRatios;
    for (int sample = 0; sample < samples; ++sample) {
        // A channel of its own per sample, so that every save has a change to write.
        changed->RecordRun(AliasType(3, 1), {{QStringLiteral("C%1").arg(sample + 1, 2, 10, QLatin1Char('0')), {}}});
        const QByteArray saved = ReadAll(path);
        qint64 save = 0;
        qint64 parse = 0;
        SideBySide::InTurns(
            sample, [&]() { save = TimedSave(volume); }, [&]() { parse = TimedParse(saved, &elements); });
        saveRatios.append(double(save) / double(parse));
        std::printf("save: %.1f ms, parse: %.1f ms\n", save / 1e6, parse / 1e6);
    }
    std::printf("nodes: %d, unread after open: %d, unread after save: %d, elements: %d\n",
                sectionCount * (slicesPerSection + 1), unreadAfterOpen, UnreadNodes(volume), elements);
    std::printf("ratio save/parse: %.2f\n", SideBySide::Median(saveRatios));
}

// Counts the paint events of the widget it watches.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Processes events until the watched widget has painted since the count was
// reset: the tree view lays out its rows before it paints them. False when no
// paint came within a minute.
bool ProcessUntilPainted(PaintCounter& counter)
{
    // Wakes the wait now and then, so that the deadline is looked at.
    QTimer wake;
    wake.start(50);
    const QDeadlineTimer deadline(60000);
    while (counter.paints == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return counter.paints > 0;
}

// Opening as a user sees it against parsing: the main window set up as every
// entry point sets it up and shown on the tab of its tree view, the events
// processed until the tree shows the volume, then the first edit, a new
// section, which takes the slice-name count that opening puts off, until the
// tree shows that too. Every opening starts in a fresh window, whose setting
// up is not timed.
void OpenWithTreeAgainstParse(const QString& path)
{
    const QByteArray bytes = ReadAll(path);
    int elements = 0;
    QList<double> ratios;
    for (int sample = 0; sample < samples; ++sample) {
        VorlGui gui;
        gui.Initialize();
        // The tab that holds the tree, as a user who looks at the tree has it.
        gui.tabWidget->setCurrentWidget(gui.advancedTab);
        PaintCounter counter;
        gui.sliceTreeView->viewport()->installEventFilter(&counter);
        gui.show();
        if (!ProcessUntilPainted(counter))
            std::printf("the tree view never painted\n");
        Volume* volume = gui.GetVolume();
        Section* added = nullptr;
        qint64 open = 0;
        qint64 parse = 0;
        SideBySide::InTurns(
            sample,
            [&]() {
                QElapsedTimer timer;
                timer.start();
                counter.paints = 0;
                volume->OpenVolume(path);
                const bool shown = ProcessUntilPainted(counter);
                counter.paints = 0;
                added = volume->CreateSection(QString());
                if (!shown || !ProcessUntilPainted(counter))
                    std::printf("the tree view never painted\n");
                open = timer.nsecsElapsed();
            },
            [&]() { parse = TimedParse(bytes, &elements); });
        // The next opening finds the root as this one found it.
        if (added)
            volume->RemoveSection(added, true);
        ratios.append(double(open) / double(parse));
        std::printf("open with tree: %.1f ms, parse: %.1f ms, rows: %d\n", open / 1e6, parse / 1e6,
                    volume->rowCount());
    }
    std::printf("ratio open with tree/parse: %.2f\n", SideBySide::Median(ratios));
}

// The peak resident memory of this process since it started. Not
// getrusage's ru_maxrss, which keeps across fork and exec the size of the
// process that started this one, here the one that built the volume.
double PeakMiB()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    }
    std::fclose(status);
    return double(kib) / 1024.0;
}

// Opens the volume at `path` in this process, which has done nothing else,
// and reports the peak memory.
int OpenForMemory(const QString& path)
{
    VorlGui gui;
    const double before = PeakMiB();
    if (!gui.GetVolume()->OpenVolume(path)) {
        std::printf("could not open %s\n", qPrintable(path));
        return 1;
    }
    std::printf("peak memory before opening: %.1f MiB\n", before);
    std::printf("peak memory opening: %.1f MiB\n", PeakMiB());
    return 0;
}

// Builds and saves a volume, then opens it in a fresh process of this
// program: what building took stays in this one.
int BuildThenOpenForMemory(const QString& program, const QDir& root)
{
    QString path;
    {
        VorlGui gui;
        path = Build(gui, root);
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(program, {QStringLiteral("--open-memory"), path});
    child.waitForFinished(-1);
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // The tree view is shown, on no screen unless one is asked for.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each line as it is measured, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication application(argc, argv);
    runMode = RUN_SELF_TEST;
    // The window reads the build's tool list, wherever the benchmark starts.
    pathToTools = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../Tools"));
    const QStringList arguments = application.arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first().toInt() > 0)
        sectionCount = arguments.first().toInt();
    const int memory = int(arguments.indexOf(QStringLiteral("--open-memory")));
    if (memory >= 0 && memory + 1 < arguments.size())
        return OpenForMemory(arguments.at(memory + 1));
    QTemporaryDir root;
    std::printf("generating %d sections x %d slices...\n", sectionCount, slicesPerSection);
    if (memory >= 0)
        return BuildThenOpenForMemory(application.applicationFilePath(), QDir(root.path()));
    QString path;
    {
        VorlGui gui;
        path = Build(gui, QDir(root.path()));
        SaveAfterOneChangeAgainstParse(gui.GetVolume(), path);
    }
    OpenAndSaveAgainstParse(path);
    OpenWithTreeAgainstParse(path);
    if (!arguments.contains(QStringLiteral("--skip-first-save")))
        FirstSaveAgainstPlainWrites(QDir(root.path()));
    return 0;
}
