#pragma once

#include "tools/flagtable.h"
#include "ui_settings.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QVariant>

class Tool;
class ToolFlag;

// The settings dialog of one tool alias: the widgets of its flags on a basic
// and an advanced tab, the input boxes of its arguments below them, the
// tool's run-time statistics, and OK, Cancel and "Save". The widgets belong
// to the flag elements and only visit the dialog: its destructor gives every
// one back, so values survive from one dialog to the next.
class ProcessSettings : public QDialog, public Ui::Settings
{
    Q_OBJECT

public:
    // Always a top-level window without parent: the main window is disabled
    // while the dialog runs, and a child would be disabled with it.
    ProcessSettings();
    ~ProcessSettings() override;

    // Sets up the buttons. With a tool (the dialog of its own entry) "Save"
    // writes the preferences file; without one "Save" is hidden. With
    // `onlyOkButton` Cancel is left out.
    void Setup(Tool* tool, bool onlyOkButton);
    // Puts the widgets of every flag into the dialog and connects their
    // dependencies; false when an input box of an Argument or Checkbox flag
    // has nothing to offer, which keeps OK disabled.
    bool AddFlags(FlagTable& flags, const QHash<QString, QList<QVariant>>& candidates);
    void SetOkEnabled(bool enabled);

    // Every flag whose widgets were put into this dialog, in the order added.
    QList<ToolFlag*> shownFlags;
    QPushButton saveButton;
    // A value was edited in some dialog since the last "Save".
    static bool unsavedChanges;

public slots:
    void FlagsChanged(int);
    void FlagsChanged(const QString&);
    void SaveComplete();

private:
    void MarkChanged();

    // True while widgets are being placed: filling a combo box reports
    // index changes that are no edits.
    bool building = false;
    bool inputsOffered = true;
};
