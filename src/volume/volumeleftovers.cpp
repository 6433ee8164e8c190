// What a delete removes of a node, and what a rename or a delete that did
// not finish left: removed only where it is provably the node's own.
#include "volume/volume.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "volume/leftoverfiles.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/unfinisheddeletes.h"
#include "volume/vorlpath.h"
#include "workbench/reportboundary.h"

#include <QFileInfo>

using LeftoverFiles::OtherVolumeFiles;

namespace {

// The outputs (tagged paths) that the runs of `node` name, those kept aside
// for another volume file included.
QStringList OutputsOf(const VolumeIndex* node)
{
    QStringList outputs;
    for (const QList<ToolRun>* runs : {&node->toolsRun, &node->unlistedRuns}) {
        for (const ToolRun& run : *runs) {
            for (const QList<ToolData>& values : run.outputValues) {
                for (const ToolData& output : values) {
                    if (VorlPath::IsPath(output.value))
                        outputs.append(output.toString());
                }
            }
        }
    }
    return outputs;
}

// Whether a real regular file stands at `path`: only such outputs go.
bool IsRegularEntry(const QString& path)
{
    const QFileInfo entry(path);
    return entry.isFile() && !entry.isSymLink();
}

QString Clean(const QString& path)
{
    return QDir::cleanPath(path);
}

} // namespace

bool Volume::Removal::IsEmpty() const
{
    return directory.isEmpty() && files.isEmpty() && (indexFile.isEmpty() || !FileDoor::EntryExists(indexFile));
}

QList<Volume::Removal> Volume::Removals(const QList<VolumeIndex*>& nodes)
{
    const QList<VolumeIndex*> each = EachWithSlices(nodes);
    const QSet<const VolumeIndex*> going(each.cbegin(), each.cend());
    // What another volume file of the root (a Save As made it) names stays
    // for that file: the delete takes the node out of this one only.
    OtherVolumeFiles others(VolumeDir(), stored.path);
    QList<Removal> removals;
    for (VolumeIndex* node : each) {
        const Removal removal = RemovalOf(node, going);
        const QString directory = removal.directory.isEmpty() ? node->mosaicDir : removal.directory;
        if (!removal.IsEmpty() && (directory.isEmpty() || others.NamingIn(directory).isEmpty()))
            removals.append(removal);
    }
    return removals;
}

Volume::Removal Volume::RemovalOf(VolumeIndex* node, const QSet<const VolumeIndex*>& going)
{
    Removal removal;
    removal.directory = DirectoryToDelete(node, true, going);
    if (!node->ownsFiles || node->mosaicDir.isEmpty())
        return removal;
    const QString directory = Clean(node->mosaicDir);
    const QString index = Clean(node->savePath);
    // An index file that a kept node names too is that node's: the volume
    // file read refuses such a pair, but whatever let one in, it stays.
    if (!node->savePath.isEmpty() && PathGuard::Under(directory, index) && !NodeNamingIndexFile(index, going))
        removal.indexFile = index;
    if (!removal.directory.isEmpty() || !QFileInfo(directory).isDir())
        return removal;
    // A kept node lives in the directory: what this node's own runs made
    // there goes, unless a kept node names it too.
    bool unknown = false;
    const QSet<QString> kept = FilesKeptIn(directory, going, &unknown);
    if (unknown)
        return removal;
    try {
        node->EnsureLoaded(VolumeIndex::KEEP_UNLISTED);
    } catch (const QString&) {
        return removal;
    }
    removal.files = LeftoverFiles::FilesIn(VolumeDir(), directory, node->indexType, OutputsOf(node)) - kept;
    removal.files.remove(removal.indexFile);
    return removal;
}

