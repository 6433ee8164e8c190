#pragma once

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QString>

#include <memory>

// Confines the many paths of one volume file read to the volume root and tells
// what each names on disk. A volume file names tens of thousands of entries:
// one listing per directory on the way replaces a look at every directory
// above every entry. Listings are taken once, so an object lives only as long
// as one read.
class ConfinedEntries
{
public:
    enum Type { MISSING, DIRECTORY, FILE, OTHER };

    explicit ConfinedEntries(const QDir& root);
    ~ConfinedEntries();

    // Starts looking, on other threads, at the entries that the "path"
    // attributes in `volumeFile` name, so that the reader finds most of them
    // looked at already. Without a second processor nothing is started.
    void Prefetch(const QByteArray& volumeFile);

    // As PathGuard::ConfineRelative; `type` receives what the path names, with
    // links followed.
    QString ConfineRelative(const QString& relative, Type* type);

private:
    // The kind of entry `name` in `directory` (a dirent type, DT_UNKNOWN when
    // the entry is not there). Directories on the way to an entry are listed
    // once: many entries share them. The entry itself is looked at alone
    // unless its directory was listed already.
    // `path` is the entry's whole path.
    unsigned char EntryType(const QString& directory, const QString& name, const QString& path, bool list);
    // What the clean path `clean` names, walking its parts below the root:
    // DT_LNK when a part is a link, DT_UNKNOWN when a part is missing or a
    // directory on the way is none.
    unsigned char Walk(const QString& clean);

    QDir root;
    QString rootPath;
    // The root with one trailing separator.
    QString prefix;
    QHash<QString, QHash<QString, unsigned char>> listings;
    class Prefetcher;
    std::unique_ptr<Prefetcher> prefetcher;
};
