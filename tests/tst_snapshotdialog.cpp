#include "flagoverrides.h"
#include "modaldriver.h"
#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "tools/processsettings.h"
#include "tools/toolflagelement.h"
#include "workbench/reportboundary.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <memory>

// File > Save Snapshot... as a user meets it: its channel boxes start from
// the channels checked in the main window, for the open volume only, its
// backup location beside the volume's directory, never a restore unless
// ticked there and then, and a snapshot that cannot be taken whole is
// refused in words, with nothing made.
class TestSnapshotDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void channelBoxesFollowTheOpenVolume();
    void firstSnapshotTakesTheCheckedChannel();
    void dialogStartsFromTheVolume();
    void takingRefusedInWords_data();
    void takingRefusedInWords();

private:
    // Makes `root` the open volume with `channels`, of which the main window
    // checks `checked`, and section 0001 with slice 0001-0001 that has them.
    Section* OpenVolume(const QString& root, const QStringList& channels, const QStringList& checked);
    // The snapshot tool's channel boxes after its settings were built for
    // the open volume, each as its channel, "+" when ticked.
    QStringList ChannelBoxes();
    // Runs Save Snapshot... on every section with the flags a user sets
    // ("-snapshotDir backup"); the report it left, empty when none.
    QString RunSnapshot(const QStringList& flags);
    // File > Save Snapshot... on section 0001, selected in the tree, with
    // the settings dialog shown to `answer`; what it reported, empty when
    // nothing.
    QString Command(const std::function<void(ProcessSettings*)>& answer);
    // Every file and directory below `dir`, relative to it, sorted, files
    // with their contents.
    static QStringList Tree(const QString& dir);

    std::unique_ptr<VolumeFixture> fixture;
    QTemporaryDir other;
    QTemporaryDir logDir;
};

void TestSnapshotDialog::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    OutputInformation::Instance()->SetLogFile(logDir.filePath("log.txt"));
    ReportBoundary::ClearPending();
}

void TestSnapshotDialog::cleanup()
{
    fixture.reset();
    ReportBoundary::ClearPending();
}

Section* TestSnapshotDialog::OpenVolume(const QString& root, const QStringList& channels, const QStringList& checked)
{
    Volume* volume = fixture->volume;
    if (!volume->New(root))
        return nullptr;
    volume->channelList = channels;
    volume->downsampleList = {"001"};
    fixture->gui->RefreshDropdownDialogs();
    fixture->gui->SetSelectedChannels(checked);
    fixture->gui->GetSelectedChannels(true);
    Section* section = volume->CreateSection("0001");
    Slice* slice = volume->CreateSlice(section, "0001-0001");
    for (const QString& channel : channels)
        slice->AddValidDirectories(channel, {"001"});
    return section;
}

QStringList TestSnapshotDialog::ChannelBoxes()
{
    Tool* tool = Tool::GetTool(Tool::SNAPSHOT);
    ToolAlias* own = tool->GetAlias(0);
    if (!tool->ExecuteSettingsFor(own, VolumeIndex::ToIndexList(fixture->volume->sections), false, false))
        return {"not built"};
    const QWidget* group = own->CustomArgs().value("-channels")->elements.at(1)->Widget();
    QStringList boxes;
    for (const QCheckBox* box : group->findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly))
        boxes << box->text() + (box->isChecked() ? "+" : "");
    return boxes;
}

QString TestSnapshotDialog::RunSnapshot(const QStringList& flags)
{
    try {
        RunWithFlags(Tool::GetTool(Tool::SNAPSHOT), flags, [this]() {
            QElapsedTimer timer;
            timer.start();
            VorlGui* gui = fixture->gui;
            while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0) {
                if (timer.hasExpired(30000))
                    throw QStringLiteral("the queue did not empty in time");
                ReportBoundary::ProcessEvents(20);
            }
            ReportBoundary::ProcessEvents(0);
        });
    } catch (const QString& text) {
        return text;
    }
    return QString();
}

QString TestSnapshotDialog::Command(const std::function<void(ProcessSettings*)>& answer)
{
    VorlGui* gui = fixture->gui;
    QItemSelectionModel* selected = gui->sliceTreeView->selectionModel();
    selected->clearSelection();
    selected->select(fixture->volume->IndexOfNode(fixture->volume->FindSection("0001")),
                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QAction* command = nullptr;
    for (QAction* action : gui->menuFile->actions()) {
        if (action->text() == "Save Snapshot...")
            command = action;
    }
    if (!command)
        return "File has no Save Snapshot...";
    ModalDriver settings;
    settings.When<ProcessSettings>(answer);
    QString report;
    if (!fixture->TriggerUntilIdle(command, 30000, &report))
        return "the snapshot did not end in time";
    return report;
}

QStringList TestSnapshotDialog::Tree(const QString& dir)
{
    QStringList tree;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        QString line = QDir(dir).relativeFilePath(entry.absoluteFilePath());
        if (entry.isFile()) {
            QFile file(entry.absoluteFilePath());
            file.open(QIODevice::ReadOnly);
            line += " " + QString::number(qHash(file.readAll()));
        }
        tree << line;
    }
    tree.sort();
    return tree;
}

