// The image rows of the slices for the shown channel and downsample, and the
// image files behind them: numbered copies, moves and recognition by name.
#include "volume/volume.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "volume/image.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "workbench/vorlgui.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace {

// Copies the regular file `source` to `target` inside the volume unless an
// entry is there already; false when it did not.
bool CopyNew(const QString& source, const QString& target)
{
    // An entry at the target, a dangling link included, is never replaced.
    if (FileDoor::EntryExists(target))
        return false;
    // The door reads only a regular source, never waiting on a FIFO, and
    // writes only inside the volume.
    try {
        FileDoor::Copy(VolumeIndex::MainVolume()->VolumeDir(), source, target);
    } catch (const QString&) {
        return false;
    }
    return true;
}

} // namespace

void Volume::AddImages(Slice* slice)
{
    const QString channel = CurrentChannel();
    if (channel.isEmpty())
        return;
    const QString downsample = CurrentDownsample();
    const QStringList names = slice->ImageList(channel, downsample);
    if (names.isEmpty())
        return;
    const bool listed = slice->HasImageList(channel, downsample);
    const QModelIndex parent = SliceModelIndex(slice);
    const int first = int(slice->images.size());
    if (parent.isValid())
        beginInsertRows(parent, first, first + int(names.size()) - 1);
    for (const QString& name : names)
        slice->images.append(new Image(slice, name, listed));
    if (parent.isValid())
        endInsertRows();
}

void Volume::ClearImages(Slice* slice)
{
    if (slice->images.isEmpty())
        return;
    const QModelIndex parent = SliceModelIndex(slice);
    if (parent.isValid())
        beginRemoveRows(parent, 0, int(slice->images.size()) - 1);
    const QList<Image*> removed = slice->images;
    slice->images.clear();
    if (parent.isValid())
        endRemoveRows();
    qDeleteAll(removed);
}

void Volume::RefreshImages()
{
    for (Section* section : std::as_const(sections)) {
        for (Slice* slice : std::as_const(section->slices)) {
            ClearImages(slice);
            slice->imagesPending = true;
        }
    }
}

Image* Volume::AddImage(Slice* slice, Image* image, int row)
{
    std::unique_ptr<Image> owned(image);
    // Rows built later would list the new file a second time.
    slice->LoadImages();
    QMutexLocker locker(&mutex);
    for (Image* shown : std::as_const(slice->images)) {
        if (shown->name == image->name)
            return shown;
    }
    InsertImage(slice, owned.release(), row);
    return image;
}

void Volume::InsertImage(Slice* slice, Image* image, int row)
{
    image->parent = slice;
    if (row == -1) {
        const auto after = std::find_if(slice->images.cbegin(), slice->images.cend(), [image](const Image* shown) {
            return VolumeIndex::NameLessThan(image, shown);
        });
        row = int(after - slice->images.cbegin());
    } else {
        row = qBound(0, row, int(slice->images.size()));
    }
    const QModelIndex parent = SliceModelIndex(slice);
    if (parent.isValid())
        beginInsertRows(parent, row, row);
    slice->images.insert(row, image);
    if (parent.isValid())
        endInsertRows();
    dirty = true;
}

void Volume::RemoveImage(Image* image, bool destroy)
{
    const QString file = destroy && image->ownsFiles ? image->FilePath() : QString();
    const QString root = file.isEmpty() ? QString() : VolumeDir().absolutePath();
    std::unique_ptr<Image> owned(destroy ? image : nullptr);
    {
        QMutexLocker locker(&mutex);
        TakeImage(image);
        dirty = true;
    }
    if (!file.isEmpty())
        RemoveDirectory(file, QDir(root));
}

void Volume::TakeImage(Image* image)
{
    Slice* slice = image->parent;
    const int row = slice ? slice->IndexOfImage(image) : -1;
    if (row < 0)
        return;
    const QModelIndex parent = SliceModelIndex(slice);
    if (parent.isValid())
        beginRemoveRows(parent, row, row);
    slice->images.removeAt(row);
    if (parent.isValid())
        endRemoveRows();
}

