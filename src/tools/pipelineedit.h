#pragma once

#include <QWidget>

class Pipeline;
class QDragMoveEvent;
class QLayout;
class QMimeData;
class Tool;
class ToolDragData;

// The pipeline strip and the tool panel of the main window: the widget that
// shows a pipeline's steps or the catalog tools in a layout. Steps are
// dragged out of either as "vorl/tool" data: panel to strip adds a step,
// strip to strip moves one, strip to panel removes one.
class PipelineEdit : public QWidget
{
    Q_OBJECT

public:
    explicit PipelineEdit(QWidget* parent = nullptr);

    void Init(Pipeline* pipeline, QLayout* layout, bool editable);

    // The catalog tool shown in a cell of the tool panel, or null.
    static Tool* PanelTool(int cell);

    // The drag payload for a press on `pressed`, a widget of the layout; null
    // when that widget starts no drag (not a strip icon, a name label).
    ToolDragData* DragData(QWidget* pressed);
    // The step slot of a drop at horizontal position `x` in the strip.
    int DropSlot(int x) const;

    Pipeline* pipeline = nullptr;
    QLayout* layout = nullptr;
    bool editable = false;

    // Public so that the drop rules can be driven without a platform drag.
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Drop(QDropEvent* event);
    void DropOnStrip(QDropEvent* event, const ToolDragData& payload, Tool* tool);
    void DropOnPanel(QDropEvent* event, const ToolDragData& payload);
};
