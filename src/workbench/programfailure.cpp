#include "workbench/programfailure.h"

#include <QCoreApplication>
#include <QDir>

#include <sys/statvfs.h>

QString ProgramFailure::Reason(int directory, const QString& target)
{
    // The program's partly written output still takes its room: it goes
    // only once the task is done.
    struct statvfs status {};
    if (::fstatvfs(directory, &status) != 0 || status.f_bavail > 0)
        return QString();
    return QCoreApplication::translate("VorlGui", "The disk that holds %1 is full.")
        .arg(QDir::toNativeSeparators(target));
}
