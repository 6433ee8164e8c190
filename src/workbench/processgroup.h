#pragma once

class QProcess;

// A task's process and everything it starts form one process group, so that
// cancelling a task ends its whole tree.
namespace ProcessGroup {

// Makes the process leader of a new group when it starts.
void StartInOwnGroup(QProcess* process);

// Asks the whole group to terminate, then kills what is left after a short
// grace; waits for the leader up to `waitMilliseconds`.
void Kill(QProcess* process, int waitMilliseconds);

} // namespace ProcessGroup
