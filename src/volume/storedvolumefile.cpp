#include "volume/storedvolumefile.h"

#include "volume/filedoor.h"
#include "volume/xmlnames.h"

#include <QXmlStreamWriter>

#include <algorithm>

namespace {

StoredVolumeFile::Runs RunsFor(const StoredVolumeFile::Node& node, const StoredVolumeFile::RunsOf& runsOf)
{
    return runsOf ? runsOf(node) : node.runs;
}

// Whether `path` is a relative path as QDir::cleanPath leaves it: parts
// that are names, neither empty nor "." or "..".
bool IsCleanRelative(QStringView path)
{
    if (path.isEmpty())
        return false;
    for (const QStringView part : path.tokenize(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// `path` relative to the root whose clean absolute path is `cleanRoot`, as
// QDir::relativeFilePath gives it. A volume file names the path of every
// node, and that call resolves the root and cleans both paths anew for each:
// a clean path below the root is cut by its text instead.
QString RelativeTo(const QString& cleanRoot, const QString& path)
{
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    if (path.startsWith(prefix) && IsCleanRelative(QStringView(path).sliced(prefix.size())))
        return path.sliced(prefix.size());
    return QDir(cleanRoot).relativeFilePath(path);
}

void WriteNodeAttributes(QXmlStreamWriter& writer, const QString& cleanRoot, const StoredVolumeFile::Node& node)
{
    writer.writeAttribute(QStringLiteral("name"), node.name);
    writer.writeAttribute(QStringLiteral("path"), RelativeTo(cleanRoot, node.path));
}

void WriteFormerPath(QXmlStreamWriter& writer, const QString& cleanRoot, const StoredVolumeFile::Node& node)
{
    if (!node.formerPath.isEmpty())
        writer.writeAttribute(QStringLiteral("formerPath"), RelativeTo(cleanRoot, node.formerPath));
    if (!node.formerName.isEmpty())
        writer.writeAttribute(QStringLiteral("formerName"), node.formerName);
}

} // namespace

void StoredVolumeFile::WriteSummary(QXmlStreamWriter& writer, const QHash<QString, QStringList>& validDirectories,
                                    const Runs& runs)
{
    for (const QString& channel : SortedKeys(validDirectories)) {
        writer.writeEmptyElement(QStringLiteral("ValidDirectories"));
        writer.writeAttribute(QStringLiteral("channel"), channel);
        writer.writeAttribute(QStringLiteral("downsamples"), validDirectories.value(channel).join(QLatin1Char(';')));
    }
    for (const auto& run : runs) {
        writer.writeEmptyElement(QStringLiteral("Tool"));
        writer.writeAttribute(QStringLiteral("id"), QString::number(run.first.Id()));
        writer.writeAttribute(QStringLiteral("type"), QString::number(run.first.Type()));
        writer.writeAttribute(QStringLiteral("channels"), run.second);
    }
}

void StoredVolumeFile::WriteSection(QXmlStreamWriter& writer, const QDir& root, const Node& section,
                                    const RunsOf& runsOf)
{
    const QString cleanRoot = QDir::cleanPath(root.absolutePath());
    writer.writeStartElement(QStringLiteral("Section"));
    WriteNodeAttributes(writer, cleanRoot, section);
    writer.writeAttribute(QStringLiteral("control"), section.control);
    WriteFormerPath(writer, cleanRoot, section);
    WriteSummary(writer, section.validDirectories, RunsFor(section, runsOf));
    for (const Node& slice : section.slices) {
        writer.writeStartElement(QStringLiteral("Slice"));
        WriteNodeAttributes(writer, cleanRoot, slice);
        WriteFormerPath(writer, cleanRoot, slice);
        WriteSummary(writer, slice.validDirectories, RunsFor(slice, runsOf));
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

void StoredVolumeFile::Write(QXmlStreamWriter& writer, const QDir& root, const RunsOf& runsOf) const
{
    WriteWith(writer, root, runsOf, [&]() {
        for (const Node& section : sections)
            WriteSection(writer, root, section, runsOf);
    });
}

void StoredVolumeFile::WriteWith(QXmlStreamWriter& writer, const QDir& root, const RunsOf& runsOf,
                                 const std::function<void()>& writeSections) const
{
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Volume"));
    writer.writeTextElement(QStringLiteral("Name"), name);
    const auto writeEntries = [&writer](const QString& element, const QList<Entry>& entries) {
        for (const Entry& entry : entries) {
            writer.writeStartElement(element);
            if (entry.enabled)
                writer.writeAttribute(QStringLiteral("enabled"), QStringLiteral("true"));
            writer.writeCharacters(entry.text);
            writer.writeEndElement();
        }
    };
    writeEntries(QStringLiteral("Channel"), channels);
    writeEntries(QStringLiteral("Downsample"), downsamples);
    writer.writeTextElement(QStringLiteral("Pipeline"), root.relativeFilePath(pipeline));
    writeSections();
    writer.writeTextElement(QStringLiteral("TotalRuntime"), QString::number(totalRuntime, 'g', 6));
    writer.writeTextElement(QStringLiteral("TotalRuns"), QString::number(totalRuns));
    if (hasVolumeNode)
        WriteSummary(writer, volumeNode.validDirectories, RunsFor(volumeNode, runsOf));
    writer.writeEndElement();
    writer.writeEndDocument();
}

QByteArray StoredVolumeFile::Document(const QDir& root, const RunsOf& runsOf) const
{
    return FileDoor::XmlDocument([&](QXmlStreamWriter& writer) { Write(writer, root, runsOf); });
}

bool StoredVolumeFile::HasAlias(const Runs& runs, const AliasType& alias)
{
    return std::any_of(runs.cbegin(), runs.cend(), [&alias](const auto& run) { return run.first == alias; });
}

StoredVolumeFile::Runs StoredVolumeFile::EitherIndexFile(const Runs& stored, const Runs& now)
{
    const auto channelsOf = [](const Runs& runs, const AliasType& alias) {
        for (const auto& run : runs) {
            if (run.first == alias)
                return run.second.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        }
        return QStringList();
    };
    Runs either;
    const auto add = [&](const AliasType& alias) {
        if (HasAlias(either, alias))
            return;
        const QStringList inNow = channelsOf(now, alias);
        QStringList common;
        for (const QString& channel : channelsOf(stored, alias)) {
            if (inNow.contains(channel))
                common.append(channel);
        }
        either.append({alias, common.join(QLatin1Char(';'))});
    };
    for (const auto& run : stored)
        add(run.first);
    for (const auto& run : now)
        add(run.first);
    return either;
}

StoredVolumeFile::Node* StoredVolumeFile::Find(quint64 serial)
{
    for (Node& section : sections) {
        if (section.serial == serial)
            return &section;
        for (Node& slice : section.slices) {
            if (slice.serial == serial)
                return &slice;
        }
    }
    return nullptr;
}

QHash<quint64, const StoredVolumeFile::Node*> StoredVolumeFile::Index() const
{
    QHash<quint64, const Node*> index;
    for (const Node& section : sections) {
        index.insert(section.serial, &section);
        for (const Node& slice : section.slices)
            index.insert(slice.serial, &slice);
    }
    if (hasVolumeNode)
        index.insert(volumeNode.serial, &volumeNode);
    return index;
}

bool StoredVolumeFile::TakeSlice(quint64 serial, Node* taken)
{
    for (Node& section : sections) {
        for (int row = 0; row < section.slices.size(); ++row) {
            if (section.slices.at(row).serial == serial) {
                if (taken)
                    *taken = section.slices.takeAt(row);
                else
                    section.slices.removeAt(row);
                return true;
            }
        }
    }
    return false;
}

bool StoredVolumeFile::Remove(quint64 serial)
{
    for (int row = 0; row < sections.size(); ++row) {
        if (sections.at(row).serial == serial) {
            sections.removeAt(row);
            return true;
        }
    }
    return TakeSlice(serial, nullptr);
}
