#include "internaltools/pyramidtool.h"

#include "door/filedoor.h"
#include "internaltools/pyramidcompletion.h"
#include "internaltools/toolarguments.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const int convertLimit = 30000;
const QString program = QStringLiteral("convert");

QString Tr(const char* text)
{
    return QCoreApplication::translate("PyramidTool", text);
}

// A report followed by its reason on a line of its own, when there is one.
QString WithReason(const QString& text, const QString& reason)
{
    return reason.isEmpty() ? text : text + QLatin1Char('\n') + reason;
}

} // namespace

PyramidTool::PyramidTool() = default;

PyramidTool::~PyramidTool() = default;

QString PyramidTool::LevelName(int level)
{
    return QString::asprintf("%03d", 1 << level);
}

QString PyramidTool::Percentage(int level)
{
    // printf's rounding of the exact halves: 0.195312%, as the level names
    // have always been given.
    char text[32];
    std::snprintf(text, sizeof text, "%.6g%%", 100.0 / double(1 << level));
    return QString::fromLatin1(text);
}

bool PyramidTool::IsPlainFileName(const QString& name)
{
    static const QString special = QStringLiteral("/\\:@[]*?%{}|<>~\n\r");
    if (name.isEmpty() || name.startsWith(QLatin1Char('-')) || name.contains(QLatin1String("..")))
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) { return special.contains(c); });
}

QString PyramidTool::ConvertOutput(const QString& path)
{
    return QString(path).replace(QLatin1Char('%'), QLatin1String("%%"));
}

bool PyramidTool::IsIndexFile(const QString& name)
{
    static const char* const suffixes[] = {".SectionXml", ".SliceXml", ".VolumeXml", ".VorlXml"};
    return std::any_of(std::begin(suffixes), std::end(suffixes),
                       [&name](const char* suffix) { return name.endsWith(QLatin1String(suffix)); });
}

void PyramidTool::CopyStartValues()
{
    const ToolArguments arguments({{QStringLiteral("-channels"), ToolArguments::LIST},
                                   {QStringLiteral("-save"), ToolArguments::SINGLE}},
                                  task->arguments);
    channels = arguments.Values(QStringLiteral("-channels"));
    save = arguments.Value(QStringLiteral("-save"));
    // Start may not fail: a missing volume is the worker's report.
    rootPath.clear();
    noRoot.clear();
    try {
        rootPath = VolumeIndex::MainVolume()->VolumeDir().path();
    } catch (const QString& report) {
        noRoot = report;
    }
    // The nodes are read here, where they live, so that the copies hold
    // their records and the worker reads no index file: a problem with one is
    // told of once, by this read. One that cannot be opened the worker meets
    // again on the copy, and reports.
    for (VolumeIndex* index : std::as_const(task->indicesToUpdate)) {
        try {
            index->EnsureLoaded();
        } catch (const QString&) {
        }
    }
    taskNodes.Reset(task->indicesToUpdate);
    // The build counts as done only once its levels are made: the marker
    // task records it then.
    const ChannelOutputs outputs = std::exchange(task->outputValues, ChannelOutputs());
    completions.clear();
    for (VolumeIndex* index : std::as_const(task->indicesToUpdate))
        completions.append(std::make_shared<PyramidCompletion>(index, task->alias, task->shortName, save, outputs));
}

void PyramidTool::Cancel()
{
    QMutexLocker locker(&endLock);
    InternalTool::Cancel();
    // Before its end the worker sees the flag itself.
    if (workEnded)
        failed = true;
}

void PyramidTool::Work()
{
    if (!BuildPyramids())
        failed = true;
}

void PyramidTool::Finish()
{
    {
        QMutexLocker locker(&endLock);
        if (canceled)
            failed = true;
        workEnded = true;
    }
    // The downsample selector shows the new levels once the run is over.
    emit RefreshDropdownDialogs();
}

bool PyramidTool::BuildPyramids()
{
    if (!noRoot.isEmpty())
        throw noRoot;
    root = QDir(rootPath);
    levelCount = startValues.downsampleLevels;
    if (levelCount > maxLevels) {
        emit OutputMessage(Tr("Only %1 pyramid levels can be built; %2 were asked for.").arg(maxLevels).arg(levelCount));
        levelCount = maxLevels;
    }
    levelCount = std::max(levelCount, 1);

    bool allDone = true;
    for (int position = 0; position < task->indicesToUpdate.size(); ++position) {
        if (canceled)
            break;
        bool indexDone = true;
        for (const QString& channel : std::as_const(channels)) {
            if (!BuildChannelPyramid(position, channel)) {
                indexDone = false;
                break;
            }
        }
        allDone &= indexDone;
        if (indexDone)
            CloseIndex(position);
    }
    return allDone && !canceled;
}

bool PyramidTool::MakeLevels(VolumeIndex* copy, const QString& channel, QDir& channelDir, QStringList& levels)
{
    const QDir indexDir = copy->MosaicDir();
    channelDir = QDir(indexDir.absoluteFilePath(channel));
    auto make = [this](const QString& path) {
        try {
            FileDoor::MakeDirectory(root, path);
            return QString();
        } catch (const QString& reason) {
            return reason;
        }
    };
    if (!IsPlainFileName(channel)) {
        emit OutputMessage(Tr("Could not create folder ") + channel);
        return false;
    }
    if (const QString reason = make(channelDir.absolutePath()); !reason.isEmpty()) {
        emit OutputMessage(WithReason(Tr("Could not create folder ") + channel, reason));
        return false;
    }
    for (int level = 0; level < levelCount; ++level) {
        if (canceled)
            return false;
        const QString name = LevelName(level);
        if (const QString reason = make(channelDir.absoluteFilePath(name)); !reason.isEmpty()) {
            emit OutputMessage(WithReason(Tr("Could not create downsampled level ") + name + QLatin1Char('.'), reason));
            return false;
        }
        levels.append(name);
    }
    return true;
}

