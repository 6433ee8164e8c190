// The importer's frame: its flags, the choice of procedure per directory, and
// the operations every procedure shares.
#include "internaltools/volumeimporter.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "internaltools/toolarguments.h"
#include "tools/pipeline.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "volume/xmltext.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <functional>

#include <sys/resource.h>

namespace {

// Compared with the -importType value, and also the way Import handles a run with that type or
// with none that fits.
const QString existingStructure = QStringLiteral("Existing Vorl Structure");
const QString parseFilenames = QStringLiteral("Parse Filenames");

// What ImageMagick would take for something else than a file name (a frame
// selection, a file list, a pattern or a format prefix).
bool ConvertSafe(const QString& path)
{
    // An absolute path never begins with "-", so convert cannot read it as an option. For example,
    // "/data/img[0].tif" is refused because of the "[".
    static const QRegularExpression special(QStringLiteral("[\\[\\]*?%:@|<>~]"));
    return QDir::isAbsolutePath(path) && !path.contains(special);
}

} // namespace

// The nodes reach the volume root through Root(), so they see what TakeRoot last stored, or throw
// its report. The root is taken here so that it is set before any use, and taken again at the
// start of a run.
VolumeImporter::VolumeImporter()
    : volume(VorlGui::GetInstance()->GetVolume())
    , nodes(volume, [this]() { return Root(); })
{
    TakeRoot();
    if (Pipeline* pipeline = volume->defaultPipeline)
        connect(this, &VolumeImporter::RefreshProgress, pipeline, &Pipeline::RefreshProgress);
    connect(this, &VolumeImporter::ResizeColumnsToContents, VorlGui::GetInstance(),
            &VorlGui::ResizeColumnsToContents);
}

VolumeImporter::~VolumeImporter() = default;

void VolumeImporter::CopyStartValues()
{
    // The run works on the root as it is at its start, or on the report of why there is none.
    TakeRoot();
}

void VolumeImporter::TakeRoot()
{
    try {
        // VolumeDir throws a QString when there is no root. The report is kept rather than thrown,
        // so only a step that needs the root fails, when Root() throws it.
        root = volume->VolumeDir();
    } catch (const QString& report) {
        root.reset();
        noRoot = report;
    }
}

QDir VolumeImporter::Root() const
{
    if (!root)
        throw noRoot;
    return *root;
}

void VolumeImporter::Work()
{
    // If Import throws, the dropdown refresh is not sent.
    emit SetToolProgress(0.0, false);
    Import();
    emit RefreshDropdownDialogs();
}

void VolumeImporter::Finish()
{
    // The nodes are told that the import has ended before the pipeline's progress is refreshed and
    // the tool is marked complete.
    nodes.ImportEnded();
    emit RefreshProgress();
    emit SetToolProgress(1.0, false);
}

