/*
 * Checks that the values a user sets in a step's flag widgets are written as a "Tool" XML record,
 * and that reading the record back into copies of the catalog flags restores them. It also checks
 * that the settings dialog's Save button writes the preferences file. Most tests read a one-tool
 * catalog through ReadTool, let a ProcessSettings dialog build the widgets, change them, and then
 * compare the written record and the State listing before and after the reload. init and cleanup
 * set and reset the global settings and the temporary tools directory, so every test starts from
 * the same fixture. Dialog tests act on the modal dialog through ModalDriver.
 */
#include "catalogreading.h"
#include "modaldriver.h"
#include "volumefixture.h"

#include "tools/listdirwidget.h"
#include "tools/processsettings.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>
#include <memory>

using Edit = std::function<void(const FlagTable&)>;
// Registering the callback type lets roundTrip_data hold each row's widget edits as a QTest data
// column and roundTrip fetch them with QFETCH.
Q_DECLARE_METATYPE(Edit)

// Saved flag records: what the widgets of an alias hold, written as a "Tool"
// record and read back into copies of the catalog flags, and the preferences
// file that the "Save" button writes.
class TestSavedFlagValues : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void writeRecord_data();
    void writeRecord();
    void recordsThatDoNotFit();
    void recordsRestoreOnlyWhatAUserEdits_data();
    void recordsRestoreOnlyWhatAUserEdits();
    void pipelineRecordThroughTheReader();
    void withoutTableIntoCatalogFlags();
    void savePreferences();
    void unwritablePreferences();

private:
    // Reads a catalog holding just this one tool and returns it as registered; the default uid 50
    // is the type="50" that the expected records carry.
    Tool* ReadTool(const QString& flags, int uid = 50);
    // Values offered to input boxes, keyed by type: "mosaic" gets two slice paths and then the
    // upstream step's output; "t" gets "a" and "b".
    QHash<QString, QList<QVariant>> Candidates() const;
    // Calls `act` with the modal settings dialog once it is shown.
    void WhenModal(const std::function<void(ProcessSettings*)>& act);

    // Rebuilt in every init and destroyed first in cleanup, so no tool or alias outlives a test.
    std::unique_ptr<VolumeFixture> fixture;
    // pathToTools points here during a test, so both ToolList.xml and the ToolPreferences.xml that
    // Save writes end up in this directory.
    QTemporaryDir toolsDir;
    QVariant upstreamMosaic;
    ModalDriver modal;
};

namespace {

// Precondition: the flag must be in the table and the element index in range, since the lookup is
// dereferenced unchecked; a wrong T gives a null pointer.
template <typename T>
T* WidgetOf(const FlagTable& flags, const QString& flag, int element)
{
    return qobject_cast<T*>(flags.value(flag)->elements.at(element)->Widget());
}

// What the widgets of the flags show, one line per flag and widget.
QStringList State(const FlagTable& flags)
{
    // Each flag gives a header line that reads "on" when it is checked or required, then one line
    // per element; these lines are what a reloaded step must reproduce.
    QStringList state;
    for (const ToolFlag* flag : flags) {
        state << flag->flag + (flag->checked || flag->required ? " on" : " off");
        for (const ToolFlagElement* element : flag->elements) {
            QWidget* widget = element->Widget();
            QString line;
            // The casts are tried in order, so a widget is reported by the first kind it matches.
            if (const auto* box = qobject_cast<QComboBox*>(widget)) {
                line = "combo " + box->currentText();
            } else if (const auto* check = qobject_cast<QCheckBox*>(widget)) {
                line = QString("check ") + (check->isChecked() ? "on" : "off");
            } else if (const auto* edit = qobject_cast<QLineEdit*>(widget)) {
                line = "edit " + edit->text();
            } else if (const auto* list = qobject_cast<QListWidget*>(widget)) {
                QStringList entries;
                for (int i = 0; i < list->count(); ++i)
                    entries << list->item(i)->text();
                line = "list " + entries.join(",");
            } else if (const auto* button = qobject_cast<QPushButton*>(widget)) {
                line = "button " + button->text();
            } else if (widget) {
                QStringList ticked;
                for (const QCheckBox* box : widget->findChildren<QCheckBox*>()) {
                    if (box->isChecked())
                        ticked << box->text();
                }
                line = "group " + ticked.join(",");
            } else if (element->elementType == ToolFlagElement::ELEMENT_STATIC) {
                line = "static " + element->value;
            } else {
                // Other elements without a widget add no line at all.
                continue;
            }
            // A disabled widget is marked, so a reload that leaves a widget disabled or enabled
            // differently also fails the comparison.
            state << line + (widget && !widget->isEnabled() ? " (disabled)" : "");
        }
    }
    return state;
}

// WriteXml writes the tool's current alias, so that alias is set first; buildWidgets is passed
// through unchanged.
QString Record(Tool* tool, ToolAlias* alias, bool buildWidgets)
{
    QString written;
    QXmlStreamWriter writer(&written);
    tool->currentAlias = alias;
    tool->WriteXml(writer, buildWidgets);
    return written;
}

// Element 0 of this flag is its checkbox and element 1 is the line edit holding 1, as the tests
// that use it index them.
const QString shiftFlag = "<Checkbox flag=\"-sh\" default=\"true\"><LineEdit>1</LineEdit></Checkbox>";

} // namespace

