/*
 * Qt Test suite that drives the tool settings dialog through the same objects the program uses.
 * Each test reads a tool from catalog XML with ReadTool, then either builds a ProcessSettings
 * directly or opens one through a tool or alias. In the second case, WhenModal registers a
 * callback that inspects the dialog and closes it once it is modal. init and cleanup rebuild the
 * VolumeFixture and reset the two globals, ProcessSettings::unsavedChanges and searchDiskForInput,
 * so no row inherits state from another. Tests that need a volume call BuildSections and write
 * input files under the fixture's root before the tool is read.
 */
#include "catalogreading.h"
#include "modaldriver.h"
#include "volumefixture.h"

#include "tools/processsettings.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "workbench/settingsvalues.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// The tool settings dialog: its buttons, the placing and giving back of the
// flag widgets, the inputs it offers from disk, the run-time statistics, and
// the settings of an alias opened from its icon in the pipeline strip.
class TestProcessSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void okFollowsInputBoxes_data();
    void okFollowsInputBoxes();
    void widgetsVisitAndReturn();
    void onlyBuiltWithoutAsking();
    void acceptAndCancel_data();
    void acceptAndCancel();
    void onlyOkCanBeClosed();
    void runtimeLabel_data();
    void runtimeLabel();
    void saveButton_data();
    void saveButton();
    void inputsOnDisk_data();
    void inputsOnDisk();
    void diskSearchMakesStepReady_data();
    void diskSearchMakesStepReady();
    void aliasSettingsRestoreTool();
    void iconEvents_data();
    void iconEvents();
    void iconContextMenu();
    void iconIgnoredWithoutVolume();

private:
    // Wraps the body in a Tool element with the given uid and the name Translation Refinement,
    // reads it as a catalog, then looks the tool up by that uid; acceptAndCancel expects that name
    // as the dialog title.
    Tool* ReadTool(const QString& body, int uid = 50);
    // Calls `act` with the modal settings dialog once it is shown.
    void WhenModal(const std::function<void(ProcessSettings*)>& act);
    // Sections 0001 to 0003, each controlled by the one before, each with
    // one slice S1 to S3.
    void BuildSections();

    // Made anew in init and dropped in cleanup, so every test row starts from a fresh volume and
    // main window.
    std::unique_ptr<VolumeFixture> fixture;
    // Filled by BuildSections in creation order and cleared in cleanup before the fixture is
    // reset, since these pointers come from the fixture.
    QList<Section*> sections;
    QList<Slice*> slices;
    ModalDriver modal;
};

namespace {

// A required argument whose input box takes type mosaic; with no mosaic candidate offered,
// AddFlags reports false and OK stays disabled.
const QString argumentLoad = "<Argument flag=\"-load\" type=\"mosaic\"><InputBox/></Argument>";
// A checked checkbox flag described as Shift; its element 1 is the line edit that LineEdit and
// several tests reach.
const QString lineEditFlag = "<Checkbox flag=\"-sh\" default=\"true\"><Description>Shift</Description>"
                             "<LineEdit>1</LineEdit></Checkbox>";
const QString comboFlag = "<Checkbox flag=\"-t\" default=\"true\"><ComboBox><Option>a</Option><Option>b</Option>"
                          "</ComboBox></Checkbox>";

// Takes element 1 of the flag, which is the line edit for flags shaped like lineEditFlag;
// qobject_cast gives null if that widget is of another type.
QLineEdit* LineEdit(ToolAlias* alias, const QString& flag)
{
    return qobject_cast<QLineEdit*>(alias->CustomArgs().value(flag)->elements.at(1)->Widget());
}

} // namespace

void TestProcessSettings::init()
{
    fixture = std::make_unique<VolumeFixture>();
    // Both globals are static and changed by saveButton and the disk-search tests, so they are
    // reset here and in cleanup to no unsaved changes and disk search on.
    ProcessSettings::unsavedChanges = false;
    searchDiskForInput = true;
}

void TestProcessSettings::cleanup()
{
    // Cleared before the fixture goes so no list still points into a destroyed volume.
    sections.clear();
    slices.clear();
    fixture.reset();
    ProcessSettings::unsavedChanges = false;
    searchDiskForInput = true;
}

Tool* TestProcessSettings::ReadTool(const QString& body, int uid)
{
    ReadCatalog(Catalog(QString("<Tool uid=\"%1\"><Name>Translation Refinement</Name>"
                                "<ShortDescription>Refine</ShortDescription>")
                            .arg(uid)
                        + body + "</Tool>"));
    return Tool::GetTool(uid);
}

