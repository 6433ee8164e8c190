// A volume node's own index file, its lazy reading, and the summary of the
// node that the volume file carries.
#include "door/filebatch.h"
#include "door/filedoor.h"
#include "volume/errorstring.h"
#include "door/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/xmlnames.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "door/workerthreads.h"
#include "workbench/reportboundary.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

QMutex& LoadMutex()
{
    static QMutex mutex;
    return mutex;
}

QString Tr(const char* text)
{
    return QCoreApplication::translate("VolumeIndex", text);
}

// Reads a decimal attribute; false when it is missing or not a number.
bool ReadInt(const QXmlStreamAttributes& attributes, const char* name, int* value)
{
    bool ok = false;
    *value = attributes.value(QLatin1String(name)).toString().toInt(&ok);
    return ok;
}

// What makes two outputs of one list the same output.
QString OutputKey(const ToolData& output)
{
    return output.type + QChar(0) + output.name + QChar(0) + output.toString();
}

QSet<QString> OutputKeys(const QList<ToolData>& outputs)
{
    QSet<QString> keys;
    keys.reserve(outputs.size());
    for (const ToolData& output : outputs)
        keys.insert(OutputKey(output));
    return keys;
}

// Index files naming runs their volume file does not list are told of
// together, in one report after the reads that met them, once for each
// opening of a volume: what later reads of it find is the same story.
struct UnlistedNotice
{
    QMutex mutex;
    QStringList pending;
    bool told = false;
};

UnlistedNotice& Notice()
{
    static UnlistedNotice notice;
    return notice;
}

void TellUnlistedRuns(const QString& path)
{
    UnlistedNotice& notice = Notice();
    QMutexLocker locker(&notice.mutex);
    if (notice.told)
        return;
    notice.pending.append(QDir::toNativeSeparators(path));
    if (notice.pending.size() > 1)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&notice]() {
            QStringList paths;
            {
                QMutexLocker locker(&notice.mutex);
                paths.swap(notice.pending);
                notice.told = true;
            }
            ReportBoundary::Deliver(
                Tr("These index files hold runs that the open volume file does not list, recorded through another "
                   "volume file that shares them.  They were read with the runs this file lists; the others stay in "
                   "the files, unseen here:\n%1")
                    .arg(paths.join(QLatin1Char('\n'))));
        },
        Qt::QueuedConnection);
}

// Whether anything stands at `path`, links followed, as QFile::exists
// tells it.
bool Exists(const QString& path)
{
    struct stat status {};
    return FileDoor::StatusOf(path, &status);
}

// `path` absolute and clean, as QFileInfo makes it; the path of a node's
// index file mostly is already, which is quickly told.
QString CleanAbsolute(const QString& path)
{
    if (QDir::isAbsolutePath(path) && !path.contains(QLatin1String("/.")) && !path.contains(QLatin1String("//")))
        return path;
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// The directory of the clean absolute path `file`, as QFileInfo's absolute
// path gives it.
QString DirectoryOf(const QString& file)
{
    return file.left(qMax<qsizetype>(file.lastIndexOf(QLatin1Char('/')), 1));
}

// A directory of the node relative to the root; empty for the root itself.
QString RelativeDir(const QDir& root, const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QString relative = root.relativeFilePath(path);
    return relative == QLatin1String(".") ? QString() : relative;
}

} // namespace

bool VolumeIndex::NeedsSaving() const
{
    if (readProblem.isEmpty() && (modified || (loaded && !committed)))
        return true;
    if (indexType != SECTION && indexType != SLICE)
        return false;
    // A volume file naming an index file that is not there would not open
    // whole; what the node holds is written anew in its directory.
    return !(filesSeen.looked ? filesSeen.indexFile : Exists(savePath));
}

bool VolumeIndex::DirectoryGone() const
{
    if (filesSeen.looked)
        return !filesSeen.directory;
    return !savePath.isEmpty() && !FileDoor::IsDirectory(DirectoryOf(CleanAbsolute(savePath)));
}

