#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

namespace FileDoor {

// One window writes a volume at a time. Opening a volume takes its write
// lock, which lasts until the window lets the volume go; a second window on
// the same volume, of this user or another, opens it read-only and refuses
// every command that would write into it.
//
// The lock is an open-file-description lock on the root's lock file
// (".VorlLock"): the kernel lets it go when its holder dies, so a crash or a
// kill leaves no stale lock. The file is opened without following a link and
// without truncating anything, and it is made with read and write for exactly
// those the root lets write: a process that may only read the volume cannot
// open it, so it can hold neither this lock nor a turn at a write
// (RootLock), which takes another byte of the same file. A file that lets
// more open it than the root lets write, or whose owner may not write the
// root, may be open in a reader's process since the root's mode changed: it
// is replaced by a fresh one, and the locks a reader holds on the old file
// then lock nothing. The holder writes who it is into the file (user, host,
// process, since when), which a second window shows.
class VolumeLock
{
public:
    // Tries once, never waits: Held() says whether this window writes the
    // volume, WhyNot() why it does not.
    explicit VolumeLock(const QDir& root);
    ~VolumeLock();
    VolumeLock(const VolumeLock&) = delete;
    VolumeLock& operator=(const VolumeLock&) = delete;

    bool Held() const { return descriptor >= 0; }
    // Why the volume opened read-only, in words; empty while held.
    QString WhyNot() const { return whyNot; }
    // What the user can do about it, in words that fit why.
    QString Advice() const { return advice; }
    QString Root() const { return root; }

    // Whether this process's windows take the lock at all. One that takes
    // none stands for a writer on another host or in another program, which
    // only the checks each write makes keep from losing saved work; tests of
    // those checks run their second window so.
    static void SetTakenHere(bool taken);
    static bool TakenHere();
    // Why a window of this process opened `root` read-only; empty when none
    // did. A turn at a write there is refused with it, whatever asks.
    static QString ReadOnlyHere(const QString& root);
    // Every root a window of this process opened read-only: the door refuses
    // each write, copy, rename and removal there, whatever path names it.
    static QStringList ReadOnlyRoots();

    // Why the tree at `directory` is not to be removed: the words naming a
    // volume at or below it whose lock a window of another process holds;
    // empty when none does. The volumes this process's windows hold are
    // theirs to let go of. A look, which takes nothing.
    static QString HeldBelow(const QString& directory);

    // Why the lock file could not be opened, and what the user can do.
    struct Refusal
    {
        QString reason;
        QString advice;
    };
    // The root's lock file opened for reading and writing, made when
    // missing and made afresh when it is not sound (see above); -1 with
    // why in `refusal` when it cannot be.
    static int OpenFile(const QString& root, Refusal* refusal = nullptr);
    // Tries to lock `byte` of the lock file `descriptor` for writing; the
    // error number on failure, 0 on success. Never waits.
    static int TryLock(int descriptor, int byte);
    // Whether the root's lock file is still the file `descriptor` is open
    // on. A lock taken counts only then: a window that found the file not
    // sound may have put another in its place meanwhile.
    static bool Named(const QString& root, int descriptor);
    // The bytes of the lock file: the window that writes the volume, and a
    // turn at a write.
    static constexpr int holderByte = 0;
    static constexpr int turnByte = 1;
    static const char* FileName();

private:
    QString root;
    QString whyNot;
    QString advice;
    int descriptor = -1;
};

} // namespace FileDoor
