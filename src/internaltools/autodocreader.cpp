#include "autodocreader.h"

#include "door/filedoor.h"
#include "importfilenames.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>

namespace
{
const QString separator = QStringLiteral(" = ");

bool IsAutodocName(const QString& name)
{
    return name.endsWith(QLatin1String(".adoc"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".idoc"), Qt::CaseInsensitive);
}

QString Unrecognizable(const QString& path, int lineNumber)
{
    return QCoreApplication::translate("VolumeImporter", "Unrecognizable adoc format.")
        + QCoreApplication::translate("VolumeImporter", " (%1, line %2)").arg(path).arg(lineNumber);
}

// `field` read as a float, as the ".mosaic" holds it; 0 when it is no
// number. One too small for a float, or even for a double, is still a
// number: about 0. One too large is refused: read as 0 it would move the
// tile without a word.
float ReadFloat(const QString& field, bool& isNumber, const QString& path, int lineNumber)
{
    const QString where = QStringLiteral("%1, line %2").arg(path).arg(lineNumber);
    double number = field.toDouble(&isNumber);
    if (!isNumber && std::isinf(number))
        throw TooLargeText(where, field);
    // Below the smallest double the reading fails as if there were no digits.
    static const QRegularExpression decimal(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!isNumber && decimal.match(field).hasMatch()) {
        isNumber = true;
        number = 0;
    }
    if (!isNumber)
        return 0;
    // "nan" and "inf" are refused apart, as what no ".mosaic" may hold.
    if (std::isfinite(number))
        RequireSinglePrecision(number, field, where);
    return float(number);
}

// "nan" and "inf" read as numbers, but no ".mosaic" file may hold them.
void RequireFinite(double number, const QString& field, const QString& path, int lineNumber)
{
    if (!std::isfinite(number))
        throw QCoreApplication::translate("VolumeImporter", "The position %1 in %2, line %3, is not a finite number.")
            .arg(field, path)
            .arg(lineNumber);
}
}

QString AutodocReader::FindFile(const QString& path)
{
    const QFileInfo info(path);
    if (IsAutodocName(path))
        return info.isFile() ? path : QString();
    if (!info.isDir())
        return {};
    const QDir dir(path);
    const QStringList names = dir.entryList({QStringLiteral("*.adoc"), QStringLiteral("*.idoc")}, QDir::Files, QDir::Name);
    return names.isEmpty() ? QString() : dir.filePath(names.first());
}

QList<ImportTile> AutodocReader::Read(QTextStream& text, const QString& path)
{
    QList<ImportTile> tiles;
    bool haveSize = false;
    double halfWidth = 0;
    double halfHeight = 0;
    double lastY = 0;
    int lineNumber = 0;
    while (!text.atEnd()) {
        const QString line = text.readLine();
        ++lineNumber;
        if (line.startsWith(QLatin1String("ImageSize"))) {
            const QStringList parts = line.split(separator);
            const QStringList size = parts.value(1).split(QLatin1Char(' '));
            if (parts.size() < 2 || size.size() < 2)
                throw Unrecognizable(path, lineNumber);
            // Whole-number halves, as the tile sizes of a montage are even in practice.
            halfWidth = size[0].toUInt() / 2;
            halfHeight = size[1].toUInt() / 2;
            haveSize = true;
        } else if (line.startsWith(QLatin1String("[Image"))) {
            const int headerLine = lineNumber;
            const QStringList parts = line.split(separator);
            if (!haveSize || parts.size() < 2)
                throw Unrecognizable(path, headerLine);
            ImportTile tile;
            tile.fileName = parts[1];
            tile.fileName.remove(QLatin1Char(']'));
            ImportFileNames::RequirePlainName(tile.fileName, path);
            text.readLine();
            const QString positionLine = text.readLine();
            lineNumber += 2;
            const QStringList fields = positionLine.split(QLatin1Char(' '));
            if (fields.size() < 4)
                throw Unrecognizable(path, lineNumber);
            // Positions are single precision, as the ".mosaic" holds them.
            bool isNumber = false;
            tile.x = ReadFloat(fields[2], isNumber, path, lineNumber);
            RequireFinite(tile.x, fields[2], path, lineNumber);
            // A position that is not a number keeps the row of the image before.
            bool yIsNumber = false;
            tile.y = isNumber ? -ReadFloat(fields[3], yIsNumber, path, lineNumber) : lastY;
            RequireFinite(tile.y, fields[3], path, lineNumber);
            lastY = tile.y;
            tile.tile = tiles.size() + 1;
            tile.halfWidth = halfWidth;
            tile.halfHeight = halfHeight;
            tiles.append(tile);
        }
    }
    return tiles;
}

QList<ImportTile> AutodocReader::ReadFile(const QString& path)
{
    const QByteArray content = FileDoor::ReadAll(path);
    QTextStream text(content);
    return Read(text, path);
}
