#pragma once

#include "ui_vorlmainwindow.h"

#include "tools/toolalias.h"
#include "volume/tooldata.h"
#include "volume/volumeindex.h"
#include "workbench/viewerinterface.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QProcess>
#include <QStringList>

#include <memory>

class BatchRun;
class Image;
class InternalTool;
class LockWaiter;
class QDialog;
class QMessageBox;
class QNetworkReply;
class QToolBar;
class QueuedTask;
namespace Ui {
class VorlPreferences;
}
class Section;
class Slice;
class Volume;

// The one main window of the workbench and the hub through which every
// subsystem reaches the user, the volume and the task queue.
class VorlGui : public QMainWindow, public Ui::VorlMainWindow
{
    Q_OBJECT

public:
    VorlGui();
    ~VorlGui() override;

    // The published main window; null before one has been constructed.
    static VorlGui* GetInstance();
    Volume* GetVolume() const { return volume; }

    // A main window as every entry point starts one: constructed,
    // initialised (opening `volumeFile` when given) and with its output
    // window built; owned by the caller. Throws what Initialize throws.
    static VorlGui* Start(const QString& volumeFile = QString());

    // Wiring, tool panel, tree view and the volume to start with: the volume
    // file or directory `volumeFile` when given, else the default volume;
    // called once after construction by whoever creates the window.
    void Initialize(const QString& volumeFile = QString());

    // The tool panel: group headers, then the embedded catalog and the
    // catalog of the tools directory. Throws what LoadToolList throws.
    void BuildToolPanel();
    // Reads one catalog file into the tool list, the menus and the panel,
    // continuing each group at its cell counter. Throws a QString on failure.
    void LoadToolList(QList<int>& counters, const QString& path);

    // Reports an error to the user. Outside run mode 0 the text is thrown.
    static void ShowMessage(QWidget* parent, const QString& title, const QString& text);
    void DisplayMessage(QWidget* parent, const QString& title, const QString& text);

    // Selection in the volume tree and the channel boxes.
    static QList<VolumeIndex*> GetSelectedIndices(bool sectionsOnly, bool all);
    QList<Section*> GetSelectedSections(bool all);
    QList<Slice*> GetSelectedSlices(bool all);
    QList<Image*> GetSelectedImages(bool all);
    QStringList GetSelectedChannels(bool refresh);
    // While set, the selected sections and slices read as those the batch
    // run keeps, so that every step runs over the selection it began with.
    const BatchRun* KeptSelection() const { return keptSelection; }
    void SetKeptSelection(const BatchRun* batch) { keptSelection = batch; }
    // The batch run that is running or whose tasks are, or null.
    const BatchRun* CurrentBatch() const { return batchRun.get(); }

    // The menu, and the entry to insert before (null: append), that takes
    // a tool action.
    QMenu* GetToolMenu(bool pipelineMenus, QAction*& before, int kind);
    void EnableVolumeWidgets(bool enabled);
    bool VolumeWidgetsEnabled() const;
    // Shows why the volume opened read-only and what the user can do, in the
    // title and a bar above the window's contents; an empty `why` hides both.
    void ShowReadOnly(const QString& why, const QString& advice);
    // The bar's text while it shows; empty otherwise.
    QString ReadOnlyBarText() const;
    // Says in one line what a command that ended without a box did: in the
    // status bar, where the user looks, and in the output window, which
    // keeps it.
    void TellOutcome(const QString& line);
    // File > Reopen: reads the volume again and says whether this window
    // now writes it or still only reads it.
    void Reopen();
    void UpdateStatistics();

    // The task queue under the processor budget.
    void RunQueue();
    void StartProcess(QueuedTask* task);
    // Completes a task: ends what is left of its processes, returns its
    // budget, reports its outcome, records a successful run, destroys it and
    // keeps the queue going or ends the batch. It always gets that far: a
    // report raised on the way is delivered at the end.
    void ProcessFinished(QueuedTask* task, int exitCode, QProcess::ExitStatus exitStatus);
    // Why the outputs of `task` may not be written or recorded now, in
    // words; empty when they may. In a turn unless this window holds the
    // write lock: the volume file is not what this window last read or
    // wrote, or a run another volume file saved on one of the task's nodes
    // names a file the task writes. Without a task, only the volume file counts.
    QString OutputsRefusal(const QueuedTask* task);
    bool HasRunningTasks() const { return !runningTasks.isEmpty(); }
    int CoresInUse() const { return coresInUse; }
    int QueuedTaskCount() const { return int(taskQueue.size()); }
    // Tasks are queued or running, or a pipeline runs: the volume and its
    // pipeline must stay as they are.
    bool HasTasks() const;
    // Reports `text` and returns true while HasTasks.
    bool RefusedWhileTasksRun(const QString& text);
    QList<QueuedTask*> TaskQueue() const { return taskQueue; }

