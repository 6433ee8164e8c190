#pragma once

// Ends a wait on a FIFO that a test planted: once `patience` has passed it
// opens the FIFO for writing and closes it again, so that a reader blocked in
// open() goes on and sees an empty file, and holds its read end open until the
// watchdog goes, so that a writer blocked in open() goes on too and its few
// bytes fit the pipe. A test that measures how long its call took, or that
// expects the open to be refused, then fails instead of hanging; one that
// asks Waited() learns whether anyone was held, however long its call took.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class FifoWatchdog
{
public:
    static constexpr int patience = 5000;

    explicit FifoWatchdog(const QString& fifo)
        : worker([this, name = QFile::encodeName(fifo)]() { Watch(name); })
    {
    }

    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    ~FifoWatchdog()
    {
        stop = true;
        worker.join();
    }

    // Whether a reader or writer was held in open() when the watchdog let it
    // go: seen on the FIFO itself, not by the clock, so a call that is merely
    // slow (a loaded machine, a sanitizer) is not taken for one that waits.
    bool Waited() const { return waited; }

    // Opens the write end of `fifo` once and closes it: a reader blocked in
    // open() goes on and reads an empty file. True when a reader was there;
    // without one the open fails at once (ENXIO). Whatever has taken the
    // FIFO's name since (a writer replaced it) had no reader.
    static bool Release(const QByteArray& fifo)
    {
        const int fd = OpenFifo(fifo, O_WRONLY);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

private:
    // Opens `fifo` without waiting when it is still a FIFO; -1 otherwise.
    static int OpenFifo(const QByteArray& fifo, int flags)
    {
        const int fd = ::open(fifo.constData(), flags | O_NONBLOCK | O_CLOEXEC);
        struct stat status {};
        if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void Watch(const QByteArray& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience);
        int readEnd = -1;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (std::chrono::steady_clock::now() >= deadline) {
                if (Release(name))
                    waited = true;
                if (readEnd < 0) {
                    readEnd = OpenFifo(name, O_RDONLY);
                    // A writer held in open() counts as one from then on:
                    // the read finds its bytes, or none yet (EAGAIN); with
                    // no writer it finds the end at once.
                    char byte = 0;
                    const ssize_t count = readEnd < 0 ? 0 : ::read(readEnd, &byte, 1);
                    if (count > 0 || (count < 0 && errno == EAGAIN))
                        waited = true;
                }
            }
        }
        if (readEnd >= 0)
            ::close(readEnd);
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> waited{false};
    std::thread worker;
};
