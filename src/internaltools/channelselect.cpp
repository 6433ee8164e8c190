/*
 * Turns the task's "-channels", "-downsample", "-createChannel" and "-createDownsample" arguments
 * into signals. The constructor connects the two selection signals to the main window's setters.
 */
#include "internaltools/channelselect.h"

#include "internaltools/toolarguments.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

ChannelSelect::ChannelSelect()
{
    VorlGui* gui = VorlGui::GetInstance();
    connect(this, &ChannelSelect::ChannelsChanged, gui, &VorlGui::SetSelectedChannels);
    connect(this, &ChannelSelect::DownsampleChanged, gui, &VorlGui::SetDownsample);
}

void ChannelSelect::Work()
{
    const ToolArguments arguments({{QStringLiteral("-channels"), ToolArguments::LIST},
                                   {QStringLiteral("-downsample"), ToolArguments::SINGLE},
                                   {QStringLiteral("-createChannel"), ToolArguments::SINGLE},
                                   {QStringLiteral("-createDownsample"), ToolArguments::SINGLE}},
                                  task->arguments);
    const QStringList channels = arguments.Values(QStringLiteral("-channels"));
    const QString downsample = arguments.Value(QStringLiteral("-downsample"));
    const QString createChannel = arguments.Value(QStringLiteral("-createChannel"));
    const QString createDownsample = arguments.Value(QStringLiteral("-createDownsample"));
    // Progress is set to one half before any signal. A task with none of the arguments ends here
    // and changes nothing.
    emit SetToolProgress(0.5, false);
    if (!channels.isEmpty())
        emit ChannelsChanged(channels);
    if (!downsample.isEmpty())
        emit DownsampleChanged(downsample);
    // An argument given empty or left out leaves its part unchanged. When nothing is to be
    // created, the plain selection above is all the tool does.
    if (createChannel.isEmpty() && createDownsample.isEmpty())
        return;
    // A created name can be selected only once the main window has rebuilt
    // its boxes and entries: add, rebuild, then select.
    if (!createChannel.isEmpty())
        emit AddChannels({createChannel});
    if (!createDownsample.isEmpty())
        emit AddDownsamples({createDownsample});
    emit RefreshDropdownDialogs();
    // This second ChannelsChanged replaces any "-channels" selection made above with the created
    // channel alone. The same holds for the downsample.
    if (!createChannel.isEmpty())
        emit ChannelsChanged({createChannel});
    if (!createDownsample.isEmpty())
        emit DownsampleChanged(createDownsample);
}
