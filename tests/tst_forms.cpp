// The Designer forms: object names, texts, shortcuts, menus, layouts and sizes
// that the rest of the workbench relies on when it reaches into the forms.

#include <QtTest>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>

#include "ui_about.h"
#include "ui_processinformation.h"
#include "ui_settings.h"
#include "ui_settingsbatchbuild.h"
#include "ui_vorlpreferences.h"
#include "ui_vorlmainwindow.h"

// Checks that the Designer forms still hold the object names, texts, shortcuts, menus, layouts,
// sizes and signal wiring that other code reaches into. Before every test function, and before
// each of its data rows, init builds all six forms into fresh host widgets and keeps them in forms
// under their form names. Each check fetches one data row, finds the object by name inside that
// form through Find, and compares it with the row. The helpers in the anonymous namespace build
// hosts, make variants comparable, list menu entries and name layout items. Because every row gets
// freshly built forms, clicks and results set in one row never reach the next.
class TestForms : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and each of its data rows, and calls cleanup
    // after, so every row works on untouched forms.
    void init();
    void cleanup();

    // Each slot named with _data fills the table that the slot of the same name reads through
    // QFETCH, one call per row.
    void properties_data();
    void properties();
    void richTexts_data();
    void richTexts();
    void gridCells_data();
    void gridCells();
    void layouts_data();
    void layouts();
    void tabs_data();
    void tabs();
    void comboItems_data();
    void comboItems();
    void actions_data();
    void actions();
    void menus_data();
    void menus();
    void buttonBoxCloses_data();
    void buttonBoxCloses();
    void verboseHidesOutput();
    void windowIcons_data();
    void windowIcons();
    void actionIcons_data();
    void actionIcons();
    void aboutPicture();
    void aboutCredits_data();
    void aboutCredits();

private:
    // Looks an object up by its object name inside one built form, so the same name, such as
    // buttonBox or scrollArea, can be used in several forms without clashing. The form must be one
    // of the six keys that init inserts.
    QObject *Find(const QString &form, const QString &name) const;

    // Maps each form name to its host widget. The hosts own every widget, layout and action that
    // setupUi creates, and they are deleted in cleanup.
    QHash<QString, QWidget *> forms;
};

namespace {

// Creates a host of type Host and runs the form's setupUi on it, so every child is parented to the
// host and its name is set. The Ui struct holds only pointers and is dropped on return. The caller
// owns the host, which is never shown.
template <typename Form, typename Host>
QWidget *Build()
{
    auto *host = new Host;
    Form form;
    form.setupUi(host);
    return host;
}

// Designer stores enums and flags in their own metatypes; compare them, and
// booleans, as numbers.
QVariant Comparable(const QVariant &value)
{
    // A QString is left alone even though it could convert to int, so text like "Edit" or "" is
    // compared as text. A bool or an enum that converts gives an int: true becomes 1, and a
    // ScrollBarAlwaysOff value and int(Qt::ScrollBarAlwaysOff) both become the same number. QSize
    // and QMargins do not convert and are returned unchanged.
    QVariant number = value;
    if (value.typeId() != QMetaType::QString && number.convert(QMetaType::fromType<int>()))
        return number;
    // A failed convert leaves number as an empty int variant, so the original value is returned
    // instead.
    return value;
}

// What a menu or menu bar holds, in order: sub-menus by their object name,
// separators as "-", actions by their object name.
QStringList Entries(const QWidget *menu)
{
    // A menu bar works here as well as a menu, since both expose their entries through
    // QWidget::actions(). A sub-menu shows up as its menuAction, which is why action->menu() is
    // checked first. For example, a File menu holding Open, a separator and Exit yields
    // "actionOpen", "-", "actionExit", and an empty menu yields an empty list.
    QStringList entries;
    for (QAction *action : menu->actions()) {
        if (action->menu())
            entries << action->menu()->objectName();
        else if (action->isSeparator())
            entries << QStringLiteral("-");
        else
            entries << action->objectName();
    }
    return entries;
}

// Names a layout item by the widget or layout it holds. A spacer, or a null item from an empty
// grid cell, gives an empty string, and that is what the "" entries in the expected lists stand
// for.
QString ItemName(QLayoutItem *item)
{
    if (!item)
        return QString();
    if (item->widget())
        return item->widget()->objectName();
    if (item->layout())
        return item->layout()->objectName();
    return QString();
}

} // namespace

void TestForms::init()
{
    // All dialogs are built on a plain QDialog, so accept and reject in buttonBoxCloses come from
    // QDialog itself.
    forms.insert("VorlPreferences", Build<Ui::VorlPreferences, QDialog>());
    forms.insert("ProcessInformation", Build<Ui::ProcessInformation, QDialog>());
    forms.insert("Settings", Build<Ui::Settings, QDialog>());
    forms.insert("About", Build<Ui::About, QDialog>());
    forms.insert("SettingsBatchBuild", Build<Ui::SettingsBatchBuild, QDialog>());
    // The main window needs a QMainWindow host so that setupUi can install its central widget and
    // menu bar.
    forms.insert("VorlMainWindow", Build<Ui::VorlMainWindow, QMainWindow>());
}

void TestForms::cleanup()
{
    // Deleting a host also deletes all of its children. Clearing the hash keeps the next init from
    // starting with pointers to freed hosts.
    qDeleteAll(forms);
    forms.clear();
}

