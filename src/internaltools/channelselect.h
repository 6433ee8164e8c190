#pragma once

#include "internaltools/internaltool.h"

// Lets a pipeline select channels and a downsample between two steps, and
// add a new channel or downsample to the volume. It works through signals
// alone: it reads neither the volume nor the main window.
class ChannelSelect : public InternalTool
{
    Q_OBJECT

public:
    ChannelSelect();

signals:
    void DownsampleChanged(const QString& downsample);
    void ChannelsChanged(const QStringList& channels);

protected:
    void Work() override;

};
