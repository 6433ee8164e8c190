/*
 * Tests how the workbench loads and saves its global settings through QSettings, and how the
 * preferences dialog changes them. init points user-scope native settings at a temporary
 * directory, clears the test store, resets the globals to fixed values and switches runMode to the
 * settings-test mode. cleanup restores those values and normal mode, so every case starts alike.
 * Cases construct VorlGui, which reads the stored values, and call SaveSettings to write them. The
 * dialog is driven by a zero-delay timer that edits and accepts it once PreferencesDialog has
 * shown it modally.
 */
#include "ui_vorlpreferences.h"
#include "volume/volume.h"
#include "workbench/runmode.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// Persistent settings under "Pellory"/"Vorl" ("VorlTest" in run mode 2) and
// the preferences dialog.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultsFromAnEmptyStore();
    void selfTestReadsNothing();
    void roundTrip();
    void lastOpenVolumeBecomesDefault();
    void preferences_data();
    void preferences();

private:
    static void ResetValues();
    // Runs the preferences dialog, lets `edit` change its form, then presses Ok.
    void RunPreferences(VorlGui* gui, const std::function<void(QDialog*)>& edit);

    QTemporaryDir store;
};

// The values set here differ on purpose from what loading writes, so a case can tell a loaded
// value from a reset one.
void TestSettings::ResetValues()
{
    defaultLocation.clear();
    defaultMethod = 0;
    recentList.clear();
    cleanType = 1;
    toolsInPath = false;
    pathToTools.clear();
    lastDirHash.clear();
    searchDiskForInput = true;
    sectionIsSlice = false;
    flatVolume = false;
    debug = false;
    debugLocation = "DebugInfo.txt";
    downsampleLevels = 7;
}

void TestSettings::init()
{
    // Points user-scope native settings at the temporary directory; the test store is cleared too,
    // so nothing an earlier case saved gets loaded.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
    QSettings("Pellory", "VorlTest").clear();
    ResetValues();
    runMode = RUN_TEST_SETTINGS;
}

void TestSettings::cleanup()
{
    ResetValues();
    runMode = RUN_NORMAL;
}

// Loading an empty store changes values away from the reset ones: defaultMethod goes from 0 to 1
// and debugLocation from DebugInfo.txt to empty.
void TestSettings::defaultsFromAnEmptyStore()
{
    VorlGui gui;
    gui.Initialize();
    QCOMPARE(gui.size(), QSize(1012, 709));
    QCOMPARE(gui.tabWidget->currentIndex(), 0);
    QCOMPARE(defaultMethod, 1);
    QVERIFY(!gui.setAsDefault_pb->isHidden());
    QCOMPARE(cleanType, 1);
    QVERIFY(searchDiskForInput);
    QCOMPARE(downsampleLevels, 7);
    QCOMPARE(debugLocation, QString());
}

void TestSettings::selfTestReadsNothing()
{
    // This value is stored under the normal application name; in self-test mode it is not read, so
    // defaultMethod keeps the 0 from ResetValues. The key is cleared at the end because init
    // clears only the test store.
    QSettings("Pellory", "Vorl").setValue("defaultMethod", 1);
    runMode = RUN_SELF_TEST;
    VorlGui gui;
    gui.Initialize();
    QCOMPARE(defaultMethod, 0);
    QCOMPARE(debugLocation, QString("DebugInfo.txt"));
    QVERIFY(gui.setAsDefault_pb->isHidden());
    QSettings("Pellory", "Vorl").clear();
}

