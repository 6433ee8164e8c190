#include "workbench/processtree.h"

#include "door/procfiles.h"

#include <QHash>
#include <QSet>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The children of the workbench's main thread. Read after every task, so
// the file stays open: finding it in /proc costs more than reading it.
bool ReadOwnChildren(QByteArray* content)
{
    static const int fd = []() {
        const QByteArray path = ProcFiles::Path(::getpid(), "task/") + QByteArray::number(::getpid()) + "/children";
        return ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    }();
    return fd >= 0 && ProcFiles::ReadFromStart(fd, content);
}

// The ids `ReadOwnChildren` lists; false when the list cannot be read.
bool OwnChildIds(QList<pid_t>* ids)
{
    QByteArray children;
    if (!ReadOwnChildren(&children))
        return false;
    for (const QByteArray& child : children.split(' ')) {
        const pid_t pid = pid_t(child.trimmed().toLong());
        if (pid > 0)
            ids->append(pid);
    }
    return true;
}

// The numeric entries of a /proc directory.
QList<pid_t> Numbers(const char* path)
{
    QList<pid_t> numbers;
    DIR* dir = ::opendir(path);
    if (!dir)
        return numbers;
    while (const dirent* entry = ::readdir(dir)) {
        bool number = false;
        const pid_t value = pid_t(QByteArray(entry->d_name).toLong(&number));
        if (number && value > 0)
            numbers.append(value);
    }
    ::closedir(dir);
    return numbers;
}

struct Stat
{
    ProcessTree::Member member;
    pid_t group = 0;
};

// What /proc says of process `pid`, as the walks keep it.
bool ReadStat(pid_t pid, Stat* stat)
{
    ProcFiles::Stat read;
    if (!ProcFiles::ReadStat(pid, &read))
        return false;
    stat->member = {pid, read.parent, read.startTime, read.zombie};
    stat->group = read.group;
    return true;
}

bool CarriesMark(pid_t pid, const QByteArray& entry)
{
    QByteArray variables;
    return ProcFiles::Read(ProcFiles::Path(pid, "environ"), &variables) && variables.split('\0').contains(entry);
}

} // namespace

const char* ProcessTree::MarkName()
{
    return "VORL_TASK";
}

ProcessTree::ProcessTree(pid_t group, const QByteArray& mark, quint64 notBefore)
    : group(group), mark(mark), notBefore(notBefore)
{
}

quint64 ProcessTree::StartTimeNow()
{
    // /proc gives start times in clock ticks of the boot-time clock, rounded
    // down; one tick less absorbs the rounding.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const quint64 ticksPerSecond = quint64(::sysconf(_SC_CLK_TCK));
    const quint64 ticks = quint64(now.tv_sec) * ticksPerSecond + quint64(now.tv_nsec) * ticksPerSecond / 1000000000u;
    return ticks > 0 ? ticks - 1 : 0;
}

void ProcessTree::IdentifyLeader()
{
    Member leader;
    if (group > 0 && Current(group, &leader) && leader.startTime >= notBefore)
        leaderStart = leader.startTime;
}

bool ProcessTree::Current(pid_t pid, Member* member)
{
    Stat stat;
    if (!ReadStat(pid, &stat))
        return false;
    *member = stat.member;
    return true;
}

QList<ProcessTree::Member> ProcessTree::Members() const
{
    QList<Member> members;
    if (group <= 0)
        return members;
    const QByteArray entry = QByteArray(MarkName()) + '=' + mark;
    const pid_t self = ::getpid();
    QList<Stat> candidates;
    QMultiHash<pid_t, int> childrenOf;
    for (const pid_t pid : Numbers("/proc")) {
        Stat stat;
        // A member starts after its leader; older processes are never read further.
        if (pid == self || !ReadStat(pid, &stat) || stat.member.startTime < notBefore)
            continue;
        childrenOf.insert(stat.member.parent, int(candidates.size()));
        candidates.append(stat);
    }
    QSet<pid_t> found;
    QList<int> pending;
    for (int i = 0; i < candidates.size(); ++i) {
        const Stat& stat = candidates.at(i);
        // The leader is known by its id and start time, so that its id, once
        // free and reused, never names a member.
        const bool leader = leaderStart != 0 && stat.member.pid == group && stat.member.startTime == leaderStart;
        const bool seed = stat.group == group || leader
                          || (!mark.isEmpty() && !stat.member.zombie && CarriesMark(stat.member.pid, entry));
        if (seed)
            pending.append(i);
    }
    while (!pending.isEmpty()) {
        const Stat& stat = candidates.at(pending.takeLast());
        if (found.contains(stat.member.pid))
            continue;
        found.insert(stat.member.pid);
        members.append(stat.member);
        const QList<int> children = childrenOf.values(stat.member.pid);
        pending.append(children);
    }
    return members;
}

bool ProcessTree::MayHaveMembers(const QList<pid_t>& otherLeaders) const
{
    if (group <= 0)
        return false;
    if (::kill(-group, 0) == 0 || errno != ESRCH)
        return true;
    // Whatever left the group and outlived its parents is a child of the
    // workbench, which adopts orphans. The kernel hands them to its main
    // thread, which also starts the tasks.
    QList<pid_t> children;
    if (!OwnChildIds(&children))
        return true;
    for (const pid_t pid : std::as_const(children)) {
        if (!otherLeaders.contains(pid))
            return true;
    }
    return false;
}

QList<ProcessTree::Member> ProcessTree::OwnChildren()
{
    QList<pid_t> ids;
    QList<Member> children;
    OwnChildIds(&ids);
    for (const pid_t pid : std::as_const(ids)) {
        Member child;
        if (Current(pid, &child))
            children.append(child);
    }
    return children;
}

void ProcessTree::Signal(const Member& member, int signal)
{
    Member now;
    if (member.pid > 1 && Current(member.pid, &now) && now.startTime == member.startTime)
        ::kill(member.pid, signal);
}
