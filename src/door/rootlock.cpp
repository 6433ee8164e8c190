#include "door/rootlock.h"

#include "door/volumelock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QMutex& WaiterMutex()
{
    static QMutex mutex;
    return mutex;
}

FileDoor::RootLock::Waiter& InstalledWaiter()
{
    static FileDoor::RootLock::Waiter waiter;
    return waiter;
}

FileDoor::RootLock::WaitEnded& InstalledWaitEnded()
{
    static FileDoor::RootLock::WaitEnded ended;
    return ended;
}

// Tells the waiter's owner, once, that a wait it took part in is over.
struct WaitEnd
{
    FileDoor::RootLock::WaitEnded ended;
    bool waited = false;
    ~WaitEnd()
    {
        if (waited && ended)
            ended();
    }
};

// The roots this thread holds, with how many turns hold each: a lock is one
// open of the root, and a second open of it in one process would wait for
// the first.
thread_local QHash<QString, int> heldHere;

QString Tr(const char* text)
{
    return QCoreApplication::translate("RootLock", text);
}

} // namespace

void FileDoor::RootLock::SetWaiter(Waiter waiter, WaitEnded ended)
{
    QMutexLocker locker(&WaiterMutex());
    InstalledWaiter() = std::move(waiter);
    InstalledWaitEnded() = std::move(ended);
}

QString FileDoor::RootLock::NotHadText(const QString& root)
{
    return Tr("Nothing was written: another window or program holds the lock of the volume %1, which every "
              "window on it takes to write its files (any program that may write that directory can hold it).  "
              "This window keeps what it holds; try again once the other has finished.")
        .arg(QDir::toNativeSeparators(root));
}

FileDoor::RootLock::RootLock(const QDir& root) : key(root.absolutePath())
{
    auto held = heldHere.find(key);
    if (held != heldHere.end()) {
        ++held.value();
        return;
    }
    // A window that opened the volume read-only writes nothing into it,
    // whatever asks.
    const QString readOnly = VolumeLock::ReadOnlyHere(key);
    if (!readOnly.isEmpty())
        throw Tr("Nothing was written: %1").arg(readOnly);
    Waiter waiter;
    WaitEnd end;
    QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        QMutexLocker locker(&WaiterMutex());
        waiter = InstalledWaiter();
        end.ended = InstalledWaitEnded();
    }
    QElapsedTimer waited;
    waited.start();
    // The file is opened again at each try: a turn taken on a file that
    // another window has replaced since it was opened is no turn.
    for (;;) {
        VolumeLock::Refusal refusal;
        descriptor = VolumeLock::OpenFile(key, &refusal);
        if (descriptor < 0) {
            throw Tr("Nothing was written: the lock of the volume %1 cannot be taken: %2.")
                .arg(QDir::toNativeSeparators(key), refusal.reason);
        }
        const int error = VolumeLock::TryLock(descriptor, VolumeLock::turnByte);
        if (error == 0 && VolumeLock::Named(key, descriptor))
            break;
        ::close(descriptor);
        if (error == 0)
            continue;
        const bool busy = error == EAGAIN || error == EACCES;
        end.waited = end.waited || (busy && waiter);
        const bool goOn = busy
                          && (waiter ? waiter(key, waited.elapsed()) : !waited.hasExpired(boundedWait));
        if (!goOn) {
            if (!busy) {
                throw Tr("Nothing was written: the lock of the volume %1 cannot be taken: %2")
                    .arg(QDir::toNativeSeparators(key), QString::fromLocal8Bit(std::strerror(error)));
            }
            throw NotHadText(key);
        }
        if (!waiter)
            QThread::msleep(20);
    }
    heldHere.insert(key, 1);
}

FileDoor::RootLock::~RootLock()
{
    auto held = heldHere.find(key);
    if (held == heldHere.end())
        return;
    if (--held.value() > 0)
        return;
    heldHere.erase(held);
    // Closing the descriptor releases the lock.
    ::close(descriptor);
}
