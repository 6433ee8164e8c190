// The assembled images import: every image a whole section, numbered from
// its file name where that carries a number.
#include "internaltools/volumeimporter.h"

#include "door/filedoor.h"
#include "internaltools/assembledname.h"
#include "volume/volume.h"

#include <QFileInfo>

#include <climits>

bool VolumeImporter::ImportAssembledImages(const QDir& dir)
{
    // Sorted by name, so that an import is reproducible.
    const QStringList images = dir.entryList(Volume::ImageFilters(), QDir::Files, QDir::Name);
    if (images.isEmpty())
        return Refuse(tr("Folder does not contain any images."));
    // The counter grows by one per image, also after the last.
    if (qint64(nextSectionNumber) + images.size() > INT_MAX)
        return Refuse(tr("The %1 images of %2 would be numbered past the largest section number %3.")
                          .arg(images.size())
                          .arg(dir.path())
                          .arg(INT_MAX));
    const QString channel = QStringLiteral("Base");
    const QString downsample = QStringLiteral("001");
    Announce(channel);

    for (int k = 0; k < images.size(); ++k) {
        if (canceled)
            return false;
        emit SetToolProgress(double(k + 1) / images.size(), false);
        const QString source = dir.absoluteFilePath(images.at(k));
        if (!QFileInfo::exists(source))
            continue;
        const AssembledName name = AssembledName::Number({images.at(k)}, nextSectionNumber).first();
        const QString nodeName = QString::asprintf("%04d", name.section);
        VolumeIndex* slice = nodes.CreateSlice(nodes.CreateSection(nodeName), nodeName);
        slice->AddValidDirectories(channel, {downsample});
        // The slice's own directory, never the source directory an image list
        // of the channel may point to.
        const QString target =
            ImportDir(slice, channel, downsample).absoluteFilePath(QStringLiteral("0001") + name.extension);
        // A section that already holds its image keeps it.
        const QString reason = TransferImage(target, [&]() { CopyImage(source, target); });
        if (!reason.isEmpty()) {
            emit OutputMessage(reason + QLatin1Char('\n') + tr("Unable to copy %1 to %2.").arg(source, target)
                               + QLatin1Char('\n'));
        }
        ++nextSectionNumber;
    }
    return true;
}