void VolumeImporter::ReadFlags(QStringList& importDirs, QString& importType)
{
    const ToolArguments arguments({{QStringLiteral("-importDirs"), ToolArguments::LIST},
                                   {QStringLiteral("-importType"), ToolArguments::SINGLE},
                                   {QStringLiteral("-actionType"), ToolArguments::SINGLE},
                                   {QStringLiteral("-overlapPercent"), ToolArguments::SINGLE},
                                   {QStringLiteral("-numberX"), ToolArguments::SINGLE},
                                   {QStringLiteral("-imageSize"), ToolArguments::LIST},
                                   {QStringLiteral("-filenameFormat"), ToolArguments::LIST},
                                   {QStringLiteral("-scaleFactor"), ToolArguments::LIST},
                                   {QStringLiteral("-convertType"), ToolArguments::SINGLE},
                                   // The two switches take the words after them as
                                   // their own, ignored values.
                                   {QStringLiteral("-mosaicOnly"), ToolArguments::LIST},
                                   {QStringLiteral("-columnsIncrease"), ToolArguments::LIST},
                                   {QStringLiteral("-pipelinePath"), ToolArguments::SINGLE},
                                   {QStringLiteral("-regExp"), ToolArguments::LIST}},
                                  task->arguments);
    importDirs = arguments.Values(QStringLiteral("-importDirs"));
    importType = arguments.Value(QStringLiteral("-importType"));

    // With no value the type is "png". It is checked only for a conversion, below.
    convertType = arguments.Value(QStringLiteral("-convertType"), QStringLiteral("png"));
    // A flag given without a value keeps its default.
    overlap = 0.15;
    // "20%" gives 20 / 100 = 0.2. A word without "%" is taken as the fraction itself, so "0.2"
    // gives the same. A word that is not a number gives 0.
    if (!arguments.Values(QStringLiteral("-overlapPercent")).isEmpty()) {
        QString word = arguments.Value(QStringLiteral("-overlapPercent"));
        if (word.endsWith(QLatin1Char('%')))
            overlap = word.remove(QLatin1Char('%')).toDouble() / 100;
        else
            overlap = word.toDouble();
    }
    // Cleared on each read, so a size from an earlier run of this object does not stay.
    imageSize.clear();
    overlapPixels.clear();
    for (const QString& word : arguments.Values(QStringLiteral("-imageSize")))
        imageSize.append(word.toInt(nullptr, 10));
    numberX = 10;
    if (!arguments.Values(QStringLiteral("-numberX")).isEmpty())
        numberX = arguments.Value(QStringLiteral("-numberX")).toInt(nullptr, 10);
    filenameFormat += arguments.Values(QStringLiteral("-filenameFormat"));
    const QStringList scaleFactors = arguments.Values(QStringLiteral("-scaleFactor"));
    // The first value is X and the last is Y; with a single value Y keeps what it had, and with
    // three values the middle one is ignored.
    if (!scaleFactors.isEmpty())
        scaleFactorX = scaleFactors.first().toFloat();
    if (scaleFactors.size() > 1)
        scaleFactorY = scaleFactors.last().toFloat();
    mosaicOnly = arguments.IsSet(QStringLiteral("-mosaicOnly"));
    columnsIncrease = arguments.IsSet(QStringLiteral("-columnsIncrease"));

    // At least two sizes count as supplied. For example, 1024 with an overlap of 0.15 gives 153.6
    // overlap pixels.
    sizeSupplied = imageSize.size() >= 2;
    if (sizeSupplied)
        overlapPixels = {imageSize.at(0) * overlap, imageSize.at(1) * overlap};

    // An action word that matches none of these names imports as a copy.
    const QString action = arguments.Value(QStringLiteral("-actionType"), QStringLiteral("Copy"));
    if (action == QLatin1String("Move"))
        actionType = MOVE;
    else if (action == QLatin1String("Link"))
        actionType = LINK;
    else if (action == QLatin1String("Symbolic Link (Unix Only)"))
        actionType = SYMBOLIC_LINK;
    else if (action == QLatin1String("Convert"))
        actionType = CONVERT;
    else
        actionType = COPY;
    // The converted image's name ends in the type: it must stay a plain suffix.
    static const QRegularExpression suffix(QStringLiteral("^[A-Za-z0-9]+$"));
    // "png" passes, while "png/x" or "../x" is refused before anything is imported.
    if (actionType == CONVERT && !suffix.match(convertType).hasMatch())
        throw tr("The conversion type %1 is not a file extension.").arg(convertType);
}