QObject *TestForms::Find(const QString &form, const QString &name) const
{
    QWidget *host = forms.value(form);
    // findChild searches only descendants and not the object itself. Rows such as
    // VorlMainWindow.VorlMainWindow.windowTitle name the host, which setupUi names after the form,
    // so the host is checked first.
    if (host->objectName() == name)
        return host;
    // The search is recursive and also finds layouts and actions, since they are QObject
    // descendants. It returns nullptr when nothing matches, and each test reports that through
    // QVERIFY or QVERIFY2.
    return host->findChild<QObject *>(name);
}

// Each row gives a form, an object, a property name and the expected value. Enums and flags are
// written as int so that Comparable can match them against Designer's own metatypes.
void TestForms::properties_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    auto row = [](const char *form, const char *object, const char *property, const QVariant &expected) {
        // The tag reads as form.object.property, for example Settings.buttonBox.standardButtons,
        // so a failure names exactly what broke.
        QTest::addRow("%s.%s.%s", form, object, property)
            << QString(form) << QString(object) << QByteArray(property) << expected;
    };

    row("VorlMainWindow", "VorlMainWindow", "windowTitle", "Vorl");
    row("VorlMainWindow", "VorlMainWindow", "size", QSize(1012, 709));
    row("VorlMainWindow", "VorlMainWindow", "minimumSize", QSize(578, 480));
    row("VorlMainWindow", "tabWidget", "currentIndex", 0);
    row("VorlMainWindow", "editNameButton", "text", "Edit");
    row("VorlMainWindow", "editNameButton", "maximumWidth", 50);
    row("VorlMainWindow", "saveNameButton", "text", "Save");
    row("VorlMainWindow", "saveNameButton", "maximumWidth", 50);
    // An empty string here means the field must start blank, and it is compared as text rather
    // than as a number.
    row("VorlMainWindow", "volumeNameEdit", "text", "");
    row("VorlMainWindow", "scrollArea_2", "minimumWidth", 260);
    row("VorlMainWindow", "scrollArea_2", "widgetResizable", true);
    row("VorlMainWindow", "label_4", "maximumHeight", 30);
    row("VorlMainWindow", "label_4", "wordWrap", true);
    row("VorlMainWindow", "downsampleComboBox", "minimumWidth", 150);
    row("VorlMainWindow", "addSlice_pb", "text", "Add Slice/Section");
    row("VorlMainWindow", "addImages_pb", "text", "Add Image(s)");
    row("VorlMainWindow", "removeImages_pb", "text", "Delete");
    row("VorlMainWindow", "selectAll_pb", "text", "Select All");
    row("VorlMainWindow", "setAsDefault_pb", "text", "Set as Default");
    row("VorlMainWindow", "importData_pb", "text", "Import...");
    row("VorlMainWindow", "exportSlice_pb", "text", "Export...");
    row("VorlMainWindow", "exportTovrin_pb", "text", "Export Tovrin...");
    row("VorlMainWindow", "scrollArea", "minimumHeight", 110);
    // Enum values are cast to int to match what Comparable turns the property's enum variant into.
    row("VorlMainWindow", "scrollArea", "verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff));
    row("VorlMainWindow", "scrollArea", "horizontalScrollBarPolicy", int(Qt::ScrollBarAlwaysOn));
    row("VorlMainWindow", "scrollArea", "widgetResizable", false);
    row("VorlMainWindow", "scrollArea", "alignment", int(Qt::AlignLeft | Qt::AlignTop));
    row("VorlMainWindow", "pipelineScrollArea", "focusPolicy", int(Qt::WheelFocus));
    row("VorlMainWindow", "pipelineFrame", "autoFillBackground", false);
    row("VorlMainWindow", "horizontalLayout_6", "spacing", 0);
    // A default QMargins is all zeros. QMargins does not convert to int, so it is compared as a
    // QMargins value.
    row("VorlMainWindow", "horizontalLayout_6", "contentsMargins", QVariant::fromValue(QMargins()));
    row("VorlMainWindow", "innerPipelineLayout", "spacing", 0);
    row("VorlMainWindow", "runPipeline_pb", "text", "Update Pipeline");
    row("VorlMainWindow", "runPipeline_pb", "minimumWidth", 150);
    row("VorlMainWindow", "runPipeline_pb", "maximumWidth", 150);
    row("VorlMainWindow", "outOfLabel", "text", "");
    row("VorlMainWindow", "progressBar", "value", 0);
    row("VorlMainWindow", "channelBox", "title", "Channels");
    row("VorlMainWindow", "channelBox", "minimumWidth", 170);
    row("VorlMainWindow", "selectedChannelsFrame", "frameShape", int(QFrame::NoFrame));
    row("VorlMainWindow", "selectedChannelsFrame", "frameShadow", int(QFrame::Raised));
    row("VorlMainWindow", "channelSelect", "text", "C01");
    row("VorlMainWindow", "channelSelect", "checked", false);
    row("VorlMainWindow", "createNewChannelBtn", "text", "Create New Channel");

    row("VorlPreferences", "VorlPreferences", "windowTitle", "Preferences");
    row("VorlPreferences", "VorlPreferences", "size", QSize(428, 315));
    row("VorlPreferences", "VorlPreferences", "minimumSize", QSize(411, 120));
    row("VorlPreferences", "defaultVolumePath", "enabled", false);
    row("VorlPreferences", "toolPath", "enabled", true);
    row("VorlPreferences", "searchDiskCheckbox", "text", "Search disk for tool input");
    row("VorlPreferences", "sectionAsSliceCheckbox", "text", "Section as Slice");
    row("VorlPreferences", "flatVolumeCheckbox", "text", "Flat Volume");
    row("VorlPreferences", "debugBox", "text", "Save debug output");
    row("VorlPreferences", "downsampleLabel", "text", "Downsample levels");
    row("VorlPreferences", "buttonBox", "orientation", int(Qt::Horizontal));
    // OR-ing the standard buttons gives a combined flag number, so the box must hold exactly Ok
    // and Cancel and nothing more.
    row("VorlPreferences", "buttonBox", "standardButtons", int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
    row("VorlPreferences", "buttonBox", "centerButtons", false);

    row("ProcessInformation", "ProcessInformation", "windowTitle", "Process Information");
    row("ProcessInformation", "ProcessInformation", "size", QSize(473, 534));
    row("ProcessInformation", "ProcessInformation", "modal", false);
    row("ProcessInformation", "ProcessInformation", "sizeGripEnabled", false);
    row("ProcessInformation", "topGroupBox", "title", "Output Information");
    row("ProcessInformation", "scrollArea", "widgetResizable", true);
    row("ProcessInformation", "outputWindow", "text", "");
    // All three interaction flags together make up the expected number, so losing or adding any
    // one of them changes it.
    row("ProcessInformation", "outputWindow", "textInteractionFlags",
        int(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse));
    row("ProcessInformation", "cancelBatchButton", "text", "Cancel Batch");
    row("ProcessInformation", "cancelBatchButton", "minimumWidth", 85);
    row("ProcessInformation", "cancelButton", "text", "Cancel Process");
    row("ProcessInformation", "cancelButton", "minimumWidth", 85);
    row("ProcessInformation", "verboseCheckBox", "text", "Verbose");
    row("ProcessInformation", "verboseCheckBox", "checked", true);
    row("ProcessInformation", "popoutButton", "text", "...");
    row("ProcessInformation", "popoutButton", "maximumSize", QSize(18, 18));

    row("Settings", "Settings", "windowTitle", "Process Settings");
    row("Settings", "Settings", "size", QSize(412, 184));
    row("Settings", "verticalLayout_3", "spacing", 0);
    row("Settings", "groupBox", "title", "Flags");
    row("Settings", "groupBox", "alignment", int(Qt::AlignHCenter | Qt::AlignTop));
    row("Settings", "verticalLayout", "spacing", 6);
    row("Settings", "verticalLayout", "contentsMargins", QVariant::fromValue(QMargins()));
    row("Settings", "horizontalLayout", "spacing", 0);
    row("Settings", "horizontalLayout", "contentsMargins", QVariant::fromValue(QMargins(6, 6, 6, 6)));
    row("Settings", "buttonBox", "orientation", int(Qt::Horizontal));
    row("Settings", "buttonBox", "standardButtons", int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
    row("Settings", "buttonBox", "centerButtons", true);

    row("About", "About", "windowTitle", "About Vorl");
    row("About", "About", "minimumSize", QSize(471, 348));
    row("About", "About", "maximumSize", QSize(471, 348));
    row("About", "version", "text", "VersionTextLabel");
    row("About", "dateTime", "text", "Build DateTextLabel");
    row("About", "buttonBox", "orientation", int(Qt::Horizontal));
    row("About", "buttonBox", "standardButtons", int(QDialogButtonBox::Ok));

    row("SettingsBatchBuild", "SettingsBatchBuild", "windowTitle", "Dialog");
    row("SettingsBatchBuild", "SettingsBatchBuild", "size", QSize(500, 561));
    row("SettingsBatchBuild", "scrollArea", "verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOn));
    row("SettingsBatchBuild", "scrollArea", "widgetResizable", true);
    row("SettingsBatchBuild", "groupBox", "title", "Available Tools");
    row("SettingsBatchBuild", "toolLayout", "fieldGrowthPolicy", int(QFormLayout::AllNonFixedFieldsGrow));
    row("SettingsBatchBuild", "buttonBox", "orientation", int(Qt::Horizontal));
    row("SettingsBatchBuild", "buttonBox", "standardButtons", int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
}

void TestForms::properties()
{
    QFETCH(QString, form);
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    QObject *found = Find(form, object);
    QVERIFY2(found, qPrintable(object));
    // QObject::property returns an invalid QVariant for a name the object does not have. The check
    // that follows tells a misspelled or removed property apart from a wrong value.
    const QVariant actual = found->property(property);
    QVERIFY2(actual.isValid(), property.constData());
    // Both sides go through Comparable, so an int in the table matches an enum or flags value read
    // from the widget.
    QCOMPARE(Comparable(actual), Comparable(expected));
}

// Each row describes a label whose text is HTML: its plain text and the character and block format
// of its first paragraph. The colour defaults to empty, which means the colour is not checked.
// Only toolPercentLabel and the About title set one.
void TestForms::richTexts_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underlined");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<QString>("colour");

    auto row = [](const char *form, const char *label, const QString &text, int pointSize, bool bold,
                  bool underlined, bool centred, const QString &colour = QString()) {
        QTest::addRow("%s.%s", form, label)
            << QString(form) << QString(label) << text << pointSize << bold << underlined << centred << colour;
    };

    row("VorlMainWindow", "volumeName", "Volume Name", 12, true, false, false);
    row("VorlMainWindow", "volumeLocationLabel", "Volume Location", 8, true, true, false);
    row("VorlMainWindow", "importedFromLabel", "Imported From", 8, true, true, false);
    row("VorlMainWindow", "label_7", "Total runtime", 10, true, true, false);
    row("VorlMainWindow", "label_8", "Recent runtime", 10, true, true, false);
    row("VorlMainWindow", "label_5", "Total runs", 10, true, true, false);
    row("VorlMainWindow", "label_11", "Recent runs", 10, true, true, false);
    row("VorlMainWindow", "label_14", "Single Tool Percent", 10, true, true, false);
    row("VorlMainWindow", "label_2", "Current tool", 10, true, true, false);
    row("VorlMainWindow", "label_6", "Previous Tool", 10, true, true, false);
    row("VorlMainWindow", "label_3", "Total Percent", 10, true, true, false);
    row("VorlMainWindow", "toolPercentLabel", "0%", 26, false, false, false, "#000000");
    row("VorlMainWindow", "pipelinePercentLabel", "0%", 26, false, false, false);
    // Two paragraphs come back from toPlainText joined by "\n". Only the first paragraph's format
    // is checked, so the second line's styling is free.
    row("VorlMainWindow", "label_4", "Available Tools\nDrag below to add tools.  Drag back to remove.", 8, true,
        true, true);
    row("VorlMainWindow", "label_12", "Volume", 8, true, true, true);
    row("VorlMainWindow", "label", "Import/Export", 8, true, true, true);

    row("VorlPreferences", "label_7", "Default Volume", 8, true, true, false);
    row("VorlPreferences", "label_2", "Override tool output", 8, true, true, false);
    row("VorlPreferences", "label", "Tools Path", 8, true, true, false);

    row("About", "label_2", "Vorl", 10, true, false, true, "#9668cc");
    row("About", "label_8", "Developed By", 8, false, true, true);
    row("About", "label_14", "Funded By", 8, false, true, true);
    row("About", "label_9", "Underlying Tools Development", 8, false, true, true);
    row("About", "label_11", "Additional Development", 8, false, true, true);
}

void TestForms::richTexts()
{
    QFETCH(QString, form);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    QFETCH(bool, underlined);
    QFETCH(bool, centred);
    QFETCH(QString, colour);

    auto *widget = qobject_cast<QLabel *>(Find(form, label));
    QVERIFY(widget);
    // Plain-text labels fail here, because the format checks below only mean something when the
    // text is parsed as HTML.
    QVERIFY(Qt::mightBeRichText(widget->text()));
    QTextDocument document;
    document.setHtml(widget->text());
    QCOMPARE(document.toPlainText(), text);

    // The first paragraph carries the caption's own format.
    const QTextBlock first = document.begin();
    const QTextCharFormat format = first.begin().fragment().charFormat();
    // fontPointSize is 0 when the HTML sets no size, so every row must name a size that the markup
    // actually sets.
    QCOMPARE(format.fontPointSize(), qreal(pointSize));
    // Any weight from DemiBold (600) up counts as bold, so HTML weights of 600 and 700 both pass
    // for true.
    QCOMPARE(format.fontWeight() >= QFont::DemiBold, bold);
    QCOMPARE(format.fontUnderline(), underlined);
    // AlignCenter includes the AlignHCenter bit, so a centred paragraph passes either way.
    QCOMPARE(bool(first.blockFormat().alignment() & Qt::AlignHCenter), centred);
    if (!colour.isEmpty())
        QCOMPARE(format.foreground().color().name(), colour);
}

// Each row names a grid layout, a row and column, and the object name expected in that cell. The
// tag reads like VorlMainWindow.gridLayout_7(0,3). Cells that no row mentions, such as column 2 of
// gridLayout_7 row 0, are not checked.
void TestForms::gridCells_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("grid");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("item");

    auto cell = [](const char *form, const char *grid, int row, int column, const char *item) {
        QTest::addRow("%s.%s(%d,%d)", form, grid, row, column)
            << QString(form) << QString(grid) << row << column << QString(item);
    };

    cell("VorlMainWindow", "gridLayout_2", 0, 0, "gridLayout");
    cell("VorlMainWindow", "gridLayout_2", 0, 1, "channelLayout");
    cell("VorlMainWindow", "gridLayout", 0, 0, "tabWidget");
    cell("VorlMainWindow", "gridLayout", 2, 0, "pipelineLayout");
    cell("VorlMainWindow", "gridLayout", 5, 0, "progressLayout");
    cell("VorlMainWindow", "gridLayout_5", 0, 0, "volumeInfo");
    cell("VorlMainWindow", "gridLayout_6", 0, 0, "volumeLocationLabel");
    cell("VorlMainWindow", "gridLayout_6", 1, 0, "volumeLocation");
    cell("VorlMainWindow", "gridLayout_6", 2, 0, "importedFromLabel");
    cell("VorlMainWindow", "gridLayout_6", 3, 0, "importedList");
    cell("VorlMainWindow", "gridLayout_4", 0, 0, "label_7");
    cell("VorlMainWindow", "gridLayout_4", 0, 1, "label_8");
    cell("VorlMainWindow", "gridLayout_4", 1, 0, "totalRuntime");
    cell("VorlMainWindow", "gridLayout_4", 1, 1, "recentRuntime");
    cell("VorlMainWindow", "gridLayout_4", 2, 0, "label_5");
    cell("VorlMainWindow", "gridLayout_4", 2, 1, "label_11");
    cell("VorlMainWindow", "gridLayout_4", 3, 0, "totalRuns");
    cell("VorlMainWindow", "gridLayout_4", 3, 1, "recentRuns");
    cell("VorlMainWindow", "gridLayout_7", 0, 0, "label_14");
    cell("VorlMainWindow", "gridLayout_7", 0, 1, "label_2");
    cell("VorlMainWindow", "gridLayout_7", 0, 3, "label_6");
    cell("VorlMainWindow", "gridLayout_7", 1, 0, "toolPercentLabel");
    cell("VorlMainWindow", "gridLayout_7", 1, 1, "currentToolLabel");
    cell("VorlMainWindow", "gridLayout_7", 1, 3, "previousToolLabel");
    cell("VorlMainWindow", "gridLayout_7", 2, 0, "label_3");
    cell("VorlMainWindow", "gridLayout_7", 2, 3, "label_9");
    cell("VorlMainWindow", "gridLayout_7", 3, 0, "pipelinePercentLabel");
    cell("VorlMainWindow", "gridLayout_8", 0, 0, "label_4");
    cell("VorlMainWindow", "gridLayout_8", 1, 0, "toolboxFrame");
    cell("VorlMainWindow", "gridLayout_3", 0, 1, "horizontalLayout_5");
    cell("VorlMainWindow", "gridLayout_3", 1, 0, "verticalLayout_2");
    cell("VorlMainWindow", "gridLayout_3", 1, 1, "sliceTreeView");

    cell("VorlPreferences", "gridLayout", 0, 0, "gridLayout_3");
    cell("VorlPreferences", "gridLayout", 1, 0, "horizontalLayout");
    cell("VorlPreferences", "gridLayout_3", 0, 0, "label_7");
    cell("VorlPreferences", "gridLayout_3", 1, 0, "lastOpenVolume");
    cell("VorlPreferences", "gridLayout_3", 1, 2, "defaultVolumePath");
    cell("VorlPreferences", "gridLayout_3", 2, 0, "label_2");
    cell("VorlPreferences", "gridLayout_3", 3, 0, "cleanTypeBox");
    cell("VorlPreferences", "gridLayout_3", 5, 0, "label");
    cell("VorlPreferences", "gridLayout_3", 6, 0, "toolPathBox");
    cell("VorlPreferences", "gridLayout_3", 6, 2, "toolPath");
    cell("VorlPreferences", "gridLayout_3", 7, 0, "searchDiskCheckbox");
    cell("VorlPreferences", "gridLayout_3", 8, 0, "sectionAsSliceCheckbox");
    cell("VorlPreferences", "gridLayout_3", 9, 0, "flatVolumeCheckbox");
    cell("VorlPreferences", "gridLayout_3", 10, 0, "debugBox");
    cell("VorlPreferences", "gridLayout_3", 10, 2, "debugEdit");
    cell("VorlPreferences", "gridLayout_3", 11, 0, "downsampleLabel");
    cell("VorlPreferences", "gridLayout_3", 11, 2, "downsampleEdit");

    cell("Settings", "tabGridLayout", 0, 0, "tabWidget");
    cell("Settings", "gridLayout_4", 0, 0, "flagGrid");
    cell("Settings", "gridLayout_6", 0, 0, "advancedGrid");

    cell("SettingsBatchBuild", "gridLayout", 0, 0, "scrollArea");
    cell("SettingsBatchBuild", "gridLayout", 1, 0, "buttonBox");
    cell("SettingsBatchBuild", "gridLayout_2", 0, 0, "groupBox");
}

void TestForms::gridCells()
{
    QFETCH(QString, form);
    QFETCH(QString, grid);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, item);

    // qobject_cast gives nullptr when the named object is a box or form layout rather than a grid,
    // so a grid swapped for another kind of layout fails at the check.
    auto *layout = qobject_cast<QGridLayout *>(Find(form, grid));
    QVERIFY2(layout, qPrintable(grid));
    // itemAtPosition returns the item covering the cell, spans included, or nullptr for an empty
    // or out-of-range cell. That nullptr names as "" and so cannot match a named item.
    QCOMPARE(ItemName(layout->itemAtPosition(row, column)), item);
}

// Each row names a layout, the widget it is installed on, its exact class and every item it starts
// with, in index order. An empty widget column means the layout sits inside another layout and is
// not set on a widget, so the owner check is skipped. An empty items list means the layout must
// start with no items at all.
void TestForms::layouts_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QStringList>("items");

    auto row = [](const char *form, const char *widget, const char *layout, const char *className,
                  const QStringList &items) {
        QTest::addRow("%s.%s", form, layout)
            << QString(form) << QString(widget) << QString(layout) << QByteArray(className) << items;
    };

    // Layouts that code fills or walks later, with the named items they start with.
    row("VorlMainWindow", "centralwidget", "gridLayout_2", "QGridLayout", { "gridLayout", "channelLayout" });
    // The empty entries are spacers: here one after each of the three grids, eight items in all.
    row("VorlMainWindow", "volumeInfoWidget", "volumeInfoLayout", "QVBoxLayout",
        { "horizontalLayout_2", "horizontalLayout_4", "gridLayout_6", "", "gridLayout_4", "", "gridLayout_7", "" });
    row("VorlMainWindow", "", "horizontalLayout", "QHBoxLayout", { "volumeInfoWidget", "availableToolsWidget" });
    row("VorlMainWindow", "", "horizontalLayout_2", "QHBoxLayout", { "volumeName", "editNameButton" });
    row("VorlMainWindow", "", "horizontalLayout_4", "QHBoxLayout", { "volumeNameEdit", "saveNameButton" });
    row("VorlMainWindow", "availableToolsWidget", "availableToolsLayout", "QVBoxLayout", { "scrollArea_2" });
    // Starts with no items. The comment above notes that code fills or walks these layouts later.
    row("VorlMainWindow", "toolboxFrame", "toolGrabber", "QGridLayout", {});
    row("VorlMainWindow", "", "horizontalLayout_5", "QHBoxLayout", { "", "downsampleComboBox" });
    row("VorlMainWindow", "", "verticalLayout_2", "QVBoxLayout",
        { "label_12", "addSlice_pb", "addImages_pb", "removeImages_pb", "selectAll_pb", "setAsDefault_pb", "",
          "label", "importData_pb", "exportSlice_pb", "exportTovrin_pb", "" });
    row("VorlMainWindow", "", "pipelineLayout", "QHBoxLayout", { "scrollArea" });
    row("VorlMainWindow", "pipelineScrollArea", "horizontalLayout_6", "QHBoxLayout", { "pipelineFrame" });
    row("VorlMainWindow", "pipelineFrame", "innerPipelineLayout", "QHBoxLayout", { "" });
    row("VorlMainWindow", "", "progressLayout", "QHBoxLayout", { "runPipeline_pb", "", "outOfLabel", "progressBar" });
    row("VorlMainWindow", "", "channelLayout", "QVBoxLayout", { "channelBox", "", "toolResultsLayout" });
    row("VorlMainWindow", "channelBox", "verticalLayout", "QVBoxLayout",
        { "selectedChannelsFrame", "createNewChannelBtn" });
    row("VorlMainWindow", "selectedChannelsFrame", "verticalLayout_4", "QVBoxLayout", { "channelSelect" });
    row("VorlMainWindow", "", "toolResultsLayout", "QGridLayout", {});

    row("VorlPreferences", "", "horizontalLayout", "QHBoxLayout", { "buttonBox" });

    row("ProcessInformation", "ProcessInformation", "verticalLayout", "QVBoxLayout", { "topLayout", "bottomLayout" });
    row("ProcessInformation", "", "topLayout", "QGridLayout", { "topGroupBox" });
    row("ProcessInformation", "topGroupBox", "gridLayout_3", "QGridLayout", { "scrollArea" });
    row("ProcessInformation", "scrollAreaWidgetContents_2", "gridLayout", "QGridLayout", { "outputWindow" });
    row("ProcessInformation", "", "bottomLayout", "QGridLayout", { "bottomGroupBox" });
    row("ProcessInformation", "bottomGroupBox", "bottomGrid", "QGridLayout", { "horizontalLayout", "gridLayout_2" });
    row("ProcessInformation", "", "horizontalLayout", "QHBoxLayout", { "", "cancelBatchButton", "cancelButton" });
    row("ProcessInformation", "", "gridLayout_2", "QGridLayout", { "verboseCheckBox", "popoutButton" });

    row("Settings", "Settings", "gridLayout", "QGridLayout", { "verticalLayout_3" });
    row("Settings", "", "verticalLayout_3", "QVBoxLayout", { "groupBox" });
    row("Settings", "groupBox", "verticalLayout", "QVBoxLayout",
        { "timeLabel", "tabGridLayout", "horizontalLayout", "buttonBox" });
    row("Settings", "basicTab", "gridLayout_4", "QGridLayout", { "flagGrid", "" });
    row("Settings", "advancedTab", "gridLayout_6", "QGridLayout", { "advancedGrid", "" });
    row("Settings", "", "flagGrid", "QGridLayout", {});
    row("Settings", "", "advancedGrid", "QGridLayout", {});
    row("Settings", "", "horizontalLayout", "QHBoxLayout", {});

    row("SettingsBatchBuild", "groupBox", "verticalLayout", "QVBoxLayout", { "toolLayout" });
    row("SettingsBatchBuild", "", "toolLayout", "QFormLayout", {});
}

