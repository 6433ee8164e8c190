/*
 * Collects the planned output files as paths paired with deferred content makers. The typed adders
 * wrap images and text into closures that produce bytes only when a file is written, and
 * TopLevelEntries reports which first path components the plan occupies.
 */
#include "dataplan.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QStringEncoder>

void DataPlan::Add(const QString& path, std::function<QByteArray()> content)
{
    files.append(File{path, std::move(content)});
}

void DataPlan::AddImage(const QString& path, std::function<QImage()> image)
{
    // The writer format is the path's suffix as given, so "tif" and "png" pick their encoders by
    // name.
    const QByteArray format = QFileInfo(path).suffix().toLatin1();
    Add(path, [format, image = std::move(image)]() {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (format == "tif")
            writer.setCompression(1);
        // A failed encode throws a QString, which main catches and reports.
        if (!writer.write(image()))
            throw QStringLiteral("Cannot encode a %1 image: %2").arg(QString::fromLatin1(format), writer.errorString());
        return bytes;
    });
}

void DataPlan::AddText(const QString& path, const QStringList& lines, const QString& newline)
{
    // The text is joined once, when the file is planned; lines {"a", "b"} with "\n" give "a\nb\n".
    Add(path, [text = lines.join(newline) + newline]() { return text.toUtf8(); });
}

void DataPlan::AddUtf16Text(const QString& path, const QStringList& lines, QSysInfo::Endian order)
{
    const QString newline = QStringLiteral("\r\n");
    // Line ends here are CRLF whatever the caller passes, and the byte-order mark comes before the
    // first character.
    Add(path, [text = lines.join(newline) + newline, order]() {
        QStringEncoder encoder(order == QSysInfo::LittleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                               QStringConverter::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    });
}

QStringList DataPlan::TopLevelEntries() const
{
    QStringList entries;
    for (const File& file : files) {
        const QString first = file.path.section(QLatin1Char('/'), 0, 0);
        // Entries keep their order of first appearance, so many tiles under "zeiss" yield one
        // entry; a path without "/" yields itself.
        if (!entries.contains(first))
            entries.append(first);
    }
    return entries;
}
