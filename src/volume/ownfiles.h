#pragma once

#include <QHash>
#include <QString>

class Volume;

// The files the program keeps in a volume: its volume files and pipeline
// file, every node's index file, and the directories of the sections and
// slices with their raw images and outputs. Only saves and tool runs write
// them; an export or a snapshot, which the user may point anywhere, asks
// here before it writes into the volume. Taken on the GUI thread, where the
// nodes live, and handed to a tool's worker as a copy.
class OwnFiles
{
public:
    OwnFiles() = default;
    // What `volume` keeps as it stands now.
    explicit OwnFiles(const Volume& volume);

    // Why an export or a snapshot may not write the absolute `path`, in
    // words; empty when it may. The path is taken as the system resolves
    // it, so a link inside the volume leads to what it names.
    QString Refusal(const QString& path) const;
    // What the absolute `path` is among the files the program stores of the
    // volume (a volume file, an index file, the pipeline file), in words;
    // empty when it is none of them. A node's directory holds other files
    // too, which the viewer's files may stand beside.
    QString StoredFile(const QString& path) const;

private:
    QString What(const QString& path, bool inDirectories) const;

    // The root resolved, and the nodes' directories and index files by their
    // paths relative to it, each with its node's name.
    QString root;
    QHash<QString, QString> directories;
    QHash<QString, QString> indexFiles;
    QString pipelineFile;
};
