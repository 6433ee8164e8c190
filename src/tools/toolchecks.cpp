// What a tool needs before it runs: its requirement programs and a channel.
#include "tools/tool.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "volume/volumeindex.h"

#include <QProcess>

namespace {

// Whether a flag element's text resolves against the current channel.
bool NamesChannel(const QString& text)
{
    // Either the text is an image path or it carries a channel placeholder; both resolve only once
    // a channel is chosen.
    return VolumeIndex::IsImagePath(text) || text.contains(QLatin1String("%Channel"))
           || text.contains(QLatin1String("%SelectedChannels"));
}

} // namespace

bool Tool::CheckProcesses()
{
    // Each check runs with no arguments and counts only if it starts within 30 seconds; failures
    // accumulate in failedChecks until TakeFailedChecks clears them.
    bool allStarted = true;
    for (const QString& check : std::as_const(processChecks)) {
        QProcess process;
        process.start(check, QStringList(), QIODevice::ReadWrite);
        if (!process.waitForStarted(30000)) {
            failedChecks.append(check);
            allStarted = false;
        }
        // Killed and reaped whether or not it started, so no checked program outlives the test.
        process.kill();
        process.waitForFinished();
    }
    return allStarted;
}

QString Tool::TakeFailedChecks()
{
    QString text;
    for (const QString& check : std::as_const(failedChecks))
        text += check + QLatin1Char('\n');
    failedChecks.clear();
    return text;
}

bool Tool::NeedsChannel(const FlagTable& aliasFlags) const
{
    if (runPerChannel)
        return true;
    for (ToolFlag* flag : aliasFlags) {
        // The override's checked and required state decides, since that is what the run uses;
        // optional flags left unchecked are skipped.
        const ToolFlag* used = InEffect(flag);
        if (!used->checked && !used->required)
            continue;
        for (const ToolFlagElement* element : used->elements) {
            if (NamesChannel(element->value) || NamesChannel(element->channel))
                return true;
        }
    }
    return false;
}
