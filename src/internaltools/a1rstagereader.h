#pragma once

#include <QDir>
#include <QList>
#include <QPointF>
#include <QString>

#include <functional>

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
    // A stage line is a few dozen characters; longer lines are no stage lines
    // and are skipped unread, since the layout 1 pattern takes time growing
    // with the square of the line's length.
    static constexpr int maxLineLength = 4096;

    // Per tile its positions, one per z plane. A tile with fewer positions
    // than the first, or a position that does not fit a number, throws a
    // report; lines before the first tile are ignored. Reading stops early,
    // with what was read so far, once `canceled` returns true; it is asked
    // before every line.
    static QList<QList<QPointF>> Read(QTextStream& text, int layout, const QString& path,
                                      const std::function<bool()>& canceled = {});
    // Reads the file as UTF-16 in the byte order of its byte-order mark.
    static QList<QList<QPointF>> ReadFile(const StageFile& stageFile, const std::function<bool()>& canceled = {});
};
