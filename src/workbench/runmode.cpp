/*
 * Defines the process-wide run mode, which starts as the interactive mode.
 */
#include "workbench/runmode.h"

int runMode = RUN_NORMAL;