QSet<QString> Volume::FilesKeptIn(const QString& directory, const QSet<const VolumeIndex*>& going, bool* unknown)
{
    const QDir root = VolumeDir();
    QSet<QString> kept;
    ForEachNode([&](VolumeIndex* node) {
        if (node == volumeIndex || going.contains(node) || !Shares(node, Clean(directory)))
            return;
        kept.insert(Clean(node->savePath));
        try {
            node->EnsureLoaded();
        } catch (const QString&) {
            *unknown = true;
            return;
        }
        if (!node->readProblem.isEmpty())
            *unknown = true;
        kept += LeftoverFiles::FilesIn(root, node->mosaicDir, node->indexType, OutputsOf(node));
    });
    return kept;
}

bool Volume::CarryOut(const Removal& removal, const QDir& root)
{
    bool done = true;
    QStringList files(removal.files.cbegin(), removal.files.cend());
    files.sort();
    for (const QString& file : std::as_const(files)) {
        if (IsRegularEntry(file))
            done = RemoveDirectory(file, root) && done;
    }
    if (!removal.directory.isEmpty())
        return RemoveDirectory(removal.directory, root, removal.indexFile) && done;
    if (!removal.indexFile.isEmpty() && FileDoor::EntryExists(removal.indexFile))
        return RemoveDirectory(removal.indexFile, root) && done;
    return done;
}

void Volume::RecordDelete(const QList<Removal>& removals)
{
    const QDir root = VolumeDir();
    QList<UnfinishedDeletes::Entry> entries;
    RecordedDelete recorded{Clean(root.absolutePath()), QString(), {}};
    for (const Removal& removal : removals) {
        if (removal.indexFile.isEmpty() || recorded.indexFiles.contains(removal.indexFile))
            continue;
        entries.append({removal.indexFile, LeftoverFiles::Inode(removal.indexFile)});
        recorded.indexFiles.insert(removal.indexFile);
    }
    if (entries.isEmpty())
        return;
    recorded.record = UnfinishedDeletes::Add(root, entries);
    recordedDeletes.append(recorded);
}

void Volume::CarryOutRecorded(const QList<Removal>& removals, const QString& root)
{
    const QString cleanRoot = Clean(root);
    for (const Removal& removal : removals) {
        if (!CarryOut(removal, QDir(root)))
            continue;
        for (auto it = recordedDeletes.begin(); it != recordedDeletes.end();) {
            if (it->root == cleanRoot && it->indexFiles.remove(removal.indexFile) && it->indexFiles.isEmpty()) {
                UnfinishedDeletes::Finish(QDir(root), it->record);
                it = recordedDeletes.erase(it);
            } else {
                ++it;
            }
        }
    }
}