void TestForms::layouts()
{
    QFETCH(QString, form);
    QFETCH(QString, widget);
    QFETCH(QString, layout);
    QFETCH(QByteArray, className);
    QFETCH(QStringList, items);

    auto *found = qobject_cast<QLayout *>(Find(form, layout));
    QVERIFY2(found, qPrintable(layout));
    // The class name must match exactly, so even a subclass of the expected layout fails this
    // check.
    QCOMPARE(QByteArray(found->metaObject()->className()), className);
    if (!widget.isEmpty()) {
        auto *owner = qobject_cast<QWidget *>(Find(form, widget));
        QVERIFY2(owner, qPrintable(widget));
        // owner->layout() returns only the layout installed directly on the widget, so this proves
        // the layout is the widget's top-level layout and not one nested deeper.
        QCOMPARE(owner->layout(), found);
    }
    QStringList actual;
    for (int i = 0; i < found->count(); ++i)
        actual << ItemName(found->itemAt(i));
    // The whole list is compared, so an added, removed or reordered item fails, and so does a
    // spacer that gains or loses its place.
    QCOMPARE(actual, items);
}

// Both forms name their tab widget tabWidget. pages lists the object names of the page widgets and
// titles lists the tab texts, both in tab order.
void TestForms::tabs_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("VorlMainWindow") << "VorlMainWindow" << QStringList{ "simpleTab", "advancedTab" }
                                    << QStringList{ "Basic", "Advanced" };
    QTest::newRow("Settings") << "Settings" << QStringList{ "basicTab", "advancedTab" }
                              << QStringList{ "Basic Flags", "Advanced Flags" };
}

