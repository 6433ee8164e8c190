/*
 * Drop sorts each dropped path by name into image, mosaic override, stos override, pipeline or
 * unrecognized, and passes it to the matching handler. An image gets the next free number in its
 * slice's image directory and a new row. An override is copied to its fixed name and recorded as a
 * run of its tool for the checked channels. Failures are only noted in the members and thrown
 * once, by ThrowNoted, after the loop. Only a handler that finds no slice or section for the
 * target ends the loop early.
 */
#include "volume/filedrop.h"

#include "door/filedoor.h"
#include "door/pathguard.h"
#include "tools/tool.h"
#include "volume/errorstring.h"
#include "volume/image.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/tooldata.h"
#include "volume/volume.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("Volume", text);
}

// What an override file becomes: where it goes on its node and the output
// the catalog declares for the tool that records it.
struct OverrideKind
{
    int toolType;
    const char* outputType;
    const char* outputName;
};

const OverrideKind mosaicOverride{Tool::MOSAIC_OVERRIDE, "mosaic", "Override"};
const OverrideKind stosOverride{Tool::STOS_OVERRIDE, "stom", "StosOverride"};

QStringList CheckedChannels()
{
    VorlGui* gui = VorlGui::GetInstance();
    // Without a workbench instance no channel counts as checked, and RecordOverride then records
    // the run with no outputs.
    return gui ? gui->GetSelectedChannels(false) : QStringList();
}

void RecordOverride(VolumeIndex* node, const OverrideKind& kind, const QString& file)
{
    ToolData output;
    // Every checked channel gets the same single output, naming the copied file with the kind's
    // output type and name.
    output.value = QVariant::fromValue(VorlPath{file});
    output.type = QLatin1String(kind.outputType);
    output.name = QLatin1String(kind.outputName);
    ChannelOutputs outputs;
    for (const QString& channel : CheckedChannels())
        outputs.insert(channel, {output});
    node->RecordRun(AliasType(kind.toolType, 0), outputs);
}

} // namespace

FileDrop::FileDrop(Volume* volume, VolumeIndex* target)
    : volume(volume)
    , target(target)
{
}

void FileDrop::Drop(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        const Kind kind = Classify(path);
        // The empty area takes only a pipeline; any other file there is skipped and noted, and the
        // rest of the drop goes on.
        if (!target && kind != PIPELINE) {
            withoutPlace = true;
            continue;
        }
        bool placed = true;
        switch (kind) {
        case IMAGE:
            placed = DropImage(path);
            break;
        case MOSAIC:
        case STOS:
            placed = DropOverride(path, kind);
            break;
        case PIPELINE:
            DropPipeline(path);
            break;
        case UNRECOGNIZED:
            unrecognized = true;
            break;
        }
        if (!placed)
            break;
    }
    // Also after a file that had no place ended the drop: the failures of the
    // files before it are not lost.
    ThrowNoted();
}

FileDrop::Kind FileDrop::Classify(const QString& path)
{
    // The image test needs a regular file, so a FIFO named a.tif fails it and, matching no suffix
    // below, comes back UNRECOGNIZED. The suffix tests are case-sensitive: b.MOSAIC is
    // unrecognized, while any name ending in VorlPipeline.xml, such as oldVorlPipeline.xml, is a
    // pipeline.
    if (Volume::IsImageFile(QFileInfo(path), true))
        return IMAGE;
    if (path.endsWith(QLatin1String(".mosaic")))
        return MOSAIC;
    if (path.endsWith(QLatin1String(".stos")))
        return STOS;
    if (path.endsWith(QLatin1String("VorlPipeline.xml")))
        return PIPELINE;
    return UNRECOGNIZED;
}

bool FileDrop::DropImage(const QString& path)
{
    Slice* slice = VolumeIndex::ResolveSlice(target, true);
    if (!slice)
        return false;
    const QDir dir = volume->ImageTargetDir(slice, QString(), QString());
    QString newPath;
    // Quiet, so no message box appears per file. newPath stays empty when the source was missing
    // or not an image, and then the source path is reported instead of the numbered target.
    if (Volume::CopyImage(newPath, dir, path, Volume::NextImageNumber(dir), true))
        volume->AddImage(slice, new Image(slice, QFileInfo(newPath).fileName(), false), -1);
    else
        copyFailed = newPath.isEmpty() ? path : newPath;
    // A failed copy is only noted; the next file is still tried.
    return true;
}

bool FileDrop::DropOverride(const QString& path, Kind kind)
{
    const bool mosaic = kind == MOSAIC;
    VolumeIndex* node = mosaic ? static_cast<VolumeIndex*>(VolumeIndex::ResolveSlice(target, true))
                               : VolumeIndex::GetSection(target);
    if (!node)
        return false;
    // A source that vanished since the drop is skipped without a report.
    if (!QFileInfo::exists(path))
        return true;
    // For a section named S3 the stos override is S3_XXXX_override.stos in its volume directory; a
    // mosaic override is always override.mosaic in the slice's mosaic directory.
    const QString file = mosaic
                             ? node->MosaicDir().absoluteFilePath(QStringLiteral("override.mosaic"))
                             : node->VolumeDir().absoluteFilePath(node->name + QStringLiteral("_XXXX_override.stos"));
    PathGuard::ConfineEntry(volume->VolumeDir(), file);
    // The old override stays until the new one is whole; a file dropped onto
    // its own place is left as it is.
    try {
        FileDoor::Copy(volume->VolumeDir(), path, file);
    } catch (const QString&) {
        // Only noted: the run is not recorded and the volume is not marked dirty.
        copyFailed = file;
        return true;
    }
    RecordOverride(node, mosaic ? mosaicOverride : stosOverride, file);
    volume->Dirty();
    return true;
}

void FileDrop::DropPipeline(const QString& path)
{
    if (!volume->ImportPipeline(path))
        copyFailed = path;
}

void FileDrop::ThrowNoted() const
{
    // Only one report is thrown: a copy failure first, then an unrecognized type, then a file
    // without a place. copyFailed names only the last failed file.
    if (!copyFailed.isEmpty())
        throw ErrorString(nullptr, COPY_FAILED).arg(copyFailed);
    if (unrecognized)
        throw Tr("Unrecognized file type.  Supported types are, .mosaic, .stos, images, and VorlPipeline.xml");
    if (withoutPlace)
        throw Tr("Can't drop file here.  Please try another location.");
}
