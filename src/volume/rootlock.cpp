/*
 * Opens the root directory and retries a non-blocking exclusive flock every 20 ms until it is
 * held, another error occurs, or the wait runs out; the descriptor stays open for the object's
 * life.
 */
#include "volume/rootlock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileDoor::RootLock::RootLock(const QDir& root, int waitMilliseconds)
{
    descriptor = ::open(QFile::encodeName(root.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    QElapsedTimer waited;
    waited.start();
    // Each try sets held, so an early return leaves it false.
    while (!(held = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0)) {
        if (errno != EWOULDBLOCK || waited.hasExpired(waitMilliseconds))
            return;
        QThread::msleep(20);
    }
}

FileDoor::RootLock::~RootLock()
{
    // Closing the descriptor releases the lock.
    if (descriptor >= 0)
        ::close(descriptor);
}
