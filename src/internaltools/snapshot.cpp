#include "internaltools/snapshot.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "internaltools/toolarguments.h"
#include "volume/errorstring.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/snapshotrestore.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("Snapshot", text);
}

// The nearest directory at or above the absolute `path` that exists; a
// dangling link counts as missing.
QDir NearestExisting(QString path)
{
    while (!QFileInfo::exists(path))
        path = QFileInfo(path).path();
    return QDir(path);
}

// What a snapshot run's command line asks.
struct Request
{
    explicit Request(const QStringList& words)
        : arguments({{QStringLiteral("-snapshotDir"), ToolArguments::SINGLE},
                     {QStringLiteral("-channels"), ToolArguments::LIST},
                     {QStringLiteral("-appendNum"), ToolArguments::SWITCH},
                     {QStringLiteral("-restore"), ToolArguments::SWITCH}},
                    words)
        , channels(arguments.Values(QStringLiteral("-channels")))
        , appendNum(arguments.IsSet(QStringLiteral("-appendNum")))
        , restore(arguments.IsSet(QStringLiteral("-restore")))
    {
        // The backup location is where the user chose, in the volume or
        // elsewhere; a relative one is the volume's.
        const QDir volumeRoot = VolumeIndex::MainVolume()->VolumeDir();
        location = QDir(QDir::cleanPath(volumeRoot.absoluteFilePath(arguments.Value(QStringLiteral("-snapshotDir")))));
        inside = PathGuard::IsInside(volumeRoot, location.absolutePath());
    }

    // A run that copies nothing is no snapshot, and says so.
    void CheckSomethingToCopy(const QList<VolumeIndex*>& indices) const
    {
        if (indices.isEmpty()) {
            throw Tr("Nothing was copied: no section or slice is selected.  Select the sections or slices to save "
                     "or restore, then run the snapshot again.");
        }
        if (channels.isEmpty()) {
            throw Tr("Nothing was copied: no channel is checked.  Check the channels to save or restore, then run "
                     "the snapshot again.");
        }
        // An empty location would be the volume's root, whose directories a
        // reimport takes for sections and channels.
        if (arguments.Value(QStringLiteral("-snapshotDir")).isEmpty()) {
            throw Tr("Nothing was copied: no backup location is given.  Give the directory that receives the "
                     "snapshot, or that holds the one to restore, then run the snapshot again.");
        }
    }

    // The name of the channel's snapshot directory before any number.
    static QString BaseName(const QString& channel, const QString& downsample)
    {
        const QString name = channel + QLatin1Char('_') + downsample;
        PathGuard::CheckName(name);
        return name;
    }

    ToolArguments arguments;
    QStringList channels;
    bool appendNum;
    bool restore;
    QDir location;
    bool inside;
};

} // namespace

Snapshot::Snapshot() = default;

void Snapshot::CopyStartValues()
{
    // The nodes are read here, where they live: the copies then hold what
    // the index files hold, and this window knows what it read of each, so
    // that a later restore replaces a file only as this window knows it. One
    // that cannot be opened the worker meets again on the copy, and reports.
    for (VolumeIndex* index : std::as_const(task->indicesToUpdate)) {
        QList<VolumeIndex*> nodes{index};
        if (const Section* section = VolumeIndex::GetSection(index); section && section == index)
            nodes += VolumeIndex::ToIndexList(section->slices);
        for (VolumeIndex* node : std::as_const(nodes)) {
            try {
                node->EnsureLoaded();
            } catch (const QString&) {
            }
        }
    }
    taskNodes.Reset(task->indicesToUpdate);
    ownFiles = OwnFiles(*VolumeIndex::MainVolume());
}

bool Snapshot::Restores(const QStringList& arguments)
{
    return ToolArguments({{QStringLiteral("-restore"), ToolArguments::SWITCH}}, arguments)
        .IsSet(QStringLiteral("-restore"));
}

