#pragma once

#include "ui_vorlmainwindow.h"

#include <QList>
#include <QMainWindow>
#include <QStringList>

class Image;
class QMessageBox;
class Section;
class Slice;
class Volume;
class VolumeIndex;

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

    // Wiring, tool panel, tree view and default volume; called once after
    // construction by whoever creates the window.
    void Initialize();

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

    // The menu, and the entry to insert before (null: append), that takes
    // a tool action.
    QMenu* GetToolMenu(bool pipelineMenus, QAction*& before, int kind);
    void EnableVolumeWidgets(bool enabled);
    bool VolumeWidgetsEnabled() const;
    void UpdateStatistics();

public slots:
    void RefreshDropdownDialogs();
    void SelectAll();
    void SetSelectedChannels(const QStringList& channels);
    void SetDownsample(const QString& downsample);
    void OutputMessage(const QString& text, int lines = -1);
    void ResizeColumnsToContents();
    void SetTitle(const QString& title);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Volume* volume = nullptr;
    bool selectedChannelsCached = false;
    QStringList selectedChannels;
    int finishedCount = 0;
    int queuedCount = 0;
    QMessageBox* messageBox = nullptr;
};
