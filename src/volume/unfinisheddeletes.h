#pragma once

#include <QDir>
#include <QList>
#include <QString>

// What a delete is about to remove, recorded where only the user can write
// (the user's work place of the root, see FileDoor::AddDeleteRecord) before
// the volume file stops naming it, and taken away once all of it went: the
// next save finishes what a kill stopped from these records alone. A volume
// file names nothing to remove: anyone who may write it could fill it.
namespace UnfinishedDeletes {

// The index file of a node that goes, absolute, and the inode it had when
// the delete found it (0: none), so that what stands there later is known
// for the very file the delete took.
struct Entry
{
    QString indexFile;
    quint64 inode = 0;
};

struct Record
{
    // Its name, by which Finish takes it away.
    QString name;
    QList<Entry> entries;
};

// Records `entries` of a delete in `root`, synced; returns the record's
// name. Throws the report when it cannot be written.
QString Add(const QDir& root, const QList<Entry>& entries);
// Takes the record `name` away: what it lists is gone.
void Finish(const QDir& root, const QString& name);
// The records of deletes in `root` that did not finish. An entry that
// leads out of the root is left out; a record that cannot be read (a kill
// while it was written, before the volume file changed) lists nothing.
QList<Record> Read(const QDir& root);

} // namespace UnfinishedDeletes