void TestForms::tabs()
{
    QFETCH(QString, form);
    QFETCH(QStringList, pages);
    QFETCH(QStringList, titles);

    auto *tabWidget = qobject_cast<QTabWidget *>(Find(form, "tabWidget"));
    QVERIFY(tabWidget);
    // Both forms must open on their first tab.
    QCOMPARE(tabWidget->currentIndex(), 0);
    // Checking the count first ensures that widget(i) and tabText(i) in the loop refer to tabs
    // that exist.
    QCOMPARE(tabWidget->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i) {
        QCOMPARE(tabWidget->widget(i)->objectName(), pages.at(i));
        QCOMPARE(tabWidget->tabText(i), titles.at(i));
    }
}

// All three combo boxes live in VorlPreferences. The comparison is exact, trailing space in the
// second entry included.
void TestForms::comboItems_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("lastOpenVolume") << "lastOpenVolume"
                                    << QStringList{ "Last Open Volume", "Specify Through Volume", "Specify Volume..." };
    QTest::newRow("cleanTypeBox") << "cleanTypeBox"
                                  << QStringList{ "Automatically Override", "Pipelines Doesn't Override ",
                                                  "Never Override (Require Clean)" };
    QTest::newRow("toolPathBox") << "toolPathBox" << QStringList{ "Specific Location...", "System Path" };
}

