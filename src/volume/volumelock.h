#pragma once

namespace FileDoor {

// One window writes a volume at a time. Opening a volume takes its write
// lock, which lasts until the window lets the volume go and which the kernel
// lets go when the holder dies; a second window on the same volume opens it
// read-only and refuses every command that would write into it.
class VolumeLock
{
public:
    // Whether this process's windows take the lock at all. One that takes
    // none stands for a writer on another host or in another program, which
    // only the checks each write makes keep from losing saved work; tests of
    // those checks run their second window so.
    static void SetTakenHere(bool taken);
    static bool TakenHere();
};

} // namespace FileDoor