void TestSavedFlagValues::init()
{
    fixture = std::make_unique<VolumeFixture>();
    // Three channels feed %AllChannels and the channel group row, whose group holds checkboxes
    // named after these channels.
    fixture->volume->channelList = QStringList{"C01", "C02", "C03"};
    // %AllDownsamples expands to these three levels, so index 2 in the downsample row stands for
    // "004".
    fixture->volume->downsampleList = QStringList{"001", "002", "004"};
    // The static flag is shared across tests, so it is cleared before and after each one.
    ProcessSettings::unsavedChanges = false;
    searchDiskForInput = false;
    // An empty tool list in the temporary directory, which pathToTools is pointed at on the next
    // line.
    VolumeFixture::WriteFile(QDir(toolsDir.path()).absoluteFilePath("ToolList.xml"), "<Tools/>");
    pathToTools = toolsDir.path();

    // The mosaic of the first step of an FFT tool, as an upstream step offers it.
    Tool* fft = fixture->AddTool(1, "FFT", "mosaic", "Mosaic", "IndexDir:translate.mosaic");
    // Setting alias 1 on the output is what makes the upstream candidate write as
    // IndexDir:translate_id_1.mosaic in the first roundTrip row.
    ToolData output = fft->outputs.first();
    output.SetAlias(fft->GetAlias(1));
    upstreamMosaic = QVariant::fromValue(output);
}

void TestSavedFlagValues::cleanup()
{
    fixture.reset();
    ProcessSettings::unsavedChanges = false;
    // Puts back the value that init turned off for the test.
    searchDiskForInput = true;
    pathToTools.clear();
    // The QTemporaryDir member lives for the whole run, so its contents are removed and the empty
    // directory is recreated for the next test.
    QDir(toolsDir.path()).removeRecursively();
    QDir().mkpath(toolsDir.path());
    // Drops anything reported and still pending, so one test's error cannot show up in the next.
    ReportBoundary::ClearPending();
}

Tool* TestSavedFlagValues::ReadTool(const QString& flags, int uid)
{
    // For uid 50 the catalog entry is <Tool uid="50"><Name>Tool 50</Name>…flags…</Tool>.
    ReadCatalog(Catalog(QString("<Tool uid=\"%1\"><Name>Tool %1</Name>").arg(uid) + flags + "</Tool>"));
    return Tool::GetTool(uid);
}

QHash<QString, QList<QVariant>> TestSavedFlagValues::Candidates() const
{
    return {{"mosaic", {QString("SliceDir:a.mosaic"), QString("SliceDir:b.mosaic"), upstreamMosaic}},
            {"t", {QString("a"), QString("b")}}};
}

void TestSavedFlagValues::WhenModal(const std::function<void(ProcessSettings*)>& act)
{
    modal.When<ProcessSettings>(act);
}

