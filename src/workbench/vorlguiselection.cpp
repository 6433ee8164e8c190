// What the user has chosen in the main window (tree selection, channel boxes,
// downsample), the menus that take tool actions, and the status labels.
#include "tools/tool.h"
#include "volume/image.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/batchrun.h"
#include "workbench/formatrichtext.h"
#include "workbench/progressparser.h"
#include "workbench/reportboundary.h"
#include "workbench/vorlgui.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The selected rows of the tree whose node is of the given kind, in the
// order the selection model lists them.
template <typename Node>
QList<Node*> SelectedOfType(QTreeView* view, int indexType)
{
    // Only rows whose node kind matches are kept, so the static_cast below relies on each
    // indexType belonging to exactly the Node type asked for.
    QList<Node*> nodes;
    // A view without a selection model yields an empty list rather than failing.
    if (!view->selectionModel())
        return nodes;
    const QModelIndexList rows = view->selectionModel()->selectedRows(0);
    for (const QModelIndex& row : rows) {
        // Rows without a node are skipped, like rows of another kind.
        VolumeIndex* node = Volume::NodeOf(row);
        if (node && node->indexType == indexType)
            nodes.append(static_cast<Node*>(node));
    }
    return nodes;
}

} // namespace

// Without a main window instance nothing is selected. Sections come first in the result, then
// slices, each group in the order its getter returns it.
QList<VolumeIndex*> VorlGui::GetSelectedIndices(bool sectionsOnly, bool all)
{
    VorlGui* gui = GetInstance();
    if (!gui)
        return {};
    QList<VolumeIndex*> indices = VolumeIndex::ToIndexList(gui->GetSelectedSections(all));
    if (!sectionsOnly)
        indices += VolumeIndex::ToIndexList(gui->GetSelectedSlices(all));
    return indices;
}

// The order of precedence is: every section when all is set, then a selection kept for a batch,
// and only then what is highlighted in the tree.
QList<Section*> VorlGui::GetSelectedSections(bool all)
{
    if (all)
        return volume->GetSections();
    if (keptSelection)
        return keptSelection->Sections();
    return SelectedOfType<Section>(sliceTreeView, VolumeIndex::SECTION);
}

// Apart from the all and kept cases, the result is every slice of each selected section followed
// by the slices highlighted one by one in the tree.
QList<Slice*> VorlGui::GetSelectedSlices(bool all)
{
    if (all)
        return volume->AllSlices();
    if (keptSelection)
        return keptSelection->Slices();
    QList<Slice*> slices;
    for (const Section* section : GetSelectedSections(false))
        slices += section->slices;
    slices += SelectedOfType<Slice>(sliceTreeView, VolumeIndex::SLICE);
    return slices;
}

// There is no kept-selection test of its own here. With a kept selection, GetSelectedSlices(false)
// already returns the kept slices, and the images highlighted in the tree are added after their
// images.
QList<Image*> VorlGui::GetSelectedImages(bool all)
{
    if (all)
        return volume->AllImages();
    QList<Image*> images;
    for (const Slice* slice : GetSelectedSlices(false))
        images += slice->images;
    images += SelectedOfType<Image>(sliceTreeView, VolumeIndex::IMAGE);
    return images;
}

// The ticked boxes are read once and then served from the cache. Passing refresh, or a prior
// SetSelectedChannels, makes the next call read the boxes again.
QStringList VorlGui::GetSelectedChannels(bool refresh)
{
    if (!selectedChannelsCached || refresh) {
        selectedChannels.clear();
        const QList<QCheckBox*> boxes = selectedChannelsFrame->findChildren<QCheckBox*>();
        for (const QCheckBox* box : boxes) {
            if (box->isChecked())
                selectedChannels.append(box->text());
        }
        selectedChannelsCached = true;
    }
    return selectedChannels;
}

// Names with no matching box are ignored, and boxes not named are unticked. The cache is only
// marked stale here; it is rebuilt on the next read.
void VorlGui::SetSelectedChannels(const QStringList& channels)
{
    const QList<QCheckBox*> boxes = selectedChannelsFrame->findChildren<QCheckBox*>();
    for (QCheckBox* box : boxes)
        box->setChecked(channels.contains(box->text()));
    selectedChannelsCached = false;
}

