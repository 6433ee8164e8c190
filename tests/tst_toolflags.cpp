/*
 * Tests the tool flags that are read from catalog XML. ReadTool wraps flag markup in a tool entry
 * with uid 50, reads it through ReadCatalog and returns the base tool. The tests then inspect its
 * flags, clone them, reload them from saved records, turn them into widgets with CreateWidgets and
 * into command-line arguments through Args. Widget tests call CreateWidgets before reading any
 * Widget(), SetupDependencies only after every flag has its widgets, and Args last. Dialog tests
 * work the QFileDialog through ModalDriver and check what stays visible afterwards.
 */
#include "catalogreading.h"
#include "modaldriver.h"
#include "volumefixture.h"

#include "tools/listdirwidget.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "workbench/settingsvalues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <memory>

// Tool flags: the flag level of the catalog, saved records read back, deep
// copies, control requirements, argument groups, dependencies, and the
// widgets that hold the flag values.
class TestToolFlags : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readFlag_data();
    void readFlag();
    void nestedElementsFindTheirParent();
    void dependencyCodes_data();
    void dependencyCodes();
    void basicAndAdvancedOrder();
    void savedRecordOverwritesByPosition();
    void recordOfAnotherKindIsRefused();
    void cloneIsDeep();
    void controlOverrides_data();
    void controlOverrides();
    void requiredControls_data();
    void requiredControls();
    void appendArguments_data();
    void appendArguments();
    void checkboxDependencies();
    void filterDependency();
    void filterMatchesTheEntrysData_data();
    void filterMatchesTheEntrysData();
    void inputBoxSelection_data();
    void inputBoxSelection();
    void inputBoxKeepsDisabled();
    void disabledFoundByItsText_data();
    void disabledFoundByItsText();
    void candidateNamedDisabledIsAnInput();
    void inputBoxFlagSwitchesWithSpecify();
    void catalogTextsShownAsText();
    void channelGroup();
    void options();
    void validators_data();
    void validators();
    void directoryList();
    void placesStartFromTheVolume_data();
    void placesStartFromTheVolume();
    void dirButtonLeavesNoPopup_data();
    void dirButtonLeavesNoPopup();
    void dirButtonReopensWhereLeft();

private:
    // The flags of a tool read from its catalog entry.
    Tool* ReadTool(const QString& flags);
    // Collects what the flag appends against tool 50 with no output name. A failing
    // AppendArguments adds "<failed>" after anything already appended, so a row can tell a refusal
    // from an empty list.
    static QStringList Args(ToolFlag* flag, VolumeIndex* index = nullptr);
    // Returns the given element's widget as a combo box, or null when that widget is not a
    // QComboBox; callers run CreateWidgets first, since the widget is made there.
    static QComboBox* Box(const ToolFlag* flag, int element);
    // The widget of the "..." button of the first flag in `flags`, whose
    // third element is a DirButton of dirtype "export", which starts in the
    // fixture's root; the flag in `flag`.
    QPushButton* DirButton(const QString& flags, ToolFlag** flag);

    // Rebuilt before each test function and destroyed after it; the volume's channel list,
    // downsample list and directory that some tests change live here.
    std::unique_ptr<VolumeFixture> fixture;
};

void TestToolFlags::init()
{
    fixture = std::make_unique<VolumeFixture>();
}

void TestToolFlags::cleanup()
{
    fixture.reset();
}

// Only the first catalog entry counts: the result is null when there is no entry or its alias is
// null, and otherwise the alias's base tool, which holds the flags read from the markup.
Tool* TestToolFlags::ReadTool(const QString& flags)
{
    const QList<CatalogEntry> entries = ReadCatalog(Catalog("<Tool uid=\"50\"><Name>Flags</Name>" + flags + "</Tool>"));
    return entries.value(0).alias ? entries.first().alias->BaseTool() : nullptr;
}

QStringList TestToolFlags::Args(ToolFlag* flag, VolumeIndex* index)
{
    QStringList args;
    if (!flag->AppendArguments(args, index, QString(), Tool::GetTool(50)))
        args << "<failed>";
    return args;
}

// lastDirHash is filled only while the catalog is read, so the DirButton takes the fixture's root
// as its start at read time and later code sees an empty hash. The button is element 2 because
// element 0 is the flag's own checkbox and element 1 the line edit or list that holds the
// DirButton.
QPushButton* TestToolFlags::DirButton(const QString& flags, ToolFlag** flag)
{
    lastDirHash.insert("export", fixture->Root().absolutePath());
    Tool* tool = ReadTool(flags);
    lastDirHash.clear();
    *flag = tool->flags.values().first();
    (*flag)->CreateWidgets(nullptr, {});
    return qobject_cast<QPushButton*>((*flag)->elements.at(2)->Widget());
}

QComboBox* TestToolFlags::Box(const ToolFlag* flag, int element)
{
    return qobject_cast<QComboBox*>(flag->elements.at(element)->Widget());
}

void TestToolFlags::readFlag_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("flagType");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QList<int>>("kinds");

    using E = ToolFlagElement;
    // The details column joins type, name, description and more-info with "|". An Argument is
    // expected to be required even with required="false". Attribute values other than exactly
    // "true" count as false, and the misspelt "avanced" is ignored while required="true" on the
    // same flag is still read.
    QTest::newRow("argument is always required")
        << "<Argument flag=\"-f\" required=\"false\" name=\"Mosaic\"><Path>%Save</Path></Argument>"
        << int(ToolFlag::FLAG_ARGUMENT) << false << true << false << "|Mosaic||" << QList<int>{E::ELEMENT_PATH};
    QTest::newRow("checkbox with its own box")
        << "<Checkbox flag=\"-f\" default=\"true\"><Description>Slope</Description><MoreInfo>[-f] more</MoreInfo>"
           "<LineEdit>1.0</LineEdit></Checkbox>"
        << int(ToolFlag::FLAG_CHECKBOX) << true << false << false << "||Slope|[-f] more"
        << QList<int>{E::ELEMENT_CHECKBOX, E::ELEMENT_LINEEDIT};
    QTest::newRow("True is not true") << "<Checkbox flag=\"-f\" default=\"True\" advanced=\"TRUE\"/>"
                                      << int(ToolFlag::FLAG_CHECKBOX) << false << false << false << "|||"
                                      << QList<int>{E::ELEMENT_CHECKBOX};
    QTest::newRow("misspelt advanced is not read") << "<Checkbox flag=\"-f\" avanced=\"true\" required=\"true\"/>"
                                                   << int(ToolFlag::FLAG_CHECKBOX) << false << true << false << "|||"
                                                   << QList<int>{E::ELEMENT_CHECKBOX};
    QTest::newRow("input box flag") << "<InputBox flag=\"-mask\" type=\"mask\"><Description>Mask</Description></InputBox>"
                                    << int(ToolFlag::FLAG_INPUTBOX) << false << false << false << "mask||Mask|"
                                    << QList<int>{E::ELEMENT_INPUTBOX};
    QTest::newRow("element names in any case")
        << "<argument flag=\"-f\"><STATIC>a</STATIC><ListBox><ListBoxElement>x</ListBoxElement></ListBox></argument>"
        << int(ToolFlag::FLAG_ARGUMENT) << false << true << false << "|||"
        << QList<int>{E::ELEMENT_STATIC, E::ELEMENT_LISTBOX, E::ELEMENT_LISTBOXELEMENT};
    // This row's advanced column is true, so readFlag inserts advanced="true" after flag="-f". An
    // empty Description leaves the description empty rather than clearing or changing anything
    // else.
    QTest::newRow("empty description changes nothing")
        << "<Checkbox flag=\"-f\"><Description/><LineEdit>2</LineEdit></Checkbox>" << int(ToolFlag::FLAG_CHECKBOX)
        << false << false << true << "|||" << QList<int>{E::ELEMENT_CHECKBOX, E::ELEMENT_LINEEDIT};
}