void TestForms::comboItems()
{
    QFETCH(QString, combo);
    QFETCH(QStringList, items);

    auto *box = qobject_cast<QComboBox *>(Find("VorlPreferences", combo));
    QVERIFY(box);
    QStringList actual;
    for (int i = 0; i < box->count(); ++i)
        actual << box->itemText(i);
    QCOMPARE(actual, items);
    // The first entry must be the one selected when the dialog opens.
    QCOMPARE(box->currentIndex(), 0);
}

// The tag is the action's object name. The shortcut defaults to "", which becomes an empty
// QKeySequence, so an action given no shortcut here must have none.
void TestForms::actions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");

    auto row = [](const char *action, const char *text, const char *shortcut = "") {
        QTest::newRow(action) << QString(action) << QString(text) << QString(shortcut);
    };

    row("actionNewVolume", "New Volume Root...");
    row("actionOpen", "Open...");
    row("actionSaveVolume", "Save", "Ctrl+S");
    row("actionSaveAs", "Save As...", "Ctrl+Shift+S");
    row("actionExit", "Exit");
    row("actionAdd_Image_s", "Add Image(s)", "Ctrl+I");
    row("actionAdd_Slice", "Add Slice", "Ctrl+T");
    row("actionSelectAll", "Select All", "Ctrl+A");
    row("actionDelete", "Delete", "Del");
    row("actionRunPipeline", "Run Pipeline", "Ctrl+R");
    row("actionBatchBuild", "Batch Run", "Ctrl+B");
    row("actionNewDefaultPipeline", "New default pipeline");
    row("actionImportPipeline", "Import pipeline...");
    row("actionExportPipeline", "Export pipeline...");
    row("actionPreferences_2", "Preferences...");
    row("actionDocs", "Documentation");
    row("actionCheck_for_updates", "Check for updates");
    row("actionAbout_2", "About", "F1");
    row("actionRelocate", "Relocate");
    row("actionRefresh", "Refresh", "F5");
}

