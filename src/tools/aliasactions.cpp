// What an alias does: run its tool, clean its outputs, show its progress.
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/volume.h"
#include "workbench/reportboundary.h"
#include "workbench/vorlgui.h"

#include <QLabel>
#include <QProgressBar>

namespace {

// Puts a tool's current alias back when a run or a clean ends, also when it
// ends with a thrown report.
class CurrentAliasScope
{
public:
    // Saves the tool's current alias before installing the new one, and the destructor puts the
    // saved alias back.
    CurrentAliasScope(Tool* tool, ToolAlias* alias)
        : tool(tool)
        , previous(tool->currentAlias)
    {
        tool->currentAlias = alias;
    }
    ~CurrentAliasScope() { tool->currentAlias = previous; }

private:
    Tool* tool;
    ToolAlias* previous;
};

} // namespace

void ToolAlias::Run(bool askUserInput, bool userRequest, bool runOnAllSlices)
{
    CurrentAliasScope scope(baseTool, this);
    baseTool->Run(askUserInput, userRequest, runOnAllSlices);
}

// With allAfter set, first cleans every later step of the default pipeline, then cleans this alias
// over the selected indices. With seven steps and this alias at position 2, steps 6, 5, 4 and 3
// are cleaned in that order.
void ToolAlias::Clean(bool allAfter)
{
    Volume* volume = VorlGui::GetInstance()->GetVolume();
    volume->VolumeDir();
    if (allAfter && volume->defaultPipeline) {
        const Pipeline* pipeline = volume->defaultPipeline;
        // Every later step is cleaned, the last one first.
        const int position = pipeline->IndexOf(aliasType);
        if (position >= 0) {
            for (int step = int(pipeline->aliasList.size()) - 1; step > position; --step)
                pipeline->AliasAt(step)->Clean(false);
        }
    }
    volume->CleanToolAlias(VorlGui::GetSelectedIndices(baseTool->runOnSection, false), this);
    RefreshProgress();
}

void ToolAlias::RefreshProgress()
{
    Volume* volume = VorlGui::GetInstance() ? VorlGui::GetInstance()->GetVolume() : nullptr;
    if (!volume)
        return;
    const float progress = volume->AliasProgress(this);
    // The icon is enabled only at full progress. A progress of 0.5 gives a bar value of 50 and a
    // tooltip of "50%".
    if (iconLabel)
        iconLabel->setEnabled(progress >= 1.0f);
    if (progressBar) {
        const int value = int(progress * 100);
        progressBar->setValue(value);
        progressBar->setToolTip(QString::number(value) + QLatin1Char('%'));
    }
}

ChannelOutputs ToolAlias::MatchingOutputs(ToolAlias* upstream) const
{
    return baseTool->MatchingOutputs(upstream);
}

void ToolAlias::RunFromAction()
{
    // Run goes through ReportBoundary::Guard, which handles any report it throws. The two clean
    // actions below do the same.
    ReportBoundary::Guard([this]() { Run(); });
}

void ToolAlias::CleanFromAction()
{
    ReportBoundary::Guard([this]() { Clean(false); });
}

void ToolAlias::CleanAllAfterFromAction()
{
    ReportBoundary::Guard([this]() { Clean(true); });
}

void Tool::Clean()
{
    // Falls back to the catalog alias (toolType, 0) when no alias is current and leaves it set as
    // current.
    if (!currentAlias)
        currentAlias = ToolAlias::FindAlias(AliasType(toolType, 0));
    if (currentAlias)
        currentAlias->Clean(false);
}
