/*
 * Defines the tool panel's cell-to-tool map, which starts out empty.
 */
#include "workbench/toolpanel.h"

QHash<int, Tool*> toolPanelMap;
