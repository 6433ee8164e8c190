#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QImage;
class QSize;
class QXmlStreamWriter;
struct stat;

// The one way the program reaches the disk for reading, writing, copying,
// moving and making directories.
//
// Readers open only regular files (links followed) and never wait: a FIFO or
// a device where a file belongs would block open() until something writes to
// it, holding whatever lock or processor budget the reader has.
//
// Writers work inside a root (the volume, an export or snapshot directory).
// Below the root every directory on the way is entered without following a
// link, so neither a planted link nor a dangling one leads a write out of it;
// a link in the target's own place is replaced, never written through. Files
// are written in the work place (see HoldWorkPlace) and renamed over the
// target once complete, so a failure never leaves a truncated file in place
// of the last good one. Every failure throws the report as a QString.
//
// Files written together, a held directory and an outside program's output
// have headers of their own: filebatch.h, helddirectory.h, programoutput.h.
namespace FileDoor {

// The most a whole-file read takes unless the caller says otherwise: index,
// list, pipeline and metadata files are far smaller.
constexpr qint64 defaultReadLimit = 256 * 1024 * 1024;

// Opens `file` for reading when its name leads to a regular file or an
// embedded resource. Returns the reason it was not opened, or an empty text.
// The file is opened by its descriptor, which clears its name: keep the path
// apart for reports.
QString OpenRegular(QFile& file, QIODevice::OpenMode mode = QIODevice::ReadOnly);

// Opens `file` for appending, made when missing, when its name leads to a
// regular file: a log named like a FIFO would otherwise block every write.
// Returns the reason it was not opened, or an empty text.
QString OpenForAppend(QFile& file);

// Fills `status` with what a look at `path`, links followed, tells; false
// when the look tells nothing. One call, none of QFileInfo's bookkeeping:
// a save looks at every node's files, a task at the volume file.
bool StatusOf(const QString& path, struct stat* status);

// Whether `path` leads to a regular file, links followed. Looks at the entry
// only; nothing is opened.
bool IsRegular(const QString& path);

// Whether `path` leads to a directory, links followed.
bool IsDirectory(const QString& path);

// Why `path` is not a plain file of `directory`: one that lies below it,
// reached through no link at any step, a regular file with one name (a
// second name may be someone else's link to a file they could not name
// otherwise). Empty when it is one. A FIFO is refused without being opened
// for long: the open does not wait.
QString PlainFileProblem(const QDir& directory, const QString& path);

// The content of the plain file `path` of `directory` (see
// PlainFileProblem); throws the reason when it is none or cannot be read.
QByteArray ReadPlain(const QDir& directory, const QString& path, qint64 limit = defaultReadLimit);

// Replaces the file `target` inside `root` by a copy of the plain file
// `source` of `directory`; throws the reason when it is none.
void CopyPlain(const QDir& directory, const QString& source, const QDir& root, const QString& target);

// Whether anything stands at `path`: a dangling link counts, and so does a
// link to anything.
bool EntryExists(const QString& path);

// The whole content of the regular file `path`, read into memory sized by
// what the file holds, not by `limit`. Throws when it is not one, cannot be
// read, or holds more than `limit` bytes.
QByteArray ReadAll(const QString& path, qint64 limit = defaultReadLimit);

// Whether the regular file `path` holds `bytes` and nothing else, read a
// piece at a time and compared as it is read: a comparison needs no room the
// size of the file. Throws when it is not one or cannot be read.
bool Holds(const QString& path, const QByteArray& bytes);

// The image in the regular file `path`; a null image when it is none.
QImage ReadImage(const QString& path);

// The size of the image in the regular file `path`, read from its header; an
// invalid size when it is none.
QSize ImageSize(const QString& path);

// Replaces the file `path` inside `root` by `content`. `failure` starts the
// report, followed by the reason.
void Write(const QDir& root, const QString& path, const QByteArray& content, const QString& failure);

// Why an XML document holding a character that XML cannot hold was not
// made, to follow a failure's words.
QString UnholdableXmlReason();

// The XML document that `write` produces, made in memory. A report thrown by
// `write` passes on; a writer error throws `failure` with its reason.
QByteArray XmlDocument(const std::function<void(QXmlStreamWriter&)>& write, const QString& failure = QString());

// The same for an XML document that `write` produces. A report thrown by
// `write` passes on and leaves the old file as it was.
void WriteXml(const QDir& root, const QString& path, const QString& failure,
              const std::function<void(QXmlStreamWriter&)>& write);

// Replaces the file `target` inside `root` by a copy of the regular file
// `source`, which may lie anywhere. Copying a file onto itself leaves it as it
// is.
void Copy(const QDir& root, const QString& source, const QString& target);

// Makes the directory `path` inside `root` with every missing directory on
// the way; an existing one is fine unless it is reached through a link.
void MakeDirectory(const QDir& root, const QString& path);

// Moves the entry `source` (a link moves as itself) to `target` inside
// `root`, whose directory must exist. A source inside the root is reached as
// a target is, never through a linked directory; one outside it is taken as
// named. Across file systems a regular file is copied and a link made anew
// before the source goes. An entry at `target` is not replaced.
void Move(const QDir& root, const QString& source, const QString& target);

// Makes `target` inside `root` a symbolic link to `linked`.
void Link(const QDir& root, const QString& linked, const QString& target);

// Removes the entry at `path` inside `root`, a link itself and never what it
// leads to; nothing at that name is fine. A directory is refused.
void Remove(const QDir& root, const QString& path);

// Removes the entry at `path` inside `root` with everything below it; nothing
// at that name is fine. Directories are entered by descriptor without
// following a link and their entries removed by name in them, so a directory
// swapped for a link meanwhile is removed as the link and what it leads to
// stays. Stops at the first entry that cannot be removed and throws its path
// (`failedPath`, when given, receives it) with the reason.
void RemoveTree(const QDir& root, const QString& path, QString* failedPath = nullptr);

// For tests: called with the path of each directory a tree removal found and
// is about to enter, the tree's own included, so that a test can put
// something else in its place.
void SetRemovalHook(std::function<void(const QString& directory)> hook);

// What is half written (a file before it takes its name, an outside
// program's output) lies in a work place of the program's own, where no other
// user can put anything, and takes its name by a rename from there. A volume
// root holds its work place while the volume is open: writes below it take
// their temporaries there, or, on a file system mounted below the root, in a
// place the root holds at that file system's top directory. What processes
// that have ended left in all these places is removed when the root is held.
// Writes elsewhere get a place of their own in the directory they write to,
// for the time of the write. Only a directory the program made is taken for
// a place, and the work place's name taken by anything else makes this
// process a place of its own under a fresh name: see WorkPlace.
class WorkPlace;
std::shared_ptr<WorkPlace> HoldWorkPlace(const QDir& root);

// Removes what processes that have ended left in the work places of `root`
// and of the file systems mounted below it; what a process that still runs
// (this one or another) has there stays, and so does whatever the program did
// not make. The places of single processes are looked for (in a listing of
// the root) only where the shared name is taken now; HoldWorkPlace looks for
// them always.
void ClearLeftovers(const QDir& root);

// The records of deletes that have not finished, kept in the user's work
// place of a root, where no other user can write: a delete records there
// what it is about to remove before the volume file stops naming it, and
// takes the record away once all of it went, so a record found later is
// one that a kill or a failure stopped. A volume file, which anyone who may
// write it can fill, never says what to remove.
struct DeleteRecord
{
    // The record's name below the root (its work place and its file).
    QString name;
    QByteArray content;
};
// Puts a new record holding `content` in the place this process holds for
// `root` (see HoldWorkPlace), synced; returns its name. Throws.
QString AddDeleteRecord(const QDir& root, const QByteArray& content);
// Takes the record `name` away; one already gone is fine.
void RemoveDeleteRecord(const QDir& root, const QString& name);
// Every record in the user's work places of `root`, in name order: the
// shared one, and those of single processes where the shared name is taken
// now, or was when the root was held, or this process holds one.
QList<DeleteRecord> DeleteRecords(const QDir& root);

} // namespace FileDoor