void TestSavedFlagValues::roundTrip_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("record");

    // The chosen candidate is recorded by its output name; the attributes come out as type, name,
    // flag, whatever order the catalog used.
    QTest::newRow("argument input box from an upstream step")
        << "<Argument flag=\"-load\" type=\"mosaic\" name=\"Out\"><InputBox/></Argument>"
        << Edit([](const FlagTable& flags) { WidgetOf<QComboBox>(flags, "-load", 0)->setCurrentIndex(2); })
        << "<Argument type=\"mosaic\" name=\"Out\" flag=\"-load\">"
           "<InputBox>IndexDir:translate_id_1.mosaic</InputBox></Argument>";
    // Unchecking writes default="false" while the line edit's text is still kept.
    QTest::newRow("checkbox left unchecked")
        << shiftFlag << Edit([](const FlagTable& flags) {
               WidgetOf<QCheckBox>(flags, "-sh", 0)->setChecked(false);
               WidgetOf<QLineEdit>(flags, "-sh", 1)->setText("7");
           })
        << "<Checkbox default=\"false\" flag=\"-sh\"><LineEdit>7</LineEdit></Checkbox>";
    // The selected entry is saved as an index attribute next to the full option list.
    QTest::newRow("combo box on its second entry")
        << "<Checkbox flag=\"-t\" default=\"true\"><ComboBox><Option>a</Option><Option>b</Option><Option>c</Option>"
           "</ComboBox></Checkbox>"
        << Edit([](const FlagTable& flags) { WidgetOf<QComboBox>(flags, "-t", 1)->setCurrentIndex(1); })
        << "<Checkbox default=\"true\" flag=\"-t\"><ComboBox index=\"1\"><Option>a</Option><Option>b</Option>"
           "<Option>c</Option></ComboBox></Checkbox>";
    // The record stores the expanded levels, not %AllDownsamples, with index 2 choosing 004.
    QTest::newRow("combo box of downsample levels")
        << "<Checkbox flag=\"-d\" default=\"true\"><ComboBox><Option>%AllDownsamples</Option></ComboBox></Checkbox>"
        << Edit([](const FlagTable& flags) { WidgetOf<QComboBox>(flags, "-d", 1)->setCurrentIndex(2); })
        << "<Checkbox default=\"true\" flag=\"-d\"><ComboBox index=\"2\"><Option>001</Option><Option>002</Option>"
           "<Option>004</Option></ComboBox></Checkbox>";
    // The edit removes /default and adds two paths, which setText appends as shown by the record;
    // the record keeps no required attribute and no DirButton, and writes the tag as ListBox.
    QTest::newRow("list before its button")
        << "<Checkbox flag=\"-importDirs\" required=\"true\"><Listbox><ListBoxElement>/default</ListBoxElement>"
           "<DirButton dirtype=\"import\"/></Listbox></Checkbox>"
        << Edit([](const FlagTable& flags) {
               auto* list = WidgetOf<ListDirWidget>(flags, "-importDirs", 1);
               delete list->takeItem(0);
               list->setText("/data/a");
               list->setText("/data/b");
           })
        << "<Checkbox default=\"false\" flag=\"-importDirs\"><ListBox><ListBoxElement>/data/a</ListBoxElement>"
           "<ListBoxElement>/data/b</ListBoxElement></ListBox></Checkbox>";
    // Each ticked channel is written followed by a semicolon, so C01 and C03 give "C01;C03;".
    QTest::newRow("channel group")
        << "<Checkbox flag=\"-channels\" default=\"true\"><CheckBox>%AllChannels</CheckBox></Checkbox>"
        << Edit([](const FlagTable& flags) {
               auto* group = flags.value("-channels")->elements.at(1)->Widget();
               group->findChild<QCheckBox*>("C01")->setChecked(true);
               group->findChild<QCheckBox*>("C03")->setChecked(true);
           })
        << "<Checkbox default=\"true\" flag=\"-channels\"><CheckBox>C01;C03;</CheckBox></Checkbox>";
    // Choosing entry 0, "Specify...", saves that text together with the line edit's value.
    QTest::newRow("input box flag on Specify")
        << "<InputBox flag=\"-m\" type=\"t\"><LineEdit>x</LineEdit></InputBox>" << Edit([](const FlagTable& flags) {
               WidgetOf<QComboBox>(flags, "-m", 0)->setCurrentIndex(0);
               WidgetOf<QLineEdit>(flags, "-m", 1)->setText("typed");
           })
        << "<InputBox default=\"true\" type=\"t\" flag=\"-m\"><InputBox>Specify...</InputBox>"
           "<LineEdit>typed</LineEdit></InputBox>";
    // Entry 2, "Disabled", is saved as its text with default="false" and no line edit.
    QTest::newRow("input box flag disabled")
        << "<InputBox flag=\"-mask\" type=\"t\"/>"
        << Edit([](const FlagTable& flags) { WidgetOf<QComboBox>(flags, "-mask", 0)->setCurrentIndex(2); })
        << "<InputBox default=\"false\" type=\"t\" flag=\"-mask\"><InputBox>Disabled</InputBox></InputBox>";
    // The static element is left out of the record, and the flags appear in catalog order.
    QTest::newRow("fixed value before a line edit, flags in catalog order")
        << shiftFlag + "<Argument flag=\"-x\"><Static>fixed</Static><LineEdit>5</LineEdit></Argument>"
        << Edit([](const FlagTable& flags) { WidgetOf<QLineEdit>(flags, "-x", 1)->setText("9"); })
        << "<Checkbox default=\"true\" flag=\"-sh\"><LineEdit>1</LineEdit></Checkbox>"
           "<Argument flag=\"-x\"><LineEdit>9</LineEdit></Argument>";
}

