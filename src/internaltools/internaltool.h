#pragma once

#include "tools/toolalias.h"
#include "volume/tooldata.h"
#include "volume/volumeindex.h"

#include <QHash>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <atomic>

class QueuedTask;

// The worker-thread base of the in-process tools. Only run() executes on the
// worker; every effect on the main window and the volume leaves it as a
// queued signal, handled on the GUI thread before ProcessFinished.
class InternalTool : public QThread
{
    Q_OBJECT

public:
    InternalTool();
    ~InternalTool() override;

    virtual void Start(QueuedTask* task);
    virtual void Cancel();

    QueuedTask* task = nullptr;
    bool failed = false;
    std::atomic_bool canceled{false};

signals:
    void ProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void RefreshDropdownDialogs();
    void QueueProcess(const QString& prog, const QStringList& args, const QString& shortName, ToolAlias* alias,
                      const QList<VolumeIndex*>& indicesToUpdate,
                      const QHash<QString, QList<ToolData>>& outputFiles, int queuePosition);
    void OutputMessage(const QString& text);
    void Dirty();
    void AddDownsamples(const QStringList& downsamples);
    void AddChannels(const QStringList& channels);
    void SetToolProgress(double percent, bool failure);

public slots:
    void ToolFinished();
};
