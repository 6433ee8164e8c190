// The importer's own cost: a file-name pattern import with Copy of generated
// tiles through the queue and the importer thread, against the plainest copy
// of the same files into the same directories under the same names (open,
// copy inside the kernel, close: no temporary name, no rename; the
// directories made before the timed part), in alternating samples. The
// measurement is taken twice: as the program runs, and in a second run of
// this benchmark with a preloaded library that makes every sync return at
// once on both sides, so that the disk's time to sync does not hide the
// importer's own.
//
//   bench_import [tiles] [samples] [tile bytes]
//
// The importer's checks (the door's look at each source and target, its
// temporary name and rename) cost per file, the copy per byte: the ratio
// depends on the tile size. Without one, both are measured in turn, tiles of
// 100 KB and of 4 MB, and the last lines give the ratios of both; of the
// large tiles no more are taken than fill 512 MB, the source and one
// sample's copy lying on the disk at once.
//
// A sample takes well under a second at the default 2,000 tiles of 100 KB,
// and on a busy machine single samples range over a factor of ten: 21
// samples put the median ten samples away from either end.
#include "sidebyside.h"

#include "internaltools/internaltoolfactory.h"
#include "volume/volume.h"
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int tilesPerSlice = 100;
const int defaultTileBytes = 100 * 1024;
const int largeTileBytes = 4 * 1024 * 1024;
const qint64 largeTilesBytes = 512 * 1024 * 1024;

// Tile files of random bytes: Copy does not read them, and the tile size
// is given on the command line.
void WriteTiles(const QDir& dir, int tileCount, int tileBytes)
{
    QByteArray content(tileBytes, Qt::Uninitialized);
    for (int i = 0; i < tileCount; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(content.data()), tileBytes / 4);
        QFile file(dir.filePath(QStringLiteral("tile_xy%1z%2c1.png").arg(i % tilesPerSlice + 1).arg(i / tilesPerSlice + 1)));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
}

// The paths, relative to `root`, of the files under it whose names end in
// `suffix`, in name order.
QStringList FilesUnder(const QDir& root, const QString& suffix)
{
    QStringList files;
    QDirIterator it(root.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix))
            files.append(root.relativeFilePath(path));
    }
    files.sort();
    return files;
}

// What the plain side copies: each tile's source and the place, relative to
// the target root, where the importer put a tile.
struct PlainCopies
{
    QList<std::pair<QByteArray, QString>> copies;
    QStringList directories;
};

// Pairs the sources with the tiles one import wrote under `importRoot`. All
// tiles are of one size, so the pairing, by name order, costs what the
// importer's own does.
PlainCopies LearnCopies(const QDir& source, const QDir& importRoot)
{
    PlainCopies plain;
    const QStringList sources = source.entryList(QDir::Files, QDir::Name);
    const QStringList targets = FilesUnder(importRoot, QStringLiteral(".png"));
    if (sources.size() != targets.size())
        std::printf("the import wrote %lld tiles of %lld\n", static_cast<long long>(targets.size()),
                    static_cast<long long>(sources.size()));
    for (qsizetype i = 0; i < qMin(sources.size(), targets.size()); ++i) {
        plain.copies.append({QFile::encodeName(source.absoluteFilePath(sources.at(i))), targets.at(i)});
        const QString directory = QFileInfo(targets.at(i)).path();
        if (!plain.directories.contains(directory))
            plain.directories.append(directory);
    }
    return plain;
}

void PlainCopy(const PlainCopies& plain, const QDir& target)
{
    for (const auto& [source, relative] : plain.copies) {
        const int from = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        const int to = ::open(QFile::encodeName(target.filePath(relative)).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ssize_t bytes = 0;
        while (from >= 0 && to >= 0 && (bytes = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0)) > 0) {
        }
        if (from < 0 || to < 0 || bytes < 0)
            std::printf("could not copy to %s\n", qPrintable(relative));
        ::close(from);
        ::close(to);
    }
}

void ThroughImporter(VorlGui* gui, const QDir& source)
{
    gui->QueueFunction(CreateInternalTool(QStringLiteral("SmartImport")),
                       {QStringLiteral("-importDirs"), source.path(), QStringLiteral("-importType"),
                        QStringLiteral("Parse Filenames"), QStringLiteral("-imageSize"), QStringLiteral("320"),
                        QStringLiteral("320"), QStringLiteral("-numberX"), QStringLiteral("10")},
                       QStringLiteral("Import"), nullptr, {}, {}, -1);
    gui->RunQueue();
    while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
}

