/*
 * Reads the tool catalog and saved tool arguments from XML. The constructor parses one <Tool>
 * entry: its flag elements become ToolFlag objects in `flags`, and ReadElement turns the other
 * elements into fields. ReadTool walks a stream in one of two modes. In catalog mode it builds
 * each new Tool, registers it in the static toolList under its uid and returns the tool's alias 0.
 * In argument mode it finds the tool already registered and lets LoadArgs put the saved flag
 * records either into the catalog flags or into copies in customArgs. So the catalog must be read
 * before any argument file.
 */
#include "tools/tool.h"
#include "volume/xmlnames.h"

#include "tools/toolalias.h"
#include "tools/toolflag.h"
#include "volume/errorstring.h"
#include "volume/volumeindex.h"
#include "workbench/vorlgui.h"

#include <QXmlStreamReader>

// Filled only by ReadTool in catalog mode; GetTool, TypeName and TypeIcon look tools up here by
// uid.
QHash<int, Tool*> Tool::toolList;

namespace {

// Expects a name already lowered by the caller.
bool IsFlagElement(const QString& lowerName)
{
    return lowerName == QLatin1String("argument") || lowerName == QLatin1String("checkbox")
           || lowerName == QLatin1String("inputbox");
}

bool IsTrue(const QString& text)
{
    // Only the exact lowercase text counts: "True" or "1" reads as false.
    return text == QLatin1String("true");
}

// A catalog mistake that costs only what it names: the rest of the tool and
// the tools after it are read. Kept in the output log and on standard error.
void CatalogWarning(const QString& text)
{
    qWarning("%s", qPrintable(text));
    if (VorlGui* gui = VorlGui::GetInstance())
        gui->OutputMessage(text + QLatin1Char('\n'));
}

} // namespace

Tool::Tool(int type)
    : toolType(type)
{
}

Tool::Tool(QXmlStreamReader& reader, int type)
    : toolType(type)
{
    // The thrown text is a QString.
    if (!reader.isStartElement() || LowerName(reader) != QLatin1String("tool"))
        throw tr("Can't build XML from non-Tool tag.");

    int basicCount = 0;
    int advancedCount = 0;
    QStringList problems;
    // Steps past the opening tag before the loop, which then runs until the matching end tag.
    reader.readNext();
    while (!(reader.isEndElement() && LowerName(reader) == QLatin1String("tool")) && !reader.hasError()
           && !reader.atEnd()) {
        if (reader.isStartElement()) {
            const QString element = LowerName(reader);
            if (IsFlagElement(element)) {
                auto* flag = ToolFlag::Create(reader, &basicCount, &advancedCount, &problems);
                const int controls = flag->RequiredControls();
                // controlCount is replaced only when ControlOverrides lets this flag's requirement
                // win over the one recorded so far.
                if (ToolFlag::ControlOverrides(controls, controlCount))
                    controlCount = controls;
                // When a later flag has the same flag text, it replaces the earlier one, and
                // whatever insert hands back is deleted.
                delete flags.insert(flag->flag, flag);
            } else {
                const QXmlStreamAttributes attributes = reader.attributes();
                // The text is taken only when characters follow the start tag directly. An empty
                // or nested element gets an empty string.
                reader.readNext();
                ReadElement(element, attributes, reader.isCharacters() ? reader.text().toString() : QString());
            }
        }
        reader.readNext();
    }
    // The caller sees the error on the reader and deletes this half-read tool.
    if (reader.hasError())
        return;
    DropUnknownDependencies(problems);
    // Named once the whole entry is read: the name may follow the flags.
    for (const QString& problem : std::as_const(problems))
        CatalogWarning(CatalogName() + QStringLiteral(": ") + problem);
}

QString Tool::CatalogName() const
{
    // For uid 12 named "Blur" this gives: The tool 12 "Blur".
    return name.isEmpty() ? tr("The tool with uid %1").arg(toolType) : tr("The tool %1 \"%2\"").arg(toolType).arg(name);
}

Tool::~Tool()
{
    flags.DeleteAll();
}

