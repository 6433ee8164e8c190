/*
 * Decides, from file status and from reading XML, whether an entry a stopped rename or delete may
 * have left is provably a node's own. NotIndexFileOf vets one candidate index file, OutputsIn and
 * FilesIn turn an index document's tagged output paths into files under the node's directory, and
 * Inode records which regular file a path held. OtherVolumeFiles reads the root's other volume
 * files once, on the first query, into lists of named index files and listed runs that every query
 * then searches. Paths on both sides are compared after cleanPath, so callers must pass them in
 * the same absolute form.
 */
#include "volume/leftoverfiles.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "volume/volumeindex.h"
#include "volume/xmlnames.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

#include <sys/stat.h>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("LeftoverFiles", text);
}

const QString sectionSuffix = QStringLiteral("SectionXml");
const QString sliceSuffix = QStringLiteral("SliceXml");

QString Clean(const QString& path)
{
    return QDir::cleanPath(path);
}

} // namespace

QString LeftoverFiles::IndexSuffix(int type)
{
    // The inverse of TypeOfIndexFile for SECTION and SLICE: a path ending ".SectionXml" gives
    // SECTION, whose suffix is "SectionXml" again.
    return type == VolumeIndex::SECTION ? sectionSuffix : type == VolumeIndex::SLICE ? sliceSuffix : QString();
}

int LeftoverFiles::TypeOfIndexFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix == sectionSuffix ? VolumeIndex::SECTION : suffix == sliceSuffix ? VolumeIndex::SLICE : -1;
}

QString LeftoverFiles::NotIndexFileOf(const QDir& root, const QString& path, int type, const QStringList& directories)
{
    // lstat does not follow links, so a symbolic link at `path` fails the regular-file test
    // instead of being judged by its target.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return Tr("it is not there");
    if (!S_ISREG(status.st_mode))
        return Tr("it is not a regular file");
    if (status.st_nlink != 1)
        return Tr("it has another name too");
    const QString notOne = type == VolumeIndex::SECTION ? Tr("it does not read as the index file of a section there")
                                                        : Tr("it does not read as the index file of a slice there");
    QByteArray document;
    try {
        document = FileDoor::ReadAll(path);
    } catch (const QString&) {
        return notOne;
    }
    // The first start element must be the root named for `type`. After it, any indexdir whose
    // text, resolved against `root` and cleaned, equals a cleaned entry of `directories` sets
    // directoryNamed: root /v, text "a/../s1" gives /v/s1, which matches "/v/s1/". A reader error,
    // or no match by the end, gives notOne.
    QXmlStreamReader reader(document);
    bool rootSeen = false;
    bool directoryNamed = false;
    QStringList cleanDirectories;
    for (const QString& directory : directories)
        cleanDirectories.append(Clean(directory));
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!rootSeen) {
            rootSeen = true;
            if (!IsElement(reader, type == VolumeIndex::SECTION ? "section" : "slice"))
                return notOne;
        } else if (IsElement(reader, "indexdir")) {
            const QString text = reader.readElementText();
            directoryNamed = directoryNamed || cleanDirectories.contains(Clean(root.absoluteFilePath(text)));
        }
    }
    return reader.hasError() || !directoryNamed ? notOne : QString();
}

quint64 LeftoverFiles::Inode(const QString& path)
{
    struct stat status {};
    // 0 stands for a missing entry, a link or any other entry that is not a regular file.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_ino : 0;
}

QStringList LeftoverFiles::OutputsIn(const QByteArray& document)
{
    QStringList outputs;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        // Every path element counts, whichever element holds it, and its text is kept as written,
        // tag included.
        if (reader.readNext() == QXmlStreamReader::StartElement && IsElement(reader, "path"))
            outputs.append(reader.readElementText());
    }
    return outputs;
}

QSet<QString> LeftoverFiles::FilesIn(const QDir& root, const QString& directory, int type, const QStringList& outputs)
{
    const QString dir = Clean(directory);
    // IndexDir: serves both types, and each type adds its own tag. With dir /v/s1 and root /v,
    // "SectionDir:img/a.tif" gives /v/s1/img/a.tif and the untagged "s1/b.tif" gives /v/s1/b.tif.
    QStringList ownTags{QStringLiteral("IndexDir:")};
    if (type == VolumeIndex::SECTION)
        ownTags.append(QStringLiteral("SectionDir:"));
    else if (type == VolumeIndex::SLICE)
        ownTags.append(QStringLiteral("SliceDir:"));
    QSet<QString> files;
    for (const QString& output : outputs) {
        // A pattern or a placeholder names no one file.
        if (output.contains(QLatin1Char('*')) || output.contains(QLatin1Char('?')) || output.contains(QLatin1Char('%')))
            continue;
        QString base = root.absolutePath();
        QString rest = output;
        for (const QString& tag : std::as_const(ownTags)) {
            if (output.startsWith(tag)) {
                base = dir;
                rest = output.mid(tag.size());
            }
        }
        // Another tag names another node's directory.
        if (base != dir && output.contains(QLatin1Char(':')))
            continue;
        try {
            // A rest that CheckRelative refuses makes the output name no file.
            PathGuard::CheckRelative(rest);
        } catch (const QString&) {
            continue;
        }
        const QString file = Clean(base + QLatin1Char('/') + rest);
        // The directory itself is left out: only entries below it count.
        if (file != dir && PathGuard::Under(dir, file))
            files.insert(file);
    }
    return files;
}

