#pragma once

#include "volume/aliastype.h"

#include <QDir>
#include <QSet>
#include <QString>
#include <QStringList>

// What a rename or a delete stopped half way (a kill, a full disk) may have
// left where no node names it, and the looks that tell whether an entry
// there is provably a node's own. A volume file (a rename's) or the user's
// record (a delete's) only says where to look: the first anyone may have
// written, the disk may have changed since the second, and nothing is
// removed on their word alone.
namespace LeftoverFiles {

// The suffix of the index files of nodes of `type` (VolumeIndex::SECTION,
// SLICE); empty for other types.
QString IndexSuffix(int type);
// The node type whose index files carry the suffix of `path`; -1 for none.
int TypeOfIndexFile(const QString& path);

// Why the entry at `path` is not the index file of a section or slice of
// `type` whose directory is one of `directories`, in words that follow the
// file's name; empty when it is one. It must be a regular file of one name
// (a second name is someone's copy) whose document is such an index file.
QString NotIndexFileOf(const QDir& root, const QString& path, int type, const QStringList& directories);

// The inode of the regular file at `path`, links not followed; 0 when
// there is none. A delete records it, so that what its record names later
// is known for the very file the delete took, not one put there since.
quint64 Inode(const QString& path);

// The outputs (tagged paths) that the runs of the index file `document`
// name.
QStringList OutputsIn(const QByteArray& document);

// The files in or below `directory` that the outputs of a node of `type`
// whose directory it is name as its own: by the tags of its own directory,
// or untagged below it. Outputs elsewhere are none of its own.
QSet<QString> FilesIn(const QDir& root, const QString& directory, int type, const QStringList& outputs);

// The sections and slices that the other volume files of a root (those
// that share its index files) name, read when first asked.
class OtherVolumeFiles
{
public:
    // Every volume file of `root` but `except`, the one being saved.
    OtherVolumeFiles(const QDir& root, const QString& except);

    // Whether one of them names the index file `path`.
    bool Names(const QString& path);
    // Whether a node one of them names, other than the one of `indexFile`,
    // has its index file at or below `directory`, or lies in a directory
    // above it.
    bool LiveIn(const QString& directory, const QString& indexFile);
    // The files in or below `directory` that the runs of those nodes name.
    QSet<QString> FilesIn(const QString& directory, const QString& indexFile);
    // The one of them that names an index file at or below `directory`;
    // empty when none does.
    QString NamingIn(const QString& directory);
    // The one of them that lists a run of `alias` for the node whose index
    // file is `indexFile`; empty when none does.
    QString ListingRun(const QString& indexFile, AliasType alias);

private:
    void Read();

    QDir root;
    QString except;
    bool read = false;
    struct Named
    {
        QString indexFile;
        QString volumeFile;
    };
    QList<Named> named;
    // The runs each lists, by the index file of their node.
    struct Listed
    {
        QString indexFile;
        AliasType alias;
        QString volumeFile;
    };
    QList<Listed> listed;
};

} // namespace LeftoverFiles
