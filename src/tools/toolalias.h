#pragma once

#include "tools/flagtable.h"
#include "volume/aliastype.h"
#include "volume/tooldata.h"

#include <QAction>
#include <QHash>
#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class Tool;

// One use of a catalog tool: id 0 is the tool's own entry in the panel and
// menus, ids from 1 are pipeline steps, each with its own flag values and
// outputs. Every alias of the process lives in `aliasTable`, keyed by its
// word; aliases are made only through Tool::GetAlias.
class ToolAlias : public QObject
{
    Q_OBJECT

public:
    ToolAlias(Tool* tool, quint16 id);
    ~ToolAlias() override;

    Tool* BaseTool() const { return baseTool; }
    int Id() const { return aliasType.Id(); }

    // The file name this alias gives to an output: an earlier "_id_" tag
    // removed, then "_id_<id>" before the extension for ids other than 0.
    QString AppendId(const QString& fileName) const;

    // Texts, icons and menu places of the three actions. Calling it again
    // leaves each action once in its menu.
    void SetupActions();
    // Moves the actions in the pipeline menus in front of those of `next`, or
    // to the ends of the menus when `next` is null.
    void ReinsertActions(ToolAlias* next);

    // The alias's own copies of the tool's flags, completed with a copy of
    // every catalog flag it lacks, in catalog order; flags already present
    // keep their values.
    FlagTable& CustomArgs();

    // Builds, and shows when `askUserInput`, the base tool's settings dialog
    // for this alias; sets `ready`.
    bool ExecuteSettings(bool askUserInput, bool onlyOkButton);
    // Whether a settings dialog has made the widgets of this alias's flags.
    bool SettingsBuilt() const;
    // Shows this alias's progress over the volume in the pipeline strip.
    void RefreshProgress();
    ChannelOutputs MatchingOutputs(ToolAlias* upstream) const;

    // Double click opens the settings, the context menu offers the actions.
    bool eventFilter(QObject* watched, QEvent* event) override;

    static ToolAlias* FindAlias(AliasType word);
    static QHash<uint, ToolAlias*> GetAliasTable();

    static QHash<uint, ToolAlias*> aliasTable;

    Tool* baseTool = nullptr;
    FlagTable customArgs;
    QWidget* iconLabel = nullptr;
    QLabel* arrowLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    bool ready = false;
    AliasType aliasType;
    QAction runAction;
    QAction cleanAction;
    QAction cleanAfterAction;

public slots:
    // Runs the base tool with this alias as its current alias.
    void Run(bool askUserInput = true, bool userRequest = true, bool runOnAllSlices = false);
    void Clean(bool allAfter = false);
    void CleanAllAfter() { Clean(true); }

private slots:
    // The menu actions: reports of the operation end at the event loop.
    void RunFromAction();
    void CleanFromAction();
    void CleanAllAfterFromAction();
};