void TestForms::actions()
{
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(QString, shortcut);

    auto *found = qobject_cast<QAction *>(Find("VorlMainWindow", action));
    QVERIFY(found);
    QCOMPARE(found->text(), text);
    // Comparing QKeySequence objects instead of strings leaves the text format out of it. For
    // example, "Del" parses to the Delete key, and "Ctrl+Shift+S" matches however the form stored
    // it.
    QCOMPARE(found->shortcut(), QKeySequence(shortcut));
}

// Each row gives a menu's object name, its title and its entries as Entries lists them. The
// menubar row has an empty title because a menu bar has no title, and it is checked by identity
// instead. Rows with an empty list require menus that start empty.
void TestForms::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("menubar") << "menubar" << ""
                             << QStringList{ "menuFile", "menuVolume", "menuPipeline", "menuMosaic",
                                             "menuSection", "menuImage", "menuSettings", "menuHelp" };
    QTest::newRow("menuFile") << "menuFile" << "File"
                              << QStringList{ "actionNewVolume", "actionOpen", "actionReopen", "actionSaveVolume", "actionSaveAs",
                                              "menuRecentVolumes", "-", "actionExit" };
    QTest::newRow("menuVolume") << "menuVolume" << "Volume"
                                << QStringList{ "actionAdd_Image_s", "actionAdd_Slice", "actionSelectAll",
                                                "actionDelete", "-", "actionRunPipeline", "actionBatchBuild" };
    QTest::newRow("menuPipeline") << "menuPipeline" << "Pipeline"
                                  << QStringList{ "actionNewDefaultPipeline", "actionImportPipeline",
                                                  "actionExportPipeline", "-", "menuPipelineRun",
                                                  "menuPipelineClean", "menuCleanAfter" };
    QTest::newRow("menuMosaic") << "menuMosaic" << "Mosaic" << QStringList();
    QTest::newRow("menuSection") << "menuSection" << "Section" << QStringList();
    QTest::newRow("menuImage") << "menuImage" << "Image" << QStringList();
    QTest::newRow("menuSettings") << "menuSettings" << "Settings" << QStringList{ "actionPreferences_2" };
    QTest::newRow("menuHelp") << "menuHelp" << "Help"
                              << QStringList{ "actionDocs", "actionCheck_for_updates", "actionAbout_2" };
    QTest::newRow("menuRecentVolumes") << "menuRecentVolumes" << "Recent Volumes" << QStringList();
    QTest::newRow("menuPipelineRun") << "menuPipelineRun" << "Run" << QStringList();
    QTest::newRow("menuPipelineClean") << "menuPipelineClean" << "Clean" << QStringList();
    QTest::newRow("menuCleanAfter") << "menuCleanAfter" << "Clean downstream" << QStringList();
}

