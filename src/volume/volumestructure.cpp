// Adding, removing, moving and finding the sections and slices of the volume,
// with their rows in the model, their directories on disk and the runs that a
// section carries for its slices.
#include "volume/volume.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "door/rootlock.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/errorstring.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/xmltext.h"
#include "workbench/vorlgui.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <memory>

namespace {

void Report(const QString& text)
{
    VorlGui::ShowMessage(nullptr, Volume::tr("Error"), text);
}

// NameLessThan as one function, for the standard algorithms.
bool SortsBefore(const VolumeIndex* a, const VolumeIndex* b)
{
    return VolumeIndex::NameLessThan(a, b);
}

// The row that keeps `siblings` in name order: before the first sibling whose
// name sorts after the node's, or the given row kept within the list. A list
// known to be in name order is halved instead of walked.
template <typename Node>
int InsertionRow(const QList<Node*>& siblings, const Node* node, int row, bool inOrder)
{
    if (row != -1)
        return qBound(0, row, int(siblings.size()));
    const auto after = inOrder ? std::upper_bound(siblings.cbegin(), siblings.cend(), node, SortsBefore)
                               : std::find_if(siblings.cbegin(), siblings.cend(),
                                              [node](const Node* sibling) { return SortsBefore(node, sibling); });
    return int(after - siblings.cbegin());
}

QString NumberText(unsigned number)
{
    return QString::asprintf("%04u", number);
}

} // namespace

unsigned Volume::NextSectionNumber()
{
    QMutexLocker locker(&mutex);
    return HighestSectionNumber() + 1;
}

unsigned Volume::HighestSectionNumber() const
{
    return sectionNames.HighestNumber();
}

bool Volume::NodeNameTaken(const QString& name) const
{
    if (sectionsByName.contains(name))
        return true;
    // After an opening, the first few names are looked for among the slices
    // one by one: counting every name costs as much as many such looks, and
    // a user who adds a section or two needs only a few.
    if (!sliceNamesCounted && uncountedLooks < looksBeforeCounting) {
        ++uncountedLooks;
        for (const Section* section : std::as_const(sections)) {
            for (const Slice* slice : section->slices) {
                if (slice->name == name)
                    return true;
            }
        }
        return false;
    }
    CountSliceNames();
    return sliceNames.contains(name);
}

// Section and slice directories share the root, so a new automatic name must
// differ from every node name and every entry there.
bool Volume::NameTaken(const QDir& root, const QString& name) const
{
    return NodeNameTaken(name) || FileDoor::EntryExists(root.absoluteFilePath(name));
}

bool Volume::HoldsSection(const Section* section) const
{
    return section && sectionsByName.value(section->name, nullptr) == section;
}

void Volume::CountSliceName(const QString& name, int change)
{
    // A count still to be taken takes every change along.
    if (!sliceNamesCounted)
        return;
    int& count = sliceNames[name];
    count += change;
    if (count <= 0)
        sliceNames.remove(name);
}

void Volume::CountSliceNames() const
{
    if (sliceNamesCounted)
        return;
    sliceNamesCounted = true;
    sliceNames.clear();
    qsizetype count = 0;
    for (const Section* section : std::as_const(sections))
        count += section->slices.size();
    sliceNames.reserve(count);
    for (const Section* section : std::as_const(sections)) {
        for (const Slice* slice : section->slices)
            ++sliceNames[slice->name];
    }
}

QString Volume::NextSliceName(const QDir& root, const Section* section) const
{
    const QString prefix = section->name + QLatin1Char('-');
    QString last = section->slices.isEmpty() ? QString() : section->slices.last()->name;
    if (last.startsWith(prefix))
        last.remove(prefix);
    bool ok = false;
    unsigned number = last.toUInt(&ok, 10);
    number = ok ? number + 1 : 1;
    QString name;
    do {
        name = prefix + NumberText(number++);
    } while (NameTaken(root, name));
    return name;
}

