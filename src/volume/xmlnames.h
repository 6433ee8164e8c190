#pragma once

#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

// The readers of the workbench's XML files compare element names without
// regard to case.
inline QString LowerName(const QXmlStreamReader& reader)
{
    return reader.name().toString().toLower();
}

inline bool IsElement(const QXmlStreamReader& reader, const char* lowerName)
{
    return reader.name().compare(QLatin1String(lowerName), Qt::CaseInsensitive) == 0;
}

// The writers list a hash's keys in name order, so that files come out the
// same from run to run.
template <typename Hash>
QStringList SortedKeys(const Hash& hash)
{
    QStringList keys = hash.keys();
    keys.sort();
    return keys;
}
