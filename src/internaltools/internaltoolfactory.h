#pragma once

#include <QString>

class InternalTool;

// The internal tool that a catalog function name stands for; throws for a
// name this build does not have.
InternalTool* CreateInternalTool(const QString& functionName);
