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
    // Not QThread::finished: Qt emits that on the worker after run() has
    // returned, and a queued emission reads this object's class and records
    // its argument types there, which no one on the GUI thread can see done
    // before the tool goes. RunEnded is emitted within run().
    connect(this, &InternalTool::RunEnded, this, &InternalTool::ToolFinished);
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
    WaitForTheThread();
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
    // The run is over; the thread ends right after it.
    WaitForTheThread();
    emit ProcessFinished(0, failed ? QProcess::CrashExit : QProcess::NormalExit);
}

void InternalTool::run()
{
    Guarded([this]() { Work(); });
    Guarded([this]() { Finish(); });
    runEnded.store(true, std::memory_order_release);
    emit RunEnded();
}

void InternalTool::WaitForTheThread()
{
    wait();
    static_cast<void>(runEnded.load(std::memory_order_acquire));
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