Section* Volume::CreateSection(QString name)
{
    if (!name.isEmpty())
        XmlText::CheckNewName(name);
    QMutexLocker locker(&mutex);
    const QDir root = VolumeDir();
    if (name.isEmpty()) {
        unsigned number = HighestSectionNumber() + 1;
        do {
            name = NumberText(number++);
        } while (NameTaken(root, name));
    }
    if (Section* existing = sectionsByName.value(name, nullptr))
        return existing;

    Section* section = NewSection(root, name);
    InsertSection(section, QString(), -1);
    return section;
}

Section* Volume::NewSection(const QDir& root, const QString& name) const
{
    const QString path = MakeNodeDirectory(root, name);
    auto* section = new Section(name);
    section->rootDir = root.absolutePath();
    section->mosaicDir = path;
    section->savePath = QDir(path).absoluteFilePath(name + QStringLiteral(".SectionXml"));
    section->loaded = true;
    return section;
}

void Volume::AddSection(Section* section, const QString& controlName, int row)
{
    QMutexLocker locker(&mutex);
    InsertSection(section, controlName, row);
}

void Volume::InsertSection(Section* section, const QString& controlName, int row)
{
    sectionsByName.insert(section->name, section);
    for (const Slice* slice : std::as_const(section->slices))
        CountSliceName(slice->name, 1);
    section->controlName = controlName;
    section->control = sectionsByName.value(controlName, nullptr);
    // A name after every other goes last without a look at the others.
    const int position = row == -1 && !sectionNames.AnyAfter(section->name)
                             ? int(sections.size())
                             : InsertionRow(sections, section, row, sectionsOutOfOrder == 0);
    if (row == -1 && controlName.isEmpty() && position > 0)
        section->SetControl(sections.at(position - 1));
    if (!section->control && !section->controlName.isEmpty())
        waitingControls.insert(section->controlName, section);
    // Sections registered to this name before it was (re)added find it now;
    // a volume file being read links its controls once at its end.
    if (!readingVolume) {
        for (Section* other : waitingControls.values(section->name)) {
            if (!other->control && other->controlName == section->name)
                other->control = section;
        }
        waitingControls.remove(section->name);
    }
    beginInsertRows(QModelIndex(), position, position);
    sectionsOutOfOrder -= OutOfOrderPairs(position - 1, position);
    sections.insert(position, section);
    sectionsOutOfOrder += OutOfOrderPairs(position - 1, position + 1);
    endInsertRows();
    sectionNames.Add(section->name);
    dirty = true;
}

void Volume::RemoveSection(Section* section, bool destroy)
{
    // One turn from the look at the disk to the last removal.
    const auto turn = destroy && volumeOpen ? Turn(tr("Nothing was deleted.  ")) : nullptr;
    // The section's slices go with it, their directories too.
    const QList<Removal> removals = destroy ? Removals({section}) : QList<Removal>();
    const QString root = removals.isEmpty() ? QString() : VolumeDir().absolutePath();
    if (destroy)
        ForgetStored({section});
    std::unique_ptr<Section> owned(destroy ? section : nullptr);
    {
        QMutexLocker locker(&mutex);
        TakeSection(section);
        if (destroy) {
            // Sections registered to a deleted one are registered to none.
            for (Section* other : std::as_const(sections)) {
                if (!other->control && other->controlName == section->name)
                    other->SetControl(nullptr);
            }
        }
        dirty = true;
    }
    // The row is gone before a failed deletion is reported.
    CarryOutRecorded(removals, root);
}

void Volume::TakeSection(Section* section)
{
    const int row = SectionRow(section);
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        sectionsOutOfOrder -= OutOfOrderPairs(row - 1, row + 1);
        sections.removeAt(row);
        sectionsOutOfOrder += OutOfOrderPairs(row - 1, row);
        endRemoveRows();
        sectionNames.Remove(section->name);
        for (const Slice* slice : std::as_const(section->slices))
            CountSliceName(slice->name, -1);
    }
    for (auto entry = waitingControls.begin(); entry != waitingControls.end();) {
        if (entry.value() == section)
            entry = waitingControls.erase(entry);
        else
            ++entry;
    }
    for (auto entry = sectionsByName.begin(); entry != sectionsByName.end();) {
        if (entry.value() == section)
            entry = sectionsByName.erase(entry);
        else
            ++entry;
    }
    // Registrations keep the name and find the section again when it returns.
    for (Section* other : std::as_const(sections)) {
        if (other->control == section) {
            other->control = nullptr;
            waitingControls.insert(other->controlName, other);
        }
    }
}

