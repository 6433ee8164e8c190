#include "internaltools/internaltoolfactory.h"

#include "internaltools/writetovrinxml.h"

#include <QCoreApplication>
#include <QStringList>

InternalTool* CreateInternalTool(const QString& functionName)
{
    if (functionName == QLatin1String("WriteTovrinXml"))
        return new WriteTovrinXml;
    // The catalog's in-process tools; none of them is part of this build yet.
    static const QStringList known = {QStringLiteral("TakeSliceSnapshot"), QStringLiteral("BuildPyramid"),
                                      QStringLiteral("ChannelSelect"),     QStringLiteral("WriteTovrinXml"),
                                      QStringLiteral("ExportResults"),     QStringLiteral("SmartImport")};
    if (known.contains(functionName)) {
        throw QCoreApplication::translate("InternalTool", "The internal tool %1 is not available in this build.")
            .arg(functionName);
    }
    throw QCoreApplication::translate("InternalTool", "Internal tool type does not exist: %1").arg(functionName)
        + QCoreApplication::translate("InternalTool", "  Have you been modifying the ToolList.xml?");
}
