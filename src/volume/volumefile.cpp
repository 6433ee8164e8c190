// The volume file (".VorlXml"): starting, opening, saving and relocating a
// volume, the question before unsaved changes are lost, and recent volumes.
#include "internaltools/volumeimporter.h"
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolflag.h"
#include "door/filebatch.h"
#include "door/filedoor.h"
#include "door/confinedentries.h"
#include "volume/errorstring.h"
#include "volume/leftoverfiles.h"
#include "door/pathguard.h"
#include "door/rootlock.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "door/volumelock.h"
#include "volume/volume.h"
#include "door/workerthreads.h"
#include "volume/xmlnames.h"
#include "volume/xmltext.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QAction>
#include <QBuffer>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString pipelineFileName = QStringLiteral("VorlPipeline.xml");
const int recentLimit = 7;


// Moves the reader, on the start tag of an element `name` or anywhere inside
// it, to that element's end tag. Children are skipped whole, so a nested
// element of the same name does not end the skip.
void SkipToEndOf(QXmlStreamReader& reader, const char* name)
{
    if (reader.isStartElement() && IsElement(reader, name)) {
        reader.skipCurrentElement();
        return;
    }
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement())
            reader.skipCurrentElement();
        else if (reader.isEndElement() && IsElement(reader, name))
            return;
        reader.readNext();
    }
}

// The text of the token after an element's start tag.
QString NextText(QXmlStreamReader& reader)
{
    reader.readNext();
    return reader.isCharacters() ? reader.text().toString() : QString();
}

// Where a node's index file is. While a rename is half done, the node's
// directory may still stand under the former name, which "formerPath" names:
// then the node is read there under the name it had ("formerName"), whole as
// before the rename. Either way a stopped rename may have left an index file
// that no node names, under the name of the other side: in the directory
// read, named after the node's name on the other side.
struct IndexPlace
{
    QString path;
    ConfinedEntries::Type type = ConfinedEntries::MISSING;
    // The name the node keeps; empty: the one the file gives.
    QString name;
    QString leftover;
    QString otherName;
    // The node's directories on both sides of the rename.
    QStringList directories;
};

// The file the rename wrote or moved along beside `read`, when it differs.
QString RenameLeftover(const QString& read, const QString& other)
{
    const QString leftover = QFileInfo(read).absolutePath() + QLatin1Char('/') + QFileInfo(other).fileName();
    return leftover == read ? QString() : leftover;
}

IndexPlace FindIndexFile(const QXmlStreamAttributes& attributes, ConfinedEntries& entries)
{
    IndexPlace place;
    place.path = entries.ConfineRelative(attributes.value(QLatin1String("path")).toString(), &place.type);
    const QString former = attributes.value(QLatin1String("formerPath")).toString();
    if (former.isEmpty())
        return place;
    ConfinedEntries::Type formerType = ConfinedEntries::MISSING;
    QString formerPath;
    try {
        formerPath = entries.ConfineRelative(former, &formerType);
    } catch (const QString&) {
        // No rename leaves its node out of the volume: the node is read
        // where the file names it.
        return place;
    }
    const QString name = attributes.value(QLatin1String("name")).toString();
    const QString formerName = attributes.value(QLatin1String("formerName")).toString();
    place.directories = QStringList{QFileInfo(place.path).path(), QFileInfo(formerPath).path()};
    if (place.type != ConfinedEntries::MISSING || formerType == ConfinedEntries::MISSING) {
        place.leftover = RenameLeftover(place.path, formerPath);
        place.otherName = formerName.isEmpty() ? name : formerName;
        return place;
    }
    place.leftover = RenameLeftover(formerPath, place.path);
    place.otherName = name;
    place.path = formerPath;
    place.type = formerType;
    place.name = formerName;
    return place;
}

} // namespace

bool Volume::RefusedWhileToolsRun() const
{
    // Queued and running tasks hold this volume's nodes and pipeline steps.
    VorlGui* gui = VorlGui::GetInstance();
    return gui
           && gui->RefusedWhileTasksRun(
               tr("Cannot open new volume while tools are running.  Please cancel existing tools."));
}

void Volume::ThrowWhileToolsRun(const QString& text) const
{
    VorlGui* gui = VorlGui::GetInstance();
    if (gui && gui->HasTasks())
        throw text;
}