void TestSavedFlagValues::roundTrip()
{
    QFETCH(QString, flags);
    QFETCH(Edit, edit);
    QFETCH(QString, record);
    Tool* tool = ReadTool(flags);
    ToolAlias* step = tool->GetAlias(1);

    QStringList before;
    QString written;
    {
        ProcessSettings dialog;
        dialog.Setup(nullptr, false);
        dialog.AddFlags(step->CustomArgs(), Candidates());
        edit(step->CustomArgs());
        before = State(step->CustomArgs());
        written = Record(tool, step, false);
    }
    // The type is the tool's uid 50 and the id is the alias number 1.
    QCOMPARE(written, "<Tool type=\"50\" id=\"1\">" + record + "</Tool>");

    QXmlStreamReader reader(written);
    // LoadArgs is given the reader placed on the Tool start element.
    reader.readNextStartElement();
    FlagTable restored;
    tool->LoadArgs(reader, &restored);
    QVERIFY(!reader.hasError());
    // The reload must yield the same flags in the same order, with none dropped or added.
    QCOMPARE(restored.keys(), step->CustomArgs().keys());
    // A step read from a file writes the same record before its widgets are
    // ever made, and they show what was saved.
    ToolAlias* reread = tool->GetAlias(2);
    // Alias 2's own flags are freed before it takes over the restored ones, which it then owns;
    // restored is not freed here for that reason.
    reread->customArgs.DeleteAll();
    reread->customArgs = restored;
    QCOMPARE(Record(tool, reread, false), "<Tool type=\"50\" id=\"2\">" + record + "</Tool>");
    {
        ProcessSettings dialog;
        dialog.Setup(nullptr, false);
        dialog.AddFlags(reread->CustomArgs(), Candidates());
        // Widgets built from the reloaded flags must show exactly what the edited widgets showed.
        QCOMPARE(State(reread->CustomArgs()), before);
    }
}

void TestSavedFlagValues::writeRecord_data()
{
    QTest::addColumn<bool>("build");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("record");
    QTest::newRow("widgets built first")
        << true << false << "<Tool type=\"50\" id=\"0\"><Checkbox default=\"true\" flag=\"-sh\"><LineEdit>1</LineEdit>"
                            "</Checkbox><Argument flag=\"-x\"><LineEdit>5</LineEdit></Argument></Tool>";
    // Without widgets the writer falls back to the catalog values and produces the same record as
    // the built row.
    QTest::newRow("no widget: the values a widget would be made with")
        << false << false << "<Tool type=\"50\" id=\"0\"><Checkbox default=\"true\" flag=\"-sh\"><LineEdit>1</LineEdit>"
                             "</Checkbox><Argument flag=\"-x\"><LineEdit>5</LineEdit></Argument></Tool>";
    // A flag in overrideArgs is written in place of the alias's "-sh"; here it comes out as an
    // empty InputBox.
    QTest::newRow("a forced flag in place of the alias's")
        << true << true << "<Tool type=\"50\" id=\"0\"><InputBox flag=\"-sh\"/>"
                           "<Argument flag=\"-x\"><LineEdit>5</LineEdit></Argument></Tool>";
}

