// The importer's own cost: a file-name pattern import with Copy of generated
// tiles through the queue and the importer thread, against copying the same
// files with a plain loop, in alternating samples. The measurement is taken
// twice: as the program runs, and in a second run of this benchmark with a
// preloaded library that makes every sync return at once on both sides, so
// that the disk's time to sync does not hide the importer's own.
// Usage: bench_import [samples]
#include "sidebyside.h"

#include "internaltools/internaltoolfactory.h"
#include "volume/volume.h"
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QProcess>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

#include <dlfcn.h>

namespace {

const int tileCount = 2000;
const int tilesPerSlice = 100;
const int tileBytes = 100 * 1024;

// Tile files of random bytes: Copy does not read them, and the tile size
// is given on the command line.
void WriteTiles(const QDir& dir)
{
    QByteArray content(tileBytes, Qt::Uninitialized);
    for (int i = 0; i < tileCount; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(content.data()), tileBytes / 4);
        QFile file(dir.filePath(QStringLiteral("tile_xy%1z%2c1.png").arg(i % tilesPerSlice + 1).arg(i / tilesPerSlice + 1)));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
}

qint64 PlainCopy(const QDir& source, const QDir& target)
{
    QElapsedTimer timer;
    timer.start();
    const QStringList names = source.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names)
        QFile::copy(source.filePath(name), target.filePath(name));
    return timer.elapsed();
}

qint64 ThroughImporter(VorlGui* gui, const QDir& source)
{
    QElapsedTimer timer;
    timer.start();
    gui->QueueFunction(CreateInternalTool(QStringLiteral("SmartImport")),
                       {QStringLiteral("-importDirs"), source.path(), QStringLiteral("-importType"),
                        QStringLiteral("Parse Filenames"), QStringLiteral("-imageSize"), QStringLiteral("320"),
                        QStringLiteral("320"), QStringLiteral("-numberX"), QStringLiteral("10")},
                       QStringLiteral("Import"), nullptr, {}, {}, -1);
    gui->RunQueue();
    while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    return timer.elapsed();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    runMode = RUN_SELF_TEST;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool withoutSyncs = arguments.contains(QStringLiteral("--without-syncs"));
    int samples = 5;
    for (const QString& argument : arguments) {
        if (argument.toInt() > 0)
            samples = argument.toInt();
    }
    if (withoutSyncs && !::dlsym(RTLD_DEFAULT, "vorl_bench_syncs_off")) {
        std::fprintf(stderr, "The library that takes out syncs is not loaded.\n");
        return 1;
    }
    QTemporaryDir work;
    const QDir dir(work.path());
    dir.mkpath(QStringLiteral("source"));
    const QDir source(dir.filePath(QStringLiteral("source")));
    WriteTiles(source);

    auto* gui = new VorlGui;
    Volume* volume = gui->GetVolume();
    // Each sample writes into fresh targets, removed once measured.
    int round = 0;
    const SideBySide result(
        samples,
        [&]() {
            const QString copies = dir.filePath(QStringLiteral("copy%1").arg(++round));
            dir.mkpath(copies);
            const qint64 copied = PlainCopy(source, QDir(copies));
            QDir(copies).removeRecursively();
            return copied;
        },
        [&]() {
            const QString root = dir.filePath(QStringLiteral("volume%1").arg(++round));
            dir.mkpath(root);
            volume->volumeDir = QDir(root);
            volume->volumeOpen = true;
            const qint64 through = ThroughImporter(gui, source);
            volume->Clear();
            QDir(root).removeRecursively();
            return through;
        });
    std::printf("tiles: %d of %d bytes\n", tileCount, tileBytes);
    delete gui;
    if (withoutSyncs) {
        std::printf("ratio import/copy without syncs: %.3f\n", result.MedianRatio());
        return 0;
    }
    result.Print("import/copy");
    std::printf("ratio import/copy: %.3f\n", result.MedianRatio());
    std::printf("without syncs:\n");
    std::fflush(stdout);

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NOSYNC_LIBRARY));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--without-syncs"), QString::number(samples)});
    run.waitForFinished(-1);
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
}