bool Volume::New(const QString& path)
{
    if (RefusedWhileToolsRun())
        return false;
    VorlGui* gui = VorlGui::GetInstance();
    QString directory = path;
    if (directory.isEmpty()) {
        directory = UserDialogs::GetExistingDirectory(gui, tr("Volume Root\nNote: All data will be copied here."),
                                                      lastDirHash.value(QStringLiteral("volume")).toString());
        if (directory.isEmpty())
            return true;
        lastDirHash.insert(QStringLiteral("volume"), directory);
    }
    const QFileInfo root(directory);
    if (!root.isDir())
        throw ErrorString(this, DIR_NOT_FOUND).arg(root.absoluteFilePath(), QString());

    const bool opened = Initialize(root);
    if (opened) {
        const QDir rootDir(root.absoluteFilePath());
        LoadPipeline(rootDir.exists(pipelineFileName) ? rootDir.absoluteFilePath(pipelineFileName) : QString());
        const bool hasData =
            !rootDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
        if (hasData && !ReadOnly() && Tool::GetTool(Tool::IMPORT))
            OfferImport();
    }
    if (gui)
        gui->UpdateStatistics();
    return opened;
}

void Volume::Open()
{
    const QString path = UserDialogs::GetOpenFileName(VorlGui::GetInstance(), tr("Open Volume..."),
                                                      lastDirHash.value(QStringLiteral("volume")).toString(),
                                                      tr("*.VorlXml"));
    if (path.isEmpty())
        return;
    lastDirHash.insert(QStringLiteral("volume"), path);
    OpenVolume(path);
}

void Volume::OpenRecent(const QString& path)
{
    const QFileInfo location(path);
    QString reason;
    const bool opened =
        location.isDir() ? New(location.absoluteFilePath()) : OpenVolume(location.absoluteFilePath(), &reason);
    if (!opened)
        throw ErrorString(this, DIR_NOT_FOUND).arg(location.absoluteFilePath(), QString()) + reason;
}

bool Volume::OpenVolume(const QString& path, QString* whyNot)
{
    if (RefusedWhileToolsRun())
        return false;
    const QFileInfo location(path);
    if (!location.exists())
        return false;
    if (location.isDir())
        return New(path);
    QFile file(location.absoluteFilePath());
    // Not as text: the XML reader takes any line ends itself, and a text
    // read of a large file is slower.
    const QString refusal = FileDoor::OpenRegular(file);
    if (!refusal.isEmpty()) {
        if (whyNot)
            *whyNot = refusal;
        return false;
    }

    // A save, a rename, a delete and a tool run first compare the file on
    // disk with what was read, which reads it through the door's limit: a
    // file past it opened would be taken for another window's at each one.
    if (file.size() > FileDoor::defaultReadLimit) {
        throw tr("Cannot open %1: it holds %2 bytes, and a volume file may hold at most %3 bytes (%4 MiB).")
            .arg(QDir::toNativeSeparators(location.absoluteFilePath()))
            .arg(file.size())
            .arg(FileDoor::defaultReadLimit)
            .arg(FileDoor::defaultReadLimit / (1024 * 1024));
    }
    // One read of the whole file: the reader parses it from memory, and
    // helpers look at the paths it names while the old volume is cleared.
    // The reader takes it through a buffer, which it decodes a piece at a
    // time: given the bytes, it would decode all at once into a copy of
    // twice their size.
    const QByteArray bytes = file.readAll();
    ConfinedEntries entries(location.absoluteDir());
    entries.Prefetch(bytes);
    Initialize(location);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&buffer);
    try {
        ReadVolume(reader, entries);
    } catch (const QString&) {
        ForgetPartlyReadFile();
        throw;
    }
    if (!reader.hasError()) {
        stored.path = savePath;
        storedDocument.Note(bytes);
    }
    if (VorlGui* gui = VorlGui::GetInstance()) {
        gui->ResizeColumnsToContents();
        gui->UpdateStatistics();
    }
    if (reader.hasError()) {
        ForgetPartlyReadFile();
        throw tr("%1 (line %2, column %3 of %4)")
            .arg(reader.errorString())
            .arg(reader.lineNumber())
            .arg(reader.columnNumber())
            .arg(location.absoluteFilePath());
    }
    return true;
}

// What was read before the damage stays open, but the next save asks for a
// new file: writing this one would drop everything after the damage.
void Volume::ForgetPartlyReadFile()
{
    partlyReadFile = savePath;
    savePath.clear();
    stored = StoredVolumeFile();
}

