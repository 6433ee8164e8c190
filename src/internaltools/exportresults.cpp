/*
 * Copies finished outputs of a task's nodes out of the volume. CopyStartValues copies the task's
 * nodes into taskNodes and takes the volume's OwnFiles. Work maps each task node to its copy and
 * runs the assembled export over the slices of the task's sections, then the stom export over the
 * nodes themselves. For every requested channel, each existing output file is copied into the
 * target directory, with the node's name as a prefix when more than one node is exported. Any
 * failure throws an ErrorString and ends the export; files copied before it stay.
 */
#include "internaltools/exportresults.h"

#include "door/filedoor.h"
#include "internaltools/toolarguments.h"
#include "tools/tool.h"
#include "volume/errorstring.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"

#include <QFileInfo>

void ExportResults::CopyStartValues()
{
    // Reset takes the task's nodes; later, Copy returns the copy that stands for each of them.
    taskNodes.Reset(task->indicesToUpdate);
    ownFiles = OwnFiles(*VolumeIndex::MainVolume());
}

void ExportResults::Work()
{
    Export();
}

void ExportResults::Export()
{
    const ToolArguments arguments({{QStringLiteral("-stomOutput"), ToolArguments::SINGLE},
                                   {QStringLiteral("-assembleOutput"), ToolArguments::SINGLE},
                                   {QStringLiteral("-channels"), ToolArguments::LIST}},
                                  task->arguments);
    stomOutput = arguments.Value(QStringLiteral("-stomOutput"));
    assembleOutput = arguments.Value(QStringLiteral("-assembleOutput"));
    channels = arguments.Values(QStringLiteral("-channels"));
    QList<VolumeIndex*> indices;
    for (VolumeIndex* index : std::as_const(task->indicesToUpdate))
        indices.append(taskNodes.Copy(index));
    // A relative directory is the volume's, never the working directory.
    const QDir root = VolumeIndex::MainVolume()->VolumeDir();
    // Only task nodes for which GetSection gives a section contribute, through all of that
    // section's slices. All of these slices go into one directory, so two or more of them turn the
    // name prefix on.
    if (!assembleOutput.isEmpty()) {
        QList<VolumeIndex*> slices;
        for (VolumeIndex* index : std::as_const(indices)) {
            if (Section* section = VolumeIndex::GetSection(index))
                slices += VolumeIndex::ToIndexList(section->GetSlices());
        }
        // The assembled export runs first. A throw in it skips the stom export.
        ExportIndices(Tool::QV_ASSEMBLE, slices, QDir(root.absoluteFilePath(assembleOutput)));
    }
    // A relative argument such as "out" resolves to "out" under the volume directory. An absolute
    // one stays as given.
    if (!stomOutput.isEmpty())
        ExportIndices(Tool::QV_STOM, indices, QDir(root.absoluteFilePath(stomOutput)));
}

void ExportResults::ExportIndices(int toolType, const QList<VolumeIndex*>& indices, const QDir& directory)
{
    // Progress restarts for each export: with four nodes it goes 0.25, 0.5, 0.75, 1.
    for (int n = 0; n < indices.size(); ++n) {
        ExportIndex(toolType, indices.at(n), directory, indices.size() > 1);
        emit SetToolProgress(double(n + 1) / double(indices.size()), false);
    }
}

void ExportResults::ExportIndex(int toolType, VolumeIndex* index, const QDir& dir, bool prefix)
{
    // The target directory is never created. A missing one fails on the first node, before
    // anything is copied into it.
    if (!dir.exists())
        throw ErrorString(this, DIR_NOT_FOUND).arg(dir.absolutePath(), QString());
    for (const QString& channel : std::as_const(channels)) {
        const QStringList paths =
            index->GetOutputPaths(AliasType(toolType, 0), channel, true, true, startValues.currentDownsample);
        for (const QString& path : paths) {
            // A recorded output whose file is gone is passed over.
            const QFileInfo source(path);
            if (!source.isFile())
                continue;
            // A slice "0003_a" with output "img.tif" gives "0003_a_img.tif". A lone node keeps the
            // bare file name.
            const QString name = prefix ? index->Name() + QLatin1Char('_') + source.fileName() : source.fileName();
            const QString target = dir.absoluteFilePath(name);
            // A source exported onto itself stays as it is; anything else the
            // volume keeps is no place for an export.
            const bool ontoItself = QFileInfo(target).canonicalFilePath() == source.canonicalFilePath();
            // Any non-empty reason from ownFiles stops the whole export, not just this file.
            const QString own = ontoItself ? QString() : ownFiles.Refusal(target);
            if (!own.isEmpty())
                throw ErrorString(this, COPY_FAILED).arg(target) + QStringLiteral("  ") + own;
            // An existing target is replaced only by a whole copy.
            try {
                // FileDoor::Copy reports failure by throwing a QString. The reason is rethrown
                // together with the target it concerns.
                FileDoor::Copy(dir, source.absoluteFilePath(), target);
            } catch (const QString& reason) {
                // A volume this window opened read-only is one such reason.
                throw ErrorString(this, COPY_FAILED).arg(target) + QStringLiteral("  ") + reason;
            }
        }
    }
}
