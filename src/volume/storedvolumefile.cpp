/*
 * Turns a StoredVolumeFile into its XML volume document, and finds or takes out its section and
 * slice entries. Write emits the Volume element: name, channel and downsample entries, pipeline,
 * each section with its slices, the totals, then the volume-level summary. Node paths go through
 * WritePath, relative to the root. Document runs Write, and when the writer reports a failure it
 * calls Unholdable to name each text XML cannot hold and throws that appended to the caller's
 * `failure`. A RunsOf given by the caller replaces each node's run summary at write time. Find,
 * Index, TakeSlice and Remove look entries up by serial.
 */
#include "volume/storedvolumefile.h"

#include "volume/xmlnames.h"
#include "volume/xmltext.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Uses the "StoredVolumeFile" context, the same one the QT_TRANSLATE_NOOP field templates below
// are marked in, so Tr(field) finds their translations.
QString Tr(const char* text)
{
    return QCoreApplication::translate("StoredVolumeFile", text);
}

QString Quoted(const QString& text)
{
    return QLatin1Char('"') + XmlText::Visible(text) + QLatin1Char('"');
}

// "a", "a and b", "a, b and c".
QString Listed(const QStringList& items)
{
    // With no item the join gives an empty string, and with one item it gives that item. Example:
    // {"a","b","c"} joins its first two as "a, b", and "%1 and %2" then gives "a, b and c".
    if (items.size() < 2)
        return items.join(QString());
    return Tr("%1 and %2").arg(items.mid(0, items.size() - 1).join(QLatin1String(", ")), items.last());
}

// Names each text of `node` that XML cannot hold into `found`; `words` name
// the node ("the section "0001"").
void AddUnholdable(const StoredVolumeFile::Node& node, const QString& words, bool named, QStringList& found)
{
    // Each field string is both the translation key and the template: %1 is the quoted text and %2
    // is `words`. A message is added only when the text holds a character XML cannot hold.
    const auto look = [&found, &words](const QString& text, const char* field) {
        if (XmlText::UnholdableAt(text) >= 0)
            found.append(Tr(field).arg(Quoted(text), words));
    };
    // The name is checked only when `named`. The volume-level node is passed false, and Write
    // never writes a name for it. The name is not quoted here because `words` already quotes it.
    if (named && XmlText::UnholdableAt(node.name) >= 0)
        found.append(Tr("the name of %1").arg(words));
    look(node.path, QT_TRANSLATE_NOOP("StoredVolumeFile", "the index file %1 of %2"));
    look(node.formerPath, QT_TRANSLATE_NOOP("StoredVolumeFile", "the former index file %1 of %2"));
    look(node.formerName, QT_TRANSLATE_NOOP("StoredVolumeFile", "the former name %1 of %2"));
    look(node.control, QT_TRANSLATE_NOOP("StoredVolumeFile", "the control section %1 of %2"));
    // The channel keys are walked in the same SortedKeys order that WriteSummary writes them in.
    for (const QString& channel : SortedKeys(node.validDirectories)) {
        look(channel, QT_TRANSLATE_NOOP("StoredVolumeFile", "the channel directory %1 of %2"));
        for (const QString& downsample : node.validDirectories.value(channel))
            look(downsample, QT_TRANSLATE_NOOP("StoredVolumeFile", "the downsample directory %1 of %2"));
    }
    // Only each run's channel string is checked, not its alias.
    for (const auto& run : node.runs)
        look(run.second, QT_TRANSLATE_NOOP("StoredVolumeFile", "the channels %1 of a run of %2"));
}

// An empty std::function falls back to the node's own runs.
StoredVolumeFile::Runs RunsFor(const StoredVolumeFile::Node& node, const StoredVolumeFile::RunsOf& runsOf)
{
    return runsOf ? runsOf(node) : node.runs;
}

