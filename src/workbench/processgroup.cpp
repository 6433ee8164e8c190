#include "workbench/processgroup.h"

#include "workbench/orphanreaper.h"
#include "workbench/processtree.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <vector>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The environment this process has now. Reading it into a
// QProcessEnvironment cost more than starting a task, so it is read again
// only when a variable changed since the last call: a change puts a new
// string in the list (setenv never writes over the old one), so the list of
// string addresses tells. Called on the GUI thread only.
QProcessEnvironment CurrentEnvironment()
{
    static std::vector<const char*> read;
    static QProcessEnvironment environment;
    std::vector<const char*> now;
    for (char** variable = environ; *variable; ++variable)
        now.push_back(*variable);
    if (now != read || environment.isEmpty()) {
        environment = QProcessEnvironment::systemEnvironment();
        read = std::move(now);
    }
    return environment;
}

} // namespace

void ProcessGroup::AdoptOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    OrphanReaper::Start();
}

void ProcessGroup::StartInOwnGroup(QProcess* process, const QByteArray& mark, int directory)
{
    QProcessEnvironment environment = process->processEnvironment();
    if (environment.isEmpty())
        environment = CurrentEnvironment();
    environment.insert(QString::fromLatin1(ProcessTree::MarkName()), QString::fromLatin1(mark));
    process->setProcessEnvironment(environment);
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: system calls only.
    process->setChildProcessModifier([parent, directory]() {
        ::setpgid(0, 0);
        // After the working directory by name, which this replaces.
        if (directory >= 0 && ::fchdir(directory) != 0)
            ::_exit(127);
        // A workbench killed outright takes the process with it. The signal
        // follows the thread that started the process, the GUI thread, which
        // lives as long as the workbench.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the line above has handed the process
        // to another already, and no signal will come.
        if (::getppid() != parent)
            ::_exit(127);
    });
}
