/*
 * Stores, lists and removes records of index files to delete, kept under a root directory through
 * FileDoor. Add writes one XML document with a Removed element per entry, holding its path
 * relative to root and its inode, and returns the record's name. Finish removes the record by that
 * name. Read returns every stored record with its entries turned back into cleaned absolute paths.
 */
#include "volume/unfinisheddeletes.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "volume/xmlnames.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

QString UnfinishedDeletes::Add(const QDir& root, const QList<Entry>& entries)
{
    const QByteArray content = FileDoor::XmlDocument([&](QXmlStreamWriter& writer) {
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("UnfinishedDelete"));
        for (const Entry& entry : entries) {
            writer.writeEmptyElement(QStringLiteral("Removed"));
            writer.writeAttribute(QStringLiteral("path"), root.relativeFilePath(entry.indexFile));
            writer.writeAttribute(QStringLiteral("inode"), QString::number(entry.inode));
        }
        writer.writeEndElement();
        writer.writeEndDocument();
    });
    return FileDoor::AddDeleteRecord(root, content);
}

void UnfinishedDeletes::Finish(const QDir& root, const QString& name)
{
    FileDoor::RemoveDeleteRecord(root, name);
}

QList<UnfinishedDeletes::Record> UnfinishedDeletes::Read(const QDir& root)
{
    QList<Record> records;
    for (const FileDoor::DeleteRecord& found : FileDoor::DeleteRecords(root)) {
        Record record{found.name, {}};
        QXmlStreamReader reader(found.content);
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement || !IsElement(reader, "removed"))
                continue;
            const QString path = reader.attributes().value(QLatin1String("path")).toString();
            // A path that fails CheckRelative, or an empty one, is skipped; an inode that is
            // missing or not a number reads as 0.
            try {
                PathGuard::CheckRelative(path);
            } catch (const QString&) {
                continue;
            }
            if (!path.isEmpty())
                record.entries.append({QDir::cleanPath(root.absoluteFilePath(path)),
                                       reader.attributes().value(QLatin1String("inode")).toULongLong()});
        }
        // A malformed document keeps its record, so its name can still be passed to Finish, but
        // with no entries.
        if (reader.hasError())
            record.entries.clear();
        records.append(record);
    }
    return records;
}
