#include "volumefixture.h"

#include "internaltools/exportresults.h"
#include "internaltools/snapshot.h"
#include "tools/outputinformation.h"
#include "workbench/queuedtask.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// The snapshot and export workers read copies of the task's nodes made when
// they start: while one runs, the GUI thread records finished tasks' outputs
// on the same nodes, and the worker neither crashes on that nor sees it.
class TestWorkerCopies : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordingWhileWorkerRuns_data();
    void recordingWhileWorkerRuns();

private:
    // Runs the tool without waiting for it, and meanwhile records on every
    // slice finished tasks of "Assemble", each with a new image. Returns what
    // the tool wrote to the output window, and "failed" when it failed.
    QStringList RunWhileRecording(const QString& kind, const QStringList& arguments);
    // The files a slice's outputs name once `count` tasks were recorded.
    QStringList OutputFiles(int count) const;

    std::unique_ptr<VolumeFixture> fixture;
    Section* section = nullptr;
    QList<VolumeIndex*> slices;
    int recorded = 0;
    // The recordings made before the last run started.
    int recordedAtStart = 0;
};

void TestWorkerCopies::init()
{
    fixture = std::make_unique<VolumeFixture>();
    // Run mode 0: nobody waits for the worker.
    runMode = RUN_NORMAL;
    OutputInformation::Instance()->SetLogFile(fixture->Root().absoluteFilePath("TestLog.txt"));
    fixture->AddTool(5, "Assemble");
    QVERIFY(fixture->Root().mkdir("exports"));
    // Recording rebuilds the channel and downsample selectors from these.
    fixture->volume->channelList = {"C01"};
    fixture->volume->downsampleList = {"001"};
    fixture->gui->RefreshDropdownDialogs();
    section = fixture->AddSection("0001");
    slices.clear();
    recorded = 0;
    recordedAtStart = 0;
    for (int s = 1; s <= 6; ++s) {
        Slice* slice = fixture->AddSlice(section, QString::asprintf("0001-%04d", s));
        slice->AddValidDirectories("C01", {"001"});
        QList<ToolData> outputs;
        for (int n = 0; n < 5; ++n) {
            ToolData output;
            output.type = "image";
            output.name = QString("Part%1").arg(n);
            output.value = QVariant::fromValue(VorlPath{QString("IndexDir:part%1.png").arg(n)});
            output.SetAlias(Tool::GetTool(5)->GetAlias(0));
            outputs << output;
            VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath(QString("part%1.png").arg(n)),
                                     slice->name.toUtf8());
        }
        slice->RecordRun(AliasType(5, 0), {{"C01", outputs}});
        slice->Save();
        slices << slice;
    }
    section->Save();
}

void TestWorkerCopies::cleanup()
{
    fixture.reset();
}

QStringList TestWorkerCopies::OutputFiles(int count) const
{
    QStringList files;
    for (int n = 0; n < 5; ++n)
        files << QString("part%1.png").arg(n);
    for (int k = 0; k < count; ++k)
        files << QString("later%1.png").arg(k);
    files.sort();
    return files;
}

QStringList TestWorkerCopies::RunWhileRecording(const QString& kind, const QStringList& arguments)
{
    std::unique_ptr<InternalTool> tool;
    if (kind == "export")
        tool = std::make_unique<ExportResults>();
    else
        tool = std::make_unique<Snapshot>();
    QStringList messages;
    connect(tool.get(), &InternalTool::OutputMessage, this, [&messages](const QString& text) { messages << text; });
    QSignalSpy finished(tool.get(), &InternalTool::ProcessFinished);
    QueuedTask task;
    task.arguments = arguments;
    task.indicesToUpdate = {section};
    recordedAtStart = recorded;
    tool->Start(&task);
    while (finished.isEmpty()) {
        // A few, at once: the worker has barely begun.
        if (recorded - recordedAtStart >= 4) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            continue;
        }
        QueuedTask done;
        done.alias = Tool::GetTool(5)->GetAlias(0);
        const QString file = QString("later%1.png").arg(recorded);
        ToolData output;
        output.type = "image";
        output.name = QString("Later%1").arg(recorded);
        output.value = QVariant::fromValue(VorlPath{"IndexDir:" + file});
        output.SetAlias(done.alias);
        for (VolumeIndex* slice : std::as_const(slices))
            VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath(file), "later");
        done.outputValues.insert("C01", {output});
        done.indicesToUpdate = slices;
        fixture->volume->TaskFinished(&done, 0);
        ++recorded;
        QCoreApplication::processEvents();
    }
    if (finished.first().at(1).value<QProcess::ExitStatus>() != QProcess::NormalExit)
        messages << "failed";
    return messages;
}

void TestWorkerCopies::recordingWhileWorkerRuns_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("snapshot") << "snapshot" << QStringList{"-appendNum", "-snapshotDir", "backup", "-channels", "C01"};
    QTest::newRow("export") << "export" << QStringList{"-channels", "C01", "-assembleOutput", "%root%/exports"};
}

void TestWorkerCopies::recordingWhileWorkerRuns()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    const QDir root = fixture->Root();
    arguments.replaceInStrings("%root%", root.absolutePath());
    for (int iteration = 0; iteration < 6; ++iteration) {
        const QStringList messages = RunWhileRecording(kind, arguments);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        // The run took what the nodes held when it started.
        const QStringList expected = OutputFiles(recordedAtStart);
        for (const VolumeIndex* slice : std::as_const(slices)) {
            QStringList taken;
            if (kind == "export") {
                for (const QString& name : QDir(root.absoluteFilePath("exports")).entryList(QDir::Files)) {
                    if (name.startsWith(slice->name + '_'))
                        taken << name.mid(slice->name.size() + 1);
                }
            } else {
                const QDir copy(root.absoluteFilePath(QString("backup/C01_001_%1/0001/").arg(iteration) + slice->name));
                taken = copy.entryList({"*.png"}, QDir::Files);
            }
            taken.sort();
            QCOMPARE(taken, expected);
        }
        for (const QString& name : QDir(root.absoluteFilePath("exports")).entryList(QDir::Files))
            QFile::remove(root.absoluteFilePath("exports/" + name));
    }
    QVERIFY(recorded > 10);
    // Every recording reached every slice.
    for (VolumeIndex* slice : std::as_const(slices))
        QCOMPARE(slice->GetOutputs(AliasType(5, 0), "C01", false).size(), qsizetype(5 + recorded));
}

QTEST_MAIN(TestWorkerCopies)
#include "tst_workercopies.moc"
