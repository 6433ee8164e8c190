/*
 * Builds and wires the main window. The constructor creates the volume model, registers this
 * window as the instance and loads the settings. Initialize connects the menus and buttons, builds
 * the tool panel, puts the volume into the tree view and opens the starting volume; Start runs the
 * two in that order. Most slots run inside ReportBoundary, so a reported failure ends only its own
 * action. The destructor takes down the batch, the tools, the volume and the aliases in a fixed
 * order.
 */
#include "workbench/vorlgui.h"

#include "tools/outputinformation.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/combodelegate.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "workbench/batchrun.h"
#include "workbench/lockwaiter.h"
#include "workbench/processgroup.h"
#include "workbench/reportboundary.h"
#include "workbench/runmode.h"
#include "workbench/settingsvalues.h"
#include "workbench/toolpanel.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>

#include <memory>

namespace {

// The window that GetInstance returns. It is set in the constructor and cleared only by the
// destructor of that same window.
VorlGui* instance = nullptr;

} // namespace

VorlGui::VorlGui()
{
    setupUi(this);
    // Commands printed by tools arrive through this signal and run inside a report boundary, so a
    // failure is reported rather than passed back to whoever emitted the signal.
    connect(this, &VorlGui::ViewerCommand, &viewerInterface, [this](const QString& command) {
        ReportBoundary::Guard([&]() { viewerInterface.ProcessMessage(command); });
    });
    volume = new Volume;
    progressBar->setRange(0, 1000);

    // A self-update leaves the previous program file behind under this name.
    QFile::remove(Volume::ApplicationDir(true).absoluteFilePath(QStringLiteral("vorl_delete_me")));

    // Set before AdoptOrphans, InitPathTags and LoadSettings, so GetInstance already returns this
    // window to anything they call.
    instance = this;
    ProcessGroup::AdoptOrphans();
    VolumeIndex::InitPathTags();
    // In the self-test the stored settings are neither loaded here nor saved in closeEvent.
    if (runMode != RUN_SELF_TEST)
        LoadSettings();
    // The self-test modes wait for a volume's lock the bounded time.
    if (runMode == RUN_NORMAL)
        lockWaiter = std::make_unique<LockWaiter>(this);
}

VorlGui::~VorlGui()
{
    // End the batch while the volume, the tools and the aliases still exist.
    if (!runningTasks.isEmpty() || !taskQueue.isEmpty())
        EndBatch();
    // After the batch ends, the tools are deleted before the volume, and the alias table only
    // after the volume.
    batchRun.reset();
    lockWaiter.reset();
    qDeleteAll(Tool::toolList);
    Tool::toolList.clear();
    toolPanelMap.clear();
    // Nulled after deletion, like the volume below, so no dangling pointer stays in the members.
    delete messageBox;
    messageBox = nullptr;
    delete volume;
    volume = nullptr;
    qDeleteAll(ToolAlias::aliasTable);
    ToolAlias::aliasTable.clear();
    OutputInformation::Release();
    // The shared instance is cleared only while it still points to this window.
    if (instance == this)
        instance = nullptr;
}

void VorlGui::closeEvent(QCloseEvent* event)
{
    bool agreed = false;
    // If MaybeSave throws, agreed stays false and the close is ignored just as if the user had
    // declined.
    ReportBoundary::Guard([&]() { agreed = volume->MaybeSave(); });
    if (!agreed) {
        event->ignore();
        return;
    }
    if (runMode != RUN_SELF_TEST)
        SaveSettings();
    OutputInformation::Release();
    event->accept();
}

VorlGui* VorlGui::GetInstance()
{
    return instance;
}

VorlGui* VorlGui::Start(const QString& volumeFile)
{
    // The unique_ptr deletes the window if Initialize or Setup throws; only on success does
    // ownership pass to the caller.
    auto window = std::make_unique<VorlGui>();
    window->Initialize(volumeFile);
    OutputInformation::Instance()->Setup();
    return window.release();
}