void Volume::MoveSection(int from, int to)
{
    if (from == to)
        return;
    QMutexLocker locker(&mutex);
    Section* section = sections.value(from, nullptr);
    if (!section)
        return;
    // "None" for a section without control keeps it from taking one.
    const QString controlName = section->ControlName();
    TakeSection(section);
    InsertSection(section, controlName, from < to ? to - 1 : to);
}

Section* Volume::FindSection(const QString& name) const
{
    for (Section* section : sections) {
        if (section->name == name)
            return section;
    }
    return nullptr;
}

int Volume::SectionRow(const Section* section) const
{
    // Sections being added or read in are appended.
    if (!sections.isEmpty() && sections.last() == section)
        return int(sections.size()) - 1;
    if (sectionsOutOfOrder == 0) {
        // Sections of equal names stand side by side.
        for (auto entry = std::lower_bound(sections.cbegin(), sections.cend(), section, SortsBefore);
             entry != sections.cend() && !SortsBefore(section, *entry); ++entry) {
            if (*entry == section)
                return int(entry - sections.cbegin());
        }
    }
    // Out of name order, or while a rename is under way, the list is walked.
    return int(sections.lastIndexOf(const_cast<Section*>(section)));
}

int Volume::OutOfOrderPairs(int first, int last) const
{
    int count = 0;
    for (int row = std::max(first, 0); row < std::min(last, int(sections.size()) - 1); ++row)
        count += SortsBefore(sections.at(row + 1), sections.at(row)) ? 1 : 0;
    return count;
}

Section* Volume::SectionAt(int row) const
{
    return sections.value(row, nullptr);
}

Slice* Volume::CreateSlice(Section* section, QString name)
{
    if (!name.isEmpty())
        XmlText::CheckNewName(name);
    QMutexLocker locker(&mutex);
    const QDir root = VolumeDir();
    if (name.isEmpty())
        name = NextSliceName(root, section);
    const int existing = section->IndexOfSliceName(name);
    if (existing >= 0)
        return section->slices.at(existing);

    Slice* slice = NewSlice(root, name);
    InsertSlice(section, slice, -1);
    return slice;
}

Slice* Volume::NewSlice(const QDir& root, const QString& name) const
{
    const QString path = MakeNodeDirectory(root, name);
    auto* slice = new Slice(name);
    slice->SetDirectory(QFileInfo(path));
    slice->loaded = true;
    return slice;
}

void Volume::AddSlice(Section* section, Slice* slice, int row)
{
    QMutexLocker locker(&mutex);
    InsertSlice(section, slice, row);
}

void Volume::InsertSlice(Section* section, Slice* slice, int row)
{
    const int position = InsertionRow(section->slices, slice, row, false);
    slice->parent = section;
    const QModelIndex parent = SectionModelIndex(section);
    if (parent.isValid())
        beginInsertRows(parent, position, position);
    section->slices.insert(position, slice);
    if (parent.isValid())
        endInsertRows();
    // Reading a volume file puts the count off: no look-up of the section
    // for every slice read.
    if (sliceNamesCounted && HoldsSection(section))
        CountSliceName(slice->name, 1);
    Propagate(section, slice, true);
    if (parent.isValid())
        emit dataChanged(parent, IndexOfNode(section, columnCount() - 1));
    dirty = true;
}

void Volume::RemoveSlice(Slice* slice, bool destroy)
{
    const auto turn = destroy && volumeOpen ? Turn(tr("Nothing was deleted.  ")) : nullptr;
    const QList<Removal> removals = destroy ? Removals({slice}) : QList<Removal>();
    const QString root = removals.isEmpty() ? QString() : VolumeDir().absolutePath();
    if (destroy)
        ForgetStored({slice});
    std::unique_ptr<Slice> owned(destroy ? slice : nullptr);
    {
        QMutexLocker locker(&mutex);
        TakeSlice(slice);
        dirty = true;
    }
    CarryOutRecorded(removals, root);
}