void TestProcessSettings::WhenModal(const std::function<void(ProcessSettings*)>& act)
{
    modal.When<ProcessSettings>(act);
}

void TestProcessSettings::BuildSections()
{
    for (int i = 1; i <= 3; ++i) {
        Section* section = fixture->AddSection(QString("000%1").arg(i));
        // Only 0002 and 0003 get a control; the volume-file rows of inputsOnDisk name files after
        // a section and its control, such as 0002_0001_brute.stos, and 0001 needs none.
        if (!sections.isEmpty())
            section->SetControl(sections.last());
        sections.append(section);
        slices.append(fixture->AddSlice(section, QString("S%1").arg(i)));
    }
}

// Each row gives flag XML, how many mosaic candidates to offer, and whether AddFlags returns true
// and OK is enabled. A bare InputBox flag does not block OK; an Argument or Checkbox with an input
// box does. In the mixed row, one mosaic candidate fills -load, but the -o argument of type other
// still has none, so the result is false.
void TestProcessSettings::okFollowsInputBoxes_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<int>("candidates");
    QTest::addColumn<bool>("ok");
    QTest::newRow("argument without candidate") << argumentLoad << 0 << false;
    QTest::newRow("argument with a candidate") << argumentLoad << 1 << true;
    QTest::newRow("checkbox input without candidate")
        << "<Checkbox flag=\"-c\" type=\"mosaic\"><InputBox/></Checkbox>" << 0 << false;
    QTest::newRow("optional input box flag without candidate") << "<InputBox flag=\"-m\" type=\"mosaic\"/>" << 0
                                                               << true;
    QTest::newRow("one of two arguments without candidate")
        << lineEditFlag + argumentLoad + "<Argument flag=\"-o\" type=\"other\"><InputBox/></Argument>" << 1 << false;
    QTest::newRow("no input box") << lineEditFlag << 0 << true;
}

void TestProcessSettings::okFollowsInputBoxes()
{
    QFETCH(QString, flags);
    QFETCH(int, candidates);
    // For two candidates the offered list would be SliceDir:file0.mosaic and
    // SliceDir:file1.mosaic; zero gives an empty list.
    Tool* tool = ReadTool(flags);
    QList<QVariant> offered;
    for (int i = 0; i < candidates; ++i)
        offered << QString("SliceDir:file%1.mosaic").arg(i);

    ProcessSettings dialog;
    dialog.Setup(tool, false);
    // Alias 1 is a pipeline step and alias 0 the tool's own entry, as saveButton_data labels them.
    FlagTable& table = tool->GetAlias(1)->CustomArgs();
    QTEST(dialog.AddFlags(table, {{"mosaic", offered}}), "ok");
    QTEST(dialog.buttonBox->button(QDialogButtonBox::Ok)->isEnabled(), "ok");
    // Every flag of the table must be listed as shown, in the order table.values() gives.
    QCOMPARE(dialog.shownFlags, table.values());
}

