#include "datasets.h"
#include "tileexport.h"

namespace {

// One montage: the Autodoc file `autodocName` in `directory` with an
// "ImageSize" line and one "[Image = ...]" section per tile, whose second line
// after the header is "PieceCoordinates = x y 0" with the tile's pixel
// offset in the montage.
void AddMontage(DataPlan& plan, const QString& directory, const QString& autodocName, const TileGrid& grid,
                const QString& tileFormat, QImage::Format format, const QStringList& header, const QString& newline)
{
    AddTileImages(plan, directory, grid, 1, 1,
                  [tileFormat](int tile, int, int) { return tileFormat.arg(tile - 1); }, format);

    QStringList lines = header;
    lines.insert(1, QStringLiteral("ImageSize = %1 %2").arg(grid.tile.width()).arg(grid.tile.height()));
    for (int tile = 1; tile <= grid.Count(); ++tile) {
        const QPoint offset = grid.TileRect(tile - 1).topLeft();
        lines << QString()
              << QStringLiteral("[Image = %1]").arg(tileFormat.arg(tile - 1))
              << QStringLiteral("TiltAngle = 0.02")
              << QStringLiteral("PieceCoordinates = %1 %2 0").arg(offset.x()).arg(offset.y())
              << QStringLiteral("StagePosition = %1 %2").arg(12.5 + tile * 0.25).arg(40.25 - tile * 0.5)
              << QStringLiteral("Magnification = 4800");
    }
    plan.AddText(directory + QLatin1Char('/') + autodocName, lines, newline);
}

} // namespace

void DataSets::AddAutodocSets(DataPlan& plan)
{
    // 2 x 2 tiles of 16-bit grey TIFF, named t0.tif to t3.tif, LF line ends.
    AddMontage(plan, QStringLiteral("autodoc-idoc"), QStringLiteral("run.idoc"), TileGrid{2, 2, QSize(100, 80), 0.15},
               QStringLiteral("t%1.tif"), QImage::Format_Grayscale16,
               {QStringLiteral("PixelSpacing = 6.2"), QStringLiteral("DataMode = 6")}, QStringLiteral("\n"));

    // A row of three 8-bit PNG tiles of an odd size (101 x 81, so the half
    // sizes round down to 50 and 40), CRLF line ends as written on Windows.
    AddMontage(plan, QStringLiteral("autodoc-adoc"), QStringLiteral("montage.adoc"),
               TileGrid{3, 1, QSize(101, 81), 0.15}, QStringLiteral("m%1.png"), QImage::Format_Grayscale8,
               {QStringLiteral("AdocVersion = 2.00"), QStringLiteral("PixelSpacing = 3.1"), QString(),
                QStringLiteral("[MontSection = 0]"), QStringLiteral("TileOverlap = 15 12")},
               QStringLiteral("\r\n"));
}