void Volume::MoveImage(Slice* from, int row, Slice* to)
{
    if (from == to)
        return;
    // The move deletes the old file, which a running task may be reading.
    ThrowWhileToolsRun(tr("Cannot move images while tools are running.  Please cancel existing tools."));
    Image* image = nullptr;
    {
        QMutexLocker locker(&mutex);
        image = from->images.value(row, nullptr);
    }
    if (!image)
        return;

    // Everything that can fail comes before the rows change.
    const QString oldPath = image->FilePath();
    const bool ownedFile = image->ownsFiles;
    const QString root = ownedFile ? VolumeDir().absolutePath() : QString();
    to->LoadImages();
    const QDir dir = ImageTargetDir(to, QString(), QString());
    QString newPath;
    if (!CopyImage(newPath, dir, oldPath, NextImageNumber(dir), false))
        return;

    {
        QMutexLocker locker(&mutex);
        TakeImage(image);
    }
    image->parent = to;
    image->name = QFileInfo(newPath).fileName();
    // The copy belongs to the volume even when the original was only listed.
    image->ownsFiles = true;
    AddImage(to, image, -1);
    // A listed original is not the volume's to delete.
    if (ownedFile)
        RemoveDirectory(oldPath, QDir(root));
}

QList<Image*> Volume::AllImages()
{
    QMutexLocker locker(&mutex);
    QList<Image*> all;
    for (const Section* section : std::as_const(sections)) {
        for (const Slice* slice : section->slices)
            all += slice->images;
    }
    return all;
}

QDir Volume::ImageTargetDir(Slice* slice, QString channel, QString downsample) const
{
    VolumeIndex::DefaultChannelDownsample(channel, downsample);
    const QDir dir = slice->ImageDir(channel, downsample);
    // Images listed from a directory outside the volume stay where the user
    // keeps them: nothing is copied there.
    if (!PathGuard::IsInside(VolumeDir(), dir.absolutePath())) {
        throw tr("Images cannot be added to %1: its images of channel %2 lie outside the volume, in %3.")
            .arg(slice->name, channel, QDir::toNativeSeparators(dir.absolutePath()));
    }
    return dir;
}

bool Volume::CopyImage(QString& newPath, const QDir& dir, const QString& source, unsigned number, bool quiet)
{
    const auto report = [quiet](const QString& text) {
        if (!quiet)
            VorlGui::ShowMessage(VorlGui::GetInstance(), tr("Error"), text);
    };
    const QFileInfo file(source);
    if (!file.exists()) {
        report(tr("The file to copy does not exist."));
        return false;
    }
    if (!IsImageFile(file, false)) {
        report(tr("Incorrect image format: ") + file.suffix()
               + tr(".  Please verify that the file is of the             appropriate format"));
        return false;
    }
    newPath = dir.absoluteFilePath(QString::asprintf("%04u", number) + QLatin1Char('.') + file.suffix());
    if (CopyNew(source, newPath))
        return true;
    report(tr("Attempt to copy image to data directory failed please try again"));
    return false;
}

int Volume::NextImageNumber(const QDir& dir)
{
    int highest = 0;
    // Dangling links count too: a copy must not land on them. Hidden files
    // never do, since new names start with a digit, and they hold leftovers
    // such as the temporary files of a write that was cut short.
    const QStringList names = dir.entryList(QDir::Files | QDir::System);
    for (const QString& name : names) {
        if (!name.contains(QLatin1Char('.')) || name.startsWith(QLatin1Char('.')))
            continue;
        const QStringList parts = name.split(QLatin1Char('.'));
        bool ok = false;
        const int number = parts.at(parts.size() - 2).toInt(&ok, 10);
        if (ok && number > highest)
            highest = number;
    }
    return highest + 1;
}

bool Volume::IsImageFile(const QFileInfo& file, bool mustExist)
{
    // A FIFO or a directory under an image's name is no image file: reading
    // it would wait or fail.
    if (mustExist && !FileDoor::IsRegular(file.absoluteFilePath()))
        return false;
    return imageExtensions.contains(QLatin1Char('.') + file.suffix().toLower());
}

bool Volume::MatchesImageFilter(const QString& name)
{
    return std::any_of(imageFilters.cbegin(), imageFilters.cend(), [&name](const QString& filter) {
        return QRegularExpression::fromWildcard(filter, Qt::CaseSensitive).match(name).hasMatch();
    });
}
