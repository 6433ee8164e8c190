#pragma once

#include <QDir>
#include <QList>
#include <QPointF>
#include <QString>

class QTextStream;

// The stage text file of a Nikon A1R tile export: the stage position of every
// tile at every z plane, in micrometres. Layout 1 lies in the export directory
// and numbers its tiles in the ninth column; layout 2 lies in the parent and
// starts every tile with a "Command Executed" line.
class A1RStageReader
{
public:
    struct StageFile
    {
        QString path;
        int layout = 0;
    };
    // The stage file of the export directory, looked for as "<dir>.txt",
    // "<dir>_data.txt" (both in any letter case), "*_rec_data.txt" in the
    // parent, then any "*.txt"; layout 0 when there is none.
    static StageFile Find(const QDir& dir);
    // Per tile its positions, one per z plane. A tile with fewer positions
    // than the first throws a report; lines before the first tile are ignored.
    static QList<QList<QPointF>> Read(QTextStream& text, int layout, const QString& path);
    // Reads the file as UTF-16 in the byte order of its byte-order mark.
    static QList<QList<QPointF>> ReadFile(const StageFile& stageFile);
};
