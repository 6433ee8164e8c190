#include "workbench/progressparser.h"

#include <QRegularExpression>

namespace {

const QString toolLine = QStringLiteral("Tool Percentage: ");
const QString taskLine = QStringLiteral("Task Percentage: ");
// What the output label shows of one line: a tool that prints without line
// breaks (carriage-return progress, binary) never grows it further.
const int lineLimit = 500;

// A fraction from 0 to 1; anything else (NaN, infinities, percentages) is
// no progress.
bool ToFraction(const QString& text, double* value)
{
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (!ok || !(number >= 0 && number <= 1))
        return false;
    *value = number;
    return true;
}

// A progress line ends at a line feed or a carriage return.
int LineEnd(const QString& text, int from)
{
    static const QRegularExpression end(QStringLiteral("[\\r\\n]"));
    return int(text.indexOf(end, from));
}

// Keeps the newest `lineLimit` characters of every line.
QString CapLines(const QString& lines)
{
    QStringList parts = lines.split(QLatin1Char('\n'));
    bool capped = false;
    for (QString& part : parts) {
        if (part.size() > lineLimit) {
            part = part.right(lineLimit);
            capped = true;
        }
    }
    return capped ? parts.join(QLatin1Char('\n')) : lines;
}

} // namespace

double ProgressParser::FromOutput(const QString& text, double* lastToolPercentage)
{
    double progress = 0;
    const int tool = text.indexOf(toolLine);
    if (tool >= 0) {
        const int start = tool + 17;
        const int end = LineEnd(text, start);
        double value = 0;
        if (ToFraction(text.mid(start, end < 0 ? -1 : end - start), &value)) {
            progress = value;
            *lastToolPercentage = value;
        }
    }
    const int task = text.indexOf(taskLine);
    if (task >= 0) {
        double a = 0;
        double b = 0;
        if (ToFraction(text.mid(task + 17, 10), &a) && ToFraction(text.mid(task + 34, 10), &b)) {
            const double last = *lastToolPercentage;
            progress = last + (b - last) * a;
        }
    }
    return progress;
}

QString ProgressParser::TextOf(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLocal8Bit(nul < 0 ? bytes : bytes.left(nul));
}

QString ProgressParser::PercentText(double fraction)
{
    double percent = fraction * 100;
    if (fraction < 1 && percent > 99)
        percent = 99;
    return QString::number(percent, 'g', fraction == 1.0 ? 3 : 2) + QLatin1Char('%');
}

QString ProgressParser::Colour(double fraction, bool failed)
{
    if (failed)
        return QStringLiteral("FF0000");
    if (fraction == 0)
        return QStringLiteral("000000");
    return fraction < 1 ? QStringLiteral("3366FF") : QStringLiteral("009933");
}

QString ProgressParser::CommandSpan(const QString& text)
{
    const int start = text.indexOf(QLatin1String("<Vorl"));
    if (start < 0)
        return QString();
    const int end = text.indexOf(QLatin1String("</Vorl>"), start);
    // An unterminated command is not executed.
    if (end < 0)
        return QString();
    return text.mid(start, end - start + 7);
}

QString ProgressParser::Trimmed(const QString& current, const QString& text, int keep)
{
    // A carriage return ends a line as a line feed does.
    QString added = text;
    added.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    added.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QString lines = CapLines(current + added);
    if (lines.count(QLatin1Char('\n')) <= keep)
        return lines;
    if (keep == 0)
        return QString();
    int position = lines.size();
    for (int found = 0; found < keep; ++found)
        position = lines.lastIndexOf(QLatin1Char('\n'), position - 1);
    return lines.mid(position + 1);
}
