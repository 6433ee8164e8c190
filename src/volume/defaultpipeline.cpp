// The volume's default pipeline, the progress of an alias over the volume,
// and cleaning an alias's outputs.
#include "door/filedoor.h"
#include "door/rootlock.h"
#include "tools/pipeline.h"
#include "tools/pipelineedit.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/aliascleaning.h"
#include "door/filedoor.h"
#include "door/rootlock.h"
#include "volume/ownfiles.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <memory>

namespace {

const QString pipelineFileName = QStringLiteral("VorlPipeline.xml");

// Queued and running tasks hold the steps of the current pipeline.
bool RefusedWhileTasksRun(const Pipeline* current)
{
    VorlGui* gui = VorlGui::GetInstance();
    return current && gui
           && gui->RefusedWhileTasksRun(QCoreApplication::translate(
               "Volume", "Cannot replace the default pipeline while tools are running.  Please cancel existing tools."));
}

} // namespace

Pipeline* Volume::GetPipeline()
{
    if (!defaultPipeline)
        LoadPipeline();
    return defaultPipeline;
}

void Volume::ReplacePipeline(Pipeline* pipeline)
{
    std::unique_ptr<Pipeline> replacement(pipeline);
    if (RefusedWhileTasksRun(defaultPipeline))
        return;
    delete defaultPipeline;
    defaultPipeline = replacement.release();
}

void Volume::LoadPipeline(const QString& pipelinePath)
{
    if (RefusedWhileTasksRun(defaultPipeline))
        return;
    ReplacePipeline(new Pipeline);
    bool read = false;
    if (!pipelinePath.isEmpty()) {
        const PipelineFileState file = PipelineFileAt(pipelinePath);
        // A save compares the root's file with what was read of it here.
        if (volumeOpen && QDir::cleanPath(QFileInfo(pipelinePath).absoluteFilePath()) == PipelineFilePath())
            seenPipeline = file;
        if (file.kind == PipelineFileState::READ) {
            QXmlStreamReader reader(file.bytes);
            try {
                defaultPipeline->ReadXml(reader);
                read = true;
            } catch (const QString& text) {
                VorlGui::ShowMessage(VorlGui::GetInstance(), tr("Error"), text);
            }
        }
    }
    if (!read)
        defaultPipeline->LoadDefault();
    if (VorlGui* gui = VorlGui::GetInstance()) {
        gui->pipelineFrame->Init(defaultPipeline, gui->innerPipelineLayout, true);
        gui->toolboxFrame->Init(defaultPipeline, gui->toolGrabber, false);
    }
}

Volume::PipelineFileState Volume::PipelineFileAt(const QString& path)
{
    PipelineFileState state;
    if (!FileDoor::EntryExists(path))
        return state;
    try {
        state.bytes = FileDoor::ReadAll(path);
        state.kind = PipelineFileState::READ;
    } catch (const QString&) {
        // A FIFO, a directory or a link out: no one's pipeline.
        state.kind = PipelineFileState::UNREADABLE;
    }
    return state;
}

QString Volume::PipelineFilePath() const
{
    return QDir::cleanPath(VolumeDir().absoluteFilePath(pipelineFileName));
}

bool Volume::PipelineChanged(const QByteArray& document) const
{
    return seenPipeline.kind != PipelineFileState::READ || seenPipeline.bytes != document;
}

Volume::PipelineWrite Volume::PlanPipelineWrite(const QByteArray& document)
{
    const PipelineFileState now = PipelineFileAt(PipelineFilePath());
    if (now.kind == PipelineFileState::READ && now.bytes == document) {
        seenPipeline = now;
        return PIPELINE_IN_PLACE;
    }
    return now == seenPipeline ? PIPELINE_TO_WRITE : PIPELINE_CHANGED_ON_DISK;
}

QString Volume::PipelineChangedText() const
{
    return tr("The pipeline file %1 was changed on disk since this window read or wrote it, perhaps by another "
              "window on the same volume.  Nothing was written to it, and this window keeps its pipeline as it is: "
              "export the pipeline to keep it in a file of its own, or import %1 to take the pipeline the file "
              "holds now (this window's pipeline is then replaced).")
        .arg(QDir::toNativeSeparators(PipelineFilePath()));
}

void Volume::SavePipeline(const QString& path)
{
    Pipeline* pipeline = GetPipeline();
    // Written where the caller chose, in the volume or elsewhere: the file's
    // own directory is the root. A relative path is the volume's, never the
    // working directory's.
    const QFileInfo target(VolumeDir().absoluteFilePath(path));
    const QByteArray content =
        FileDoor::XmlDocument([pipeline](QXmlStreamWriter& writer) { pipeline->WriteXml(writer); });
    if (QDir::cleanPath(target.absoluteFilePath()) == PipelineFilePath()) {
        // The volume's own pipeline file, which every window on the root
        // saves.
        const auto turn = Turn(tr("The pipeline was not exported.  "));
        const PipelineWrite write = PlanPipelineWrite(content);
        if (write == PIPELINE_CHANGED_ON_DISK)
            throw PipelineChangedText();
        if (write == PIPELINE_TO_WRITE) {
            FileDoor::Write(VolumeDir(), PipelineFilePath(), content, SaveFailure(PipelineFilePath()));
            seenPipeline = {PipelineFileState::READ, content};
        }
        return;
    }
    // Anywhere else it is an export, which writes over none of the files the
    // program keeps in the volume.
    const QString own = OwnFiles(*this).Refusal(target.absoluteFilePath());
    if (!own.isEmpty())
        throw tr("The pipeline was not exported.  ") + own;
    // A file that holds these bytes already is left as it is; anything else
    // in its place, a link among them, is replaced.
    if (!target.isSymLink() && FileDoor::IsRegular(target.absoluteFilePath())) {
        try {
            if (FileDoor::ReadAll(target.absoluteFilePath(), content.size() + 1) == content)
                return;
        } catch (const QString&) {
            // Larger or unreadable: written anew.
        }
    }
    FileDoor::Write(target.absoluteDir(), target.absoluteFilePath(), content, SaveFailure(target.absoluteFilePath()));
}