void TestToolFlags::readFlag()
{
    QFETCH(QString, xml);
    QFETCH(bool, advanced);
    // One row also carries advanced="true" through the flag's own attribute.
    const QString withAdvanced = advanced ? QString(xml).replace("flag=\"-f\"", "flag=\"-f\" advanced=\"true\"") : xml;
    const ToolFlag* flag = ReadTool(withAdvanced)->flags.values().first();
    QTEST(flag->flagType, "flagType");
    QTEST(flag->checked, "checked");
    QTEST(flag->required, "required");
    QCOMPARE(flag->advanced, advanced);
    QTEST(QStringList({flag->type, flag->name, flag->description, flag->moreInfo}).join("|"), "details");
    QList<int> kinds;
    for (const ToolFlagElement* element : flag->elements)
        kinds << element->elementType;
    QTEST(kinds, "kinds");
    // A non-argument flag starts with its own checkbox or input box, which must have no parent;
    // argument flags are skipped because their first element is a value.
    if (flag->flagType != ToolFlag::FLAG_ARGUMENT)
        QVERIFY(!flag->elements.first()->parent);
}

void TestToolFlags::nestedElementsFindTheirParent()
{
    // The -dir flag reads into seven elements in document order. These are its checkbox, the
    // LineEdit, the DirButton nested in it, the inner CheckBox, the ComboBox and its two Options;
    // the Description becomes no element.
    const Tool* tool = ReadTool("<Checkbox flag=\"-dir\"><Description>Where</Description>"
                                "<LineEdit><DirButton dirtype=\"export\"/></LineEdit>"
                                "<CheckBox>%AllChannels</CheckBox>"
                                "<ComboBox index=\"2\"><Option>a</Option><Option>b</Option></ComboBox></Checkbox>"
                                "<Checkbox flag=\"-next\"/>");
    // Both keys are present, so reading went on to the second flag after the inner CheckBox.
    QCOMPARE(tool->flags.keys(), (QStringList{"-dir", "-next"}));
    const QList<ToolFlagElement*> elements = tool->flags.value("-dir")->elements;
    QCOMPARE(elements.size(), 7);
    ToolFlagElement* own = elements.at(0);
    QCOMPARE(elements.at(1)->parent, own);
    QCOMPARE(elements.at(1)->value, QString());
    QCOMPARE(elements.at(2)->parent, elements.at(1));
    QCOMPARE(elements.at(2)->elementType, int(ToolFlagElement::ELEMENT_DIRBUTTON));
    QVERIFY(elements.at(2)->fileDialog.has_value());
    // A CheckBox inside a Checkbox flag does not end the flag.
    QCOMPARE(elements.at(3)->parent, own);
    QCOMPARE(elements.at(3)->value, QString("%AllChannels"));
    // The ComboBox's value is its index attribute, and each Option is a child of the ComboBox
    // element rather than of the flag.
    QCOMPARE(elements.at(4)->value, QString("2"));
    QCOMPARE(elements.at(5)->parent, elements.at(4));
    QCOMPARE(elements.at(6)->value, QString("b"));
}

void TestToolFlags::dependencyCodes_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("code");
    // The code is text derived from the checked and enables attributes. A non-empty filter
    // replaces it, while an empty filter gives the same code as without one: enables="true" alone
    // reads like the unchecked-enables row.
    QTest::newRow("checked enables") << "checked=\"true\" enables=\"true\"" << "3";
    QTest::newRow("checked disables") << "checked=\"true\" enables=\"false\"" << "1";
    QTest::newRow("unchecked enables") << "checked=\"false\" enables=\"true\"" << "2";
    QTest::newRow("nothing said") << "" << "0";
    QTest::newRow("filter wins") << "checked=\"true\" filter=\"*mesh.stos\"" << "*mesh.stos";
    QTest::newRow("empty filter") << "enables=\"true\" filter=\"\"" << "2";
}

void TestToolFlags::dependencyCodes()
{
    QFETCH(QString, attributes);
    const Tool* tool = ReadTool("<Checkbox flag=\"-a\"><Dependency flag=\"-b\" " + attributes
                                + "/><LineEdit>1</LineEdit></Checkbox><Checkbox flag=\"-b\"/>");
    const ToolFlag* flag = tool->flags.value("-a");
    QCOMPARE(flag->dependencies.size(), 1);
    QCOMPARE(flag->dependencies.first().flag, QString("-b"));
    QTEST(flag->dependencies.first().code, "code");
    // The Dependency tag adds no element, so the flag holds only its checkbox and the LineEdit.
    QCOMPARE(flag->elements.size(), 2);
}

void TestToolFlags::basicAndAdvancedOrder()
{
    // Orders are counted separately for basic and advanced flags in reading order: -a and -c get 0
    // and 1, and the advanced -b and -d also get 0 and 1. The expected list also relies on the
    // table iterating in the order -a to -d.
    const Tool* tool = ReadTool("<Argument flag=\"-a\"/><Checkbox flag=\"-b\" advanced=\"true\"/>"
                                "<InputBox flag=\"-c\"/><Checkbox flag=\"-d\" advanced=\"true\"/>");
    QStringList orders;
    for (const ToolFlag* flag : tool->flags)
        orders << flag->flag + (flag->advanced ? "+" : "") + QString::number(flag->order);
    QCOMPARE(orders, (QStringList{"-a0", "-b+0", "-c1", "-d+1"}));
}

