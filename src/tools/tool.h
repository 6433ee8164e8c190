#pragma once

#include "tools/flagtable.h"
#include "volume/tooldata.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class InternalTool;
class QXmlStreamAttributes;
class QXmlStreamReader;
class QXmlStreamWriter;
class ToolAlias;
class VolumeIndex;

// One entry of the tool catalog. Never shown: it serves as an object with
// slots and as the parent of its message boxes.
class Tool : public QWidget
{
    Q_OBJECT

public:
    // Tool::NONE names no tool; the others are the uids of the embedded catalog.
    enum {
        NONE = 0,
        QV_FFT = 1,
        QV_REFINE_TRANSLATE = 2,
        QV_REFINE_GRID = 3,
        MOSAIC_OVERRIDE = 4,
        QV_ASSEMBLE = 5,
        QV_STOS_BRUTE = 6,
        QV_STOS_GRID = 7,
        QV_ADD_TRANSFORMS = 8,
        QV_STOM = 9,
        STOS_OVERRIDE = 10,
        SNAPSHOT = 11,
        QV_BLOB = 12,
        QV_CLAHE = 13,
        HISTOGRAM_EQUALIZATION = 14,
        AVERAGE_ALL_CHANNELS = 15,
        MIP_ALL_CHANNELS = 16,
        BUILD_PYRAMID = 17,
        SELECT_CHANNEL = 18,
        EXPORT_TOVRIN_XML = 19,
        IMPORT = 20,
        QV_ASSEMBLE_TILES = 22,
        REIMPORT = 23,
        EXPORT = 24,
        MIP_PER_CHANNEL = 25,
        MIP_BOTTOM_TO_TOP = 26,
        MIP_TOP_TO_BOTTOM = 27,
        QV_PRUNE = 28,
        QV_ASSEMBLE_IDX = 29,
        QV_STOM_IDX = 30
    };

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

    // A tool without catalog entry (its fields filled by the caller).
    explicit Tool(int type);
    // Builds the tool from the "Tool" element the reader stands on and leaves
    // the reader at its end tag.
    Tool(QXmlStreamReader& reader, int type);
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
    // Catalog flags with their defaults, in catalog order; owned.
    FlagTable flags;
    // Flags that replace the alias's flags of the same text for the next runs.
    FlagTable* overrideArgs = nullptr;
    bool inPipeline = false;
    QList<VolumeIndex*>* selection = nullptr;

    // Every catalog tool by uid.
    static QHash<int, Tool*> toolList;

    // Reads the next entry of a catalog (loadArgs false) or of a list of
    // saved flag records (loadArgs true). Returns the entry's alias, or null
    // with `marker` set: -1 the end of the document, 0 an untyped break, 1 a
    // refused duplicate uid, any other value a typed break (its group).
    static ToolAlias* ReadTool(QXmlStreamReader& reader, int* marker, bool loadArgs, FlagTable* customArgs);
    static GroupType GroupTypeFromText(const QString& text);
    static Tool* GetTool(int uid);
    static QString TypeName(int type);
    static QString TypeIcon(int type);
    static bool SubstitutePlaceholders(QString& text, const QString& channel, VolumeIndex* index,
                                       const QString& save);

    QString ShortDescription() const { return shortDescription; }
    QList<ToolData> Inputs() const { return inputs; }
    QList<ToolFlag*> Flags() const { return flags.values(); }

    // The declared output of that name (the first one for an empty name),
    // stamped with the current alias; throws when there is none.
    ToolData GetOutput(const QString& outputName) const;

    // The alias of this tool with that id, created on first use.
    ToolAlias* GetAlias(int id);

    // Whether every requirement program starts; the ones that do not are
    // kept for TakeFailedChecks.
    bool CheckProcesses();
    // The failed requirements, each followed by "\n"; clears them.
    QString TakeFailedChecks();
    // Whether a run over `aliasFlags` works on a channel's images: the tool
    // runs per channel, or a flag in effect names an image directory or the
    // channel.
    bool NeedsChannel(const FlagTable& aliasFlags) const;