void TestSavedFlagValues::writeRecord()
{
    QFETCH(bool, build);
    QFETCH(bool, forced);
    Tool* tool = ReadTool(shiftFlag + "<Argument flag=\"-x\"><LineEdit>5</LineEdit></Argument>");
    FlagTable overrides;
    if (forced) {
        overrides.insert("-sh", new ToolFlag("-sh", {"9"}));
        // The tool only holds a pointer to this local table, so it is cleared again before the
        // table's flags are deleted below.
        tool->overrideArgs = &overrides;
    }
    // Without a current alias the tool's own entry is written, and stays current.
    tool->currentAlias = nullptr;
    QString written;
    QXmlStreamWriter writer(&written);
    tool->WriteXml(writer, build);
    QTEST(written, "record");
    // Writing with no alias made entry 0 current, and that stays true after WriteXml returns.
    QCOMPARE(tool->currentAlias, tool->GetAlias(0));
    QVERIFY(!tool->selection);
    tool->overrideArgs = nullptr;
    // The override flags are owned by this test and freed only after the tool stops pointing at
    // them.
    overrides.DeleteAll();
}

void TestSavedFlagValues::recordsThatDoNotFit()
{
    Tool* tool = ReadTool(shiftFlag + "<Argument flag=\"-load\" type=\"mosaic\"><InputBox/></Argument>");
    // The record holds a flag the tool lacks, a Checkbox record for the catalog's Argument
    // "-load", and a "-sh" with an unknown element and a second LineEdit, followed by a sibling
    // element.
    QXmlStreamReader reader(QString("<Tools><Tool type=\"50\" id=\"1\">"
                                    "<Checkbox default=\"true\" flag=\"-gone\"><LineEdit>1</LineEdit></Checkbox>"
                                    "<Checkbox default=\"true\" flag=\"-load\"><InputBox>x</InputBox></Checkbox>"
                                    "<Checkbox default=\"false\" flag=\"-sh\"><Unknown>u</Unknown><LineEdit>3</LineEdit>"
                                    "<LineEdit>4</LineEdit></Checkbox></Tool><After/></Tools>"));
    reader.readNextStartElement();
    // Steps into Tools and then onto the Tool element.
    reader.readNextStartElement();
    ToolAlias* step = tool->GetAlias(1);
    tool->LoadArgs(reader, &step->customArgs);
    QVERIFY(!reader.hasError());
    // LoadArgs consumes exactly the Tool element, so the next start element is the sibling after
    // it.
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name(), QString("After"));

    // The flag the tool lacks is skipped; the record of another kind leaves
    // the alias a fresh copy of the catalog flag.
    QCOMPARE(step->customArgs.keys(), QStringList{"-sh"});
    const ToolFlag* shift = step->customArgs.value("-sh");
    // The off state is restored, the unknown element is skipped, and the first LineEdit, 3, lands
    // in element 1 while the second is ignored.
    QVERIFY(!shift->checked);
    QCOMPARE(shift->elements.size(), 2);
    QCOMPARE(shift->elements.at(1)->value, QString("3"));
    // CustomArgs fills in "-load" from the catalog after the loaded "-sh", and returns the same
    // loaded "-sh" object.
    QCOMPARE(step->CustomArgs().keys(), (QStringList{"-sh", "-load"}));
    QCOMPARE(step->CustomArgs().value("-sh"), shift);
    QCOMPARE(step->CustomArgs().value("-load")->flagType, int(ToolFlag::FLAG_ARGUMENT));
}

