#pragma once

#include "volume/leftoverfiles.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

class Section;
class ToolAlias;
class VolumeIndex;

// What a clean of one alias takes on its nodes, decided for every node
// before anything goes, while the caller holds the root's turn. A file goes
// only where the node's run of the alias records it for a channel cleaned
// and the tool's declared outputs give it for that node: what a record alone
// names (anyone who may write an index file can fill it) stays and is told.
// A run that another volume file of the root lists for the node too (the
// other file of a Save As) is taken out of this volume file only: its
// outputs stay, and its record stays in the index file for that file.
class AliasCleaning
{
public:
    // `volumeFile` is the volume file the window reads and writes; the other
    // volume files of `root` keep what they list. The outputs of `channels`
    // go (empty: of the current one).
    AliasCleaning(ToolAlias* alias, const QDir& root, const QString& volumeFile,
                  const QStringList& channels = QStringList());

    // The files that the tool of `alias` declares as its outputs on `node`
    // in `channel`, absolute, as a run of the alias derives them from the
    // catalog and the alias's flags; also those of flags switched off since
    // a run. What a node's run may be said to have written is among these.
    static QStringList DeclaredFiles(ToolAlias* alias, VolumeIndex* node, const QString& channel);

    // Decides what the clean takes on `node`. Throws, having changed
    // nothing, when the node's index file on disk no longer holds the runs
    // this window last read or wrote there: another window may have saved
    // them since, and then nothing at all is to be cleaned.
    void Look(VolumeIndex* node);
    // Removes the files decided on and takes the runs out of the nodes'
    // records; the caller holds the volume's mutex. What could not be read
    // or removed is in Refused().
    void CarryOut();

    // Why a node kept its run or a file stayed that was to go, one text
    // each; empty when nothing went wrong.
    QStringList Refused() const { return refused; }
    // The files kept, each with why, in one report; empty when none was.
    QString KeptReport() const;

private:
    // The channels whose outputs go on `node` with the channel current
    // then: that one, and those that flags of the alias write into channels
    // of their own.
    QStringList Channels(VolumeIndex* node) const;
    // The section of the slice `node` when it carries the slice's run for
    // its slices (it does while every slice has the run); null otherwise.
    Section* Carrier(VolumeIndex* node) const;
    // Takes the run out of the record of `node`, and the copy its section
    // carries; `keptAside`, they stay in the index files for the volume
    // files that list them.
    void Forget(VolumeIndex* node, bool keptAside);

    struct Take
    {
        VolumeIndex* node = nullptr;
        QStringList files;
        // The run leaves this volume file only: another lists it too.
        bool keptAside = false;
    };

    ToolAlias* alias;
    QDir root;
    QStringList cleaned;
    LeftoverFiles::OtherVolumeFiles others;
    QList<Take> takes;
    QStringList kept;
    QStringList refused;
};
