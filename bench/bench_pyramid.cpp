// The pyramid of a slice built through the workbench's queue under the
// default budget, against the same convert commands run directly by a plain
// QProcess pool with the same parallelism, side by side in alternating order.
// Usage: bench_pyramid [images] [size] [samples]
#include "parallelprocesses.h"
#include "queuerun.h"
#include "sidebyside.h"
#include "internaltools/pyramidtool.h"
#include "tools/tool.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/runmode.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Each image gets one convert per level from 1 to 6, so the default 32 images give 32 × 6 = 192
// converts per direct run.
const int levels = 7;

// Queues one pyramid task on the slice for channel C01, saving to pyramid.dat under the slice's
// directory, inside the callback that RunThroughQueue is given.
void ThroughQueue(VorlGui* gui, ToolAlias* alias, Slice* slice)
{
    RunThroughQueue(gui, [&]() {
        gui->QueueFunction(new PyramidTool, {"-channels", "C01", "-save", "0001-0001/pyramid.dat"}, "pyramid", alias,
                           {slice}, {}, -1);
    });
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const int imageCount = argc > 1 ? QString(argv[1]).toInt() : 32;
    const int size = argc > 2 ? QString(argv[2]).toInt() : 2048;
    const int samples = argc > 3 ? QString(argv[3]).toInt() : 5;
    runMode = RUN_SELF_TEST;
    // The global level count is set to the same number the direct commands below are built for.
    downsampleLevels = levels;
    QTemporaryDir root;
    const QDir rootDir(root.path());

    auto* gui = new VorlGui;
    Volume* volume = gui->GetVolume();
    volume->volumeDir = rootDir;
    volume->volumeOpen = true;
    Volume::currentChannel = QStringLiteral("C01");
    Volume::currentDownsample = QStringLiteral("001");
    // The pyramid tool is registered under its kind with one thread, and its alias is what the
    // queued task runs under.
    auto* tool = new Tool(Tool::BUILD_PYRAMID);
    tool->numberOfThreads = 1;
    Tool::toolList.insert(Tool::BUILD_PYRAMID, tool);

    // The section and slice are built in memory and marked loaded, with their directories made by
    // hand, instead of being opened from a volume file.
    auto* section = new Section(QStringLiteral("0001"));
    rootDir.mkpath(QStringLiteral("0001"));
    section->mosaicDir = rootDir.absoluteFilePath(QStringLiteral("0001"));
    section->rootDir = rootDir.absolutePath();
    section->savePath = rootDir.absoluteFilePath(QStringLiteral("0001/0001.SectionXml"));
    section->loaded = true;
    volume->sections.append(section);
    rootDir.mkpath(QStringLiteral("0001-0001/C01/001"));
    auto* slice = new Slice(QStringLiteral("0001-0001"));
    slice->SetDirectory(QFileInfo(rootDir.absoluteFilePath(QStringLiteral("0001-0001"))));
    slice->loaded = true;
    slice->parent = section;
    section->slices.append(slice);
    slice->AddValidDirectories(QStringLiteral("C01"), {QStringLiteral("001")});

    // Images with some structure, so that resizing does real work.
    const QDir full(rootDir.absoluteFilePath(QStringLiteral("0001-0001/C01/001")));
    // Each command is the argument list of one convert: resize by the level's percentage from the
    // full-size image to its place under direct.
    QList<QStringList> commands;
    for (int i = 0; i < imageCount; ++i) {
        QImage image(size, size, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.fillRect(image.rect(), QLinearGradient(0, 0, size, size));
        // 64 coloured squares whose x offset moves with the image index, so each image differs
        // from the others.
        for (int j = 0; j < 64; ++j)
            painter.fillRect((j * 97 + i * 13) % size, (j * 61) % size, size / 16, size / 16, QColor::fromHsv(j * 5, 200, 200));
        painter.end();
        // A three-digit zero-padded name, e.g. index 7 gives image007.png.
        const QString name = QStringLiteral("image%1.png").arg(i, 3, 10, QLatin1Char('0'));
        image.save(full.absoluteFilePath(name));
        for (int level = 1; level < levels; ++level) {
            const QString target = rootDir.absoluteFilePath(QStringLiteral("direct/%1/%2").arg(PyramidTool::LevelName(level), name));
            // The level directory is made once per command; making one that exists changes
            // nothing.
            rootDir.mkpath(QFileInfo(target).absolutePath());
            commands.append({QStringLiteral("-resize"), PyramidTool::Percentage(level), full.absoluteFilePath(name), target});
        }
    }

    // The queue's budget sets the direct pool's parallelism, so both sides run as many converts at
    // once.
    const int budget = QueuedTask::Budget();
    std::printf("images: %d of %d x %d, levels: %d, converts per run: %lld, budget: %d, samples: %d\n", imageCount,
                size, size, levels, static_cast<long long>(commands.size()), budget, samples);
    // The direct pool is the first side and the queue the second, and the median ratio is printed
    // as pyramid/direct.
    const SideBySide result(
        samples, {[&]() { RunInParallel(QStringLiteral("convert"), commands, QDir::currentPath(), budget); }},
        {[&]() { ThroughQueue(gui, tool->GetAlias(0), slice); }});
    result.Print("pyramid/direct");
    std::printf("ratio pyramid/direct: %.3f\n", result.MedianRatio());
    delete gui;
    return 0;
}
