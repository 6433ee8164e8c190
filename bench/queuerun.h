#pragma once

#include "workbench/vorlgui.h"

#include <QCoreApplication>

#include <functional>

// The workbench side of a benchmark: queues what `enqueue` adds and runs the
// queue until it is empty.
inline void RunThroughQueue(VorlGui* gui, const std::function<void()>& enqueue)
{
    enqueue();
    gui->RunQueue();
    while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