// The saved record overwrites the clone by position. The flag keeps its catalog type "t" and takes
// the record's name and checked state. The first LineEdit keeps its int validator (one owned
// object) and takes the value "3". The record's second LineEdit, which the catalog lacks, becomes
// a third element under the flag's own element.
void TestToolFlags::savedRecordOverwritesByPosition()
{
    const Tool* tool = ReadTool("<Checkbox flag=\"-sh\" type=\"t\"><LineEdit validator=\"int\">1</LineEdit></Checkbox>");
    std::unique_ptr<ToolFlag> copy(tool->flags.value("-sh")->Clone());
    QXmlStreamReader reader(QString("<Checkbox default=\"true\" name=\"n\" flag=\"-sh\"><LineEdit>3</LineEdit>"
                                    "<LineEdit>4</LineEdit></Checkbox>"));
    reader.readNextStartElement();
    QVERIFY(copy->ReadXml(reader));
    QVERIFY(copy->checked);
    QCOMPARE(copy->type, QString("t"));
    QCOMPARE(copy->name, QString("n"));
    QCOMPARE(copy->elements.size(), 3);
    QCOMPARE(copy->elements.at(1)->value, QString("3"));
    QCOMPARE(copy->elements.at(1)->ownedObjects.size(), 1);
    QCOMPARE(copy->elements.at(2)->value, QString("4"));
    QCOMPARE(copy->elements.at(2)->parent, copy->elements.at(0));
}

void TestToolFlags::recordOfAnotherKindIsRefused()
{
    // A record whose tag differs from the flag's kind makes ReadXml return false and leaves the
    // clone as read from the catalog: still an argument, with value "a", not checked.
    const Tool* tool = ReadTool("<Argument flag=\"-load\"><Static>a</Static></Argument>");
    std::unique_ptr<ToolFlag> copy(tool->flags.value("-load")->Clone());
    QXmlStreamReader reader(QString("<Checkbox default=\"true\" flag=\"-load\"><Static>b</Static></Checkbox>"));
    reader.readNextStartElement();
    QVERIFY(!copy->ReadXml(reader));
    QCOMPARE(copy->flagType, int(ToolFlag::FLAG_ARGUMENT));
    QCOMPARE(copy->elements.first()->value, QString("a"));
    QVERIFY(!copy->checked);
}

// The hash is set only around ReadTool, so the DirButton records the fixture root as its directory
// while being read.
void TestToolFlags::cloneIsDeep()
{
    lastDirHash.insert("export", fixture->Root().absolutePath());
    Tool* tool = ReadTool("<Checkbox flag=\"-o\" default=\"true\" advanced=\"true\" type=\"x\" name=\"N\">"
                          "<Description>D</Description><Dependency flag=\"-p\" checked=\"true\"/>"
                          "<LineEdit validator=\"percent\"><DirButton dirtype=\"export\" filter=\"*.txt\" "
                          "files=\"true\"/></LineEdit><Path dir=\"image\" control=\"-1\" slices=\"2\" format=\",\" "
                          "channel=\"%Save\">x</Path></Checkbox><Checkbox flag=\"-p\"/>");
    lastDirHash.clear();
    const ToolFlag* flag = tool->flags.value("-o");
    std::unique_ptr<ToolFlag> copy(flag->Clone());
    QCOMPARE(copy->flag, flag->flag);
    QVERIFY(copy->checked && copy->advanced && !copy->required);
    QCOMPARE(copy->type + copy->name + copy->description, QString("xND"));
    QCOMPARE(copy->dependencies.size(), 1);
    QCOMPARE(copy->flagType, flag->flagType);
    QCOMPARE(copy->order, flag->order);
    // The four elements are the checkbox, the LineEdit, the DirButton nested in it, and the Path.
    QCOMPARE(copy->elements.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const ToolFlagElement* original = flag->elements.at(i);
        const ToolFlagElement* twin = copy->elements.at(i);
        // Each element of the copy must be a new object that points back to the copied flag and
        // has the same fields. Its parent must sit at the same index, it must own as many objects
        // and it must have no widget yet.
        QVERIFY(twin != original);
        QCOMPARE(twin->toolFlag, copy.get());
        QCOMPARE(twin->elementType, original->elementType);
        QCOMPARE(twin->value, original->value);
        QCOMPARE(twin->channel, original->channel);
        QCOMPARE(twin->format, original->format);
        QCOMPARE(twin->slices, original->slices);
        QCOMPARE(twin->control, original->control);
        QCOMPARE(twin->parent ? copy->elements.indexOf(twin->parent) : -1,
                 original->parent ? flag->elements.indexOf(original->parent) : -1);
        QCOMPARE(twin->ownedObjects.size(), original->ownedObjects.size());
        QVERIFY(!twin->Widget());
    }
    // The percent validator is a QRegularExpressionValidator. The copy owns its own instance with
    // the same pattern, not a pointer shared with the original.
    const auto* validator = qobject_cast<QRegularExpressionValidator*>(copy->elements.at(1)->ownedObjects.first());
    QVERIFY(validator && validator != flag->elements.at(1)->ownedObjects.first());
    QCOMPARE(validator->regularExpression().pattern(),
             qobject_cast<QRegularExpressionValidator*>(flag->elements.at(1)->ownedObjects.first())
                 ->regularExpression()
                 .pattern());
    const std::optional<ToolFlagElement::FileDialogSettings>& files = copy->elements.at(2)->fileDialog;
    QVERIFY(files);
    QVERIFY(files->files);
    QCOMPARE(files->filter, QString("*.txt"));
    QCOMPARE(files->directory, fixture->Root().absolutePath());
    // dir="image" turns the Path value "x" into "ImageDir:x" when read, and the copy holds that
    // converted value.
    QCOMPARE(copy->elements.at(3)->value, QString("ImageDir:x"));

    // Changing the copy's value leaves the original's as it was, so element values are not shared.
    copy->elements.at(3)->value = "changed";
    QCOMPARE(flag->elements.at(3)->value, QString("ImageDir:x"));
}

void TestToolFlags::controlOverrides_data()
{
    QTest::addColumn<int>("candidate");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("replaces");
    // The row names give the ranking: -1 (whole chain) above -2 (without root) above positive
    // counts, larger counts above smaller, and 0 (none) below all. A candidate replaces the
    // current value only when it ranks higher, except that -1 and -2 also replace themselves;
    // equal counts and 0 over 0 do not.
    QTest::newRow("whole chain over anything") << -1 << 3 << true;
    QTest::newRow("whole chain over itself") << -1 << -1 << true;
    QTest::newRow("without root under whole chain") << -2 << -1 << false;
    QTest::newRow("without root over none") << -2 << 0 << true;
    QTest::newRow("without root over a count") << -2 << 4 << true;
    QTest::newRow("without root over itself") << -2 << -2 << true;
    QTest::newRow("count under whole chain") << 2 << -1 << false;
    QTest::newRow("count under chain without root") << 2 << -2 << false;
    QTest::newRow("larger count") << 2 << 1 << true;
    QTest::newRow("count over none") << 2 << 0 << true;
    QTest::newRow("equal count") << 2 << 2 << false;
    QTest::newRow("smaller count") << 1 << 2 << false;
    QTest::newRow("none never") << 0 << 0 << false;
}