    // The outputs of `upstream`'s tool that this tool takes as inputs, by data
    // type: outputs named like the input first, each stamped with `upstream`.
    ChannelOutputs MatchingOutputs(ToolAlias* upstream) const;
    // What a task of the current alias produces for a channel and an index.
    QList<ToolData> GetOutputs(const QString& channel, VolumeIndex* index, bool onlyEnabled) const;
    // One task of a run, built before anything of the run is queued.
    struct PendingTask
    {
        QStringList arguments;
        QList<VolumeIndex*> indicesToUpdate;
        ChannelOutputs expected;
        // What the other sections of the control chain record: each the
        // files written for it.
        QHash<const VolumeIndex*, ChannelOutputs> expectedOfChain;
        QString channel;
    };
    // Builds the tasks of one index (per image for per-image tools) into
    // `tasks`; the number built, 0 when a flag cannot build its arguments.
    int RunOnIndex(FlagTable& aliasFlags, VolumeIndex* index, QList<PendingTask>& tasks);
    // What a task of the current alias records on `node` for the current
    // channel: the declared outputs named for the node that the run writes;
    // with `switchedOff`, also those that only flags switched off now write,
    // which an earlier run with them on wrote.
    ChannelOutputs ExpectedOutputs(const FlagTable& aliasFlags, VolumeIndex* node, bool switchedOff = false) const;
    // The flag that a run uses for `flag`: the override of the same text
    // when there is one.
    ToolFlag* InEffect(ToolFlag* flag) const;
    // Queues a built task: as a process, or on `internalTool` when given.
    void Queue(const QString& program, const PendingTask& task, InternalTool* internalTool);

    // Writes the saved flag record of the current alias; with
    // `buildWidgets` the alias's settings are built first.
    void WriteXml(QXmlStreamWriter& writer, bool buildWidgets);

    // Existing files that fit the tool's inputs on the selected indices, as
    // texts keyed by input type; nothing unless disk search is on.
    QHash<QString, QList<QVariant>> FindInputsOnDisk(const QList<VolumeIndex*>* indices) const;
    // Whether `alias`'s settings would find every input an Argument or
    // Checkbox flag needs, given the output types of the steps before it and
    // (searched only when those fall short, once per tool) the input types
    // found on disk; the dialog's answer without building it.
    bool InputsOffered(ToolAlias* alias, const QSet<QString>& upstreamTypes,
                       QHash<const Tool*, QSet<QString>>& diskTypes) const;

public slots:
    // Runs the current alias (the tool's own when none) on the selection.
    void Run(bool askUserInput = true, bool userRequest = true, bool runOnAllSlices = false);
    // The settings dialog of the current alias over `aliasFlags`: shown when
    // `askUserInput`, otherwise only built. False when the user cancels.
    bool ExecuteSettingsDialog(FlagTable& aliasFlags, bool askUserInput = true, bool onlyOkButton = false);
    // The same for `alias` over `indices`, which the dialog searches for
    // inputs; the tool's current alias and selection are restored after.
    bool ExecuteSettingsFor(ToolAlias* alias, QList<VolumeIndex*> indices, bool askUserInput, bool onlyOkButton);
    // Writes the preferences file "ToolPreferences.xml" in the tools directory.
    void SaveCustomArgs();
    // Cleans the outputs of the current alias (the tool's own when none).
    void Clean();

public:
    // Reads the flag records of one saved "Tool" record into copies of the
    // catalog flags collected in `customArgs` (into the catalog flags
    // themselves without a table).
    void LoadArgs(QXmlStreamReader& reader, FlagTable* customArgs);

private:
    // "The tool <uid> "<name>"", as catalog messages name the tool.
    QString CatalogName() const;
    void ReadElement(const QString& element, const QXmlStreamAttributes& attributes, const QString& text);
    void ReadInput(const QXmlStreamAttributes& attributes, const QString& text);
    void DropUnknownDependencies(QStringList& problems);
};
