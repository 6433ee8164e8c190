#pragma once

#include "tools/flagtable.h"
#include "volume/aliastype.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QVariant>

class QPixmap;
class QXmlStreamReader;
class QXmlStreamWriter;
class QWidget;
class Tool;
class ToolAlias;

// An ordered list of tool aliases that run one after another. The steps are
// aliases of the process-wide alias table with ids from 1; a pipeline hands
// out the ids of its own steps.
class Pipeline : public QObject
{
    Q_OBJECT

public:
    Pipeline();
    // Deletes the strip widgets, then every step no other pipeline holds.
    ~Pipeline() override;

    // Appends a step of `tool` (id 0: the next free id of that tool here) and
    // returns its index. `customArgs`, when given, become the step's flags.
    int AddTool(Tool* tool, FlagTable* customArgs, int id, bool executeSettings);
    void RemoveAlias(int index);
    // Moves the step at `from` to stand at `to`; matches its inputs again.
    bool MoveAlias(int from, int to);

    ToolAlias* AliasAt(int index) const;
    // Index of the first step with that word, -1 when none.
    int IndexOf(AliasType word) const;
    bool HasAlias(const ToolAlias* alias) const;
    // The first live pipeline that holds `alias` as a step, or null.
    static Pipeline* Holding(const ToolAlias* alias);
    // The tool's own alias of the word's type, then its steps in order.
    QList<ToolAlias*> AliasesOfType(AliasType word) const;

    void Run(bool userRequest, bool runOnAllSlices);
    bool RunNext(bool userRequest, bool runOnAllSlices);
    void Stop() { runIndex = -1; }
    // Whether a run is under way: 0 <= runIndex < number of steps.
    bool IsRunning() const;

    // The earlier steps' outputs that `step` takes as inputs, nearest step
    // first, by data type, each a ToolData in a QVariant.
    QHash<QString, QList<QVariant>> UpstreamOutputs(ToolAlias* step) const;

    // Appends the built-in steps: the catalog tools 1, 2, 3, 5, 6, 7 and 9.
    void LoadDefault();
    void ReadXml(QXmlStreamReader& reader);
    void WriteXml(QXmlStreamWriter& writer);

    // One widget of a step in the pipeline strip, or of a tool in the tool
    // panel (no alias): 0 the arrow, 1 the icon, 2 the progress.
    static QWidget* CreateWidget(int kind, Tool* tool, ToolAlias* alias);
    // The arrow after a step: whether the step finds its inputs.
    static QPixmap ArrowPixmap(bool ready);
    // Rebuilds the strip from the steps.
    void Refresh();
    void ClearWidgets();
    void ReplaceWidget(QWidget* remove, QWidget* add);
    void ResizeFrame();

    // The strip's geometry: each step is an icon, a progress bar and an arrow
    // (64 + 20 + 30 pixels), and the strip starts this far from the left.
    static constexpr int stepWidth = 114;
    static constexpr int stripStart = 9;
    // Step ids are 1 to this: the id is the low half of the alias word.
    static constexpr int maxStepId = 32767;

    QList<ToolAlias*> aliasList;
    QList<QWidget*> widgets;
    QHash<Tool*, int> aliasIds;
    int runIndex = -1;

public slots:
    void RefreshProgress();

private:
    // The id of a new step of `tool`: one above the highest handed out here,
    // or, past 32767, the lowest id that no alias of the tool holds.
    int NewStepId(Tool* tool);
    // Whether another live pipeline also holds `alias` as a step.
    bool SharedStep(const ToolAlias* alias) const;
    void ReleaseStep(ToolAlias* alias);
};
