#include "workbench/orphanreaper.h"

#include "workbench/processtree.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An ended orphan waits this long at most; a sweep with nothing ended costs
// one read of the main thread's list of children.
const int sweepInterval = 1000;

// The process that the open pidfd `fd` names, or 0 when `fd` is no pidfd.
pid_t PidfdProcess(int fdDirectory, int fdinfoDirectory, const char* fd)
{
    char target[64];
    const ssize_t length = ::readlinkat(fdDirectory, fd, target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    if (qstrcmp(target, "anon_inode:[pidfd]") != 0)
        return 0;
    const int info = ::openat(fdinfoDirectory, fd, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return 0;
    char buffer[1024];
    const ssize_t got = ::read(info, buffer, sizeof buffer - 1);
    ::close(info);
    if (got <= 0)
        return 0;
    const QByteArray text(buffer, int(got));
    const int field = text.indexOf("\nPid:");
    if (field < 0)
        return 0;
    const int end = text.indexOf('\n', field + 1);
    return pid_t(text.mid(field + 5, end < 0 ? -1 : end - field - 5).trimmed().toLong());
}

// The children whose end a QProcess of this process waits for: those its
// open pidfds name. False when the open descriptors cannot be read: then
// no child is known to be free.
bool AwaitedChildren(QSet<pid_t>* awaited)
{
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return false;
    const int fdinfo = ::open("/proc/self/fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdinfo < 0) {
        ::closedir(fds);
        return false;
    }
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        if (const pid_t pid = PidfdProcess(::dirfd(fds), fdinfo, entry->d_name); pid > 0)
            awaited->insert(pid);
    }
    ::close(fdinfo);
    ::closedir(fds);
    return true;
}

} // namespace

QList<pid_t> OrphanReaper::ReapEnded()
{
    QList<pid_t> ended;
    for (const ProcessTree::Member& child : ProcessTree::OwnChildren()) {
        if (child.zombie)
            ended.append(child.pid);
    }
    QList<pid_t> reaped;
    QSet<pid_t> awaited;
    if (ended.isEmpty() || !AwaitedChildren(&awaited))
        return reaped;
    // A zombie stays this process's child until reaped here: its id names
    // no other process meanwhile.
    for (const pid_t pid : std::as_const(ended)) {
        if (!awaited.contains(pid) && ::waitpid(pid, nullptr, WNOHANG) == pid)
            reaped.append(pid);
    }
    return reaped;
}

void OrphanReaper::Start()
{
    static QPointer<QTimer> sweeps;
    if (sweeps || !QCoreApplication::instance())
        return;
    sweeps = new QTimer(QCoreApplication::instance());
    QObject::connect(sweeps, &QTimer::timeout, sweeps, []() { ReapEnded(); });
    sweeps->start(sweepInterval);
}