bool Volume::Initialize(const QFileInfo& location)
{
    if (!location.exists())
        return false;
    Clear();
    channelList.clear();
    downsampleList.clear();
    if (location.isDir()) {
        savePath = tr("");
        volumeDir = QDir(location.absoluteFilePath());
    } else {
        savePath = location.absoluteFilePath();
        volumeDir = location.absoluteDir();
    }
    partlyReadFile.clear();
    leftovers.clear();
    VolumeIndex::TellUnlistedRunsAgain();
    stored = StoredVolumeFile();
    storedDocument.Forget();
    // Whichever pipeline the volume loads, a save writes this file.
    seenPipeline = PipelineFileAt(volumeDir.absoluteFilePath(pipelineFileName));
    volumeOpen = true;
    TakeWriteLock(volumeDir);
    // What a killed workbench left half written goes now; a window that
    // writes nothing into the volume holds no place there.
    workPlace = ReadOnly() ? nullptr : FileDoor::HoldWorkPlace(volumeDir);

    if (VorlGui* gui = VorlGui::GetInstance()) {
        gui->importedList->clear();
        gui->importedList->addItems(VolumeImporter::ReadVolumeInfo(this));
        gui->EnableVolumeWidgets(true);
        gui->setAsDefault_pb->setEnabled(location.absoluteFilePath() != defaultLocation);
    }
    AddRecentVolume(location.absoluteFilePath());

    delete volumeIndex;
    volumeIndex = new VolumeIndex(VolumeIndex::VOLUME);
    volumeIndex->savePath = volumeDir.absoluteFilePath(QStringLiteral("Volume.VolumeXml"));
    volumeIndex->loaded = !QFile::exists(volumeIndex->savePath);
    volumeIndex->rootDir = volumeDir.absolutePath();
    volumeIndex->mosaicDir = volumeDir.absolutePath();
    return true;
}

void Volume::ReadVolume(QXmlStreamReader& xml, ConfinedEntries& entries)
{
    channelList.clear();
    QStringList enabledChannels;
    bool pipelineMet = false;
    QString pipelineRead = VolumeDir().absoluteFilePath(pipelineFileName);
    // Every section and slice that could not be read, told in one box at
    // the end.
    QStringList problems;
    const QDir root = VolumeDir();
    // Cleared however the reading ends.
    struct ReadingScope
    {
        bool& flag;
        ~ReadingScope() { flag = false; }
    } reading{readingVolume};
    readingVolume = true;
    sliceNamesCounted = false;
    uncountedLooks = 0;
    formerNames.clear();
    indexFilesNamed.clear();
    const auto forgetIndexFiles = qScopeGuard([this]() { indexFilesNamed.clear(); });

    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString element = LowerName(xml);
        const bool enabled = xml.attributes().value(QLatin1String("enabled")) == QLatin1String("true");
        if (element == QLatin1String("section")) {
            if (!pipelineMet) {
                LoadPipeline();
                pipelineMet = true;
            }
            try {
                ReadSection(xml, entries, problems);
            } catch (const QString& text) {
                // What the section holds after the failure is its own, not
                // the volume's.
                SkipToEndOf(xml, "section");
                problems.append(text);
            }
        } else if (element == QLatin1String("tool")) {
            volumeIndex->ReadToolSummary(xml);
        } else if (element == QLatin1String("channel")) {
            const QString text = NextText(xml);
            if (enabled)
                enabledChannels.append(text);
            channelList.append(text);
        } else if (element == QLatin1String("downsample")) {
            const QString text = NextText(xml);
            if (enabled)
                DownsampleChanged(text);
            downsampleList.append(text);
        } else if (element == QLatin1String("name")) {
            const QString text = NextText(xml);
            if (nameEdit)
                nameEdit->setText(text);
        } else if (element == QLatin1String("totalruntime")) {
            totalRuntime = NextText(xml).toFloat();
        } else if (element == QLatin1String("totalruns")) {
            totalRuns = NextText(xml).toInt();
        } else if (element == QLatin1String("pipeline")) {
            const QString text = NextText(xml);
            if (pipelineMet)
                throw tr("Pipelines must come before any sections and slices in the xml file.");
            pipelineRead = root.absoluteFilePath(text);
            LoadPipeline(pipelineRead);
            pipelineMet = true;
        }
    }
    if (!pipelineMet)
        LoadPipeline();

    ResolveControls();
    dirty = false;
    channelList.sort();
    if (VorlGui* gui = VorlGui::GetInstance()) {
        gui->RefreshDropdownDialogs();
        gui->SetSelectedChannels(enabledChannels);
    }
    // What was just read is what the files hold.
    stored = Snapshot(pipelineRead, true);
    NoteStored();
    if (defaultPipeline)
        defaultPipeline->RefreshProgress();
    if (!problems.isEmpty())
        UserDialogs::Warning(VorlGui::GetInstance(), tr("Import Error"), problems.join(QLatin1Char('\n')));
}

// Controls are looked up once every section is known, so that a section may
// name one that comes later in the file.
void Volume::ResolveControls()
{
    for (Section* section : std::as_const(sections)) {
        if (!section->control && !section->controlName.isEmpty())
            section->control = sectionsByName.value(section->controlName, nullptr);
    }
}

