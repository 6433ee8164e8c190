#include "internaltools/snapshot.h"

#include "internaltools/toolarguments.h"
#include "volume/errorstring.h"
#include "volume/filedoor.h"
#include "volume/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/snapshotrestore.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The nearest directory at or above the absolute `path` that exists; a
// dangling link counts as missing.
QDir NearestExisting(QString path)
{
    while (!QFileInfo::exists(path))
        path = QFileInfo(path).path();
    return QDir(path);
}

} // namespace

Snapshot::Snapshot()
{
    // The original node reads its restored file on the GUI thread, where
    // its records change: runs of the copy that the volume no longer lists
    // (cleaned since the snapshot) are its own again.
    connect(this, &Snapshot::IndexRestored, VorlGui::GetInstance()->GetVolume(), [](VolumeIndex* node) {
        node->MarkUnread();
        ReportBoundary::Guard([node]() { node->EnsureLoaded(VolumeIndex::ADOPT_UNLISTED); });
    });
}

void Snapshot::CopyStartValues()
{
    // The nodes are read here, where they live, so that the copies know what
    // this window read of each index file: a restore replaces a file only as
    // this window knows it. One that cannot be opened the worker meets again
    // on the copy, and reports.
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
}

void Snapshot::Work()
{
    // A canceled run ends as a success with what was copied so far.
    TakeSnapshot();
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

QString Snapshot::ChannelDirectory(const QString& channel) const
{
    const QString name = channel + QLatin1Char('_') + startValues.currentDownsample;
    PathGuard::CheckName(name);
    return name;
}

bool Snapshot::TakeSnapshot()
{
    const ToolArguments arguments({{QStringLiteral("-snapshotDir"), ToolArguments::SINGLE},
                                   {QStringLiteral("-channels"), ToolArguments::LIST},
                                   {QStringLiteral("-appendNum"), ToolArguments::SWITCH},
                                   {QStringLiteral("-restore"), ToolArguments::SWITCH}},
                                  task->arguments);
    const QString snapshotDir = arguments.Value(QStringLiteral("-snapshotDir"));
    const QStringList channels = arguments.Values(QStringLiteral("-channels"));
    const bool appendNum = arguments.IsSet(QStringLiteral("-appendNum"));
    const bool restore = arguments.IsSet(QStringLiteral("-restore"));
    const QList<VolumeIndex*> indices = task->indicesToUpdate;
    // A run that copies nothing is no snapshot, and says so.
    if (indices.isEmpty()) {
        throw QCoreApplication::translate("Snapshot", "Nothing was copied: no section or slice is selected.  Select "
                                                      "the sections or slices to save or restore, then run the "
                                                      "snapshot again.");
    }
    if (channels.isEmpty()) {
        throw QCoreApplication::translate("Snapshot", "Nothing was copied: no channel is checked.  Check the "
                                                      "channels to save or restore, then run the snapshot again.");
    }
    const int total = int(indices.size() * channels.size());
    int count = 0;
    const auto counted = [this, &count, total]() {
        ++count;
        emit SetToolProgress(double(count) / double(total), false);
    };
    // A restore checks every copy of every channel before it replaces
    // anything.
    SnapshotRestore restoring;
    // The backup location is where the user chose, in the volume or
    // elsewhere; a relative one is the volume's. Inside the volume the
    // snapshot is written from the volume's root, so no link below it leads
    // out; elsewhere from the location itself, made when missing from the
    // nearest directory above it that exists, so that no link on the way
    // down leads elsewhere either.
    const QDir volumeRoot = VolumeIndex::MainVolume()->VolumeDir();
    const QDir location(QDir::cleanPath(volumeRoot.absoluteFilePath(snapshotDir)));
    const bool inside = PathGuard::IsInside(volumeRoot, location.absolutePath());
    const QDir root = inside ? volumeRoot : location;
    const QDir existing = inside ? volumeRoot : NearestExisting(location.absolutePath());

    // A snapshot that could not be taken whole is refused before any
    // directory is made for it.
    if (!restore) {
        for (const QString& channel : channels) {
            const QString name = ChannelDirectory(channel);
            const QDir dir(location.absoluteFilePath(appendNum ? NumberedDirectory(location, name, false) : name));
            for (VolumeIndex* index : indices)
                taskNodes.Copy(index)->CheckSnapshotTarget(dir);
        }
    }

    for (const QString& channel : channels) {
        if (canceled)
            break;
        QString name = ChannelDirectory(channel);
        if (appendNum) {
            name = NumberedDirectory(location, name, restore);
            if (name.isEmpty()) {
                ReportFailure(QCoreApplication::translate("Snapshot", "No numbered snapshot of channel %1 was "
                                                                     "found in %2; the channel was not restored.")
                                  .arg(channel, location.absolutePath()));
                continue;
            }
        }
        const QString path = location.absoluteFilePath(name);
        try {
            if (!inside)
                FileDoor::MakeDirectory(existing, location.absolutePath());
            FileDoor::MakeDirectory(root, path);
        } catch (const QString& reason) {
            throw ErrorString(nullptr, CREATE_DIR_FAILED).arg(path) + QLatin1String(": ") + reason;
        }
        const QDir dir(path);
        const VolumeIndex::SnapshotScope scope{channel, startValues.currentDownsample,
                                               [this](VolumeIndex* copy) {
                                                   emit IndexRestored(taskNodes.Original(copy));
                                               },
                                               root.absolutePath()};
        for (VolumeIndex* index : indices) {
            if (canceled)
                break;
            if (restore) {
                restoring.Add(taskNodes.Copy(index), dir, scope);
                continue;
            }
            taskNodes.Copy(index)->Snapshot(dir, false, scope);
            counted();
        }
    }
    restoring.Run([this]() { return !canceled; }, counted);
    return !canceled;
}
