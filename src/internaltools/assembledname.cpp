#include "assembledname.h"

#include <climits>

namespace
{
// The number the base name stands for, or after its last "-"; -1 when neither is one.
int NumberInName(const QString& baseName)
{
    bool isNumber = false;
    const uint whole = baseName.toUInt(&isNumber, 10);
    if (isNumber && whole <= INT_MAX)
        return int(whole);
    const int dash = baseName.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return -1;
    const uint tail = baseName.mid(dash + 1).toUInt(&isNumber, 10);
    return isNumber && tail <= INT_MAX ? int(tail) : -1;
}
}

QList<AssembledName> AssembledName::Number(const QStringList& fileNames, int nextSectionNumber)
{
    QList<AssembledName> names;
    // Counted wider than a section number: the count after the last name
    // is not used and may pass the largest one.
    qint64 next = nextSectionNumber;
    for (const QString& fileName : fileNames) {
        const int dot = fileName.lastIndexOf(QLatin1Char('.'));
        const QString baseName = dot < 0 ? fileName : fileName.left(dot);
        const int number = NumberInName(baseName);
        names.append({fileName, number < 0 ? int(next) : number, dot < 0 ? QString() : fileName.mid(dot)});
        ++next;
    }
    return names;
}