Section* Volume::ReadSection(QXmlStreamReader& xml, ConfinedEntries& entries, QStringList& problems)
{
    // No copy of the attributes is kept while the reader goes on: they share
    // its buffer, which it would then copy at every token.
    const IndexPlace place = FindIndexFile(xml.attributes(), entries);
    const QString written = xml.attributes().value(QLatin1String("name")).toString();
    const QString name = place.name.isEmpty() ? written : place.name;
    QString control = xml.attributes().value(QLatin1String("control")).toString();
    control = formerNames.value(control, control);

    if (sectionsByName.contains(name))
        throw tr("Duplicate sections were found while loading the volume.  Ignoring all duplicates.");
    // Saving and adding slices write through the name and the path.
    PathGuard::CheckName(name);
    ClaimIndexFile(place.path, VolumeIndex::SECTION, name);
    if (name != written) {
        // A rename that did not move the directory is undone: sections read
        // before registered to the new name take the old one.
        formerNames.insert(written, name);
        for (Section* other : std::as_const(sections)) {
            if (other->controlName == written)
                other->controlName = name;
        }
    }
    if (!place.leftover.isEmpty())
        leftovers.append({place.leftover, true, VolumeIndex::SECTION, place.otherName, place.directories});
    const QDir& root = volumeDir;
    const QString& indexPath = place.path;
    // A section whose index file is gone keeps its place and its slices,
    // which have files of their own; the next save writes its file anew.
    if (place.type == ConfinedEntries::MISSING) {
        problems.append(ErrorString(this, FILE_NOT_FOUND)
                            .arg(indexPath, tr("The section %1 is kept with its slices; saving writes its index file "
                                               "anew.")
                                                .arg(name)));
    }
    auto* section = new Section(name);
    section->savePath = indexPath;
    section->mosaicDir = QFileInfo(indexPath).absolutePath();
    section->rootDir = root.absolutePath();
    AddSection(section, control == QLatin1String("None") ? QString() : control, int(sections.size()));

    while (!xml.atEnd() && !xml.hasError()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && IsElement(xml, "section"))
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (IsElement(xml, "slice")) {
            // A slice that cannot be read is left out; the section reads on.
            try {
                ReadSlice(section, xml, entries);
            } catch (const QString& text) {
                SkipToEndOf(xml, "slice");
                problems.append(text);
            }
        } else if (IsElement(xml, "tool"))
            section->ReadToolSummary(xml);
        else if (IsElement(xml, "validdirectories"))
            section->ReadValidDirectories(xml);
    }
    return section;
}

Slice* Volume::ReadSlice(Section* section, QXmlStreamReader& xml, ConfinedEntries& entries)
{
    // As in ReadSection, no copy of the attributes is kept.
    const IndexPlace place = FindIndexFile(xml.attributes(), entries);
    const QString name =
        place.name.isEmpty() ? xml.attributes().value(QLatin1String("name")).toString() : place.name;
    PathGuard::CheckName(name);
    const ConfinedEntries::Type type = place.type;
    const QString& path = place.path;
    if (type == ConfinedEntries::DIRECTORY || type == ConfinedEntries::FILE)
        ClaimIndexFile(type == ConfinedEntries::FILE ? path : Slice::IndexFileIn(path, name), VolumeIndex::SLICE, name);
    if (!place.leftover.isEmpty())
        leftovers.append({place.leftover, true, VolumeIndex::SLICE, place.otherName, place.directories});
    if (type == ConfinedEntries::MISSING)
        throw ErrorString(this, DIR_NOT_FOUND).arg(path, QString());
    if (type == ConfinedEntries::OTHER) {
        throw tr("The slice %1 names %2, which is neither a directory nor a file.")
            .arg(name, QDir::toNativeSeparators(path));
    }
    auto* slice = new Slice(name);
    slice->SetExistingPath(path, type == ConfinedEntries::DIRECTORY, type == ConfinedEntries::FILE);
    while (!xml.hasError() && slice->IsValid() && !xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && IsElement(xml, "slice"))
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (IsElement(xml, "tool"))
            slice->ReadToolSummary(xml);
        else if (IsElement(xml, "validdirectories"))
            slice->ReadValidDirectories(xml);
    }
    if (!slice->IsValid()) {
        delete slice;
        throw ErrorString(this, INVALID_SLICE).arg(name);
    }
    AddSlice(section, slice, int(section->slices.size()));
    return slice;
}

// A node's index file is the one file that says what the node is and where
// its files lie: whatever the node saves, cleans, reruns, renames and
// deletes goes through it and its directory. A file that names one index
// file for two nodes (a stranger who may write the root, or a received
// volume) would let a clean, a rerun, a rename or a delete of the one reach
// the other's files, and a section reading a slice's file would take the
// slice's directory as its own. So the first node that names a file keeps
// it; a later one, or a node naming a file of the other type, is left out
// and told, and nothing is written through it. A slice kept in a section's
// directory has an index file of its own there and is not concerned.
void Volume::ClaimIndexFile(const QString& indexFile, int type, const QString& name)
{
    const bool section = type == VolumeIndex::SECTION;
    const QString node = section ? tr("The section %1").arg(name) : tr("The slice %1").arg(name);
    const QString leftOut = section ? tr("the section is left out with its slices.") : tr("the slice is left out.");
    const QString file = QDir::cleanPath(indexFile);
    const auto first = indexFilesNamed.constFind(file);
    if (first != indexFilesNamed.cend()) {
        throw tr("%1 names %2, which is the index file of %3; %4")
            .arg(node, QDir::toNativeSeparators(file), first.value(), leftOut);
    }
    if (LeftoverFiles::TypeOfIndexFile(file) != type) {
        throw tr("%1 names %2, which is not the index file of a %3 (*.%4); %5")
            .arg(node, QDir::toNativeSeparators(file), section ? tr("section") : tr("slice"),
                 LeftoverFiles::IndexSuffix(type), leftOut);
    }
    indexFilesNamed.insert(file, section ? tr("the section %1").arg(name) : tr("the slice %1").arg(name));
}

