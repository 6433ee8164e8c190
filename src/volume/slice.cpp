#include "volume/slice.h"

#include "volume/image.h"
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
    valid = true;
    if (path.isFile()) {
        savePath = path.absoluteFilePath();
        if (!QFileInfo::exists(savePath)) {
            throw QCoreApplication::translate("Slice", "Path described for slice %1 does not exist, skipping slice.")
                .arg(name);
        }
        return QString();
    }
    if (!path.isDir())
        return QString();
    const QDir dir(path.absoluteFilePath());
    mosaicDir = dir.absolutePath();
    QDir parentDir = dir;
    parentDir.cdUp();
    rootDir = parentDir.absolutePath();
    savePath = dir.absoluteFilePath(name + QStringLiteral(".SliceXml"));
    return SectionNameFromPath(path);
}

QString Slice::SectionNameFromPath(const QFileInfo& path)
{
    if (path.isFile())
        return QString();
    const QString last = path.fileName();
    if (!last.contains(QLatin1Char('-')))
        return QString();
    return last.split(QLatin1Char('-')).first();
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

void Slice::WriteXml(QXmlStreamWriter& writer)
{
    const QDir root = MainVolume()->VolumeDir();
    writer.writeStartElement(QStringLiteral("Slice"));
    writer.writeAttribute(QStringLiteral("name"), name);
    writer.writeAttribute(QStringLiteral("path"), root.relativeFilePath(savePath));
    WriteSummary(writer);
    writer.writeEndElement();
    Save();
}