// Two dialogs in turn take the same flag widgets. The Shift line edit goes to flagGrid, the
// advanced -deep line edit to advancedGrid, and the -load input box to horizontalLayout. When each
// dialog is destroyed, the widgets are handed back with no parent and keep their text. Labels are
// made per dialog and die with it. DeleteAll at the end is what finally destroys the widgets.
void TestProcessSettings::widgetsVisitAndReturn()
{
    Tool* tool = ReadTool(lineEditFlag + argumentLoad
                          + "<Checkbox flag=\"-deep\" advanced=\"true\"><LineEdit>2</LineEdit></Checkbox>");
    FlagTable& table = tool->GetAlias(1)->CustomArgs();
    const QHash<QString, QList<QVariant>> candidates{{"mosaic", {QString("a.mosaic")}}};
    ToolFlagElement* shift = table.value("-sh")->elements.at(1);
    ToolFlagElement* load = table.value("-load")->elements.at(0);
    ToolFlagElement* deep = table.value("-deep")->elements.at(1);

    QPointer<QLabel> label;
    // The second round proves the widgets can be placed again after the first dialog gave them
    // back.
    for (int round = 0; round < 2; ++round) {
        ProcessSettings dialog;
        dialog.Setup(nullptr, false);
        dialog.AddFlags(table, candidates);
        QVERIFY(dialog.flagGrid->indexOf(shift->Widget()) >= 0);
        QVERIFY(dialog.advancedGrid->indexOf(deep->Widget()) >= 0);
        QVERIFY(dialog.horizontalLayout->indexOf(load->Widget()) >= 0);
        QVERIFY(dialog.isAncestorOf(shift->Widget()));
        for (QLabel* shown : dialog.findChildren<QLabel*>()) {
            // Keeps the last label reading Shift; the QPointer becomes null once that label is
            // destroyed.
            if (shown->text() == "Shift")
                label = shown;
        }
        QVERIFY(label);
        static_cast<QLineEdit*>(shift->Widget())->setText(QString("typed %1").arg(round));
    }
    // The widgets outlive the dialog with their values, out of it; the
    // labels do not. They go with their elements.
    QVERIFY(!label);
    // QPointer lets the test see that DeleteAll destroyed each widget without touching freed
    // memory.
    QList<QPointer<QWidget>> kept;
    for (ToolFlagElement* element : {shift, load, deep}) {
        QVERIFY(element->Widget());
        QVERIFY(!element->Widget()->parent());
        kept.append(element->Widget());
    }
    QCOMPARE(static_cast<QLineEdit*>(shift->Widget())->text(), QString("typed 1"));
    table.DeleteAll();
    for (const QPointer<QWidget>& widget : kept)
        QVERIFY(!widget);
}

// With false as the second argument, ExecuteSettingsDialog builds the flag widgets but never shows
// the dialog, so the modal callback must not run; it returns true although the step is not ready.
void TestProcessSettings::onlyBuiltWithoutAsking()
{
    Tool* tool = ReadTool(argumentLoad);
    ToolAlias* step = tool->GetAlias(1);
    tool->currentAlias = step;
    bool shown = false;
    WhenModal([&shown](ProcessSettings* dialog) {
        shown = true;
        dialog->reject();
    });
    // No candidate: not ready, yet only built, so nothing to refuse.
    QVERIFY(tool->ExecuteSettingsDialog(step->CustomArgs(), false));
    QVERIFY(!step->ready);
    QVERIFY(!shown);
    // The -load input box widget exists after the call, showing the widgets were built even with
    // no dialog shown.
    QVERIFY(step->CustomArgs().value("-load")->elements.first()->Widget());
}

void TestProcessSettings::acceptAndCancel_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("cancelled") << false;
}

// The callback records whether the main window is disabled while the dialog is open and reads the
// group box title. It then types 42 into Shift and accepts or rejects. The result of
// ExecuteSettingsDialog follows that choice, and the window is enabled again afterwards in both
// rows.
void TestProcessSettings::acceptAndCancel()
{
    QFETCH(bool, accept);
    Tool* tool = ReadTool(lineEditFlag);
    ToolAlias* own = tool->GetAlias(0);
    tool->currentAlias = own;
    bool windowDisabled = false;
    QString title;
    WhenModal([&](ProcessSettings* dialog) {
        windowDisabled = !fixture->gui->isEnabled();
        title = dialog->groupBox->title();
        QVERIFY(dialog->buttonBox->button(QDialogButtonBox::Cancel));
        LineEdit(own, "-sh")->setText("42");
        accept ? dialog->accept() : dialog->reject();
    });
    QCOMPARE(tool->ExecuteSettingsDialog(own->CustomArgs()), accept);
    QVERIFY(windowDisabled);
    QVERIFY(fixture->gui->isEnabled());
    QCOMPARE(title, QString("Translation Refinement"));
    // Either way the edit stays in the widget, which the next run reads.
    QCOMPARE(LineEdit(own, "-sh")->text(), QString("42"));
    QStringList args;
    // AppendArguments turns the checked -sh flag into its flag followed by the line edit's text,
    // giving -sh and 42.
    own->CustomArgs().value("-sh")->AppendArguments(args, nullptr, QString(), tool);
    QCOMPARE(args, (QStringList{"-sh", "42"}));
}

// ExecuteSettings(true, true) opens a dialog without a Cancel button; closing it with close()
// instead of OK makes the call return false.
void TestProcessSettings::onlyOkCanBeClosed()
{
    Tool* tool = ReadTool(lineEditFlag);
    ToolAlias* step = tool->GetAlias(1);
    bool hasCancel = true;
    WhenModal([&hasCancel](ProcessSettings* dialog) {
        hasCancel = dialog->buttonBox->button(QDialogButtonBox::Cancel) != nullptr;
        dialog->close();
    });
    QVERIFY(!step->ExecuteSettings(true, true));
    QVERIFY(!hasCancel);
}