void TestToolFlags::controlOverrides()
{
    QFETCH(int, candidate);
    QFETCH(int, current);
    QTEST(ToolFlag::ControlOverrides(candidate, current), "replaces");
}

void TestToolFlags::requiredControls_data()
{
    QTest::addColumn<QList<int>>("controls");
    QTest::addColumn<int>("required");
    // RequiredControls is expected to pick the value that wins under ControlOverrides among the
    // flag's Path controls. For example, {1,-2} gives -2, {-1,-2} gives -1, {2,5} gives 5, and all
    // zeros stay 0.
    QTest::newRow("1 and -2") << QList<int>{1, -2} << -2;
    QTest::newRow("3 and -1") << QList<int>{3, -1} << -1;
    QTest::newRow("-1 then -2") << QList<int>{-1, -2} << -1;
    QTest::newRow("2 and 5") << QList<int>{2, 5} << 5;
    QTest::newRow("only zeros") << QList<int>{0, 0} << 0;
}

void TestToolFlags::requiredControls()
{
    QFETCH(QList<int>, controls);
    QString elements;
    for (int control : controls)
        elements += QString("<Path control=\"%1\"/>").arg(control);
    const Tool* tool = ReadTool("<Argument flag=\"-a\">" + elements + "</Argument>");
    QTEST(tool->flags.value("-a")->RequiredControls(), "required");
    // The tool's controlCount must equal the required control of its only flag.
    QTEST(tool->controlCount, "required");
}

void TestToolFlags::appendArguments_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QStringList>("args");
    // An argument always appends its flag and values. A checkbox appends only when checked, on by
    // default or required, and then adds its values in element order. With off_flag, an unchecked
    // flag appends the off flag alone. A combo box adds its current option's text, the first
    // option by default, and an empty LineEdit still adds an empty string.
    QTest::newRow("argument with values") << "<Argument flag=\"-a\"><Static>1</Static><Static>2</Static></Argument>"
                                          << false << QStringList{"-a", "1", "2"};
    QTest::newRow("argument without values") << "<Argument flag=\"-run_on_one\"/>" << false
                                             << QStringList{"-run_on_one"};
    QTest::newRow("unchecked optional flag adds nothing")
        << "<Checkbox flag=\"-a\"><LineEdit>5</LineEdit></Checkbox>" << false << QStringList{};
    QTest::newRow("checked flag adds its values in order")
        << "<Checkbox flag=\"-a\"><LineEdit>5</LineEdit><LineEdit>6</LineEdit></Checkbox>" << true
        << QStringList{"-a", "5", "6"};
    QTest::newRow("default on") << "<Checkbox flag=\"-a\" default=\"true\"><LineEdit>7</LineEdit></Checkbox>" << false
                                << QStringList{"-a", "7"};
    QTest::newRow("required flag even when unchecked")
        << "<Checkbox flag=\"-a\" required=\"true\"><LineEdit>8</LineEdit></Checkbox>" << false
        << QStringList{"-a", "8"};
    QTest::newRow("off flag when unchecked") << "<Checkbox flag=\"-fft\" off_flag=\"-no-fft\"><LineEdit>1</LineEdit>"
                                                "</Checkbox>"
                                             << false << QStringList{"-no-fft"};
    QTest::newRow("combo box option") << "<Checkbox flag=\"-f\" default=\"true\"><ComboBox><Option>none</Option>"
                                         "<Option>blend</Option></ComboBox></Checkbox>"
                                      << false << QStringList{"-f", "none"};
    QTest::newRow("empty line edit is an empty value") << "<Checkbox flag=\"-t\" default=\"true\"><LineEdit/></Checkbox>"
                                                       << false << QStringList{"-t", ""};
}

void TestToolFlags::appendArguments()
{
    QFETCH(QString, xml);
    QFETCH(bool, check);
    Tool* tool = ReadTool(xml);
    ToolFlag* flag = tool->flags.values().first();
    // Widgets must exist before Args runs; for the check rows, ticking the box through its widget
    // is what turns the flag on.
    QVERIFY(flag->CreateWidgets(nullptr, {}));
    if (check)
        static_cast<QCheckBox*>(flag->elements.first()->Widget())->setChecked(true);
    QTEST(Args(flag), "args");
}

void TestToolFlags::checkboxDependencies()
{
    // Each flag's two Dependency tags make -mesh and -cell exclude each other: checking one
    // unchecks and disables the other, and unchecking it brings the other back.
    Tool* tool = ReadTool("<Checkbox flag=\"-mesh\" default=\"true\">"
                          "<Dependency flag=\"-cell\" checked=\"true\" enables=\"false\"/>"
                          "<Dependency flag=\"-cell\" checked=\"false\" enables=\"true\"/>"
                          "<LineEdit validator=\"int\">16</LineEdit><LineEdit validator=\"int\">16</LineEdit></Checkbox>"
                          "<Checkbox flag=\"-cell\" default=\"false\" advanced=\"true\">"
                          "<Dependency flag=\"-mesh\" checked=\"true\" enables=\"false\"/>"
                          "<Dependency flag=\"-mesh\" checked=\"false\" enables=\"true\"/>"
                          "<LineEdit validator=\"int\">64</LineEdit></Checkbox>");
    // The flags come from alias 1's CustomArgs, and the dependencies are set up over that same
    // table.
    FlagTable& flags = tool->GetAlias(1)->CustomArgs();
    ToolFlag* mesh = flags.value("-mesh");
    ToolFlag* cell = flags.value("-cell");
    // Set up twice, as every dialog does: each connection stays single.
    for (int pass = 0; pass < 2; ++pass) {
        for (ToolFlag* flag : flags)
            flag->CreateWidgets(nullptr, {});
        for (ToolFlag* flag : flags)
            flag->SetupDependencies(flags);
    }
    auto* cellBox = static_cast<QCheckBox*>(cell->elements.first()->Widget());
    auto* meshBox = static_cast<QCheckBox*>(mesh->elements.first()->Widget());
    // At the start -mesh is on by default, so its value fields are enabled and those of -cell are
    // disabled.
    QVERIFY(meshBox->isChecked());
    QVERIFY(mesh->elements.at(1)->Widget()->isEnabled());
    QVERIFY(!cell->elements.at(1)->Widget()->isEnabled());

    // Checking -cell through its widget unchecks -mesh, disables both of its LineEdits and leaves
    // -mesh with no arguments.
    cellBox->setChecked(true);
    QVERIFY(cell->checked);
    QVERIFY(!mesh->checked);
    QVERIFY(!meshBox->isChecked());
    QVERIFY(!mesh->elements.at(1)->Widget()->isEnabled());
    QVERIFY(!mesh->elements.at(2)->Widget()->isEnabled());
    QVERIFY(cell->elements.at(1)->Widget()->isEnabled());
    QCOMPARE(Args(mesh), QStringList{});
    QCOMPARE(Args(cell), (QStringList{"-cell", "64"}));

    // Unchecking -cell checks -mesh again, enables its fields and restores both of its values in
    // the arguments.
    cellBox->setChecked(false);
    QVERIFY(mesh->checked);
    QVERIFY(meshBox->isChecked());
    QVERIFY(mesh->elements.at(1)->Widget()->isEnabled());
    QCOMPARE(Args(mesh), (QStringList{"-mesh", "16", "16"}));
}

