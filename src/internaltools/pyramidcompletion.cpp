/*
 * Counts the converts an index's pyramid build has queued, and queues the index's marker task once
 * the build has closed the index and each watched convert has ended well; a failure settles it
 * without a marker.
 */
#include "internaltools/pyramidcompletion.h"

#include "internaltools/pyramidmarker.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

PyramidCompletion::PyramidCompletion(VolumeIndex* index, ToolAlias* alias, const QString& shortName,
                                     const QString& save, const ChannelOutputs& outputs)
    : index(index), alias(alias), shortName(shortName), save(save), outputs(outputs)
{
}

void PyramidCompletion::Watch(QueuedTask* convert)
{
    ++pending;
    // Each watched task's callback holds a shared pointer, so this object lives as long as any
    // such callback does.
    convert->ended = [self = shared_from_this()](bool succeeded) { self->Ended(succeeded); };
}

void PyramidCompletion::Close()
{
    closed = true;
    QueueMarkerWhenDone();
}

void PyramidCompletion::Ended(bool succeeded)
{
    --pending;
    if (!succeeded)
        settled = true;
    QueueMarkerWhenDone();
}

void PyramidCompletion::QueueMarkerWhenDone()
{
    if (settled || !closed || pending > 0)
        return;
    settled = true;
    // At the head, so that the index counts as done as soon as it is.
    VorlGui::GetInstance()->QueueFunction(new PyramidMarker, {QStringLiteral("-save"), save}, shortName, alias,
                                          {index}, outputs, 0);
}