// The ratio of the import to the plain copy of `tileCount` tiles of
// `tileBytes` bytes, the median of `samples`, measured in this process as it
// runs.
double Measure(int tileCount, int tileBytes, int samples, bool withoutSyncs)
{
    QTemporaryDir work;
    const QDir dir(work.path());
    dir.mkpath(QStringLiteral("source"));
    const QDir source(dir.filePath(QStringLiteral("source")));
    WriteTiles(source, tileCount, tileBytes);

    auto* gui = new VorlGui;
    Volume* volume = gui->GetVolume();
    // The plain side copies where an import put its tiles: one import, not
    // timed, shows where.
    const QString firstRoot = dir.filePath(QStringLiteral("first"));
    dir.mkpath(firstRoot);
    volume->New(firstRoot);
    ThroughImporter(gui, source);
    const PlainCopies plain = LearnCopies(source, QDir(firstRoot));
    volume->Clear();
    QDir(firstRoot).removeRecursively();

    // Each sample writes into fresh targets, removed once measured.
    int round = 0;
    QString target;
    const SideBySide result(
        samples,
        {[&]() { PlainCopy(plain, QDir(target)); },
         [&]() {
             target = dir.filePath(QStringLiteral("copy%1").arg(++round));
             for (const QString& directory : plain.directories)
                 QDir(target).mkpath(directory);
         },
         [&]() { QDir(target).removeRecursively(); }},
        {[&]() { ThroughImporter(gui, source); },
         [&]() {
             target = dir.filePath(QStringLiteral("volume%1").arg(++round));
             dir.mkpath(target);
             volume->New(target);
         },
         [&]() {
             volume->Clear();
             QDir(target).removeRecursively();
         }});
    std::printf("tiles: %d of %d bytes, samples: %d\n", tileCount, tileBytes, samples);
    delete gui;
    const char* name = withoutSyncs ? "import/copy without syncs" : "import/copy";
    result.Print(name);
    std::printf("ratio %s: %.3f\n", name, result.MedianRatio());
    std::fflush(stdout);
    return result.MedianRatio();
}

// The same in a run of this benchmark whose syncs return at once; its lines
// are passed on. Returns its ratio, 0 when it gave none.
double MeasureWithoutSyncs(int tileCount, int tileBytes, int samples)
{
    std::printf("without syncs:\n");
    std::fflush(stdout);
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NOSYNC_LIBRARY));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--without-syncs"), QString::number(tileCount), QString::number(samples),
               QString::number(tileBytes)});
    double ratio = 0;
    const auto passOn = [&ratio](const QByteArray& line) {
        static const QByteArray ratioLine = QByteArrayLiteral("ratio import/copy without syncs: ");
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        if (line.startsWith(ratioLine))
            ratio = line.mid(ratioLine.size()).trimmed().toDouble();
    };
    // Line by line as they come: a run at many tiles is long.
    for (;;) {
        while (run.canReadLine())
            passOn(run.readLine());
        if (!run.waitForReadyRead(-1))
            break;
    }
    run.waitForFinished(-1);
    passOn(run.readAll());
    return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 ? ratio : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    runMode = RUN_SELF_TEST;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool withoutSyncs = arguments.contains(QStringLiteral("--without-syncs"));
    QList<int> numbers;
    for (const QString& argument : arguments) {
        if (argument.toInt() > 0)
            numbers.append(argument.toInt());
    }
    const int tileCount = numbers.value(0, 2000);
    const int samples = numbers.value(1, 21);
    if (withoutSyncs && !::dlsym(RTLD_DEFAULT, "vorl_bench_syncs_off")) {
        std::fprintf(stderr, "The library that takes out syncs is not loaded.\n");
        return 1;
    }
    if (withoutSyncs)
        return Measure(tileCount, numbers.value(2, defaultTileBytes), samples, true) > 0 ? 0 : 1;

    // The tile sizes measured, each with its number of tiles.
    QList<std::pair<int, int>> sizes;
    if (numbers.size() > 2) {
        sizes.append({numbers.at(2), tileCount});
    } else {
        sizes.append({defaultTileBytes, tileCount});
        sizes.append({largeTileBytes, int(qMin<qint64>(tileCount, largeTilesBytes / largeTileBytes))});
    }
    QStringList ratios;
    for (const auto& [tileBytes, count] : std::as_const(sizes)) {
        const double synced = Measure(count, tileBytes, samples, false);
        const double unsynced = MeasureWithoutSyncs(count, tileBytes, samples);
        ratios.append(QStringLiteral("tiles of %1 bytes: ratio import/copy %2, without syncs %3")
                          .arg(tileBytes)
                          .arg(synced, 0, 'f', 3)
                          .arg(unsynced, 0, 'f', 3));
    }
    for (const QString& line : std::as_const(ratios))
        std::printf("%s\n", qPrintable(line));
    return 0;
}
