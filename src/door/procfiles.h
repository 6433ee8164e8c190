#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

// The files of /proc that tell of processes, read with plain system calls:
// a walk of the processes reads hundreds of them.
namespace ProcFiles {

// The path of the file `name` of process `pid`.
QByteArray Path(pid_t pid, const char* name);
// The whole content of an open /proc file, read from its start again.
bool ReadFromStart(int fd, QByteArray* content);
// A whole /proc file.
bool Read(const QByteArray& path, QByteArray* content);

// What /proc/<pid>/stat says of a process now.
struct Stat
{
    pid_t parent = 0;
    pid_t group = 0;
    // In clock ticks after boot.
    quint64 startTime = 0;
    bool zombie = false;
};

// The stat of process `pid`; false when there is no such process.
bool ReadStat(pid_t pid, Stat* stat);

} // namespace ProcFiles
