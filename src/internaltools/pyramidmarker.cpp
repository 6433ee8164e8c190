#include "internaltools/pyramidmarker.h"

#include "door/filedoor.h"
#include "internaltools/toolarguments.h"
#include "volume/volume.h"
#include "workbench/queuedtask.h"

#include <QCoreApplication>

void PyramidMarker::Work()
{
    const ToolArguments arguments({{QStringLiteral("-save"), ToolArguments::SINGLE}}, task->arguments);
    const QString save = arguments.Value(QStringLiteral("-save"));
    // An empty "-save" names the volume root itself: there is no marker to
    // write, and nothing to report.
    if (save.isEmpty())
        return;
    FileDoor::Write(VolumeIndex::MainVolume()->VolumeDir(), save, QByteArray(),
                    QCoreApplication::translate("PyramidTool", "Could not write the pyramid marker %1: ").arg(save));
}
