// The importer's own cost: a file-name pattern import with Copy of generated
// tiles through the queue and the importer thread, against copying the same
// files with a plain loop.
#include "internaltools/internaltoolfactory.h"
#include "volume/volume.h"
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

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
    QTemporaryDir work;
    const QDir dir(work.path());
    dir.mkpath(QStringLiteral("source"));
    const QDir source(dir.filePath(QStringLiteral("source")));
    WriteTiles(source);

    auto* gui = new VorlGui;
    Volume* volume = gui->GetVolume();
    // Two rounds, each into fresh targets; the best of each side counts.
    qint64 plain = -1;
    qint64 imported = -1;
    for (int round = 0; round < 2; ++round) {
        const QString copies = QStringLiteral("copy%1").arg(round);
        const QString root = QStringLiteral("volume%1").arg(round);
        dir.mkpath(copies);
        dir.mkpath(root);
        const qint64 copied = PlainCopy(source, QDir(dir.filePath(copies)));
        volume->volumeDir = QDir(dir.filePath(root));
        volume->volumeOpen = true;
        const qint64 through = ThroughImporter(gui, source);
        plain = plain < 0 ? copied : std::min(plain, copied);
        imported = imported < 0 ? through : std::min(imported, through);
        volume->Clear();
    }
    std::printf("tiles: %d of %d bytes\n", tileCount, tileBytes);
    std::printf("import: %lld ms, copy: %lld ms\n", static_cast<long long>(imported), static_cast<long long>(plain));
    std::printf("ratio import/copy: %.3f\n", double(imported) / double(plain));
    delete gui;
    return 0;
}
