#include "tools/pipeline.h"

#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/volume.h"

#include <QLabel>

Pipeline::Pipeline() = default;

Pipeline::~Pipeline() = default;

ToolAlias* Pipeline::AliasAt(int index) const
{
    return aliasList.value(index, nullptr);
}

int Pipeline::IndexOf(AliasType word) const
{
    for (int i = 0; i < aliasList.size(); ++i) {
        if (aliasList.at(i)->aliasType == word)
            return i;
    }
    return -1;
}

bool Pipeline::HasAlias(const ToolAlias* alias) const
{
    return aliasList.contains(const_cast<ToolAlias*>(alias));
}

bool Pipeline::IsRunning() const
{
    return runIndex >= 0 && runIndex < aliasList.size();
}

QWidget* Pipeline::CreateWidget(int kind, Tool* tool, ToolAlias* alias)
{
    if (kind != 1 || !tool)
        return nullptr;
    auto* icon = new QLabel;
    icon->setPixmap(Volume::ToolIcon(tool->toolType).pixmap(64, 64));
    icon->setFixedSize(64, 64);
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    icon->setToolTip(tool->name);
    if (alias) {
        icon->installEventFilter(alias);
        alias->iconLabel = icon;
    }
    return icon;
}
