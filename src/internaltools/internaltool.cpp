#include "internaltools/internaltool.h"

#include "volume/volume.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>

#include <exception>
#include <string>

InternalTool::InternalTool()
{
    VorlGui* gui = VorlGui::GetInstance();
    Volume* volume = gui->GetVolume();
    connect(this, &QThread::finished, this, &InternalTool::ToolFinished);
    connect(this, &InternalTool::OutputMessage, gui, [gui](const QString& text) { gui->OutputMessage(text); });
    connect(this, &InternalTool::Dirty, volume, &Volume::Dirty);
    qRegisterMetaType<QList<VolumeIndex*>>("QList<VolumeIndex*>");
    qRegisterMetaType<ChannelOutputs>("ChannelOutputs");
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    connect(this, &InternalTool::QueueFunction, gui, &VorlGui::QueueFunction);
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
    VorlGui* gui = VorlGui::GetInstance();
    const Volume* volume = gui->GetVolume();
    startValues.volumeName = volume->Name();
    startValues.selectedChannels = gui->GetSelectedChannels(false);
    startValues.currentChannel = Volume::CurrentChannel();
    startValues.currentDownsample = Volume::CurrentDownsample();
    startValues.channelList = volume->GetChannelList();
    startValues.downsampleList = volume->GetDownsampleList();
    startValues.downsampleLevels = downsampleLevels;
    CopyStartValues();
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

void InternalTool::run()
{
    Guarded([this]() { Work(); });
    Guarded([this]() { Finish(); });
}

void InternalTool::ReportFailure(const QString& text)
{
    emit OutputMessage(text);
    failures.append(text);
    failed = true;
}

void InternalTool::Guarded(const std::function<void()>& step)
{
    try {
        step();
    } catch (const QString& text) {
        ReportFailure(text);
    } catch (const char* text) {
        ReportFailure(QString::fromUtf8(text));
    } catch (const std::string& text) {
        ReportFailure(QString::fromStdString(text));
    } catch (const std::exception& error) {
        ReportFailure(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportFailure(QCoreApplication::translate("InternalTool", "An unknown error occurred."));
    }
}
