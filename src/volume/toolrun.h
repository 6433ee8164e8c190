#pragma once

#include "volume/aliastype.h"
#include "volume/tooldata.h"

#include <QList>
#include <QString>

// One run of a tool alias recorded on a volume node, with its outputs per
// channel; the key "*" holds outputs that belong to every channel. An empty
// list under a channel says the run covered it while its outputs are still in
// the unread index file.
class ToolRun
{
public:
    ToolRun() = default;
    ToolRun(AliasType alias, const ChannelOutputs& outputs, bool sectionRun)
        : aliasType(alias)
        , outputValues(outputs)
        , sectionRun(sectionRun)
    {
    }

    AliasType aliasType;
    ChannelOutputs outputValues;
    bool sectionRun = false;

    // Records compare by their alias alone.
    bool operator==(const ToolRun& other) const { return aliasType == other.aliasType; }

    bool HasChannel(const QString& channel) const;
    QList<ToolData> Outputs(const QString& channel) const;
};
