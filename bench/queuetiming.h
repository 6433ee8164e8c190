#pragma once

#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// The workbench side of a benchmark: queues what `enqueue` adds and runs the
// queue until it is empty; returns the milliseconds taken.
inline qint64 TimeThroughQueue(VorlGui* gui, const std::function<void()>& enqueue)
{
    QElapsedTimer timer;
    timer.start();
    enqueue();
    gui->RunQueue();
    while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return timer.elapsed();
}