void VolumeImporter::Import()
{
    QStringList importDirs;
    QString importType;
    ReadFlags(importDirs, importType);

    if (importType.isEmpty()) {
        emit OutputMessage(tr("No import type was specified.  Vorl will attempt to find the appropriate format.\n"));
        emit OutputMessage(tr("You may see errors in the output window as different import types fail.\n"));
    }
    if (importDirs.isEmpty()) {
        // One empty entry lets the loop below run once, adopting what lies under the volume root.
        if (importType == existingStructure)
            importDirs.append(QString());
        else
            emit OutputMessage(tr("No directories were specified to import.\n"));
    }
    errorText.clear();
    // The directories a run made and held are its own.
    const auto release = qScopeGuard([this]() {
        madeImportDirs.clear();
        copyTargets.reset();
    });
    if (!importDirs.isEmpty())
        emit Dirty();

    bool result = true;
    for (int i = 0; i < importDirs.size(); ++i) {
        if (canceled)
            return;
        // With -mosaicOnly the section number is the directory's place in the list (1, 2, …);
        // otherwise the nodes give the next free number. It is a qint64, so it is checked before
        // the int that names the section.
        const qint64 next = mosaicOnly ? i + 1 : nodes.NextSectionNumber();
        if (next > INT_MAX)
            throw tr("The next section number would be %1, larger than the largest section number %2; nothing "
                     "more can be imported into this volume.")
                .arg(next)
                .arg(INT_MAX);
        nextSectionNumber = int(next);
        if (importType == existingStructure) {
            ImportExistingStructure();
            break;
        }
        // With a named type each directory is tried, and failures are collected while the loop
        // goes on to the next directory. The run then throws the last refusal's text.
        const bool success = ImportDirectory(importDirs.at(i), importType);
        if (!importType.isEmpty()) {
            result = result && success;
            continue;
        }
        // No format fitted: adopt what lies under the volume root instead.
        if (!success) {
            if (!canceled)
                ImportExistingStructure();
            break;
        }
    }
    // errorText holds only the last Refuse text of the run.
    if (!result)
        throw errorText;
}

bool VolumeImporter::ImportDirectory(const QString& path, const QString& importType)
{
    // An empty path would be the working directory.
    const bool isDirectory = !path.isEmpty() && QFileInfo(path).isDir();
    const QDir dir(QFileInfo(path).absoluteFilePath());
    // Wraps the procedures that need an existing directory; the others receive the path unchecked.
    const auto inDirectory = [&](const std::function<bool()>& procedure) {
        return isDirectory ? procedure() : Refuse(tr("The directory %1 does not exist.").arg(path));
    };
    // The procedures are tried in this order. Parse Filenames detects the image size from the
    // directory only when -imageSize gave fewer than two values.
    const QList<QPair<QString, std::function<bool()>>> procedures = {
        {QStringLiteral("Autodoc Format"), [&]() { return ImportAutodoc(path); }},
        {QStringLiteral("Zeiss Format (Not maintained)"),
         [&]() { return inDirectory([&]() { return ImportZeiss(dir); }); }},
        {QStringLiteral("Nikon A1R Format (Not maintained)"),
         [&]() {
             return inDirectory([&]() {
                 return IsA1RExport(dir) ? ImportNikonA1R(dir)
                                         : Refuse(tr("Folder %1 does not contain A1R input files.").arg(dir.path()));
             });
         }},
        {parseFilenames,
         [this, &path]() {
             if (!sizeSupplied)
                 DetectImageSize(QDir(path));
             return ImportParsedFilenames(path);
         }},
        {QStringLiteral("Assembled Images"),
         [&]() { return inDirectory([&]() { return ImportAssembledImages(dir); }); }},
    };

    // With a named type only that procedure runs. With none, each runs until one succeeds: if
    // Autodoc fails and Zeiss succeeds, the rest are skipped.
    bool success = false;
    bool known = importType.isEmpty();
    for (const auto& [type, procedure] : procedures) {
        const bool named = importType == type;
        known = known || named;
        if (named || (importType.isEmpty() && !success))
            success = procedure();
    }
    // An unknown name runs no procedure, so this returns false with the refusal as the run's
    // error.
    if (!known)
        Refuse(tr("The import type %1 is unknown.").arg(importType));
    return success;
}

