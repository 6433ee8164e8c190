#include "tools/pipelineedit.h"

#include "workbench/toolpanel.h"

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