void Tool::ReadElement(const QString& element, const QXmlStreamAttributes& attributes, const QString& text)
{
    // The "terminal" attribute matters only to processname and functionname.
    const bool terminal = attributes.value(QLatin1String("terminal")) == QLatin1String("true");
    if (element == QLatin1String("processname")) {
        processName = text;
        execType = terminal ? EXEC_PROCESS_TERMINAL : EXEC_PROCESS;
    } else if (element == QLatin1String("functionname")) {
        processName = text;
        execType = terminal ? EXEC_FUNCTION_TERMINAL : EXEC_FUNCTION;
    } else if (element == QLatin1String("nooperation")) {
        execType = EXEC_NONE;
    } else if (element == QLatin1String("processcheck")) {
        processChecks.append(text);
    } else if (element == QLatin1String("name")) {
        name = text;
    } else if (element == QLatin1String("shortdescription")) {
        shortDescription = text;
    } else if (element == QLatin1String("description")) {
        description = text;
    } else if (element == QLatin1String("icon")) {
        icon = text;
    } else if (element == QLatin1String("numberofthreads")) {
        bool ok = false;
        // A value that is not a decimal number becomes -1.
        numberOfThreads = text.toInt(&ok, 10);
        if (!ok)
            numberOfThreads = -1;
    } else if (element == QLatin1String("runperimage")) {
        runPerImage = IsTrue(text);
    } else if (element == QLatin1String("runperchannel")) {
        runPerChannel = IsTrue(text);
    } else if (element == QLatin1String("singlerun")) {
        singleRun = IsTrue(text);
    } else if (element == QLatin1String("runonsection")) {
        runOnSection = IsTrue(text);
    } else if (element == QLatin1String("grouptype")) {
        groupType = GroupTypeFromText(text);
    } else if (element == QLatin1String("output")) {
        ToolData output;
        output.type = attributes.value(QLatin1String("type")).toString();
        output.name = attributes.value(QLatin1String("name")).toString();
        output.enabled = true;
        if (attributes.hasAttribute(QLatin1String("dir"))) {
            // With "dir", the value becomes a VorlPath: the tag for that directory followed by the
            // text.
            const QString tag = VolumeIndex::TagForDir(attributes.value(QLatin1String("dir")).toString());
            output.value = QVariant::fromValue(VorlPath{tag + text});
        } else {
            output.value = text;
        }
        outputs.append(output);
    } else if (element == QLatin1String("input")) {
        ReadInput(attributes, text);
    }
}

void Tool::ReadInput(const QXmlStreamAttributes& attributes, const QString& text)
{
    auto flagged = [&attributes](const char* attribute) {
        return attributes.value(QLatin1String(attribute)) == QLatin1String("true");
    };
    QStringList tagged;
    // Each part gets one prefix for each flag set. For example, "a;b" with section and image both
    // true gives SectionDir:a, SliceImage:a, SectionImage:a, and then the same three for b. With
    // no flag set, the plain parts are kept.
    const QStringList parts = text.split(QLatin1Char(';'));
    for (const QString& part : parts) {
        if (flagged("section"))
            tagged.append(QStringLiteral("SectionDir:") + part);
        if (flagged("slice"))
            tagged.append(QStringLiteral("SliceDir:") + part);
        if (flagged("image")) {
            tagged.append(QStringLiteral("SliceImage:") + part);
            tagged.append(QStringLiteral("SectionImage:") + part);
        }
        if (flagged("volume"))
            tagged.append(QStringLiteral("VolumeDir:") + part);
    }

    ToolData input;
    input.type = attributes.value(QLatin1String("type")).toString();
    input.name = attributes.value(QLatin1String("name")).toString();
    input.enabled = attributes.value(QLatin1String("name")) != QLatin1String("false");
    input.value = tagged.isEmpty() ? parts : tagged;
    inputs.append(input);
}

// A dependency on a flag that the tool does not have can never fire: it is
// dropped, so that no copy of the flag carries it.
void Tool::DropUnknownDependencies(QStringList& problems)
{
    for (ToolFlag* flag : flags) {
        // Walks backwards, so removeAt never shifts an index that is still to be visited.
        for (int i = int(flag->dependencies.size()) - 1; i >= 0; --i) {
            const QString other = flag->dependencies.at(i).flag;
            if (flags.contains(other))
                continue;
            problems.append(tr("the flag \"%1\" depends on the flag \"%2\", which the tool does not have; "
                               "the dependency is ignored.")
                                .arg(flag->flag, other));
            flag->dependencies.removeAt(i);
        }
    }
}

