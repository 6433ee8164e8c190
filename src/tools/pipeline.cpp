#include "tools/pipeline.h"

#include "tools/toolalias.h"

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