// Replaces any earlier error text and returns false, so a procedure can end with `return
// Refuse(...)`.
bool VolumeImporter::Refuse(const QString& text)
{
    errorText = text;
    emit OutputMessage(text + QLatin1Char('\n'));
    return false;
}

void VolumeImporter::Announce(const QString& channel)
{
    // The volume's lists take each name once; telling them once per run keeps
    // thousands of tiles from queueing thousands of calls.
    if (announced.contains(channel))
        return;
    announced.insert(channel);
    emit AddChannels({channel});
    emit AddDownsamples({QStringLiteral("001")});
}

// `relativePath` is set in every branch, even when mosaicOnly skips the transfer or the transfer
// fails, so the caller records where the image should lie. With number 7 and source "a.ome.tif",
// the target is "0007.ome.tif", because completeSuffix takes everything after the first dot.
void VolumeImporter::ImportImage(VolumeIndex* slice, int number, const QString& channel, const QString& source,
                                 QString& relativePath)
{
    const QString downsample = QString::asprintf("%03d", 1);
    slice->AddValidDirectories(channel, {downsample});
    Announce(channel);
    const QDir targetDir = ImportDir(slice, channel, downsample);
    const QDir volumeRoot = Root();
    const QFileInfo sourceInfo(source);
    const QString sourcePath = sourceInfo.absoluteFilePath();
    const QString base = QString::asprintf("%04d", number);
    const QString suffix = sourceInfo.completeSuffix();
    const QString target = targetDir.absoluteFilePath(suffix.isEmpty() ? base : base + QLatin1Char('.') + suffix);
    // Only a regular file is an image to move or link to; a copy checks this itself.
    const auto requireRegular = [&sourcePath]() {
        if (!FileDoor::IsRegular(sourcePath))
            throw tr("%1 is not a regular file.").arg(QDir::toNativeSeparators(sourcePath));
    };

    switch (actionType) {
    case COPY:
        if (!mosaicOnly) {
            // A failed transfer is reported and the import goes on with the next image.
            const QString reason = TransferImage(target, [&]() { CopyImage(sourcePath, target); });
            if (!reason.isEmpty())
                ReportWithReason(tr("Unable to copy %1 to %2.").arg(sourcePath, target), reason);
        }
        relativePath = volumeRoot.relativeFilePath(target);
        break;
    case MOVE:
        if (!mosaicOnly) {
            const QString reason = TransferImage(target, [&]() {
                requireRegular();
                FileDoor::Move(volumeRoot, sourcePath, target);
            });
            if (!reason.isEmpty())
                ReportWithReason(tr("Unable to move %1 to %2.").arg(sourcePath, target), reason);
        }
        relativePath = volumeRoot.relativeFilePath(target);
        break;
    // Nothing is written here. The Images.xml path of the target directory keys a list of the
    // source's name relative to its own directory. The list's root is that source directory seen
    // from the target directory. The image's path is the source itself, relative to the volume
    // root.
    case LINK: {
        const QDir sourceDir = sourceInfo.absoluteDir();
        const QString list = targetDir.absoluteFilePath(QStringLiteral("Images.xml"));
        imageListRoots[list] = targetDir.relativeFilePath(sourceDir.absolutePath());
        imageLists[list].append(sourceDir.relativeFilePath(sourcePath));
        relativePath = volumeRoot.relativeFilePath(sourcePath);
        slice->RefreshImageDirs({{channel, {downsample}}}, false, true);
        break;
    }
    case SYMBOLIC_LINK:
        // Under the image's own name, so the volume's image filters see it.
        if (!mosaicOnly) {
            const QString reason = TransferImage(target, [&]() {
                requireRegular();
                FileDoor::Link(volumeRoot, sourcePath, target);
            });
            if (!reason.isEmpty())
                ReportWithReason(tr("Unable to link %1 to %2.").arg(sourcePath, target), reason);
        }
        relativePath = volumeRoot.relativeFilePath(target);
        break;
    case CONVERT: {
        // The converted image takes the number and the conversion type, for example "0007.png",
        // whatever the source's suffix.
        const QString converted = targetDir.absoluteFilePath(base + QLatin1Char('.') + convertType);
        relativePath = volumeRoot.relativeFilePath(converted);
        if (mosaicOnly)
            break;
        // These checks report and skip one image rather than throwing, so the other images are
        // still imported.
        if (!ConvertSafe(sourcePath) || !ConvertSafe(converted)) {
            ReportFailure(tr("Unable to convert %1 to %2: ImageMagick would not read these as plain file names.")
                              .arg(sourcePath, converted));
            break;
        }
        // A link at the image's name is none of the import's making.
        if (QFileInfo(converted).isSymLink()) {
            ReportFailure(tr("Unable to convert %1 to %2: the target is a symbolic link.").arg(sourcePath, converted));
            break;
        }
        QueueConvert(sourcePath, converted);
        break;
    }
    }
}