void Volume::TakeSlice(Slice* slice)
{
    Section* section = slice->parent;
    const int row = section ? section->IndexOfSlice(slice) : -1;
    if (row < 0)
        return;
    Propagate(section, slice, false);
    const QModelIndex parent = SectionModelIndex(section);
    if (parent.isValid())
        beginRemoveRows(parent, row, row);
    section->slices.removeAt(row);
    slice->parent = nullptr;
    if (HoldsSection(section))
        CountSliceName(slice->name, -1);
    if (parent.isValid()) {
        endRemoveRows();
        emit dataChanged(parent, IndexOfNode(section, columnCount() - 1));
    }
}

// Keeps the section's copies of slice runs true when `slice` joins it (already
// in its list) or leaves it (still in its list).
void Volume::Propagate(Section* section, const Slice* slice, bool added)
{
    const int sliceCount = int(section->slices.size());
    if (added) {
        for (const ToolRun& run : slice->toolsRun) {
            if (++section->sliceRunCounts[run.aliasType] == sliceCount)
                section->InsertToolRun(run);
        }
        const QList<ToolRun> records = section->toolsRun;
        for (const ToolRun& run : records) {
            const ToolAlias* alias = ToolAlias::FindAlias(run.aliasType);
            if (!alias || !alias->BaseTool() || alias->BaseTool()->runOnSection)
                continue;
            if (section->sliceRunCounts.value(run.aliasType) != sliceCount && !run.sectionRun)
                section->RemoveToolRun(run);
        }
        return;
    }

    for (const ToolRun& run : slice->toolsRun) {
        int& count = section->sliceRunCounts[run.aliasType];
        count = std::max(0, count - 1);
        if (sliceCount == count + 1) {
            section->InsertToolRun(run);
        } else {
            const int position = section->IndexOf(run.aliasType);
            if (position >= 0 && !section->toolsRun.at(position).sectionRun)
                section->RemoveToolRun(run);
        }
    }
    // Runs that the leaving slice lacked may now be on every remaining slice.
    for (auto count = section->sliceRunCounts.cbegin(); count != section->sliceRunCounts.cend(); ++count) {
        if (count.value() != sliceCount - 1 || count.value() == 0 || slice->IndexOf(count.key()) >= 0
            || section->IndexOf(count.key()) >= 0)
            continue;
        for (const Slice* other : std::as_const(section->slices)) {
            const int position = other->IndexOf(count.key());
            if (other != slice && position >= 0) {
                section->InsertToolRun(other->toolsRun.at(position));
                break;
            }
        }
    }
}

void Volume::MoveSlice(Section* from, int row, Section* to, int toRow)
{
    if (from == to && row == toRow)
        return;
    if (from == to && row < toRow)
        --toRow;
    QMutexLocker locker(&mutex);
    Slice* slice = from->GetSlice(row);
    if (!slice)
        return;
    TakeSlice(slice);
    InsertSlice(to, slice, toRow);
}

QList<Slice*> Volume::AllSlices()
{
    QMutexLocker locker(&mutex);
    QList<Slice*> all;
    for (const Section* section : std::as_const(sections))
        all += section->slices;
    return all;
}

void Volume::Clear()
{
    QMutexLocker locker(&mutex);
    // The index files named by nodes read on their own go with the nodes.
    indexFilesNamed.clear();
    if (sections.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, int(sections.size()) - 1);
    const QList<Section*> removed = sections;
    sections.clear();
    sectionsByName.clear();
    sliceNames.clear();
    sliceNamesCounted = true;
    sectionNames.Clear();
    sectionsOutOfOrder = 0;
    waitingControls.clear();
    endRemoveRows();
    qDeleteAll(removed);
    dirty = true;
}

