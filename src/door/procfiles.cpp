/*
 * Reads process files under /proc with plain open and pread calls and parses a process's stat line
 * into a Stat. ReadFromStart reads by explicit offset, so it neither depends on nor moves the
 * descriptor's file position, and an already open file can be read again from its start.
 */
#include "door/procfiles.h"

#include <QList>

#include <fcntl.h>
#include <unistd.h>

QByteArray ProcFiles::Path(pid_t pid, const char* name)
{
    return "/proc/" + QByteArray::number(pid) + '/' + name;
}

bool ProcFiles::ReadFromStart(int fd, QByteArray* content)
{
    content->clear();
    char buffer[4096];
    ssize_t got = 0;
    // Each read starts at the number of bytes gathered so far. The loop ends on 0, which is end of
    // file, or on -1, which is an error; only the first counts as success.
    while ((got = ::pread(fd, buffer, sizeof buffer, off_t(content->size()))) > 0)
        content->append(buffer, int(got));
    return got == 0;
}

bool ProcFiles::Read(const QByteArray& path, QByteArray* content)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ReadFromStart(fd, content);
    ::close(fd);
    return read;
}

bool ProcFiles::ReadStat(pid_t pid, Stat* stat)
{
    QByteArray line;
    if (!Read(Path(pid, "stat"), &line))
        return false;
    // The fields after the command name, which may itself hold blanks and
    // parentheses.
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    // Skipping ") " leaves the fields from the state on: for "42 (a) b) S 1 42 …" the last ')'
    // ends the name, so index 0 is "S", 1 the parent and 2 the group.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // state ppid pgrp session ... starttime is the 20th field after the name.
    if (fields.size() < 20)
        return false;
    stat->zombie = fields.at(0) == "Z";
    stat->parent = pid_t(fields.at(1).toLong());
    stat->group = pid_t(fields.at(2).toLong());
    stat->startTime = fields.at(19).toULongLong();
    return true;
}
