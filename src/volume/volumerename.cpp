// Renaming a node in the tree: its name, the by-name lookup, and the
// directory or image file that carries the name on disk.
#include "volume/volume.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "door/rootlock.h"
#include "volume/image.h"
#include "volume/leftoverfiles.h"
#include "volume/section.h"
#include "volume/slice.h"

#include "volume/xmlnames.h"
#include "volume/xmltext.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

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

// The index file at `path` as it reads once the directory `from` is at `to`:
// the node's directory and image directories it names move along, and the
// rest, runs kept aside for another volume file included, stays as written.
QByteArray IndexFileMoved(const QString& path, const QDir& root, const QString& from, const QString& to)
{
    const QByteArray bytes = FileDoor::ReadAll(path);
    QXmlStreamReader reader(bytes);
    QByteArray moved;
    QXmlStreamWriter writer(&moved);
    bool pathText = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError()) {
            throw Volume::tr("Could not read %1: %2 (line %3, column %4).")
                .arg(path, reader.errorString())
                .arg(reader.lineNumber())
                .arg(reader.columnNumber());
        }
        if (reader.isStartElement())
            pathText = IsElement(reader, "indexdir") || IsElement(reader, "downsample");
        else if (reader.isEndElement())
            pathText = false;
        if (pathText && reader.isCharacters() && !reader.text().isEmpty()) {
            const QString absolute = QDir::cleanPath(root.absoluteFilePath(reader.text().toString()));
            writer.writeCharacters(root.relativeFilePath(Moved(absolute, from, to)));
            continue;
        }
        writer.writeCurrentToken(reader);
    }
    return moved;
}

} // namespace

void VolumeIndex::MoveDirectories(const QString& from, const QString& to)
{
    mosaicDir = Moved(mosaicDir, from, to);
    for (auto channel = imageDirs.begin(); channel != imageDirs.end(); ++channel) {
        for (auto downsample = channel->begin(); downsample != channel->end(); ++downsample)
            *downsample = Moved(*downsample, from, to);
    }
    imageDirCache.clear();
}

