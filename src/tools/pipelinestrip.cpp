// The pipeline strip of the main window: an icon, a progress bar and an arrow
// per step.
#include "tools/pipeline.h"
#include "tools/pipelineedit.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/volume.h"
#include "workbench/formatrichtext.h"
#include "workbench/vorlgui.h"

#include <QLabel>
#include <QLayout>
#include <QPixmapCache>
#include <QProgressBar>
#include <QSet>

namespace {

// Null when no main window exists; callers then leave the layout alone.
QLayout* StripLayout()
{
    VorlGui* gui = VorlGui::GetInstance();
    return gui ? gui->innerPipelineLayout : nullptr;
}

} // namespace

// Kind 1 gives the step's icon, kind 2 its progress bar and kind 0 its arrow. A null tool or any
// other kind gives null. The alias keeps a pointer to each widget made for it, so it can update
// that widget later.
QWidget* Pipeline::CreateWidget(int kind, Tool* tool, ToolAlias* alias)
{
    if (!tool)
        return nullptr;
    switch (kind) {
    case 1: {
        auto* icon = new QLabel;
        icon->setPixmap(Volume::ToolIcon(tool->toolType).pixmap(64, 64));
        icon->setFixedSize(64, 64);
        icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        icon->setAlignment(Qt::AlignCenter);
        icon->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        icon->setToolTip(PlainTip(tool->name));
        if (alias) {
            icon->installEventFilter(alias);
            alias->iconLabel = icon;
        }
        return icon;
    }
    case 2: {
        // A tool without outputs has no progress to show, but it still gets an empty label. That
        // way each step adds three widgets to the strip.
        if (tool->outputs.isEmpty())
            return new QLabel;
        auto* progress = new QProgressBar;
        progress->setOrientation(Qt::Vertical);
        progress->setRange(0, 100);
        progress->setFixedSize(20, 64);
        // A 20 pixel bar cannot hold its percentage; the tooltip shows it.
        progress->setTextVisible(false);
        if (alias) {
            alias->progressBar = progress;
            alias->RefreshProgress();
        }
        return progress;
    }
    case 0: {
        auto* arrow = new QLabel;
        // A widget made without an alias shows the disabled arrow.
        const bool ready = alias && alias->ready;
        arrow->setPixmap(ArrowPixmap(ready));
        arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        arrow->setAlignment(Qt::AlignCenter);
        if (alias)
            alias->arrowLabel = arrow;
        return arrow;
    }
    default:
        return nullptr;
    }
}

QPixmap Pipeline::ArrowPixmap(bool ready)
{
    // Scaled once: a long pipeline shows thousands of them.
    const QString path = ready ? QStringLiteral(":/icons/iconRightArrow.png")
                               : QStringLiteral(":/icons/iconDisabledArrow.png");
    const QString key = QStringLiteral("vorl-arrow-") + path;
    QPixmap arrow;
    // The key includes the path, so the two arrows are cached apart. If the cache has evicted one,
    // it is scaled again here.
    if (!QPixmapCache::find(key, &arrow)) {
        arrow = QPixmap(path).scaled(30, 30, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPixmapCache::insert(key, arrow);
    }
    return arrow;
}

void Pipeline::Refresh()
{
    ClearWidgets();
    QLayout* layout = StripLayout();
    auto* box = qobject_cast<QBoxLayout*>(layout);
    if (!box)
        return;
    for (ToolAlias* step : std::as_const(aliasList)) {
        for (int kind : {1, 2, 0}) {
            QWidget* widget = CreateWidget(kind, step->BaseTool(), step);
            widgets.append(widget);
            // Inserting before the layout's last item keeps that item after every step.
            box->insertWidget(box->count() - 1, widget);
        }
    }
    ResizeFrame();
}

void Pipeline::ClearWidgets()
{
    // One pass over the layout from its end: removing each widget by search
    // made clearing a long strip take seconds.
    const QSet<QWidget*> own(widgets.cbegin(), widgets.cend());
    if (QLayout* layout = StripLayout()) {
        for (int i = layout->count() - 1; i >= 0; --i) {
            if (own.contains(layout->itemAt(i)->widget()))
                delete layout->takeAt(i);
        }
    }
    qDeleteAll(widgets);
    widgets.clear();
    // The aliases would otherwise point at the widgets just deleted.
    for (ToolAlias* step : std::as_const(aliasList)) {
        step->iconLabel = nullptr;
        step->progressBar = nullptr;
        step->arrowLabel = nullptr;
    }
}

void Pipeline::ReplaceWidget(QWidget* remove, QWidget* add)
{
    if (remove)
        widgets.removeOne(remove);
    if (add)
        widgets.append(add);
    // Only a plain swap keeps the number of widgets the same. An add alone or a removal alone
    // changes it, so the frame is resized.
    if (!remove || !add)
        ResizeFrame();
}

void Pipeline::ResizeFrame()
{
    VorlGui* gui = VorlGui::GetInstance();
    if (!gui)
        return;
    // The strip needs one stepWidth per step after stripStart. When that is narrower, it takes the
    // width of the scroll area instead.
    const int width = qMax(int(aliasList.size()) * stepWidth + stripStart, gui->scrollArea->width());
    gui->pipelineScrollArea->setFixedSize(width, 90);
    gui->pipelineScrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void Pipeline::RefreshProgress()
{
    for (ToolAlias* step : std::as_const(aliasList))
        step->RefreshProgress();
}
