#pragma once

#include <QList>

#include <sys/types.h>

// Reaps the orphans the workbench adopted (see ProcessGroup::AdoptOrphans)
// once they have ended: what a task left running, and what the programs
// that open the documentation or an image start and leave (xdg-open, a
// browser's helpers). Without it each stays a zombie for the life of the
// workbench.
//
// A child that a QProcess started is left to that QProcess, which reads its
// exit status: taking it first would turn a task's success into a crash. The
// QProcess holds a pidfd of its child until it has reaped it; an adopted
// orphan has none in the workbench.
namespace OrphanReaper {

// Reaps the adopted children of the main thread that have ended; returns
// their ids. Called on the main thread: the QProcesses that started its
// other children live there, so none of them reaps while this looks.
QList<pid_t> ReapEnded();

// Reaps from the event loop of the main thread from now on. Later calls
// change nothing.
void Start();

} // namespace OrphanReaper
