// Persistent settings of the workbench and the preferences dialog.
#include "ui_vorlpreferences.h"
#include "volume/volume.h"
#include "workbench/runmode.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QDialog>
#include <QIntValidator>
#include <QSettings>

namespace {

// Both LoadSettings and SaveSettings use this as the application name, so a run in
// RUN_TEST_SETTINGS mode reads and writes its own store and leaves the normal settings untouched.
QString ApplicationName()
{
    return runMode == RUN_TEST_SETTINGS ? QStringLiteral("VorlTest") : QStringLiteral("Vorl");
}

} // namespace

// Restores the window geometry, the selected tab and every preference. A missing key keeps the
// current size and position and otherwise takes the default given here, for example defaultMethod
// 1, cleanType 1 and downsampleLevels 7.
void VorlGui::LoadSettings()
{
    QSettings settings(QStringLiteral("Pellory"), ApplicationName());
    resize(settings.value(QStringLiteral("vorlguisize"), size()).toSize());
    move(settings.value(QStringLiteral("vorlguipos"), pos()).toPoint());
    tabWidget->setCurrentIndex(settings.value(QStringLiteral("tabId"), 0).toInt());

    defaultLocation = settings.value(QStringLiteral("defaultLocation"), QString()).toString();
    defaultMethod = settings.value(QStringLiteral("defaultMethod"), 1).toInt();
    recentList = settings.value(QStringLiteral("recentList"), QStringList()).toStringList();
    cleanType = settings.value(QStringLiteral("cleanType"), 1).toInt();
    toolsInPath = settings.value(QStringLiteral("toolsInPath"), false).toBool();
    pathToTools = settings.value(QStringLiteral("pathToTools"), QString()).toString();
    lastDirHash = settings.value(QStringLiteral("lastDirHash"), QVariantHash()).toHash();
    searchDiskForInput = settings.value(QStringLiteral("searchDiskForInput"), true).toBool();
    sectionIsSlice = settings.value(QStringLiteral("sectionIsSlice"), false).toBool();
    flatVolume = settings.value(QStringLiteral("flatVolume"), false).toBool();
    debug = settings.value(QStringLiteral("debug"), false).toBool();
    debugLocation = settings.value(QStringLiteral("debugLocation"), QString()).toString();
    downsampleLevels = settings.value(QStringLiteral("downsampleLevels"), 7).toInt();
    updateAddress = settings.value(QStringLiteral("updateAddress"), QString()).toString();
    docsAddress = settings.value(QStringLiteral("docsAddress"), QString()).toString();
    updatePublicKey = settings.value(QStringLiteral("updatePublicKey"), QString()).toString();
}

// Writes back every key that LoadSettings reads, under the same names, so both lists must change
// together when a setting is added or renamed.
void VorlGui::SaveSettings()
{
    QSettings settings(QStringLiteral("Pellory"), ApplicationName());
    settings.setValue(QStringLiteral("vorlguisize"), size());
    settings.setValue(QStringLiteral("vorlguipos"), pos());
    settings.setValue(QStringLiteral("tabId"), tabWidget->currentIndex());
    // With defaultMethod 0 the stored default location follows the volume that is open at save
    // time, replacing whatever was there.
    if (defaultMethod == 0)
        defaultLocation = volume->savePath;
    settings.setValue(QStringLiteral("defaultLocation"), defaultLocation);
    settings.setValue(QStringLiteral("defaultMethod"), defaultMethod);
    settings.setValue(QStringLiteral("recentList"), recentList);
    settings.setValue(QStringLiteral("cleanType"), cleanType);
    settings.setValue(QStringLiteral("toolsInPath"), toolsInPath);
    settings.setValue(QStringLiteral("pathToTools"), pathToTools);
    settings.setValue(QStringLiteral("lastDirHash"), lastDirHash);
    settings.setValue(QStringLiteral("searchDiskForInput"), searchDiskForInput);
    settings.setValue(QStringLiteral("sectionIsSlice"), sectionIsSlice);
    settings.setValue(QStringLiteral("flatVolume"), flatVolume);
    settings.setValue(QStringLiteral("debug"), debug);
    settings.setValue(QStringLiteral("debugLocation"), debugLocation);
    settings.setValue(QStringLiteral("downsampleLevels"), downsampleLevels);
    settings.setValue(QStringLiteral("updateAddress"), updateAddress);
    settings.setValue(QStringLiteral("docsAddress"), docsAddress);
    settings.setValue(QStringLiteral("updatePublicKey"), updatePublicKey);
}

