#pragma once

#include <QString>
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
