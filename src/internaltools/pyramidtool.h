#pragma once

#include "internaltools/internaltool.h"

// Gives each slice of the task a pyramid of reduced copies of its images for
// the task's channels: makes and registers one level directory per power of
// two, moves loose files of a fresh slice into place, and queues one convert
// per image and reduced level at the head of the queue. The marker file named
// by "-save" is written for every index whose channels all succeeded.
class PyramidTool : public InternalTool
{
public:
    PyramidTool();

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

protected:
    void Work() override;

private:
    bool BuildPyramids();
    bool BuildChannelPyramid(VolumeIndex* index, const QString& channel);
    bool MakeLevels(VolumeIndex* index, const QString& channel, QDir& channelDir, QStringList& levels);
    bool MoveLooseFiles(VolumeIndex* index, const QString& channel);
    // Whether convert starts and answers "-version"; asked once per run.
    bool ConvertAvailable();

    int levelCount = 1;
    // Unknown (-1), missing (0) or there (1).
    int convertState = -1;
    QStringList channels;
    QString save;
};