void TestToolFlags::filterDependency()
{
    // -preadded follows the selection in -load. It is checked while the chosen entry matches
    // *mesh.stos, and its checkbox is disabled so the user cannot change it. With two candidates
    // the box starts at index 1, the mesh file.
    Tool* tool = ReadTool("<Argument flag=\"-load\" type=\"stos\"><InputBox/></Argument>"
                          "<Checkbox flag=\"-preadded\"><Dependency flag=\"-load\" filter=\"*mesh.stos\"/></Checkbox>");
    FlagTable& flags = tool->GetAlias(1)->CustomArgs();
    const QHash<QString, QList<QVariant>> candidates{
        {"stos", {QString("VolumeDir:0002_0001_grid.stos"), QString("VolumeDir:0002_0001_mesh.stos")}}};
    for (ToolFlag* flag : flags)
        QVERIFY(flag->CreateWidgets(nullptr, candidates));
    for (ToolFlag* flag : flags)
        flag->SetupDependencies(flags);
    ToolFlag* preadded = flags.value("-preadded");
    QComboBox* load = Box(flags.value("-load"), 0);
    QCOMPARE(load->currentIndex(), 1);
    QVERIFY(preadded->checked);
    QVERIFY(!preadded->elements.first()->Widget()->isEnabled());
    load->setCurrentIndex(0);
    QVERIFY(!preadded->checked);
    load->setCurrentIndex(1);
    QVERIFY(preadded->checked);
}

void TestToolFlags::filterMatchesTheEntrysData_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("preadded");
    // The filter is a wildcard over the whole file name, so "mesh.stos.bak" does not match. The
    // alias id, including 0 for the tool's own entry, does not matter.
    QTest::newRow("mesh of a step") << 1 << "[0]_[-1]_mesh.stos" << true;
    QTest::newRow("mesh of the tool's own entry") << 0 << "[0]_[-1]_mesh.stos" << true;
    QTest::newRow("grid of a step") << 2 << "[0]_[-1]_grid.stos" << false;
    QTest::newRow("a mesh in the middle of the name") << 1 << "[0]_[-1]_mesh.stos.bak" << false;
}

// The entries of "-load" are upstream outputs whose labels describe them
// ("Stos Tool - Mesh  [Volume - 1 ]"); the filter is about the file.
void TestToolFlags::filterMatchesTheEntrysData()
{
    QFETCH(int, id);
    QFETCH(QString, output);
    // Tool 51 has one output of type stos named Mesh whose path is the row's output. The candidate
    // is that ToolData with the alias of the row's id.
    Tool* upstream = fixture->AddTool(51, "Stos Tool", "stos", "Mesh", "VolumeDir:" + output);
    ToolData data = upstream->outputs.first();
    data.SetAlias(upstream->GetAlias(id));
    Tool* tool = ReadTool("<Argument flag=\"-load\" type=\"stos\"><InputBox/></Argument>"
                          "<Checkbox flag=\"-preadded\"><Dependency flag=\"-load\" filter=\"*mesh.stos\"/></Checkbox>");
    FlagTable& flags = tool->GetAlias(1)->CustomArgs();
    const QHash<QString, QList<QVariant>> candidates{{"stos", {QVariant::fromValue(data)}}};
    for (ToolFlag* flag : flags)
        QVERIFY(flag->CreateWidgets(nullptr, candidates));
    for (ToolFlag* flag : flags)
        flag->SetupDependencies(flags);
    // The box shows the entry's label, not its file, so the preadded result must come from the
    // data behind the entry rather than from the shown text.
    QVERIFY(!Box(flags.value("-load"), 0)->currentText().endsWith("mesh.stos"));
    QTEST(flags.value("-preadded")->checked, "preadded");
}

void TestToolFlags::inputBoxSelection_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    const QString optional = "<InputBox flag=\"-mask\" type=\"t\"/>";
    const QString argument = "<Argument flag=\"-load\" type=\"t\"><InputBox/></Argument>";
    // An optional input box ends with "Disabled", while a required one or an argument has none,
    // and nested values put "Specify..." first. Without a saved choice the box starts at index 1
    // when it has two or more entries and at 0 otherwise. An argument with no candidate is
    // unusable, with an empty box at index -1.
    QTest::newRow("optional, one candidate") << optional << QStringList{"a"} << true << QStringList{"a", "Disabled"}
                                             << 1;
    QTest::newRow("optional, two candidates") << optional << QStringList{"a", "b"} << true
                                              << QStringList{"a", "b", "Disabled"} << 1;
    QTest::newRow("optional, none") << optional << QStringList{} << true << QStringList{"Disabled"} << 0;
    QTest::newRow("required input box flag") << "<InputBox flag=\"-m\" type=\"t\" required=\"true\"/>"
                                             << QStringList{"a"} << true << QStringList{"a"} << 0;
    QTest::newRow("with nested values") << "<InputBox flag=\"-m\" type=\"t\"><LineEdit>x</LineEdit></InputBox>"
                                        << QStringList{"a", "b"} << true
                                        << QStringList{"Specify...", "a", "b", "Disabled"} << 1;
    QTest::newRow("argument, no candidate") << argument << QStringList{} << false << QStringList{} << -1;
    QTest::newRow("argument, one candidate") << argument << QStringList{"a"} << true << QStringList{"a"} << 0;
    QTest::newRow("argument, three candidates") << argument << QStringList{"a", "b", "c"} << true
                                                << QStringList{"a", "b", "c"} << 1;
    QTest::newRow("saved selection") << "<Argument flag=\"-load\" type=\"t\"><InputBox>c</InputBox></Argument>"
                                     << QStringList{"a", "b", "c"} << true << QStringList{"a", "b", "c"} << 2;
}

void TestToolFlags::inputBoxSelection()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, candidates);
    Tool* tool = ReadTool(xml);
    ToolFlag* flag = tool->flags.values().first();
    QList<QVariant> offered;
    for (const QString& candidate : candidates)
        offered << candidate;
    // The result of CreateWidgets is the usable column, which is false only for the argument with
    // nothing to offer.
    QTEST(flag->CreateWidgets(nullptr, {{"t", offered}}), "usable");
    const QComboBox* box = Box(flag, 0);
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    QTEST(entries, "entries");
    QTEST(box->currentIndex(), "selected");
}

