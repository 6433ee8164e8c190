#include "internaltools/pyramidtool.h"

#include "internaltools/toolarguments.h"
#include "volume/pathguard.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

const int convertLimit = 30000;
const QString program = QStringLiteral("convert");

QString Tr(const char* text)
{
    return QCoreApplication::translate("PyramidTool", text);
}

} // namespace

PyramidTool::PyramidTool()
{
    // The downsample selector shows the new levels once the run is over.
    connect(this, &QThread::finished, VorlGui::GetInstance(), &VorlGui::RefreshDropdownDialogs);
}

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

void PyramidTool::Work()
{
    if (!BuildPyramids())
        failed = true;
}

bool PyramidTool::BuildPyramids()
{
    const ToolArguments arguments({{QStringLiteral("-channels"), ToolArguments::LIST},
                                   {QStringLiteral("-save"), ToolArguments::SINGLE}},
                                  task->arguments);
    channels = arguments.Values(QStringLiteral("-channels"));
    save = arguments.Value(QStringLiteral("-save"));
    levelCount = startValues.downsampleLevels;
    const QDir root = VolumeIndex::MainVolume()->VolumeDir();
    // The marker must lie inside the volume; an empty "-save" names the root
    // itself, which cannot be opened as a file, so no marker is written.
    const QString marker = PathGuard::Confine(root, save);
    if (levelCount > maxLevels) {
        emit OutputMessage(Tr("Only %1 pyramid levels can be built; %2 were asked for.").arg(maxLevels).arg(levelCount));
        levelCount = maxLevels;
    }
    levelCount = std::max(levelCount, 1);

    bool allDone = true;
    for (VolumeIndex* index : std::as_const(task->indicesToUpdate)) {
        if (canceled)
            break;
        bool indexDone = true;
        for (const QString& channel : std::as_const(channels)) {
            if (!BuildChannelPyramid(index, channel)) {
                indexDone = false;
                break;
            }
        }
        allDone &= indexDone;
        if (indexDone) {
            QFile file(marker);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.close();
        }
    }
    return allDone && !canceled;
}

bool PyramidTool::MakeLevels(VolumeIndex* index, const QString& channel, QDir& channelDir, QStringList& levels)
{
    QDir indexDir = index->MosaicDir();
    if (!IsPlainFileName(channel) || (!indexDir.exists(channel) && !indexDir.mkdir(channel))) {
        emit OutputMessage(Tr("Could not create folder ") + channel);
        return false;
    }
    channelDir = QDir(indexDir.absoluteFilePath(channel));
    for (int level = 0; level < levelCount; ++level) {
        if (canceled)
            return false;
        const QString name = LevelName(level);
        if (!channelDir.exists(name) && !channelDir.mkdir(name)) {
            emit OutputMessage(Tr("Could not create downsampled level ") + name + QLatin1Char('.'));
            return false;
        }
        levels.append(name);
    }
    return true;
}

bool PyramidTool::MoveLooseFiles(VolumeIndex* index, const QString& channel)
{
    const QDir indexDir = index->MosaicDir();
    const QDir rootDir = index->VolumeDir();
    const QDir fullSize = index->ImageDir(channel, LevelName(0));
    // The node's own index file is its record, not a loose file.
    const QString indexFile = QFileInfo(index->savePath).fileName();
    const QStringList names = indexDir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        if (canceled)
            return false;
        if (name == indexFile || name.endsWith(QLatin1String(".mosaic")))
            continue;
        const QDir& to = name.endsWith(QLatin1String(".stos")) ? rootDir : fullSize;
        if (!QFile::rename(indexDir.absoluteFilePath(name), to.absoluteFilePath(name))) {
            emit OutputMessage(Tr("Could not move ") + name + Tr(" to the correct pyramid location."));
            return false;
        }
    }
    return true;
}

bool PyramidTool::BuildChannelPyramid(VolumeIndex* index, const QString& channel)
{
    QDir channelDir;
    QStringList levels;
    // Loose files are sorted into a pyramid only in a volume that has no
    // channel or downsample yet.
    const bool fresh = startValues.currentChannel.isEmpty() && startValues.currentDownsample.isEmpty();
    if (!MakeLevels(index, channel, channelDir, levels))
        return false;
    emit AddDownsamples(levels);
    index->AddValidDirectories(channel, levels);
    if (fresh && !MoveLooseFiles(index, channel))
        return false;

    const QDir fullSize = index->ImageDir(channel, LevelName(0));
    QStringList images;
    for (const QString& name : index->ImageList(channel, LevelName(0))) {
        if (!Volume::MatchesImageFilter(name))
            continue;
        // Names from an image list are outside input: convert gets nothing
        // it could read as an option, a format or a list of files.
        if (!IsPlainFileName(name)) {
            emit OutputMessage(Tr("The image name %1 is not a plain file name; no pyramid is built for %2.")
                                   .arg(name, index->Name()));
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
            emit QueueProcess(program, {QStringLiteral("-resize"), Percentage(level), source, target},
                              QStringLiteral("ImageMagick Convert"), task->alias, {}, {}, 0);
        }
    }
    emit Dirty();
    return true;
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
