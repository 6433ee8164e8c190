// The requirement programs a tool needs before it runs.
#include "tools/tool.h"

#include <QProcess>

bool Tool::CheckProcesses()
{
    bool allStarted = true;
    for (const QString& check : std::as_const(processChecks)) {
        QProcess process;
        process.start(check, QStringList(), QIODevice::ReadWrite);
        if (!process.waitForStarted(30000)) {
            failedChecks.append(check);
            allStarted = false;
        }
        process.kill();
        process.waitForFinished();
    }
    return allStarted;
}

QString Tool::TakeFailedChecks()
{
    QString text;
    for (const QString& check : std::as_const(failedChecks))
        text += check + QLatin1Char('\n');
    failedChecks.clear();
    return text;
}
