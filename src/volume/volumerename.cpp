// Renaming a node in the tree: its name, the by-name lookup, and the
// directory or image file that carries the name on disk.
#include "volume/volume.h"

#include "volume/filedoor.h"
#include "volume/image.h"
#include "volume/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace {

QString InUse(const QString& name)
{
    return Volume::tr("The name %1 is already in use.").arg(name);
}

// `path` moved from below `from` to below `to`; other paths stay.
QString Moved(const QString& path, const QString& from, const QString& to)
{
    if (path == from)
        return to;
    return path.startsWith(from + QLatin1Char('/')) ? to + path.mid(from.size()) : path;
}

// The node's directories after its directory moved from `from` to `to`.
void MoveDirectories(VolumeIndex* node, const QString& from, const QString& to)
{
    node->mosaicDir = Moved(node->mosaicDir, from, to);
    for (auto channel = node->imageDirs.begin(); channel != node->imageDirs.end(); ++channel) {
        for (auto downsample = channel->begin(); downsample != channel->end(); ++downsample)
            *downsample = Moved(*downsample, from, to);
    }
    node->imageDirCache.clear();
}

} // namespace

bool Volume::Rename(VolumeIndex* node, const QString& name)
{
    if (name == node->name)
        return false;
    PathGuard::CheckName(name);
    QMutexLocker locker(&mutex);
    CheckNameFree(node, name);
    const QString oldName = node->name;
    if (node->indexType == VolumeIndex::IMAGE)
        RenameImageFile(static_cast<Image*>(node), name);
    else
        RenameDirectory(node, name);
    node->name = name;
    if (node->indexType == VolumeIndex::SLICE && HoldsSection(static_cast<Slice*>(node)->parent)) {
        CountSliceName(oldName, -1);
        CountSliceName(name, 1);
    } else if (node->indexType == VolumeIndex::SECTION) {
        auto* section = static_cast<Section*>(node);
        if (sectionsByName.value(oldName, nullptr) == section)
            sectionsByName.remove(oldName);
        sectionsByName.insert(name, section);
        if (sections.contains(section)) {
            sectionNames.Remove(oldName);
            sectionNames.Add(name);
            // The renamed section keeps its row, wherever its name sorts now.
            sectionsOutOfOrder = OutOfOrderPairs(0, int(sections.size()));
        }
        for (Section* other : std::as_const(sections)) {
            if (other->control == section)
                other->controlName = name;
        }
    }
    dirty = true;
    return true;
}

// Section and slice directories share the root, so their names are unique
// among both; image names among the rows of their slice.
void Volume::CheckNameFree(VolumeIndex* node, const QString& name) const
{
    if (node->indexType == VolumeIndex::IMAGE) {
        const Slice* slice = static_cast<Image*>(node)->parent;
        if (slice) {
            for (const Image* image : slice->images) {
                if (image->name == name)
                    throw InUse(name);
            }
        }
        return;
    }
    if (NodeNameTaken(name))
        throw InUse(name);
}

// Renames the node's own directory beside itself, with the index file in it;
// a node without a directory of its own is renamed in memory only.
//
// The volume file on disk names the node by a path that exists at every
// moment of the rename: the index file is first written, as it reads after
// the move, under the new name beside the old one; then the volume file names
// it at its new place, keeping the old one as "formerPath" for as long as the
// directory has not moved; then the directory moves in one step.
void Volume::RenameDirectory(VolumeIndex* node, const QString& name)
{
    node->EnsureLoaded();
    if (!node->ownsFiles || node->mosaicDir.isEmpty() || !QFileInfo(node->mosaicDir).isDir())
        return;
    if (node->indexType == VolumeIndex::SLICE && static_cast<Slice*>(node)->InSectionDirectory())
        return;
    const QDir root = VolumeDir();
    const QString oldDir = PathGuard::ConfineEntry(root, node->mosaicDir);
    const QString newDir = QFileInfo(oldDir).absolutePath() + QLatin1Char('/') + name;
    if (FileDoor::EntryExists(newDir))
        throw InUse(name);
    // Slices that live in a section's directory move with it; they are read
    // first, so that no later read takes their old place from the file.
    QList<Slice*> inside;
    if (node->indexType == VolumeIndex::SECTION) {
        for (Slice* slice : std::as_const(static_cast<Section*>(node)->slices)) {
            if (Moved(slice->savePath, oldDir, newDir) != slice->savePath) {
                slice->EnsureLoaded();
                inside.append(slice);
            }
        }
    }

    const QString oldName = node->name;
    const QString oldIndex = node->savePath;
    const bool indexInside = Moved(oldIndex, oldDir, newDir) != oldIndex && node->readProblem.isEmpty();
    const QString indexName = name + QLatin1Char('.') + QFileInfo(oldIndex).suffix();
    const QString written = oldDir + QLatin1Char('/') + indexName;
    MoveDirectories(node, oldDir, newDir);
    if (indexInside) {
        node->savePath = written;
        node->modified = true;
    }
    const auto undo = [&]() {
        MoveDirectories(node, newDir, oldDir);
        node->name = oldName;
        node->savePath = oldIndex;
        node->formerSavePath.clear();
        if (indexInside)
            FileDoor::Remove(root, written);
    };
    try {
        if (indexInside) {
            node->Save();
            node->storedRuns = node->SummaryRuns(VolumeIndex::SUMMARY_BOTH);
            node->savePath = newDir + QLatin1Char('/') + indexName;
            node->formerSavePath = oldIndex;
        }
        for (Slice* slice : std::as_const(inside)) {
            slice->formerSavePath = slice->savePath;
            slice->savePath = Moved(slice->savePath, oldDir, newDir);
        }
        node->name = name;
        WriteStoredVolumeFile();
        // Nothing has changed on disk when the move fails.
        FileDoor::Move(root, oldDir, newDir);
    } catch (const QString&) {
        for (Slice* slice : std::as_const(inside)) {
            if (!slice->formerSavePath.isEmpty())
                slice->savePath = slice->formerSavePath;
            slice->formerSavePath.clear();
        }
        // The failure that stopped the rename is the one to report; the
        // volume file's "formerPath" still leads to the directory if the
        // file cannot be written again now.
        try {
            undo();
            WriteStoredVolumeFile();
        } catch (const QString&) {
        }
        throw;
    }
    for (Slice* slice : std::as_const(inside)) {
        MoveDirectories(slice, oldDir, newDir);
        slice->modified = true;
    }
    // The old index file moved with the directory; the node reads the new one.
    if (indexInside)
        FileDoor::Remove(root, Moved(oldIndex, oldDir, newDir));
}

void Volume::RenameImageFile(Image* image, const QString& name)
{
    if (!image->ownsFiles)
        throw tr("The image %1 is listed in an image list and cannot be renamed.").arg(image->name);
    if (!IsImageFile(QFileInfo(name), false))
        throw tr("%1 is not the name of an image file.").arg(name);
    const QString oldPath = image->FilePath();
    if (!QFileInfo::exists(oldPath))
        return;
    const QString newPath = QFileInfo(oldPath).absolutePath() + QLatin1Char('/') + name;
    if (FileDoor::EntryExists(newPath))
        throw InUse(name);
    FileDoor::Move(VolumeDir(), oldPath, newPath);
}
