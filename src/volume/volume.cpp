/*
 * Holds the state every Volume shares (current channel and downsample, image filters, a cache of
 * tool icons) and the volume's directory lookups. Channel and downsample changes update those
 * static values and go through ShowCurrent, which rebuilds image rows only when what is shown
 * differs. The destructor clears the sections, then deletes the pipeline and index this volume
 * holds.
 */
#include "volume/volume.h"

#include "door/volumelock.h"
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "volume/errorstring.h"
#include "volume/volumeindex.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>

QString Volume::currentChannel;
QString Volume::currentDownsample;
QStringList Volume::imageFilters;
QStringList Volume::imageExtensions;
QHash<int, QIcon> Volume::toolIcons;

Volume::Volume()
    : savePath(tr(""))
{
    // The filters are static, so only the first Volume constructed fills them; later ones find
    // them non-empty and add nothing.
    if (imageFilters.isEmpty()) {
        imageFilters << QStringLiteral("*.jpg") << QStringLiteral("*.jpeg") << QStringLiteral("*.png")
                     << QStringLiteral("*.tif") << QStringLiteral("*.tiff");
        imageExtensions << QStringLiteral(".jpg") << QStringLiteral(".jpeg") << QStringLiteral(".png")
                        << QStringLiteral(".tif") << QStringLiteral(".tiff");
    }
}

Volume::~Volume()
{
    Clear();
    delete defaultPipeline;
    delete volumeIndex;
}

QString Volume::Name() const
{
    return nameEdit ? nameEdit->text() : QString();
}

QDir Volume::VolumeDir() const
{
    // A QDir of its own for every caller: copies of one share the state it
    // caches as it is used, which a worker thread would update beside the
    // GUI thread.
    const QString path = volumeDir.path();
    // A root that was open but has since vanished from disk also throws, not only a closed volume.
    if (volumeOpen && QFileInfo(path).isDir())
        return QDir(path);
    throw ErrorString(this, NO_VOLUME);
}

QDir Volume::ApplicationDir(bool useApplicationPath)
{
    if (useApplicationPath) {
        const QFileInfo program(QCoreApplication::applicationFilePath());
        if (program.exists())
            return program.absoluteDir();
    }
    return QDir::current();
}

QDir Volume::ToolsDir(bool useApplicationPath)
{
    // A configured path is kept only while it holds ToolList.xml. Otherwise the Tools directory
    // beside the program (or the current directory) is used and stored, so the message appears
    // once per bad setting. When no Tools exists, cd fails and the base directory itself is
    // returned and stored.
    if (!pathToTools.isEmpty()) {
        const QDir configured(pathToTools);
        if (configured.exists(QStringLiteral("ToolList.xml")))
            return configured;
        if (VorlGui* gui = VorlGui::GetInstance())
            gui->OutputMessage(tr("Old tools directory does not exist, reverting to local tools."));
    }
    QDir dir = ApplicationDir(useApplicationPath);
    dir.cd(QStringLiteral("Tools"));
    pathToTools = dir.absolutePath();
    return dir;
}

QIcon Volume::ToolIcon(int toolType)
{
    // The cache is static and never emptied: each tool type builds its icon once per process.
    auto found = toolIcons.constFind(toolType);
    if (found != toolIcons.cend())
        return *found;
    const QIcon icon(Tool::TypeIcon(toolType));
    toolIcons.insert(toolType, icon);
    return icon;
}

void Volume::Dirty()
{
    dirty = true;
}

void Volume::AddChannels(const QStringList& channels)
{
    AppendUnique(channelList, channels);
}

void Volume::AddDownsamples(const QStringList& downsamples)
{
    AppendUnique(downsampleList, downsamples);
}

void Volume::ChannelChanged(const QString& channel)
{
    QStringList checked;
    if (VorlGui* gui = VorlGui::GetInstance())
        checked = gui->GetSelectedChannels(true);
    // An empty argument takes the first ticked channel, or an empty channel when none is ticked or
    // no GUI exists.
    currentChannel = !channel.isEmpty() ? channel : checked.value(0);
    ShowCurrent();
}

void Volume::DownsampleChanged(const QString& downsample)
{
    currentDownsample = downsample;
    ShowCurrent();
}

// Rebuilds the image rows when the shown channel or downsample changed and
// refreshes the pipeline strip.
void Volume::ShowCurrent()
{
    // The stored shown values make repeated signals for the same channel and downsample skip
    // RefreshImages.
    if (shownDownsample != currentDownsample || shownChannel != currentChannel) {
        shownDownsample = currentDownsample;
        shownChannel = currentChannel;
        RefreshImages();
    }
    // The strip's bars count outputs of the current channel.
    if (defaultPipeline)
        defaultPipeline->RefreshProgress();
}
