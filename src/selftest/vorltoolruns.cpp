// The import and tool-run cases of the suite: a Zeiss tile export imported
// twice and run through the slice and section registration tools, and a
// confocal export imported once.
#include "selftest/vorltests.h"

#include "selftest/testdata.h"
#include "selftest/verification.h"
#include "tools/flagtable.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "tools/toolflag.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/reportboundary.h"
#include "workbench/vorlgui.h"

#include <QFileInfo>
#include <QTest>
#include <QTreeView>

namespace Vorl {

namespace {

// Tool type of the import step. RunImport looks up its alias as AliasType(importTool, 0).
const int importTool = 20;

} // namespace

// Replaces the alias's custom flags with the forced ones and points the base tool's overrideArgs
// at them for the runs. The override is reset to null whether the runs finish or throw, but the
// flags stay on the alias.
void VorlTests::RunImport(const QList<QPair<QString, QStringList>>& forced, int runs)
{
    ToolAlias* alias = ToolAlias::FindAlias(AliasType(importTool, 0));
    if (!alias)
        throw QStringLiteral("The import tool is not in the catalog.");
    // Clears the flags left from any earlier call, so only the forced flags apply.
    alias->customArgs.DeleteAll();
    for (const auto& flag : forced)
        alias->customArgs.insert(flag.first, new ToolFlag(flag.first, flag.second));
    Tool* tool = alias->BaseTool();
    tool->overrideArgs = &alias->customArgs;
    try {
        // Each run has askUserInput false and userRequest true. ZeissToolTest asks for two runs
        // over the same data.
        for (int run = 0; run < runs; ++run)
            alias->Run(false, true, false);
    } catch (...) {
        tool->overrideArgs = nullptr;
        throw;
    }
    tool->overrideArgs = nullptr;
}

void VorlTests::WaitForTools()
{
    // Qualified name, so this calls the free Vorl::WaitForTools and not this member. The GUI is
    // passed in.
    if (!Vorl::WaitForTools(vorlGui))
        throw ToolTimeoutText();
    // Reports that the tools raised while running are rethrown here as failures of the case.
    ReportBoundary::RethrowPending();
}

// Waits for the tools first. Channels and downsamples are compared by count plus membership, so
// their order does not matter. Slices are counted only in the first section.
void VorlTests::VerifyImport(const QStringList& channels, const QStringList& downsamples, int sections, int slices)
{
    qDebug() << "Waiting for tools to finish.";
    WaitForTools();
    qDebug() << "Verifying volume imported correctly.";

    Volume* volume = vorlGui->GetVolume();
    VORL_VERIFY(volume->sections.count() == sections, "volume->sections.count() == sections");
    VORL_VERIFY(volume->sections[0]->slices.count() == slices, "volume->sections[0]->slices.count() == slices");
    VORL_VERIFY(volume->channelList.count() == channels.count(), "volume->channelList.count() == channels.count()");
    for (const QString& channel : channels)
        VORL_VERIFY(volume->channelList.contains(channel), "volume->channelList.contains( channel )");
    VORL_VERIFY(volume->downsampleList.count() == downsamples.count(),
                "volume->downsampleList.count() == downsamples.count()");
    for (const QString& downsample : downsamples)
        VORL_VERIFY(volume->downsampleList.contains(downsample), "volume->downsampleList.contains( downsample )");

    // After an import, every section and slice has exactly one run, AliasType(Tool::NONE, 0), with
    // no outputs.
    for (Section* section : std::as_const(volume->sections)) {
        VORL_VERIFY(section->toolsRun.count() == 1, "section->toolsRun.count() == 1");
        VORL_VERIFY(static_cast<VolumeIndex*>(section)->IndexOf(AliasType(Tool::NONE, 0)) != -1,
                    "static_cast<VolumeIndex *>( section )->IndexOf( AliasType(Tool::NONE, 0) ) != -1");
        VORL_VERIFY(section->toolsRun[0].outputValues.keys().count() == 0,
                    "section->toolsRun[0].outputValues.keys().count() == 0");
        for (Slice* slice : std::as_const(section->slices)) {
            VORL_VERIFY(slice->toolsRun.count() == 1, "slice->toolsRun.count() == 1");
            VORL_VERIFY(static_cast<VolumeIndex*>(slice)->IndexOf(AliasType(Tool::NONE, 0)) != -1,
                        "static_cast<VolumeIndex *>( slice )->IndexOf( AliasType(Tool::NONE, 0) ) != -1");
            VORL_VERIFY(slice->toolsRun[0].outputValues.keys().count() == 0,
                        "slice->toolsRun[0].outputValues.keys().count() == 0");
        }
    }
}

void VorlTests::RunAndVerifyTool(int type, const QString& correctOutput, bool sectionsOnly)
{
    Volume* volume = vorlGui->GetVolume();
    // For a section tool, selects row 1 at the top level, which is the second section. Otherwise
    // selects row 0 under the first section, which is its first slice. The selection spans every
    // column of the row.
    const QModelIndex parent = sectionsOnly ? QModelIndex() : volume->SectionModelIndex(volume->sections[0]);
    const int row = sectionsOnly ? 1 : 0;
    const QModelIndex first = volume->index(row, 0, parent);
    const QModelIndex last = volume->index(row, volume->columnCount(parent) - 1, parent);
    vorlGui->sliceTreeView->selectionModel()->select(QItemSelection(first, last), QItemSelectionModel::Select);

    Tool* tool = Tool::toolList[type];
    tool->Run(false, true, false);
    WaitForTools();

    // Channels are read after the wait. A tool with runOnSection set returns here, so its outputs
    // are not checked.
    const QStringList channels = vorlGui->GetSelectedChannels(false);
    if (tool->runOnSection)
        return;

    // A tool that is not per channel records its outputs once under "*", for
    // every channel; the file it saves may be named through another tag that
    // reaches the same place, so paths are compared as resolved on the slice.
    Slice* slice = volume->sections[0]->slices[0];
    // Looks up the tool's run on the first slice of the first section.
    const int sIdx = static_cast<VolumeIndex*>(slice)->IndexOf(AliasType(type, 0));
    VORL_VERIFY(sIdx != -1, "sIdx != -1");
    const ToolRun& run = slice->toolsRun[sIdx];
    VORL_VERIFY(slice->toolsRun[sIdx].aliasType == AliasType(type, 0),
                "slice->toolsRun[sIdx].aliasType == AliasType(type, 0)");
    const bool shared = run.outputValues.contains(QStringLiteral("*"));
    // A shared run has the single key "*". Otherwise there is one key per selected channel, so
    // five channels C01 to C05 give five keys.
    VORL_VERIFY(shared ? run.outputValues.size() == 1 : run.outputValues.keys().size() == channels.size(),
                "slice->toolsRun[sIdx].outputValues.keys().size() == channels.size()");

    // Only outputs named like the tool's -save flag are compared. Without that flag the expected
    // name is empty.
    ToolFlag* save = tool->flags.value(QStringLiteral("-save"));
    const QString savedName = save ? save->name : QString();
    for (const QString& channel : channels) {
        VORL_VERIFY(shared || run.outputValues.contains(channel),
                    "slice->toolsRun[sIdx].outputValues.contains(channel)");
        const QList<ToolData> outputs = run.outputValues.value(shared ? QStringLiteral("*") : channel);
        // Both sides are resolved for the channel, so for example "SliceDir:grid.mosaic" and
        // another tag that reaches the same place compare equal. The resolved path must also exist
        // under the volume directory.
        const QString expected = slice->ResolvePath(correctOutput, channel, true);
        bool found = false;
        for (const ToolData& output : outputs) {
            if (output.name != savedName)
                continue;
            found = true;
            VORL_VERIFY(slice->ResolvePath(output.toString(), channel, true) == expected,
                        "output.toString() == correctOutput");
            const QString onDisk = volume->VolumeDir().absoluteFilePath(expected);
            VORL_VERIFY(QFileInfo::exists(onDisk), "QFileInfo::exists( output )");
        }
        // At least one output of the saved name is required for each channel.
        VORL_VERIFY(found, "output.toString() == correctOutput");
    }
}

void VorlTests::VerifyMosaicTools()
{
    // Runs tools 2, 3 and 5 in order on the first slice. A failed check returns early and skips
    // the later tools, and a thrown QString becomes a test failure.
    try {
        Volume* volume = vorlGui->GetVolume();
        VORL_VERIFY(volume->sections.count() >= 1, "volume->sections.count() >= 1");
        VORL_VERIFY(volume->sections[0]->slices.count() >= 1, "volume->sections[0]->slices.count() >= 1");
        qDebug() << "Verifying qv-refine-translate";
        RunAndVerifyTool(2, QStringLiteral("SliceDir:translate.mosaic"), false);
        qDebug() << "Verifying qv-refine-grid";
        RunAndVerifyTool(3, QStringLiteral("SliceDir:grid.mosaic"), false);
        qDebug() << "Verifying qv-assemble";
        RunAndVerifyTool(5, QStringLiteral("SliceDir:C01_assembled.png"), false);
    } catch (const QString& text) {
        QTest::qFail(qPrintable(text), "VorlTests", __LINE__);
    }
}

void VorlTests::VerifyStosTools()
{
    // Needs at least two sections that both have slices, then runs tools 6, 7 and 9 on the second
    // section row.
    try {
        Volume* volume = vorlGui->GetVolume();
        VORL_VERIFY(volume->sections.count() >= 2, "volume->sections.count() >= 2");
        VORL_VERIFY(volume->sections[0]->slices.count() >= 1, "volume->sections[0]->slices.count() >= 1");
        VORL_VERIFY(volume->sections[1]->slices.count() >= 1, "volume->sections[1]->slices.count() >= 1");
        qDebug() << "Verifying qv-stos-brute";
        RunAndVerifyTool(6, QStringLiteral("VolumeDir:brute.stos"), true);
        qDebug() << "Verifying qv-stos-grid";
        RunAndVerifyTool(7, QStringLiteral("VolumeDir:grid.stos"), true);
        qDebug() << "Verifying qv-stom";
        RunAndVerifyTool(9, QStringLiteral("VolumeDir:stom_"), true);
    } catch (const QString& text) {
        QTest::qFail(qPrintable(text), "VorlTests", __LINE__);
    }
}

void VorlTests::ZeissToolTest()
{
    Guarded(vorlGui, [this]() {
        const QDir data = TestData::ZeissDir();
        // Imports into the ZeissFull directory with two runs. After both runs it expects five
        // channels, downsample 001, two sections and nine slices in the first section, and then
        // the mosaic and section tools are checked.
        if (!NewTestVolume(testZeissFullDir))
            return;
        RunImport({{QStringLiteral("-importType"), {QStringLiteral("Parse Filenames")}},
                   {QStringLiteral("-importDirs"), {data.absolutePath()}},
                   {QStringLiteral("-filenameFormat"), {QStringLiteral("p{I}"), QStringLiteral("z{Z}"), QStringLiteral("c{C}")}}},
                  2);
        WaitForTools();
        VerifyImport({QStringLiteral("C01"), QStringLiteral("C02"), QStringLiteral("C03"), QStringLiteral("C04"),
                      QStringLiteral("C05")},
                     {QStringLiteral("001")}, 2, 9);
        VerifyMosaicTools();
        VerifyStosTools();
    });
}

void VorlTests::ConfocalImport()
{
    Guarded(vorlGui, [this]() {
        const QDir data = TestData::ConfocalDir();
        Volume* volume = NewTestVolume(testConfocalDir);
        if (!volume)
            return;
        VORL_VERIFY(vorlGui->GetVolume() == volume, "vorlGui->GetVolume() == volume");
        // One import run with no filename format, and VerifyImport waits for it. The result must
        // have four channels, one section and fifteen slices.
        RunImport({{QStringLiteral("-importType"), {QStringLiteral("Parse Filenames")}},
                   {QStringLiteral("-importDirs"), {data.absolutePath()}}},
                  1);
        VerifyImport({QStringLiteral("C01"), QStringLiteral("C02"), QStringLiteral("C03"), QStringLiteral("C04")},
                     {QStringLiteral("001")}, 1, 15);
    });
}

} // namespace Vorl
