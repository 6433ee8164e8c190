#pragma once

#include <QDir>

namespace FileDoor {

// Held while a window checks the volume file on disk and writes its own, so
// that two windows on one root do not save into each other: an advisory
// lock on the root directory, which every workbench on that root takes the
// same way. It is waited for a bounded time only: anyone who may read the
// root can hold it, and no one else's lock may stop a save, which then goes
// on without it.
class RootLock
{
public:
    explicit RootLock(const QDir& root, int waitMilliseconds = 10000);
    ~RootLock();
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

    // Whether the lock was had.
    bool Held() const { return held; }

private:
    int descriptor = -1;
    bool held = false;
};

} // namespace FileDoor