void VolumeIndex::LookAtFiles(const QList<VolumeIndex*>& nodes)
{
    // Copies for the threads, whose results land each in its own place.
    std::vector<QString> paths;
    paths.reserve(nodes.size());
    for (const VolumeIndex* node : nodes)
        paths.push_back(node->savePath);
    std::vector<FilesSeen> seen(paths.size());
    const auto look = [&paths, &seen](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const QString& path = paths[i];
            FilesSeen& files = seen[i];
            files.looked = true;
            files.indexFile = Exists(path);
            if (path.isEmpty()) {
                files.directory = true;
                continue;
            }
            // A file found at a clean absolute path lies in a directory
            // there; a directory is looked at only for a file not found.
            const QString file = CleanAbsolute(path);
            files.directory = (files.indexFile && file == path) || FileDoor::IsDirectory(DirectoryOf(file));
        }
    };
    {
        const int threads = qBound(1, QThread::idealThreadCount(), 4);
        const std::size_t chunk = std::max<std::size_t>(256, paths.size() / std::size_t(threads * 4) + 1);
        WorkerThreads workers(threads);
        for (std::size_t first = 0; first < paths.size(); first += chunk)
            workers.Start([&look, first, end = std::min(paths.size(), first + chunk)]() { look(first, end); });
    }
    for (qsizetype i = 0; i < nodes.size(); ++i)
        nodes.at(i)->filesSeen = seen[std::size_t(i)];
}

void VolumeIndex::Save(FileDoor::Batch* batch)
{
    if (savePath.isEmpty())
        throw NoDirectoryText();
    if (!NeedsSaving())
        return;
    const QDir root = batch ? batch->Root() : MainVolume()->VolumeDir();
    if (indexType == SECTION) {
        const QString dir = QFileInfo(savePath).absolutePath();
        try {
            FileDoor::MakeDirectory(root, dir);
        } catch (const QString& reason) {
            throw Tr("Could not generate section xml: %1").arg(reason);
        }
    }
    EnsureLoaded();
    if (!readProblem.isEmpty())
        return;
    KeepOtherFilesRuns();
    const QList<ToolRun> written = RunsToWrite();
    indexRunsMark = RunsMark(written);

    // Made from copies of what the node holds: a batch makes the document on
    // a worker while this thread goes on to the next node.
    const auto write = [rootPath = root.absolutePath(), path = savePath,
                        element = indexType == SLICE ? QStringLiteral("Slice") : QStringLiteral("Section"),
                        indexDir = mosaicDir, volumeDir = rootDir, imageDirs = imageDirs,
                        runs = written](QXmlStreamWriter& writer) {
        const QDir root(rootPath);
        // A link in the file's place that leads out of the root is refused
        // with its reason; the door refuses links on the way.
        PathGuard::Confine(root, path);
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        writer.writeStartElement(element);
        writer.writeTextElement(QStringLiteral("IndexDir"), RelativeDir(root, indexDir));
        writer.writeTextElement(QStringLiteral("VolumeDir"), RelativeDir(root, volumeDir));
        writer.writeStartElement(QStringLiteral("ImageDirs"));
        for (const QString& channel : SortedKeys(imageDirs)) {
            writer.writeStartElement(QStringLiteral("Channel"));
            writer.writeAttribute(QStringLiteral("name"), channel);
            const QHash<QString, QString>& downsamples = imageDirs[channel];
            for (const QString& downsample : SortedKeys(downsamples)) {
                writer.writeStartElement(QStringLiteral("Downsample"));
                writer.writeAttribute(QStringLiteral("name"), downsample);
                writer.writeCharacters(root.relativeFilePath(downsamples.value(downsample)));
                writer.writeEndElement();
            }
            writer.writeEndElement();
        }
        writer.writeEndElement();
        WriteToolsRun(runs, writer);
        writer.writeEndElement();
        writer.writeEndDocument();
    };
    const QString file = QDir::toNativeSeparators(savePath);
    if (batch) {
        // Among many files, the report names the node whose file failed.
        const QString failure = indexType == VOLUME
                                    ? Tr("Cannot open file: %1: ").arg(file)
                                    : Tr("Cannot open file: %1, the index file of %2: ").arg(file, name);
        batch->AddXml(Volume::INDEX_STAGE, savePath, failure, write);
        return;
    }
    FileDoor::WriteXml(root, savePath, Tr("Cannot open file: %1: ").arg(file), write);
    modified = false;
}

void VolumeIndex::TellUnlistedRunsAgain()
{
    UnlistedNotice& notice = Notice();
    QMutexLocker locker(&notice.mutex);
    notice.told = false;
}