void VorlGui::Initialize(const QString& volumeFile)
{
    using ReportBoundary::ConnectGuarded;
    ConnectGuarded(actionNewVolume, &QAction::triggered, volume, [this]() { volume->New(); });
    ConnectGuarded(actionOpen, &QAction::triggered, volume, [this]() { volume->Open(); });
    ConnectGuarded(actionReopen, &QAction::triggered, this, [this]() { Reopen(); });
    ConnectGuarded(actionSaveVolume, &QAction::triggered, volume, [this]() { volume->Save(); });
    ConnectGuarded(actionSaveAs, &QAction::triggered, volume, [this]() { volume->SaveAs(); });
    ConnectGuarded(actionRelocate, &QAction::triggered, volume, [this]() { volume->Relocate(); });
    // Exit quits the application directly, without a report boundary or the save question of
    // closeEvent.
    connect(actionExit, &QAction::triggered, qApp, &QCoreApplication::quit);
    ConnectGuarded(runPipeline_pb, &QPushButton::clicked, volume, [this]() { volume->RunDefaultPipeline(); });
    ConnectGuarded(actionRunPipeline, &QAction::triggered, volume, [this]() { volume->RunDefaultPipeline(); });
    ConnectGuarded(actionNewDefaultPipeline, &QAction::triggered, volume, [this]() {
        volume->RefuseWhileReadOnly(tr("The pipeline was not replaced.  "));
        volume->LoadPipeline();
    });
    ConnectGuarded(actionImportPipeline, &QAction::triggered, volume, [this]() { volume->ImportPipeline(); });
    ConnectGuarded(actionExportPipeline, &QAction::triggered, volume, [this]() { volume->ExportPipeline(); });
    ReportBoundary::ConnectGuarded(actionSelectAll, &QAction::triggered, this, [this]() { SelectAll(); });
    ReportBoundary::ConnectGuarded(selectAll_pb, &QPushButton::clicked, this, [this]() { SelectAll(); });
    ReportBoundary::ConnectGuarded(actionPreferences_2, &QAction::triggered, this, [this]() { PreferencesDialog(); });
    ReportBoundary::ConnectGuarded(setAsDefault_pb, &QPushButton::clicked, this, [this]() { SetAsDefault(); });
    ReportBoundary::ConnectGuarded(actionRefresh, &QAction::triggered, this, [this]() { RefreshDropdownDialogs(); });
    ReportBoundary::ConnectGuarded(actionAbout_2, &QAction::triggered, this, [this]() { About(); });
    ReportBoundary::ConnectGuarded(actionDocs, &QAction::triggered, this, [this]() { Docs(); });
    ReportBoundary::ConnectGuarded(actionCheck_for_updates, &QAction::triggered, this, [this]() { CheckForUpdates(); });
    // The editing commands and the batch run report inside their slots.
    connect(addImages_pb, &QPushButton::clicked, this, &VorlGui::AddImage_Clicked);
    connect(removeImages_pb, &QPushButton::clicked, this, &VorlGui::RemoveImage_Clicked);
    connect(addSlice_pb, &QPushButton::clicked, this, &VorlGui::AddSlice_Clicked);
    connect(actionAdd_Image_s, &QAction::triggered, this, &VorlGui::AddImage_Clicked);
    connect(actionDelete, &QAction::triggered, this, &VorlGui::RemoveImage_Clicked);
    connect(actionAdd_Slice, &QAction::triggered, this, &VorlGui::AddSlice_Clicked);
    connect(actionBatchBuild, &QAction::triggered, this, &VorlGui::RunBatchBuild);
    connect(downsampleComboBox, &QComboBox::currentTextChanged, volume, [this](const QString& downsample) {
        ReportBoundary::Guard([&]() { volume->DownsampleChanged(downsample); });
    });

    // The volume reads the edited name from this line edit.
    volume->nameEdit = volumeNameEdit;
    saveNameButton->hide();
    volumeNameEdit->hide();
    // The edit and save buttons swap the label for the line edit and back; each click hides the
    // button pressed and shows the other.
    connect(editNameButton, &QPushButton::clicked, volumeNameEdit, &QWidget::show);
    connect(editNameButton, &QPushButton::clicked, saveNameButton, &QWidget::show);
    connect(editNameButton, &QPushButton::clicked, volumeName, &QWidget::hide);
    connect(editNameButton, &QPushButton::clicked, editNameButton, &QWidget::hide);
    connect(saveNameButton, &QPushButton::clicked, volumeNameEdit, &QWidget::hide);
    connect(saveNameButton, &QPushButton::clicked, saveNameButton, &QWidget::hide);
    connect(saveNameButton, &QPushButton::clicked, volumeName, &QWidget::show);
    connect(saveNameButton, &QPushButton::clicked, editNameButton, &QWidget::show);
    // The window title follows every change to the name's text.
    connect(volumeNameEdit, &QLineEdit::textChanged, this, &VorlGui::SetTitle);

    // The volume widgets start disabled.
    EnableVolumeWidgets(false);

    try {
        BuildToolPanel();
    } catch (const QString& error) {
        // The tools read before the failure stay.
        DisplayMessage(this, tr("Error"),
                       tr("Could not not load the ToolList.xml, no tools will be valid to run.  The specific "
                          "error given was:\n\n")
                           + error);
    }

    // The catalog tools behind the window's own buttons; a uid the catalogs
    // lack leaves its button unconnected.
    const QList<QPair<QPushButton*, int>> toolButtons = {{createNewChannelBtn, Tool::SELECT_CHANNEL},
                                                         {importData_pb, Tool::IMPORT},
                                                         {exportSlice_pb, Tool::EXPORT},
                                                         {exportTovrin_pb, Tool::EXPORT_TOVRIN_XML}};
    for (const auto& [button, uid] : toolButtons) {
        if (Tool* tool = Tool::GetTool(uid))
            ConnectGuarded(button, &QPushButton::clicked, tool, [tool]() { tool->Run(); });
    }

    sliceTreeView->setModel(volume);
    sliceTreeView->setRootIndex(QModelIndex());
    sliceTreeView->setSortingEnabled(true);
    sliceTreeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sliceTreeView->setAcceptDrops(true);
    sliceTreeView->setDragEnabled(true);
    sliceTreeView->setDropIndicatorShown(true);
    sliceTreeView->setSortingEnabled(false);
    sliceTreeView->setDragDropMode(QAbstractItemView::DragDrop);
    sliceTreeView->sortByColumn(0, Qt::AscendingOrder);
    sliceTreeView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Column 2 is edited through a combo box delegate, which the tree view owns as its parent.
    sliceTreeView->setItemDelegateForColumn(2, new ComboBoxDelegate(sliceTreeView));
    // A double-click does not expand a node; it goes to ViewSlice.
    sliceTreeView->setExpandsOnDoubleClick(false);
    connect(sliceTreeView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { ReportBoundary::Guard([&]() { ViewSlice(index); }); });
    // The headers are read in full before any volume fills the columns.
    ResizeColumnsToContents();

    volume->recentMenu = menuRecentVolumes;

    // A volume file given at start wins over the preferred default location.
    if (!volumeFile.isEmpty()) {
        // Reported as a recent volume that is gone or damaged is; the window
        // then starts with the empty volume.
        ReportBoundary::Guard([&]() { volume->OpenRecent(volumeFile); });
    } else if (!defaultLocation.isEmpty()) {
        bool opened = false;
        // If OpenVolume throws, opened stays false, so the warning is shown as well.
        ReportBoundary::Guard([&]() { opened = volume->OpenVolume(defaultLocation); });
        if (!opened)
            UserDialogs::Warning(this, tr("Error"), tr("Could not load your preferred default volume."));
    }
    // Refreshed after whichever volume was opened, or after none.
    volume->RefreshRecentMenu();
    RefreshDropdownDialogs();

    // A defaultMethod of 1 shows the button, and 0 or 2 hide it; any other value leaves it as the
    // form set it.
    if (defaultMethod == 1)
        setAsDefault_pb->show();
    else if (defaultMethod == 0 || defaultMethod == 2)
        setAsDefault_pb->hide();
}
