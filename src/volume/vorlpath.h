#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

// A path text that may begin with a path tag ("IndexDir:", "SliceDir:", ...).
// Held in a QVariant, it tells a tagged path apart from plain text.
struct VorlPath
{
    QString path;

    bool operator==(const VorlPath& other) const { return path == other.path; }

    // Whether the variant holds a tagged path.
    static bool IsPath(const QVariant& value);
    // The variant's path; empty for a variant of any other type.
    static QString Of(const QVariant& value);
};

Q_DECLARE_METATYPE(VorlPath)

inline bool VorlPath::IsPath(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<VorlPath>();
}

inline QString VorlPath::Of(const QVariant& value)
{
    return IsPath(value) ? value.value<VorlPath>().path : QString();
}
