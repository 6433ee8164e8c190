#include "workbench/processgroup.h"

#include <QProcess>

#include <signal.h>
#include <unistd.h>

void ProcessGroup::StartInOwnGroup(QProcess* process)
{
    process->setChildProcessModifier([]() { ::setpgid(0, 0); });
}

void ProcessGroup::Kill(QProcess* process, int waitMilliseconds)
{
    const qint64 leader = process->processId();
    if (leader <= 0)
        return;
    const pid_t group = pid_t(leader);
    ::kill(-group, SIGTERM);
    if (!process->waitForFinished(2000)) {
        ::kill(-group, SIGKILL);
        process->waitForFinished(waitMilliseconds);
    }
    // Children that ignored the request outlive their leader otherwise.
    ::kill(-group, SIGKILL);
}
