#include "tools/toolalias.h"

#include "tools/tool.h"

#include <QRegularExpression>

QHash<uint, ToolAlias*> ToolAlias::aliasTable;

ToolAlias::ToolAlias(Tool* tool, quint16 id)
    : baseTool(tool)
    , aliasType(tool ? tool->toolType : 0, id)
{
}

ToolAlias::~ToolAlias() = default;

QString ToolAlias::AppendId(const QString& fileName) const
{
    if (fileName.isEmpty())
        return QString();

    static const QRegularExpression idTag(QStringLiteral("_id_[0-9]+"));
    QString name = fileName;
    if (name.contains(idTag)) {
        const QStringList parts = name.split(QStringLiteral("_id_"));
        name = parts.at(0);
        const QString& second = parts.at(1);
        if (second.contains(QLatin1Char('.')))
            name += QLatin1Char('.') + second.section(QLatin1Char('.'), 1, 1);
    }

    const int id = Id();
    if (id != 0) {
        const QString tag = QStringLiteral("_id_") + QString::number(id);
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            name.insert(dot, tag);
        else
            name += tag;
    }
    return name;
}

ToolAlias* ToolAlias::FindAlias(AliasType word)
{
    return aliasTable.value(word.Word(), nullptr);
}

QHash<uint, ToolAlias*> ToolAlias::GetAliasTable()
{
    return aliasTable;
}