// The files of a save go in place in an order that leaves a volume that opens
// with every node readable, with its runs, at every moment, should the save
// stop anywhere: the reader sets aside the runs of an index file that the
// volume file does not list for its node, and misses a node whose index file
// is missing. So when an index file of a node the volume file on disk lists is
// to name a run that file does not list, that file is first written again as
// it stands, but listing for each node the runs of the old and the new
// summary, each with only the channels both index files hold (a channel a
// volume file lists counts as done before the index file is read); then the
// index files go in place; then the final volume file, which names the new
// nodes too. A save under a new name leaves the old file as last saved: it
// reads the new runs aside. Files whose bytes would not change are not
// written.
bool Volume::Save()
{
    RefuseWhileReadOnly(tr("The volume was not saved.  "));
    if (savePath.isEmpty())
        return SaveAs();
    const QDir root = VolumeDir();
    // Both files belong in the root; a link that leads out of it is refused.
    const QString path = PathGuard::Confine(root, savePath);
    const QString pipelinePath = PathGuard::Confine(root, pipelineFileName);
    const QString failure = SaveFailure(path);
    const QString pipelineFailure = SaveFailure(pipelinePath);
    Pipeline* pipeline = GetPipeline();
    const QByteArray pipelineDocument =
        FileDoor::XmlDocument([pipeline](QXmlStreamWriter& writer) { pipeline->WriteXml(writer); }, pipelineFailure);
    // The file another window saved since is not written over: nothing is.
    // A save under another name leaves it as that window wrote it. Another
    // window's save in progress is waited for, so that the look and the
    // writing are not split by it.
    const auto lock = Turn(tr("The volume was not saved.  "));
    if (path == stored.path && !StoredIsCurrent())
        throw StoredChangedText();
    // Decided before anything is written. The pipeline file is written only
    // where this window changed its pipeline, and only while the file holds
    // what this window last read or wrote: the pipeline another window
    // saved there since is not written over, and the rest is saved without
    // this window's, which stays unsaved.
    bool writePipeline = false;
    bool pipelineRefused = false;
    if (PipelineChanged(pipelineDocument)) {
        const PipelineWrite plan = PlanPipelineWrite(pipelineDocument);
        writePipeline = plan == PIPELINE_TO_WRITE;
        pipelineRefused = plan == PIPELINE_CHANGED_ON_DISK;
    }
    // What the look at every node's files saw holds for this save alone.
    const auto forgetFilesSeen =
        qScopeGuard([this]() { ForEachNode([](VolumeIndex* node) { node->filesSeen = {}; }); });
    // The stored nodes whose index files are to name runs the file on disk
    // does not list for them.
    const QHash<quint64, const VolumeIndex*> gaining = NodesGainingRuns();
    // A save under another name leaves the old file as last saved: it reads
    // the index files as they will be, the runs it does not list kept aside.
    const bool interim = path == stored.path && !gaining.isEmpty() && FileDoor::EntryExists(path);
    // The volume file as it is to be, every node's entry taken before its
    // index file is saved, as a save always took it.
    StoredVolumeFile written = Snapshot(pipelinePath);
    written.path = path;
    // Both files are made from copies on threads of their own while this one
    // looks at every node's files and saves the index files. The final file
    // cannot go first: it names the channels of runs that the index files on
    // disk do not hold yet, which a reader would count as done.
    QByteArray writtenDocument;
    QByteArray interimDocument;
    QString documentProblem;
    QMutex problemMutex;
    WorkerThreads documentMakers(2);
    const auto make = [&documentMakers, &documentProblem, &problemMutex, rootPath = root.absolutePath(),
                       expectedSize = storedDocument.Bytes().size(), failure](
                          const StoredVolumeFile& file, const StoredVolumeFile::RunsOf& runsOf, QByteArray* document) {
        documentMakers.Start([&documentProblem, &problemMutex, rootPath, expectedSize, failure, file, runsOf,
                              document]() {
            try {
                *document = file.Document(QDir(rootPath), runsOf, expectedSize, failure);
            } catch (const QString& problem) {
                const QMutexLocker locker(&problemMutex);
                documentProblem = problem;
            }
        });
    };
    make(written, {}, &writtenDocument);
    if (interim) {
        QHash<quint64, StoredVolumeFile::Runs> summaries;
        for (auto node = gaining.cbegin(); node != gaining.cend(); ++node)
            summaries.insert(node.key(), node.value()->SummaryRuns());
        make(stored,
             [summaries](const StoredVolumeFile::Node& entry) {
                 const auto summary = summaries.constFind(entry.serial);
                 return summary == summaries.cend() ? entry.runs
                                                    : StoredVolumeFile::EitherIndexFile(entry.runs, *summary);
             },
             &interimDocument);
    }
    const QStringList madeAgain = SectionsToMakeAgain();
    FileDoor::ClearLeftovers(root);
    RemoveLeftovers(path);
    {
        FileDoor::Batch batch(root);
        SaveIndexFiles(&batch);
        documentMakers.WaitForDone();
        if (!documentProblem.isEmpty())
            throw documentProblem;
        if (interim)
            batch.Add(INTERIM_STAGE, path, failure, interimDocument);
        if (interim || path != stored.path || writtenDocument != storedDocument.Bytes() || !FileDoor::EntryExists(path))
            batch.Add(FINAL_STAGE, path, failure, writtenDocument);
        if (writePipeline)
            batch.Add(FINAL_STAGE, pipelinePath, pipelineFailure, pipelineDocument);
        batch.Commit();
    }
    stored = written;
    storedDocument.Note(writtenDocument);
    NoteStored();
    if (writePipeline)
        seenPipeline = {PipelineFileState::READ, pipelineDocument};
    dirty = pipelineRefused;

    AddRecentVolume(path);
    ReportKeptIndexFiles();
    if (!madeAgain.isEmpty()) {
        ReportBoundary::Deliver(
            tr("The directories of these sections were gone from the disk, perhaps renamed or deleted through "
               "another window or volume file.  Each was made again with the section's index file alone; what it "
               "held, the images and the outputs of its runs among them, is not there:\n%1")
                .arg(madeAgain.join(QLatin1Char('\n'))));
    }
    if (pipelineRefused)
        throw tr("The volume was saved without its pipeline, which stays unsaved here.  ") + PipelineChangedText();
    return true;
}

