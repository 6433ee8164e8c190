#pragma once

#include <QObject>
#include <QString>
#include <exception>

// Qt does not let an exception cross its event loop, yet reports travel as
// thrown QStrings. Every slot that the event loop calls runs its work through
// Guard: in run mode 0 a thrown report is shown to the user; in the self-test
// modes it is kept as pending, and the self-test rethrows it (the same text)
// once it has processed events, so the test case fails with that text.
namespace ReportBoundary {

// Takes a report caught at an event-loop boundary.
void Deliver(const QString& text);

bool HasPending();
// Throws the oldest pending report, if any.
void RethrowPending();
void ClearPending();

// Processes events for up to `milliseconds`, then rethrows a pending report.
void ProcessEvents(int milliseconds);

template <typename Work>
void Guard(Work&& work)
{
    try {
        work();
    } catch (const QString& text) {
        Deliver(text);
    } catch (const std::exception& e) {
        Deliver(QString::fromLocal8Bit(e.what()));
    }
}

// Connects a signal to `work`, run inside Guard, ignoring the signal's
// arguments.
template <typename Sender, typename Signal, typename Work>
QMetaObject::Connection ConnectGuarded(const Sender* sender, Signal signal, const QObject* context, Work work)
{
    return QObject::connect(sender, signal, context, [work]() { Guard(work); });
}

} // namespace ReportBoundary