// Choosing "Disabled" (index 2 after a and b) yields no arguments, and a refill with the same
// candidates keeps "Disabled" instead of returning to the default index.
void TestToolFlags::inputBoxKeepsDisabled()
{
    Tool* tool = ReadTool("<InputBox flag=\"-mask\" type=\"t\"/>");
    ToolFlag* flag = tool->flags.values().first();
    const QHash<QString, QList<QVariant>> two{{"t", {QString("a"), QString("b")}}};
    flag->CreateWidgets(nullptr, two);
    Box(flag, 0)->setCurrentIndex(2);
    QCOMPARE(Args(flag), QStringList{});
    flag->CreateWidgets(nullptr, two);
    QCOMPARE(Box(flag, 0)->currentText(), QString("Disabled"));
    // A selected candidate survives a refill with other candidates around it.
    Box(flag, 0)->setCurrentIndex(0);
    // "a" moves from index 0 to 1 in the new list, so the selection follows the text, not the
    // index.
    flag->CreateWidgets(nullptr, {{"t", {QString("z"), QString("a"), QString("b")}}});
    QCOMPARE(Box(flag, 0)->currentText(), QString("a"));
}

void TestToolFlags::disabledFoundByItsText_data()
{
    QTest::addColumn<QStringList>("refill");
    QTest::newRow("as many candidates") << QStringList{"c", "d"};
    QTest::newRow("one more") << QStringList{"a", "b", "c"};
    QTest::newRow("one fewer") << QStringList{"a"};
    QTest::newRow("none left") << QStringList{};
}

// Whatever the refill's size, the box must land on "Disabled" again, found by its text rather than
// its old index, and the flag must stay off.
void TestToolFlags::disabledFoundByItsText()
{
    QFETCH(QStringList, refill);
    Tool* tool = ReadTool("<InputBox flag=\"-mask\" type=\"t\"/>");
    ToolFlag* flag = tool->flags.values().first();
    flag->CreateWidgets(nullptr, {{"t", {QString("a"), QString("b")}}});
    Box(flag, 0)->setCurrentIndex(2);
    QCOMPARE(Box(flag, 0)->currentText(), QString("Disabled"));
    QList<QVariant> offered;
    for (const QString& candidate : refill)
        offered << candidate;
    flag->CreateWidgets(nullptr, {{"t", offered}});
    QCOMPARE(Box(flag, 0)->currentText(), QString("Disabled"));
    QCOMPARE(Args(flag), QStringList{});
}

// A candidate whose text is "Disabled" is a real input at index 0 and yields the flag. The
// appended entry at index 2 turns the flag off.
void TestToolFlags::candidateNamedDisabledIsAnInput()
{
    Tool* tool = ReadTool("<InputBox flag=\"-mask\" type=\"t\"/>");
    ToolFlag* flag = tool->flags.values().first();
    flag->CreateWidgets(nullptr, {{"t", {QString("Disabled"), QString("b")}}});
    QComboBox* box = Box(flag, 0);
    box->setCurrentIndex(0);
    // No VolumeIndex is passed to Args, so the candidate adds no value and only "-mask" appears.
    QCOMPARE(Args(flag), QStringList{"-mask"});
    box->setCurrentIndex(2);
    QCOMPARE(Args(flag), QStringList{});
    // Refilled, each "Disabled" is found again for what it is.
    flag->CreateWidgets(nullptr, {{"t", {QString("b"), QString("Disabled")}}});
    // After the refill the candidate sits at index 1 and the appended "Disabled" at 2. The box
    // stays on the appended one, the entry without item data.
    QCOMPARE(box->currentIndex(), 2);
    QVERIFY(!box->itemData(2).isValid());
}

// The entries are "Specify...", "a", "b" and "Disabled". Picking "Specify..." checks the flag and
// enables the nested LineEdit, while picking "b" unchecks it and disables the LineEdit.
void TestToolFlags::inputBoxFlagSwitchesWithSpecify()
{
    Tool* tool = ReadTool("<InputBox flag=\"-m\" type=\"t\"><LineEdit>typed</LineEdit></InputBox>");
    ToolFlag* flag = tool->flags.values().first();
    flag->CreateWidgets(nullptr, {{"t", {QString("a"), QString("b")}}});
    QComboBox* box = Box(flag, 0);
    box->setCurrentIndex(0);
    QVERIFY(flag->checked);
    QVERIFY(flag->elements.at(1)->Widget()->isEnabled());
    box->setCurrentIndex(2);
    QVERIFY(!flag->checked);
    QVERIFY(!flag->elements.at(1)->Widget()->isEnabled());
    // Without a node the input box itself gives nothing; unchecked, only the
    // input boxes follow the flag text.
    QCOMPARE(Args(flag), QStringList{"-m"});
    box->setCurrentIndex(0);
    // Back on "Specify...", the typed LineEdit value follows the flag text.
    QCOMPARE(Args(flag), (QStringList{"-m", "typed"}));
}

// The inner CheckBox value "C01;C03;" lists the checked channels separated by ";". The group shows
// one checkbox per volume channel, checks those listed, and Args appends only the checked ones.
void TestToolFlags::channelGroup()
{
    fixture->volume->channelList = QStringList{"C01", "C02", "C03"};
    Tool* tool = ReadTool("<Checkbox flag=\"-channels\" required=\"true\"><CheckBox>C01;C03;</CheckBox></Checkbox>");
    ToolFlag* flag = tool->flags.values().first();
    flag->CreateWidgets(nullptr, {});
    const QWidget* group = flag->elements.at(1)->Widget();
    QStringList boxes;
    for (const QCheckBox* box : group->findChildren<QCheckBox*>())
        boxes << box->text() + (box->isChecked() ? "+" : "");
    QCOMPARE(boxes, (QStringList{"C01+", "C02", "C03+"}));
    QCOMPARE(Args(flag), (QStringList{"-channels", "C01", "C03"}));

    // The same group widget is read again after CreateWidgets, so the group is rebuilt in place.
    // C02 goes, C04 comes unchecked, and C01 and C03 stay checked.
    fixture->volume->channelList = QStringList{"C01", "C03", "C04"};
    flag->CreateWidgets(nullptr, {});
    boxes.clear();
    for (const QCheckBox* box : group->findChildren<QCheckBox*>())
        boxes << box->text() + (box->isChecked() ? "+" : "");
    QCOMPARE(boxes, (QStringList{"C01+", "C03+", "C04"}));
}

