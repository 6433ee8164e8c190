/*
 * Defines the process-wide settings values and the defaults they hold before any are read or
 * edited.
 */
#include "workbench/settingsvalues.h"

QString defaultLocation;
int defaultMethod = 0;
QStringList recentList;
int cleanType = 1;
bool toolsInPath = false;
QString pathToTools;
QHash<QString, QVariant> lastDirHash;
bool searchDiskForInput = true;
bool sectionIsSlice = false;
bool flatVolume = false;
bool debug = false;
QString debugLocation = QStringLiteral("DebugInfo.txt");
int downsampleLevels = 7;
QString updateAddress;
QString docsAddress;
QString updatePublicKey;
