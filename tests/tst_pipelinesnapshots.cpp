#include "modaldriver.h"
#include "volumefixture.h"

#include "internaltoolrunner.h"
#include "internaltools/snapshot.h"
#include "tools/outputinformation.h"
#include "tools/pipeline.h"
#include "tools/processsettings.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "volume/errorstring.h"

#include <QProgressBar>
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMap>
#include <QTest>

#include <memory>

// Snapshots after every step of the default pipeline, run through the queue
// with the stand-in registration programs: a section's snapshot (taken and
// restored by the snapshot tool) and a slice's (through File > Save
// Snapshot..., as a user takes it) hold the node's index file and the files
// its own runs wrote, and a restore brings back what was copied. A restore
// that could not bring back everything replaces nothing, and says why.
class TestPipelineSnapshots : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyStep_data();
    void everyStep();
    void nothingToCopyIsRefused_data();
    void nothingToCopyIsRefused();
    void olderSnapshotAfterALaterStep();
    void sectionsOffTheLastOnesChain();

private:
    // Two sections: of two slices in directories of their own, as a
    // confocal export is imported, or of one slice in the section's own
    // directory, as single images are.
    void MakeVolume(bool ownDirectories);
    // Runs the step on every node through the queue and waits for it.
    void RunStep(ToolAlias* step);
    // Adds the files that `type` writes to each node's expected outputs.
    void ExpectOutputs(int type);
    // Runs the snapshot tool on every section; returns what it reported,
    // or "failed" when it failed without a report.
    QString RunSnapshotTool(const QStringList& arguments);
    // File > Save Snapshot... as a user runs it: `selection` selected in the
    // tree, the settings dialog answered with `channel` checked (none when
    // empty), `location` typed and "Restore snapshot from given directory"
    // set as `restore` says, OK clicked, and the task waited for. Returns the
    // box the run showed, or what kept it from running; empty for neither.
    QString SnapshotCommand(const QList<VolumeIndex*>& selection, const QString& location, bool restore,
                            const QString& channel = "C01");
    // How the snapshot of `node` in `dir` differs from its index file and
    // expected outputs, by name and content; empty when it does not.
    QString SnapshotDifference(VolumeIndex* node, const QDir& dir) const;
    // The same for the snapshots of every section, with their slices.
    QString SectionsDifference(const QDir& dir) const;
    // The content of every index file and expected output, by path.
    QHash<QString, QByteArray> Contents() const;
    // The paths whose content is not what `before` holds.
    QStringList Changed(const QHash<QString, QByteArray>& before) const;
    // Overwrites or removes every expected output.
    void ChangeOutputs(const QStringList& paths);
    QString Key(const VolumeIndex* node) const;
    static QByteArray ReadAll(const QString& path);

    std::unique_ptr<VolumeFixture> fixture;
    QTemporaryDir logDir;
    // Per node, by its index file, the files its own runs wrote; all paths
    // relative to the root. A slice may share its section's name.
    QHash<QString, QStringList> expected;
    QStringList dialogs;
    // What every question is answered.
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
};

void TestPipelineSnapshots::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    OutputInformation::Instance()->SetLogFile(logDir.filePath("log.txt"));
    ReportBoundary::ClearPending();
    expected.clear();
    dialogs.clear();
    answer = QMessageBox::NoButton;
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        dialogs << request.title + ": " + request.text;
        UserDialogs::Answer reply;
        reply.button = answer;
        return reply;
    });
}

void TestPipelineSnapshots::cleanup()
{
    UserDialogs::SetHandler({});
    fixture.reset();
    ReportBoundary::ClearPending();
}

QByteArray TestPipelineSnapshots::ReadAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QString TestPipelineSnapshots::Key(const VolumeIndex* node) const
{
    return fixture->Root().relativeFilePath(node->savePath);
}

void TestPipelineSnapshots::MakeVolume(bool ownDirectories)
{
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    volume->channelList = {"C01"};
    volume->downsampleList = {"001"};
    for (int s = 0; s < 2; ++s) {
        Section* section = volume->CreateSection(QString());
        for (int i = 0; i < (ownDirectories ? 2 : 1); ++i) {
            Slice* slice = volume->CreateSlice(section, ownDirectories ? QString() : section->name);
            VolumeFixture::WriteTiles(slice, s + i);
            expected.insert(Key(slice), {});
        }
        expected.insert(Key(section), {});
    }
    fixture->gui->RefreshDropdownDialogs();
    volume->savePath = fixture->Root().absoluteFilePath("test.VorlXml");
}

