/*
 * Serves both as the editable pipeline strip and as the read-only tool panel. The strip is a box
 * layout of three widgets per step (icon, progress, arrow), so step i starts at layout index 3*i;
 * the panel is a grid. Init must set the pipeline and layout first. Pressing an icon starts a drag
 * that carries ToolDragData. Dropping on the strip either appends a panel tool as a new step or
 * moves a strip step, and dropping a strip step on the panel removes it. Errors are thrown as tr()
 * strings, and the press and drop handlers run through ReportBoundary::Guard.
 */
#include "tools/pipelineedit.h"

#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "tools/tooldragdata.h"
#include "workbench/reportboundary.h"
#include "workbench/toolpanel.h"
#include "workbench/vorlgui.h"
#include "volume/volume.h"

#include <QDrag>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

namespace {

// How far into a step a drop must land to go after it.
const int slotThreshold = 34;

// A non-label widget yields a null pixmap, which DragData treats as nothing to drag. So
// mousePressEvent only sees labels.
QPixmap LabelPixmap(QWidget* widget)
{
    auto* label = qobject_cast<QLabel*>(widget);
    return label ? label->pixmap() : QPixmap();
}

// Takes the three widgets of step `index` out of `layout`, in order.
QList<QWidget*> TakeStepWidgets(QLayout* layout, int index)
{
    // All three widgets are looked up before any is removed, since each removal shifts the later
    // indexes.
    QList<QWidget*> taken;
    for (int k = 0; k < 3; ++k)
        taken.append(layout->itemAt(3 * index + k) ? layout->itemAt(3 * index + k)->widget() : nullptr);
    for (QWidget* widget : std::as_const(taken)) {
        if (widget)
            layout->removeWidget(widget);
    }
    return taken;
}

} // namespace

PipelineEdit::PipelineEdit(QWidget* parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
}

void PipelineEdit::Init(Pipeline* pipeline, QLayout* layout, bool editable)
{
    this->pipeline = pipeline;
    this->layout = layout;
    this->editable = editable;
}

Tool* PipelineEdit::PanelTool(int cell)
{
    return toolPanelMap.value(cell, nullptr);
}

ToolDragData* PipelineEdit::DragData(QWidget* pressed)
{
    if (!pipeline || !layout) {
        VorlGui* gui = VorlGui::GetInstance();
        if (gui && gui->GetVolume())
            gui->GetVolume()->VolumeDir();
        throw tr("Pipeline widget has not been initialized.");
    }
    const int a = layout->indexOf(pressed);
    if (a < 0)
        return nullptr;
    Tool* tool = nullptr;
    // On the strip, only the icon, the first of a step's three widgets, starts a drag; its step is
    // a / 3.
    if (editable) {
        if (a % 3 != 0)
            return nullptr;
        ToolAlias* step = pipeline->AliasAt(a / 3);
        tool = step ? step->BaseTool() : nullptr;
    } else if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(a, &row, &column, &rowSpan, &columnSpan);
        // Two grid rows make one panel row of three cells. For example, row 4, column 1 maps to
        // cell 7.
        tool = PanelTool((row / 2) * 3 + column);
    }
    if (!tool)
        throw tr("The given tool was not loaded in correctly, please check your ToolList.xml");
    const QPixmap icon = LabelPixmap(pressed);
    if (icon.isNull())
        return nullptr;
    return new ToolDragData(this, icon, tool, a / 3, pressed->isEnabled(), !editable);
}

int PipelineEdit::DropSlot(int x) const
{
    // Example: x = 200 gives 191 / 114, which is slot 1 with remainder 77. That is past the
    // threshold of 34, so the slot becomes 2. With six layout widgets (two steps), slot 2 is
    // clamped to (6 - 1) / 3 = 1. qMax keeps the result from going below 0.
    int slot = (x - Pipeline::stripStart) / Pipeline::stepWidth;
    if ((x - Pipeline::stripStart) % Pipeline::stepWidth > slotThreshold)
        ++slot;
    const int count = layout ? layout->count() : 0;
    if (3 * slot > count - 1)
        slot = (count - 1) / 3;
    return qMax(0, slot);
}

void PipelineEdit::mousePressEvent(QMouseEvent* event)
{
    ReportBoundary::Guard([this, event] {
        QWidget* pressed = childAt(event->position().toPoint());
        if (!pressed)
            return;
        ToolDragData* data = DragData(pressed);
        if (!data)
            return;
        auto* label = qobject_cast<QLabel*>(pressed);
        const QPixmap icon = label->pixmap();

        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->setPixmap(icon);
        drag->setHotSpot(event->position().toPoint() - pressed->pos());

        // The pressed icon shows greyed while it is dragged.
        QPixmap greyed = icon;
        QPainter painter(&greyed);
        painter.fillRect(greyed.rect(), QColor(127, 127, 127, 127));
        painter.end();
        label->setPixmap(greyed);

        // Move is the default action. A moved or removed step's icon was replaced by the drop, so
        // the pressed label is closed, and deleted once the layout no longer holds it.
        if (drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction) == Qt::MoveAction) {
            label->close();
            // A moved or removed step's old icon has left the layout for good.
            if (layout && layout->indexOf(label) < 0)
                label->deleteLater();
        } else {
            label->setPixmap(icon);
            label->show();
        }
    });
}

