#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

// The process-wide settings values, read and written by the main window and
// edited in the preferences dialog.
extern QString defaultLocation;
extern int defaultMethod;
extern QStringList recentList;
extern int cleanType;
extern bool toolsInPath;
extern QString pathToTools;
extern QHash<QString, QVariant> lastDirHash;
extern bool searchDiskForInput;
extern bool sectionIsSlice;
extern bool flatVolume;
extern bool debug;
extern QString debugLocation;
extern int downsampleLevels;
extern QString updateAddress;
extern QString docsAddress;
// The Ed25519 public key (base64 of its 32 bytes) that signs program updates.
extern QString updatePublicKey;
