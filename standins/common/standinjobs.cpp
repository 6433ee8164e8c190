#include "standinjobs.h"

#include "mosaicassembler.h"
#include "mosaicfile.h"
#include "standinargs.h"
#include "standinio.h"
#include "standinprogress.h"

namespace {

// Maps the lowest grey level to 0 and the highest to 255 with integer arithmetic: with low 50 and
// high 150, level 100 becomes 50 * 255 / 100 = 127.
QImage StretchContrast(const QImage& source)
{
    QImage grey = source.convertToFormat(QImage::Format_Grayscale8);
    const auto [low, high] = StandinIo::GreyRange(grey);
    // An image with a single level, or with no pixels, would divide by zero here, so it is
    // returned grey but not stretched.
    if (high <= low)
        return grey;
    for (int y = 0; y < grey.height(); ++y) {
        uchar* line = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            line[x] = uchar((line[x] - low) * 255 / (high - low));
    }
    return grey;
}

} // namespace

void StandinJobs::RefineMosaic(const StandinArgs& args, const StandinProgress& progress)
{
    args.OutputScale(); // validates -sp and -sh
    StandinIo::RequireDir(args.Value("-image_dir"));
    const MosaicFile mosaic = MosaicFile::Read(args.Value("-load"));
    const MosaicAssembler assembler(mosaic, args.Value("-load"), args.Value("-image_dir"));
    for (int i = 0; i < mosaic.entries.size(); ++i) {
        assembler.TilePath(mosaic.entries[i]); // throws when the tile is missing
        // One progress line is printed per tile; an empty mosaic prints none and is written out
        // empty.
        progress.Item(i + 1, mosaic.entries.size());
    }
    mosaic.Write(args.Value("-save"));
}

void StandinJobs::EnhanceImage(const StandinArgs& args, const StandinProgress& progress)
{
    if (!args.Value("-mask").isEmpty())
        StandinIo::RequireFile(args.Value("-mask"));
    // The scale is computed before loading, so an invalid -sp or -sh fails before the image is
    // read.
    const double scale = args.OutputScale();
    const QImage image = StretchContrast(StandinIo::LoadImage(args.Value("-load")));
    progress.Item(1, 2);
    StandinIo::SaveImage(StandinIo::Scaled(image, scale), args.Value("-save"));
    progress.Item(2, 2);
}
