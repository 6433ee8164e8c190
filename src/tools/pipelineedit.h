#pragma once

#include <QWidget>

class Pipeline;
class QLayout;
class Tool;

// The pipeline strip and the tool panel of the main window: the widget that
// shows a pipeline's steps or the catalog tools in a layout.
class PipelineEdit : public QWidget
{
    Q_OBJECT

public:
    explicit PipelineEdit(QWidget* parent = nullptr);

    void Init(Pipeline* pipeline, QLayout* layout, bool editable);

    // The catalog tool shown in a cell of the tool panel, or null.
    static Tool* PanelTool(int cell);

    Pipeline* pipeline = nullptr;
    QLayout* layout = nullptr;
    bool editable = false;
};