void TestSnapshotDialog::channelBoxesFollowTheOpenVolume()
{
    QVERIFY(OpenVolume(fixture->Root().absolutePath(), {"C01", "C02"}, {"C02"}));
    QCOMPARE(ChannelBoxes(), (QStringList{"C01", "C02+"}));

    // What the user ticks in the dialog stays while the volume does.
    Tool* tool = Tool::GetTool(Tool::SNAPSHOT);
    QWidget* group = tool->GetAlias(0)->CustomArgs().value("-channels")->elements.at(1)->Widget();
    group->findChild<QCheckBox*>("C01")->setChecked(true);
    group->findChild<QCheckBox*>("C02")->setChecked(false);
    fixture->gui->SetSelectedChannels({"C01", "C02"});
    QCOMPARE(ChannelBoxes(), (QStringList{"C01+", "C02"}));

    // Another volume: its own channels, as its main window checks them.
    QVERIFY(OpenVolume(other.path(), {"C01", "C03"}, {"C03"}));
    QCOMPARE(ChannelBoxes(), (QStringList{"C01", "C03+"}));
}

void TestSnapshotDialog::firstSnapshotTakesTheCheckedChannel()
{
    Section* section = OpenVolume(fixture->Root().absolutePath(), {"C01", "C02"}, {"C02"});
    QVERIFY(section);
    section->slices.first()->Save();
    section->Save();

    QCOMPARE(RunSnapshot({"-snapshotDir backup"}), QString());
    QCOMPARE(Tree(fixture->Root().absoluteFilePath("backup")).replaceInStrings(QRegularExpression(" .*"), ""),
             (QStringList{"C02_001", "C02_001/0001", "C02_001/0001/0001-0001",
                          "C02_001/0001/0001-0001/0001-0001.SliceXml", "C02_001/0001/0001.SectionXml"}));
}

// The backup location starts beside the volume's directory, where a
// reimport of the volume never takes a snapshot for sections and channels;
// the restore is never ticked before the user ticks it, whatever the last
// run was; and another volume starts from its own place.
void TestSnapshotDialog::dialogStartsFromTheVolume()
{
    Section* section = OpenVolume(fixture->Root().absolutePath(), {"C01"}, {"C01"});
    QVERIFY(section);
    section->slices.first()->Save();
    section->Save();
    const QString beside = fixture->Root().absolutePath() + "-snapshots";
    const auto removeBeside = qScopeGuard([beside]() { QDir(beside).removeRecursively(); });
    const QString log = logDir.filePath("log.txt");
    const QStringList volumeBefore = Tree(fixture->Root().absolutePath());

    const ToolFlag* restore = Tool::GetTool(Tool::SNAPSHOT)->GetAlias(0)->CustomArgs().value("-restore");
    // What each opening of the dialog showed: the location, and whether the
    // restore was ticked.
    QStringList shown;
    const auto look = [&](ProcessSettings* dialog) {
        const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
        const auto* box = qobject_cast<const QCheckBox*>(restore->elements.first()->Widget());
        shown << (edits.size() == 1 ? edits.first()->text() : "no single line edit")
                     + (box && box->isChecked() ? " restore" : "");
    };
    QCOMPARE(Command([&](ProcessSettings* dialog) {
                 look(dialog);
                 dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
             }),
             QString());
    QCOMPARE(Tree(beside).replaceInStrings(QRegularExpression(" .*"), ""),
             (QStringList{"C01_001", "C01_001/0001", "C01_001/0001/0001-0001",
                          "C01_001/0001/0001-0001/0001-0001.SliceXml", "C01_001/0001/0001.SectionXml"}));
    QCOMPARE(Tree(fixture->Root().absolutePath()), volumeBefore);

    // Restored from there, ticked for this run: it says so in one line, a
    // line of its own in the output window though the text before it ended
    // none.
    fixture->gui->OutputMessage("Old tools directory does not exist, reverting to local tools.");
    QCOMPARE(Command([&](ProcessSettings* dialog) {
                 look(dialog);
                 const_cast<QCheckBox*>(qobject_cast<const QCheckBox*>(restore->elements.first()->Widget()))
                     ->setChecked(true);
                 dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
             }),
             QString());
    const QString restored = QString("Restored from %1/C01_001: 0001, 0001-0001.").arg(beside);
    QCOMPARE(fixture->gui->statusbar->currentMessage(), restored);
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()).split('\n', Qt::SkipEmptyParts).last(), restored);

    // The next opening saves again unless the user ticks the restore anew.
    QCOMPARE(Command([&](ProcessSettings* dialog) {
                 look(dialog);
                 dialog->reject();
             }),
             QString());
    QVERIFY(!restore->checked);

    const QTemporaryDir another;
    QVERIFY(OpenVolume(another.path(), {"C01"}, {"C01"}));
    QCOMPARE(Command([&](ProcessSettings* dialog) {
                 look(dialog);
                 dialog->reject();
             }),
             QString());
    QCOMPARE(shown, (QStringList{beside, beside, beside, another.path() + "-snapshots"}));
}