// The average is total divided by runs, printed with six significant digits: 10 over 4 gives 2.5,
// 1 over 3 gives 0.333333, and 1234567 prints as 1.23457e+06. With zero runs the average reads 0.
void TestProcessSettings::runtimeLabel_data()
{
    QTest::addColumn<float>("total");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("text");
    QTest::newRow("never run") << 0.0f << 0 << "Average runtime: 0 seconds.    Total runtime: 0 seconds.";
    QTest::newRow("four runs") << 10.0f << 4 << "Average runtime: 2.5 seconds.    Total runtime: 10 seconds.";
    QTest::newRow("six digits") << 1.0f << 3
                                << "Average runtime: 0.333333 seconds.    Total runtime: 1 seconds.";
    QTest::newRow("large total") << 1234567.0f << 1
                                 << "Average runtime: 1.23457e+06 seconds.    Total runtime: 1.23457e+06 seconds.";
}

void TestProcessSettings::runtimeLabel()
{
    QFETCH(float, total);
    QFETCH(int, runs);
    Tool* tool = ReadTool(lineEditFlag);
    // The totals are set on the tool directly, and the label shown for alias 0 reads them.
    tool->totalRuntime = total;
    tool->totalRuns = runs;
    QString text;
    Qt::Alignment alignment;
    WhenModal([&](ProcessSettings* dialog) {
        text = dialog->timeLabel->text();
        alignment = dialog->timeLabel->alignment();
        dialog->accept();
    });
    QVERIFY(tool->GetAlias(0)->ExecuteSettings(true, false));
    QTEST(text, "text");
    QCOMPARE(alignment, Qt::AlignCenter);
}

// Save shows only for the tool's own entry, alias 0, and is hidden for a pipeline step. It is
// enabled when unsavedChanges was already set before the dialog or the Shift text is edited while
// the dialog is open.
void TestProcessSettings::saveButton_data()
{
    QTest::addColumn<int>("aliasId");
    QTest::addColumn<bool>("unsavedBefore");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("own entry, nothing edited") << 0 << false << false << true << false;
    QTest::newRow("own entry, edited") << 0 << false << true << true << true;
    QTest::newRow("own entry, edited in an earlier dialog") << 0 << true << false << true << true;
    QTest::newRow("pipeline step") << 1 << true << true << false << true;
}

void TestProcessSettings::saveButton()
{
    QFETCH(int, aliasId);
    QFETCH(bool, unsavedBefore);
    QFETCH(bool, edit);
    // The combo box fills while it is built, which is not an edit.
    Tool* tool = ReadTool(lineEditFlag + comboFlag);
    ToolAlias* alias = tool->GetAlias(aliasId);
    // unsavedChanges is static, so a value set by an earlier dialog carries into this one.
    ProcessSettings::unsavedChanges = unsavedBefore;
    bool visible = false;
    bool enabled = false;
    WhenModal([&](ProcessSettings* dialog) {
        if (edit)
            LineEdit(alias, "-sh")->setText("5");
        visible = !dialog->saveButton.isHidden();
        enabled = dialog->saveButton.isEnabled();
        dialog->reject();
    });
    alias->ExecuteSettings(true, false);
    QTEST(visible, "visible");
    QTEST(enabled, "enabled");
    // Rejecting the dialog does not clear the flag: it ends as the earlier value or whether an
    // edit was made.
    QCOMPARE(ProcessSettings::unsavedChanges, unsavedBefore || edit);
}

