#pragma once

#include "volume/aliastype.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QVariant>

class Tool;
class ToolAlias;
class QWidget;

// An ordered list of tool aliases that run one after another.
class Pipeline : public QObject
{
    Q_OBJECT

public:
    Pipeline();
    ~Pipeline() override;

    ToolAlias* AliasAt(int index) const;
    // Index of the first step with that word, -1 when none.
    int IndexOf(AliasType word) const;
    bool HasAlias(const ToolAlias* alias) const;

    QHash<QString, QList<QVariant>> UpstreamOutputs(ToolAlias* step) const;

    // Whether a run is under way: 0 <= runIndex < number of steps.
    bool IsRunning() const;
    void Stop() { runIndex = -1; }

    // One widget of a step in the pipeline strip, or of a tool in the tool
    // panel (no alias): kind 1 is the tool's icon. Null for other kinds.
    static QWidget* CreateWidget(int kind, Tool* tool, ToolAlias* alias);

    QList<ToolAlias*> aliasList;
    int runIndex = -1;
};