void TestPipelineSnapshots::RunStep(ToolAlias* step)
{
    VorlGui* gui = fixture->gui;
    try {
        step->Run(false, false, true);
        gui->RunQueue();
        QElapsedTimer timer;
        timer.start();
        while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0) {
            if (timer.hasExpired(120000))
                QFAIL("the step did not end in time");
            ReportBoundary::ProcessEvents(20);
        }
        ReportBoundary::ProcessEvents(0);
    } catch (const QString& text) {
        qWarning("%s", ReadAll(logDir.filePath("log.txt")).right(3000).constData());
        QFAIL(qPrintable(text));
    }
}

void TestPipelineSnapshots::ExpectOutputs(int type)
{
    // What the mosaic steps write in each slice's directory.
    static const QMap<int, QString> sliceFiles{
        {1, "base_id_1.mosaic"}, {2, "translate_id_1.mosaic"}, {3, "grid_id_1.mosaic"}, {5, "C01_assembled_id_1.png"}};
    const QDir root = fixture->Root();
    const QList<Section*>& sections = fixture->volume->sections;
    for (Section* section : sections) {
        for (Slice* slice : std::as_const(section->slices)) {
            if (sliceFiles.contains(type))
                expected[Key(slice)] << root.relativeFilePath(QDir(slice->mosaicDir).filePath(sliceFiles[type]));
        }
        // The transforms lie in the volume root; the first section has no
        // control to register to.
        const VolumeIndex* control = section->GetControl();
        if ((type == 6 || type == 7) && control) {
            expected[Key(section)] << QString("%1_%2_%3_id_1.stos")
                                           .arg(section->name, control->name, type == 6 ? "brute" : "grid");
        }
        // One task warps the whole chain, and every section of it records
        // the image written for it.
        if (type == 9)
            expected[Key(section)] << "stom_C01_" + section->name + "_id_1";
    }
}

QString TestPipelineSnapshots::RunSnapshotTool(const QStringList& arguments)
{
    // A restore is the window's at once, no queued task.
    if (Snapshot::Restores(arguments)) {
        try {
            Snapshot::Restore(arguments, VolumeIndex::ToIndexList(fixture->volume->sections));
        } catch (const QString& text) {
            return text;
        }
        return QString();
    }
    Snapshot tool;
    QStringList messages;
    connect(&tool, &InternalTool::OutputMessage, this, [&messages](const QString& text) { messages << text; });
    std::unique_ptr<QueuedTask> task(MakeTask(arguments, VolumeIndex::ToIndexList(fixture->volume->sections)));
    if (RunInternalTool(&tool, *task) != QProcess::NormalExit && messages.isEmpty())
        messages << "failed";
    return messages.join('\n');
}

