/*
 * Packs dragged tree nodes into the mime data as 64-bit addresses, and on drop turns them back
 * into nodes only by matching them against the current tree. The constructor writes the addresses.
 * FromMime accepts only an object of this class that carries the format. NodesIn checks the source
 * volume, reads the addresses and looks each one up in a hash of the tree's sections, slices and
 * built image rows.
 */
#include "volume/volumeindexdragdata.h"

#include "volume/image.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>

const QString VolumeIndexDragData::mimeType = QStringLiteral("vorl/volumeindex");

namespace {

qint64 AddressOf(const VolumeIndex* node)
{
    // The pointer becomes an integer only so it can be streamed and compared; no code here casts
    // it back.
    return qint64(quintptr(node));
}

// Every node of the tree by address. Image rows not built yet cannot have
// been dragged, so only the rows that exist are walked.
QHash<qint64, VolumeIndex*> TreeNodes(const Volume& volume)
{
    QHash<qint64, VolumeIndex*> nodes;
    for (Section* section : volume.sections) {
        nodes.insert(AddressOf(section), section);
        for (Slice* slice : std::as_const(section->slices)) {
            nodes.insert(AddressOf(slice), slice);
            for (Image* image : std::as_const(slice->images))
                nodes.insert(AddressOf(image), image);
        }
    }
    return nodes;
}

} // namespace

VolumeIndexDragData::VolumeIndexDragData(const Volume* source, const QList<VolumeIndex*>& nodes)
    : source(source)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (const VolumeIndex* node : nodes)
        stream << AddressOf(node);
    setData(mimeType, bytes);
}

const VolumeIndexDragData* VolumeIndexDragData::FromMime(const QMimeData* data)
{
    const auto* own = qobject_cast<const VolumeIndexDragData*>(data);
    // qobject_cast fails for a plain QMimeData from another application, so such a drop gives
    // null.
    return own && own->hasFormat(mimeType) ? own : nullptr;
}

QList<VolumeIndex*> VolumeIndexDragData::NodesIn(const Volume& volume) const
{
    // This also returns empty when the source volume is gone, because the QPointer is then null.
    if (source != &volume)
        return {};
    const QByteArray bytes = data(mimeType);
    QDataStream stream(bytes);
    QList<qint64> addresses;
    while (!stream.atEnd()) {
        qint64 address = 0;
        stream >> address;
        // A truncated trailing value sets a non-Ok status, and the whole payload is refused rather
        // than partly used.
        if (stream.status() != QDataStream::Ok)
            return {};
        addresses.append(address);
    }
    const QHash<qint64, VolumeIndex*> tree = TreeNodes(volume);
    QList<VolumeIndex*> nodes;
    for (const qint64 address : std::as_const(addresses)) {
        VolumeIndex* node = tree.value(address, nullptr);
        // One address missing from the tree empties the whole result, so a drop never acts on part
        // of a drag.
        if (!node)
            return {};
        nodes.append(node);
    }
    return nodes;
}