    // The About box, filled in; the caller shows it.
    QDialog* CreateAboutDialog();
    // The program file an installed update replaces; empty: the running one.
    QString updateExecutable;
    // The update check ends a download when nothing has arrived for this many
    // milliseconds, or less than a trickle (BoundedReply::minimumBytes) in a
    // window of this length. Tests shorten it.
    int updateIdleMilliseconds = 30000;

    // Persistent settings, read at construction and written on closing
    // (neither in run mode 1).
    void LoadSettings();
    void SaveSettings();

public slots:
    // Editing the volume: reports end here, none leaves the slot.
    void AddImage_Clicked();
    void RemoveImage_Clicked();
    void AddSlice_Clicked();
    void RefreshDropdownDialogs();
    void SelectAll();
    void SetSelectedChannels(const QStringList& channels);
    void SetDownsample(const QString& downsample);
    void OutputMessage(const QString& text, int lines = -1);
    void OutputMessageFromProcess(QueuedTask* task);
    void SetToolProgress(double fraction, bool failed);
    // Both return the queued task, which the queue owns.
    QueuedTask* QueueProcess(const QString& program, const QStringList& arguments, const QString& shortName,
                             ToolAlias* alias, const QList<VolumeIndex*>& indicesToUpdate,
                             const ChannelOutputs& outputValues, int position = -1);
    QueuedTask* QueueFunction(InternalTool* internalTool, const QStringList& arguments, const QString& shortName,
                              ToolAlias* alias, const QList<VolumeIndex*>& indicesToUpdate,
                              const ChannelOutputs& outputValues, int position = -1);
    void KillProcess(bool all = false);
    void KillAllProcesses() { KillProcess(true); }
    void ResizeColumnsToContents();
    void SetTitle(const QString& title);
    void PreferencesDialog();
    void SetAsDefault();
    void PathComboBoxChanged(int index);
    void ToolComboBoxChanged(int index);
    // Shows the selected sections and slices in the viewers and opens the
    // selected images; `index` is not used.
    void ViewSlice(const QModelIndex& index);
    // The Help menu: the About box, the documentation and the update check.
    void About();
    void Docs();
    void CheckForUpdates();
    void UpdateCheckFinished(QNetworkReply* reply);
    // The Batch Run dialog; accepting it runs the checked tools one after
    // another over the current selection. Reports end here.
    void RunBatchBuild();

signals:
    // A command span "<Vorl" ... "</Vorl>" found in an output message, for
    // the viewer link.
    void ViewerCommand(const QString& command);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Enqueue(QueuedTask* task, int position);
    QString FailureReason(const QueuedTask* task, int exitCode) const;
    void StopBatch();
    // Stops everything: the queue, the pipeline, every running task.
    void EndBatch();
    // An empty queue hands over to the running default pipeline, else to the
    // running batch.
    void AdvancePipeline();
    // The default pipeline or the batch runs.
    bool PipelineRunning() const;
    // Nothing is left to run: the cancel buttons go and the next run counts
    // its tasks from 0.
    void CompleteRun();
    // Frees the batch, once the event loop is reached, when it no longer
    // runs and no task is queued or running.
    void ReleaseBatchWhenIdle();
    void ReleaseIdleBatch();
    // Ends what is left of a task's processes: SIGTERM, then SIGKILL after
    // the grace (at once for 0), without waiting here.
    void EndProcessTree(const QueuedTask* task, int graceMilliseconds);
    // Installs the update `body` once its detached signature has arrived.
    void InstallUpdate(const QByteArray& body, QNetworkReply* signatureReply);

    Volume* volume = nullptr;
    QList<QueuedTask*> runningTasks;
    int coresInUse = 0;
    QList<QueuedTask*> taskQueue;
    bool canceled = false;
    double lastToolPercentage = 0;
    bool selectedChannelsCached = false;
    QStringList selectedChannels;
    Ui::VorlPreferences* preferencesUi = nullptr;
    int finishedCount = 0;
    int queuedCount = 0;
    QMessageBox* messageBox = nullptr;
    std::unique_ptr<BatchRun> batchRun;
    const BatchRun* keptSelection = nullptr;
    // The wait for a volume's lock, in the interactive workbench.
    std::unique_ptr<LockWaiter> lockWaiter;
    // Says that the volume opened read-only, and why.
    QToolBar* readOnlyBar = nullptr;
    QLabel* readOnlyText = nullptr;

public:
    // Last, so that the link is up before the form and goes after it.
    ViewerInterface viewerInterface;
};
