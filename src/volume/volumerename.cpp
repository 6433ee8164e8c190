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
    if (node->indexType == VolumeIndex::IMAGE)
        RenameImageFile(static_cast<Image*>(node), name);
    else
        RenameDirectory(node, name);

    const QString oldName = node->name;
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
void Volume::RenameDirectory(VolumeIndex* node, const QString& name)
{
    node->EnsureLoaded();
    if (!node->ownsFiles || node->mosaicDir.isEmpty() || !QFileInfo(node->mosaicDir).isDir())
        return;
    if (node->indexType == VolumeIndex::SLICE && static_cast<Slice*>(node)->InSectionDirectory())
        return;
    const QString oldDir = PathGuard::ConfineEntry(VolumeDir(), node->mosaicDir);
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
    // Nothing has changed when the move fails.
    FileDoor::Move(VolumeDir(), oldDir, newDir);

    MoveDirectories(node, oldDir, newDir);
    for (Slice* slice : std::as_const(inside)) {
        MoveDirectories(slice, oldDir, newDir);
        slice->savePath = Moved(slice->savePath, oldDir, newDir);
        slice->modified = true;
    }

    // The index file moved with its directory and takes the new name too.
    const QString movedIndex = Moved(node->savePath, oldDir, newDir);
    if (movedIndex == node->savePath)
        return;
    const QString renamedIndex = QDir(newDir).absoluteFilePath(name + QLatin1Char('.') + QFileInfo(movedIndex).suffix());
    bool keepName = false;
    if (QFileInfo::exists(movedIndex)) {
        try {
            FileDoor::Move(VolumeDir(), movedIndex, renamedIndex);
        } catch (const QString&) {
            // The file keeps its name; the node still finds it there.
            keepName = true;
        }
    }
    node->savePath = keepName ? movedIndex : renamedIndex;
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