LeftoverFiles::OtherVolumeFiles::OtherVolumeFiles(const QDir& root, const QString& except)
    : root(root), except(Clean(except))
{
}

void LeftoverFiles::OtherVolumeFiles::Read()
{
    // Set before reading, so a file that failed to read is not tried again on a later query.
    if (read)
        return;
    read = true;
    // Only volume files directly in the root, hidden ones included, in name order; `except` is
    // matched by cleaned path.
    const QStringList names = root.entryList({QStringLiteral("*.VorlXml")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        const QString path = Clean(root.absoluteFilePath(name));
        if (path == except)
            continue;
        QByteArray document;
        try {
            document = FileDoor::ReadAll(path);
        } catch (const QString&) {
            // What cannot be read does not open either.
            continue;
        }
        QXmlStreamReader reader(document);
        // The index files of the sections and slices open at this point,
        // innermost last; empty for one whose path is refused.
        QStringList open;
        // `open` follows the nesting: each section or slice start pushes an entry and its end pops
        // one. A tool element inside records its node's index file, its AliasType and this volume
        // file only when both id and type parse as integers and the innermost node's path was
        // accepted.
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            const bool node = IsElement(reader, "section") || IsElement(reader, "slice");
            if (token == QXmlStreamReader::EndElement && node && !open.isEmpty())
                open.removeLast();
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (IsElement(reader, "tool") && !open.isEmpty() && !open.last().isEmpty()) {
                bool idRead = false;
                bool typeRead = false;
                const int id = reader.attributes().value(QLatin1String("id")).toInt(&idRead);
                const int type = reader.attributes().value(QLatin1String("type")).toInt(&typeRead);
                if (idRead && typeRead)
                    listed.append({open.last(), AliasType(type, id), path});
            }
            if (!node)
                continue;
            open.append(QString());
            // A formerPath enters `named` as well, so a rename's old place counts as named; only
            // `path` becomes the node that later tools belong to.
            for (const char* attribute : {"path", "formerPath"}) {
                const QString relative = reader.attributes().value(QLatin1String(attribute)).toString();
                try {
                    PathGuard::CheckRelative(relative);
                } catch (const QString&) {
                    continue;
                }
                if (relative.isEmpty())
                    continue;
                named.append({Clean(root.absoluteFilePath(relative)), path});
                if (QLatin1String(attribute) == QLatin1String("path"))
                    open.last() = named.last().indexFile;
            }
        }
    }
}

bool LeftoverFiles::OtherVolumeFiles::Names(const QString& path)
{
    Read();
    const QString clean = Clean(path);
    return std::any_of(named.cbegin(), named.cend(), [&clean](const Named& each) { return each.indexFile == clean; });
}

bool LeftoverFiles::OtherVolumeFiles::LiveIn(const QString& directory, const QString& indexFile)
{
    Read();
    const QString dir = Clean(directory);
    for (const Named& each : std::as_const(named)) {
        // True also when `directory` lies inside another node's directory: an index file
        // /v/s1/s1.SectionXml makes /v/s1/old count, since /v/s1 holds it.
        if (each.indexFile != Clean(indexFile)
            && (PathGuard::Under(dir, each.indexFile) || PathGuard::Under(QFileInfo(each.indexFile).path(), dir)))
            return true;
    }
    return false;
}

QSet<QString> LeftoverFiles::OtherVolumeFiles::FilesIn(const QString& directory, const QString& indexFile)
{
    Read();
    const QString dir = Clean(directory);
    QSet<QString> files;
    for (const Named& each : std::as_const(named)) {
        // Each other node's index file under `directory` is added, then the files its outputs name
        // in its own directory; a suffix of neither type gives -1, which leaves only the IndexDir:
        // tag.
        if (each.indexFile == Clean(indexFile) || !PathGuard::Under(dir, each.indexFile))
            continue;
        files.insert(each.indexFile);
        try {
            files += LeftoverFiles::FilesIn(root, QFileInfo(each.indexFile).path(), TypeOfIndexFile(each.indexFile),
                                            OutputsIn(FileDoor::ReadAll(each.indexFile)));
        } catch (const QString&) {
            // An index file that cannot be read names nothing anyone reads.
        }
    }
    return files;
}

QString LeftoverFiles::OtherVolumeFiles::NamingIn(const QString& directory)
{
    Read();
    const QString dir = Clean(directory);
    for (const Named& each : std::as_const(named)) {
        // The first match wins: volume files in name order, then nodes in document order.
        if (PathGuard::Under(dir, each.indexFile))
            return each.volumeFile;
    }
    return QString();
}

QString LeftoverFiles::OtherVolumeFiles::ListingRun(const QString& indexFile, AliasType alias)
{
    Read();
    const QString clean = Clean(indexFile);
    for (const Listed& each : std::as_const(listed)) {
        // Matched on both the cleaned index file and the alias; the first volume file listing it
        // is returned.
        if (each.indexFile == clean && each.alias == alias)
            return each.volumeFile;
    }
    return QString();
}