void VolumeImporter::QueueConvert(const QString& source, const QString& target)
{
    // On the GUI thread, in order with the signals sent there. The converter
    // writes a fresh name beside the target, whatever stands at the target
    // (a second name of a file outside, say), and its result takes the
    // target's name only when whole.
    QMetaObject::invokeMethod(VorlGui::GetInstance(), [source, target, alias = task->alias, root = Root()]() {
        QueuedTask* convert = VorlGui::GetInstance()->QueueProcess(
            QStringLiteral("convert"), {source, target}, QStringLiteral("ImageMagick Convert"), alias, {}, {}, 0);
        convert->output = {root, target, 1, {}};
    });
}

QDir VolumeImporter::ImportDir(VolumeIndex* slice, const QString& channel, const QString& downsample)
{
    // The slice and channel directories first, so that the node's own making
    // and registering of the downsample directory happens in a directory of
    // the volume; a link in the downsample directory's place is refused too.
    PathGuard::CheckName(channel);
    // The cleaned path, such as "…/0001/ch1/001", is the cache key, so the same directory spelled
    // two ways is still made once.
    const QString channelPath = slice->MosaicDir().absoluteFilePath(channel);
    const QString path = QDir::cleanPath(channelPath + QLatin1Char('/') + downsample);
    // Tiles of one slice may come between those of others: each directory
    // is made once a run.
    const auto made = madeImportDirs.constFind(path);
    if (made != madeImportDirs.cend())
        return *made;
    // Made step by step from the volume root, through the slice's mosaic directory, down to the
    // channel.
    FileDoor::MakeDirectory(Root(), channelPath);
    if (QFileInfo(path).isSymLink())
        throw tr("The path %1 is a symbolic link; nothing is written through it.").arg(QDir::toNativeSeparators(path));
    // The slice's own channel directory is cached and returned for every later tile of this slice
    // and channel in the run.
    return *madeImportDirs.insert(path, slice->ChannelDir(channel, downsample));
}

namespace {

// How many directories copies keep open: a quarter of the descriptors the
// process may open. Tiles usually come slice after slice within each
// position, so an import goes round every slice's directory again and
// again; holding fewer than that would walk to each anew for every tile.
// Running out of descriptors lets them all go anyway.
std::size_t HeldCopyTargets()
{
    // A soft limit of 1024 gives 256. A limit of 40 gives 10, raised to 16. A limit of 100000
    // gives 25000, cut to 1024. A failed or unlimited query gives 1024.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return std::clamp<std::size_t>(std::size_t(limit.rlim_cur / 4), 16, 1024);
}

} // namespace

void VolumeImporter::CopyImage(const QString& source, const QString& target)
{
    // Made at the first copy of a run, with the root taken then. Import's guard resets it at the
    // end of the run.
    if (!copyTargets)
        copyTargets.emplace(Root(), HeldCopyTargets());
    copyTargets->Copy(source, target);
}

