// The tree's drag and drop: rows dragged within the tree move their nodes,
// files dropped from outside are copied into the volume.
#include "volume/volume.h"

#include "volume/filedrop.h"
#include "volume/image.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volumeindexdragdata.h"
#include "workbench/reportboundary.h"

QStringList Volume::mimeTypes() const
{
    return {VolumeIndexDragData::mimeType, QStringLiteral("text/uri-list")};
}

QMimeData* Volume::mimeData(const QModelIndexList& indexes) const
{
    // Every node of one drag is of one kind. A selection of whole rows names
    // each node once per column.
    QList<VolumeIndex*> nodes;
    for (const QModelIndex& index : indexes) {
        VolumeIndex* node = NodeOf(index);
        if (!node)
            continue;
        if (!nodes.isEmpty() && node->indexType != nodes.first()->indexType)
            return nullptr;
        nodes.append(node);
    }
    return nodes.isEmpty() ? nullptr : new VolumeIndexDragData(this, nodes);
}

bool Volume::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                          const QModelIndex& parent)
{
    if (!data)
        return false;
    if (action != Qt::CopyAction)
        return QAbstractItemModel::dropMimeData(data, action, row, column, parent);
    bool accepted = false;
    // The view drops from the event loop, which no report may cross.
    ReportBoundary::Guard([&] {
        RefuseWhileReadOnly(tr("Nothing was moved or copied into the volume.  "));
        if (data->hasFormat(VolumeIndexDragData::mimeType)) {
            DropNodes(data, row, NodeOf(parent));
            accepted = true;
        } else if (data->hasUrls()) {
            // Files land on a row or on the empty area, never between rows.
            if (row == -1 && column == -1)
                FileDrop(this, NodeOf(parent)).Drop(data->urls());
        } else {
            throw tr("Cannot copy images from the clipboard.");
        }
    });
    return accepted;
}

void Volume::DropNodes(const QMimeData* data, int row, VolumeIndex* target)
{
    // The payload holds addresses: only a drag of this volume's own rows whose
    // nodes are all still in its tree is followed.
    const VolumeIndexDragData* own = VolumeIndexDragData::FromMime(data);
    const QList<VolumeIndex*> nodes = own ? own->NodesIn(*this) : QList<VolumeIndex*>();
    if (nodes.isEmpty())
        throw tr("Index cannot be moved to this location.");
    MoveNode(nodes.first(), row, target);
}

void Volume::MoveNode(VolumeIndex* node, int row, VolumeIndex* target)
{
    const int targetType = target ? target->indexType : -1;
    if (node->indexType == VolumeIndex::SECTION && !target) {
        MoveSection(int(sections.indexOf(static_cast<Section*>(node))), row);
    } else if (node->indexType == VolumeIndex::SLICE && targetType == VolumeIndex::SECTION) {
        auto* slice = static_cast<Slice*>(node);
        MoveSlice(slice->parent, slice->parent->IndexOfSlice(slice), static_cast<Section*>(target), row);
    } else if (node->indexType == VolumeIndex::IMAGE && targetType == VolumeIndex::SLICE) {
        auto* image = static_cast<Image*>(node);
        MoveImage(image->parent, image->parent->IndexOfImage(image), static_cast<Slice*>(target));
    } else {
        throw tr("Index cannot be moved to this location.");
    }
}
