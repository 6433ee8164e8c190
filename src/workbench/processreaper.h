#pragma once

#include "workbench/processtree.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

// Ends a task's process tree without blocking the GUI thread: asks every
// member to terminate, kills what is left after a grace period, and reaps
// the members that the workbench adopted. Deletes itself when done; deleting
// it earlier kills what is left at once.
class ProcessReaper : public QObject
{
    Q_OBJECT

public:
    ProcessReaper(const ProcessTree& tree, QObject* parent);
    ~ProcessReaper() override;

    // SIGTERM to every member; the tree is killed once the members have
    // ended or `graceMilliseconds` have passed, whichever comes first.
    void Terminate(int graceMilliseconds);
    // Freezes the whole tree and kills it now; reaps it from the event loop.
    void Kill();

private:
    void AwaitTerminated();
    // Stops every member, walking the tree until it no longer grows, then
    // kills them all.
    void KillAll();
    void Reap();

    // The members now, remembered in `known`.
    QList<ProcessTree::Member> Walk();

    ProcessTree tree;
    // Every member seen, in the order found, until it is reaped.
    QList<ProcessTree::Member> known;
    QSet<pid_t> knownIds;
    QTimer timer;
    QDeadlineTimer grace;
    int reapRounds = 0;
    bool done = false;
};
