#pragma once

// Two windows on one volume for tests: the writer tool (writertool.h) run on
// a slice as its menu action runs it, and "the other window", the test
// program started again as a process of its own on the same volume file,
// which takes no volume write lock (a writer on another host or in another
// program) and does its work to its end.
#include "batchreports.h"
#include "volumefixture.h"
#include "writertool.h"

#include "door/volumelock.h"
#include "workbench/userdialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>

namespace OtherWindow {

// The name of the volume file the other window saves under with Save As.
inline const QString otherFileName = QStringLiteral("other.VorlXml");

// Runs the writer on `slice` as its menu action does; with `start` false it
// is queued only, as a pipeline step queues it.
inline void RunWriter(VolumeFixture& fixture, Tool* writer, Slice* slice, bool start = true)
{
    QItemSelectionModel* selection = fixture.gui->sliceTreeView->selectionModel();
    selection->clearSelection();
    selection->select(fixture.volume->IndexOfNode(slice), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    writer->inPipeline = !start;
    const auto restore = qScopeGuard([writer]() { writer->inPipeline = false; });
    writer->Run(false, true, false);
}

inline QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

inline Slice* SliceNamed(Volume* volume, const QString& name)
{
    Section* section = volume->FindSection(name.left(4));
    return section->slices.at(section->IndexOfSliceName(name));
}

// Whether the test program was started as the other window: set, it runs
// Run and ends with its exit code.
inline bool IsOtherWindow()
{
    return qEnvironmentVariableIsSet("VORL_OTHER_WINDOW");
}

// The other window's work on the volume file $VORL_OTHER_FILE: "save" adds
// a section and saves; "run" runs the writer on the slice
// $VORL_OTHER_SLICE and saves; "save as and run" first saves the volume
// under another name, whose file then shares the index files with the
// first. Its exit code says where it stopped, 0 when it did all.
inline int Run()
{
    FileDoor::VolumeLock::SetTakenHere(false);
    const QByteArray mode = qgetenv("VORL_OTHER_WINDOW");
    const QString path = qEnvironmentVariable("VORL_OTHER_FILE");
    VolumeFixture fixture;
    fixture.gui->Initialize();
    Tool* writer = ReadWriter();
    Volume* volume = fixture.volume;
    const QString other = QFileInfo(path).absoluteDir().absoluteFilePath(otherFileName);
    UserDialogs::SetHandler([&other](const UserDialogs::Request& request) {
        if (request.kind != UserDialogs::Request::SAVE_FILE)
            std::fprintf(stderr, "box: %s\n", qPrintable(request.text));
        UserDialogs::Answer answer;
        answer.path = other;
        answer.button = QMessageBox::Ok;
        return answer;
    });
    try {
        if (!volume->OpenVolume(path))
            return 1;
        if (mode == "save") {
            volume->CreateSection(QString());
            return volume->Save() ? 0 : 2;
        }
        if (mode == "save as and run" && !volume->SaveAs())
            return 3;
        RunWriter(fixture, writer, SliceNamed(volume, qEnvironmentVariable("VORL_OTHER_SLICE")));
        if (!WaitForBatch(fixture.gui) || ReportBoundary::HasPending())
            return 4;
        return volume->Save() ? 0 : 5;
    } catch (const QString& text) {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
        return 6;
    }
}

// Starts the other window on `file` with `mode`, the writer marking what it
// writes with "B", and waits for its end; it must have done all its work.
inline void Start(const QByteArray& mode, const QString& file, const QString& slice)
{
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_OTHER_WINDOW"), QString::fromLatin1(mode));
    environment.insert(QStringLiteral("VORL_OTHER_FILE"), file);
    environment.insert(QStringLiteral("VORL_OTHER_SLICE"), slice);
    environment.insert(QStringLiteral("VORL_WRITER"), QStringLiteral("B"));
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(other.waitForFinished(120000));
    QCOMPARE(other.exitStatus(), QProcess::NormalExit);
    QCOMPARE(other.exitCode(), 0);
}

} // namespace OtherWindow
