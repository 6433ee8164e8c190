// The settings dialog of a tool alias: gathering the inputs it may offer,
// building it over the alias's flags, and giving the widgets back.
#include "tools/pipeline.h"
#include "tools/processsettings.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QScopeGuard>

namespace {

const QString volumeTag = QStringLiteral("VolumeDir:");

} // namespace

bool Tool::ExecuteSettingsDialog(FlagTable& aliasFlags, bool askUserInput, bool onlyOkButton)
{
    VorlGui* gui = VorlGui::GetInstance();
    Volume* volume = gui ? gui->GetVolume() : nullptr;
    Pipeline* pipeline = volume ? volume->GetPipeline() : nullptr;
    // A step of a pipeline beside the default one (a batch run) takes the
    // outputs of its own earlier steps.
    if (Pipeline* holding = currentAlias ? Pipeline::Holding(currentAlias) : nullptr)
        pipeline = holding;

    // Outputs of the earlier pipeline steps first, then files on disk.
    QHash<QString, QList<QVariant>> candidates;
    if (pipeline && currentAlias)
        candidates = pipeline->UpstreamOutputs(currentAlias);
    const QHash<QString, QList<QVariant>> onDisk = FindInputsOnDisk(selection);
    for (auto found = onDisk.cbegin(); found != onDisk.cend(); ++found)
        candidates[found.key()] += found.value();

    ProcessSettings dialog;
    // Only the tool's own entry saves preferences.
    dialog.Setup(!currentAlias || currentAlias->Id() == 0 ? this : nullptr, onlyOkButton);
    const bool offered = dialog.AddFlags(aliasFlags, candidates);
    if (currentAlias)
        currentAlias->ready = offered;
    if (overrideArgs)
        dialog.AddFlags(*overrideArgs, candidates);

    dialog.groupBox->setTitle(name);
    const double total = totalRuntime;
    const double average = total / (totalRuns > 0 ? totalRuns : 1);
    dialog.timeLabel->setText(tr("Average runtime: ") + QString::number(average, 'g', 6)
                              + tr(" seconds.    Total runtime: ") + QString::number(total, 'g', 6)
                              + tr(" seconds."));
    dialog.timeLabel->setAlignment(Qt::AlignCenter);

    if (!askUserInput) {
        // Without an event loop in between, as while a pipeline file of many
        // steps is read, the polish requests of every dialog built so far
        // would pile up, and each widget destroyed searches all of them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
        return true;
    }
    const bool windowEnabled = gui && gui->isEnabled();
    if (gui)
        gui->setEnabled(false);
    const auto restore = qScopeGuard([gui, windowEnabled]() {
        if (gui)
            gui->setEnabled(windowEnabled);
    });
    return dialog.exec() == QDialog::Accepted;
}

bool Tool::ExecuteSettingsFor(ToolAlias* alias, QList<VolumeIndex*> indices, bool askUserInput, bool onlyOkButton)
{
    QList<VolumeIndex*>* previousSelection = selection;
    ToolAlias* previousAlias = currentAlias;
    selection = &indices;
    currentAlias = alias;
    const auto restore = qScopeGuard([this, previousSelection, previousAlias]() {
        selection = previousSelection;
        currentAlias = previousAlias;
    });
    return ExecuteSettingsDialog(alias->CustomArgs(), askUserInput, onlyOkButton);
}

bool Tool::InputsOffered(ToolAlias* alias, const QSet<QString>& upstreamTypes,
                         QHash<const Tool*, QSet<QString>>& diskTypes) const
{
    QSet<QString> offered;
    for (const ToolData& input : inputs) {
        if (upstreamTypes.contains(input.type))
            offered.insert(input.type);
    }
    bool searched = false;
    for (const ToolFlag* flag : alias->CustomArgs()) {
        if (!flag->InputsOffered(offered) && !searched) {
            searched = true;
            auto found = diskTypes.constFind(this);
            if (found == diskTypes.cend()) {
                const QList<VolumeIndex*> indices = VorlGui::GetSelectedIndices(runOnSection, true);
                const QList<QString> types = FindInputsOnDisk(&indices).keys();
                found = diskTypes.insert(this, QSet<QString>(types.cbegin(), types.cend()));
            }
            offered += found.value();
        }
        if (!flag->InputsOffered(offered))
            return false;
    }
    return true;
}

QHash<QString, QList<QVariant>> Tool::FindInputsOnDisk(const QList<VolumeIndex*>* indices) const
{
    QHash<QString, QList<QVariant>> offered;
    if (!searchDiskForInput || !indices || indices->isEmpty())
        return offered;

    // Every name with the number of indices it was found on and the type of
    // the first input that found it, in the order first found.
    QStringList names;
    QHash<QString, int> counts;
    QHash<QString, QString> types;
    const QString channel = Volume::CurrentChannel();
    for (VolumeIndex* index : *indices) {
        QStringList seen;
        for (const ToolData& input : inputs) {
            const QStringList found = index->FindFiles(input, channel, false);
            for (QString name : found) {
                // A file named after its section (and control section) counts
                // by its pattern, so that each section's own file is one input.
                if (name.contains(volumeTag) && !VolumeIndex::ToPattern(name, index, index->GetControl()))
                    continue;
                if (name.isEmpty() || seen.contains(name))
                    continue;
                seen.append(name);
                if (!counts.contains(name)) {
                    names.append(name);
                    types.insert(name, input.type);
                }
                ++counts[name];
            }
        }
    }

    // A name found on every index is offered; a volume-level one may miss on
    // one index (the first section has no control section to be named after).
    const int all = int(indices->size());
    for (const QString& name : std::as_const(names)) {
        const int needed = name.contains(volumeTag) ? all - 1 : all;
        if (counts.value(name) >= needed)
            offered[types.value(name)].append(name);
    }
    return offered;
}

void ToolFlag::TakeBackWidgets(ProcessSettings* dialog)
{
    for (ToolFlagElement* element : std::as_const(elements)) {
        QWidget* widget = element->Widget();
        if (!widget)
            continue;
        const bool argumentInput = element->elementType == ToolFlagElement::ELEMENT_INPUTBOX
                                   && flagType != FLAG_INPUTBOX;
        QLayout* holder = argumentInput ? static_cast<QLayout*>(dialog->horizontalLayout)
                          : advanced    ? static_cast<QLayout*>(dialog->advancedGrid)
                                        : static_cast<QLayout*>(dialog->flagGrid);
        holder->removeItem(element->item);
        // Out of the dialog before it goes: the element keeps the widget.
        widget->setParent(nullptr);
    }
}