// An empty result means the transfer happened. Any entry already at the target is refused before
// the transfer, and a thrown reason is returned rather than ending the import.
QString VolumeImporter::TransferImage(const QString& target, const std::function<void()>& transfer)
{
    if (FileDoor::EntryExists(target))
        return tr("%1 exists already.").arg(QDir::toNativeSeparators(target));
    try {
        transfer();
    } catch (const QString& reason) {
        return reason;
    }
    return QString();
}

void VolumeImporter::ReportWithReason(const QString& failure, const QString& reason)
{
    // The reason goes out first, so it stands directly above the failure line that ReportFailure
    // produces.
    emit OutputMessage(reason + QLatin1Char('\n'));
    ReportFailure(failure);
}

VolumeIndex* VolumeImporter::CreateImportSlice(int sliceNumber)
{
    // With nextSectionNumber 12, slice 3 gives section "0012" and slice "0012-0003". Slice number
    // -1 gives a slice named "0012" like its section.
    const QString sectionName = QString::asprintf("%04d", nextSectionNumber);
    const QString sliceName =
        sliceNumber == -1 ? sectionName : sectionName + QLatin1Char('-') + QString::asprintf("%04d", sliceNumber);
    return nodes.CreateSlice(nodes.CreateSection(sectionName), sliceName);
}

void VolumeImporter::DetectImageSize(const QDir& dir)
{
    imageSize.clear();
    overlapPixels.clear();
    // The first file by name that reads as an image sets both sizes. If none does, both stay
    // empty, and sizeSupplied is left as it was.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QImage image = FileDoor::ReadImage(entry.absoluteFilePath());
        if (image.isNull())
            continue;
        imageSize = {image.width(), image.height()};
        overlapPixels = {image.width() * overlap, image.height() * overlap};
        return;
    }
}

QStringList VolumeImporter::SubdirectoryNames(const QDir& dir)
{
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        try {
            // A bad name or a link is reported and left out, and the rest of the listing is still
            // returned.
            XmlText::CheckNewName(name);
            // The volume keeps its nodes in directories of its own: nothing
            // is written through a link, wherever it leads.
            if (QFileInfo(dir.absoluteFilePath(name)).isSymLink())
                throw tr("The directory %1 is a symbolic link and is left out.")
                    .arg(QDir::toNativeSeparators(dir.absoluteFilePath(name)));
            names.append(name);
        } catch (const QString& text) {
            emit OutputMessage(text + QLatin1Char('\n'));
        }
    }
    return names;
}

// The first directory by name under the root that holds a subdirectory; if there is none, the root
// itself.
QDir VolumeImporter::FirstSectionDir()
{
    const QDir volumeRoot = Root();
    for (const QString& name : volumeRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir dir(volumeRoot.absoluteFilePath(name));
        if (!dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
            return dir;
    }
    return volumeRoot;
}

QStringList VolumeImporter::FindChannels(const QString& indexDir)
{
    const QDir dir = indexDir.isEmpty() ? FirstSectionDir() : QDir(indexDir);
    // A missing directory falls back to the channels known at the start of the run, and nothing is
    // added.
    if (!dir.exists())
        return startValues.channelList;
    const QStringList channels = SubdirectoryNames(dir);
    emit AddChannels(channels);
    return channels;
}

QStringList VolumeImporter::FindDownsamples(const QString& channel, const QString& channelDir)
{
    // With no directory given, the channel is looked for in the first section's directory; a
    // missing one gives the downsamples known at the start of the run.
    const QDir dir = channelDir.isEmpty() ? QDir(FirstSectionDir().absoluteFilePath(channel)) : QDir(channelDir);
    if (!dir.exists())
        return startValues.downsampleList;
    const QStringList downsamples = SubdirectoryNames(dir);
    emit AddDownsamples(downsamples);
    return downsamples;
}
