#pragma once

#include "volume/tooldata.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class ToolAlias;

// One entry of the tool catalog. Never shown: it serves as an object with
// slots and as the parent of its message boxes.
class Tool : public QWidget
{
    Q_OBJECT

public:
    enum { NONE = 0 };

    enum ExecType {
        EXEC_PROCESS = 0,
        EXEC_FUNCTION = 1,
        EXEC_NONE = 2,
        EXEC_PROCESS_TERMINAL = 3,
        EXEC_FUNCTION_TERMINAL = 4
    };

    enum GroupType {
        GROUP_NONE = 0,
        GROUP_FILE = 3,
        GROUP_MOSAIC = 4,
        GROUP_SECTION = 5,
        GROUP_IMAGE = 6,
        GROUP_VOLUME = 7,
        GROUP_SAVE = 8,
        GROUP_SELECT = 9
    };

    explicit Tool(int type);
    ~Tool() override;

    QString name;
    QString processName;
    QString icon;
    QString description;
    QString shortDescription;
    int toolType = NONE;
    QList<ToolData> inputs;
    QList<ToolData> outputs;
    QStringList processChecks;
    QStringList failedChecks;
    bool singleRun = false;
    bool runOnSection = false;
    bool runPerImage = false;
    bool runPerChannel = false;
    ExecType execType = EXEC_PROCESS;
    int numberOfThreads = -1;
    int controlCount = 0;
    GroupType groupType = GROUP_NONE;
    float totalRuntime = 0;
    int totalRuns = 0;
    ToolAlias* currentAlias = nullptr;

    // Every catalog tool by uid.
    static QHash<int, Tool*> toolList;

    static Tool* GetTool(int uid);
    static QString TypeName(int type);
    static QString TypeIcon(int type);

    // The alias of this tool with that id, created on first use.
    ToolAlias* GetAlias(int id);

    // Whether every requirement program starts; the ones that do not are
    // kept for TakeFailedChecks.
    bool CheckProcesses();
    // The failed requirements, each followed by "\n"; clears them.
    QString TakeFailedChecks();
};
