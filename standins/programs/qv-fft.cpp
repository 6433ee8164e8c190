// Stand-in for the FFT mosaic program: lays the images of -data_dir out on a
// square grid with the minimum overlap of -ol and writes the -save mosaic.
#include "mosaicfile.h"
#include "standinerror.h"
#include "standinio.h"
#include "standinmain.h"
#include "standinprogress.h"

#include <QDir>

#include <cmath>

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, 1, true}, {"-data_dir", 1, 1, true}, {"-sp", 1, 1},       {"-run_on_one", 0, 0},
        {"-ol", 2, 2},         {"-clahe", 1, 1},          {"-refine", 0, 0},   {"-py", 1, 1},
        {"-sh", 1, 1},         {"-std_mask", 0, 0},       {"-debug", 1, 1},    {"-verbose", 0, 0},
    };
    return RunStandin("qv-fft", argc, argv, specs, [](const StandinArgs& args, const StandinProgress& progress) {
        // Spacing defaults to 1 and must be above 0; overlap defaults to 0.05 and may be written
        // as a percentage such as "15%".
        const double pixelSpacing = args.PositiveNumber("-sp", 0, 1);
        const double overlap = args.Number("-ol", 0, 0.05);
        if (overlap < 0 || overlap >= 1)
            throw StandinError{EXIT_ARGUMENTS, "the minimum overlap must lie in [0, 1)"};

        const QString dataDir = args.Value("-data_dir");
        StandinIo::RequireDir(dataDir);
        // Only these extensions are listed, and the names are sorted without regard to case, which
        // fixes each image's grid position.
        const QStringList names = QDir(dataDir).entryList({"*.png", "*.tif", "*.tiff", "*.jpg", "*.jpeg"},
                                                          QDir::Files, QDir::Name | QDir::IgnoreCase);
        if (names.isEmpty())
            throw StandinError{EXIT_INPUT, QString("no images in %1").arg(dataDir)};

        // The grid is near-square: 10 images give ceil(sqrt(10)) = 4 columns and therefore 3 rows.
        const int columns = int(std::ceil(std::sqrt(double(names.size()))));
        // All grid steps come from the first image: 1000 x 800 pixels at spacing 2 and overlap
        // 0.05 give steps of 1900 x 1520.
        const QSizeF step = QSizeF(StandinIo::ImageSize(QDir(dataDir).filePath(names.first()))) * pixelSpacing * (1 - overlap);
        MosaicFile mosaic;
        for (int i = 0; i < names.size(); ++i) {
            const QString image = QDir(dataDir).filePath(names[i]);
            // Each entry takes its own image's size, so images of differing sizes keep their own
            // extent but share the grid steps.
            const QSizeF size = QSizeF(StandinIo::ImageSize(image)) * pixelSpacing;
            // Image i sits in column i % columns and row i / columns: with 4 columns, image 6 lies
            // at column 2, row 1.
            mosaic.entries.append(MosaicFile::Place(image, (i % columns) * step.width(), (i / columns) * step.height(),
                                                    size.width(), size.height()));
            progress.Item(i + 1, names.size());
        }
        mosaic.Write(args.Value("-save"));
    });
}