QStringList Volume::SectionsToMakeAgain() const
{
    QList<VolumeIndex*> nodes;
    for (Section* section : std::as_const(sections)) {
        nodes.append(section);
        for (Slice* slice : std::as_const(section->slices))
            nodes.append(slice);
    }
    VolumeIndex::LookAtFiles(nodes);
    QStringList sectionsGone;
    QStringList slicesGone;
    const auto where = [](const VolumeIndex* node) {
        return QDir::toNativeSeparators(QFileInfo(node->savePath).absolutePath());
    };
    for (const Section* section : std::as_const(sections)) {
        if (section->DirectoryGone())
            sectionsGone.append(tr("%1, in %2").arg(section->name, where(section)));
        for (const Slice* slice : std::as_const(section->slices)) {
            if (slice->DirectoryGone())
                slicesGone.append(tr("%1 of section %2, in %3").arg(slice->name, section->name, where(slice)));
        }
    }
    // A slice's directory holds its images: made again it would be a name
    // without them.
    if (!slicesGone.isEmpty()) {
        throw tr("Nothing was written: the directories of these slices are gone from the disk, perhaps renamed or "
                 "deleted through another window or volume file, and a volume file naming them would not open "
                 "whole:\n%1\nDelete them in this window to save the rest, or open the volume file that holds them "
                 "now (this window's unsaved changes are then dropped).")
            .arg(slicesGone.join(QLatin1Char('\n')));
    }
    return sectionsGone;
}

QHash<quint64, const VolumeIndex*> Volume::NodesGainingRuns() const
{
    // Runs change only with the node marked changed.
    QHash<quint64, const VolumeIndex*> gaining;
    ForEachNode([&gaining](const VolumeIndex* node) {
        if (!node->committed || !node->modified || !node->readProblem.isEmpty())
            return;
        for (const auto& run : node->SummaryRuns()) {
            if (!StoredVolumeFile::HasAlias(node->storedRuns, run.first)) {
                gaining.insert(node->serial, node);
                return;
            }
        }
    });
    return gaining;
}

bool Volume::StoredIsCurrent() const
{
    if (stored.path.isEmpty())
        return true;
    // The file as last found holding the bytes costs one stat; only a file
    // that does not hold them is asked whether it is there at all.
    try {
        return storedDocument.HeldBy(stored.path) || !FileDoor::EntryExists(stored.path);
    } catch (const QString&) {
        // What cannot be read now is not written over either.
        return !FileDoor::EntryExists(stored.path);
    }
}