bool Snapshot::Restore(const QStringList& arguments, const QList<VolumeIndex*>& indices)
{
    // A running task may be writing or reading the very files.
    if (const VorlGui* gui = VorlGui::GetInstance(); gui && gui->HasTasks()) {
        throw Tr("Nothing was restored: tools are running, and their outputs may be among the files a restore "
                 "replaces.  Wait for them to end, or cancel them, then restore again.");
    }
    VolumeIndex::MainVolume()->RefuseWhileReadOnly(Tr("Nothing was restored.  "));
    const Request request(arguments);
    request.CheckSomethingToCopy(indices);
    const QString downsample = Volume::CurrentDownsample();
    const QString location = QDir::toNativeSeparators(request.location.absolutePath());
    // A place that is not there holds no snapshot: said so, before any copy
    // is looked for, and never taken for a node renamed since.
    if (!FileDoor::IsDirectory(request.location.absolutePath())) {
        throw (FileDoor::EntryExists(request.location.absolutePath())
                   ? Tr("Nothing was restored: the backup location %1 is not a directory.")
                   : Tr("Nothing was restored: the backup location %1 does not exist."))
            .arg(location);
    }
    // Every copy of every channel is checked before anything is replaced.
    SnapshotRestore restoring;
    for (const QString& channel : request.channels) {
        QString name = Request::BaseName(channel, downsample);
        if (request.appendNum) {
            name = NumberedDirectory(request.location, name, true);
            if (name.isEmpty()) {
                throw Tr("Nothing was restored: no numbered snapshot of channel %1 was found in %2.")
                    .arg(channel, location);
            }
        } else if (!FileDoor::IsDirectory(request.location.absoluteFilePath(name))) {
            throw Tr("Nothing was restored: the backup location %1 holds no snapshot of channel %2 (no directory "
                     "%3).")
                .arg(location, channel, name);
        }
        const QDir dir(request.location.absoluteFilePath(name));
        for (VolumeIndex* index : indices)
            restoring.Add(index, dir, {channel, downsample, QString()});
    }
    const bool restored = restoring.Run();
    if (VorlGui* gui = VorlGui::GetInstance()) {
        gui->TellOutcome(restored ? restoring.Done()
                                  : Tr("Nothing was restored: the runs recorded since the snapshot were kept."));
    }
    return restored;
}

void Snapshot::Work()
{
    const Request request(task->arguments);
    if (request.restore)
        throw Tr("Nothing was restored: a snapshot is restored by the window at once, never as a queued task.");
    const QList<VolumeIndex*> indices = task->indicesToUpdate;
    request.CheckSomethingToCopy(indices);
    const int total = int(indices.size() * request.channels.size());
    int count = 0;
    // Inside the volume the snapshot is written from the volume's root, so
    // no link below it leads out; elsewhere from the location itself, made
    // when missing from the nearest directory above it that exists, so that
    // no link on the way down leads elsewhere either.
    const QDir volumeRoot = VolumeIndex::MainVolume()->VolumeDir();
    const QDir root = request.inside ? volumeRoot : request.location;
    const QDir existing = request.inside ? volumeRoot : NearestExisting(request.location.absolutePath());
    // A snapshot that could not be taken whole is refused before any
    // directory is made for it.
    for (const QString& channel : request.channels) {
        const QString name = Request::BaseName(channel, startValues.currentDownsample);
        const QDir dir(request.location.absoluteFilePath(
            request.appendNum ? NumberedDirectory(request.location, name, false) : name));
        for (VolumeIndex* index : indices) {
            const QString own = ownFiles.Refusal(dir.absoluteFilePath(index->Name()));
            if (!own.isEmpty())
                throw Tr("Nothing was copied.  ") + own;
            taskNodes.Copy(index)->CheckSnapshotTarget(dir);
        }
    }
    // A canceled run ends as a success with what was copied so far.
    for (const QString& channel : request.channels) {
        if (canceled)
            break;
        QString name = Request::BaseName(channel, startValues.currentDownsample);
        if (request.appendNum)
            name = NumberedDirectory(request.location, name, false);
        const QString path = request.location.absoluteFilePath(name);
        try {
            if (!request.inside)
                FileDoor::MakeDirectory(existing, request.location.absolutePath());
            FileDoor::MakeDirectory(root, path);
        } catch (const QString& reason) {
            throw ErrorString(nullptr, CREATE_DIR_FAILED).arg(path) + QLatin1String(": ") + reason;
        }
        const QDir dir(path);
        const VolumeIndex::SnapshotScope scope{channel, startValues.currentDownsample, root.absolutePath()};
        for (VolumeIndex* index : indices) {
            if (canceled)
                break;
            taskNodes.Copy(index)->Snapshot(dir, false, scope);
            ++count;
            emit SetToolProgress(double(count) / double(total), false);
        }
    }
}

QString Snapshot::NumberedDirectory(const QDir& location, const QString& base, bool restore)
{
    const QString prefix = base + QLatin1Char('_');
    if (!restore) {
        for (qint64 n = 0;; ++n) {
            const QString name = prefix + QString::number(n);
            if (!location.exists(name))
                return name;
        }
    }
    // Only the numbers present are tried, so a restore without any ends.
    qint64 lowest = -1;
    const QStringList entries = location.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!entry.startsWith(prefix))
            continue;
        const QString digits = entry.mid(prefix.size());
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        if (ok && n >= 0 && QString::number(n) == digits && (lowest < 0 || n < lowest))
            lowest = n;
    }
    return lowest < 0 ? QString() : prefix + QString::number(lowest);
}
