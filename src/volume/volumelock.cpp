/*
 * A process-wide atomic flag records whether windows take the lock; it starts as true.
 */
#include "volume/volumelock.h"

#include <atomic>

namespace {

std::atomic<bool> takenHere{true};

} // namespace

void FileDoor::VolumeLock::SetTakenHere(bool taken)
{
    takenHere = taken;
}

bool FileDoor::VolumeLock::TakenHere()
{
    return takenHere;
}
