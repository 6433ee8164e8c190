/*
 * A single dialog, made on first use, shows tool output and the cancel buttons, and appends log
 * text to a file under a mutex. Setup must run before anything touches the form, and every method
 * that reaches a widget first checks formBuilt. Toggle flips poppedOut and moves the two group
 * boxes between the dialog's own layouts and the main window's toolResultsLayout. PlaceSpacer then
 * resizes the main window's channel spacer to match. Closing the dialog docks it instead of
 * closing it.
 */
#include "tools/outputinformation.h"

#include "door/filedoor.h"
#include "workbench/runmode.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QCloseEvent>
#include <QMutexLocker>
#include <QTextStream>

OutputInformation* OutputInformation::instance = nullptr;

OutputInformation::OutputInformation()
    : QDialog(nullptr, Qt::Widget)
{
}

OutputInformation* OutputInformation::Instance()
{
    if (!instance)
        instance = new OutputInformation;
    return instance;
}

void OutputInformation::Release()
{
    delete instance;
    instance = nullptr;
}

void OutputInformation::Setup()
{
    setupUi(this);
    formBuilt = true;
    // Tool output is shown as it is: never as rich text or links.
    outputWindow->setTextFormat(Qt::PlainText);
    outputWindow->setOpenExternalLinks(false);
    outputWindow->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (debug) {
        if (debugLocation.isEmpty())
            debugLocation = QStringLiteral("DebugInfo.txt");
        SetLogFile(debugLocation);
    }
    VorlGui* gui = VorlGui::GetInstance();
    // The main window is the connection context, so these connections end if it is destroyed
    // first.
    connect(cancelButton, &QPushButton::clicked, gui, [gui]() { gui->KillProcess(false); });
    connect(cancelBatchButton, &QPushButton::clicked, gui, [gui]() { gui->KillAllProcesses(); });
    connect(verboseCheckBox, &QCheckBox::clicked, this, &OutputInformation::ToggleVerbose);
    connect(popoutButton, &QPushButton::clicked, this, &OutputInformation::Toggle);
}

void OutputInformation::SetLogFile(const QString& fileName)
{
    {
        QMutexLocker locker(&logMutex);
        logPath = fileName;
    }
    AppendToLog(QStringLiteral("\n\n") + QString(51, QLatin1Char('*')) + QStringLiteral("\nSetting Output Information\n\n"));
}

void OutputInformation::AppendToLog(const QString& text)
{
    QMutexLocker locker(&logMutex);
    if (logPath.isEmpty())
        return;
    QFile logFile(logPath);
    // A non-empty result from OpenForAppend is taken as failure, and the text is dropped without
    // notice.
    if (!FileDoor::OpenForAppend(logFile).isEmpty())
        return;
    QTextStream stream(&logFile);
    stream << text;
    stream.flush();
}

void OutputInformation::ProcessStarted(bool severalTasks)
{
    if (formBuilt) {
        cancelButton->show();
        cancelBatchButton->setVisible(severalTasks);
    }
    processStarted = true;
    // processStarted is set even when there is no form. Outside RUN_NORMAL the window is never
    // shown or moved.
    if (runMode != RUN_NORMAL || !formBuilt)
        return;
    if (poppedOut) {
        show();
        raise();
    } else {
        // While docked, toggling out and straight back docks the boxes again, which refits the
        // buttons and widths and places the spacer anew.
        Toggle();
        Toggle();
    }
}

void OutputInformation::ProcessComplete()
{
    if (!formBuilt)
        return;
    cancelButton->hide();
    cancelBatchButton->hide();
}

void OutputInformation::Toggle()
{
    VorlGui* gui = VorlGui::GetInstance();
    if (!formBuilt || !gui)
        return;
    poppedOut = !poppedOut;
    if (!poppedOut) {
        topLayout->removeWidget(topGroupBox);
        gui->toolResultsLayout->addWidget(topGroupBox, 0, 0);
        bottomLayout->removeWidget(bottomGroupBox);
        gui->toolResultsLayout->addWidget(bottomGroupBox, 1, 0);
        FitCancelButtons(80);
        // The boxes widen where the buttons need more than the usual width.
        const int width = qMax(180, bottomGroupBox->minimumSizeHint().width());
        topGroupBox->setFixedWidth(width);
        bottomGroupBox->setFixedWidth(width);
        hide();
    } else {
        gui->toolResultsLayout->removeWidget(topGroupBox);
        gui->toolResultsLayout->removeWidget(bottomGroupBox);
        topLayout->addWidget(topGroupBox, 0, 0);
        bottomLayout->addWidget(bottomGroupBox, 0, 0);
        FitCancelButtons(110);
        topGroupBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        bottomGroupBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        for (QGroupBox* box : {topGroupBox, bottomGroupBox}) {
            // setFixedWidth in docked mode set both the minimum and the maximum, so both are reset
            // here for the boxes to stretch.
            box->setMinimumWidth(0);
            box->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        show();
        raise();
    }
    PlaceSpacer();
}

// Each cancel button gets `width`, or the width its text needs where that is
// more: a fixed 80 cuts "Cancel Process" with common Linux fonts.
void OutputInformation::FitCancelButtons(int width)
{
    for (QPushButton* button : {cancelButton, cancelBatchButton})
        button->setFixedWidth(qMax(width, button->sizeHint().width()));
}

void OutputInformation::ToggleVerbose(bool)
{
    PlaceSpacer();
}

// The main window's spacer below the channels gives its room to the docked
// output text while "Verbose" is checked.
void OutputInformation::PlaceSpacer()
{
    VorlGui* gui = VorlGui::GetInstance();
    if (!formBuilt || !gui)
        return;
    if (!poppedOut && verboseCheckBox->isChecked())
        gui->channelSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    else
        gui->channelSpacer->changeSize(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    // changeSize alone does not redo the layout; invalidate makes channelLayout compute it again.
    gui->channelLayout->invalidate();
}

void OutputInformation::closeEvent(QCloseEvent* event)
{
    if (poppedOut)
        Toggle();
    // Ignoring the event keeps the dialog alive; a popped-out dialog is docked instead.
    event->ignore();
}