QString Volume::StoredChangedText() const
{
    return tr("The volume file %1 was changed on disk since this window opened or saved it, perhaps by another "
              "window on the same volume.  Nothing was written, and this window keeps what it holds: save it under "
              "another name with Save As, or open the volume again to see what the file holds now (this window's "
              "unsaved changes are then dropped).")
        .arg(QDir::toNativeSeparators(stored.path));
}

std::unique_ptr<FileDoor::RootLock> Volume::CheckedTurn() const
{
    auto lock = std::make_unique<FileDoor::RootLock>(VolumeDir());
    if (!StoredIsCurrent())
        throw StoredChangedText();
    return lock;
}

std::unique_ptr<FileDoor::RootLock> Volume::Turn(const QString& notDone) const
{
    const QDir root = VolumeDir();
    try {
        return std::make_unique<FileDoor::RootLock>(root);
    } catch (const QString& text) {
        throw notDone + text;
    }
}

QString Volume::SaveFailure(const QString& path)
{
    return tr("Cannot open file for saving: %1: ").arg(QDir::toNativeSeparators(path));
}

void Volume::WriteStored(const StoredVolumeFile& file)
{
    if (file.path.isEmpty())
        return;
    const QDir root = VolumeDir();
    const QString path = PathGuard::Confine(root, file.path);
    if (!FileDoor::EntryExists(path))
        return;
    const auto turn = CheckedTurn();
    // What the file on disk says may hold a character that XML cannot hold
    // (half of a surrogate pair, which a UTF-16 file carries): written again
    // with one change, it stands as U+FFFD. A rename or a delete is then not
    // refused for a name the user may be renaming now; the save, which
    // writes what the window holds, names such a text until it is renamed.
    XmlText writer(storedDocument.Bytes().size());
    writer.ReplaceUnholdable();
    file.Write(writer, root);
    const QByteArray document = writer.Document(SaveFailure(path));
    FileDoor::Write(root, path, document, SaveFailure(path));
    storedDocument.Note(document);
}

void Volume::ForEachNode(const std::function<void(VolumeIndex*)>& visit) const
{
    for (Section* section : std::as_const(sections)) {
        visit(section);
        for (Slice* slice : std::as_const(section->slices))
            visit(slice);
    }
    if (volumeIndex)
        visit(volumeIndex);
}

void Volume::NoteStored()
{
    // The file lists the sections and slices in the order the volume holds
    // them when it was just written or read; an entry is looked up only
    // where that is not so.
    QHash<quint64, const StoredVolumeFile::Node*> index;
    const auto note = [this, &index](VolumeIndex* node, const StoredVolumeFile::Node* entry) {
        if (!entry || entry->serial != node->serial) {
            if (index.isEmpty())
                index = stored.Index();
            entry = index.value(node->serial, nullptr);
        }
        node->committed = entry != nullptr;
        node->storedRuns = entry ? entry->runs : StoredVolumeFile::Runs();
        if (entry && node->readProblem.isEmpty())
            node->modified = false;
    };
    for (int row = 0; row < sections.size(); ++row) {
        Section* section = sections.at(row);
        const StoredVolumeFile::Node* entry = row < stored.sections.size() ? &stored.sections.at(row) : nullptr;
        note(section, entry);
        for (int slice = 0; slice < section->slices.size(); ++slice) {
            const bool listed = entry && entry->serial == section->serial && slice < entry->slices.size();
            note(section->slices.at(slice), listed ? &entry->slices.at(slice) : nullptr);
        }
    }
    if (volumeIndex)
        note(volumeIndex, stored.hasVolumeNode ? &stored.volumeNode : nullptr);
}

// An index file that could not be read is kept as it is rather than written
// over with less than it holds; the user hears of it at every save.
void Volume::ReportKeptIndexFiles() const
{
    QStringList kept;
    ForEachNode([&kept](const VolumeIndex* node) {
        if (!node->readProblem.isEmpty())
            kept.append(node->readProblem);
    });
    if (!kept.isEmpty())
        ReportBoundary::Deliver(tr("These index files could not be read and were kept as they are:\n%1").arg(kept.join(QLatin1Char('\n'))));
}

bool Volume::SaveAs()
{
    const QDir root = VolumeDir();
    RefuseWhileReadOnly(tr("The volume was not saved.  "));
    const QString chosen = UserDialogs::GetSaveFileName(VorlGui::GetInstance(), tr("Save as..."),
                                                        root.absolutePath(), tr("*.VorlXml"));
    if (chosen.isEmpty()) {
        savePath.clear();
        return false;
    }
    // Paths inside the file are relative to the root, so it must live there.
    if (QFileInfo(chosen).absoluteDir() != root) {
        throw tr("A volume file must be saved in the volume's own directory %1; %2 would not open again.")
            .arg(QDir::toNativeSeparators(root.absolutePath()), QDir::toNativeSeparators(chosen));
    }
    if (!partlyReadFile.isEmpty() && QFileInfo(chosen).absoluteFilePath() == partlyReadFile) {
        throw tr("%1 could not be read to its end and is kept as it is.  Please save the volume under a new name.")
            .arg(QDir::toNativeSeparators(partlyReadFile));
    }
    // A save under the new name that fails leaves the volume's file as it
    // was: a later Save does not go to a file that was never written.
    const QString previous = savePath;
    savePath = QFileInfo(chosen).absoluteFilePath();
    try {
        return Save();
    } catch (const QString&) {
        // A save that put the new file in place and then reports a part it
        // left unsaved (the pipeline) has made it the volume's file.
        if (stored.path != savePath)
            savePath = previous;
        throw;
    }
}

