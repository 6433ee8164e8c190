// An alias's settings: the dialog over its own flags, opened from its icon in
// the pipeline strip, and the arrow that shows whether its inputs are found.
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "workbench/reportboundary.h"
#include "workbench/vorlgui.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

bool ToolAlias::ExecuteSettings(bool askUserInput, bool onlyOkButton)
{
    // The dialog searches every index that suits the tool for input files.
    const bool result = baseTool->ExecuteSettingsFor(this, VorlGui::GetSelectedIndices(baseTool->runOnSection, true),
                                                     askUserInput, onlyOkButton);
    if (arrowLabel)
        arrowLabel->setPixmap(Pipeline::ArrowPixmap(ready));
    return result;
}

bool ToolAlias::SettingsBuilt() const
{
    for (const ToolFlag* flag : customArgs) {
        for (const ToolFlagElement* element : flag->elements) {
            if (element->Widget())
                return true;
        }
    }
    return false;
}

bool ToolAlias::eventFilter(QObject* watched, QEvent* event)
{
    const VorlGui* gui = VorlGui::GetInstance();
    if (!gui || !gui->VolumeWidgetsEnabled())
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        ReportBoundary::Guard([this]() { ExecuteSettings(true, true); });
        return true;
    case QEvent::ContextMenu: {
        QMenu menu;
        menu.addAction(&runAction);
        menu.addAction(&cleanAction);
        menu.addAction(&cleanAfterAction);
        menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    case QEvent::MouseButtonPress:
        // A left press reaches the strip, which may start a drag.
        return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    default:
        return QObject::eventFilter(watched, event);
    }
}
