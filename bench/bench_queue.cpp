// Dispatch overhead of the task queue: the same trivial processes started
// through the queue under the default budget and by a plain QProcess loop
// with the same parallelism, side by side in alternating order. Measured on
// a small volume with no volume file, then on a saved volume of many
// sections, whose file every task looks at as it starts and as it ends: that
// look must not grow with the volume. Both are opened as a window opens
// them, holding the volume's write lock.
// Usage: bench_queue [tasks per sample] [samples] [sections of the large volume]
#include "parallelprocesses.h"
#include "queuerun.h"
#include "sidebyside.h"
#include "tools/tool.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const int slicesPerSection = 10;

// The queue against the plain loop on the volume `gui` holds now.
void QueueAgainstPlain(VorlGui* gui, Tool* tool, const QString& program, const QString& directory, int taskCount,
                       int samples, const char* name)
{
    const SideBySide result(
        samples, {[&]() { RunInParallel(program, QList<QStringList>(taskCount), directory, QueuedTask::Budget()); }},
        {[&]() {
            RunThroughQueue(gui, [&]() {
                for (int i = 0; i < taskCount; ++i)
                    gui->QueueProcess(program, {}, QStringLiteral("true"), tool->GetAlias(0), {}, {});
            });
        }});
    result.Print(name);
}

// A volume of `sections` sections in `root`, each with its slices and one
// run on each slice, saved to its volume file.
void BuildSaved(Volume* volume, const QDir& root, int sections)
{
    volume->New(root.absolutePath());
    for (int s = 0; s < sections; ++s) {
        Section* section = volume->CreateSection(QString());
        for (int i = 0; i < slicesPerSection; ++i)
            volume->CreateSlice(section, QString())->RecordRun(AliasType(2, 1), {{QStringLiteral("C01"), {}}});
    }
    volume->savePath = root.absoluteFilePath(QStringLiteral("bench.VorlXml"));
    volume->Save();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const int taskCount = argc > 1 ? QString(argv[1]).toInt() : 500;
    const int samples = argc > 2 ? QString(argv[2]).toInt() : 7;
    const int largeSections = argc > 3 ? QString(argv[3]).toInt() : 8000;
    runMode = RUN_SELF_TEST;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("true"));
    QTemporaryDir root;

    auto* gui = new VorlGui;
    // Opened as a window opens a volume, which takes its write lock.
    gui->GetVolume()->New(root.path());
    auto* tool = new Tool(1);
    tool->numberOfThreads = 1;
    Tool::toolList.insert(1, tool);

    std::printf("tasks per sample: %d, samples: %d, budget: %d\n", taskCount, samples, QueuedTask::Budget());
    QueueAgainstPlain(gui, tool, program, root.path(), taskCount, samples, "queue/plain");

    const QDir largeRoot(root.filePath(QStringLiteral("large")));
    largeRoot.mkpath(QStringLiteral("."));
    BuildSaved(gui->GetVolume(), largeRoot, largeSections);
    std::printf("volume of %d sections, volume file of %lld bytes\n", largeSections,
                static_cast<long long>(QFileInfo(gui->GetVolume()->savePath).size()));
    QueueAgainstPlain(gui, tool, program, largeRoot.absolutePath(), taskCount, samples, "queue/plain, large volume");
    delete gui;
    return 0;
}
