#pragma once

#include "volume/aliastype.h"

#include <QHash>
#include <QObject>
#include <QString>

class Tool;

// One use of a catalog tool: id 0 is the tool's own entry in the panel and
// menus, ids from 1 are pipeline steps. Every alias of the process lives in
// `aliasTable`, keyed by its word.
class ToolAlias : public QObject
{
    Q_OBJECT

public:
    ToolAlias(Tool* tool, quint16 id);
    ~ToolAlias() override;

    Tool* BaseTool() const { return baseTool; }
    int Id() const { return aliasType.Id(); }

    // The file name this alias gives to an output: an earlier "_id_" tag
    // removed, then "_id_<id>" before the extension for ids other than 0.
    QString AppendId(const QString& fileName) const;

    static ToolAlias* FindAlias(AliasType word);
    static QHash<uint, ToolAlias*> GetAliasTable();

    static QHash<uint, ToolAlias*> aliasTable;

    Tool* baseTool = nullptr;
    AliasType aliasType;
};
