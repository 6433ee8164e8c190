#pragma once

#include "volume/aliastype.h"
#include "volume/vorlpath.h"

#include <QIcon>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

class QXmlStreamWriter;
class ToolAlias;
class VolumeIndex;

// One input or output of a tool: a tagged path, a plain text, or (catalog
// inputs) a list of patterns, with its data type, name and producing alias.
class ToolData
{
public:
    ToolData() = default;

    QVariant value;
    QString type;
    QString name;
    bool enabled = false;
    AliasType aliasType;

    // Equal when type, name and producing alias match; the value is not compared.
    bool operator==(const ToolData& other) const;
    bool operator!=(const ToolData& other) const { return !(*this == other); }

    void SetAlias(const ToolAlias* alias);
    ToolAlias* Alias() const;

    // The value's text as a file name of its producing alias.
    QString toString() const;
    void Substitute(const QString& channel, VolumeIndex* index, const QString& save);
    void WriteXml(QXmlStreamWriter& writer) const;

    static QString VariantText(const QVariant& item);
    // Label and icon under which an upstream output is offered as an input.
    static bool Describe(const QVariant& item, QString* text, QIcon* icon);
};

Q_DECLARE_METATYPE(ToolData)

// Outputs by channel (or by type). A map: a node records a few channels, and
// a volume of tens of thousands of nodes keeps one of these on every node.
using ChannelOutputs = QMap<QString, QList<ToolData>>;
