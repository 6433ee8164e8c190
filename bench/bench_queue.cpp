// Dispatch overhead of the task queue: the same trivial processes started
// through the queue under the default budget and by a plain QProcess loop
// with the same parallelism, side by side in alternating order.
// Usage: bench_queue [tasks per sample] [samples]
#include "parallelprocesses.h"
#include "queuerun.h"
#include "sidebyside.h"
#include "tools/tool.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const int taskCount = argc > 1 ? QString(argv[1]).toInt() : 500;
    const int samples = argc > 2 ? QString(argv[2]).toInt() : 7;
    runMode = RUN_SELF_TEST;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("true"));
    QTemporaryDir root;

    auto* gui = new VorlGui;
    gui->GetVolume()->volumeDir = QDir(root.path());
    gui->GetVolume()->volumeOpen = true;
    auto* tool = new Tool(1);
    tool->numberOfThreads = 1;
    Tool::toolList.insert(1, tool);

    std::printf("tasks per sample: %d, samples: %d, budget: %d\n", taskCount, samples, QueuedTask::Budget());
    const SideBySide result(
        samples, {[&]() { RunInParallel(program, QList<QStringList>(taskCount), root.path(), QueuedTask::Budget()); }},
        {[&]() {
            RunThroughQueue(gui, [&]() {
                for (int i = 0; i < taskCount; ++i)
                    gui->QueueProcess(program, {}, QStringLiteral("true"), tool->GetAlias(0), {}, {});
            });
        }});
    result.Print("queue/plain");
    delete gui;
    return 0;
}
