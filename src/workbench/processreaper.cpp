#include "workbench/processreaper.h"

#include <QSet>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int pollInterval = 50;
const int reapRoundLimit = 200;
// A tree that keeps forking faster than it is frozen is killed as found.
const int freezeRoundLimit = 50;

bool AnyAlive(const QList<ProcessTree::Member>& members)
{
    for (const ProcessTree::Member& member : members) {
        if (!member.zombie)
            return true;
    }
    return false;
}

} // namespace

ProcessReaper::ProcessReaper(const ProcessTree& tree, QObject* parent) : QObject(parent), tree(tree)
{
    timer.setInterval(pollInterval);
}

ProcessReaper::~ProcessReaper()
{
    if (!done)
        KillAll();
}

void ProcessReaper::Terminate(int graceMilliseconds)
{
    grace = QDeadlineTimer(graceMilliseconds);
    const QList<ProcessTree::Member> members = Walk();
    for (const ProcessTree::Member& member : members) {
        if (!member.zombie)
            ProcessTree::Signal(member, SIGTERM);
    }
    if (!AnyAlive(members)) {
        Kill();
        return;
    }
    connect(&timer, &QTimer::timeout, this, &ProcessReaper::AwaitTerminated);
    timer.start();
}

void ProcessReaper::AwaitTerminated()
{
    if (grace.hasExpired() || !AnyAlive(Walk()))
        Kill();
}

void ProcessReaper::Kill()
{
    timer.stop();
    disconnect(&timer, nullptr, this, nullptr);
    KillAll();
    connect(&timer, &QTimer::timeout, this, &ProcessReaper::Reap);
    Reap();
}

void ProcessReaper::KillAll()
{
    // Stopped processes cannot fork; walk again until no new member appears.
    QSet<pid_t> stopped;
    for (int round = 0; round < freezeRoundLimit; ++round) {
        bool grew = false;
        for (const ProcessTree::Member& member : Walk()) {
            if (member.zombie || stopped.contains(member.pid))
                continue;
            stopped.insert(member.pid);
            grew = true;
            ProcessTree::Signal(member, SIGSTOP);
        }
        if (!grew)
            break;
    }
    for (const ProcessTree::Member& member : std::as_const(known))
        ProcessTree::Signal(member, SIGKILL);
    done = true;
}

// A member that has ended no longer shows its mark, so every member seen
// stays known until it has been reaped.
QList<ProcessTree::Member> ProcessReaper::Walk()
{
    const QList<ProcessTree::Member> members = tree.Members();
    for (const ProcessTree::Member& member : members) {
        if (!knownIds.contains(member.pid)) {
            knownIds.insert(member.pid);
            known.append(member);
        }
    }
    return members;
}

// Orphans of the tree are the workbench's children (it is their reaper);
// everything else is reaped by its own parent. The leader belongs to its
// QProcess and is never reaped here.
void ProcessReaper::Reap()
{
    const pid_t self = ::getpid();
    QList<ProcessTree::Member> left;
    for (const ProcessTree::Member& member : std::as_const(known)) {
        ProcessTree::Member now;
        if (member.pid == tree.Group() || !ProcessTree::Current(member.pid, &now)
            || now.startTime != member.startTime)
            continue;
        if (now.parent == self && ::waitpid(member.pid, nullptr, WNOHANG) == member.pid)
            continue;
        left.append(member);
    }
    known = left;
    if (known.isEmpty() || ++reapRounds > reapRoundLimit) {
        timer.stop();
        deleteLater();
        return;
    }
    if (!timer.isActive())
        timer.start();
}
