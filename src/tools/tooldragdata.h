#pragma once

#include <QMimeData>
#include <QPixmap>
#include <QPointer>

class PipelineEdit;
class Tool;

// The "vorl/tool" payload of a drag from the pipeline strip or the tool
// panel. The bytes under "vorl/tool" keep the long-standing layout (icon,
// tool address, step index, enabled, from panel); the class itself proves the
// drag started in this process, since data from another application arrives
// as a plain QMimeData.
class ToolDragData : public QMimeData
{
    Q_OBJECT

public:
    static const QString mimeType;

    ToolDragData(PipelineEdit* source, const QPixmap& icon, Tool* tool, int index, bool enabled, bool fromPanel);

    // The payload of `data` when it is this process's own "vorl/tool" drag
    // from a strip or panel that still exists, else null. The tool address is never dereferenced: it must name a
    // tool of the catalog.
    static const ToolDragData* FromMime(const QMimeData* data);
    // The catalog tool the payload names, or null.
    Tool* CatalogTool() const;

    QPointer<PipelineEdit> source;
    int index = 0;
    bool enabled = false;
    bool fromPanel = false;

private:
    quint64 toolAddress = 0;
};
