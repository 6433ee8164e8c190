#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <functional>
#include <memory>

namespace FileDoor {

class WorkPlace;

// The file that an outside program writes in place of `target` inside
// `root`. The program starts in a fresh directory of the work place, made
// for it alone (mode 0700, in a directory of the user's own), and writes a
// name there: no other user can put a link, a second name of another file or
// anything else at that name, and the program sees nothing of the target's
// directory. Commit renames the result over the target, walking from the
// root again, so a directory on the way swapped for a link fails it with a
// report and the real name never holds a partly written file. Whatever the
// program left in its directory (further frames, a file it did not finish)
// goes with the directory when this is dropped. Another window on the root
// may save a run that names the target while the program runs: the look at
// the target and the rename are made holding the root's lock, after a check
// the caller gives.
class ProgramOutput
{
public:
    ProgramOutput(const QDir& root, const QString& target);
    ~ProgramOutput();
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;

    // The open directory to start the program in.
    int StartDirectory() const;
    // The name the program writes, relative to that directory: the target's
    // own, from whose suffix programs take the format.
    QString Name() const;
    // Called holding the root's lock, before the target is looked at;
    // throws, in words, when the target may not be replaced now.
    using Check = std::function<void()>;
    // Puts the written file in place of the target, once it is on disk, in
    // a turn at the root's lock that `check` passed; a refusal of the check
    // or of the lock passes on unchanged, and the target stays as it was.
    void Commit(const Check& check = {});

private:
    // The files the program wrote for the frames of a source with several,
    // in the order of their numbers.
    QStringList Frames() const;

    QDir root;
    QString target;
    std::shared_ptr<WorkPlace> work;
    QByteArray directoryName;
    int directory = -1;
    QByteArray name;
};

} // namespace FileDoor
