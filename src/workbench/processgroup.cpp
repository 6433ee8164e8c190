#include "workbench/processgroup.h"

#include "workbench/processtree.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <sys/prctl.h>
#include <unistd.h>

void ProcessGroup::AdoptOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void ProcessGroup::StartInOwnGroup(QProcess* process, const QByteArray& mark)
{
    QProcessEnvironment environment = process->processEnvironment();
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ProcessTree::MarkName()), QString::fromLatin1(mark));
    process->setProcessEnvironment(environment);
    process->setChildProcessModifier([]() { ::setpgid(0, 0); });
}
