// What a section or slice shows in the external viewers: its recorded outputs
// for the current channel and, when the disk is searched, its mosaic files.
#include "tools/toolalias.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "workbench/settingsvalues.h"

#include <QXmlStreamWriter>

#include <algorithm>

namespace {

void WriteSelection(QXmlStreamWriter& writer, const QString& type, const QString& text)
{
    writer.writeStartElement(QStringLiteral("Selection"));
    writer.writeAttribute(QStringLiteral("type"), type);
    writer.writeCharacters(text);
    writer.writeEndElement();
}

} // namespace

void VolumeIndex::WriteViewerSelection(QXmlStreamWriter& writer)
{
    EnsureLoaded();
    const QDir root = MainVolume()->VolumeDir();
    const QString channel = Volume::CurrentChannel();

    if (searchDiskForInput) {
        ToolData pattern;
        pattern.value = QStringLiteral("*.mosaic");
        QStringList found = FindFiles(pattern, channel, true);
        found.sort();
        // Mosaics of no particular channel first, then the channel's own.
        std::stable_partition(found.begin(), found.end(),
                              [&channel](const QString& path) { return !path.contains(channel); });
        for (const QString& path : std::as_const(found))
            WriteSelection(writer, QStringLiteral("mosaic"), root.absoluteFilePath(path));
    }

    for (const ToolRun& run : std::as_const(toolsRun)) {
        if (!ToolAlias::FindAlias(run.aliasType) || !run.HasChannel(channel))
            continue;
        for (ToolData output : run.Outputs(channel)) {
            output.Substitute(channel, this, QString());
            const QString text = output.toString();
            WriteSelection(writer, output.type,
                           VorlPath::IsPath(output.value) ? root.absoluteFilePath(ResolvePath(text, channel, true))
                                                          : text);
        }
    }
}
