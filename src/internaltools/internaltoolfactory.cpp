#include "internaltools/internaltoolfactory.h"

#include "internaltools/channelselect.h"
#include "internaltools/exportresults.h"
#include "internaltools/pyramidtool.h"
#include "internaltools/snapshot.h"
#include "internaltools/volumeimporter.h"

#include <QCoreApplication>
#include <QStringList>

InternalTool* CreateInternalTool(const QString& functionName)
{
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
    // The catalog's in-process tools that are not part of this build yet.
    static const QStringList known = {QStringLiteral("WriteTovrinXml")};
    if (known.contains(functionName)) {
        throw QCoreApplication::translate("InternalTool", "The internal tool %1 is not available in this build.")
            .arg(functionName);
    }
    throw QCoreApplication::translate("InternalTool", "Internal tool type does not exist: %1").arg(functionName)
        + QCoreApplication::translate("InternalTool", "  Have you been modifying the ToolList.xml?");
}