void PipelineEdit::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void PipelineEdit::dragMoveEvent(QDragMoveEvent* event)
{
    // Without the left button held, the drag is accepted with no action, so nothing can be
    // dropped.
    if (!(event->buttons() & Qt::LeftButton)) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        return;
    }
    const ToolDragData* payload = ToolDragData::FromMime(event->mimeData());
    if (!payload) {
        event->ignore();
        return;
    }
    const bool sourceEditable = payload->source->editable;
    // A drag from the panel onto the panel is refused. A drag from the strip is a Move; a panel
    // tool dragged into the strip is a Copy.
    if (!sourceEditable && !editable) {
        event->ignore();
        return;
    }
    event->setDropAction(payload->source == this || sourceEditable ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

void PipelineEdit::dropEvent(QDropEvent* event)
{
    ReportBoundary::Guard([this, event] { Drop(event); });
}

void PipelineEdit::Drop(QDropEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        return;
    }
    const ToolDragData* payload = ToolDragData::FromMime(event->mimeData());
    Tool* tool = payload ? payload->CatalogTool() : nullptr;
    if (!tool || !pipeline || !layout || (!payload->source->editable && !editable)) {
        event->ignore();
        return;
    }
    if (editable)
        DropOnStrip(event, *payload, tool);
    else
        DropOnPanel(event, *payload);

}

void PipelineEdit::DropOnStrip(QDropEvent* event, const ToolDragData& payload, Tool* tool)
{
    int index = payload.index;
    // A panel tool is first appended as a new step, so index is the last position, and MoveAlias
    // below carries it to the drop slot.
    if (payload.fromPanel)
        index = pipeline->AddTool(tool, nullptr, 0, true);
    ToolAlias* step = pipeline->AliasAt(index);
    if (!step)
        throw tr("Pipeline alias is null.  Cannot move/copy tool.");

    QWidget* icon = Pipeline::CreateWidget(1, step->BaseTool(), step);
    icon->setEnabled(payload.enabled);
    QWidget* progress = Pipeline::CreateWidget(2, step->BaseTool(), step);
    QWidget* arrow = Pipeline::CreateWidget(0, step->BaseTool(), step);

    QList<QWidget*> old{nullptr, nullptr, nullptr};
    if (!payload.fromPanel) {
        // The progress and arrow widgets are unparented here, and deleted only after the pipeline
        // has been given their replacements.
        old = TakeStepWidgets(layout, index);
        // The old icon is the drag's source and closes when the drag ends.
        for (int k = 1; k < 3; ++k) {
            if (old.at(k))
                old.at(k)->setParent(nullptr);
        }
    }

    // The slot is computed after the old widgets have left the layout, so the moved step's own
    // three widgets are not counted.
    const int slot = DropSlot(int(event->position().x()));
    auto* box = qobject_cast<QBoxLayout*>(layout);
    box->insertWidget(3 * slot, icon);
    box->insertWidget(3 * slot + 1, progress);
    box->insertWidget(3 * slot + 2, arrow);
    pipeline->MoveAlias(index, slot);

    // Hands each old widget and its replacement to the pipeline. For a panel tool, the old widgets
    // are null.
    pipeline->ReplaceWidget(old.at(0), icon);
    pipeline->ReplaceWidget(old.at(1), progress);
    pipeline->ReplaceWidget(old.at(2), arrow);
    for (int k = 1; k < 3; ++k)
        delete old.at(k);

    event->setDropAction(payload.fromPanel ? Qt::CopyAction : Qt::MoveAction);
    event->accept();
}

void PipelineEdit::DropOnPanel(QDropEvent* event, const ToolDragData& payload)
{
    QLayout* strip = payload.source->layout;
    if (!strip || !payload.source->pipeline->AliasAt(payload.index)) {
        event->ignore();
        return;
    }
    // Queued and running tasks hold the steps of the pipeline.
    VorlGui* gui = VorlGui::GetInstance();
    if (gui
        && gui->RefusedWhileTasksRun(
            tr("Cannot remove a pipeline step while tools are running.  Please cancel existing tools."))) {
        event->ignore();
        return;
    }
    const QList<QWidget*> old = TakeStepWidgets(strip, payload.index);
    Pipeline* stripPipeline = payload.source->pipeline;
    stripPipeline->RemoveAlias(payload.index);
    for (QWidget* widget : old)
        stripPipeline->ReplaceWidget(widget, nullptr);
    // The icon is the drag's source and closes when the drag ends.
    for (int k = 1; k < 3; ++k)
        delete old.at(k);

    // Move makes mousePressEvent close the dragged icon and delete it, since it is no longer in
    // the strip.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}