void TestSavedFlagValues::recordsRestoreOnlyWhatAUserEdits_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("args");
    // The catalog flag: an optional "-sh" with an int line edit, type "t"
    // and output name "Out", on the basic tab, without off text.
    const QString catalog = "checked=0 required=0 advanced=0 type=t name=Out off= value=";
    // Only default and the line edit text change the flag; the arguments become the flag and its
    // value.
    QTest::newRow("the on state and an int") << "default=\"true\"" << "12" << "checked=1 required=0 advanced=0 "
                                                                                "type=t name=Out off= value=12"
                                             << QStringList{"-sh", "12"};
    // off_flag in a record is ignored, so the off text stays empty and an unchecked flag adds no
    // arguments.
    QTest::newRow("an off text") << "default=\"false\" off_flag=\"--injected\"" << "1" << catalog + "1"
                                 << QStringList{};
    QTest::newRow("required") << "default=\"false\" required=\"true\"" << "1" << catalog + "1" << QStringList{};
    QTest::newRow("advanced") << "advanced=\"true\"" << "1" << catalog + "1" << QStringList{};
    // The record cannot change the flag's type or output name.
    QTest::newRow("type and name") << "type=\"mosaic\" name=\"Evil\"" << "1" << catalog + "1" << QStringList{};
    // The int validator rejects the text, so the catalog value 4 is kept and used as the argument.
    QTest::newRow("a text the int line edit refuses")
        << "default=\"true\"" << "--injected"
        << "checked=1 required=0 advanced=0 type=t name=Out off= value=4" << QStringList{"-sh", "4"};
    // An incomplete number that the validator still accepts, such as "-", is restored and passed
    // as it is.
    QTest::newRow("an unfinished number the line edit takes") << "default=\"true\"" << "-"
                                                              << "checked=1 required=0 advanced=0 type=t name=Out "
                                                                 "off= value=-"
                                                              << QStringList{"-sh", "-"};
}

void TestSavedFlagValues::recordsRestoreOnlyWhatAUserEdits()
{
    QFETCH(QString, attributes);
    QFETCH(QString, text);
    Tool* tool = ReadTool("<Checkbox flag=\"-sh\" type=\"t\" name=\"Out\"><LineEdit validator=\"int\">4</LineEdit>"
                          "</Checkbox>");
    // The row's attributes and text are placed into a one-flag record for tool 50.
    QXmlStreamReader reader(QString("<Tool type=\"50\" id=\"1\"><Checkbox %1 flag=\"-sh\"><LineEdit>%2</LineEdit>"
                                    "</Checkbox></Tool>")
                                .arg(attributes, text));
    reader.readNextStartElement();
    FlagTable restored;
    tool->LoadArgs(reader, &restored);
    QVERIFY(!reader.hasError());
    ToolFlag* flag = restored.value("-sh");
    QVERIFY(flag);
    const QString state = QString("checked=%1 required=%2 advanced=%3 type=%4 name=%5 off=%6 value=%7")
                              .arg(int(flag->checked))
                              .arg(int(flag->required))
                              .arg(int(flag->advanced))
                              .arg(flag->type, flag->name, flag->offFlag, flag->elements.at(1)->value);
    QTEST(state, "state");
    // Widgets are built with no parent and no candidates before the arguments are collected.
    flag->CreateWidgets(nullptr, {});
    QStringList args;
    // Every row expects success; an unchecked flag simply leaves args empty.
    QVERIFY(flag->AppendArguments(args, nullptr, QString(), tool));
    QTEST(args, "args");
    restored.DeleteAll();
}

void TestSavedFlagValues::pipelineRecordThroughTheReader()
{
    Tool* tool = ReadTool(shiftFlag);
    // A full document with an XML declaration and whitespace between elements, which the reader
    // must skip.
    QXmlStreamReader reader(QString("<?xml version=\"1.0\"?><Tools>\n  <Tool type=\"50\" id=\"3\">\n"
                                    "    <Checkbox default=\"true\" flag=\"-sh\">\n      <LineEdit>12</LineEdit>\n"
                                    "    </Checkbox>\n  </Tool>\n</Tools>\n"));
    FlagTable table;
    int marker = 0;
    // Reads the next Tool element, fills the table, and returns the tool's alias with the record's
    // id, here 3.
    ToolAlias* alias = Tool::ReadTool(reader, &marker, true, &table);
    QCOMPARE(alias, tool->GetAlias(3));
    QCOMPARE(table.keys(), QStringList{"-sh"});
    QCOMPARE(table.value("-sh")->elements.at(1)->value, QString("12"));
    table.DeleteAll();
    // With no Tool left, the reader returns null and sets the marker to -1.
    QVERIFY(!Tool::ReadTool(reader, &marker, true, &table));
    QCOMPARE(marker, -1);
}

