/*
 * Builds detached copies of a list of nodes, which this object owns, and two hashes that map each
 * original to its copy and back. Reset rebuilds all three, while Copy and Original only look them
 * up. A section's copy carries copies of all its slices, each with the section copy as parent, and
 * those slices are mapped too.
 */
#include "volume/nodecopies.h"

#include "volume/section.h"
#include "volume/slice.h"

#include <QCoreApplication>

NodeCopies::NodeCopies() = default;

NodeCopies::~NodeCopies() = default;

void NodeCopies::Reset(const QList<VolumeIndex*>& nodes)
{
    copies.clear();
    originals.clear();
    owned.clear();
    for (VolumeIndex* node : nodes) {
        // A node already mapped, such as a slice copied along with its section, is skipped, so no
        // node gets two copies.
        if (!node || copies.contains(node))
            continue;
        if (Section* section = VolumeIndex::GetSection(node)) {
            auto sectionCopy = std::make_unique<Section>(section->name);
            sectionCopy->TakeStateOf(*section);
            for (Slice* slice : std::as_const(section->slices)) {
                // Held only by the section copy's slice list; `owned` keeps just the section.
                auto* sliceCopy = new Slice(slice->name);
                sliceCopy->TakeStateOf(*slice);
                sliceCopy->parent = sectionCopy.get();
                sectionCopy->slices.append(sliceCopy);
                Map(slice, sliceCopy);
            }
            Map(section, sectionCopy.get());
            // The pointer given to Map stays valid after the move, which transfers ownership but
            // not the object.
            owned.push_back(std::move(sectionCopy));
            continue;
        }
        // The volume-level node, or a slice of no section.
        std::unique_ptr<VolumeIndex> copy;
        if (node->indexType == VolumeIndex::SLICE)
            copy = std::make_unique<Slice>(node->name);
        else if (node->indexType == VolumeIndex::VOLUME)
            copy = std::make_unique<VolumeIndex>(VolumeIndex::VOLUME);
        else
            continue;
        copy->TakeStateOf(*node);
        Map(node, copy.get());
        owned.push_back(std::move(copy));
    }
}

VolumeIndex* NodeCopies::Copy(VolumeIndex* original) const
{
    VolumeIndex* copy = copies.value(original);
    if (!copy) {
        throw QCoreApplication::translate("NodeCopies", "No copy of %1 was made when the tool started.")
            .arg(original ? original->name : QString());
    }
    return copy;
}

VolumeIndex* NodeCopies::Original(VolumeIndex* copy) const
{
    return originals.value(copy);
}

void NodeCopies::Map(VolumeIndex* original, VolumeIndex* copy)
{
    copies.insert(original, copy);
    originals.insert(copy, original);
}
