#pragma once

#include <QHash>

class Tool;

// The tool-panel cell number to the catalog tool shown there. Cells are
// numbered in four blocks: Mosaic from 0, Section from 99990, Image from
// 199980 and Other from 299970.
extern QHash<int, Tool*> toolPanelMap;