void TestSavedFlagValues::withoutTableIntoCatalogFlags()
{
    Tool* tool = ReadTool(shiftFlag);
    QXmlStreamReader reader(
        QString("<Tool type=\"50\" id=\"0\"><Checkbox default=\"false\" flag=\"-sh\"><LineEdit>6</LineEdit>"
                "</Checkbox></Tool>"));
    reader.readNextStartElement();
    // With no table, the record is loaded into the tool's catalog flags themselves.
    tool->LoadArgs(reader, nullptr);
    QVERIFY(!tool->flags.value("-sh")->checked);
    QCOMPARE(tool->flags.value("-sh")->elements.at(1)->value, QString("6"));
    // New aliases copy the catalog flags.
    QCOMPARE(tool->GetAlias(2)->CustomArgs().value("-sh")->elements.at(1)->value, QString("6"));
}

void TestSavedFlagValues::savePreferences()
{
    ReadTool(shiftFlag, 51);
    Tool* tool = ReadTool(shiftFlag, 50);
    ToolAlias* own = tool->GetAlias(0);
    const QString path = QDir(toolsDir.path()).absoluteFilePath("ToolPreferences.xml");
    // These start opposite to what is expected, so the checks fail if the callback never runs.
    bool enabledBeforeSave = false;
    bool enabledAfterSave = true;
    WhenModal([&](ProcessSettings* dialog) {
        // Editing a value is what enables Save, as enabledBeforeSave checks.
        WidgetOf<QLineEdit>(own->CustomArgs(), "-sh", 1)->setText("8");
        enabledBeforeSave = dialog->saveButton.isEnabled();
        // Clicking Save writes the file, disables the button and clears unsavedChanges.
        dialog->saveButton.click();
        enabledAfterSave = dialog->saveButton.isEnabled();
        dialog->accept();
    });
    QVERIFY(own->ExecuteSettings(true, false));
    // Raises any error that was left pending while the modal dialog ran, so it fails this test
    // here.
    ReportBoundary::RethrowPending();
    QVERIFY(enabledBeforeSave);
    QVERIFY(!enabledAfterSave);
    QVERIFY(!ProcessSettings::unsavedChanges);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Entries are ordered by type, 1, 50, 51, even though 51 was read before 50; the FFT tool from
    // init has no flags, so its element is empty.
    QCOMPARE(QString::fromUtf8(file.readAll()), QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                        "<Tools>\n"
                                                        "    <Tool type=\"1\" id=\"0\"/>\n"
                                                        "    <Tool type=\"50\" id=\"0\">\n"
                                                        "        <Checkbox default=\"true\" flag=\"-sh\">\n"
                                                        "            <LineEdit>8</LineEdit>\n"
                                                        "        </Checkbox>\n"
                                                        "    </Tool>\n"
                                                        "    <Tool type=\"51\" id=\"0\">\n"
                                                        "        <Checkbox default=\"true\" flag=\"-sh\">\n"
                                                        "            <LineEdit>1</LineEdit>\n"
                                                        "        </Checkbox>\n"
                                                        "    </Tool>\n"
                                                        "</Tools>\n"));
    // The other tools' own entries became current to be written.
    QCOMPARE(Tool::GetTool(51)->currentAlias, Tool::GetTool(51)->GetAlias(0));
}

void TestSavedFlagValues::unwritablePreferences()
{
    Tool* tool = ReadTool(shiftFlag);
    const QString path = QDir(toolsDir.path()).absoluteFilePath("ToolPreferences.xml");
    // A directory sitting at the preferences path makes the file impossible to open for writing.
    QVERIFY(QDir().mkpath(path));
    bool stillOpen = false;
    WhenModal([&stillOpen](ProcessSettings* dialog) {
        // No value was edited, so Save is enabled by hand.
        dialog->saveButton.setEnabled(true);
        dialog->saveButton.click();
        // After a failed save the dialog is still shown rather than closed.
        stillOpen = dialog->isVisible();
        dialog->accept();
    });
    QVERIFY(tool->GetAlias(0)->ExecuteSettings(true, false));
    QVERIFY(stillOpen);
    // The failure leaves nothing pending to rethrow.
    QVERIFY(!ReportBoundary::HasPending());
    QVERIFY(QFileInfo(path).isDir());
    // The only file in the directory is still ToolList.xml, so no partial preferences file was
    // written.
    QCOMPARE(QDir(toolsDir.path()).entryList(QDir::Files), QStringList{"ToolList.xml"});
}

// QTEST_MAIN creates the QApplication that the widgets and the modal dialog need.
QTEST_MAIN(TestSavedFlagValues)
#include "tst_savedflagvalues.moc"