// A flag's description and its longer help come from a catalog file: the
// label, tip and "What's This" show their characters, never their markup.
void TestToolFlags::catalogTextsShownAsText()
{
    // The markup is escaped in the catalog, so the description is the literal text "<b>Mask</b>"
    // and the more-info starts with an img tag.
    Tool* tool = ReadTool("<InputBox flag=\"-m\" type=\"t\"><Description>&lt;b&gt;Mask&lt;/b&gt;</Description>"
                          "<MoreInfo>&lt;img src=&quot;/nowhere/picture.png&quot;&gt; more</MoreInfo>"
                          "<LineEdit>typed</LineEdit></InputBox>");
    ToolFlag* flag = tool->flags.values().first();
    QDialog dialog;
    // The dialog gets a grid layout named flagGrid before CreateWidgets runs with the dialog as
    // parent; the label is then looked up among the dialog's children.
    auto* grid = new QGridLayout(&dialog);
    grid->setObjectName("flagGrid");
    flag->CreateWidgets(&dialog, {{"t", {QString("a"), QString("b")}}});
    // Tool tips and What's This are read as rich text, so their plain rendering matches the raw
    // markup only if it was escaped; unescaped, the img tag would vanish from the plain text.
    const auto literal = [](const QString& rich) {
        QTextDocument shown;
        shown.setHtml(rich);
        return shown.toPlainText();
    };
    const QString moreInfo = "<img src=\"/nowhere/picture.png\"> more";
    QWidget* box = flag->elements.at(0)->Widget();
    QCOMPARE(literal(box->toolTip()), moreInfo);
    QCOMPARE(literal(box->whatsThis()), moreInfo);
    QLabel* label = nullptr;
    for (QLabel* candidate : dialog.findChildren<QLabel*>()) {
        if (candidate->text() == "<b>Mask</b>")
            label = candidate;
    }
    QVERIFY(label);
    // Plain format makes "<b>" appear as characters instead of bold.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(literal(label->toolTip()), moreInfo);
    QCOMPARE(literal(label->whatsThis()), moreInfo);
}

void TestToolFlags::options()
{
    // %AllDownsamples expands to the volume's downsample list. A second CreateWidgets refills the
    // same combo box with the new level while keeping "001" current.
    fixture->volume->downsampleList = QStringList{"001", "002", "004"};
    Tool* tool = ReadTool("<Checkbox flag=\"-downsample\" default=\"true\"><ComboBox><Option>%AllDownsamples</Option>"
                          "</ComboBox></Checkbox>"
                          "<Checkbox flag=\"-importType\" default=\"true\"><ComboBox index=\"2\"><Option>a</Option>"
                          "<Option>b</Option><Option>c</Option></ComboBox></Checkbox>");
    for (ToolFlag* flag : tool->flags)
        flag->CreateWidgets(nullptr, {});
    // Element 1 of each flag is its ComboBox, after the flag's own checkbox.
    QComboBox* levels = Box(tool->flags.value("-downsample"), 1);
    QCOMPARE(levels->count(), 3);
    QCOMPARE(levels->itemText(2), QString("004"));
    fixture->volume->downsampleList << "008";
    tool->flags.value("-downsample")->CreateWidgets(nullptr, {});
    QCOMPARE(levels->count(), 4);
    QCOMPARE(levels->currentText(), QString("001"));

    // The index attribute 2 selects "c", and that is also the value Args appends.
    QCOMPARE(Box(tool->flags.value("-importType"), 1)->currentText(), QString("c"));
    QCOMPARE(Args(tool->flags.value("-importType")), (QStringList{"-importType", "c"}));
}

void TestToolFlags::validators_data()
{
    QTest::addColumn<QString>("validator");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("acceptable");
    // The rows pin the accepted forms. percentorint takes an integer or a percentage up to 100%,
    // percent a fraction up to 1 or a percentage, double a point but not a comma, and int no
    // fraction.
    QTest::newRow("percentorint 15%") << "percentorint" << "15%" << true;
    QTest::newRow("percentorint 5") << "percentorint" << "5" << true;
    QTest::newRow("percentorint 100%") << "percentorint" << "100%" << true;
    QTest::newRow("percentorint 150%") << "percentorint" << "150%" << false;
    QTest::newRow("percent 0.05") << "percent" << "0.05" << true;
    QTest::newRow("percent 15.5%") << "percent" << "15.5%" << true;
    QTest::newRow("percent 1") << "percent" << "1" << true;
    QTest::newRow("percent 2") << "percent" << "2" << false;
    QTest::newRow("double with point") << "double" << "1.5" << true;
    QTest::newRow("double with comma") << "double" << "1,5" << false;
    QTest::newRow("int") << "int" << "12" << true;
    QTest::newRow("int with point") << "int" << "1.2" << false;
}

void TestToolFlags::validators()
{
    QFETCH(QString, validator);
    QFETCH(QString, text);
    Tool* tool = ReadTool("<Checkbox flag=\"-v\"><LineEdit validator=\"" + validator + "\"/></Checkbox>");
    ToolFlag* flag = tool->flags.values().first();
    flag->CreateWidgets(nullptr, {});
    const QValidator* attached = static_cast<QLineEdit*>(flag->elements.at(1)->Widget())->validator();
    QVERIFY(attached);
    QString input = text;
    int position = 0;
    // Only Acceptable passes; an Intermediate result counts as a refusal here.
    QTEST(attached->validate(input, position) == QValidator::Acceptable, "acceptable");
}

void TestToolFlags::directoryList()
{
    // The directory list restricts drops, and a directory added twice ("/data/a") appears only
    // once in the arguments, in the order first added.
    Tool* tool = ReadTool("<Checkbox flag=\"-importDirs\" required=\"true\"><Listbox><DirButton dirtype=\"import\"/>"
                          "</Listbox></Checkbox>");
    ToolFlag* flag = tool->flags.values().first();
    flag->CreateWidgets(nullptr, {});
    auto* list = qobject_cast<ListDirWidget*>(flag->elements.at(1)->Widget());
    QVERIFY(list && list->restrictDrops);
    list->setText("/data/a");
    list->setText("/data/b");
    list->setText("/data/a");
    QCOMPARE(Args(flag), (QStringList{"-importDirs", "/data/a", "/data/b"}));
}

void TestToolFlags::placesStartFromTheVolume_data()
{
    QTest::addColumn<QString>("flags");
    // The arguments the widget gives at first, %1 the volume's root.
    QTest::addColumn<QStringList>("started");
    // What the user puts in: list entries, or a line edit's text.
    QTest::addColumn<QStringList>("chosen");
    // The arguments once another volume is open, %1 its root.
    QTest::addColumn<QStringList>("other");
    // %VolumeRoot in a line edit becomes the root's absolute path. Chosen places are kept on a
    // refill for the same volume and replaced by the defaults for another volume, while a tool
    // setting such as a column count stays.
    QTest::newRow("import directories")
        << "<Checkbox flag=\"-importDirs\" required=\"true\"><Listbox><DirButton dirtype=\"import\"/></Listbox>"
           "</Checkbox>"
        << QStringList{"-importDirs"} << QStringList{"/data/a", "/data/b"} << QStringList{"-importDirs"};
    QTest::newRow("backup location")
        << "<Checkbox flag=\"-snapshotDir\" required=\"true\"><LineEdit>%VolumeRoot-snapshots<DirButton "
           "dirtype=\"export\"/></LineEdit></Checkbox>"
        << QStringList{"-snapshotDir", "%1-snapshots"} << QStringList{"/data/backup"}
        << QStringList{"-snapshotDir", "%1-snapshots"};
    // A setting of the tool, not a place: it stays.
    QTest::newRow("number of columns")
        << "<Checkbox flag=\"-numberX\" required=\"true\"><LineEdit validator=\"int\">3</LineEdit></Checkbox>"
        << QStringList{"-numberX", "3"} << QStringList{"5"} << QStringList{"-numberX", "5"};
}

