// Tool output and progress: the output window, the progress bar and label.
#include "tools/outputinformation.h"
#include "workbench/formatrichtext.h"
#include "workbench/progressparser.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

#include <QFontMetrics>

void VorlGui::OutputMessage(const QString& text, int /*lines*/)
{
    OutputInformation* output = OutputInformation::Instance();
    output->AppendToLog(text);
    if (!output->HasForm())
        return;

    const QString command = ProgressParser::CommandSpan(text);
    if (!command.isEmpty())
        emit ViewerCommand(command);

    QLabel* label = output->outputWindow;
    const int fit = label->height() / QFontMetrics(label->font()).height();
    const int keep = qMax(0, fit - 2);
    label->setText(ProgressParser::Trimmed(label->text(), text, keep));
}

void VorlGui::TellOutcome(const QString& line)
{
    // A status bar paints its message as plain text: names from files stay
    // names.
    statusbar->showMessage(line);
    // On a line of its own: the text before it may not have ended one.
    OutputMessage(QLatin1Char('\n') + line + QLatin1Char('\n'));
}

void VorlGui::OutputMessageFromProcess(QueuedTask* task)
{
    QProcess* process = task->process;
    const QString standardOutput = ProgressParser::TextOf(process->readAllStandardOutput());
    SetToolProgress(ProgressParser::FromOutput(standardOutput, &lastToolPercentage), false);
    const QString standardError = ProgressParser::TextOf(process->readAllStandardError());
    OutputMessage(standardOutput + standardError);
}

void VorlGui::SetToolProgress(double fraction, bool failed)
{
    // Values from outside (internal tools) that are no fraction move nothing.
    if (!failed && !(fraction >= 0 && fraction <= 1))
        return;
    const int min = progressBar->minimum();
    const int max = progressBar->maximum();
    if (failed)
        fraction = double(progressBar->value() - min) / max;
    const int target = int(min + (max - min) * fraction);
    if (progressBar->value() >= target && !failed)
        return;
    progressBar->setValue(target);
    toolPercentLabel->setText(FormatRichText(26, ProgressParser::Colour(fraction, failed), -1,
                                             ProgressParser::PercentText(fraction)));
}
