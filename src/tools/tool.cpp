#include "tools/tool.h"

#include "tools/toolalias.h"
#include "volume/errorstring.h"

QHash<int, Tool*> Tool::toolList;

Tool::Tool(int type)
    : toolType(type)
{
}

Tool::~Tool() = default;

Tool* Tool::GetTool(int uid)
{
    return toolList.value(uid, nullptr);
}

QString Tool::TypeName(int type)
{
    if (type == NONE)
        return QStringLiteral("None");
    if (const Tool* tool = GetTool(type))
        return tool->name;
    throw ErrorString(nullptr, TOOL_NOT_FOUND).arg(type);
}

QString Tool::TypeIcon(int type)
{
    if (type == NONE)
        return QStringLiteral(":/icons/icon1.png");
    if (const Tool* tool = GetTool(type))
        return tool->icon;
    throw ErrorString(nullptr, TOOL_NOT_FOUND).arg(type);
}

ToolAlias* Tool::GetAlias(int id)
{
    const AliasType word(toolType, id);
    if (ToolAlias* alias = ToolAlias::FindAlias(word))
        return alias;
    auto* alias = new ToolAlias(this, quint16(id));
    ToolAlias::aliasTable.insert(word.Word(), alias);
    return alias;
}