void VolumeIndex::KeepOtherFilesRuns()
{
    // What this window knows of the file: whether it is as last read or
    // written here, and the runs the read kept aside.
    const bool asKnown = IndexFileAsKnown();
    const QList<ToolRun> keptBefore = unlistedRuns;
    QList<ToolRun> others;
    if (!OtherFilesRuns(others))
        return;
    unlistedRuns.clear();
    for (const ToolRun& run : std::as_const(others)) {
        // A run of a tool that this window ran here and has not saved, where
        // the file holds another volume file's run of it (saved since this
        // window read the file, or kept aside when it did): one file holds
        // one run of a tool per node, and what only the other's names would
        // be named by nothing. A run this window wrote or adopted itself is
        // its own.
        const bool ranHere = run.aliasType != AliasType(0, 0) && IndexOf(run.aliasType) >= 0;
        const bool othersRun =
            !asKnown || std::any_of(keptBefore.cbegin(), keptBefore.cend(),
                                    [&run](const ToolRun& kept) { return kept.aliasType == run.aliasType; });
        if (ranHere && othersRun) {
            throw Tr("Nothing was written: the index file %1 holds a run of %2 on %3, saved there through another "
                     "volume file of this volume (perhaps in another window), and this window's own run of %2 "
                     "there, not saved, would take its place.  Open the volume again to see what it holds now "
                     "(this window's unsaved changes are then dropped).")
                .arg(QDir::toNativeSeparators(savePath), RunName(run.aliasType), name);
        }
        if (!ranHere)
            unlistedRuns.append(run);
    }
}

bool VolumeIndex::OtherFilesRuns(QList<ToolRun>& runs) const
{
    if (!FileDoor::IsRegular(savePath))
        return false;
    // Read into a copy that holds no run: every run of the file is then one
    // kept aside, whatever memory holds.
    VolumeIndex onDisk(indexType);
    onDisk.TakeStateOf(*this);
    onDisk.toolsRun.clear();
    onDisk.everLoaded = true;
    try {
        if (!onDisk.Read(savePath).isEmpty())
            return false;
    } catch (const QString&) {
        // Not readable now: what was read before stays as it is.
        return false;
    }
    // The runs this node's volume file lists are this window's own; one it
    // lists that memory no longer holds was taken here (cleaned), unless
    // memory keeps it aside: a clean took it out of this volume file only,
    // since another one lists it too.
    runs.clear();
    for (const ToolRun& run : std::as_const(onDisk.unlistedRuns)) {
        if (!StoredVolumeFile::HasAlias(storedRuns, run.aliasType) || unlistedRuns.contains(run))
            runs.append(run);
    }
    return true;
}

QList<ToolRun> VolumeIndex::RunsToWrite() const
{
    // The runs kept aside follow the node's own; one the node has since
    // recorded itself is written as the node holds it.
    QList<ToolRun> runs = toolsRun;
    for (const ToolRun& run : std::as_const(unlistedRuns)) {
        if (IndexOf(run.aliasType) < 0)
            runs.append(run);
    }
    return runs;
}

QByteArray VolumeIndex::RunsMark(const QList<ToolRun>& runs)
{
    // Each part carries its kind and length, so that no two lists of runs
    // give the same stream.
    QCryptographicHash digest(QCryptographicHash::Sha1);
    const auto add = [&digest](char kind, const QString& text) {
        const QByteArray bytes = text.toUtf8();
        digest.addData(QByteArrayView(&kind, 1));
        digest.addData(QByteArray::number(bytes.size()) + ':');
        digest.addData(bytes);
    };
    for (const ToolRun& run : runs) {
        add('T', QString::number(run.aliasType.Word()));
        for (const QString& channel : SortedKeys(run.outputValues)) {
            const QList<ToolData>& outputs = run.outputValues[channel];
            if (outputs.isEmpty())
                continue;
            add('C', channel);
            for (const ToolData& output : outputs)
                add(VorlPath::IsPath(output.value) ? 'P' : 'V', OutputKey(output));
        }
    }
    return digest.result();
}

bool VolumeIndex::IndexFileAsKnown() const
{
    if (indexRunsMark.isEmpty())
        return true;
    if (!FileDoor::IsRegular(savePath))
        return false;
    VolumeIndex onDisk(indexType);
    try {
        return onDisk.Read(savePath).isEmpty() && onDisk.indexRunsMark == indexRunsMark;
    } catch (const QString&) {
        // What cannot be read now is not written over either.
        return false;
    }
}

