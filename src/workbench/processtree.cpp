#include "workbench/processtree.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <signal.h>
#include <unistd.h>

namespace {

struct Stat
{
    ProcessTree::Member member;
    pid_t group = 0;
};

// Fields of /proc/<pid>/stat after the command name, which may itself hold
// blanks and parentheses.
bool ReadStat(pid_t pid, Stat* stat)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readAll();
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // state ppid pgrp session ... starttime is the 20th field after the name.
    if (fields.size() < 20)
        return false;
    stat->member.pid = pid;
    stat->member.zombie = fields.at(0) == "Z";
    stat->member.parent = pid_t(fields.at(1).toLong());
    stat->group = pid_t(fields.at(2).toLong());
    stat->member.startTime = fields.at(19).toULongLong();
    return true;
}

bool CarriesMark(pid_t pid, const QByteArray& entry)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> variables = file.readAll().split('\0');
    return variables.contains(entry);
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
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool number = false;
        const pid_t pid = pid_t(name.toLong(&number));
        Stat stat;
        // A member starts after its leader; older processes are never read further.
        if (!number || pid == self || !ReadStat(pid, &stat) || stat.member.startTime < notBefore)
            continue;
        childrenOf.insert(stat.member.parent, int(candidates.size()));
        candidates.append(stat);
    }
    QSet<pid_t> found;
    QList<int> pending;
    for (int i = 0; i < candidates.size(); ++i) {
        const Stat& stat = candidates.at(i);
        const bool seed = stat.group == group || stat.member.pid == group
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

void ProcessTree::Signal(const Member& member, int signal)
{
    Member now;
    if (member.pid > 1 && Current(member.pid, &now) && now.startTime == member.startTime)
        ::kill(member.pid, signal);
}
