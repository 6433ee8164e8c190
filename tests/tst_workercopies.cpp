#include "volumefixture.h"

#include "internaltools/exportresults.h"
#include "internaltools/snapshot.h"
#include "tools/outputinformation.h"
#include "workbench/queuedtask.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// The snapshot and export workers read copies of the task's nodes: while one
// runs, the GUI thread records finished tasks' outputs on the same nodes, and
// the worker must neither crash on that nor see it.
class TestWorkerCopies : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordingWhileWorkerRuns_data();
    void recordingWhileWorkerRuns();

private:
    // Runs the tool without waiting for it, recording a finished task on
    // every slice until it ends; returns what it wrote to the output window.
    QStringList RunWhileRecording(const QString& kind, const QStringList& arguments);

    std::unique_ptr<VolumeFixture> fixture;
    Section* section = nullptr;
    QList<VolumeIndex*> slices;
    // The aliases that the finished tasks ran.
    QList<ToolAlias*> aliases;
    int recorded = 0;
};

void TestWorkerCopies::init()
{
    fixture = std::make_unique<VolumeFixture>();
    // Run mode 0: nobody waits for the worker.
    runMode = RUN_NORMAL;
    OutputInformation::Instance()->SetLogFile(fixture->Root().absoluteFilePath("TestLog.txt"));
    aliases.clear();
    for (int uid = 40; uid < 50; ++uid)
        aliases << fixture->AddTool(uid, QString("Tool %1").arg(uid))->GetAlias(0);
    fixture->AddTool(5, "Assemble");
    QVERIFY(fixture->Root().mkdir("exports"));
    // Recording rebuilds the channel and downsample selectors from these.
    fixture->volume->channelList = {"C01"};
    fixture->volume->downsampleList = {"001"};
    fixture->gui->RefreshDropdownDialogs();
    section = fixture->AddSection("0001");
    slices.clear();
    recorded = 0;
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
    tool->Start(&task);
    while (finished.isEmpty()) {
        // A finished task of another alias, recorded as the queue records it.
        QueuedTask done;
        done.alias = aliases.at(recorded % aliases.size());
        ToolData output;
        output.type = "value";
        output.name = QString("Value%1").arg(recorded);
        output.value = QString::number(recorded);
        output.SetAlias(done.alias);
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
    QTest::newRow("restore") << "snapshot" << QStringList{"-restore", "-snapshotDir", "backup", "-channels", "C01"};
    QTest::newRow("export") << "export" << QStringList{"-channels", "C01", "-assembleOutput", "exports"};
}

void TestWorkerCopies::recordingWhileWorkerRuns()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    if (arguments.contains("-restore"))
        QCOMPARE(RunWhileRecording("snapshot", {"-snapshotDir", "backup", "-channels", "C01"}), QStringList{});
    for (int iteration = 0; iteration < 10; ++iteration) {
        const QStringList messages = RunWhileRecording(kind, arguments);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }
    QVERIFY(recorded > 10);

    // Every recording reached every slice.
    for (VolumeIndex* slice : std::as_const(slices)) {
        int values = 0;
        for (const ToolAlias* alias : std::as_const(aliases))
            values += int(slice->GetOutputs(alias->aliasType, "C01", false).size());
        QCOMPARE(values, recorded);
    }
}

QTEST_MAIN(TestWorkerCopies)
#include "tst_workercopies.moc"