QString TestPipelineSnapshots::SnapshotCommand(const QList<VolumeIndex*>& selection, const QString& location,
                                               bool restore, const QString& channel)
{
    VorlGui* gui = fixture->gui;
    QItemSelectionModel* selected = gui->sliceTreeView->selectionModel();
    selected->clearSelection();
    for (VolumeIndex* node : selection)
        selected->select(fixture->volume->IndexOfNode(node), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QAction* command = nullptr;
    for (QAction* action : gui->menuFile->actions()) {
        if (action->text() == "Save Snapshot...")
            command = action;
    }
    if (!command)
        return "File has no Save Snapshot...";

    ModalDriver settings;
    QString unanswered = "the settings dialog did not show";
    settings.When<ProcessSettings>([&](ProcessSettings* dialog) {
        // The restore's box is the one its flag shows, beside its description.
        const ToolFlag* restoreFlag = Tool::GetTool(Tool::SNAPSHOT)->GetAlias(0)->CustomArgs().value("-restore");
        auto* restoreBox = qobject_cast<QCheckBox*>(restoreFlag->elements.first()->Widget());
        auto* channelBox = dialog->findChild<QCheckBox*>("C01");
        const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
        if (!restoreBox || !dialog->isAncestorOf(restoreBox) || !channelBox || edits.size() != 1) {
            unanswered = "the settings dialog lacks its widgets";
            dialog->reject();
            return;
        }
        unanswered.clear();
        channelBox->setChecked(channel == "C01");
        restoreBox->setChecked(restore);
        edits.first()->setText(location);
        dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    QString report;
    if (!fixture->TriggerUntilIdle(command, 120000, &report))
        return "the snapshot did not end in time";
    return unanswered.isEmpty() ? report : unanswered;
}

QString TestPipelineSnapshots::SnapshotDifference(VolumeIndex* node, const QDir& dir) const
{
    const QDir root = fixture->Root();
    const QString indexName = QFileInfo(node->savePath).fileName();
    QStringList names{indexName};
    for (const QString& path : expected.value(Key(node)))
        names << QFileInfo(path).fileName();
    names.sort();
    const QStringList found = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    if (found != names)
        return QString("%1 holds %2 instead of %3").arg(dir.path(), found.join(' '), names.join(' '));
    if (ReadAll(dir.absoluteFilePath(indexName)) != ReadAll(node->savePath))
        return dir.absoluteFilePath(indexName) + " is no copy";
    for (const QString& path : expected.value(Key(node))) {
        const QString copy = dir.absoluteFilePath(QFileInfo(path).fileName());
        if (ReadAll(copy) != ReadAll(root.absoluteFilePath(path)))
            return copy + " is no copy";
    }
    return QString();
}

QString TestPipelineSnapshots::SectionsDifference(const QDir& dir) const
{
    QString difference;
    for (Section* section : std::as_const(fixture->volume->sections)) {
        const QDir sectionDir(dir.absoluteFilePath(section->name));
        difference += SnapshotDifference(section, sectionDir);
        for (Slice* slice : std::as_const(section->slices))
            difference += SnapshotDifference(slice, QDir(sectionDir.absoluteFilePath(slice->name)));
    }
    return difference;
}

QHash<QString, QByteArray> TestPipelineSnapshots::Contents() const
{
    QHash<QString, QByteArray> contents;
    const QDir root = fixture->Root();
    for (Section* section : std::as_const(fixture->volume->sections)) {
        contents.insert(section->savePath, ReadAll(section->savePath));
        for (Slice* slice : std::as_const(section->slices))
            contents.insert(slice->savePath, ReadAll(slice->savePath));
    }
    for (const QStringList& paths : expected) {
        for (const QString& path : paths)
            contents.insert(root.absoluteFilePath(path), ReadAll(root.absoluteFilePath(path)));
    }
    return contents;
}

QStringList TestPipelineSnapshots::Changed(const QHash<QString, QByteArray>& before) const
{
    QStringList changed;
    const QHash<QString, QByteArray> now = Contents();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (now.value(it.key()) != it.value())
            changed << it.key();
    }
    changed.sort();
    return changed;
}

void TestPipelineSnapshots::ChangeOutputs(const QStringList& paths)
{
    const QDir root = fixture->Root();
    for (int i = 0; i < paths.size(); ++i) {
        // Later runs write some outputs anew and some go.
        if (i % 2)
            QVERIFY(QFile::remove(root.absoluteFilePath(paths[i])));
        else
            VolumeFixture::WriteFile(root.absoluteFilePath(paths[i]), "changed");
    }
}

void TestPipelineSnapshots::everyStep_data()
{
    QTest::addColumn<bool>("ownDirectories");
    QTest::addColumn<bool>("reopen");
    QTest::newRow("slices in their own directories") << true << false;
    QTest::newRow("slices in their own directories, volume reopened") << true << true;
    QTest::newRow("slices in their sections' directories") << false << false;
}

void TestPipelineSnapshots::everyStep()
{
    QFETCH(bool, ownDirectories);
    QFETCH(bool, reopen);
    MakeVolume(ownDirectories);
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();
    const int steps = int(volume->GetPipeline()->aliasList.size());
    for (int n = 0; n < steps; ++n) {
        ToolAlias* step = volume->GetPipeline()->aliasList.at(n);
        const QString name = step->BaseTool()->name;
        RunStep(step);
        if (QTest::currentTestFailed())
            return;
        ExpectOutputs(step->aliasType.Type());
        QVERIFY(volume->Save());
        // A volume read back from its files knows no more of where its
        // sections' runs came from than those files say.
        if (reopen)
            QVERIFY(volume->OpenVolume(volume->savePath));
        const QHash<QString, QByteArray> before = Contents();
        QStringList outputs;
        for (const QStringList& paths : std::as_const(expected))
            outputs << paths;
        outputs.sort();

        // The snapshot tool takes the sections with their slices.
        const QString place = root.absoluteFilePath(QString("snapshots/%1").arg(n));
        QString report = RunSnapshotTool({"-snapshotDir", place, "-channels", "C01"});
        QVERIFY2(report.isEmpty(), qPrintable(name + ": " + report));
        QString difference = SectionsDifference(QDir(place + "/C01_001"));
        QVERIFY2(difference.isEmpty(), qPrintable(name + ": " + difference));

        ChangeOutputs(outputs);
        report = RunSnapshotTool({"-restore", "-snapshotDir", place, "-channels", "C01"});
        QVERIFY2(report.isEmpty(), qPrintable(name + ": " + report));
        QCOMPARE(Changed(before), QStringList());

        // Taken again into a fresh place, the snapshot is the same.
        report = RunSnapshotTool({"-snapshotDir", place + "again", "-channels", "C01"});
        QVERIFY2(report.isEmpty(), qPrintable(name + ": " + report));
        difference = SectionsDifference(QDir(place + "again/C01_001"));
        QVERIFY2(difference.isEmpty(), qPrintable(name + ": " + difference));

        // A slice selected on its own, through the window's command.
        const QString slices = place + "slices";
        for (Section* section : std::as_const(volume->sections)) {
            for (Slice* slice : std::as_const(section->slices)) {
                report = SnapshotCommand({slice}, slices, false);
                QVERIFY2(report.isEmpty(), qPrintable(name + ": " + report));
                difference = SnapshotDifference(slice, QDir(slices + "/C01_001/" + slice->name));
                QVERIFY2(difference.isEmpty(), qPrintable(name + ": " + difference));
                ChangeOutputs(expected.value(Key(slice)));
                report = SnapshotCommand({slice}, slices, true);
                QVERIFY2(report.isEmpty(), qPrintable(name + ": " + report));
            }
        }
        QCOMPARE(Changed(before), QStringList());
        QCOMPARE(dialogs, QStringList());
    }
}

void TestPipelineSnapshots::nothingToCopyIsRefused_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no section or slice selected")
        << false << "C01"
        << "Nothing was copied: no section or slice is selected.  Select the sections or slices to save or restore, "
           "then run the snapshot again.";
    QTest::newRow("no channel checked")
        << true << ""
        << "Nothing was copied: no channel is checked.  Check the channels to save or restore, then run the "
           "snapshot again.";
}

// A snapshot that would copy nothing is no success: the run fails, its box
// says why, and no directory is made.
void TestPipelineSnapshots::nothingToCopyIsRefused()
{
    QFETCH(bool, selected);
    QFETCH(QString, channel);
    QFETCH(QString, reason);
    MakeVolume(false);
    const QString place = fixture->Root().absoluteFilePath("snapshots");
    QList<VolumeIndex*> selection;
    if (selected)
        selection << fixture->volume->sections.first()->slices.first();

    QCOMPARE(SnapshotCommand(selection, place, false, channel),
             "The tool failed to complete successfully, the reason was:\n\n" + reason);
    QVERIFY(!QFileInfo::exists(place));
}

// A section's older snapshot restored after a later step ran, which the
// snapshot holds no copy of: the restore names the step's runs and, told
// no, replaces nothing; cleaned, the restore brings the snapshot back.
void TestPipelineSnapshots::olderSnapshotAfterALaterStep()
{
    MakeVolume(true);
    Volume* volume = fixture->volume;
    const QList<ToolAlias*> steps = volume->GetPipeline()->aliasList;
    RunStep(steps.at(0));
    ExpectOutputs(steps.at(0)->aliasType.Type());
    QVERIFY(volume->Save());
    Section* section = volume->sections.first();
    const QString place = fixture->Root().absoluteFilePath("snapshots");
    QCOMPARE(SnapshotCommand({section}, place, false), QString());
    const QHash<QString, QByteArray> atSnapshot = Contents();
    RunStep(steps.at(1));
    ExpectOutputs(steps.at(1)->aliasType.Type());
    QVERIFY(volume->Save());
    const QHash<QString, QByteArray> later = Contents();

    Slice* first = section->slices.first();
    const QString written = QDir(first->mosaicDir).absoluteFilePath("translate_id_1.mosaic");
    QVERIFY(QFileInfo::exists(written));
    // The runs of the later step are named, and kept when the user says no.
    dialogs.clear();
    QCOMPARE(SnapshotCommand({section}, place, true), QString());
    QCOMPARE(dialogs.size(), 1);
    QVERIFY2(dialogs.first().startsWith("Restore Snapshot: These runs were recorded after the snapshot was taken.  "
                                        "The restore takes them out as Clean does: their records go, and so do the "
                                        "files that only they name.\n\n * "),
             qPrintable(dialogs.first()));
    QVERIFY2(dialogs.first().contains(" on " + first->name + ", " + section->slices.at(1)->name + "\n"),
             qPrintable(dialogs.first()));
    QVERIFY2(dialogs.first().endsWith("\n\nTake them out and restore the snapshot?"), qPrintable(dialogs.first()));
    QCOMPARE(Changed(later), QStringList());
    QCOMPARE(steps.at(1)->progressBar->value(), 100);

    // Told yes, the restore takes them out, and the strip shows the step
    // as to do again where it was taken out.
    answer = QMessageBox::Yes;
    QCOMPARE(SnapshotCommand({section}, place, true), QString());
    QVERIFY(!QFileInfo::exists(written));
    QCOMPARE(steps.at(1)->progressBar->value(), int(volume->AliasProgress(steps.at(1)) * 100));
    QVERIFY(steps.at(1)->progressBar->value() < 100);
    QCOMPARE(steps.at(0)->progressBar->value(), 100);
    answer = QMessageBox::NoButton;

    // The guide's advice: the later step and those after it cleaned on the
    // section, the restore brings back the section as its snapshot holds it.
    steps.at(1)->Clean(true);
    QCOMPARE(SnapshotCommand({section}, place, true), QString());
    QList<VolumeIndex*> restored{section};
    restored += VolumeIndex::ToIndexList(section->slices);
    for (VolumeIndex* node : std::as_const(restored)) {
        QCOMPARE(ReadAll(node->savePath), atSnapshot.value(node->savePath));
        for (const QString& path : expected.value(Key(node))) {
            const QString file = fixture->Root().absoluteFilePath(path);
            QCOMPARE(QFileInfo::exists(file), atSnapshot.contains(file));
            if (atSnapshot.contains(file))
                QCOMPARE(ReadAll(file), atSnapshot.value(file));
        }
    }
}

// Two sections registered to one: the snapshot takes every selected
// section, not only the last and the sections it is registered to, and a
// restore brings each back as it was.
void TestPipelineSnapshots::sectionsOffTheLastOnesChain()
{
    MakeVolume(false);
    Volume* volume = fixture->volume;
    Section* branch = volume->CreateSection(QString());
    Slice* slice = volume->CreateSlice(branch, branch->name);
    VolumeFixture::WriteTiles(slice, 2);
    expected.insert(Key(slice), {});
    expected.insert(Key(branch), {});
    const QList<Section*> sections = volume->sections;
    sections.at(1)->SetControl(sections.first());
    sections.at(2)->SetControl(sections.first());
    fixture->gui->RefreshDropdownDialogs();
    QVERIFY(volume->Save());
    const QString place = fixture->Root().absoluteFilePath("snapshots");
    QCOMPARE(SnapshotCommand(VolumeIndex::ToIndexList(sections), place, false), QString());
    QCOMPARE(SectionsDifference(QDir(place + "/C01_001")), QString());

    const QHash<QString, QByteArray> atSnapshot = Contents();
    RunStep(volume->GetPipeline()->aliasList.first());
    QVERIFY(volume->Save());
    QVERIFY(!Changed(atSnapshot).isEmpty());
    answer = QMessageBox::Yes;
    QCOMPARE(SnapshotCommand(VolumeIndex::ToIndexList(sections), place, true), QString());
    QCOMPARE(Changed(atSnapshot), QStringList());
}

QTEST_MAIN(TestPipelineSnapshots)
#include "tst_pipelinesnapshots.moc"
