#pragma once

// A tmpfs of a test's own mounted at a directory while this lives, detached
// at the end should something still hold a directory there. Mounting takes
// the right to mount (root); where it is missing, Problem() says why, for
// the test to skip.
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

class TmpfsMount
{
public:
    TmpfsMount(const QString& point, unsigned long flags, const char* options) : point(QFile::encodeName(point))
    {
        if (::mount("tmpfs", this->point.constData(), "tmpfs", flags, options) == 0)
            mounted = true;
        else
            problem = QStringLiteral("No tmpfs can be mounted here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~TmpfsMount() { Unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted; }
    // Why it is not mounted; empty when it is.
    QString Problem() const { return problem; }

    void Unmount()
    {
        if (mounted)
            ::umount2(point.constData(), MNT_DETACH);
        mounted = false;
    }

private:
    QByteArray point;
    bool mounted = false;
    QString problem;
};
