#pragma once

// Runs the importer as the workbench does, through the queue and the tool's
// worker thread, and reads back what it left in the volume.
#include "volumefixture.h"

#include "internaltools/internaltool.h"
#include "internaltools/internaltoolfactory.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>
#include <QTest>

struct ImportRun
{
    QString output;
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
};

// In the run mode of the fixture; `context` receives the tool's signals.
inline ImportRun RunImport(VolumeFixture& fixture, QObject* context, const QStringList& arguments)
{
    ImportRun run;
    InternalTool* tool = CreateInternalTool("SmartImport");
    QObject::connect(tool, &InternalTool::OutputMessage, context, [&run](const QString& text) { run.output += text; });
    QObject::connect(tool, &InternalTool::ProcessFinished, context, [&run](int, QProcess::ExitStatus status) {
        run.finished = true;
        run.status = status;
    });
    fixture.gui->QueueFunction(tool, arguments, "Import", nullptr, {}, {}, -1);
    fixture.gui->RunQueue();
    if (!QTest::qWaitFor([&run]() { return run.finished; }, 60000))
        qWarning("The import did not finish");
    // A failed run's report is kept for the self-test; these tests look at it
    // in the output instead.
    ReportBoundary::ClearPending();
    return run;
}

// Every file below `dir` with a digest of its content.
inline QMap<QString, QByteArray> Digests(const QString& dir)
{
    QMap<QString, QByteArray> digests;
    QDirIterator files(dir, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        digests.insert(path, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1));
    }
    return digests;
}

inline QString ReadText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(file.readAll());
}

// "section: slice slice; section: slice" for the whole volume.
inline QString Structure(const Volume* volume)
{
    QStringList sections;
    for (const Section* section : volume->sections) {
        QStringList slices;
        for (const Slice* slice : section->slices)
            slices.append(slice->name);
        sections.append(section->name + ": " + slices.join(' '));
    }
    return sections.join("; ");
}
