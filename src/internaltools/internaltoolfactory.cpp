#include "internaltools/internaltoolfactory.h"

#include "internaltools/volumeimporter.h"

#include <QCoreApplication>
#include <QStringList>

InternalTool* CreateInternalTool(const QString& functionName)
{
    if (functionName == QLatin1String("SmartImport"))
        return new VolumeImporter;
    // The catalog's other in-process tools are not part of this build yet.
    static const QStringList later = {QStringLiteral("TakeSliceSnapshot"), QStringLiteral("BuildPyramid"),
                                      QStringLiteral("ChannelSelect"), QStringLiteral("WriteTovrinXml"),
                                      QStringLiteral("ExportResults")};
    if (later.contains(functionName)) {
        throw QCoreApplication::translate("InternalTool", "The internal tool %1 is not available in this build.")
            .arg(functionName);
    }
    throw QCoreApplication::translate("InternalTool", "Internal tool type does not exist: %1").arg(functionName)
        + QCoreApplication::translate("InternalTool", "  Have you been modifying the ToolList.xml?");
}
