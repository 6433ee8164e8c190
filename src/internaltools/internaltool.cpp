#include "internaltools/internaltool.h"

#include "volume/volume.h"
#include "workbench/vorlgui.h"

InternalTool::InternalTool()
{
    VorlGui* gui = VorlGui::GetInstance();
    Volume* volume = gui->GetVolume();
    connect(this, &QThread::finished, this, &InternalTool::ToolFinished);
    connect(this, &InternalTool::OutputMessage, gui, [gui](const QString& text) { gui->OutputMessage(text); });
    connect(this, &InternalTool::Dirty, volume, &Volume::Dirty);
    qRegisterMetaType<QList<VolumeIndex*>>("QList<VolumeIndex*>");
    qRegisterMetaType<QHash<QString, QList<ToolData>>>("QHash<QString, QList<ToolData> >");
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    connect(this, &InternalTool::QueueProcess, gui, &VorlGui::QueueProcess);
    connect(this, &InternalTool::SetToolProgress, gui, &VorlGui::SetToolProgress);
    connect(this, &InternalTool::RefreshDropdownDialogs, gui, &VorlGui::RefreshDropdownDialogs);
    connect(this, &InternalTool::AddDownsamples, volume, &Volume::AddDownsamples);
    connect(this, &InternalTool::AddChannels, volume, &Volume::AddChannels);
}

InternalTool::~InternalTool()
{
    // A tool is only dropped once its thread has ended; the owner cancels
    // and waits first.
    wait();
}

void InternalTool::Start(QueuedTask* task)
{
    this->task = task;
    canceled = false;
    start(QThread::InheritPriority);
}

void InternalTool::Cancel()
{
    canceled = true;
}

void InternalTool::ToolFinished()
{
    emit ProcessFinished(0, failed ? QProcess::CrashExit : QProcess::NormalExit);
}