void VolumeIndex::WriteToolsRun(const QList<ToolRun>& runs, QXmlStreamWriter& writer)
{
    for (const ToolRun& run : runs) {
        writer.writeStartElement(QStringLiteral("Tool"));
        writer.writeAttribute(QStringLiteral("id"), QString::number(run.aliasType.Id()));
        writer.writeAttribute(QStringLiteral("type"), QString::number(run.aliasType.Type()));
        for (const QString& channel : SortedKeys(run.outputValues)) {
            const QList<ToolData>& outputs = run.outputValues[channel];
            if (outputs.isEmpty())
                continue;
            writer.writeStartElement(QStringLiteral("Channel"));
            writer.writeAttribute(QStringLiteral("name"), channel);
            for (const ToolData& output : outputs)
                output.WriteXml(writer);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
}

void VolumeIndex::Load(UnlistedRuns unlisted)
{
    if (savePath.isEmpty() || !QFile::exists(savePath))
        return;
    const bool toldBefore = !unlistedRuns.isEmpty();
    const QString strayToldBefore = strayDirectories;
    const QString problem = Read(savePath);
    if (!problem.isEmpty()) {
        // Malformed XML throws nothing: the node stays unread, and its problem
        // is reported once, after the operation that met it.
        if (problem != readProblem) {
            readProblem = problem;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [problem]() { ReportBoundary::Deliver(problem); },
                Qt::QueuedConnection);
        }
        return;
    }
    readProblem.clear();
    loaded = true;
    everLoaded = true;
    if (!strayDirectories.isEmpty() && strayDirectories != strayToldBefore) {
        // Told once for what the file says, after the operation that read it.
        const QString text =
            Tr("The index file %1  A node's files are read, written and removed only in the directory the volume "
               "gives it: %2 is run, cleaned and restored there, and the next save writes that into its index file.")
                .arg(strayDirectories, name);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [text]() { ReportBoundary::Deliver(text); }, Qt::QueuedConnection);
    }
    KeepRecordedChannels();
    if (unlisted == ADOPT_UNLISTED) {
        const QList<ToolRun> adopted = std::exchange(unlistedRuns, {});
        for (const ToolRun& run : adopted)
            RecordRun(run.aliasType, run.outputValues);
    } else if (unlisted == TELL_UNLISTED && !unlistedRuns.isEmpty() && !toldBefore) {
        TellUnlistedRuns(savePath);
    }
}

QString VolumeIndex::Read(const QString& path)
{
    QFile file(path);
    const QString openProblem = FileDoor::OpenRegular(file, QIODevice::ReadOnly | QIODevice::Text);
    if (!openProblem.isEmpty())
        throw Tr("Cannot open file: ") + openProblem;
    return ReadFrom(file, path);
}

QString VolumeIndex::ReadDocument(const QByteArray& document, const QString& path)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    return ReadFrom(buffer, path);
}

