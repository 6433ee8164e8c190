/*
 * Looks up a run's outputs by channel, falling back to the "*" entry shared by all channels when a
 * channel has none.
 */
#include "volume/toolrun.h"

namespace {
const QString allChannels = QStringLiteral("*");
}

bool ToolRun::HasChannel(const QString& channel) const
{
    return outputValues.contains(channel) || outputValues.contains(allChannels);
}

QList<ToolData> ToolRun::Outputs(const QString& channel) const
{
    if (outputValues.contains(channel))
        return outputValues.value(channel);
    return outputValues.value(allChannels);
}
