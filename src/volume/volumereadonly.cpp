// A window that opened its volume read-only: another window writes it, or
// the user may not write its root.
#include "door/volumelock.h"
#include "volume/volume.h"
#include "workbench/vorlgui.h"

void Volume::TakeWriteLock(const QDir& root)
{
    const QString path = root.absolutePath();
    if (writeLock && writeLock->Held() && writeLock->Root() == path)
        return;
    // The volume let go of is free for another window before this one looks
    // at the next; a read-only window tries again.
    writeLock.reset();
    readOnlyReason.clear();
    readOnlyAdvice.clear();
    if (FileDoor::VolumeLock::TakenHere()) {
        writeLock = std::make_unique<FileDoor::VolumeLock>(root);
        readOnlyReason = writeLock->WhyNot();
        readOnlyAdvice = writeLock->Advice();
    }
    if (VorlGui* gui = VorlGui::GetInstance())
        gui->ShowReadOnly(readOnlyReason, readOnlyAdvice);
}

bool Volume::HoldsWriteLock() const
{
    // The lock is taken on the root the volume was opened on, which stays
    // its root until it is opened again.
    return writeLock && writeLock->Held();
}

void Volume::RefuseWhileReadOnly(const QString& notDone) const
{
    if (!ReadOnly())
        return;
    throw notDone + readOnlyReason + QStringLiteral("  ") + readOnlyAdvice;
}

bool Volume::Reopen()
{
    if (!volumeOpen)
        return false;
    // What this window cannot save is not asked about.
    if (!ReadOnly() && !MaybeSave())
        return false;
    OpenRecent(savePath.isEmpty() ? VolumeDir().absolutePath() : savePath);
    return true;
}