void TestForms::menus()
{
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QStringList, entries);

    auto *window = qobject_cast<QMainWindow *>(forms.value("VorlMainWindow"));
    auto *found = qobject_cast<QWidget *>(Find("VorlMainWindow", menu));
    QVERIFY(found);
    // Anything that is not a QMenu must be the window's own menu bar. QMainWindow::menuBar()
    // creates a new bar when none exists, so a form without one would fail the comparison.
    if (auto *asMenu = qobject_cast<QMenu *>(found))
        QCOMPARE(asMenu->title(), title);
    else
        QCOMPARE(found, window->menuBar());
    QCOMPARE(Entries(found), entries);
}

// The three Ok/Cancel dialogs get one row per button, and About gets only Ok. Tags read like
// Settings.Cancel.
void TestForms::buttonBoxCloses_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    QTest::addColumn<int>("result");

    for (const char *form : { "VorlPreferences", "Settings", "SettingsBatchBuild" }) {
        QTest::addRow("%s.Ok", form) << QString(form) << QDialogButtonBox::Ok << int(QDialog::Accepted);
        QTest::addRow("%s.Cancel", form) << QString(form) << QDialogButtonBox::Cancel << int(QDialog::Rejected);
    }
    QTest::newRow("About.Ok") << "About" << QDialogButtonBox::Ok << int(QDialog::Accepted);
}

