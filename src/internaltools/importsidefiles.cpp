// The files an import writes beside the images: ".mosaic" transform lists,
// "Images.xml" image lists and the import record "VolumeInfo.xml".
#include "internaltools/volumeimporter.h"

#include "volume/filedoor.h"
#include "volume/volume.h"
#include "volume/xmlnames.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// A number as printf's "%g" writes it; a negative zero is written as 0.
QString MosaicNumber(double value)
{
    return QString::number(value == 0 ? 0.0 : value, 'g', 6);
}

} // namespace

void VolumeImporter::WriteMosaic(const QString& path, const QString& entries, uint count)
{
    emit OutputMessage(tr("Building .mosaic file from parsed information.\n"));
    const QString text = MosaicHeader(count) + entries + QLatin1Char('\n');
    // A failed write leaves an earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text.toLocal8Bit()) < 0 || !file.commit())
        ReportFailure(tr("WARNING: Could not write out .mosaic file: ") + path + QLatin1Char('\n'));
}

QString VolumeImporter::MosaicHeader(uint count)
{
    return QStringLiteral("format_version_number: 1\nnumber_of_images: ") + QString::number(count)
           + QStringLiteral("\npixel_spacing: 1\nuse_std_mask: 0\n");
}

QString VolumeImporter::MosaicEntry(const QString& imagePath, double x, double y, double halfWidth,
                                    double halfHeight)
{
    return QStringLiteral("image:\n") + imagePath + QLatin1Char('\n')
           + QStringLiteral("LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 ") + MosaicNumber(x)
           + QLatin1Char(' ') + MosaicNumber(y) + QLatin1Char(' ') + MosaicNumber(halfWidth) + QLatin1Char(' ')
           + MosaicNumber(halfHeight) + QLatin1Char('\n');
}

void VolumeImporter::WriteImageLists()
{
    for (auto list = imageLists.cbegin(); list != imageLists.cend(); ++list) {
        const QString failure = QStringLiteral("Could not write image xml file: ") + list.key();
        try {
            FileDoor::WriteXml(volume->VolumeDir(), list.key(), failure, [&](QXmlStreamWriter& writer) {
                writer.setAutoFormatting(true);
                writer.writeStartDocument();
                writer.writeStartElement(QStringLiteral("Images"));
                writer.writeAttribute(QStringLiteral("root"), imageListRoots.value(list.key()));
                for (const QString& name : list.value())
                    writer.writeTextElement(QStringLiteral("Image"), name);
                writer.writeEndElement();
                writer.writeEndDocument();
            });
        } catch (const QString&) {
            ReportFailure(failure);
        }
    }
}

QString VolumeImporter::VolumeInfoPath(Volume* volume)
{
    return volume->VolumeDir().absoluteFilePath(QStringLiteral("VolumeInfo.xml"));
}

void VolumeImporter::AddVolumeInfoSlice(const QDir& importDir)
{
    const QString path = VolumeInfoPath(volume);
    QDomDocument document(QStringLiteral("VolumeInfo"));
    QFile file(path);
    if (file.exists()) {
        // A record that cannot be read is kept as it is, never replaced by a
        // shorter one.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            throw tr("The import record %1 cannot be read and is left unchanged.").arg(path);
        int line = 0;
        int column = 0;
        if (!document.setContent(&file, nullptr, &line, &column) || document.documentElement().isNull()) {
            throw tr("The import record %1 cannot be read (line %2, column %3) and is left unchanged.")
                .arg(path)
                .arg(line)
                .arg(column);
        }
        file.close();
    } else {
        QDomElement root = document.createElement(QStringLiteral("Volume"));
        document.appendChild(root);
        QDomElement name = document.createElement(QStringLiteral("Name"));
        name.appendChild(document.createTextNode(QFileInfo(importDir.absolutePath()).absoluteDir().dirName()));
        root.appendChild(name);
    }
    QDomElement slice = document.createElement(QStringLiteral("Slice"));
    slice.appendChild(document.createTextNode(importDir.dirName()));
    document.documentElement().appendChild(slice);

    FileDoor::WriteXml(volume->VolumeDir(), path, QStringLiteral("Cannot open file: ") + path + QLatin1Char('\n'),
                       [&](QXmlStreamWriter& writer) { writer.device()->write(document.toByteArray(1)); });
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
