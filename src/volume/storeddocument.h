#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>

#include <sys/types.h>

// The bytes of a file as this window last read or wrote it, and whether the
// file on disk still holds them. Comparing the bytes means reading the whole
// file, so the file's identity as last found holding them is kept too and
// compared first, at the cost of a stat: device, inode, size, and the
// modification and change times to the nanosecond. A write in place changes
// the change time and a rename over the file changes the inode, and no user
// can set a change time back, so a file whose identity is unchanged holds
// the same bytes. Only when the identity differs are the bytes compared.
//
// An identity counts only once its change time lies before the moment it was
// taken by more than the file system's resolution: a write in the same tick
// of the clock may leave every field as it was, so until then the bytes are
// compared.
class StoredDocument
{
public:
    const QByteArray& Bytes() const { return bytes; }
    // Keeps `document` as the file's bytes, read or written just now; its
    // identity is taken at the next comparison that finds them.
    void Note(const QByteArray& document);
    void Forget();
    // Whether the file at `path` holds the bytes kept. Throws when it has
    // to be read and cannot be.
    bool HeldBy(const QString& path);

    // What a stat tells of a regular file; `valid` is false for anything
    // else or a file that cannot be looked at.
    struct Identity
    {
        bool valid = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};

        bool operator==(const Identity& other) const;
        bool operator!=(const Identity& other) const { return !(*this == other); }
        static Identity Of(const QString& path);
        // Whether every later change of the file shows in its change time:
        // that time lies before `now`, as the coarse clock that stamps files
        // gave it before the stat, by more than the time's resolution.
        bool Settled(const timespec& now) const;
    };

private:
    QByteArray bytes;
    // The identity of the file last found holding `bytes`, once settled.
    Identity identity;
};
