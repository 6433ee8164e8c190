#include "volume/volume.h"

#include "tools/pipeline.h"
#include "tools/tool.h"
#include "volume/errorstring.h"
#include "volume/image.h"
#include "volume/section.h"
#include "volume/slice.h"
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
    if (volumeOpen && volumeDir.exists())
        return volumeDir;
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

Pipeline* Volume::GetPipeline()
{
    return defaultPipeline;
}

QIcon Volume::ToolIcon(int toolType)
{
    auto found = toolIcons.constFind(toolType);
    if (found != toolIcons.cend())
        return *found;
    const QIcon icon(Tool::TypeIcon(toolType));
    toolIcons.insert(toolType, icon);
    return icon;
}

void Volume::Clear()
{
    beginResetModel();
    {
        QMutexLocker locker(&mutex);
        qDeleteAll(sections);
        sections.clear();
        sectionsByName.clear();
    }
    endResetModel();
}

QList<Slice*> Volume::AllSlices()
{
    QMutexLocker locker(&mutex);
    QList<Slice*> slices;
    for (const Section* section : std::as_const(sections))
        slices += section->slices;
    return slices;
}

QList<Image*> Volume::AllImages()
{
    QMutexLocker locker(&mutex);
    QList<Image*> images;
    for (const Section* section : std::as_const(sections)) {
        for (const Slice* slice : section->slices)
            images += slice->images;
    }
    return images;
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
    currentChannel = !channel.isEmpty() ? channel : checked.value(0);
    ShowCurrent();
}

void Volume::DownsampleChanged(const QString& downsample)
{
    currentDownsample = downsample;
    ShowCurrent();
}

// Rebuilds the image rows when the shown channel or downsample changed.
void Volume::ShowCurrent()
{
    if (shownDownsample != currentDownsample || shownChannel != currentChannel) {
        shownDownsample = currentDownsample;
        shownChannel = currentChannel;
        RefreshImages();
    }
}

void Volume::RefreshImages()
{
    for (Section* section : std::as_const(sections)) {
        for (Slice* slice : std::as_const(section->slices)) {
            ClearImages(slice);
            slice->imagesPending = true;
        }
    }
}

void Volume::ClearImages(Slice* slice)
{
    if (slice->images.isEmpty())
        return;
    beginRemoveRows(IndexOfNode(slice), 0, int(slice->images.size()) - 1);
    qDeleteAll(slice->images);
    slice->images.clear();
    endRemoveRows();
}

VolumeIndex* Volume::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<VolumeIndex*>(index.internalPointer()) : nullptr;
}

QModelIndex Volume::IndexOfNode(VolumeIndex* node, int column) const
{
    if (!node)
        return QModelIndex();
    int row = -1;
    switch (node->indexType) {
    case VolumeIndex::SECTION:
        row = int(sections.indexOf(static_cast<Section*>(node)));
        break;
    case VolumeIndex::SLICE: {
        const Section* section = static_cast<Slice*>(node)->parent;
        row = section ? int(section->slices.indexOf(static_cast<Slice*>(node))) : -1;
        break;
    }
    case VolumeIndex::IMAGE: {
        const Slice* slice = static_cast<Image*>(node)->parent;
        row = slice ? int(slice->images.indexOf(static_cast<Image*>(node))) : -1;
        break;
    }
    default:
        break;
    }
    return row < 0 ? QModelIndex() : createIndex(row, column, node);
}

QModelIndex Volume::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= columnCount(parent))
        return QModelIndex();
    VolumeIndex* node = NodeOf(parent);
    if (!node)
        return row < sections.size() ? createIndex(row, column, sections.at(row)) : QModelIndex();
    if (node->indexType == VolumeIndex::SECTION) {
        const auto* section = static_cast<Section*>(node);
        return row < section->slices.size() ? createIndex(row, column, section->slices.at(row)) : QModelIndex();
    }
    if (node->indexType == VolumeIndex::SLICE) {
        const auto* slice = static_cast<Slice*>(node);
        return row < slice->images.size() ? createIndex(row, column, slice->images.at(row)) : QModelIndex();
    }
    return QModelIndex();
}

QModelIndex Volume::parent(const QModelIndex& child) const
{
    VolumeIndex* node = NodeOf(child);
    if (!node)
        return QModelIndex();
    if (node->indexType == VolumeIndex::SLICE)
        return IndexOfNode(static_cast<Slice*>(node)->parent);
    if (node->indexType == VolumeIndex::IMAGE)
        return IndexOfNode(static_cast<Image*>(node)->parent);
    return QModelIndex();
}

int Volume::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    VolumeIndex* node = NodeOf(parent);
    if (!node)
        return int(sections.size());
    if (node->indexType == VolumeIndex::SECTION)
        return int(static_cast<Section*>(node)->slices.size());
    if (node->indexType == VolumeIndex::SLICE)
        return int(static_cast<Slice*>(node)->images.size());
    return 0;
}

int Volume::columnCount(const QModelIndex&) const
{
    return 4;
}

QVariant Volume::data(const QModelIndex& index, int role) const
{
    const VolumeIndex* node = NodeOf(index);
    if (!node || role != Qt::DisplayRole || index.column() != 0)
        return QVariant();
    return node->name;
}
