/*
 * Dispatches on the file suffix, matched case-insensitively. A .mosaic path is read and either its
 * extent is taken or its tiles are assembled; any other path is measured, or loaded and scaled, as
 * one image.
 */
#include "sectioninput.h"

#include "mosaicassembler.h"
#include "mosaicfile.h"
#include "standinio.h"

bool SectionInput::IsMosaic(const QString& path)
{
    return path.endsWith(".mosaic", Qt::CaseInsensitive);
}

QSizeF SectionInput::Extent(const QString& path)
{
    if (IsMosaic(path))
        return MosaicFile::Read(path).Extent().size();
    return StandinIo::ImageSize(path);
}

QImage SectionInput::Render(const QString& path, const QString& imageDir, double scale, const StandinProgress* progress)
{
    if (IsMosaic(path))
        return MosaicAssembler(MosaicFile::Read(path), path, imageDir).Assemble(scale, progress);
    return StandinIo::Scaled(StandinIo::LoadImage(path), scale);
}
