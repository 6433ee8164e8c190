#pragma once

// A small file system of a test's own that can be filled for real: once it
// is full, writes there fail with ENOSPC, as on a user's full disk. Mounting
// takes the right to mount (root); where it is missing, Mount says why, for
// the test to skip. Unmount in cleanup, after everything that works there is
// gone.
#include "tmpfsmount.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

class FullDisk
{
public:
    FullDisk() = default;
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Mounts an 8 MB tmpfs at Path(); empty when it is mounted, else why not.
    QString Mount()
    {
        if (!dir.isValid())
            return QStringLiteral("No directory to mount on.");
        mount = std::make_unique<TmpfsMount>(dir.path(), MS_NOSUID | MS_NODEV, "size=8m");
        return mount->Problem();
    }

    QString Path() const { return dir.path(); }

    // Writes a ballast file until the disk refuses a write for want of room,
    // then gives `leaveFree` bytes of it back. False when the writes ended
    // otherwise.
    bool Fill(qint64 leaveFree)
    {
        const int file = ::open(QFile::encodeName(dir.filePath(QStringLiteral("ballast"))).constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0)
            return false;
        const QByteArray block(64 * 1024, 'b');
        qint64 size = 0;
        int error = 0;
        // More than the disk holds, should the limit not be there.
        while (size < qint64(64) * 1024 * 1024) {
            const ssize_t written = ::write(file, block.constData(), size_t(block.size()));
            if (written < 0) {
                error = errno;
                break;
            }
            size += written;
        }
        const bool full = error == ENOSPC;
        if (full && leaveFree > 0 && ::ftruncate(file, std::max<qint64>(0, size - leaveFree)) != 0)
            error = errno;
        ::close(file);
        return full && error == ENOSPC;
    }

    // The bytes a user's file may still take there.
    qint64 Free() const
    {
        struct statvfs status {};
        if (::statvfs(QFile::encodeName(dir.path()).constData(), &status) != 0)
            return -1;
        return qint64(status.f_bavail) * qint64(status.f_frsize);
    }

    void Unmount()
    {
        if (mount)
            mount->Unmount();
    }

private:
    QTemporaryDir dir;
    std::unique_ptr<TmpfsMount> mount;
};
