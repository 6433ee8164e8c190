#pragma once

#include <QDir>
#include <QString>

#include <functional>
#include <memory>

class QXmlStreamWriter;

namespace FileDoor {

// Files written together, as a save writes its volume and index files: each
// document is made when added and written in the work place by worker
// threads, many side by side; Commit reports the first file that could not
// be written, or puts them all in place with one sync of each file system
// for their content, renaming stage by stage (a stage only once the one
// before is in place), then one more sync for the renames. Until a file is
// renamed, its target keeps its old content; only the file the batch wrote
// takes the target's name. A batch that fails or is dropped before Commit
// ends removes the files it still holds.
class Batch
{
public:
    explicit Batch(const QDir& root);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Has the XML document that `write` produces written for `path` inside
    // the root, renamed in `stage`. The worker that writes the file makes
    // the document, so that many are made side by side: `write` holds copies
    // of all it writes, since the caller goes on meanwhile. `failure` starts
    // the report, which Commit throws should the file not be written; a
    // report thrown by `write` fails the commit, which throws it as it is.
    void AddXml(int stage, const QString& path, const QString& failure, std::function<void(QXmlStreamWriter&)> write);
    // The same for a document made already.
    void Add(int stage, const QString& path, const QString& failure, const QByteArray& content);

    // The root the files lie in.
    QDir Root() const;

    void Commit();

    // For tests: called with each stage's number once its files are in
    // place, before the next stage's renames, and with -1 once every file
    // is written, before the first rename. A report it throws fails the
    // commit there.
    static void SetStageHook(std::function<void(int stage)> hook);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace FileDoor
