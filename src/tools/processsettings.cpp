/*
 * Runs the settings dialog of a tool. Setup arranges the buttons, AddFlags lends the dialog each
 * flag's widgets and wires their dependencies, and edits reported through FlagsChanged keep "Save"
 * enabled until SaveComplete. unsavedChanges is static, so one edit enables "Save" in every later
 * dialog until a save clears it.
 */
#include "tools/processsettings.h"

#include "tools/tool.h"
#include "tools/toolflag.h"
#include "workbench/reportboundary.h"

bool ProcessSettings::unsavedChanges = false;

ProcessSettings::ProcessSettings()
    : QDialog(nullptr)
{
    // The form is built at once, so that a dialog is never without its
    // layouts, whatever is called on it.
    setupUi(this);
}

ProcessSettings::~ProcessSettings()
{
    // The widgets go back to the flags that own them; without this they would be destroyed with
    // the dialog.
    for (ToolFlag* flag : std::as_const(shownFlags))
        flag->TakeBackWidgets(this);
}

void ProcessSettings::Setup(Tool* tool, bool onlyOkButton)
{
    if (onlyOkButton)
        buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    saveButton.setText(tr("Save"));
    buttonBox->addButton(&saveButton, QDialogButtonBox::ActionRole);
    // Comes from the shared flag, so an edit left unsaved in an earlier dialog keeps "Save"
    // enabled here.
    saveButton.setEnabled(unsavedChanges);
    if (!tool) {
        saveButton.hide();
        return;
    }
    ReportBoundary::ConnectGuarded(&saveButton, &QPushButton::clicked, this, [this, tool]() {
        tool->SaveCustomArgs();
        SaveComplete();
    });
}

bool ProcessSettings::AddFlags(FlagTable& flags, const QHash<QString, QList<QVariant>>& candidates)
{
    building = true;
    bool offered = true;
    for (ToolFlag* flag : flags) {
        shownFlags.append(flag);
        // CreateWidgets is called before the `&&`, so every flag gets its widgets even after an
        // earlier flag has failed.
        offered = flag->CreateWidgets(this, candidates) && offered;
        flag->SetupDependencies(flags);
    }
    // Again, now that the widgets of flags placed later exist too.
    for (ToolFlag* flag : flags)
        flag->SetupDependencies(flags);
    building = false;

    // Carried over from earlier calls: once any call has reported nothing to offer, OK stays
    // disabled for this dialog.
    inputsOffered = inputsOffered && offered;
    SetOkEnabled(inputsOffered);
    return offered;
}

void ProcessSettings::SetOkEnabled(bool enabled)
{
    if (QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(enabled);
}

void ProcessSettings::FlagsChanged(int)
{
    MarkChanged();
}

void ProcessSettings::FlagsChanged(const QString&)
{
    MarkChanged();
}

void ProcessSettings::MarkChanged()
{
    // Index changes reported while AddFlags fills the widgets are not edits.
    if (building)
        return;
    unsavedChanges = true;
    saveButton.setEnabled(true);
}

void ProcessSettings::SaveComplete()
{
    unsavedChanges = false;
    saveButton.setEnabled(false);
}