StoredVolumeFile Volume::Snapshot(const QString& pipelinePath, bool asStored) const
{
    StoredVolumeFile file;
    const QStringList checked =
        VorlGui::GetInstance() ? VorlGui::GetInstance()->GetSelectedChannels(false) : QStringList();
    file.name = Name();
    for (const QString& channel : std::as_const(channelList))
        file.channels.append({channel, checked.contains(channel)});
    for (const QString& downsample : std::as_const(downsampleList))
        file.downsamples.append({downsample, downsample == currentDownsample});
    file.pipeline = pipelinePath;
    file.totalRuntime = totalRuntime;
    file.totalRuns = totalRuns;
    if (volumeIndex) {
        file.hasVolumeNode = true;
        file.volumeNode = volumeIndex->Summary(asStored);
    }
    file.sections.reserve(sections.size());
    for (const Section* section : std::as_const(sections))
        file.sections.append(section->Entry(asStored));
    return file;
}

void Volume::SaveIndexFiles(FileDoor::Batch* batch)
{
    for (Section* section : std::as_const(sections)) {
        section->Save(batch);
        for (Slice* slice : std::as_const(section->slices))
            slice->Save(batch);
    }
    if (volumeIndex)
        volumeIndex->Save(batch);
}

bool Volume::MaybeSave()
{
    // A read-only window has nothing it could save.
    if (!dirty || ReadOnly())
        return true;
    const QMessageBox::StandardButton answer =
        UserDialogs::Question(VorlGui::GetInstance(), tr("Vorl"), tr("The volume has unsaved changes."),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save,
                              QMessageBox::Information);
    if (answer == QMessageBox::Save)
        return Save();
    return answer == QMessageBox::Discard;
}

void Volume::Relocate()
{
    VorlGui* gui = VorlGui::GetInstance();
    if (volumeOpen)
        RefuseWhileReadOnly(tr("The volume was not relocated.  "));
    const QString chosen = UserDialogs::GetExistingDirectory(gui, tr("Relocate volume to..."),
                                                             lastDirHash.value(QStringLiteral("volume")).toString());
    if (chosen.isEmpty())
        return;
    lastDirHash.insert(QStringLiteral("volume"), chosen);
    const QDir old = VolumeDir();
    const QDir target(chosen);
    if (!target.exists())
        throw ErrorString(this, DIR_NOT_FOUND).arg(chosen, QString());
    if (!target.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        throw tr("The new location is not empty.  It must be empty to relocate.");

    const bool removed = QDir().rmdir(target.absolutePath());
    const bool renamed = QDir().rename(old.absolutePath(), target.absolutePath());
    if (!removed || !renamed)
        throw tr("Failed relocating volume.");
    UserDialogs::Warning(gui, tr("Success"), tr("Volume has been relocated."));
}

void Volume::AddRecentVolume(const QString& path)
{
    recentList.removeAll(path);
    while (recentList.size() > recentLimit - 1)
        recentList.removeLast();
    recentList.prepend(path);
    RefreshRecentMenu();
}

void Volume::RefreshRecentMenu()
{
    if (!recentMenu)
        return;
    recentMenu->clear();
    for (const QString& path : std::as_const(recentList)) {
        QAction* action = recentMenu->addAction(path);
        ReportBoundary::ConnectGuarded(action, &QAction::triggered, this, [this, path]() { OpenRecent(path); });
    }
}

void Volume::OfferImport()
{
    Tool* importer = Tool::GetTool(Tool::IMPORT);
    const QMessageBox::StandardButton answer = UserDialogs::Question(
        VorlGui::GetInstance(), tr("Import Volume"),
        tr("The directory already contains data.  Would you like to automatically import this data?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return;
    FlagTable overrides;
    overrides.insert(QStringLiteral("-importType"),
                     new ToolFlag(QStringLiteral("-importType"), {QStringLiteral("Existing Vorl Structure")}));
    importer->overrideArgs = &overrides;
    try {
        importer->Run(false, true, false);
    } catch (...) {
        importer->overrideArgs = nullptr;
        overrides.DeleteAll();
        throw;
    }
    importer->overrideArgs = nullptr;
    overrides.DeleteAll();
}