void TestSnapshotDialog::takingRefusedInWords_data()
{
    QTest::addColumn<QStringList>("saved");       // the nodes whose index files are on disk
    QTest::addColumn<QStringList>("taken");       // the flags of a snapshot taken before, none: none
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("report");          // %1 the volume root, native
    QTest::addColumn<QStringList>("madeNow");     // what this snapshot added below "backup"

    const QStringList into{"-snapshotDir backup", "-channels C01"};
    const QStringList numbered{"-snapshotDir backup", "-channels C01", "-appendNum"};
    const QString unsaved =
        "Nothing was copied: the index file of %2, %1/%3, is not on disk, as the volume was not saved since %2 was "
        "made.  Save the volume, then take the snapshot again.";
    QTest::newRow("volume never saved")
        << QStringList{} << QStringList{} << into << unsaved.arg("%1", "0001", "0001/0001.SectionXml")
        << QStringList{};
    QTest::newRow("slice made since the save")
        << QStringList{"0001"} << QStringList{} << into
        << unsaved.arg("%1", "0001-0001", "0001-0001/0001-0001.SliceXml") << QStringList{};
    QTest::newRow("location holds the snapshot")
        << QStringList{"0001", "0001-0001"} << into << into
        << "Nothing was copied: %1/backup/C01_001 already holds a snapshot of 0001.  Choose another backup "
           "location, or check \"Append unique number\" so that each snapshot gets a directory of its own, then "
           "take the snapshot again."
        << QStringList{};
    QTest::newRow("location emptied")
        << QStringList{"0001", "0001-0001"} << QStringList{} << QStringList{"-snapshotDir", "-channels C01"}
        << "Nothing was copied: no backup location is given.  Give the directory that receives the snapshot, or "
           "that holds the one to restore, then run the snapshot again."
        << QStringList{};
    QTest::newRow("numbered beside a snapshot")
        << QStringList{"0001", "0001-0001"} << into << numbered << QString()
        << QStringList{"C01_001_0", "C01_001_0/0001", "C01_001_0/0001/0001-0001",
                       "C01_001_0/0001/0001-0001/0001-0001.SliceXml", "C01_001_0/0001/0001.SectionXml"};
}

void TestSnapshotDialog::takingRefusedInWords()
{
    QFETCH(QStringList, saved);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, flags);
    QFETCH(QString, report);
    QFETCH(QStringList, madeNow);
    Section* section = OpenVolume(fixture->Root().absolutePath(), {"C01"}, {"C01"});
    QVERIFY(section);
    if (saved.contains("0001-0001"))
        section->slices.first()->Save();
    if (saved.contains("0001"))
        section->Save();
    if (!taken.isEmpty())
        QCOMPARE(RunSnapshot(taken), QString());
    const QString backup = fixture->Root().absoluteFilePath("backup");
    const QStringList before = Tree(backup);

    const QString root = QDir::toNativeSeparators(fixture->Root().absolutePath());
    QCOMPARE(RunSnapshot(flags),
             report.isEmpty() ? QString()
                              : "The tool failed to complete successfully, the reason was:\n\n" + report.arg(root));
    QStringList added = Tree(backup);
    for (const QString& entry : before)
        QVERIFY2(added.removeOne(entry), qPrintable(entry + " changed or went"));
    QCOMPARE(added.replaceInStrings(QRegularExpression(" .*"), ""), madeNow);
    // Nothing, not even an empty directory, was made for a refused one.
    if (taken.isEmpty() && !report.isEmpty())
        QVERIFY(!QFileInfo::exists(backup));
}

QTEST_MAIN(TestSnapshotDialog)
#include "tst_snapshotdialog.moc"