ToolAlias* Tool::ReadTool(QXmlStreamReader& reader, int* marker, bool loadArgs, FlagTable* customArgs)
{
    *marker = -1;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QString element = LowerName(reader);
        const QXmlStreamAttributes attributes = reader.attributes();

        // A break yields no alias; the caller reads its group type from marker.
        if (element == QLatin1String("break")) {
            *marker = GroupTypeFromText(attributes.value(QLatin1String("type")).toString());
            return nullptr;
        }
        if (element != QLatin1String("tool"))
            continue;

        QString uidText = attributes.value(QLatin1String("uid")).toString();
        // Older entries name the uid in "type".
        if (uidText.isEmpty())
            uidText = attributes.value(QLatin1String("type")).toString();
        bool ok = false;
        const int uid = uidText.toInt(&ok, 10);
        // A catalog uid is also the high half of every alias word of the tool,
        // and 0 names no tool.
        if (!ok || uid < 0 || (!loadArgs && (uid == NONE || uid > 0xFFFF))) {
            reader.raiseError(tr("A tool id was missing trying while trying to load.")
                              + tr(" The tool on line %1 has the uid \"%2\".").arg(reader.lineNumber()).arg(uidText));
            // Leaves the loop for the error handling below, which throws.
            break;
        }
        // A saved step id is 1 to 32767; any other names no step, and the
        // tool's own alias that stands for it becomes a new step.
        const int id = attributes.value(QLatin1String("id")).toShort(&ok, 10);
        const int aliasId = ok && id > 0 ? id : 0;

        if (loadArgs) {
            Tool* tool = GetTool(uid);
            // A tool missing from the catalog is passed over, and the scan looks for the next tool
            // or break. Its flag elements match neither and are skipped.
            if (!tool)
                continue;
            tool->LoadArgs(reader, customArgs);
            if (reader.hasError())
                break;
            return tool->GetAlias(aliasId);
        }

        // The uid is taken, so the entry is refused: marker 1 reports it as a duplicate.
        if (toolList.contains(uid)) {
            *marker = 1;
            VorlGui::ShowMessage(VorlGui::GetInstance(), tr("Error"),
                                 tr("Could not load tool, tool id is not unique: %1  \nIf this is a custom tool "
                                    "make sure that the uid is larger than 1000.")
                                     .arg(uid));
            return nullptr;
        }
        auto* tool = new Tool(reader, uid);
        if (reader.hasError()) {
            // Gives the constructor's error the tool's name and line, so the throw below says
            // where it happened.
            reader.raiseError(
                tr("%1, line %2: %3").arg(tool->CatalogName()).arg(reader.lineNumber()).arg(reader.errorString()));
            delete tool;
            break;
        }
        toolList.insert(uid, tool);
        // A catalog entry makes the tool's own alias, whatever id it names:
        // ids from 1 belong to pipeline steps.
        ToolAlias* alias = tool->GetAlias(0);
        // Only a tool new to toolList gets its actions set up here.
        alias->SetupActions();
        return alias;
    }

    if (reader.hasError()) {
        // Errors of the XML itself say where they are; those raised while
        // reading an entry already name it.
        QString error = reader.errorString();
        // Errors raised by this code already carry their location.
        if (reader.error() != QXmlStreamReader::CustomError)
            error += tr(" (line %1, column %2)").arg(reader.lineNumber()).arg(reader.columnNumber());
        throw tr("Encountered a problem while loading preferences: ") + error
            + tr("\n\nWe tried to load your preferences, but couldn't.");
    }
    // End of stream with neither a tool nor a break: null, and marker stays -1.
    return nullptr;
}

void Tool::LoadArgs(QXmlStreamReader& reader, FlagTable* customArgs)
{
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        // Stops at the end of this tool's entry; later tools are left for the next ReadTool call.
        if (reader.isEndElement() && LowerName(reader) == QLatin1String("tool"))
            return;
        if (!reader.isStartElement() || !IsFlagElement(LowerName(reader)))
            continue;

        const QString text = reader.attributes().value(QLatin1String("flag")).toString();
        ToolFlag* catalogFlag = flags.value(text);
        if (!catalogFlag) {
            // A flag the tool no longer has.
            reader.skipCurrentElement();
            continue;
        }
        // Without a table, the saved values go into the catalog flag itself.
        if (!customArgs) {
            // ReadRecord returns false before reading on, so the record is skipped here.
            if (!catalogFlag->ReadRecord(reader))
                reader.skipCurrentElement();
            continue;
        }
        ToolFlag* copy = catalogFlag->Clone();
        if (copy->ReadRecord(reader)) {
            // A later record for the same flag replaces the earlier copy, which is deleted.
            delete customArgs->insert(text, copy);
        } else {
            // A record of another kind than the catalog flag is dropped whole.
            delete copy;
            reader.skipCurrentElement();
        }
    }
}

Tool::GroupType Tool::GroupTypeFromText(const QString& text)
{
    static const QHash<QString, GroupType> groups = {
        {QStringLiteral("File"), GROUP_FILE},       {QStringLiteral("Mosaic"), GROUP_MOSAIC},
        {QStringLiteral("Section"), GROUP_SECTION}, {QStringLiteral("Image"), GROUP_IMAGE},
        {QStringLiteral("Volume"), GROUP_VOLUME},   {QStringLiteral("Save"), GROUP_SAVE},
        {QStringLiteral("Select"), GROUP_SELECT},
    };
    // The match is case-sensitive: "file", or any unknown text, gives GROUP_NONE.
    return groups.value(text, GROUP_NONE);
}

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
    // Throws when the uid is not in toolList.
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

bool Tool::SubstitutePlaceholders(QString& text, const QString& channel, VolumeIndex* index, const QString& save)
{
    return VolumeIndex::SubstitutePlaceholders(text, channel, index, save);
}

ToolData Tool::GetOutput(const QString& outputName) const
{
    for (const ToolData& output : outputs) {
        // An empty name picks the first output.
        if (outputName.isEmpty() || output.name == outputName) {
            ToolData copy = output;
            // Only the returned copy is tied to currentAlias; the stored output is left unchanged.
            copy.SetAlias(currentAlias);
            return copy;
        }
    }
    // Reached when no output matches, or when the tool has no outputs at all.
    throw tr("Output by the name ") + outputName + tr(" was requested but not found.");
}

ToolAlias* Tool::GetAlias(int id)
{
    // The word pairs tool type and id, so each pair has exactly one alias, made the first time it
    // is asked for.
    const AliasType word(toolType, id);
    if (ToolAlias* alias = ToolAlias::FindAlias(word))
        return alias;
    // The id is cut to 16 bits.
    auto* alias = new ToolAlias(this, quint16(id));
    ToolAlias::aliasTable.insert(word.Word(), alias);
    return alias;
}
