/*
 * Opens the name itself with O_NONBLOCK so that a FIFO cannot stall the open, checks with fstat
 * that the descriptor is a regular file, then clears O_NONBLOCK and hands that same descriptor to
 * QFile, so the file that was checked is the file that is read.
 */
#include "volume/regularfile.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString OpenRegularFile(QFile& file, QIODevice::OpenMode mode)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return QCoreApplication::translate("VolumeIndex", "%1 is not a regular file.")
            .arg(QDir::toNativeSeparators(file.fileName()));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // ReadOnly is added to whatever mode the caller passes, to match the descriptor's O_RDONLY.
    if (!file.open(fd, mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return QString();
}
