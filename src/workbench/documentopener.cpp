#include "workbench/documentopener.h"

#include <QProcess>
#include <QTimer>

DocumentOpener::DocumentOpener(const QStringList& addresses, QObject* parent)
    : QObject(parent)
    , addresses(addresses)
{
}

void DocumentOpener::Start()
{
    TryNext();
}

void DocumentOpener::TryNext()
{
    if (next >= addresses.size()) {
        Tell(false);
        deleteLater();
        return;
    }
    auto* process = new QProcess(this);
    // The opener, and a browser it starts, write what they like: nobody
    // reads a pipe of theirs, which would fill and stop them.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        Ended(process, status == QProcess::NormalExit && exitCode == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A crash is told by finished() as well.
        if (error == QProcess::FailedToStart)
            Ended(process, false);
    });
    auto* bound = new QTimer(process);
    bound->setSingleShot(true);
    connect(bound, &QTimer::timeout, this, [this]() { Tell(true); });
    bound->start(handOffMilliseconds);
    // The address is one argument of the program: no shell reads it.
    process->start(QStringLiteral("xdg-open"), {addresses.at(next++)});
}

void DocumentOpener::Ended(QProcess* process, bool opened)
{
    // Its time bound ends with it.
    qDeleteAll(process->findChildren<QTimer*>());
    process->deleteLater();
    if (told) {
        // Told already when the opener outlasted its time.
        deleteLater();
        return;
    }
    if (!opened) {
        TryNext();
        return;
    }
    Tell(true);
    deleteLater();
}

void DocumentOpener::Tell(bool opened)
{
    if (told)
        return;
    told = true;
    emit Finished(opened);
}