// The places a user chose in a dialog are the open volume's: kept while it
// stays open, and for another volume the dialog starts from that volume, so
// that an import or a snapshot never goes to the last volume's places.
void TestToolFlags::placesStartFromTheVolume()
{
    QFETCH(QString, flags);
    QFETCH(QStringList, started);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, other);
    Tool* tool = ReadTool(flags);
    ToolFlag* flag = tool->flags.values().first();
    flag->CreateWidgets(nullptr, {});
    const QString first = fixture->Root().absolutePath();
    // replaceInStrings changes started in place and returns it, putting the root path where the
    // row has %1.
    QCOMPARE(Args(flag), started.replaceInStrings("%1", first));

    QWidget* widget = flag->elements.at(1)->Widget();
    for (const QString& entry : std::as_const(chosen)) {
        if (auto* list = qobject_cast<ListDirWidget*>(widget))
            list->setText(entry);
        else
            qobject_cast<QLineEdit*>(widget)->setText(entry);
    }
    // A refill for the same volume must give back exactly the flag followed by the user's entries.
    const QStringList kept = QStringList{flag->flag} + chosen;
    flag->CreateWidgets(nullptr, {});
    QCOMPARE(Args(flag), kept);

    QTemporaryDir second;
    // Moving the fixture's volume directory to a new temporary directory makes the next
    // CreateWidgets see another volume's root.
    fixture->volume->volumeDir = QDir(second.path());
    flag->CreateWidgets(nullptr, {});
    QCOMPARE(Args(flag), other.replaceInStrings("%1", second.path()));
}

void TestToolFlags::dirButtonLeavesNoPopup_data()
{
    QTest::addColumn<QString>("flags");
    // A list keeps every choice; a line edit the last.
    QTest::addColumn<bool>("list");
    QTest::newRow("line edit") << "<Checkbox flag=\"-o\" required=\"true\"><LineEdit><DirButton dirtype=\"export\"/>"
                                  "</LineEdit></Checkbox>"
                               << false;
    QTest::newRow("directory list") << "<Checkbox flag=\"-importDirs\" required=\"true\"><Listbox>"
                                       "<DirButton dirtype=\"export\"/></Listbox></Checkbox>"
                                    << true;
}

// "..." opens a directory dialog; a path typed there pops up the dialog's
// completer, and Return takes the path. Nothing of the dialog stays on the
// screen afterwards, also the second time.
void TestToolFlags::dirButtonLeavesNoPopup()
{
    QFETCH(QString, flags);
    QFETCH(bool, list);
    const QDir root = fixture->Root();
    // The root gets three directories; the handler waits until the dialog's model has read all
    // three before typing.
    for (const char* name : {"alpha", "alpine", "beta"})
        QVERIFY(root.mkpath(name));
    ToolFlag* flag = nullptr;
    QPushButton* button = DirButton(flags, &flag);
    QVERIFY(button);

    QStringList chosen;
    for (const char* entry : {"alpha", "beta"}) {
        const QString name = QLatin1String(entry);
        const QString path = root.absoluteFilePath(name);
        bool completed = false;
        ModalDriver driver;
        driver.When<QFileDialog>([&](QFileDialog* dialog) {
            // The completer offers what the dialog has read of the directory.
            auto* model = dialog->findChild<QFileSystemModel*>();
            // The completer only offers names the model has already read, so this waits up to
            // 20000 ms for the root's three rows.
            const bool listed = QTest::qWaitFor(
                [&]() { return model && model->rowCount(model->index(root.absolutePath())) == 3; }, 20000);
            QVERIFY2(listed, "the dialog never listed the directory");
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            QTest::keyClicks(edit, name);
            // A failing QVERIFY inside the handler would only return from the lambda, so whether
            // the popup appeared is kept in completed and checked after click returns.
            completed = QTest::qWaitFor([]() { return QApplication::activePopupWidget() != nullptr; }, 20000);
            // Keys go to the open popup, as they do for the user.
            QWidget* popup = QApplication::activePopupWidget();
            QTest::keyClick(popup ? popup : edit, Qt::Key_Return);
        });
        // The handler registered with the driver works the dialog this click opens; the checks
        // below run once click has returned.
        button->click();
        QVERIFY2(completed, "the completer never showed");
        chosen << path;
        QStringList shown;
        // Any visible top-level widget left behind, such as the dialog or the completer popup,
        // makes the joined class names non-empty and shows them in the failure.
        for (const QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                shown << window->metaObject()->className();
        }
        QCOMPARE(shown.join(", "), QString());
        // A list gains each pass's path, while a line edit holds only the latest.
        QCOMPARE(Args(flag), QStringList{flag->flag} + (list ? chosen : QStringList{path}));
    }
}

// A dialog the user left without a choice hands on where it was: the next
// "..." starts there, as one dialog kept open for the flag would.
void TestToolFlags::dirButtonReopensWhereLeft()
{
    const QDir root = fixture->Root();
    QVERIFY(root.mkpath("deeper"));
    ToolFlag* flag = nullptr;
    QPushButton* button = DirButton("<Checkbox flag=\"-importDirs\" required=\"true\"><Listbox>"
                                    "<DirButton dirtype=\"export\"/></Listbox></Checkbox>",
                                    &flag);
    QVERIFY(button);
    QStringList started;
    // The first dialog moves to "deeper" and is rejected, and the second must start there before
    // moving back to the root; started records where each dialog opened.
    for (const QString& goTo : {root.absoluteFilePath("deeper"), root.absolutePath()}) {
        ModalDriver driver;
        driver.When<QFileDialog>([&](QFileDialog* dialog) {
            started << dialog->directory().absolutePath();
            dialog->setDirectory(goTo);
            dialog->reject();
        });
        button->click();
    }
    QCOMPARE(started, (QStringList{root.absolutePath(), root.absoluteFilePath("deeper")}));
    // Rejected dialogs add no entry, so the list contributes nothing and only the flag is
    // appended.
    QCOMPARE(Args(flag), QStringList{"-importDirs"});
}

QTEST_MAIN(TestToolFlags)
#include "tst_toolflags.moc"
