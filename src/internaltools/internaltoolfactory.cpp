/*
 * Maps a catalog function name to a newly allocated internal tool of the matching class; the
 * caller takes the returned object, since nothing else keeps it.
 */
#include "internaltools/internaltoolfactory.h"

#include "internaltools/channelselect.h"
#include "internaltools/exportresults.h"
#include "internaltools/pyramidtool.h"
#include "internaltools/snapshot.h"
#include "internaltools/volumeimporter.h"
#include "internaltools/writetovrinxml.h"

#include <QCoreApplication>

InternalTool* CreateInternalTool(const QString& functionName)
{
    // Names are compared exactly, case included, so "smartimport" falls through to the throw.
    if (functionName == QLatin1String("SmartImport"))
        return new VolumeImporter;
    if (functionName == QLatin1String("TakeSliceSnapshot"))
        return new Snapshot;
    if (functionName == QLatin1String("BuildPyramid"))
        return new PyramidTool;
    if (functionName == QLatin1String("ChannelSelect"))
        return new ChannelSelect;
    if (functionName == QLatin1String("ExportResults"))
        return new ExportResults;
    if (functionName == QLatin1String("WriteTovrinXml"))
        return new WriteTovrinXml;
    // The thrown QString is two translated sentences joined together, the first naming the unknown
    // function.
    throw QCoreApplication::translate("InternalTool", "Internal tool type does not exist: %1").arg(functionName)
        + QCoreApplication::translate("InternalTool", "  Have you been modifying the ToolList.xml?");
}
