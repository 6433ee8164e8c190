#pragma once

// Waiting for the window's batch of tasks, and the report it, or any other
// operation, leaves for the event loop.
#include "workbench/reportboundary.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

// Processes events until nothing is queued or runs; false on time-out.
inline bool WaitForBatch(VorlGui* gui)
{
    QElapsedTimer timer;
    timer.start();
    while (gui->HasTasks()) {
        if (timer.hasExpired(60000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The report a finished batch left for the event loop, empty when none.
inline QString PendingReport()
{
    try {
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        return text;
    }
    return QString();
}