QString Volume::LeftoverRemoval(const Leftover& leftover, OtherVolumeFiles& others, Removal& removal)
{
    const QDir root = VolumeDir();
    const QString path = Clean(leftover.path);
    if (others.Names(path))
        return FileDoor::EntryExists(path) ? tr("another volume file of this volume names it") : QString();
    if (leftover.renamed) {
        if (!FileDoor::EntryExists(path))
            return QString();
        // Only the name that a rename of this very node gives its index file.
        if (QFileInfo(path).fileName() != leftover.otherName + QLatin1Char('.') + LeftoverFiles::IndexSuffix(leftover.type))
            return tr("it is not the index file of the renamed node under its other name");
        const QString why = LeftoverFiles::NotIndexFileOf(root, path, leftover.type, leftover.directories);
        if (!why.isEmpty())
            return why;
        removal.indexFile = path;
        return QString();
    }
    const int type = LeftoverFiles::TypeOfIndexFile(path);
    const QFileInfo directory(QFileInfo(path).path());
    // What a delete removes stands in a real directory, named like the node
    // when it is its own.
    if (!directory.isDir() || directory.isSymLink() || Clean(directory.absoluteFilePath()) == Clean(root.absolutePath()))
        return FileDoor::EntryExists(path) ? tr("it is not the index file of a deleted section or slice") : QString();
    const QString dir = Clean(directory.absoluteFilePath());
    const bool own = directory.fileName() == QFileInfo(path).completeBaseName();
    const bool shared = DirectoryShared(dir, {}) || others.LiveIn(dir, path);
    if (!FileDoor::EntryExists(path)) {
        // The delete stopped after the index file, the last to go, and
        // before its directory: an empty one goes too.
        if (type >= 0 && own && !shared && QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            removal.directory = dir;
        return QString();
    }
    if (type < 0)
        return tr("it is not the index file of a deleted section or slice");
    const QString why = LeftoverFiles::NotIndexFileOf(root, path, type, {dir});
    if (!why.isEmpty())
        return why;
    if (leftover.inode == 0 || LeftoverFiles::Inode(path) != leftover.inode)
        return tr("it is not the file the delete found there");
    removal.indexFile = path;
    if (own && !shared) {
        removal.directory = dir;
        return QString();
    }
    // Its directory stays for the nodes that live there: its own runs' files
    // go, unless one of them names them too.
    bool unknown = false;
    const QSet<QString> kept = FilesKeptIn(dir, {}, &unknown) + others.FilesIn(dir, path);
    if (!unknown) {
        try {
            removal.files = LeftoverFiles::FilesIn(root, dir, type, LeftoverFiles::OutputsIn(FileDoor::ReadAll(path))) - kept;
        } catch (const QString&) {
            // Its index file alone goes.
        }
    }
    removal.files.remove(path);
    return QString();
}

void Volume::RemoveLeftovers(const QString& target)
{
    const QDir root = VolumeDir();
    // Read in this turn: a delete of another window that stopped since the
    // opening counts too. This window's own records are among them.
    const QList<UnfinishedDeletes::Record> records = UnfinishedDeletes::Read(root);
    recordedDeletes.clear();
    if (leftovers.isEmpty() && records.isEmpty())
        return;
    QSet<QString> named;
    ForEachNode([&named](const VolumeIndex* node) { named.insert(Clean(node->savePath)); });
    OtherVolumeFiles others(root, target);
    QStringList keptRenamed;
    QStringList keptDeleted;
    // Whether the leftover is gone, told, or taken by a node: else it is
    // tried again at the next save.
    const auto settled = [&](const Leftover& leftover) {
        // A node that took the name meanwhile owns it.
        if (named.contains(Clean(leftover.path)))
            return true;
        Removal removal;
        const QString why = LeftoverRemoval(leftover, others, removal);
        if (!why.isEmpty()) {
            (leftover.renamed ? keptRenamed : keptDeleted)
                .append(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(leftover.path), why));
            return true;
        }
        try {
            return CarryOut(removal, root);
        } catch (const QString&) {
            return false;
        }
    };
    QList<Leftover> retried;
    for (const Leftover& leftover : std::as_const(leftovers)) {
        if (!settled(leftover))
            retried.append(leftover);
    }
    leftovers = retried;
    for (const UnfinishedDeletes::Record& record : records) {
        QList<UnfinishedDeletes::Entry> left;
        for (const UnfinishedDeletes::Entry& entry : record.entries) {
            Leftover leftover;
            leftover.path = entry.indexFile;
            leftover.inode = entry.inode;
            if (!settled(leftover))
                left.append(entry);
        }
        // What is still to go keeps a record, the old one until the new
        // one is there.
        try {
            if (!left.isEmpty())
                UnfinishedDeletes::Add(root, left);
            UnfinishedDeletes::Finish(root, record.name);
        } catch (const QString&) {
        }
    }
    QStringList kept;
    if (!keptRenamed.isEmpty()) {
        kept.append(tr("The volume file names these files as left by a rename that did not finish, but they are "
                       "not provably what it left, and were kept:\n%1")
                        .arg(keptRenamed.join(QLatin1Char('\n'))));
    }
    if (!keptDeleted.isEmpty()) {
        kept.append(tr("A delete that did not finish was removing these files, but they are no longer provably "
                       "what it found, and were kept:\n%1")
                        .arg(keptDeleted.join(QLatin1Char('\n'))));
    }
    if (!kept.isEmpty())
        ReportBoundary::Deliver(kept.join(QStringLiteral("\n\n")));
}
