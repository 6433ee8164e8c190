#pragma once

#include "volume/aliastype.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class XmlText;

// What a volume file says, in the form it is written: the volume's name,
// channels, downsamples, pipeline and totals, and per section and slice the
// attributes and run summary the file names. A save makes one of the volume
// and writes it. The volume keeps the one its file on disk holds, so that a
// change made on disk at once (a rename, a delete) is written into that
// alone, with nothing else the user has not saved, and so that a save can
// first put down a volume file that lists every node where the disk has it.
class StoredVolumeFile
{
public:
    // Aliases that ran on a node, with their channels joined by ";".
    using Runs = QList<QPair<AliasType, QString>>;

    struct Node
    {
        // The live node the entry stands for (VolumeIndex::serial).
        quint64 serial = 0;
        QString name;
        // The index file, and, while a rename may be half done, the one the
        // node's directory may still hold under its former name; absolute.
        QString path;
        QString formerPath;
        // While a rename may be half done: the name the node had, which it
        // keeps should its directory not have moved yet.
        QString formerName;
        // Sections: the control section's name, "None" for none.
        QString control;
        QHash<QString, QStringList> validDirectories;
        Runs runs;
        // Sections: their slices in row order.
        QList<Node> slices;
    };

    struct Entry
    {
        QString text;
        bool enabled = false;
    };

    // The volume file this describes; empty when the volume has none.
    QString path;
    QString name;
    QList<Entry> channels;
    QList<Entry> downsamples;
    // The pipeline file, absolute.
    QString pipeline;
    float totalRuntime = 0;
    int totalRuns = 0;
    // The volume-level node's summary, when the volume has that node.
    bool hasVolumeNode = false;
    Node volumeNode;
    QList<Node> sections;

    // The summary runs a write gives a node; none given: the node's own.
    using RunsOf = std::function<Runs(const Node&)>;

    // The whole document; paths are written relative to `root`. Room for
    // `expectedSize` bytes is made at once (see XmlText). A text that XML
    // cannot hold throws `failure` with the reason, which names each such
    // text with the node and field it stands in (see Unholdable).
    QByteArray Document(const QDir& root, const RunsOf& runsOf = {}, qsizetype expectedSize = 0,
                        const QString& failure = QString()) const;
    void Write(XmlText& writer, const QDir& root, const RunsOf& runsOf = {}) const;
    // One "Section" element with its slices.
    static void WriteSection(XmlText& writer, const QDir& root, const Node& section,
                             const RunsOf& runsOf = {});
    // A node's summary: its "ValidDirectories", then its "Tool" elements.
    static void WriteSummary(XmlText& writer, const QHash<QString, QStringList>& validDirectories,
                             const Runs& runs);

    // Every text of the file that XML cannot hold, each named in words with
    // its node and field, the text shown by XmlText::Visible.
    QStringList Unholdable() const;

    // Whether `runs` has a run of `alias`. An index file's run is read when
    // the volume file lists its alias for the node, whatever its channels.
    static bool HasAlias(const Runs& runs, const AliasType& alias);
    // What a volume file lists for a node while its index file may be the
    // one whose runs `stored` lists or the one whose runs `now` lists: every
    // alias of either, so that both files read whole, each with only the
    // channels both name. A channel listed is taken as done before the
    // index file is read, so none is listed that either file may lack.
    static Runs EitherIndexFile(const Runs& stored, const Runs& now);

    // The section or slice entry of the node `serial`; null when the file
    // does not list it.
    Node* Find(quint64 serial);
    // Every listed node by serial, the volume-level node included.
    QHash<quint64, const Node*> Index() const;
    // Takes the section or slice entry of the node `serial` out; a section's
    // slices go with it. False when the file does not list it.
    bool Remove(quint64 serial);
    // Takes the slice entry of `serial` out, into `taken` when given; false
    // when the file does not list it.
    bool TakeSlice(quint64 serial, Node* taken);
};
