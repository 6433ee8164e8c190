// Stand-in for the mosaic assembly program. Paints the tiles of the -load
// mosaic at their places, scaled by 1 / (-sp * -sh), and writes the image to
// -save (PNG data when the name's suffix is no image format, as for ".idx")
// and, with -mask, the covered area to the -mask file. With -tilesize the
// image is cut into tiles of that size, written beside -save, and -save
// receives a tileset description listing them.
#include "mosaicassembler.h"
#include "mosaicfile.h"
#include "standinerror.h"
#include "standinio.h"
#include "standinmain.h"
#include "standinprogress.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace {

// These are shared by the tile file names and the tileset description's attributes, so the two
// always agree.
const char* const tilePrefix = "Tile_";
const char* const tilePostfix = ".png";

void WriteTiles(const QImage& image, const QSize& tileSize, const QString& downsample, const QString& path)
{
    // Rounded-up division gives a partial tile at the right or bottom edge its own column or row:
    // a width of 1000 with tiles of 256 gives (1000 + 255) / 256 = 4 columns.
    const int columns = (image.width() + tileSize.width() - 1) / tileSize.width();
    const int rows = (image.height() + tileSize.height() - 1) / tileSize.height();
    // Tiles are written into the directory that holds the description file.
    const QDir dir = QFileInfo(path).dir();
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // Column and row are zero-padded to three digits: column 3, row 12 gives
            // "Tile_X003_Y012.png".
            const QString name = QString("%1X%2_Y%3%4")
                                     .arg(tilePrefix)
                                     .arg(column, 3, 10, QChar('0'))
                                     .arg(row, 3, 10, QChar('0'))
                                     .arg(tilePostfix);
            // Edge tiles keep the full tile size; QImage::copy fills the part of the rectangle
            // that lies beyond the image.
            const QRect area(QPoint(column * tileSize.width(), row * tileSize.height()), tileSize);
            StandinIo::SaveImage(image.copy(area), dir.filePath(name));
        }
    }

    StandinIo::MakeParentDir(path);
    // The description is written only after every tile has been saved, so a failed tile leaves no
    // description behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw StandinError{EXIT_OUTPUT, QString("cannot write %1: %2").arg(path, file.errorString())};
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("Tileset");
    xml.writeStartElement("Level");
    xml.writeAttribute("GridDimX", QString::number(columns));
    xml.writeAttribute("GridDimY", QString::number(rows));
    xml.writeAttribute("TileXDim", QString::number(tileSize.width()));
    xml.writeAttribute("TileYDim", QString::number(tileSize.height()));
    // Downsample is the text of 1 / scale: -sp 2 and -sh 2 give a scale of 0.25 and the text "4".
    xml.writeAttribute("Downsample", downsample);
    xml.writeAttribute("FilePrefix", tilePrefix);
    xml.writeAttribute("FilePostfix", tilePostfix);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !file.commit())
        throw StandinError{EXIT_OUTPUT, QString("cannot write %1: %2").arg(path, file.errorString())};
}

} // namespace

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, 1, true},  {"-image_dir", 1, 1, true}, {"-load", 1, 1, true},    {"-sp", 1, 1},
        {"-slice", 1, 1},       {"-channel", 1, 1},         {"-tilesize", 2, 2},      {"-load_as_needed", 0, 0},
        {"-feathering", 1, 1},  {"-remap", 0, 0},           {"-saveas-int16", 0, 0},  {"-saveas-uint16", 0, 0},
        {"-mask", 1, 1},        {"-variance", 0, 0},        {"-threads", 1, 1},       {"-sh", 1, 1},
        {"-clahe", 1, 1},
    };
    return RunStandin("qv-assemble", argc, argv, specs, [](const StandinArgs& args, const StandinProgress& progress) {
        const double scale = args.OutputScale();
        // Each -tilesize value must be above 0 and defaults to 1 when the flag is absent. The cast
        // then drops fractions, so 0.5 passes PositiveNumber but becomes 0 and fails the check
        // below.
        const QSize tileSize(int(args.PositiveNumber("-tilesize", 0, 1)), int(args.PositiveNumber("-tilesize", 1, 1)));
        if (tileSize.isEmpty())
            throw StandinError{EXIT_ARGUMENTS, "-tilesize needs whole numbers of at least 1"};
        // The image directory and the mosaic are checked before any painting, so missing inputs
        // fail with EXIT_INPUT before the work starts.
        StandinIo::RequireDir(args.Value("-image_dir"));
        const MosaicFile mosaic = MosaicFile::Read(args.Value("-load"));
        if (mosaic.entries.isEmpty())
            throw StandinError{EXIT_INPUT, QString("mosaic %1 lists no tiles").arg(args.Value("-load"))};

        QImage mask;
        // A mask target is passed only with -mask; otherwise Assemble receives nullptr.
        const QImage image = MosaicAssembler(mosaic, args.Value("-load"), args.Value("-image_dir"))
                                 .Assemble(scale, &progress, args.Has("-mask") ? &mask : nullptr);
        if (args.Has("-tilesize"))
            WriteTiles(image, tileSize, QString::number(1 / scale), args.Value("-save"));
        else
            StandinIo::SaveImage(image, args.Value("-save"));
        if (args.Has("-mask"))
            StandinIo::SaveImage(mask, args.Value("-mask"));
    });
}