void TestSettings::roundTrip()
{
    {
        VorlGui gui;
        gui.tabWidget->setCurrentIndex(1);
        gui.resize(800, 600);
        defaultMethod = 2;
        defaultLocation = "/data/a.VorlXml";
        recentList = {"/data/a.VorlXml", "/data/b.VorlXml"};
        cleanType = 2;
        lastDirHash.insert("images", "/data/raw");
        flatVolume = true;
        downsampleLevels = 4;
        updateAddress = "http://127.0.0.1/vorl";
        gui.SaveSettings();
    }
    // The globals are reset, and updateAddress cleared, before the second gui is built, so every
    // value compared below must come from the store.
    ResetValues();
    updateAddress.clear();
    VorlGui gui;
    QCOMPARE(gui.tabWidget->currentIndex(), 1);
    QCOMPARE(gui.size(), QSize(800, 600));
    QCOMPARE(defaultMethod, 2);
    QCOMPARE(defaultLocation, QString("/data/a.VorlXml"));
    QCOMPARE(recentList.size(), 2);
    QCOMPARE(cleanType, 2);
    QCOMPARE(lastDirHash.value("images").toString(), QString("/data/raw"));
    QVERIFY(flatVolume);
    QCOMPARE(downsampleLevels, 4);
    QCOMPARE(updateAddress, QString("http://127.0.0.1/vorl"));
    updateAddress.clear();
}

// With no save path on the open volume, the stored defaultLocation reads back empty rather than
// /old.VorlXml.
void TestSettings::lastOpenVolumeBecomesDefault()
{
    VorlGui gui;
    defaultMethod = 0;
    defaultLocation = "/old.VorlXml";
    gui.GetVolume()->savePath.clear();
    gui.SaveSettings();
    QCOMPARE(QSettings("Pellory", "VorlTest").value("defaultLocation").toString(), QString());
}

void TestSettings::RunPreferences(VorlGui* gui, const std::function<void(QDialog*)>& edit)
{
    // The timer fires only once an event loop runs, which is inside the modal dialog that
    // PreferencesDialog opens; the dialog is then found as the active modal widget.
    QTimer::singleShot(0, [edit]() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        edit(dialog);
        dialog->accept();
    });
    gui->PreferencesDialog();
}

void TestSettings::preferences_data()
{
    QTest::addColumn<int>("toolPathIndex");
    QTest::addColumn<QString>("debugText");
    QTest::addColumn<QString>("downsampleText");
    QTest::addColumn<bool>("toolsInPathAfter");
    QTest::addColumn<QString>("debugLocationAfter");
    QTest::addColumn<int>("downsampleAfter");
    QTest::newRow("system path") << 1 << "debug.txt" << "5" << true << "debug.txt" << 5;
    // Index 1 selects the system path; index 0 enables the tool path edit. Emptied fields give
    // debugLocation its default name and downsampleLevels zero.
    QTest::newRow("emptied fields") << 0 << "" << "" << false << "DebugInfo.txt" << 0;
}

void TestSettings::preferences()
{
    QFETCH(int, toolPathIndex);
    QFETCH(QString, debugText);
    QFETCH(QString, downsampleText);
    QFETCH(bool, toolsInPathAfter);
    QFETCH(QString, debugLocationAfter);
    QFETCH(int, downsampleAfter);
    // Self-test mode, so the gui below loads no stored values over the ones set here.
    runMode = RUN_SELF_TEST;
    VorlGui gui;
    QTemporaryDir tools;
    const QString oldPath = tools.path();
    pathToTools = oldPath;
    QFile file(tools.filePath("ToolList.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    bool toolPathEnabled = true;
    RunPreferences(&gui, [&](QDialog* dialog) {
        auto* toolPathBox = dialog->findChild<QComboBox*>("toolPathBox");
        toolPathBox->setCurrentIndex(toolPathIndex);
        toolPathEnabled = dialog->findChild<QLineEdit*>("toolPath")->isEnabled();
        if (toolPathIndex == 1)
            dialog->findChild<QLineEdit*>("toolPath")->setText("/changed");
        dialog->findChild<QLineEdit*>("debugEdit")->setText(debugText);
        dialog->findChild<QLineEdit*>("downsampleEdit")->setText(downsampleText);
    });
    // The path edit is enabled only under index 0, and the text typed into it under index 1 is not
    // kept: pathToTools still holds the old directory.
    QCOMPARE(toolPathEnabled, toolPathIndex == 0);
    QCOMPARE(toolsInPath, toolsInPathAfter);
    QCOMPARE(pathToTools, oldPath);
    QCOMPARE(debugLocation, debugLocationAfter);
    QCOMPARE(downsampleLevels, downsampleAfter);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
