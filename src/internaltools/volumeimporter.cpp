#include "internaltools/volumeimporter.h"

#include "volume/volume.h"
#include "volume/xmlnames.h"

#include <QFile>
#include <QXmlStreamReader>

QString VolumeImporter::VolumeInfoPath(Volume* volume)
{
    return volume->VolumeDir().absoluteFilePath(QStringLiteral("VolumeInfo.xml"));
}

QStringList VolumeImporter::ReadVolumeInfo(Volume* volume)
{
    QFile file(VolumeInfoPath(volume));
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList entries;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = LowerName(reader);
        if (name == QLatin1String("name") || name == QLatin1String("slice")) {
            reader.readNext();
            entries.append(reader.isCharacters() ? reader.text().toString() : QString());
        }
    }
    return entries;
}