bool PyramidTool::MoveLooseFiles(VolumeIndex* copy, const QString& channel)
{
    const QDir indexDir = copy->MosaicDir();
    const QDir rootDir = copy->VolumeDir();
    const QDir fullSize = copy->ImageDir(channel, LevelName(0));
    const QStringList names = indexDir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        if (canceled)
            return false;
        if (IsIndexFile(name) || name.endsWith(QLatin1String(".mosaic")))
            continue;
        const QDir& to = name.endsWith(QLatin1String(".stos")) ? rootDir : fullSize;
        try {
            FileDoor::Move(root, indexDir.absoluteFilePath(name), to.absoluteFilePath(name));
        } catch (const QString& reason) {
            emit OutputMessage(WithReason(Tr("Could not move ") + name + Tr(" to the correct pyramid location."), reason));
            return false;
        }
    }
    return true;
}

bool PyramidTool::PrepareConvert(VolumeIndex* copy, const QString& source, const QString& target)
{
    // Convert would wait forever on a FIFO.
    if (!FileDoor::IsRegular(source)) {
        emit OutputMessage(Tr("The image %1 is not a regular file; no pyramid is built for %2.")
                               .arg(QDir::toNativeSeparators(source), copy->Name()));
        return false;
    }
    // Whatever else stands at the level image's name is replaced once the
    // image is whole; a directory there is somebody's data.
    if (QFileInfo(target).isDir() && !QFileInfo(target).isSymLink()) {
        emit OutputMessage(WithReason(Tr("The level image %1 cannot be written; no pyramid is built for %2.")
                                          .arg(QDir::toNativeSeparators(target), copy->Name()),
                                      Tr("%1 is a directory.").arg(QDir::toNativeSeparators(target))));
        return false;
    }
    return true;
}

bool PyramidTool::BuildChannelPyramid(int position, const QString& channel)
{
    // The GUI thread records other tasks' outputs on the original meanwhile.
    VolumeIndex* copy = taskNodes.Copy(task->indicesToUpdate.at(position));
    QDir channelDir;
    QStringList levels;
    // Loose files are sorted into a pyramid only in a volume that has no
    // channel or downsample yet.
    const bool fresh = startValues.currentChannel.isEmpty() && startValues.currentDownsample.isEmpty();
    if (!MakeLevels(copy, channel, channelDir, levels))
        return false;
    emit AddDownsamples(levels);
    AddLevels(position, channel, levels);
    if (fresh && !MoveLooseFiles(copy, channel))
        return false;

    const QDir fullSize = copy->ImageDir(channel, LevelName(0));
    QStringList images;
    for (const QString& name : copy->ImageList(channel, LevelName(0))) {
        if (!Volume::MatchesImageFilter(name))
            continue;
        // Names from an image list are outside input: convert gets nothing
        // it could read as an option, a format or a list of files.
        if (!IsPlainFileName(name)) {
            emit OutputMessage(Tr("The image name %1 is not a plain file name; no pyramid is built for %2.")
                                   .arg(name, copy->Name()));
            return false;
        }
        images.append(name);
    }

    for (const QString& name : std::as_const(images)) {
        const QString source = fullSize.absoluteFilePath(name);
        for (int level = 1; level < levelCount; ++level) {
            if (canceled || !ConvertAvailable())
                return false;
            const QString target = channelDir.absoluteFilePath(LevelName(level) + QLatin1Char('/') + name);
            if (!PrepareConvert(copy, source, target))
                return false;
            QueueConvert(position, {QStringLiteral("-resize"), Percentage(level), source, ConvertOutput(target)},
                         target);
        }
    }
    emit Dirty();
    return true;
}

void PyramidTool::AddLevels(int position, const QString& channel, const QStringList& levels)
{
    VolumeIndex* original = task->indicesToUpdate.at(position);
    // The copy lists the full-size images of a level it knows.
    taskNodes.Copy(original)->AddValidDirectories(channel, levels);
    QMetaObject::invokeMethod(
        this, [original, channel, levels]() { original->AddValidDirectories(channel, levels); },
        Qt::QueuedConnection);
}

void PyramidTool::QueueConvert(int position, const QStringList& arguments, const QString& target)
{
    // Delivered on the GUI thread in emission order, like the signals; a
    // request still on its way when the run is cancelled is dropped there.
    QMetaObject::invokeMethod(
        this,
        [this, position, arguments, target]() {
            if (canceled)
                return;
            QueuedTask* convert = VorlGui::GetInstance()->QueueProcess(
                program, arguments, QStringLiteral("ImageMagick Convert"), task->alias, {}, {}, 0);
            // The level image is written under a fresh name and takes its
            // own only when whole.
            convert->output = {QDir(rootPath), target, int(arguments.size()) - 1, &PyramidTool::ConvertOutput};
            completions.at(position)->Watch(convert);
        },
        Qt::QueuedConnection);
}

void PyramidTool::CloseIndex(int position)
{
    QMetaObject::invokeMethod(
        this,
        [this, position]() {
            if (!canceled)
                completions.at(position)->Close();
        },
        Qt::QueuedConnection);
}

bool PyramidTool::ConvertAvailable()
{
    if (convertState < 0) {
        QProcess check;
        check.start(program, {QStringLiteral("-version")});
        const bool answered = check.waitForStarted(convertLimit) && check.waitForFinished(convertLimit);
        if (!answered && check.state() != QProcess::NotRunning) {
            check.kill();
            check.waitForFinished(convertLimit);
        }
        convertState = answered ? 1 : 0;
    }
    return convertState == 1;
}