bool Volume::Rename(VolumeIndex* node, const QString& name)
{
    if (name == node->name)
        return false;
    RefuseWhileReadOnly(tr("%1 was not renamed to %2.  ").arg(node->name, name));
    XmlText::CheckNewName(name);
    // The rename of a section's or slice's directory writes the volume file
    // in a turn of its own, which may wait; it is taken before the mutex.
    const auto turn = node->indexType != VolumeIndex::IMAGE && volumeOpen
                          ? Turn(tr("%1 was not renamed to %2.  ").arg(node->name, name))
                          : nullptr;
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
// moment of the rename, and only with the rename: nothing else the user has
// not saved goes to disk. First the volume file names the node at its new
// place and name, keeping the old path and name as "formerPath" and
// "formerName" for as long as the directory has not moved (a reader that
// finds the new place missing takes the old one, under the old name); then
// the index file as last saved is written under the new name beside the old
// one, its paths as they read after the move; then the directory moves in one
// step; then the old index file goes. What a stop leaves behind, the reader
// finds by those two attributes and the next save removes.
void Volume::RenameDirectory(VolumeIndex* node, const QString& name)
{
    node->EnsureLoaded();
    if (!node->ownsFiles || node->mosaicDir.isEmpty() || !QFileInfo(node->mosaicDir).isDir())
        return;
    // The index file moves with the rename: one that another node names too
    // is that node's, and its directory with it. The volume file read
    // refuses such a pair; whatever let one in, nothing moves.
    if (const VolumeIndex* other = NodeNamingIndexFile(node->savePath, {node})) {
        throw tr("%1 was not renamed to %2: its index file %3 is the index file of %4 too, which would no longer "
                 "find it.")
            .arg(node->name, name, QDir::toNativeSeparators(node->savePath), other->name);
    }
    // A slice living in a section's directory (its own section's, or the one
    // it was moved from) is renamed in memory only: the directory is the
    // section's.
    if (node->indexType == VolumeIndex::SLICE && DirectoryShared(node->mosaicDir, {node}))
        return;
    const QDir root = VolumeDir();
    const QString oldDir = PathGuard::ConfineEntry(root, node->mosaicDir);
    const QString newDir = QFileInfo(oldDir).absolutePath() + QLatin1Char('/') + name;
    if (FileDoor::EntryExists(newDir))
        throw InUse(name);
    // The other volume files of the root (a Save As made them) name the same
    // index files: moved, they would not find what they name any more.
    const QString naming = LeftoverFiles::OtherVolumeFiles(root, stored.path).NamingIn(oldDir);
    if (!naming.isEmpty()) {
        throw tr("%1 was not renamed to %2: the volume file %3 names what lies in its directory too, and would no "
                 "longer find it there.")
            .arg(node->name, name, QDir::toNativeSeparators(naming));
    }
    // Slices that live in a section's directory move with it, whatever
    // section they belong to now; they are read first, so that no later read
    // takes their old place from the file.
    QList<Slice*> inside;
    if (node->indexType == VolumeIndex::SECTION) {
        for (Section* section : std::as_const(sections)) {
            for (Slice* slice : std::as_const(section->slices)) {
                if (Moved(slice->savePath, oldDir, newDir) != slice->savePath) {
                    slice->EnsureLoaded();
                    inside.append(slice);
                }
            }
        }
    }

    const QString oldIndex = node->savePath;
    const bool indexInside = Moved(oldIndex, oldDir, newDir) != oldIndex;
    // The index file as last saved is written anew under the new name; one
    // that could not be read is never written over and moves with the
    // directory under its own name, as does a file that is not there.
    const bool rewritten = indexInside && node->readProblem.isEmpty() && FileDoor::IsRegular(oldIndex);
    const QString indexName =
        indexInside && node->readProblem.isEmpty() ? name + QLatin1Char('.') + QFileInfo(oldIndex).suffix()
                                                   : QFileInfo(oldIndex).fileName();
    const QString written = oldDir + QLatin1Char('/') + indexName;
    const QString newIndex = indexInside ? newDir + QLatin1Char('/') + indexName : oldIndex;

    StoredVolumeFile renamed = stored;
    const auto moveEntry = [&renamed](const VolumeIndex* moved, const QString& path) {
        StoredVolumeFile::Node* entry = renamed.Find(moved->serial);
        if (entry && entry->path != path) {
            entry->formerPath = entry->path;
            entry->path = path;
        }
        return entry;
    };
    if (StoredVolumeFile::Node* entry = moveEntry(node, newIndex)) {
        entry->formerName = entry->name;
        entry->name = name;
    }
    for (Slice* slice : std::as_const(inside))
        moveEntry(slice, Moved(slice->savePath, oldDir, newDir));
    // Sections registered to the renamed one name it by its new name.
    if (node->indexType == VolumeIndex::SECTION) {
        for (StoredVolumeFile::Node& section : renamed.sections) {
            if (section.control == node->name)
                section.control = name;
        }
    }

    // The index files of slices carried along name their directories as
    // they will be, so that a directory of the old name made later does not
    // take them; until the move the reader finds them where the file lies.
    QList<Slice*> carried;
    const auto failure = [](const QString& path) {
        return tr("Cannot open file: %1: ").arg(QDir::toNativeSeparators(path));
    };
    const auto rewrite = [&](const Slice* slice, const QString& from, const QString& to) {
        FileDoor::Write(root, slice->savePath, IndexFileMoved(slice->savePath, root, from, to), failure(slice->savePath));
    };
    // Set once the volume file names the rename: a failure after it is
    // undone; one before it changed nothing.
    bool begun = false;
    try {
        WriteStored(renamed);
        begun = true;
        if (rewritten)
            FileDoor::Write(root, written, IndexFileMoved(oldIndex, root, oldDir, newDir), failure(written));
        for (Slice* slice : std::as_const(inside)) {
            if (!slice->readProblem.isEmpty() || !FileDoor::IsRegular(slice->savePath))
                continue;
            rewrite(slice, oldDir, newDir);
            carried.append(slice);
        }
        // Nothing has changed on disk when the move fails.
        FileDoor::Move(root, oldDir, newDir);
    } catch (const QString& text) {
        if (!begun)
            throw;
        // The failure that stopped the rename is the one to report. Should
        // a step of the undo fail too, the volume still opens as before the
        // rename: the volume file's "formerPath" leads to the directory, and
        // the next save removes the index file written under the new name.
        try {
            if (rewritten)
                FileDoor::Remove(root, written);
            for (const Slice* slice : std::as_const(carried))
                rewrite(slice, newDir, oldDir);
            WriteStored(stored);
        } catch (const QString&) {
        }
        throw tr("The rename of %1 to %2 was undone, and %1 stays as it was: %3").arg(node->name, name, text);
    }
    // The directory has moved: every path the file names exists.
    for (StoredVolumeFile::Node& section : renamed.sections) {
        section.formerPath.clear();
        section.formerName.clear();
        for (StoredVolumeFile::Node& slice : section.slices)
            slice.formerPath.clear();
    }
    stored = renamed;
    node->MoveDirectories(oldDir, newDir);
    node->savePath = newIndex;
    node->modified = true;
    for (Slice* slice : std::as_const(inside)) {
        slice->savePath = Moved(slice->savePath, oldDir, newDir);
        slice->MoveDirectories(oldDir, newDir);
        slice->modified = true;
    }
    // The old index file moved with the directory; the node reads the new one.
    if (rewritten)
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
