/*
 * Finds the stage text file of an A1R export and reads its stage positions, grouped by field, one
 * position per z plane. Find chooses the file and its layout, and ReadFile opens it through
 * FileDoor before handing the stream to Read. Read walks the text line by line with a length bound
 * and splits it into fields by layout: a "Command Executed" line in layout 2, or a rising index
 * column in layout 1. It then checks every field against the first one. Errors reach the caller as
 * thrown translated QStrings.
 */
#include "a1rstagereader.h"

#include "door/filedoor.h"
#include "importfilenames.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>

namespace
{
QString FirstMatch(const QDir& dir, const QString& filter)
{
    // The first match in name order, as a path inside dir, or an empty string when nothing
    // matches.
    const QStringList names = dir.entryList({filter}, QDir::Files, QDir::Name);
    return names.isEmpty() ? QString() : dir.filePath(names.first());
}

const QRegularExpression& Layout1Line()
{
    static const QString number = QStringLiteral("(-?\\d+(?:\\.\\d+)?)\\s*");
    // Captures: 1 is a signed number, 2 an unsigned integer, 3 to 9 seven signed numbers, and 10
    // the rest of the line. Read takes 3 and 4 as x and y and 9 as the field index.
    static const QRegularExpression pattern(number + QStringLiteral("(\\d+)\\s+") + number.repeated(7)
                                            + QStringLiteral("(.*)$"));
    return pattern;
}

const QRegularExpression& Layout2Line()
{
    // Unanchored, so it may match anywhere in the line. Groups 3 and 4, the x and y Read takes,
    // carry no minus sign.
    static const QRegularExpression pattern(QStringLiteral(
        "(\\d+(?:\\.\\d+)?)\\s+(\\d+)\\s+(\\d+(?:\\.\\d+)?)\\s+(\\d+(?:\\.\\d+)?)\\s+(-?\\d+(?:\\.\\d+)?)\\s+.+\\s+(\\d+(?:\\.\\d+)?)"));
    return pattern;
}

const QRegularExpression& Layout2TileStart()
{
    static const QRegularExpression pattern(QStringLiteral("\\d+\\.\\d+.*Command Executed.*"));
    return pattern;
}

// The next line of at most `limit` characters into `line`; a longer one is
// read to its end and dropped. False when it was dropped.
bool ReadBoundedLine(QTextStream& text, qint64 limit, QString& line)
{
    // Asking for limit + 1 characters tells a line of exactly limit characters, which is kept,
    // from a longer one.
    line = text.readLine(limit + 1);
    if (line.size() <= limit)
        return true;
    // readLine stops after `limit + 1` characters: the rest of the line
    // comes in further pieces, the last one shorter than a whole piece.
    while (!text.atEnd() && text.readLine(limit + 1).size() > limit) {
    }
    return false;
}

double Coordinate(const QString& digits, const QString& path)
{
    // The value is later narrowed to float during import, so it must be finite as a float too; a
    // 40-digit number passes as a double but throws here.
    const double value = digits.toDouble();
    if (!std::isfinite(value) || !std::isfinite(float(value)))
        throw QCoreApplication::translate("VolumeImporter", "The stage position %1 in %2 is too large.")
            .arg(digits, path);
    return value;
}
}

A1RStageReader::StageFile A1RStageReader::Find(const QDir& dir)
{
    const QString name = dir.dirName();
    // Tried in this order, ignoring letter case, and both are read as layout 1.
    for (const QString& candidate : {name + QStringLiteral(".txt"), name + QStringLiteral("_data.txt")}) {
        const QString path = ImportFileNames::FindIgnoringCase(dir, candidate);
        if (!path.isEmpty())
            return {path, 1};
    }
    QDir parent(dir);
    // cdUp fails at the top directory, and then this step is skipped. Otherwise the parent's first
    // "*_rec_data.txt" is read as layout 2.
    if (parent.cdUp()) {
        const QString path = FirstMatch(parent, QStringLiteral("*_rec_data.txt"));
        if (!path.isEmpty())
            return {path, 2};
    }
    const QString path = FirstMatch(dir, QStringLiteral("*.txt"));
    // As a last resort any .txt file in the folder is read as layout 1; with none, the default
    // StageFile is returned.
    return path.isEmpty() ? StageFile{} : StageFile{path, 1};
}

QList<QList<QPointF>> A1RStageReader::Read(QTextStream& text, int layout, const QString& path,
                                           const std::function<bool()>& canceled)
{
    QList<QList<QPointF>> tiles;
    // Starting at -1 lets the first matching line open a field.
    double lastIndex = -1;
    QString line;
    while (!text.atEnd()) {
        if (canceled && canceled())
            return tiles;
        // A line longer than the limit is skipped, like one that does not match.
        if (!ReadBoundedLine(text, maxLineLength, line))
            continue;
        if (layout == 2 && Layout2TileStart().match(line).hasMatch()) {
            tiles.append(QList<QPointF>());
            continue;
        }
        const QRegularExpressionMatch match = (layout == 2 ? Layout2Line() : Layout1Line()).match(line);
        if (!match.hasMatch())
            continue;
        if (layout != 2) {
            const double index = match.captured(9).toDouble();
            // A field opens only when the index rises. For example, the indices 1, 1, 2 give two
            // fields, of two positions and one.
            if (index > lastIndex)
                tiles.append(QList<QPointF>());
            lastIndex = index;
        }
        // Layout 2 positions that come before the first start line belong to no field and are
        // dropped.
        if (!tiles.isEmpty())
            tiles.last().append(QPointF(Coordinate(match.captured(3), path), Coordinate(match.captured(4), path)));
    }
    // Only a field shorter than the first throws; a longer one is allowed, and its extra positions
    // go unused by the import.
    for (qsizetype i = 1; i < tiles.size(); ++i)
        if (tiles[i].size() < tiles.first().size())
            throw QCoreApplication::translate("VolumeImporter",
                                              "A1R field %1 in %2 has %3 stage positions, fewer than the %4 of the first field.")
                .arg(i + 1).arg(path).arg(tiles[i].size()).arg(tiles.first().size());
    return tiles;
}

QList<QList<QPointF>> A1RStageReader::ReadFile(const StageFile& stageFile, const std::function<bool()>& canceled)
{
    QFile file(stageFile.path);
    const QString problem = FileDoor::OpenRegular(file);
    if (!problem.isEmpty())
        throw QCoreApplication::translate("VolumeImporter", "Could not open %1: %2").arg(stageFile.path, problem);
    QTextStream text(&file);
    // UTF-16 is only the default; with auto-detection on, a byte order mark in the file chooses
    // the encoding instead.
    text.setEncoding(QStringConverter::Utf16);
    text.setAutoDetectUnicode(true);
    return Read(text, stageFile.layout, stageFile.path, canceled);
}
