#pragma once

// The files the door's tests put down, read back and have a program write,
// and the name of the user's work place they look for.
#include "door/programoutput.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace DoorFiles {

inline QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void Put(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Writes `content` as an outside program would, by the name it is given in
// the directory it starts in, and puts the result in place.
inline void WriteAsProgram(const QDir& root, const QString& target, const QByteArray& content)
{
    FileDoor::ProgramOutput output(root, target);
    const int fd = ::openat(output.StartDirectory(), QFile::encodeName(output.Name()).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
    output.Commit();
}

// The name of the user's work place in a directory.
inline QString WorkPlaceName()
{
    return QStringLiteral(".VorlWork-%1").arg(::geteuid());
}

} // namespace DoorFiles
