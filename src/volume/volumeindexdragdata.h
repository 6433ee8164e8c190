#pragma once

#include <QList>
#include <QMimeData>
#include <QPointer>

class Volume;
class VolumeIndex;

// The "vorl/volumeindex" payload of rows dragged in the volume tree. The bytes
// keep the long-standing layout (a QDataStream of one 64-bit node address per
// dragged index); the class itself proves that the drag started in this
// process and names the volume it came from, since data from another
// application arrives as a plain QMimeData.
class VolumeIndexDragData : public QMimeData
{
    Q_OBJECT

public:
    static const QString mimeType;

    VolumeIndexDragData(const Volume* source, const QList<VolumeIndex*>& nodes);

    // `data` when it is this process's own "vorl/volumeindex" drag, else null.
    static const VolumeIndexDragData* FromMime(const QMimeData* data);

    // The payload's nodes as found in the tree of `volume`, in payload order.
    // Empty when the drag came from another volume, the bytes are damaged or
    // any node has left the tree since: addresses are only compared with the
    // tree's own nodes, never followed.
    QList<VolumeIndex*> NodesIn(const Volume& volume) const;

private:
    QPointer<const Volume> source;
};
