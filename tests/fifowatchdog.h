#pragma once

// Ends a wait on a FIFO that a test planted: once `patience` has passed it
// opens the FIFO for writing and closes it again, so that a reader blocked in
// open() goes on and sees an empty file, and holds its read end open until the
// watchdog goes, so that a writer blocked in open() goes on too and its few
// bytes fit the pipe. A test that measures how long its call took, or that
// expects the open to be refused, then fails instead of hanging.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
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

    // Opens the write end of `fifo` once and closes it: a reader blocked in
    // open() goes on and reads an empty file. True when a reader was there;
    // without one the open fails at once (ENXIO).
    static bool Release(const QByteArray& fifo)
    {
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

private:
    void Watch(const QByteArray& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience);
        int readEnd = -1;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (std::chrono::steady_clock::now() >= deadline) {
                Release(name);
                if (readEnd < 0)
                    readEnd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }
        }
        if (readEnd >= 0)
            ::close(readEnd);
    }

    std::atomic<bool> stop{false};
    std::thread worker;
};
