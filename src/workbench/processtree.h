#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

// The processes of one task, found through /proc: the members of the task's
// process group, every process whose environment carries the task's mark
// (descendants that started their own session or group, orphans included),
// and all descendants of these.
class ProcessTree
{
public:
    // One process, named by its id and start time so that a reused id is
    // never mistaken for it.
    struct Member
    {
        pid_t pid = 0;
        pid_t parent = 0;
        quint64 startTime = 0;
        bool zombie = false;
    };

    // The environment variable that marks a task's processes.
    static const char* MarkName();

    ProcessTree() = default;
    // `group` is the leader's id; processes that started before `notBefore`
    // (a StartTimeNow taken before the leader started) are never members.
    ProcessTree(pid_t group, const QByteArray& mark, quint64 notBefore);

    // A start time no process starting from now on can be below. Taken from
    // the clock, so that starting a task costs no /proc read.
    static quint64 StartTimeNow();
    // The process `pid` as it is now; false when there is none.
    static bool Current(pid_t pid, Member* member);
    // The workbench's children as they are now: what its main thread
    // started, and the orphans it adopted, which the kernel hands to the
    // main thread.
    static QList<Member> OwnChildren();

    // Learns the leader's start time, so that walks count the leader even
    // once it has left its group or hides its mark. Only while the leader is
    // not yet reaped: its id cannot name another process then.
    void IdentifyLeader();

    QList<Member> Members() const;
    // False only when no member can be left: the group is empty and the
    // workbench has no child but the leaders of other tasks. Far cheaper
    // than Members.
    bool MayHaveMembers(const QList<pid_t>& otherLeaders) const;
    pid_t Group() const { return group; }

    // Sends `signal` to the member, unless it is gone or its id now names
    // another process.
    static void Signal(const Member& member, int signal);

private:
    pid_t group = 0;
    QByteArray mark;
    quint64 notBefore = 0;
    // 0 while the leader is not identified: then no process counts as the
    // leader by its id alone, since the id may have been reused.
    quint64 leaderStart = 0;
};
