/*
 * Sets up and tears down the self-test suite and runs its unit cases against the live workbench.
 * initTestCase starts the GUI, checks that each default pipeline tool is in the catalog, sets the
 * test data root and creates one fresh directory per case, and cleanupTestCase removes those
 * directories and deletes the GUI. Each case runs through Guarded with the GUI and gets its volume
 * from NewTestVolume, which empties the case's directory and checks that the new volume carries
 * the default pipeline. The cases check section and slice naming, pipeline alias editing, and how
 * tool runs are recorded on a section and read back from its XML. Directories are created and
 * removed only through CreateTestDirectory and RemoveTestDirectory, and removal stops while a
 * volume lock is held below the path.
 */
#include "selftest/vorltests.h"

#include "door/confinedentries.h"
#include "selftest/testdata.h"
#include "selftest/verification.h"
#include "tools/outputinformation.h"
#include "tools/pipeline.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "door/volumelock.h"
#include "volume/xmltext.h"
#include "workbench/queuedtask.h"
#include "workbench/reportboundary.h"
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QTest>
#include <QXmlStreamReader>

#include <exception>
#include <string>

namespace Vorl {

namespace {

// Default pipeline tool types, in order. initTestCase requires each one in Tool::toolList, and
// NewTestVolume requires each one in a new volume's pipeline as AliasType(type, 1).
// PipelineUnitTests expects exactly these seven, in this order, once the pipeline is replaced with
// null.
const QList<int> defaultPipelineTools = {1, 2, 3, 5, 6, 7, 9};

} // namespace

VorlTests::VorlTests() = default;

VorlTests::~VorlTests() = default;

// HeldBelow returns a description of any lock under path, or an empty string. A non-empty result
// throws before anything is deleted. Otherwise Volume::RemoveDirectory is given both the path and
// the test data root.
void VorlTests::RemoveTestDirectory(const QString& path) const
{
    // The data root is the user's choice, and a workbench may have a volume
    // open there: removed under it, the window would hold nothing.
    const QString held = FileDoor::VolumeLock::HeldBelow(path);
    // The thrown QString reaches initTestCase's handler through CreateTestDirectory.
    // cleanupTestCase collects it per directory.
    if (!held.isEmpty()) {
        throw QStringLiteral("The self-test removes nothing of %1: %2.  Close that window, or give the self-test "
                             "a data root of its own (VORL_TEST_DATA_ROOT).")
            .arg(QDir::toNativeSeparators(path), held);
    }
    Volume::RemoveDirectory(path, testDataRoot);
}

// Works on a copy of testDataRoot, so the cd below moves only the returned QDir and leaves the
// root unchanged. initTestCase must set testDataRoot before the first call.
QDir VorlTests::CreateTestDirectory(const QString& name)
{
    QDir root = testDataRoot;
    // QDir::exists follows symlinks and reports a dangling link as absent. The isSymLink test
    // catches that link so it is removed, because otherwise mkdir would fail on the name it still
    // occupies.
    if (root.exists(name) || QFileInfo(root.filePath(name)).isSymLink())
        RemoveTestDirectory(root.absoluteFilePath(name));
    // mkdir fails if the name still exists. cd then turns the copy into the new directory, which
    // is the return value.
    if (!root.mkdir(name) || !root.cd(name))
        throw QStringLiteral("Could not create the directory");
    return root;
}

void VorlTests::initTestCase()
{
    // Set before VorlGui::Start, so the workbench starts already in self-test mode.
    runMode = RUN_SELF_TEST;
    try {
        vorlGui = VorlGui::Start();
        OutputInformation::Instance()->SetLogFile(QStringLiteral("TestLog.txt"));
        // On a failure VORL_VERIFY returns from initTestCase itself, so the data root is never set
        // and no directory is created.
        for (int type : defaultPipelineTools)
            VORL_VERIFY(Tool::toolList.contains(type), "Tool::toolList.contains( type )");
        // The root must be in place before the CreateTestDirectory calls below. testDataRootSet
        // tells cleanupTestCase whether there is anything to remove.
        testDataRoot = TestData::Root();
        testDataRootSet = true;
        // Rebuilding each QDir from absolutePath stores an absolute path. cleanupTestCase relies
        // on this, because it treats a path of "." as a directory that was never set.
        testAddRemoveDir = QDir(CreateTestDirectory(QStringLiteral("EmptyAddRemove")).absolutePath());
        testUnitTestsDir = QDir(CreateTestDirectory(QStringLiteral("UnitTests")).absolutePath());
        testZeissDir = QDir(CreateTestDirectory(QStringLiteral("Zeiss")).absolutePath());
        testZeissFullDir = QDir(CreateTestDirectory(QStringLiteral("ZeissFull")).absolutePath());
        testConfocalDir = QDir(CreateTestDirectory(QStringLiteral("Confocal")).absolutePath());
        // Turns a report held back during startup into a thrown error here, so setup fails instead
        // of passing silently. Only the QString handler clears what is pending, so it is not
        // raised again.
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        ReportBoundary::ClearPending();
        VORL_FAIL(qPrintable(text));
    } catch (const char* text) {
        VORL_FAIL(text);
    } catch (const std::exception& e) {
        VORL_FAIL(e.what());
    } catch (const std::string& text) {
        VORL_FAIL(text.c_str());
    } catch (...) {
        // Covers any thrown type not handled above, including reports that are not QStrings.
        VORL_FAIL("Failed initializing VorlGui.");
    }
}

void VorlTests::cleanupTestCase()
{
    Guarded(vorlGui, [this]() {
        // Skipped when initTestCase failed before the GUI existed or before the data root was set.
        if (vorlGui && testDataRootSet) {
            // Each directory another window holds nothing of goes.
            QStringList refusals;
            // testUnitTestsDir is not in this list, so its contents stay after the run.
            for (const QDir& dir : {testAddRemoveDir, testZeissDir, testZeissFullDir, testConfocalDir}) {
                // A directory left at the constructor's default is the
                // working directory, never something to delete.
                if (dir.path() == QLatin1String(".") || !dir.exists())
                    continue;
                // Each refusal is caught on its own, so one locked directory does not stop the
                // others from being removed.
                try {
                    RemoveTestDirectory(dir.absolutePath());
                } catch (const QString& text) {
                    refusals.append(text);
                }
            }
            // All refusals are joined into one thrown report, one line per directory.
            if (!refusals.isEmpty())
                throw refusals.join(QLatin1Char('\n'));
        }
    });
    // Runs after the guarded block, which itself tests vorlGui. Setting the member to null
    // afterwards means nothing can reach the deleted GUI.
    delete vorlGui;
    vorlGui = nullptr;
}

Volume* VorlTests::NewTestVolume(const QDir& dir)
{
    // Each case starts on an empty directory, whichever cases ran before
    // and left their files there: a new volume on a directory that holds
    // data asks whether to import it.
    CreateTestDirectory(dir.dirName());
    qDebug() << "Test being run on volume located at:" << dir.absolutePath();
    // The GUI's one volume object is reused, and New resets it onto the given path.
    Volume* volume = vorlGui->GetVolume();
    volume->New(dir.absolutePath());
    // VORL_VERIFY_OR returns nullptr on a failed check. Every caller returns early on null.
    VORL_VERIFY_OR(volume->savePath == "", "volume->savePath == \"\"", nullptr);
    VORL_VERIFY_OR(volume->sections.count() == 0, "volume->sections.count() == 0", nullptr);
    VORL_VERIFY_OR(volume->volumeDir.absolutePath() == dir.absolutePath(),
                   "volume->volumeDir.absolutePath() == dir.absolutePath()", nullptr);
    Pipeline* pipeline = volume->GetPipeline();
    VORL_VERIFY_OR(pipeline != nullptr, "pipeline != NULL", nullptr);
    for (int type : defaultPipelineTools) {
        VORL_VERIFY_OR(pipeline->IndexOf(AliasType(type, 1)) != -1, "pipeline->IndexOf( AliasType(type, 1) ) != -1",
                       nullptr);
    }
    return volume;
}

// Checks the automatic names. An empty name gets the next four-digit number, and slices are named
// section-number followed by slice-number, so the first two slices of 0001 are 0001-0001 and
// 0001-0002. A given name is kept as it is.
void VorlTests::AddRemoveVolumeIndices()
{
    Guarded(vorlGui, [this]() {
        Volume* volume = NewTestVolume(testAddRemoveDir);
        if (!volume)
            return;

        volume->CreateSection(QString());
        VORL_VERIFY(volume->sections.count() == 1, "volume->sections.count() == 1");
        VORL_VERIFY(volume->sections[0]->name == "0001", "volume->sections[0]->name == \"0001\"");
        // A new section starts with one recorded tool run and no slices.
        VORL_VERIFY(volume->sections[0]->toolsRun.count() == 1, "volume->sections[0]->toolsRun.count() == 1");
        VORL_VERIFY(volume->sections[0]->savePath.endsWith("0001.SectionXml"),
                    "volume->sections[0]->savePath.endsWith(\"0001.SectionXml\")");
        VORL_VERIFY(volume->sections[0]->slices.count() == 0, "volume->sections[0]->slices.count() == 0");
        VORL_VERIFY(volume->sections[0]->valid, "volume->sections[0]->valid");
        VORL_VERIFY(volume->sections[0]->MosaicDir() == testAddRemoveDir.absoluteFilePath("0001"),
                    "volume->sections[0]->MosaicDir() == testAddRemoveDir.absoluteFilePath(\"0001\")");

        volume->CreateSlice(volume->sections[0], QString());
        volume->CreateSlice(volume->sections[0], QString());
        volume->CreateSlice(volume->sections[0], QStringLiteral("TestSliceName"));
        VORL_VERIFY(volume->sections[0]->slices.count() == 3, "volume->sections[0]->slices.count() == 3");
        VORL_VERIFY(volume->sections[0]->slices[0]->name == "0001-0001",
                    "volume->sections[0]->slices[0]->name == \"0001-0001\"");
        VORL_VERIFY(volume->sections[0]->slices[1]->name == "0001-0002",
                    "volume->sections[0]->slices[1]->name == \"0001-0002\"");
        VORL_VERIFY(volume->sections[0]->slices[2]->name == "TestSliceName",
                    "volume->sections[0]->slices[2]->name == \"TestSliceName\"");

        // The second section is kept so the same object can be removed later.
        Section* removed = volume->CreateSection(QString());
        VORL_VERIFY(volume->sections.count() == 2, "volume->sections.count() == 2");
        VORL_VERIFY(volume->sections[1]->name == "0002", "volume->sections[1]->name == \"0002\"");

        volume->CreateSection(QString());
        VORL_VERIFY(volume->sections.count() == 3, "volume->sections.count() == 3");
        VORL_VERIFY(volume->sections[2]->name == "0003", "volume->sections[2]->name == \"0003\"");

        // Names are not renumbered after a removal. With 0001, 0002 and 0003, removing 0002 leaves
        // 0001 and 0003.
        volume->RemoveSection(removed, true);
        VORL_VERIFY(volume->sections.count() == 2, "volume->sections.count() == 2");
        VORL_VERIFY(volume->sections[0]->name == "0001", "volume->sections[0]->name == \"0001\"");
        VORL_VERIFY(volume->sections[1]->name == "0003", "volume->sections[1]->name == \"0003\"");

        // The named section is appended after 0003 and keeps its given name.
        volume->CreateSection(QStringLiteral("TestName"));
        VORL_VERIFY(volume->sections.count() == 3, "volume->sections.count() == 3");
        VORL_VERIFY(volume->sections[2]->name == "TestName", "volume->sections[2]->name == \"TestName\"");
    });
}

void VorlTests::PipelineUnitTests()
{
    Guarded(vorlGui, [this]() {
        Volume* volume = NewTestVolume(testUnitTestsDir);
        if (!volume)
            return;
        VORL_VERIFY(vorlGui->GetVolume() == volume, "vorlGui->GetVolume() == volume");

        // Replaces the volume's pipeline with a new one that has no aliases, so the counts below
        // start from zero.
        auto* pipeline = new Pipeline;
        volume->ReplacePipeline(pipeline);
        VORL_VERIFY(pipeline->aliasList.count() == 0, "pipeline->aliasList.count() == 0");

        // Adds tool types 2, 3 and 6 in that order, which puts the type-3 alias at index 1.
        pipeline->AddTool(Tool::toolList[2], nullptr, 0, true);
        VORL_VERIFY(pipeline->aliasList.count() == 1, "pipeline->aliasList.count() == 1");
        pipeline->AddTool(Tool::toolList[3], nullptr, 0, true);
        VORL_VERIFY(pipeline->aliasList.count() == 2, "pipeline->aliasList.count() == 2");
        pipeline->AddTool(Tool::toolList[6], nullptr, 0, true);
        VORL_VERIFY(pipeline->aliasList.count() == 3, "pipeline->aliasList.count() == 3");

        const int idx = pipeline->IndexOf(AliasType(3, 1));
        VORL_VERIFY(idx == 1, "idx == 1");
        ToolAlias* alias = pipeline->AliasAt(idx);
        VORL_VERIFY(alias->BaseTool() == Tool::toolList[Tool::QV_REFINE_GRID],
                    "alias->BaseTool() == Tool::toolList[Tool::QV_REFINE_GRID]");

        // The type-3 alias at index 1 expects exactly one upstream output, under "mosaic", whose
        // path text is "IndexDir:translate_id_1.mosaic".
        const QHash<QString, QList<QVariant>> upstream = pipeline->UpstreamOutputs(alias);
        VORL_VERIFY(upstream.size() == 1, "upstream.size() == 1");
        VORL_VERIFY(upstream.value("mosaic").size() == 1, "upstream.value(\"mosaic\").size() == 1");
        const QVariant var = upstream.value("mosaic").first();
        VORL_VERIFY(var.canConvert<ToolData>(), "var.canConvert<ToolData>()");
        VORL_VERIFY(var.value<ToolData>().value.canConvert<VorlPath>(), "var.value<ToolData>().value.canConvert<VorlPath>()");
        VORL_VERIFY(var.value<ToolData>().toString() == "IndexDir:translate_id_1.mosaic",
                    "var.value<ToolData>().toString() == \"IndexDir:translate_id_1.mosaic\"");

        VORL_VERIFY(pipeline->HasAlias(alias), "pipeline->HasAlias( alias )");
        // This alias comes from the same base tool but is not in the pipeline. HasAlias must
        // therefore match by alias, not by tool.
        ToolAlias* bogus = Tool::toolList[3]->GetAlias(0);
        VORL_VERIFY(!pipeline->HasAlias(bogus), "!pipeline->HasAlias( bogus )");

        // Removing index 0 drops the type-2 alias and leaves [3, 6], so the type-3 alias moves to
        // index 0.
        alias = pipeline->AliasAt(0);
        pipeline->RemoveAlias(0);
        VORL_VERIFY(pipeline->aliasList.count() == 2, "pipeline->aliasList.count() == 2");
        VORL_VERIFY(!pipeline->HasAlias(alias), "!pipeline->HasAlias( alias )");

        alias = pipeline->AliasAt(0);
        VORL_VERIFY(alias->BaseTool() == Tool::toolList[Tool::QV_REFINE_GRID],
                    "alias->BaseTool() == Tool::toolList[Tool::QV_REFINE_GRID]");
        // Two aliases of type 3 are expected, with the pipeline's own alias second.
        QList<ToolAlias*> aliasList = pipeline->AliasesOfType(AliasType(3, 0));
        VORL_VERIFY(aliasList.size() == 2, "aliasList.size() == 2");
        VORL_VERIFY(aliasList[1] == alias, "aliasList[1] == alias");

        // A second type-3 alias in the pipeline brings the count to three, and the existing alias
        // keeps the middle place.
        pipeline->AddTool(Tool::toolList[3], nullptr, 0, true);
        VORL_VERIFY(pipeline->aliasList.count() == 3, "pipeline->aliasList.count() == 3");
        aliasList = pipeline->AliasesOfType(AliasType(3, 0));
        VORL_VERIFY(aliasList.size() == 3, "aliasList.size() == 3");
        VORL_VERIFY(aliasList[0] != alias, "aliasList[0] != alias");
        VORL_VERIFY(aliasList[1] == alias, "aliasList[1] == alias");
        VORL_VERIFY(aliasList[2] != alias, "aliasList[2] != alias");

        pipeline->MoveAlias(1, 0);
        VORL_VERIFY(aliasList[1] == alias, "aliasList[1] == alias");

        try {
            // Replacing with null must not throw. Afterwards GetPipeline returns a pipeline that
            // holds the seven default tools.
            volume->ReplacePipeline(nullptr);
        } catch (...) {
            VORL_FAIL("Could not delete pipeline.");
        }

        pipeline = volume->GetPipeline();
        VORL_VERIFY(pipeline->aliasList.count() == 7, "pipeline->aliasList.count() == 7");
        const QList<int> toolList = defaultPipelineTools;
        int i = 0;
        // i walks defaultPipelineTools in step with the aliases, so both the order and the count
        // are checked.
        for (ToolAlias* step : std::as_const(pipeline->aliasList)) {
            alias = step;
            VORL_VERIFY(alias->BaseTool() == Tool::toolList[toolList[i++]],
                        "alias->BaseTool() == Tool::toolList[toolList[i++]]");
        }
    });
}

void VorlTests::VolumeIndexUnitTests()
{
    Guarded(vorlGui, [this]() {
        Volume* volume = NewTestVolume(testUnitTestsDir);
        if (!volume)
            return;
        VORL_VERIFY(vorlGui->GetVolume() == volume, "vorlGui->GetVolume() == volume");

        // A standalone section that is not yet part of the volume.
        Section section(QStringLiteral("0001"));
        VORL_VERIFY(section.Name() == "0001", "section.Name() == \"0001\"");
        VORL_VERIFY(section.slices.size() == 0, "section.slices.size() == 0");
        // Out-of-range indices return null: 0 on an empty list, -1, and 10.
        VORL_VERIFY(section.GetSlice(0) == nullptr, "section.GetSlice(0) == NULL");
        VORL_VERIFY(section.GetSlice(-1) == nullptr, "section.GetSlice(-1) == NULL");
        VORL_VERIFY(section.GetSlice(10) == nullptr, "section.GetSlice(10) == NULL");

        QueuedTask task;
        task.alias = ToolAlias::FindAlias(AliasType(3, 1));
        ToolData data;
        data.type = QStringLiteral("mosaic");
        data.name = QStringLiteral("Mosaic");
        data.value = QVariant::fromValue(VorlPath{QStringLiteral("grid.mosaic")});
        task.outputValues.insert(QStringLiteral("C01"), {data});
        // Appends one run next to the run the section starts with, which gives two.
        section.AddTaskOutputs(&task);
        QList<ToolRun> info = section.GetToolsRun();
        VORL_VERIFY(info.size() == 2, "info.size() == 2");
        VORL_VERIFY(info[1].outputValues["C01"].size() == 1, "info[1].outputValues[\"C01\"].size() == 1");
        const ToolData data2 = info[1].outputValues["C01"].first();
        VORL_VERIFY(data2.toString() == "grid.mosaic", "data2.toString() == \"grid.mosaic\"");

        // Reuses the task with alias type 2 and new output data. The new run lands at index 1,
        // ahead of the type-3 run.
        task.alias = ToolAlias::FindAlias(AliasType(2, 1));
        data.value = QVariant::fromValue(VorlPath{QStringLiteral("translate.mosaic")});
        task.outputValues.insert(QStringLiteral("C01"), {data});
        section.AddTaskOutputs(&task);
        info = section.GetToolsRun();
        VORL_VERIFY(info.size() == 3, "info.size() == 3");
        VORL_VERIFY(info[1].outputValues["C01"].size() == 1, "info[1].outputValues[\"C01\"].size() == 1");
        const ToolData data3 = info[1].outputValues["C01"].first();
        VORL_VERIFY(data3.toString() == "translate.mosaic", "data3.toString() == \"translate.mosaic\"");

        // The section directory must exist before the save path inside it is set for WriteXml.
        QDir dir(testUnitTestsDir.absoluteFilePath(QStringLiteral("0001")));
        VORL_VERIFY(dir.mkpath(dir.absolutePath()), "dir.mkpath( dir.absolutePath() )");
        section.savePath = dir.absoluteFilePath(QStringLiteral("0001.SectionXml"));
        section.loaded = true;
        XmlText writer;
        section.WriteXml(writer);
        // Moves the reader onto the document's root element, where ReadSection starts.
        QXmlStreamReader reader(writer.Document(QString()));
        reader.readNextStartElement();
        ConfinedEntries entries(volume->VolumeDir());
        QStringList problems;
        // ReadSection adds what it reads to the volume. Any issues go into problems, which is not
        // checked afterwards.
        volume->ReadSection(reader, entries, problems);

        // After the round trip, the volume holds the section with its three runs, but both task
        // runs have no C01 outputs.
        VORL_VERIFY(volume->sections.size() == 1, "volume->sections.size() == 1");
        VORL_VERIFY(volume->sections[0]->slices.size() == 0, "volume->sections[0]->slices.size() == 0");
        info = volume->sections[0]->GetToolsRun();
        VORL_VERIFY(info.size() == 3, "info.size() == 3");
        VORL_VERIFY(info[1].outputValues["C01"].size() == 0, "info[1].outputValues[\"C01\"].size() == 0");
        VORL_VERIFY(info[2].outputValues["C01"].size() == 0, "info[2].outputValues[\"C01\"].size() == 0");
    });
}

// The Zeiss data set is imported by ZeissToolTest; this case has nothing of its own.
void VorlTests::ZeissImport()
{
}

} // namespace Vorl