// Shows the preferences form modally, filled from the current members; the members change only
// when the dialog is accepted, and cancelling leaves them as they were.
void VorlGui::PreferencesDialog()
{
    QDialog dialog(this);
    Ui::VorlPreferences form;
    form.setupUi(&dialog);
    // The combo box slots reach the form through preferencesUi while exec runs; it points at a
    // local, so it is reset right after exec, before the form goes out of scope.
    preferencesUi = &form;

    // Index 1 of toolPathBox means the tools are found in the search path and index 0 means the
    // typed directory, which is why the path field is enabled only for 0.
    form.toolPathBox->setCurrentIndex(toolsInPath ? 1 : 0);
    form.toolPath->setText(Volume::ToolsDir(false).absolutePath());
    form.toolPath->setEnabled(!toolsInPath);
    form.cleanTypeBox->setCurrentIndex(cleanType);
    form.searchDiskCheckbox->setChecked(searchDiskForInput);
    form.sectionAsSliceCheckbox->setChecked(sectionIsSlice);
    form.flatVolumeCheckbox->setChecked(flatVolume);
    form.lastOpenVolume->setCurrentIndex(defaultMethod);
    form.defaultVolumePath->setText(defaultLocation);
    // Only index 2 of lastOpenVolume uses the typed default path.
    form.defaultVolumePath->setEnabled(defaultMethod == 2);
    form.debugBox->setChecked(debug);
    form.debugEdit->setText(debugLocation);
    form.debugEdit->setEnabled(debug);
    connect(form.debugBox, &QCheckBox::clicked, form.debugEdit, &QWidget::setEnabled);
    form.downsampleEdit->setText(QString::number(downsampleLevels));
    // The validator is parented to the edit, so it is deleted with the dialog; it limits typed
    // input to 1 through 100.
    form.downsampleEdit->setValidator(new QIntValidator(1, 100, form.downsampleEdit));

    connect(form.toolPathBox, &QComboBox::currentIndexChanged, this, &VorlGui::ToolComboBoxChanged);
    connect(form.lastOpenVolume, &QComboBox::currentIndexChanged, this, &VorlGui::PathComboBoxChanged);

    const bool accepted = dialog.exec() == QDialog::Accepted;
    preferencesUi = nullptr;
    if (!accepted)
        return;

    toolsInPath = form.toolPathBox->currentIndex() == 1;
    // The typed tool directory is taken only when the search path is not used, so choosing index 1
    // keeps the earlier pathToTools.
    if (!toolsInPath)
        pathToTools = form.toolPath->text();
    cleanType = form.cleanTypeBox->currentIndex();
    searchDiskForInput = form.searchDiskCheckbox->isChecked();
    sectionIsSlice = form.sectionAsSliceCheckbox->isChecked();
    flatVolume = form.flatVolumeCheckbox->isChecked();
    defaultMethod = form.lastOpenVolume->currentIndex();
    // defaultLocation takes the typed path only for index 2; for index 0, SaveSettings later
    // replaces it with the volume's save path.
    if (defaultMethod == 2)
        defaultLocation = form.defaultVolumePath->text();
    debug = form.debugBox->isChecked();
    // An empty debug field keeps the previous debugLocation instead of clearing it.
    if (!form.debugEdit->text().isEmpty())
        debugLocation = form.debugEdit->text();
    downsampleLevels = form.downsampleEdit->text().toInt();
}

// Makes the current volume's save path the default location and disables the button, since
// pressing it again would change nothing.
void VorlGui::SetAsDefault()
{
    defaultLocation = volume->savePath;
    setAsDefault_pb->setEnabled(false);
}

// The null check covers a signal that arrives while no preferences form exists.
void VorlGui::PathComboBoxChanged(int index)
{
    if (preferencesUi)
        preferencesUi->defaultVolumePath->setEnabled(index == 2);
}

void VorlGui::ToolComboBoxChanged(int index)
{
    if (preferencesUi)
        preferencesUi->toolPath->setEnabled(index == 0);
}