QString VolumeIndex::ReadFrom(QIODevice& file, const QString& path)
{
    const QDir root = MainVolume()->VolumeDir();

    // The run being read: one of the node's own, or one the volume file does
    // not list for the node, kept aside.
    ToolRun* currentRun = nullptr;
    QString currentChannel;
    bool channelSeen = false;
    // The outputs of each list met so far, by what makes two outputs the
    // same: a look-up per output keeps a read linear in the file's size.
    QHash<QPair<quint32, QString>, QSet<QString>> present;
    const bool reread = everLoaded;
    // The file is the only record of the runs kept aside: they are read anew.
    unlistedRuns.clear();
    // The runs as the file holds them, for its mark.
    QList<ToolRun> asRead;
    // The directories the file names, compared with those the volume gives.
    QString namedIndexDir;
    QString namedVolumeDir;
    const auto runOf = [this](AliasType alias) -> ToolRun* {
        const int own = IndexOf(alias);
        if (own >= 0)
            return &toolsRun[own];
        for (ToolRun& run : unlistedRuns) {
            if (run.aliasType == alias)
                return &run;
        }
        unlistedRuns.append(ToolRun(alias, {}, indexType == SECTION));
        return &unlistedRuns.last();
    };

    QXmlStreamReader reader(&file);
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString element = LowerName(reader);
            const QXmlStreamAttributes attributes = reader.attributes();
            if (element == QLatin1String("tool")) {
                int id = 0;
                int type = 0;
                currentRun = ReadInt(attributes, "id", &id) && ReadInt(attributes, "type", &type)
                                 ? runOf(AliasType(type, id))
                                 : nullptr;
                asRead.append(ToolRun(currentRun ? currentRun->aliasType : AliasType(), {}, false));
            } else if (element == QLatin1String("channel")) {
                if (!currentRun)
                    throw ErrorString(nullptr, INVALID_XML_SLICE);
                currentChannel = attributes.value(QLatin1String("name")).toString();
                channelSeen = true;
            } else if (element == QLatin1String("path") || element == QLatin1String("value")) {
                if (!currentRun || !channelSeen)
                    throw ErrorString(nullptr, INVALID_XML_SLICE);
                ToolData output;
                if (attributes.hasAttribute(QLatin1String("type")))
                    output.type = attributes.value(QLatin1String("type")).toString();
                if (attributes.hasAttribute(QLatin1String("name")))
                    output.name = attributes.value(QLatin1String("name")).toString();
                const QString text = reader.readElementText();
                if (element == QLatin1String("path")) {
                    QString tag;
                    GetTag(tag, text);
                    PathGuard::CheckRelative(text.mid(tag.size()));
                    output.value = QVariant::fromValue(VorlPath{text});
                } else {
                    output.value = text;
                }
                asRead.last().outputValues[currentChannel].append(output);
                QList<ToolData>& list = currentRun->outputValues[currentChannel];
                const QPair<quint32, QString> listKey(currentRun->aliasType.Word(), currentChannel);
                auto seen = present.find(listKey);
                if (seen == present.end()) {
                    // A re-read replaces the lists it meets instead of
                    // appending twice.
                    if (reread)
                        list.clear();
                    seen = present.insert(listKey, OutputKeys(list));
                }
                // Outputs recorded in memory before the first read are kept
                // once: the file's copy of the same output is not added again.
                const QString key = OutputKey(output);
                if (!seen->contains(key)) {
                    seen->insert(key);
                    list.append(output);
                }
            } else if (element == QLatin1String("indexdir")) {
                namedIndexDir = QDir::cleanPath(root.absoluteFilePath(reader.readElementText()));
            } else if (element == QLatin1String("volumedir")) {
                namedVolumeDir = QDir::cleanPath(root.absoluteFilePath(reader.readElementText()));
            } else if (element == QLatin1String("imagedirs")) {
                ReadImageDirs(reader);
            } else if (element == QLatin1String("validdirectories")) {
                ReadValidDirectories(reader);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const QString element = LowerName(reader);
            if (element == QLatin1String("tool"))
                currentRun = nullptr;
            else if (element == QLatin1String("channel"))
                currentChannel.clear();
        }
    }
    if (reader.hasError()) {
        return Tr("Could not read %1: %2 (line %3, column %4).")
            .arg(path, reader.errorString())
            .arg(reader.lineNumber())
            .arg(reader.columnNumber());
    }
    indexRunsMark = RunsMark(asRead);
    TakeOwnDirectories(root.absolutePath(), path, namedIndexDir, namedVolumeDir);
    return QString();
}

void VolumeIndex::TakeOwnDirectories(const QString& root, const QString& path, const QString& namedIndexDir,
                                     const QString& namedVolumeDir)
{
    strayDirectories.clear();
    if (savePath.isEmpty())
        return;
    // Whoever may write an index file could name any directory of the root
    // there, another node's too, and what the node cleans, reruns and
    // restores would then reach that node's files. The node's directory is
    // the one its index file lies in, where the volume file places it (its
    // own, or its section's for a slice kept there), and its root the
    // volume's; a file naming others is not followed, and the next save
    // writes what the volume gives.
    const QString own = DirectoryOf(CleanAbsolute(savePath));
    QStringList stray;
    if (!namedIndexDir.isEmpty() && namedIndexDir != own) {
        if (!FileDoor::IsDirectory(namedIndexDir) && FileDoor::IsDirectory(own)) {
            // A section renamed with a slice in its own directory moves the
            // slice's index file before the file can say so: the directory
            // it names is gone, and its image directories moved along.
            mosaicDir = namedIndexDir;
            MoveDirectories(namedIndexDir, own);
        } else {
            stray.append(Tr("%1 as the directory of %2, which is %3")
                             .arg(QDir::toNativeSeparators(namedIndexDir), name, QDir::toNativeSeparators(own)));
        }
        modified = true;
    }
    if (!namedVolumeDir.isEmpty() && namedVolumeDir != root) {
        stray.append(Tr("%1 as the volume root, which is %2")
                         .arg(QDir::toNativeSeparators(namedVolumeDir), QDir::toNativeSeparators(root)));
        modified = true;
    }
    mosaicDir = own;
    rootDir = root;
    if (!stray.isEmpty())
        strayDirectories = Tr("%1 names %2.").arg(QDir::toNativeSeparators(path), stray.join(Tr(", and ")));
}