void TestForms::buttonBoxCloses()
{
    QFETCH(QString, form);
    QFETCH(QDialogButtonBox::StandardButton, button);
    QFETCH(int, result);

    auto *dialog = qobject_cast<QDialog *>(forms.value(form));
    auto *box = qobject_cast<QDialogButtonBox *>(Find(form, "buttonBox"));
    // box->button returns nullptr when the box lacks that standard button, so a missing button
    // fails here instead of crashing at the click.
    QVERIFY(dialog && box && box->button(button));
    // -1 is neither Accepted (1) nor Rejected (0), so if the click reaches neither accept nor
    // reject the result stays -1 and the comparison fails. This proves the form wires accepted and
    // rejected to the dialog.
    dialog->setResult(-1);
    box->button(button)->click();
    // accept and reject set the result even though the dialog was never shown. For example,
    // clicking Cancel on Settings gives Rejected, 0.
    QCOMPARE(dialog->result(), result);
}

// Verbose starts checked, as properties requires. Unchecking it must hide the output group and
// checking it again must show it, which shows the toggle is wired in the form itself.
void TestForms::verboseHidesOutput()
{
    auto *verbose = qobject_cast<QAbstractButton *>(Find("ProcessInformation", "verboseCheckBox"));
    auto *output = qobject_cast<QWidget *>(Find("ProcessInformation", "topGroupBox"));
    QVERIFY(verbose && output);
    // isHidden is used rather than isVisible, because the host is never shown, so isVisible would
    // be false for the group whatever the checkbox says.
    QVERIFY(!output->isHidden());
    verbose->click();
    QVERIFY(output->isHidden());
    verbose->click();
    QVERIFY(!output->isHidden());
}

// ProcessInformation and Settings have no row, so their window icons are not checked.
void TestForms::windowIcons_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("VorlMainWindow") << QString("VorlMainWindow");
    QTest::newRow("VorlPreferences") << QString("VorlPreferences");
    QTest::newRow("About") << QString("About");
    QTest::newRow("SettingsBatchBuild") << QString("SettingsBatchBuild");
}

// The windows show the program's own icon, taken from the resources.
void TestForms::windowIcons()
{
    QFETCH(QString, form);
    // QIcon has no value comparison, so both icons are rendered at 32×32 and the pixels compared.
    // A null image here means the resource is missing from the build.
    const QImage expected = QIcon(QStringLiteral(":/icons/VorlIcon.png")).pixmap(32, 32).toImage();
    QVERIFY(!expected.isNull());
    const QIcon icon = forms.value(form)->windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.pixmap(32, 32).toImage(), expected);
}

// Each row pairs an action's object name with the resource path its icon must match.
void TestForms::actionIcons_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("resource");
    QTest::newRow("actionOpen") << "actionOpen" << ":/icons/document-open.png";
    QTest::newRow("actionExit") << "actionExit" << ":/icons/system-log-out.png";
    QTest::newRow("actionRelocate") << "actionRelocate" << ":/icons/document-save-as.png";
}

// Menu icons come from the resources, so they show on every system.
void TestForms::actionIcons()
{
    QFETCH(QString, action);
    QFETCH(QString, resource);
    // Rendering both icons at 16×16, the menu size, means any icon that draws the same pixels
    // passes.
    const QImage expected = QIcon(resource).pixmap(16, 16).toImage();
    QVERIFY2(!expected.isNull(), qPrintable(resource));
    auto *found = qobject_cast<QAction *>(Find("VorlMainWindow", action));
    QVERIFY(found);
    QVERIFY(!found->icon().isNull());
    QCOMPARE(found->icon().pixmap(16, 16).toImage(), expected);
}

// The About picture must be the program icon at full size, compared pixel by pixel.
void TestForms::aboutPicture()
{
    auto *label = qobject_cast<QLabel *>(Find("About", "label"));
    QVERIFY(label);
    const QImage expected = QPixmap(QStringLiteral(":/icons/VorlIcon.png")).toImage();
    QVERIFY(!expected.isNull());
    QCOMPARE(label->pixmap().toImage(), expected);
    // Shown whole inside the label.
    QVERIFY(label->width() >= expected.width() && label->height() >= expected.height());
}

// The eight labels holding the names under the About captions, one row each.
void TestForms::aboutCredits_data()
{
    QTest::addColumn<QString>("label");
    for (const char *label : { "label_4", "label_5", "label_6", "label_7", "label_10", "label_12", "label_13",
                               "label_15" })
        QTest::newRow(label) << QString(label);
}

// The names under the captions are the program's own; none is left blank.
void TestForms::aboutCredits()
{
    QFETCH(QString, label);
    auto *found = qobject_cast<QLabel *>(Find("About", label));
    QVERIFY(found);
    // trimmed() makes a label holding only whitespace count as blank.
    QVERIFY(!found->text().trimmed().isEmpty());
}

QTEST_MAIN(TestForms)
#include "tst_forms.moc"
