/*
 * Packs a tool drag into the "vorl/tool" bytes and, on drop, accepts only this process's own
 * payload and maps the stored address back to a catalog tool.
 */
#include "tools/tooldragdata.h"

#include "tools/pipelineedit.h"
#include "tools/tool.h"

#include <QDataStream>
#include <QIODevice>

const QString ToolDragData::mimeType = QStringLiteral("vorl/tool");

ToolDragData::ToolDragData(PipelineEdit* source, const QPixmap& icon, Tool* tool, int index, bool enabled, bool fromPanel)
    : source(source)
    , index(index)
    , enabled(enabled)
    , fromPanel(fromPanel)
    , toolAddress(quint64(quintptr(tool)))
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << icon << toolAddress << qint32(index) << enabled << fromPanel;
    setData(mimeType, bytes);
}

const ToolDragData* ToolDragData::FromMime(const QMimeData* data)
{
    const auto* own = qobject_cast<const ToolDragData*>(data);
    // A QPointer source turns null once the strip or panel is destroyed, so such a drag is
    // rejected.
    return own && own->source && own->hasFormat(mimeType) ? own : nullptr;
}

Tool* ToolDragData::CatalogTool() const
{
    // Matched by number only, so a tool no longer in the catalog yields null.
    for (Tool* tool : std::as_const(Tool::toolList)) {
        if (quint64(quintptr(tool)) == toolAddress)
            return tool;
    }
    return nullptr;
}
