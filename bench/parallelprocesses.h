#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <functional>

// The plain side of a benchmark: runs `program` once per argument list in
// `directory`, at most `parallel` at a time, without the workbench.
inline void RunInParallel(const QString& program, const QList<QStringList>& argumentLists, const QString& directory,
                          int parallel)
{
    const int count = int(argumentLists.size());
    int started = 0;
    int finished = 0;
    std::function<void()> startNext = [&]() {
        auto* process = new QProcess;
        process->setWorkingDirectory(directory);
        QObject::connect(process, &QProcess::finished, [&, process]() {
            ++finished;
            process->deleteLater();
            if (started < count)
                startNext();
        });
        process->start(program, argumentLists.at(started++));
        process->waitForStarted();
    };
    while (started < qMin(parallel, count))
        startNext();
    while (finished < count)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
