#pragma once

#include "volume/aliastype.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QMutex>
#include <QStringList>

class QLineEdit;
class QMenu;
class Image;
class Pipeline;
class QueuedTask;
class Section;
class Slice;
class VolumeIndex;

// The one open volume: its root, sections, channels and downsamples, default
// pipeline and run statistics, shown as the main window's tree model.
class Volume : public QAbstractItemModel
{
    Q_OBJECT

public:
    Volume();
    ~Volume() override;

    QString savePath;
    QLineEdit* nameEdit = nullptr;
    QDir volumeDir;
    bool dirty = false;
    bool volumeOpen = false;
    QMenu* recentMenu = nullptr;
    float totalRuntime = 0;
    int totalRuns = 0;
    float recentRuntime = 0;
    int recentRuns = 0;
    QList<Section*> sections;
    QHash<QString, Section*> sectionsByName;
    QStringList channelList;
    QStringList downsampleList;
    QString shownChannel;
    QString shownDownsample;
    Pipeline* defaultPipeline = nullptr;
    QMutex mutex;
    VolumeIndex* volumeIndex = nullptr;

    static QString currentChannel;
    static QString currentDownsample;
    static QStringList imageFilters;
    static QStringList imageExtensions;
    static QHash<int, QIcon> toolIcons;

    QString Name() const;
    QStringList GetChannelList() const { return channelList; }
    QStringList GetDownsampleList() const { return downsampleList; }
    QList<Section*> GetSections() const { return sections; }
    static QString CurrentChannel() { return currentChannel; }
    static QString CurrentDownsample() { return currentDownsample; }
    static QStringList ImageFilters() { return imageFilters; }

    // The volume root; throws the "no volume" text when none is open.
    QDir VolumeDir() const;
    static QDir ApplicationDir(bool useApplicationPath);
    static QDir ToolsDir(bool useApplicationPath);

    Pipeline* GetPipeline();
    // Records the run statistics and outputs of a task that succeeded.
    void TaskFinished(QueuedTask* task, int msecs);
    static QIcon ToolIcon(int toolType);

    // Removes every section with its slices and images.
    void Clear();
    QList<Slice*> AllSlices();
    QList<Image*> AllImages();

    // Tree model.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static VolumeIndex* NodeOf(const QModelIndex& index);
    QModelIndex IndexOfNode(VolumeIndex* node, int column = 0) const;

    void ClearImages(Slice* slice);

public slots:
    void DownsampleChanged(const QString& downsample);
    void ChannelChanged(const QString& channel = QString());
    void Dirty();
    void AddDownsamples(const QStringList& downsamples);
    void AddChannels(const QStringList& channels);
    void RefreshImages();

private:
    void ShowCurrent();
};
