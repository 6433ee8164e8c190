#pragma once

#include "volume/tooldata.h"

#include <QString>

#include <memory>

class QueuedTask;
class ToolAlias;
class VolumeIndex;

// The end of one index's pyramid build. The build only queues the converts
// that make the reduced levels; they run later, as tasks of their own. The
// index's marker is written, and the build recorded, by a marker task that is
// queued once every convert of the index has succeeded and the build has
// queued them all. A failed or cancelled convert, one dropped from the queue
// (it never ends), or a build that stopped short of the index leaves the
// index without marker and without record.
// GUI thread only; the converts' tasks share it.
class PyramidCompletion : public std::enable_shared_from_this<PyramidCompletion>
{
public:
    // `shortName`, `alias`, `save` and `outputs` are the build task's; the
    // marker task records `outputs` on `index`.
    PyramidCompletion(VolumeIndex* index, ToolAlias* alias, const QString& shortName, const QString& save,
                      const ChannelOutputs& outputs);

    // A convert of the index was queued as `convert`; its end is awaited.
    void Watch(QueuedTask* convert);
    // The build queued every convert of the index.
    void Close();

private:
    void Ended(bool succeeded);
    void QueueMarkerWhenDone();

    VolumeIndex* index;
    ToolAlias* alias;
    QString shortName;
    QString save;
    ChannelOutputs outputs;
    int pending = 0;
    bool closed = false;
    // A convert failed, or the marker is already queued.
    bool settled = false;
};
