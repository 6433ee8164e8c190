#pragma once

#include <QByteArray>

class QProcess;

// A task's process and everything it starts form one process group, and
// carry the task's mark in their environment, so that ending a task finds
// its whole tree (see ProcessTree).
namespace ProcessGroup {

// Makes the workbench the reaper of orphans that its tasks and the programs
// it opens leave behind, and reaps them once ended (see OrphanReaper), from
// the event loop of the main thread. Called before tasks start.
void AdoptOrphans();

// Makes the process leader of a new group when it starts, ends it when the
// starting process ends, and marks its environment with `mark`. With a
// `directory` descriptor the process starts in that directory, whatever its
// path leads to by then; the descriptor must stay open until the start. Call
// it on the thread that lives as long as the process (the GUI thread).
void StartInOwnGroup(QProcess* process, const QByteArray& mark, int directory = -1);

} // namespace ProcessGroup