// Whether `path` is a relative path as QDir::cleanPath leaves it: parts
// that are names, neither empty nor "." or "..".
bool IsCleanRelative(QStringView path)
{
    // An empty path is not taken as clean, so WritePath hands it to relativeFilePath.
    if (path.isEmpty())
        return false;
    // tokenize yields an empty part for a leading, trailing or doubled slash. Example: "a//b" and
    // "/a" fail, while "a/b" passes.
    for (const QStringView part : path.tokenize(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The attribute `name` naming `path` relative to the root whose clean
// absolute path is `cleanRoot`, as QDir::relativeFilePath gives it. A volume
// file names the path of every node, and that call resolves the root and
// cleans both paths anew for each: a clean path below the root is cut by its
// text instead.
void WritePath(XmlText& writer, const QString& name, const QString& cleanRoot, const QString& path)
{
    // `prefix` is the root's length plus its separating slash. A root that already ends in '/',
    // such as "/", adds nothing. Example: cleanRoot "/v" gives prefix 3. "/v/s1/index.xml" has '/'
    // at index 2 and a clean rest, so "s1/index.xml" is written. "/vx/a" fails because index 2 is
    // 'x'.
    const qsizetype prefix = cleanRoot.size() + (cleanRoot.endsWith(QLatin1Char('/')) ? 0 : 1);
    if (path.size() > prefix && path.startsWith(cleanRoot) && path.at(prefix - 1) == QLatin1Char('/')
        && IsCleanRelative(QStringView(path).sliced(prefix))) {
        writer.Attribute(name, QStringView(path).sliced(prefix));
        return;
    }
    // A path outside the root, an unclean path, or the root itself goes through
    // QDir::relativeFilePath, which may give ".." parts.
    writer.Attribute(name, QDir(cleanRoot).relativeFilePath(path));
}

void WriteNodeAttributes(XmlText& writer, const QString& cleanRoot, const StoredVolumeFile::Node& node)
{
    // Sections and slices both start with name and path. A section adds its control before any
    // former path.
    writer.Attribute(QStringLiteral("name"), node.name);
    WritePath(writer, QStringLiteral("path"), cleanRoot, node.path);
}

void WriteFormerPath(XmlText& writer, const QString& cleanRoot, const StoredVolumeFile::Node& node)
{
    // The former path and name are written only while they are set, so a finished rename leaves
    // neither attribute.
    if (!node.formerPath.isEmpty())
        WritePath(writer, QStringLiteral("formerPath"), cleanRoot, node.formerPath);
    if (!node.formerName.isEmpty())
        writer.Attribute(QStringLiteral("formerName"), node.formerName);
}

} // namespace

// Writes one ValidDirectories element per channel with its downsamples joined by ';', then one
// Tool element per run in list order. Runs with the same alias are written as given.
void StoredVolumeFile::WriteSummary(XmlText& writer, const QHash<QString, QStringList>& validDirectories,
                                    const Runs& runs)
{
    for (const QString& channel : SortedKeys(validDirectories)) {
        writer.EmptyElement(QStringLiteral("ValidDirectories"));
        writer.Attribute(QStringLiteral("channel"), channel);
        writer.Attribute(QStringLiteral("downsamples"), validDirectories.value(channel).join(QLatin1Char(';')));
    }
    for (const auto& run : runs) {
        writer.EmptyElement(QStringLiteral("Tool"));
        writer.Attribute(QStringLiteral("id"), run.first.Id());
        writer.Attribute(QStringLiteral("type"), run.first.Type());
        writer.Attribute(QStringLiteral("channels"), run.second);
    }
}

void StoredVolumeFile::WriteSection(XmlText& writer, const QDir& root, const Node& section,
                                    const RunsOf& runsOf)
{
    // The root is cleaned once for the whole section, so WritePath can compare each node's path by
    // its text.
    const QString cleanRoot = QDir::cleanPath(root.absolutePath());
    writer.StartElement(QStringLiteral("Section"));
    WriteNodeAttributes(writer, cleanRoot, section);
    writer.Attribute(QStringLiteral("control"), section.control);
    WriteFormerPath(writer, cleanRoot, section);
    WriteSummary(writer, section.validDirectories, RunsFor(section, runsOf));
    for (const Node& slice : section.slices) {
        // Each Slice element is nested inside the Section, which is closed only after the last
        // slice.
        writer.StartElement(QStringLiteral("Slice"));
        WriteNodeAttributes(writer, cleanRoot, slice);
        WriteFormerPath(writer, cleanRoot, slice);
        WriteSummary(writer, slice.validDirectories, RunsFor(slice, runsOf));
        writer.EndElement();
    }
    writer.EndElement();
}

void StoredVolumeFile::Write(XmlText& writer, const QDir& root, const RunsOf& runsOf) const
{
    writer.StartElement(QStringLiteral("Volume"));
    writer.TextElement(QStringLiteral("Name"), name);
    // The "enabled" attribute is written only when true. A disabled entry carries its text alone.
    const auto writeEntries = [&writer](const QString& element, const QList<Entry>& entries) {
        for (const Entry& entry : entries) {
            writer.StartElement(element);
            if (entry.enabled)
                writer.Attribute(QStringLiteral("enabled"), QStringLiteral("true"));
            writer.Characters(entry.text);
            writer.EndElement();
        }
    };
    writeEntries(QStringLiteral("Channel"), channels);
    writeEntries(QStringLiteral("Downsample"), downsamples);
    // The pipeline takes QDir::relativeFilePath directly, without WritePath's cut by text.
    writer.TextElement(QStringLiteral("Pipeline"), root.relativeFilePath(pipeline));
    for (const Node& section : sections)
        WriteSection(writer, root, section, runsOf);
    // Written with 6 significant digits. Example: 1234567.0 becomes "1.23457e+06".
    writer.TextElement(QStringLiteral("TotalRuntime"), QString::number(totalRuntime, 'g', 6));
    writer.TextElement(QStringLiteral("TotalRuns"), QString::number(totalRuns));
    // The volume-level summary has no wrapping element of its own. Its ValidDirectories and Tool
    // elements sit directly in Volume, after TotalRuns.
    if (hasVolumeNode)
        WriteSummary(writer, volumeNode.validDirectories, RunsFor(volumeNode, runsOf));
    writer.EndElement();
}

QByteArray StoredVolumeFile::Document(const QDir& root, const RunsOf& runsOf, qsizetype expectedSize,
                                      const QString& failure) const
{
    XmlText writer(expectedSize);
    Write(writer, root, runsOf);
    // The document's own reason names no text; the user has to find the
    // one to rename, whose character may not even show.
    const QStringList unholdable = writer.Failed() ? Unholdable() : QStringList();
    // Unholdable is walked only after the writer has failed. When it finds nothing, control falls
    // through to writer.Document with `failure`.
    if (unholdable.size() == 1) {
        throw failure
            + Tr("%1 holds a character that an XML file cannot hold, shown here by its code after \\u.  Rename it, "
                 "then save again.")
                  .arg(unholdable.first());
    }
    // With several texts, Listed joins their descriptions into one sentence.
    if (!unholdable.isEmpty()) {
        throw failure
            + Tr("%1 hold characters that an XML file cannot hold, shown here by their codes after \\u.  Rename "
                 "each, then save again.")
                  .arg(Listed(unholdable));
    }
    return writer.Document(failure);
}

// Messages follow the file's order: the volume's name, channels, downsamples, pipeline, each
// section followed by its slices, and then the volume-level node.
QStringList StoredVolumeFile::Unholdable() const
{
    QStringList found;
    if (XmlText::UnholdableAt(name) >= 0)
        found.append(Tr("the volume's name %1").arg(Quoted(name)));
    for (const Entry& channel : channels) {
        if (XmlText::UnholdableAt(channel.text) >= 0)
            found.append(Tr("the channel %1").arg(Quoted(channel.text)));
    }
    for (const Entry& downsample : downsamples) {
        if (XmlText::UnholdableAt(downsample.text) >= 0)
            found.append(Tr("the downsample %1").arg(Quoted(downsample.text)));
    }
    if (XmlText::UnholdableAt(pipeline) >= 0)
        found.append(Tr("the pipeline file %1").arg(Quoted(pipeline)));
    for (const Node& section : sections) {
        // The section's words are reused inside each of its slices' words. Example: "the slice
        // "s2" of the section "0001"".
        const QString sectionWords = Tr("the section %1").arg(Quoted(section.name));
        AddUnholdable(section, sectionWords, true, found);
        for (const Node& slice : section.slices)
            AddUnholdable(slice, Tr("the slice %1 of %2").arg(Quoted(slice.name), sectionWords), true, found);
    }
    if (hasVolumeNode)
        AddUnholdable(volumeNode, Tr("the volume"), false, found);
    return found;
}

bool StoredVolumeFile::HasAlias(const Runs& runs, const AliasType& alias)
{
    // Only the alias is compared; the channels of a run play no part.
    return std::any_of(runs.cbegin(), runs.cend(), [&alias](const auto& run) { return run.first == alias; });
}

// Example: stored [(A,"c1;c2")] and now [(A,"c2;c3"),(B,"c1")] give [(A,"c2"),(B,"")]. A keeps
// only c2, which both lists name, and B, absent from stored, keeps no channel. Stored's aliases
// come first, then the new ones of now.
StoredVolumeFile::Runs StoredVolumeFile::EitherIndexFile(const Runs& stored, const Runs& now)
{
    // Only the first run of an alias counts, and empty parts are skipped, so "c1;;c2" gives two
    // channels.
    const auto channelsOf = [](const Runs& runs, const AliasType& alias) {
        for (const auto& run : runs) {
            if (run.first == alias)
                return run.second.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        }
        return QStringList();
    };
    Runs either;
    const auto add = [&](const AliasType& alias) {
        // An alias appearing again, in either list, is added only once.
        if (HasAlias(either, alias))
            return;
        const QStringList inNow = channelsOf(now, alias);
        QStringList common;
        for (const QString& channel : channelsOf(stored, alias)) {
            if (inNow.contains(channel))
                common.append(channel);
        }
        // An alias with no channel in common is still listed with an empty channel string, so
        // HasAlias still finds it.
        either.append({alias, common.join(QLatin1Char(';'))});
    };
    for (const auto& run : stored)
        add(run.first);
    for (const auto& run : now)
        add(run.first);
    return either;
}

// Each section is checked before its slices, and the first match wins. The volume-level node is
// not searched, so its serial gives null.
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

// Insert overwrites, so with a repeated serial the later entry wins, and the volume-level node,
// inserted last, wins over everything. The pointers stay valid only until the lists change.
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

// Only slices are searched, so a section's serial gives false.
bool StoredVolumeFile::TakeSlice(quint64 serial, Node* taken)
{
    for (Node& section : sections) {
        for (int row = 0; row < section.slices.size(); ++row) {
            if (section.slices.at(row).serial == serial) {
                // takeAt moves the entry out to the caller, while removeAt simply drops it when no
                // `taken` is given.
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

// Sections are searched first. Taking out a section drops its slices, which are held inside its
// Node.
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
