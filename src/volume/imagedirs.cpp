// The channel and downsample directories of a volume node and its image lists.
#include "volume/image.h"
#include "door/pathguard.h"
#include "door/filedoor.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "volume/xmlnames.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QXmlStreamReader>

namespace {

QMutex& DirectoryMutex()
{
    // A function-local static is built once, on first use, and its initialization is thread-safe.
    static QMutex mutex;
    return mutex;
}

const QString imageListName = QStringLiteral("Images.xml");

bool IsImageList(const QString& path)
{
    // An imageDirs entry ending in .xml names an image list file; any other entry names the image
    // directory itself. The test is case-sensitive.
    return path.endsWith(QLatin1String(".xml"));
}

// Opens an image list file, throwing the reason when it cannot be read.
void OpenList(QFile& file)
{
    // Opened through the door, so a FIFO under the list's name is refused instead of blocking the
    // read.
    const QString problem = FileDoor::OpenRegular(file, QIODevice::ReadOnly | QIODevice::Text);
    if (!problem.isEmpty())
        throw QCoreApplication::translate("VolumeIndex", "Cannot open file: ") + problem;
}

} // namespace

void VolumeIndex::DefaultChannelDownsample(QString& channel, QString& downsample)
{
    // Only empty arguments take the current selection, which may itself be empty.
    if (channel.isEmpty())
        channel = Volume::CurrentChannel();
    if (downsample.isEmpty())
        downsample = Volume::CurrentDownsample();
}

void VolumeIndex::AddValidDirectories(const QString& channel, const QStringList& downsamples)
{
    QMutexLocker locker(&DirectoryMutex());
    modified = true;
    QStringList& list = validDirectories[channel];
    // Each downsample is kept once: adding 1 and 2 to [2] gives [2, 1].
    for (const QString& downsample : downsamples) {
        if (!list.contains(downsample))
            list.append(downsample);
    }
}

bool VolumeIndex::HasValidDirectory(const QString& channel, const QString& downsample) const
{
    if (!valid)
        return false;
    // An empty channel accepts any channel, and an empty downsample accepts any downsample of a
    // recorded channel.
    if (channel.isEmpty())
        return true;
    const auto found = validDirectories.constFind(channel);
    if (found == validDirectories.cend())
        return false;
    return downsample.isEmpty() || found->contains(downsample);
}

QDir VolumeIndex::ChannelDir(QString channel, QString downsample)
{
    DefaultChannelDownsample(channel, downsample);
    // Without a channel there is no directory to name; never fall back to the
    // working directory.
    if (channel.isEmpty())
        throw QCoreApplication::translate("VolumeIndex", "No channel is selected.");
    // Both are joined into a path below, so each is checked as a name first.
    PathGuard::CheckName(channel);
    if (!downsample.isEmpty())
        PathGuard::CheckName(downsample);

    // Channel TEM and downsample 4 give TEM/4 under the mosaic directory; an empty downsample
    // leaves the channel directory.
    const QDir dir(MosaicDir().absolutePath() + QLatin1Char('/') + channel + QLatin1Char('/') + downsample);
    // Only a directory made here is recorded as valid and cached; one that already exists is
    // returned without touching the records.
    if (!dir.exists()) {
        // Made inside the volume only, never through a link on the way.
        try {
            FileDoor::MakeDirectory(MainVolume()->VolumeDir(), dir.absolutePath());
        } catch (const QString& reason) {
            throw QCoreApplication::translate("VolumeIndex", "Could not create channel directory for the given slice.")
                + QLatin1Char(' ') + reason;
        }
        AddValidDirectories(channel, {downsample});
        imageDirs[channel][downsample] = dir.absolutePath();
        modified = true;
        imageDirCache[channel][downsample] = dir;
    }
    return dir;
}

QDir VolumeIndex::ImageDir(QString channel, QString downsample)
{
    DefaultChannelDownsample(channel, downsample);
    EnsureLoaded();
    // The cache answers first. A list entry has ReadImageListRoot fill the cache, and anything
    // else falls to the channel directory, which is made when missing.
    const auto cached = imageDirCache.value(channel);
    if (cached.contains(downsample))
        return cached.value(downsample);
    if (IsImageList(imageDirs.value(channel).value(downsample))) {
        ReadImageListRoot(channel, downsample);
        return imageDirCache.value(channel).value(downsample);
    }
    return ChannelDir(channel, downsample);
}

