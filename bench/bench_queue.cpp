// Dispatch overhead of the task queue: the same trivial processes started
// through the queue under the default budget and by a plain QProcess loop
// with the same parallelism.
#include "parallelprocesses.h"
#include "queuetiming.h"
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
#include <functional>

namespace {

const int taskCount = 2000;

qint64 ThroughQueue(VorlGui* gui, Tool* tool, const QString& program)
{
    return TimeThroughQueue(gui, [&]() {
        for (int i = 0; i < taskCount; ++i)
            gui->QueueProcess(program, {}, QStringLiteral("true"), tool->GetAlias(0), {}, {});
    });
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    runMode = RUN_SELF_TEST;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("true"));
    QTemporaryDir root;

    auto* gui = new VorlGui;
    gui->GetVolume()->volumeDir = QDir(root.path());
    gui->GetVolume()->volumeOpen = true;
    auto* tool = new Tool(1);
    tool->numberOfThreads = 1;
    Tool::toolList.insert(1, tool);

    const qint64 plain = RunInParallel(program, QList<QStringList>(taskCount), root.path(), QueuedTask::Budget());
    const qint64 queued = ThroughQueue(gui, tool, program);
    std::printf("tasks: %d, budget: %d\n", taskCount, QueuedTask::Budget());
    std::printf("queue: %lld ms, plain: %lld ms\n", static_cast<long long>(queued), static_cast<long long>(plain));
    std::printf("ratio queue/plain: %.3f\n", double(queued) / double(plain));
    delete gui;
    return 0;
}
