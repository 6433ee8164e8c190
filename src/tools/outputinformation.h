#pragma once

#include "ui_processinformation.h"

#include <QDialog>
#include <QFile>
#include <QMutex>

// The output window of the process: tool output, the cancel buttons, and the
// log file every output message is appended to. Docked in the main window
// unless popped out.
class OutputInformation : public QDialog, public Ui::ProcessInformation
{
    Q_OBJECT

public:
    // The one window, made on first use (not shown).
    static OutputInformation* Instance();
    // Deletes the window, if any.
    static void Release();

    void Setup();
    bool HasForm() const { return formBuilt; }

    void SetLogFile(const QString& fileName);
    void AppendToLog(const QString& text);
    void ProcessStarted(bool severalTasks);

    // The log file; each append opens it anew.
    QString logPath;
    bool processStarted = false;
    bool poppedOut = false;

    static OutputInformation* instance;

public slots:
    void ProcessComplete();
    void Toggle();
    void ToggleVerbose(bool checked);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    OutputInformation();
    void PlaceSpacer();
    void FitCancelButtons(int width);

    bool formBuilt = false;
    QMutex logMutex;
};
