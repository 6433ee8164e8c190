// The files an import writes beside the images: ".mosaic" transform lists,
// "Images.xml" image lists and the import record "VolumeInfo.xml".
#include "internaltools/volumeimporter.h"

#include "door/filedoor.h"
#include "volume/volume.h"
#include "volume/xmlnames.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace {

// A number as printf's "%g" writes it; a negative zero is written as 0.
QString MosaicNumber(double value)
{
    // A negative zero compares equal to 0 and becomes 0.0, so it prints as "0"; other values keep
    // six significant digits, e.g. 1234567 prints as 1.23457e+06.
    return QString::number(value == 0 ? 0.0 : value, 'g', 6);
}

} // namespace

void VolumeImporter::WriteMosaic(const QString& path, const QString& entries, uint count)
{
    emit OutputMessage(tr("Building .mosaic file from parsed information.\n"));
    // `count` must be the number of entries joined in `entries`, because the header states it as
    // number_of_images.
    const QString text = MosaicHeader(count) + entries + QLatin1Char('\n');
    // A failed write leaves an earlier file as it was.
    try {
        // The thrown reason is caught here, so a .mosaic file that cannot be written is reported
        // and the caller goes on to its next file.
        FileDoor::Write(Root(), path, text.toLocal8Bit(), QString());
    } catch (const QString& reason) {
        ReportWithReason(tr("WARNING: Could not write out .mosaic file: ") + path + QLatin1Char('\n'), reason);
    }
}

QString VolumeImporter::MosaicHeader(uint count)
{
    // For a count of 3 the header is four lines: format_version_number: 1, number_of_images: 3,
    // pixel_spacing: 1 and use_std_mask: 0.
    return QStringLiteral("format_version_number: 1\nnumber_of_images: ") + QString::number(count)
           + QStringLiteral("\npixel_spacing: 1\nuse_std_mask: 0\n");
}

// Each entry is three lines: "image:", the image path, then the transform with fixed parameters
// followed by the four placement numbers.
QString VolumeImporter::MosaicEntry(const QString& imagePath, double x, double y, double halfWidth,
                                    double halfHeight)
{
    // The readers refuse what is no finite number; this is the last guard.
    for (const double number : {x, y, halfWidth, halfHeight}) {
        // The check runs before any text is built, and the thrown QString leaves the caller, so a
        // tile with NaN or an infinity never reaches a .mosaic file.
        if (!std::isfinite(number))
            throw tr("The position of %1 is not a finite number; no .mosaic file is written with it.").arg(imagePath);
    }
    // For "t.png" at x -900, y 0 with half sizes 512 and 512, the last line ends in "fp 4 -900 0
    // 512 512".
    return QStringLiteral("image:\n") + imagePath + QLatin1Char('\n')
           + QStringLiteral("LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 ") + MosaicNumber(x)
           + QLatin1Char(' ') + MosaicNumber(y) + QLatin1Char(' ') + MosaicNumber(halfWidth) + QLatin1Char(' ')
           + MosaicNumber(halfHeight) + QLatin1Char('\n');
}

// Writes one XML file for each key of imageLists, naming each listed image; a file that fails is
// reported and the loop goes on with the next.
void VolumeImporter::WriteImageLists()
{
    for (auto list = imageLists.cbegin(); list != imageLists.cend(); ++list) {
        try {
            FileDoor::WriteXml(Root(), list.key(), QString(), [&](QXmlStreamWriter& writer) {
                writer.setAutoFormatting(true);
                writer.writeStartDocument();
                writer.writeStartElement(QStringLiteral("Images"));
                // value() gives an empty string when no root was recorded for this path, so the
                // attribute is then written as root="".
                writer.writeAttribute(QStringLiteral("root"), imageListRoots.value(list.key()));
                for (const QString& name : list.value())
                    writer.writeTextElement(QStringLiteral("Image"), name);
                writer.writeEndElement();
                writer.writeEndDocument();
            });
        } catch (const QString& reason) {
            ReportWithReason(QStringLiteral("Could not write image xml file: ") + list.key(), reason);
        }
    }
}

QString VolumeImporter::VolumeInfoPath(Volume* volume)
{
    return volume->VolumeDir().absoluteFilePath(QStringLiteral("VolumeInfo.xml"));
}

void VolumeImporter::AddVolumeInfoSlice(const QDir& importDir)
{
    const QDir volumeRoot = Root();
    // The record is placed under Root(), which may differ from the directory VolumeInfoPath reads
    // from.
    const QString path = volumeRoot.absoluteFilePath(QStringLiteral("VolumeInfo.xml"));
    QDomDocument document(QStringLiteral("VolumeInfo"));
    // An existing record that cannot be read or parsed throws before anything is written, so the
    // file on disk stays as it was.
    if (QFileInfo::exists(path)) {
        // A record that cannot be read is kept as it is, never replaced by a
        // shorter one.
        QByteArray content;
        try {
            content = FileDoor::ReadAll(path);
        } catch (const QString& reason) {
            throw reason + QLatin1Char('\n')
                + tr("The import record %1 cannot be read and is left unchanged.").arg(path);
        }
        int line = 0;
        int column = 0;
        // line and column are those setContent reports for the parse error; a document without a
        // root element is refused as well.
        if (!document.setContent(content, nullptr, &line, &column) || document.documentElement().isNull()) {
            throw tr("The import record %1 cannot be read (line %2, column %3) and is left unchanged.")
                .arg(path)
                .arg(line)
                .arg(column);
        }
    } else {
        QDomElement root = document.createElement(QStringLiteral("Volume"));
        document.appendChild(root);
        QDomElement name = document.createElement(QStringLiteral("Name"));
        // The volume's name is the name of the import directory's parent: for /data/vol/slice1 it
        // is "vol", and the Slice element below holds "slice1".
        name.appendChild(document.createTextNode(QFileInfo(importDir.absolutePath()).absoluteDir().dirName()));
        root.appendChild(name);
    }
    QDomElement slice = document.createElement(QStringLiteral("Slice"));
    slice.appendChild(document.createTextNode(importDir.dirName()));
    // The new Slice is added as the last child of whatever root element the existing record has.
    document.documentElement().appendChild(slice);

    try {
        FileDoor::Write(volumeRoot, path, document.toByteArray(1), QString());
    } catch (const QString& reason) {
        emit OutputMessage(reason + QLatin1Char('\n'));
        // The detailed reason goes to the output window; the thrown text names only the path.
        throw QStringLiteral("Cannot open file: ") + path;
    }
}

// Returns the text of each name or slice element, in document order, with element names compared
// after LowerName; a record that cannot be read gives an empty list, and a parse error ends
// reading with the entries found so far.
QStringList VolumeImporter::ReadVolumeInfo(Volume* volume)
{
    // Read at volume open on the GUI thread: a FIFO or a link to one in the
    // record's place must not block it.
    QByteArray content;
    try {
        content = FileDoor::ReadAll(VolumeInfoPath(volume));
    } catch (const QString&) {
        return {};
    }
    QStringList entries;
    QXmlStreamReader reader(content);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = LowerName(reader);
        if (name == QLatin1String("name") || name == QLatin1String("slice")) {
            reader.readNext();
            // An element whose first child is no text, such as <Slice/>, adds an empty string, so
            // there is still one entry for each element.
            entries.append(reader.isCharacters() ? reader.text().toString() : QString());
        }
    }
    return entries;
}
