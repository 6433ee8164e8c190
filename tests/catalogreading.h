#pragma once

// Reads tool catalogs and saved flag records held in strings, the way the
// main window reads catalog files, for the catalog and flag tests.
#include "tools/tool.h"
#include "tools/toolalias.h"

#include <QList>
#include <QString>
#include <QXmlStreamReader>

struct CatalogEntry
{
    ToolAlias* alias = nullptr;
    int marker = -1;
};

// Every entry up to the end of the document; a thrown report ends reading
// and is passed on.
inline QList<CatalogEntry> ReadCatalog(const QString& xml)
{
    QXmlStreamReader reader(xml);
    QList<CatalogEntry> entries;
    for (;;) {
        CatalogEntry entry;
        entry.alias = Tool::ReadTool(reader, &entry.marker, false, nullptr);
        if (!entry.alias && entry.marker == -1)
            return entries;
        entries.append(entry);
    }
}

// A catalog holding the given tool entries.
inline QString Catalog(const QString& tools)
{
    return QStringLiteral("<?xml version=\"1.0\"?><Tools>") + tools + QStringLiteral("</Tools>");
}

// Deletes every catalog tool and alias (what the main window does when it
// goes), for tests that read catalogs without one.
inline void ForgetCatalog()
{
    qDeleteAll(Tool::toolList);
    Tool::toolList.clear();
    qDeleteAll(ToolAlias::aliasTable);
    ToolAlias::aliasTable.clear();
}
