/*
 * Routes reports caught at event-loop boundaries. In the interactive mode they are shown at once;
 * otherwise they are queued under a mutex until a self-test processes events and rethrows the
 * oldest one.
 */
#include "workbench/reportboundary.h"

#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace {

QMutex pendingMutex;
QStringList pending;

} // namespace

void ReportBoundary::Deliver(const QString& text)
{
    if (runMode == RUN_NORMAL) {
        try {
            VorlGui::ShowMessage(nullptr, QCoreApplication::translate("VorlGui", "Error"), text);
        } catch (const QString&) {
            // The run mode changed under us; the report has nowhere left to go.
        }
        return;
    }
    QMutexLocker locker(&pendingMutex);
    pending.append(text);
}

bool ReportBoundary::HasPending()
{
    QMutexLocker locker(&pendingMutex);
    return !pending.isEmpty();
}

void ReportBoundary::RethrowPending()
{
    QString text;
    {
        QMutexLocker locker(&pendingMutex);
        if (pending.isEmpty())
            return;
        // The report is taken out under the lock and thrown once the lock's scope has ended, so
        // each pending report is thrown once, oldest first.
        text = pending.takeFirst();
    }
    throw text;
}

void ReportBoundary::ClearPending()
{
    QMutexLocker locker(&pendingMutex);
    pending.clear();
}

void ReportBoundary::ProcessEvents(int milliseconds)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
    // Events handled here may deliver reports, and rethrowing right after fails the caller's test
    // with the first of them.
    RethrowPending();
}