// An empty model selects nothing. Otherwise the range spans the top-level rows from the first cell
// to the last, and is added to any existing selection.
void VorlGui::SelectAll()
{
    volume->VolumeDir();
    const int rows = volume->rowCount();
    const int columns = volume->columnCount();
    if (rows < 1 || columns < 1)
        return;
    const QItemSelection range(volume->index(0, 0), volume->index(rows - 1, columns - 1));
    sliceTreeView->selectionModel()->select(range, QItemSelectionModel::Select);
}

// When the text is absent, findText gives -1, and setting that index leaves the combo box with no
// current item.
void VorlGui::SetDownsample(const QString& downsample)
{
    downsampleComboBox->setCurrentIndex(downsampleComboBox->findText(downsample, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void VorlGui::RefreshDropdownDialogs()
{
    // The ticks are captured before the boxes are destroyed below, since they are rebuilt from
    // this list.
    const QStringList remembered = GetSelectedChannels(false);

    // Every child goes, the old layout included, so the new QVBoxLayout can be installed on the
    // frame.
    const QObjectList old = selectedChannelsFrame->children();
    for (QObject* child : old)
        delete child;

    auto* layout = new QVBoxLayout(selectedChannelsFrame);
    layout->setObjectName(QStringLiteral("selectedChannelsFrameLayout"));
    const QStringList channels = volume->GetChannelList();
    // A selection kept from another volume that names none of this one's
    // channels ticks none: the tools would then run on no channel at all.
    const bool keep = std::any_of(channels.cbegin(), channels.cend(),
                                  [&remembered](const QString& channel) { return remembered.contains(channel); });
    // For example, with channels gfp and dapi and remembered {dapi}, only dapi is ticked; with
    // remembered {x}, keep is false and gfp, the first channel, is ticked. An empty channel list
    // creates no boxes at all.
    for (int i = 0; i < channels.size(); ++i) {
        const QString& channel = channels.at(i);
        auto* box = new QCheckBox(channel, selectedChannelsFrame);
        box->setObjectName(QStringLiteral("channelSelect") + channel);
        ReportBoundary::ConnectGuarded(box, &QCheckBox::stateChanged, volume, [this]() { volume->ChannelChanged(); });
        if (keep ? remembered.contains(channel) : i == 0)
            box->setChecked(true);
        layout->addWidget(box);
    }

    // If the previous downsample is not in the new list, the combo box keeps the first item that
    // addItems added.
    const QString downsample = Volume::CurrentDownsample();
    downsampleComboBox->clear();
    downsampleComboBox->addItems(volume->GetDownsampleList());
    const int found = downsampleComboBox->findText(downsample, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0)
        downsampleComboBox->setCurrentIndex(found);

    // The volume is told about both the downsample and the channels even when neither changed, so
    // it always matches the rebuilt widgets.
    volume->DownsampleChanged(downsampleComboBox->currentText());
    volume->ChannelChanged();
}

QMenu* VorlGui::GetToolMenu(bool pipelineMenus, QAction*& before, int kind)
{
    // When before stays null, the caller gets no anchor action, as in every pipeline case and most
    // groups.
    before = nullptr;
    if (pipelineMenus) {
        // In the pipeline menus, kind 1 picks the clean menu, kind 2 the clean-after menu, and
        // anything else the run menu.
        if (kind == 1)
            return menuPipelineClean;
        if (kind == 2)
            return menuCleanAfter;
        return menuPipelineRun;
    }
    switch (kind) {
    case Tool::GROUP_FILE:
        before = actionExit;
        return menuFile;
    case Tool::GROUP_SAVE:
        before = menuRecentVolumes->menuAction();
        return menuFile;
    case Tool::GROUP_SELECT:
        before = actionDelete;
        return menuVolume;
    case Tool::GROUP_VOLUME:
        return menuVolume;
    case Tool::GROUP_SECTION:
        return menuSection;
    case Tool::GROUP_IMAGE:
        return menuImage;
    // Any group not listed here lands in the mosaic menu.
    default:
        return menuMosaic;
    }
}

void VorlGui::EnableVolumeWidgets(bool enabled)
{
    availableToolsWidget->setEnabled(enabled);
    volumeInfoWidget->setEnabled(enabled);
    sliceTreeView->setEnabled(enabled);
}

// An empty why clears the read-only state: the plain title comes back and the bar, if it exists,
// is hidden.
void VorlGui::ShowReadOnly(const QString& why, const QString& advice)
{
    const QString title = tr("Vorl");
    setWindowTitle(why.isEmpty() ? title : tr("%1 [read-only]").arg(title));
    if (why.isEmpty()) {
        if (readOnlyBar)
            readOnlyBar->hide();
        return;
    }
    // The bar and its label are built on first use and reused after that; later calls only replace
    // the text and show the bar again.
    if (!readOnlyBar) {
        readOnlyBar = new QToolBar(tr("Read-only"), this);
        readOnlyBar->setObjectName(QStringLiteral("readOnlyBar"));
        readOnlyBar->setMovable(false);
        readOnlyBar->setFloatable(false);
        readOnlyText = new QLabel(readOnlyBar);
        readOnlyText->setWordWrap(true);
        readOnlyText->setTextFormat(Qt::PlainText);
        readOnlyText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        readOnlyBar->addWidget(readOnlyText);
        readOnlyBar->addAction(actionReopen);
        addToolBar(Qt::TopToolBarArea, readOnlyBar);
    }
    readOnlyText->setText(why
                          + tr("  Reading, viewing, export and Save Snapshot work here; every command that would "
                               "write into the volume is refused.  ")
                          + advice);
    readOnlyBar->show();
}

void VorlGui::Reopen()
{
    // A failed reopen reports nothing here.
    if (!volume->Reopen())
        return;
    const QString root = QDir::toNativeSeparators(volume->VolumeDir().absolutePath());
    TellOutcome(volume->ReadOnly()
                    ? tr("Reopened %1: still read-only here; the bar at the top says why.").arg(root)
                    : tr("Reopened %1: this window now writes the volume.").arg(root));
}

QString VorlGui::ReadOnlyBarText() const
{
    // The result is empty when the bar was never built or is hidden, so callers can test it as a
    // flag.
    return readOnlyBar && !readOnlyBar->isHidden() ? readOnlyText->text() : QString();
}

bool VorlGui::VolumeWidgetsEnabled() const
{
    // One widget stands for all three, since EnableVolumeWidgets always sets them together.
    return availableToolsWidget->isEnabled();
}

void VorlGui::ResizeColumnsToContents()
{
    // Only the first four columns are fitted.
    for (int column = 0; column < 4; ++column)
        sliceTreeView->resizeColumnToContents(column);
}

void VorlGui::contextMenuEvent(QContextMenuEvent* event)
{
    menuPipelineRun->exec(event->globalPos());
}

void VorlGui::UpdateStatistics()
{
    // Without a volume, the labels keep whatever they showed before.
    if (!volume)
        return;
    volumeLocation->setText(volume->savePath);
    totalRuntime->setText(QString::number(volume->totalRuntime, 'g', 6) + tr(" seconds."));
    recentRuntime->setText(QString::number(volume->recentRuntime, 'g', 6) + tr(" seconds."));
    totalRuns->setText(QString::number(volume->totalRuns) + tr(" processes."));
    recentRuns->setText(QString::number(volume->recentRuns) + tr(" processes."));

    // Queue progress is finished over queued, so 3 of 4 gives 0.75. With nothing queued the share
    // is 0, which also keeps the division from being by zero.
    const double share = queuedCount > 0 ? double(finishedCount) / queuedCount : 0.0;
    pipelinePercentLabel->setText(FormatRichText(26, ProgressParser::Colour(share, false), -1,
                                                 ProgressParser::PercentText(share)));
}

void VorlGui::SetTitle(const QString& title)
{
    volumeName->setText(FormatRichText(12, QStringLiteral("000000"), 600, title));
}
