/*
 * Formats progress lines and flushes each one at once, so whoever reads the output sees it without
 * waiting for the buffer.
 */
#include "standinprogress.h"

#include <QString>

#include <cstdio>

namespace {

QString Field(double fraction)
{
    // Six decimals, right-aligned in ten characters: 0.5 becomes "  0.500000".
    return QString::number(fraction, 'f', 6).rightJustified(10, ' ', true);
}

void Print(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

void StandinProgress::Tool(double fraction) const
{
    Print(QString("Tool Percentage: %1").arg(fraction));
}

void StandinProgress::Task(double stepFraction, double toolFractionAtEnd) const
{
    Print(QString("Task Percentage: ") + Field(stepFraction) + " Total:" + Field(toolFractionAtEnd));
}

void StandinProgress::Item(int done, int total) const
{
    // Zero items count as finished, which avoids a division by zero; 3 of 4 prints 0.750000.
    Task(total > 0 ? double(done) / total : 1.0, 1.0);
}

