#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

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
// goes with the directory when this is dropped.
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
    // Puts the written file in place of the target.
    void Commit();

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