void VolumeIndex::ReadImageListRoot(QString channel, QString downsample)
{
    DefaultChannelDownsample(channel, downsample);
    const QString entry = imageDirs.value(channel).value(downsample);
    // A directory entry needs no reading: the channel directory is cached as it is.
    if (!IsImageList(entry)) {
        imageDirCache[channel][downsample] = ChannelDir(channel, downsample);
        return;
    }
    QFile file(entry);
    OpenList(file);
    QXmlStreamReader reader(&file);
    // Only the first images element counts. Its root attribute, relative to the channel directory
    // or absolute, is entered only when it exists; otherwise the channel directory stays.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && IsElement(reader, "images")) {
            QDir dir = ChannelDir(channel, downsample);
            const QString root = reader.attributes().value(QLatin1String("root")).toString();
            // The root may lie outside the volume: images are read there.
            if (!root.isEmpty() && dir.exists(root))
                dir.cd(root);
            imageDirCache[channel][downsample] = QDir(dir.absolutePath());
            return;
        }
    }
}

QStringList VolumeIndex::ImageList(QString channel, QString downsample)
{
    DefaultChannelDownsample(channel, downsample);
    EnsureLoaded();
    const QString entry = imageDirs.value(channel).value(downsample);
    // From a list, each image element's text is one name, in file order. An empty element such as
    // <image/> gives an empty name, so the names after it keep their positions.
    if (IsImageList(entry)) {
        QFile file(entry);
        OpenList(file);
        QStringList names;
        QXmlStreamReader reader(&file);
        while (!reader.atEnd() && !reader.hasError()) {
            if (reader.readNext() == QXmlStreamReader::StartElement
                && IsElement(reader, "image")) {
                reader.readNext();
                names.append(reader.isCharacters() ? reader.text().toString() : QString());
            }
        }
        return names;
    }
    // Without a list, only a directory recorded as valid is read, and its image files are sorted
    // by name regardless of case.
    if (!HasValidDirectory(channel, downsample))
        return {};
    return ChannelDir(channel, downsample)
        .entryList(Volume::ImageFilters(), QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

bool VolumeIndex::HasImageList(QString channel, QString downsample)
{
    DefaultChannelDownsample(channel, downsample);
    EnsureLoaded();
    const auto channelEntry = imageDirs.constFind(channel);
    // True only when the pair has an entry and that entry names a list file.
    return channelEntry != imageDirs.cend() && channelEntry->contains(downsample)
           && IsImageList(channelEntry->value(downsample));
}

void VolumeIndex::RefreshImageDirs(const QHash<QString, QStringList>& channelDownsamples, bool clear, bool forceList)
{
    // Without clear, only the pairs given are replaced; entries for other channels stay.
    if (clear)
        imageDirs.clear();
    modified = true;
    const QDir mosaic = MosaicDir();
    for (auto channel = channelDownsamples.cbegin(); channel != channelDownsamples.cend(); ++channel) {
        for (const QString& downsample : channel.value()) {
            QDir dir = mosaic;
            // A step is entered only when it exists: with TEM present and 8 missing, channel TEM
            // with downsample 8 is recorded at the TEM directory, or at its Images.xml.
            for (const QString& step : {channel.key(), downsample}) {
                if (!step.isEmpty() && dir.exists(step))
                    dir.cd(step);
            }
            const QString list = dir.absoluteFilePath(imageListName);
            // forceList records the list's path even before the file exists.
            imageDirs[channel.key()][downsample] = QFile::exists(list) || forceList ? list : dir.absolutePath();
            // The cached directory is dropped, so the next ImageDir works from the new entry.
            imageDirCache[channel.key()].remove(downsample);
        }
    }
}

QString Image::FilePath() const
{
    // Empty arguments let the current channel and downsample choose the directory.
    return parent->ImageDir(QString(), QString()).absoluteFilePath(name);
}
