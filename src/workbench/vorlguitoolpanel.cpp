// The tool panel of the main window, built from the tool catalogs: one block
// of cells per group (Mosaic, Section, Image, Other), three cells per row,
// each cell an icon row and a name row, in catalog order.
#include "door/filedoor.h"
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/errorstring.h"
#include "volume/volume.h"
#include "workbench/formatrichtext.h"
#include "workbench/toolpanel.h"
#include "workbench/vorlgui.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QXmlStreamReader>

namespace {

// The panel block of a catalog group: Mosaic, Section, Image, Other.
int PanelBlock(Tool::GroupType group)
{
    switch (group) {
    case Tool::GROUP_MOSAIC:
        return 0;
    case Tool::GROUP_SECTION:
        return 1;
    case Tool::GROUP_IMAGE:
        return 2;
    default:
        return 3;
    }
}

} // namespace

void VorlGui::BuildToolPanel()
{
    QList<int> counters{0, 99990, 199980, 299970};
    const QStringList headers{tr("Mosaic"), tr("Section"), tr("Image"), tr("Other")};
    for (int block = 0; block < counters.size(); ++block) {
        auto* header = new QLabel(headers.at(block));
        header->setText(FormatRichText(10, QStringLiteral("000000"), 600, headers.at(block)));
        header->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        toolGrabber->addWidget(header, (counters.at(block) / 3) * 2, 1);
        counters[block] += 3;
    }
    LoadToolList(counters, QStringLiteral(":/Tools/ToolList.xml"));
    LoadToolList(counters, Volume::ToolsDir(false).absoluteFilePath(QStringLiteral("ToolList.xml")));
}

void VorlGui::LoadToolList(QList<int>& counters, const QString& path)
{
    QFile file(path);
    if (!file.exists())
        throw ErrorString(this, FILE_NOT_FOUND).arg(path, tr("Please see the settings dialog to specify its location"));
    const QString problem = FileDoor::OpenRegular(file, QIODevice::ReadOnly | QIODevice::Text);
    if (!problem.isEmpty())
        throw ErrorString(this, FILE_NOT_FOUND).arg(path, problem);

    QXmlStreamReader reader(&file);
    int marker = -1;
    for (;;) {
        ToolAlias* alias = Tool::ReadTool(reader, &marker, false, nullptr);
        if (!alias) {
            if (marker == -1)
                break;
            if (marker == 0) {
                QAction* before = nullptr;
                GetToolMenu(false, before, Tool::GROUP_NONE)->insertSeparator(before);
            }
            continue;
        }

        Tool* tool = alias->BaseTool();
        if (tool->execType == Tool::EXEC_NONE)
            continue;
        const int cell = counters[PanelBlock(tool->groupType)]++;
        toolPanelMap.insert(cell, tool);
        const int row = (cell / 3) * 2;
        const int column = cell % 3;
        toolGrabber->addWidget(Pipeline::CreateWidget(1, tool, nullptr), row, column);
        auto* label = new QLabel(tool->name);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        // As wide as the icon or the longest word and as high as the wrapped
        // lines, so that no caption is cut however the panel is squeezed.
        int width = 64;
        for (const QString& word : tool->name.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            width = qMax(width, label->fontMetrics().horizontalAdvance(word) + 4);
        label->setFixedWidth(width);
        label->setMinimumHeight(label->heightForWidth(width));
        toolGrabber->addWidget(label, row + 1, column);
    }
}
