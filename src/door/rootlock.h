#pragma once

#include <QDir>
#include <QString>

#include <functional>

namespace FileDoor {

// Held for every write that another window on the root, or what a file on
// disk says, may steer: a lock on a byte of the root's lock file (see
// VolumeLock), which every workbench on that root takes the same way, so that
// the look at what is on disk and the writing are one step. Nothing of that
// kind is written without it. Only a process that may write the root can
// hold it, yet another window or program can, so a wait for it is never
// silent: the process's waiter (the window's) says what it waits for and lets
// the user give up; without one, the wait is bounded. A turn taken again on
// the same thread while an outer one holds the root goes on at once.
class RootLock
{
public:
    // Called while the lock is busy, about every 50 ms, on the thread that
    // waits, with the root and the milliseconds waited; false gives up. The
    // waiter takes those 50 ms itself (a window paints meanwhile).
    using Waiter = std::function<bool(const QString& root, qint64 waited)>;
    // Called once when a wait that called the waiter ends, with the lock or
    // without it, before anything else happens on that thread: a window
    // closes what it showed.
    using WaitEnded = std::function<void()>;
    // The wait of the process's GUI thread; none: the bounded wait. Other
    // threads always wait the bounded time.
    static void SetWaiter(Waiter waiter, WaitEnded ended = {});
    static constexpr int boundedWait = 10000;

    // Takes the lock; throws, with nothing done, when the wait ends without
    // it (the text says who may hold it) or the root cannot be opened.
    explicit RootLock(const QDir& root);
    ~RootLock();
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

    // The report of a wait that ended without the lock.
    static QString NotHadText(const QString& root);

private:
    QString key;
    int descriptor = -1;
};

} // namespace FileDoor