// Input elements name files to look for per slice or in the volume directory. A row offers an
// input only when a match exists for every selected index. In the first row, only the mosaic input
// is offered although *.mosaic would match too. With translate.mosaic missing on S2, nothing is
// offered. For the stos input, 0001 needs no file, and with only 0003_0002 present, 0002 lacks
// one, so nothing is offered.
void TestProcessSettings::inputsOnDisk_data()
{
    QTest::addColumn<QString>("inputs");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("onSlices");
    QTest::addColumn<bool>("search");
    QTest::addColumn<QStringList>("offered");
    const QString twoInputs = "<Input type=\"mosaic\" name=\"Mosaic\" slice=\"true\">translate.mosaic</Input>"
                              "<Input type=\"grid\" name=\"Grid\" slice=\"true\">*.mosaic</Input>";
    const QStringList onEverySlice{"S1/translate.mosaic", "S2/translate.mosaic", "S3/translate.mosaic"};
    const QString stos = "<Input type=\"stos\" volume=\"true\">[0]_[-1]_brute.stos</Input>";
    QTest::newRow("found by two inputs on every slice")
        << twoInputs << onEverySlice << true << true << QStringList{"mosaic=SliceDir:translate.mosaic"};
    QTest::newRow("disk search off") << twoInputs << onEverySlice << true << false << QStringList{};
    QTest::newRow("missing on one slice")
        << twoInputs << QStringList{"S1/translate.mosaic", "S3/translate.mosaic", "S3/grid.mosaic"} << true << true
        << QStringList{};
    QTest::newRow("second input only") << twoInputs << QStringList{"S1/g.mosaic", "S2/g.mosaic", "S3/g.mosaic"}
                                       << true << true << QStringList{"grid=SliceDir:g.mosaic"};
    QTest::newRow("volume file per section, first has none")
        << stos << QStringList{"0002_0001_brute.stos", "0003_0002_brute.stos"} << false << true
        << QStringList{"stos=VolumeDir:[0]_[-1]_brute.stos"};
    QTest::newRow("volume file on one section of three")
        << stos << QStringList{"0003_0002_brute.stos"} << false << true << QStringList{};
}

void TestProcessSettings::inputsOnDisk()
{
    QFETCH(QString, inputs);
    QFETCH(QStringList, files);
    QFETCH(bool, onSlices);
    QFETCH(bool, search);
    BuildSections();
    for (const QString& file : files)
        VolumeFixture::WriteFile(fixture->Root().absoluteFilePath(file), "x");
    // Set before the tool is read; with it off, FindInputsOnDisk offers nothing even though the
    // files exist.
    searchDiskForInput = search;
    const Tool* tool = ReadTool(inputs);

    QList<VolumeIndex*> selection;
    if (onSlices)
        selection = VolumeIndex::ToIndexList(slices);
    else
        selection = VolumeIndex::ToIndexList(sections);
    const QHash<QString, QList<QVariant>> found = tool->FindInputsOnDisk(&selection);
    QStringList offered;
    // found maps an input type to its offered values, flattened here to type=value strings; each
    // row expects at most one entry, so hash order does not affect the comparison.
    for (auto type = found.cbegin(); type != found.cend(); ++type) {
        for (const QVariant& name : type.value())
            offered << type.key() + "=" + name.toString();
    }
    QTEST(offered, "offered");

    const QList<VolumeIndex*> none;
    // An empty selection has nothing to match against and yields an empty map.
    QVERIFY(tool->FindInputsOnDisk(&none).isEmpty());
}

void TestProcessSettings::diskSearchMakesStepReady_data()
{
    QTest::addColumn<bool>("search");
    QTest::newRow("disk search on") << true;
    QTest::newRow("disk search off") << false;
}

// A translate.mosaic is written into each slice's mosaic directory, and the tool's Input feeds the
// -load argument. Opening the step's settings without showing them makes it ready only when disk
// search is on. The arrow label then shows the right or the disabled arrow at 30 by 30. The -load
// combo box holds one item, SliceDir:translate.mosaic, or none.
void TestProcessSettings::diskSearchMakesStepReady()
{
    QFETCH(bool, search);
    BuildSections();
    for (const Slice* slice : std::as_const(slices))
        VolumeFixture::WriteFile(QDir(slice->mosaicDir).absoluteFilePath("translate.mosaic"), "x");
    searchDiskForInput = search;
    Tool* tool = ReadTool("<Input type=\"mosaic\" slice=\"true\">translate.mosaic</Input>" + argumentLoad);
    ToolAlias* step = tool->GetAlias(1);
    QLabel arrow;
    step->arrowLabel = &arrow;
    QVERIFY(step->ExecuteSettings(false, true));
    // The label lives on this stack frame, so the step's pointer to it is cleared straight after
    // the call.
    step->arrowLabel = nullptr;
    QCOMPARE(step->ready, search);
    const QString shown = search ? ":/icons/iconRightArrow.png" : ":/icons/iconDisabledArrow.png";
    QCOMPARE(arrow.pixmap().toImage(), QIcon(shown).pixmap(30, 30).toImage());
    const auto* box = qobject_cast<QComboBox*>(step->CustomArgs().value("-load")->elements.first()->Widget());
    QCOMPARE(box->count(), search ? 1 : 0);
    if (search)
        QCOMPARE(box->itemData(0).toString(), QString("SliceDir:translate.mosaic"));
}