QString Volume::MakeNodeDirectory(const QDir& root, const QString& name) const
{
    const QString path = root.absoluteFilePath(name);
    // An existing directory is taken as it is; a link in its place is not,
    // since everything the node writes would go through it.
    try {
        FileDoor::MakeDirectory(root, path);
    } catch (const QString& reason) {
        throw ErrorString(this, CREATE_DIR_FAILED).arg(QDir::toNativeSeparators(path)) + QLatin1Char('\n') + reason;
    }
    return path;
}

void Volume::ForgetStored(const QList<VolumeIndex*>& nodes)
{
    if (stored.path.isEmpty())
        return;
    // Every node that goes, whether its directory goes or stays for a node
    // that is kept: a file that still named it would take it back on the
    // next opening. A section takes its slices along.
    const QList<VolumeIndex*> each = EachWithSlices(nodes);
    const QSet<const VolumeIndex*> removed(each.cbegin(), each.cend());
    QList<Section*> goingSections;
    for (VolumeIndex* node : nodes) {
        if (node->indexType == VolumeIndex::SECTION)
            goingSections.append(static_cast<Section*>(node));
    }
    QSet<quint64> going;
    for (const VolumeIndex* node : std::as_const(removed))
        going.insert(node->serial);
    if (std::none_of(going.cbegin(), going.cend(), [this](quint64 serial) { return stored.Find(serial); }))
        return;
    StoredVolumeFile file = stored;
    // A slice the file lists under a section that goes, but that now belongs
    // to another section and keeps its files, is listed under that one; a
    // section the file does not know yet is stored for it first.
    QList<Section*> newlyStored;
    if (!goingSections.isEmpty()) {
        QHash<quint64, Slice*> staying;
        for (Section* section : std::as_const(sections)) {
            for (Slice* slice : std::as_const(section->slices)) {
                if (!removed.contains(slice))
                    staying.insert(slice->serial, slice);
            }
        }
        for (Section* section : std::as_const(goingSections)) {
            const StoredVolumeFile::Node* entry = file.Find(section->serial);
            const QList<StoredVolumeFile::Node> listed = entry ? entry->slices : QList<StoredVolumeFile::Node>();
            for (const StoredVolumeFile::Node& sliceEntry : listed) {
                Slice* slice = staying.value(sliceEntry.serial, nullptr);
                if (!slice)
                    continue;
                Section* owner = slice->parent;
                StoredVolumeFile::Node* home = file.Find(owner->serial);
                if (!home) {
                    owner->Save();
                    StoredVolumeFile::Node ownerEntry = owner->Summary();
                    ownerEntry.control = owner->ControlName();
                    file.sections.append(ownerEntry);
                    home = &file.sections.last();
                    newlyStored.append(owner);
                }
                // At the slice's place among those the file lists there.
                int row = 0;
                const int own = owner->IndexOfSlice(slice);
                while (row < home->slices.size()) {
                    const int other = owner->IndexOfSlice(staying.value(home->slices.at(row).serial, nullptr));
                    if (other > own)
                        break;
                    ++row;
                }
                home->slices.insert(row, sliceEntry);
            }
        }
    }
    // Sections registered to one that goes are registered to none, as in
    // memory.
    QStringList goneNames;
    for (Section* section : std::as_const(goingSections)) {
        if (const StoredVolumeFile::Node* entry = file.Find(section->serial))
            goneNames.append(entry->name);
    }
    for (quint64 serial : std::as_const(going))
        file.Remove(serial);
    for (StoredVolumeFile::Node& section : file.sections) {
        if (goneNames.contains(section.control))
            section.control = QStringLiteral("None");
    }
    // A window whose file another window saved since writes nothing over
    // it; a delete that removes nothing on disk (the directories went
    // already) needs no write and goes ahead in this window alone, so that
    // a node another window deleted can be let go here too.
    const QList<Removal> removals = Removals(nodes);
    // Should the delete stop before its removals are done, the next save
    // finishes them from the user's own record.
    if (!removals.isEmpty())
        RecordDelete(removals);
    if (!removals.isEmpty() || StoredIsCurrent())
        WriteStored(file);
    stored = file;
    for (Section* owner : std::as_const(newlyStored)) {
        owner->committed = true;
        owner->storedRuns = stored.Find(owner->serial)->runs;
        owner->modified = false;
    }
}