bool Volume::ImportPipeline(const QString& pipelinePath)
{
    if (RefusedWhileTasksRun(defaultPipeline))
        return false;
    const QDir root = VolumeDir();
    QString path = pipelinePath;
    if (path.isEmpty()) {
        path = UserDialogs::GetOpenFileName(VorlGui::GetInstance(), tr("Pipeline File"),
                                            lastDirHash.value(QStringLiteral("export")).toString(), tr("*.xml"));
        if (!path.isEmpty())
            lastDirHash.insert(QStringLiteral("export"), path);
    }
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    const QString target = PipelineFilePath();
    // The root's own file is read as it is now: nothing is written.
    if (QDir::cleanPath(QFileInfo(path).absoluteFilePath()) != target) {
        RefuseWhileReadOnly(tr("The pipeline was not imported.  "));
        // A file that cannot be read fails as a failed copy, and a failed
        // copy keeps the old file.
        QByteArray content;
        try {
            content = FileDoor::ReadAll(path);
        } catch (const QString&) {
            return false;
        }
        // Another window's pipeline saved there since this one read the
        // file is not written over.
        const auto turn = Turn(tr("The pipeline was not imported.  "));
        if (PipelineFileAt(target) != seenPipeline)
            throw PipelineChangedText();
        try {
            FileDoor::Write(root, target, content, QString());
        } catch (const QString&) {
            return false;
        }
    }
    LoadPipeline(target);
    return true;
}

bool Volume::ExportPipeline(const QString& pipelinePath)
{
    VolumeDir();
    QString path = pipelinePath;
    if (path.isEmpty()) {
        path = UserDialogs::GetSaveFileName(VorlGui::GetInstance(), tr("Export to..."),
                                            lastDirHash.value(QStringLiteral("export")).toString(), tr("*.xml"));
        if (!path.isEmpty())
            lastDirHash.insert(QStringLiteral("export"), path);
    }
    if (!path.isEmpty())
        SavePipeline(path);
    return true;
}

void Volume::RunDefaultPipeline()
{
    if (volumeOpen)
        RefuseWhileReadOnly(tr("The pipeline was not run.  "));
    if (defaultPipeline) {
        defaultPipeline->Run(false, true);
        return;
    }
    VolumeDir();
    UserDialogs::Warning(VorlGui::GetInstance(), tr("No default pipeline found"),
                         tr("A default pipeline is not defined.  Please create one to use this feature."));
}

void Volume::CountAliasOutputs(ToolAlias* alias, int* done, int* total)
{
    VorlGui* gui = VorlGui::GetInstance();
    CountAliasOutputs(alias, gui ? gui->GetSelectedChannels(false) : QStringList(), done, total);
}

void Volume::CountAliasOutputs(ToolAlias* alias, const QStringList& channels, int* done, int* total)
{
    *done = 0;
    *total = 0;
    const Tool* tool = alias->BaseTool();
    for (Section* section : std::as_const(sections)) {
        const QList<VolumeIndex*> indices = tool->runOnSection ? QList<VolumeIndex*>{section}
                                                               : VolumeIndex::ToIndexList(section->slices);
        for (const VolumeIndex* index : indices) {
            for (const QString& channel : channels) {
                ++*total;
                if (index->HasOutputs(alias->aliasType, channel))
                    ++*done;
            }
        }
    }
    if (tool->controlCount > 0)
        *total -= tool->controlCount;
}

float Volume::AliasProgress(ToolAlias* alias)
{
    if (alias->BaseTool()->GetOutputs(QString(), nullptr, false).isEmpty())
        return 1.0f;
    int done = 0;
    int total = 0;
    CountAliasOutputs(alias, &done, &total);
    // Nothing to count (no channel ticked, no node, or no more nodes than
    // control sections the tool needs) is nothing done: the strip would
    // otherwise show a step that never ran as complete.
    return total > 0 ? float(done) / float(total) : 0.0f;
}

void Volume::CleanToolAlias(const QList<VolumeIndex*>& indices, ToolAlias* alias, const QStringList& channels)
{
    const QDir root = VolumeDir();
    RefuseWhileReadOnly(tr("Nothing was cleaned.  "));
    // A running task may be writing or reading the very files.
    ThrowWhileToolsRun(tr("Cannot clean while tools are running.  Please cancel existing tools."));
    // One turn from the look at the disk to the last removal: what another
    // window saved since this one read it is neither removed nor forgotten.
    std::unique_ptr<FileDoor::RootLock> turn;
    try {
        turn = CheckedTurn();
    } catch (const QString& why) {
        throw tr("Nothing was cleaned.  ") + why;
    }
    AliasCleaning cleaning(alias, root, stored.path, channels);
    {
        QMutexLocker locker(&mutex);
        for (VolumeIndex* index : indices)
            cleaning.Look(index);
        cleaning.CarryOut();
        dirty = true;
    }
    RunsChanged(indices);
    const QString kept = cleaning.KeptReport();
    if (!kept.isEmpty())
        ReportBoundary::Deliver(kept);
    const QStringList refused = cleaning.Refused();
    if (!refused.isEmpty())
        throw refused.join(QLatin1Char('\n'));
}
