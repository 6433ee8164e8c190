#pragma once

// A catalog tool for tests of tool runs on a volume: "Writer" (uid 70) runs
// the process test app on a slice, which writes the slice's one output,
// grid.mosaic in its directory, holding the path it was given (relative to
// the volume root) and, after a blank, $VORL_WRITER when that is set. Its
// program is found by its absolute path, it takes one processor, and runs
// are never skipped.
#include "catalogreading.h"

#include "workbench/settingsvalues.h"

inline Tool* ReadWriter()
{
    toolsInPath = true;
    cleanType = 0;
    const QList<CatalogEntry> entries = ReadCatalog(Catalog(
        QStringLiteral("<Tool uid=\"70\"><Name>Writer</Name><ProcessName>%1</ProcessName>"
                       "<NumberOfThreads>1</NumberOfThreads>"
                       "<Output type=\"mosaic\" name=\"Mosaic\" dir=\"index\">grid.mosaic</Output>"
                       "<Argument flag=\"--write\" name=\"Mosaic\"><Path>%Save</Path></Argument></Tool>")
            .arg(QStringLiteral(VORL_PROCESSTESTAPP))));
    return entries.first().alias->BaseTool();
}