// Opening a step's settings must leave the tool's currentAlias and selection as they were, whether
// they were set or null.
void TestProcessSettings::aliasSettingsRestoreTool()
{
    Tool* tool = ReadTool(argumentLoad);
    ToolAlias* step = tool->GetAlias(1);
    ToolAlias* own = tool->GetAlias(0);
    QList<VolumeIndex*> running;
    tool->currentAlias = own;
    tool->selection = &running;
    step->ExecuteSettings(false, true);
    QCOMPARE(tool->currentAlias, own);
    QCOMPARE(tool->selection, &running);
    tool->currentAlias = nullptr;
    tool->selection = nullptr;
    step->ExecuteSettings(false, true);
    QVERIFY(!tool->currentAlias);
    QVERIFY(!tool->selection);
}

void TestProcessSettings::iconEvents_data()
{
    // The step's event filter consumes a left double click, which opens the dialog, and a right
    // press; a left press and a release pass through.
    QTest::addColumn<int>("eventType");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("double click") << int(QEvent::MouseButtonDblClick) << int(Qt::LeftButton) << true << true;
    QTest::newRow("right press") << int(QEvent::MouseButtonPress) << int(Qt::RightButton) << true << false;
    QTest::newRow("left press") << int(QEvent::MouseButtonPress) << int(Qt::LeftButton) << false << false;
    QTest::newRow("release") << int(QEvent::MouseButtonRelease) << int(Qt::LeftButton) << false << false;
}

void TestProcessSettings::iconEvents()
{
    QFETCH(int, eventType);
    QFETCH(int, button);
    Tool* tool = ReadTool(lineEditFlag);
    ToolAlias* step = tool->GetAlias(1);
    QLabel icon;
    bool opened = false;
    bool onlyOk = false;
    WhenModal([&](ProcessSettings* dialog) {
        opened = true;
        onlyOk = !dialog->buttonBox->button(QDialogButtonBox::Cancel);
        dialog->accept();
    });
    // Event type and button are stored as int in the data columns and cast back here.
    QMouseEvent event(QEvent::Type(eventType), QPointF(5, 5), QPointF(5, 5), Qt::MouseButton(button),
                      Qt::MouseButton(button), Qt::NoModifier);
    QTEST(step->eventFilter(&icon, &event), "filtered");
    QTEST(opened, "dialog");
    // An opened dialog has no Cancel button; when none opens, onlyOk stays false, so this holds in
    // every row.
    QCOMPARE(onlyOk, opened);
}

// The context menu blocks in its own loop. A timer polls every 10 ms for the active popup, records
// its actions and closes it so eventFilter can return. The expected actions are run, clean and
// clean-after, in that order.
void TestProcessSettings::iconContextMenu()
{
    Tool* tool = ReadTool(lineEditFlag);
    ToolAlias* step = tool->GetAlias(1);
    // Prepares the three actions before the menu is built from them.
    step->SetupActions();
    QLabel icon;
    QList<QAction*> offered;
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, &closer, [&]() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            closer.stop();
            offered = menu->actions();
            menu->close();
        }
    });
    closer.start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QVERIFY(step->eventFilter(&icon, &event));
    QCOMPARE(offered, (QList<QAction*>{&step->runAction, &step->cleanAction, &step->cleanAfterAction}));
}

// With the volume widgets disabled, the filter passes both a double click and a right press
// through and opens no dialog.
void TestProcessSettings::iconIgnoredWithoutVolume()
{
    Tool* tool = ReadTool(lineEditFlag);
    ToolAlias* step = tool->GetAlias(1);
    fixture->gui->EnableVolumeWidgets(false);
    bool opened = false;
    WhenModal([&opened](ProcessSettings* dialog) {
        opened = true;
        dialog->reject();
    });
    QLabel icon;
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QVERIFY(!step->eventFilter(&icon, &doubleClick));
    QMouseEvent rightPress(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                           Qt::RightButton, Qt::NoModifier);
    QVERIFY(!step->eventFilter(&icon, &rightPress));
    QVERIFY(!opened);
}

QTEST_MAIN(TestProcessSettings)
#include "tst_processsettings.moc"