QString Volume::DirectoryToDelete(VolumeIndex* node, bool destroy, const QSet<const VolumeIndex*>& going) const
{
    if (!destroy || !node->ownsFiles || !node->HasMosaicDir() || !FileDoor::EntryExists(node->mosaicDir))
        return QString();
    // Nothing on disk that a kept node names is removed.
    if (DirectoryShared(node->mosaicDir, going))
        return QString();
    return node->mosaicDir;
}

bool Volume::Shares(const VolumeIndex* node, const QString& dir)
{
    // The paths as the node holds them: no index file is read for this.
    const QString nodeDir = QDir::cleanPath(node->mosaicDir);
    return (!node->mosaicDir.isEmpty() && (PathGuard::Under(dir, nodeDir) || PathGuard::Under(nodeDir, dir)))
           || (!node->savePath.isEmpty() && PathGuard::Under(dir, QDir::cleanPath(node->savePath)));
}

bool Volume::DirectoryShared(const QString& dir, const QSet<const VolumeIndex*>& going) const
{
    const QString clean = QDir::cleanPath(dir);
    for (const Section* section : sections) {
        if (!going.contains(section) && Shares(section, clean))
            return true;
        for (const Slice* slice : section->slices) {
            if (!going.contains(slice) && Shares(slice, clean))
                return true;
        }
    }
    return false;
}

const VolumeIndex* Volume::NodeNamingIndexFile(const QString& indexFile,
                                              const QSet<const VolumeIndex*>& going) const
{
    const QString clean = QDir::cleanPath(indexFile);
    const auto names = [&going, &clean](const VolumeIndex* node) {
        return !going.contains(node) && !node->savePath.isEmpty() && QDir::cleanPath(node->savePath) == clean;
    };
    for (const Section* section : sections) {
        if (names(section))
            return section;
        for (const Slice* slice : section->slices) {
            if (names(slice))
                return slice;
        }
    }
    return nullptr;
}

QList<VolumeIndex*> Volume::EachWithSlices(const QList<VolumeIndex*>& nodes)
{
    QList<VolumeIndex*> each;
    for (VolumeIndex* node : nodes) {
        each.append(node);
        if (node->indexType == VolumeIndex::SECTION) {
            for (Slice* slice : std::as_const(static_cast<Section*>(node)->slices))
                each.append(slice);
        }
    }
    return each;
}

bool Volume::RemoveDirectory(const QString& path, const QDir& root, const QString& last)
{
    if (path.isEmpty() || !FileDoor::EntryExists(root.absoluteFilePath(path)))
        return false;
    QString target;
    try {
        target = PathGuard::ConfineEntry(root, path);
    } catch (const QString& text) {
        Report(text);
        return false;
    }
    const QFileInfo entry(target);
    if (!entry.isSymLink() && entry.isDir() && PathGuard::IsInside(QDir(target), QDir::currentPath())) {
        Report(tr("The directory %1 holds the working directory and will not be deleted.")
                   .arg(QDir::toNativeSeparators(target)));
        return false;
    }
    // Through directory descriptors: a directory below swapped for a link
    // while the tree goes is removed as the link, never followed.
    QString failed = target;
    try {
        if (!last.isEmpty() && !entry.isSymLink() && entry.isDir()) {
            // Each entry is reached from the root again, never through a
            // link: a listing of a directory swapped meanwhile leads nowhere.
            const QString kept = QDir::cleanPath(last);
            const QStringList names = QDir(target).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& name : names) {
                const QString child = target + QLatin1Char('/') + name;
                if (child != kept)
                    FileDoor::RemoveTree(root, child, &failed);
            }
        }
        FileDoor::RemoveTree(root, target, &failed);
    } catch (const QString& reason) {
        const bool directory = !QFileInfo(failed).isSymLink() && QFileInfo(failed).isDir();
        Report((directory ? tr("Attempt to delete, ") : tr("Attempt at deleting, ")) + QDir::toNativeSeparators(failed)
               + tr(" failed.") + QLatin1Char('\n') + reason);
        return false;
    }
    return true;
}
