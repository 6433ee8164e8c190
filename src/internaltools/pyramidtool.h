#pragma once

#include "internaltools/internaltool.h"

#include <QDir>
#include <QMutex>

#include <memory>

class PyramidCompletion;

// Gives each slice of the task a pyramid of reduced copies of its images for
// the task's channels: makes and registers one level directory per power of
// two, moves loose files of a fresh slice into place, and queues one convert
// per image and reduced level at the head of the queue. The marker file named
// by "-save" is written, and the build recorded, only once every convert of
// an index has succeeded (see PyramidCompletion).
class PyramidTool : public InternalTool
{
public:
    PyramidTool();
    ~PyramidTool() override;

    // The most levels a run makes: level factors are ints.
    static const int maxLevels = 30;
    // The name of level k: its factor 2^k printed with at least three digits.
    static QString LevelName(int level);
    // The resize of level k (k >= 1): 100 / 2^k percent, six significant digits.
    static QString Percentage(int level);
    // Whether an image name can be handed to convert as the last part of a
    // path: no directory parts, no leading "-", none of the characters that
    // convert reads as a format, a frame, a glob or a file list.
    static bool IsPlainFileName(const QString& name);
    // `path` as convert's output argument. Convert reads "%" escapes ("%d",
    // "%[...]") anywhere in an output path, whatever the directories are
    // called, and writes "%%" as "%"; input paths it reads as they are.
    static QString ConvertOutput(const QString& path);
    // Whether a file in a node's directory is a node's index file or the
    // volume file: the records of the volume, never loose files.
    static bool IsIndexFile(const QString& name);

    // GUI thread: a cancel that comes after the work has ended still fails
    // the run; what the worker sent is dropped once it arrives.
    void Cancel() override;

protected:
    void Work() override;
    void Finish() override;
    // Reads the arguments, takes the volume root, reads and copies the
    // task's nodes and prepares one completion per index; the build's own
    // task records nothing.
    void CopyStartValues() override;

private:
    bool BuildPyramids();
    bool BuildChannelPyramid(int position, const QString& channel);
    bool MakeLevels(VolumeIndex* copy, const QString& channel, QDir& channelDir, QStringList& levels);
    bool MoveLooseFiles(VolumeIndex* copy, const QString& channel);
    // Checks the full-size image and the level image's place; false with a
    // message when the image cannot be reduced.
    bool PrepareConvert(VolumeIndex* copy, const QString& source, const QString& target);
    // Whether convert starts and answers "-version"; asked once per run.
    bool ConvertAvailable();
    // Worker: registers the level directories on the copy at once and on the
    // original on the GUI thread, which records on it; made on disk, they
    // are registered also when the run is cancelled.
    void AddLevels(int position, const QString& channel, const QStringList& levels);
    // Worker: hand a convert, or the end of an index, to the GUI thread,
    // which drops them once the run was cancelled.
    void QueueConvert(int position, const QStringList& arguments, const QString& target);
    void CloseIndex(int position);

    int levelCount = 1;
    // Unknown (-1), missing (0) or there (1).
    int convertState = -1;
    QStringList channels;
    QString save;
    // The volume root, or why there is none, as they were at Start. Each
    // thread makes its own QDir of the path: a shared one caches as it is
    // used.
    QString rootPath;
    QString noRoot;
    // The worker's.
    QDir root;
    // GUI thread only: one per index of the task, in task order.
    QList<std::shared_ptr<PyramidCompletion>> completions;
    // Orders a cancel against the end of the work.
    QMutex endLock;
    bool workEnded = false;
};
