#include "volume/slice.h"

#include "volume/image.h"
#include "volume/section.h"
#include "volume/volume.h"

#include <QCoreApplication>
#include <QXmlStreamWriter>

Slice::Slice(const QString& name)
    : VolumeIndex(SLICE)
{
    this->name = name;
}

Slice::~Slice()
{
    qDeleteAll(images);
    images.clear();
}

QString Slice::SetDirectory(const QFileInfo& path)
{
    if (!path.exists()) {
        Invalidate();
        return QString();
    }
    return SetExistingPath(path.absoluteFilePath(), path.isDir(), path.isFile());
}

QString Slice::SetExistingPath(const QString& absolutePath, bool isDir, bool isFile)
{
    valid = true;
    if (isFile) {
        savePath = absolutePath;
        return QString();
    }
    if (!isDir)
        return QString();
    // Slice directories lie directly under the volume root.
    mosaicDir = QDir::cleanPath(absolutePath);
    const int slash = int(mosaicDir.lastIndexOf(QLatin1Char('/')));
    rootDir = slash > 0 ? mosaicDir.left(slash) : QStringLiteral("/");
    savePath = IndexFileIn(mosaicDir, name);
    return SectionNameOf(mosaicDir.mid(slash + 1));
}

QString Slice::IndexFileIn(const QString& directory, const QString& name)
{
    return QDir::cleanPath(directory) + QLatin1Char('/') + name + QStringLiteral(".SliceXml");
}

QString Slice::SectionNameFromPath(const QFileInfo& path)
{
    return path.isFile() ? QString() : SectionNameOf(path.fileName());
}

// The text before the first '-' of a slice directory's name, or empty.
QString Slice::SectionNameOf(const QString& directoryName)
{
    if (!directoryName.contains(QLatin1Char('-')))
        return QString();
    return directoryName.split(QLatin1Char('-')).first();
}

void Slice::LoadImages()
{
    if (!imagesPending)
        return;
    // Cleared first: a slice whose rows cannot be built is not retried on
    // every request of the view.
    imagesPending = false;
    MainVolume()->AddImages(this);
}

Image* Slice::GetImage(int row)
{
    LoadImages();
    return images.value(row, nullptr);
}
