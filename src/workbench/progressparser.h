#pragma once

#include <QByteArray>
#include <QString>

// The progress-line protocol of external tools and the texts shown for it.
namespace ProgressParser {

// The progress that one read of standard output reports, 0 when it holds no
// progress line. A "Tool Percentage: " line (ended by "\n" or "\r") updates
// `lastToolPercentage`; a "Task Percentage: " line interpolates from it
// towards its B field. Numbers outside 0 to 1, NaN included, are ignored.
double FromOutput(const QString& text, double* lastToolPercentage);

// Tool output as text: 8-bit, cut at the first NUL byte.
QString TextOf(const QByteArray& bytes);

// "25%", "100%"; a fraction below 1 never reads as complete.
QString PercentText(double fraction);

// The colour of a progress display for a fraction.
QString Colour(double fraction, bool failed);

// The first command span "<Vorl" ... "</Vorl>" of a message, empty when none.
QString CommandSpan(const QString& text);

// The label text after appending `text` and keeping its last `keep` lines;
// "\r" ends a line, and a line keeps only its newest characters, so the
// label stays bounded whatever a tool prints.
QString Trimmed(const QString& current, const QString& text, int keep);

} // namespace ProgressParser