void VolumeIndex::KeepRecordedChannels()
{
    // An empty list is the volume file's word that the index file holds the
    // channel's outputs: a list the file did not fill names a run whose
    // outputs no file records (a save stopped between the two files, or an
    // older build's), which is not done. The record of the run stays, so
    // that the section's count of its slices' runs stays true.
    for (ToolRun& run : toolsRun) {
        for (auto channel = run.outputValues.begin(); channel != run.outputValues.end();) {
            if (channel.value().isEmpty())
                channel = run.outputValues.erase(channel);
            else
                ++channel;
        }
    }
    // The volume file is written again at the next save where it says
    // otherwise than the index file.
    if (committed && !SameRuns(SummaryRuns(), storedRuns))
        modified = true;
}

bool VolumeIndex::SameRuns(const StoredVolumeFile::Runs& a, const StoredVolumeFile::Runs& b)
{
    const auto keys = [](const StoredVolumeFile::Runs& runs) {
        QSet<QPair<quint32, QString>> set;
        for (const auto& run : runs)
            set.insert({run.first.Word(), run.second});
        return set;
    };
    return keys(a) == keys(b);
}

void VolumeIndex::MarkUnread()
{
    QMutexLocker locker(&LoadMutex());
    loaded = false;
    everLoaded = true;
}

void VolumeIndex::EnsureLoaded(UnlistedRuns unlisted)
{
    QMutexLocker locker(&LoadMutex());
    if (loaded)
        return;
    try {
        Load(unlisted);
    } catch (const QString& text) {
        // The file is left as it is; the text goes on to the caller.
        readProblem = text;
        throw;
    }
}

void VolumeIndex::ReadImageDirs(QXmlStreamReader& reader)
{
    const QDir root = MainVolume()->VolumeDir();
    QString channel;
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && IsElement(reader, "imagedirs"))
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString element = LowerName(reader);
        if (element == QLatin1String("channel")) {
            channel = reader.attributes().value(QLatin1String("name")).toString();
        } else if (element == QLatin1String("downsample")) {
            const QString downsample = reader.attributes().value(QLatin1String("name")).toString();
            imageDirs[channel][downsample] = PathGuard::Confine(root, reader.readElementText());
        }
    }
}

void VolumeIndex::ReadValidDirectories(QXmlStreamReader& reader)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    validDirectories.insert(attributes.value(QLatin1String("channel")).toString(),
                            attributes.value(QLatin1String("downsamples")).toString().split(QLatin1Char(';')));
}

StoredVolumeFile::Runs VolumeIndex::SummaryRuns(bool stored) const
{
    StoredVolumeFile::Runs runs;
    for (const ToolRun& run : std::as_const(toolsRun))
        runs.append({run.aliasType, SortedKeys(run.outputValues).join(QLatin1Char(';'))});
    if (stored) {
        for (const auto& run : storedRuns) {
            if (IndexOf(run.first) < 0)
                runs.append(run);
        }
    }
    return runs;
}

StoredVolumeFile::Node VolumeIndex::Summary(bool asStored) const
{
    StoredVolumeFile::Node node;
    node.serial = serial;
    node.name = name;
    node.path = savePath;
    node.validDirectories = validDirectories;
    // An unchanged node names what the file on disk names for it already.
    const bool unchanged = committed && !modified && readProblem.isEmpty();
    node.runs = asStored || unchanged ? storedRuns : SummaryRuns(!readProblem.isEmpty());
    return node;
}

void VolumeIndex::ReadToolSummary(QXmlStreamReader& reader)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    bool idOk = false;
    bool typeOk = false;
    const int id = attributes.value(QLatin1String("id")).toInt(&idOk);
    const int type = attributes.value(QLatin1String("type")).toInt(&typeOk);
    if (!idOk || !typeOk)
        return;
    const QStringView channelList = attributes.value(QLatin1String("channels"));
    storedRuns.append({AliasType(type, id), channelList.toString()});
    // Every node starts with the base run; its usual summary adds nothing.
    if (type == 0 && id == 0 && channelList.isEmpty() && IndexOf(AliasType(0, 0)) >= 0)
        return;
    // No channel listed: the run's channels, if any, are in the index file
    // alone, and none counts as done before it is read.
    ChannelOutputs outputs;
    for (const QStringView channel : channelList.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        outputs.insert(channel.toString(), {});
    RecordRun(AliasType(type, id), outputs);
}
