/*
 * Runs an outside program so that its output replaces a target file inside a root. The constructor
 * finds the target's place from the root, makes and opens a private directory in the work place,
 * and keeps the target's file name for the program to write. Commit checks what stands at that
 * name, syncs it, then takes the root's lock, runs the caller's check, finds the target again and
 * renames the file over it. Frames only serves Commit's error report. The destructor empties and
 * removes the directory, whether or not Commit ran.
 */
#include "door/programoutput.h"

#include "door/doorwalk.h"
#include "door/rootlock.h"
#include "door/workplace.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DoorWalk;

FileDoor::ProgramOutput::ProgramOutput(const QDir& root, const QString& target) : root(root), target(target)
{
    const QString failure = Tr("The output %1 cannot be written: ").arg(Native(target));
    const Place place = LocateFor(root, target, failure);
    try {
        // The work place is opened on the located directory's descriptor, with the parent path of
        // the located file.
        work = WorkPlace::For(place.directory.Get(), QFileInfo(place.path).path());
        directoryName = work->NewName();
        if (::mkdirat(work->Directory(), directoryName.constData(), 0700) != 0)
            throw ErrnoText(errno);
        directory = ::openat(work->Directory(), directoryName.constData(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory < 0)
            throw ErrnoText(errno);
    } catch (const QString& reason) {
        // A directory name was drawn, so the directory that may have been made is taken away. The
        // failure text is then put in front of the reason.
        if (!directoryName.isEmpty() && work)
            ::unlinkat(work->Directory(), directoryName.constData(), AT_REMOVEDIR);
        throw failure + reason;
    }
    // Set only once the directory is open. The name is kept in encoded bytes for the later *at
    // calls.
    name = QFile::encodeName(place.name);
}

FileDoor::ProgramOutput::~ProgramOutput()
{
    // Whatever the program left, the output too when it did not take its
    // name, goes with the directory.
    try {
        // The entries go first because AT_REMOVEDIR only removes an empty directory.
        RemoveChildren(directory, work->PathOf(directoryName), nullptr);
    } catch (const QString&) {
        // Left for the clean-up after this process has ended.
    }
    ::close(directory);
    ::unlinkat(work->Directory(), directoryName.constData(), AT_REMOVEDIR);
}

int FileDoor::ProgramOutput::StartDirectory() const
{
    return directory;
}

QString FileDoor::ProgramOutput::Name() const
{
    return QFile::decodeName(name);
}

QStringList FileDoor::ProgramOutput::Frames() const
{
    // Programs such as convert name the frames of a source with several
    // after the output: "a-0.png", "a-1.png" for "a.png".
    const QFileInfo output(QFile::decodeName(name));
    // For "a.png" this matches "a-0.png" and "a-17.png" but not "a-x.png". The escaping makes the
    // '.' in a name such as "a.b.png" stand for itself.
    const QRegularExpression frame(QStringLiteral("^%1-(\\d+)\\.%2$")
                                       .arg(QRegularExpression::escape(output.completeBaseName()),
                                            QRegularExpression::escape(output.suffix())));
    const Descriptor listed(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QList<QByteArray> names;
    if (listed.Get() < 0 || !EntryNames(listed.Get(), names))
        return {};
    // Keying by number orders "a-2" before "a-10", which text order would not. If two names give
    // the same number, as "a-1" and "a-01" do, emplace keeps only the first one listed.
    std::map<qulonglong, QString> numbered;
    for (const QByteArray& entry : std::as_const(names)) {
        const QString entryName = QFile::decodeName(entry);
        const QRegularExpressionMatch match = frame.match(entryName);
        if (match.hasMatch())
            numbered.emplace(match.captured(1).toULongLong(), entryName);
    }
    QStringList frames;
    for (const auto& entry : numbered)
        frames.append(entry.second);
    return frames;
}

void FileDoor::ProgramOutput::Commit(const Check& check)
{
    const QString failure = Tr("The output %1 cannot be put in place: ").arg(Native(target));
    struct stat status {};
    if (::fstatat(directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        // Frames are looked for only when the name is missing. A single frame file is reported by
        // the plain error.
        const QStringList frames = error == ENOENT ? Frames() : QStringList();
        if (frames.size() > 1) {
            throw failure
                + Tr("the source has several frames, which the program wrote as %1 files, %2 to %3, in place of one.")
                      .arg(frames.size())
                      .arg(frames.first(), frames.last());
        }
        throw failure + ErrnoText(error);
    }
    // Only a file the program made itself is taken.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
        throw failure + Tr("%1 is not a file of its own.").arg(Native(work->PathOf(directoryName + '/' + name)));
    // On disk before it has the real name, like every file the door writes.
    const Descriptor written(::openat(directory, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (written.Get() < 0 || ::fsync(written.Get()) != 0)
        throw failure + ErrnoText(errno);
    // The sync, which may take long, is done before the turn.
    const RootLock turn(root);
    // Runs inside the lock, so nothing else on this root can write between the check and the
    // rename.
    if (check)
        check();
    // The place is located again under the lock, so the path from the root is walked afresh before
    // anything is renamed.
    const Place place = LocateFor(root, target, failure);
    // An empty text means the rename was made.
    const QString problem = RenameMade(directory, name, status, place);
    if (!problem.isEmpty())
        throw failure + problem;
}
