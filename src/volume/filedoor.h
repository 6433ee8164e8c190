#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class QXmlStreamWriter;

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
// are written to a temporary name beside the target and renamed over it once
// complete, so a failure never leaves a truncated file in place of the last
// good one. Every failure throws the report as a QString.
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

// Whether `path` leads to a regular file, links followed. Looks at the entry
// only; nothing is opened.
bool IsRegular(const QString& path);

// Whether anything stands at `path`: a dangling link counts, and so does a
// link to anything.
bool EntryExists(const QString& path);

// The whole content of the regular file `path`. Throws when it is not one,
// cannot be read, or holds more than `limit` bytes.
QByteArray ReadAll(const QString& path, qint64 limit = defaultReadLimit);

// The image in the regular file `path`; a null image when it is none.
QImage ReadImage(const QString& path);

// The size of the image in the regular file `path`, read from its header; an
// invalid size when it is none.
QSize ImageSize(const QString& path);

// Replaces the file `path` inside `root` by `content`. `failure` starts the
// report, followed by the reason.
void Write(const QDir& root, const QString& path, const QByteArray& content, const QString& failure);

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

// A directory inside a root, made like MakeDirectory and held open, that
// many files are copied into: an import puts thousands of tiles in one, and
// each would otherwise walk from the root again. What was entered stays the
// directory written to, whatever is later put in its place.
class Directory
{
public:
    Directory(const QDir& root, const QString& path);
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

    // The directory's path as it was entered.
    QString Path() const { return path; }
    // Copy into this directory, the file named `name`.
    void Copy(const QString& source, const QString& name) const;

private:
    int descriptor = -1;
    QString path;
};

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

// The file that an outside program writes in place of `target` inside `root`.
// The program gets a fresh name in the target's directory, where nothing
// stood (so it never writes through a link, a second name of another file or
// a stale entry), and starts in that directory, held open from the moment
// this is made: a directory on the way swapped for a link later cannot
// redirect it. Commit renames the result over the target, walking from the
// root again, so a swapped directory fails it with a report and the real
// name never holds a partly written file. Made on the thread that starts the
// program; removes the fresh file unless committed, and leftovers of earlier
// ones for the same target when made.
class ProgramOutput
{
public:
    ProgramOutput(const QDir& root, const QString& target);
    ~ProgramOutput();
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;

    // The open directory to start the program in.
    int Directory() const;
    // The name the program writes, relative to that directory; it keeps the
    // target's suffix, from which programs take the format.
    QString Name() const;
    // Puts the written file in place of the target.
    void Commit();

private:
    QDir root;
    QString target;
    int directory = -1;
    QByteArray name;
    bool committed = false;
};

// Files written together, as a save writes its volume and index files: each
// document is made when added and written to a temporary name beside its
// target by worker threads, many side by side; Commit reports the first file
// that could not be written, or puts them all in place with one sync of each
// file system for their content, renaming stage by stage (a stage only once
// the one before is in place), then one more sync for the renames. Until a
// file is renamed, its target keeps its old content; a batch that fails or is
// dropped before Commit ends removes the temporary files it still holds.
class Batch
{
public:
    explicit Batch(const QDir& root);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Makes the XML document that `write` produces and has it written to a
    // temporary file for `path` inside the root, renamed in `stage`.
    // `failure` starts the report, which Commit throws should the file not be
    // written; a report thrown by `write` passes on at once.
    void AddXml(int stage, const QString& path, const QString& failure,
                const std::function<void(QXmlStreamWriter&)>& write);

    // The root the files lie in.
    QDir Root() const;

    void Commit();

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace FileDoor
