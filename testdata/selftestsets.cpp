#include "datasets.h"
#include "tileexport.h"

void DataSets::AddSelfTestSets(DataPlan& plan)
{
    // A Zeiss 3 x 3 export of one section: "p" tile, "z" slice and "c"
    // channel are the first such letters followed by digits in every name,
    // and nothing else lies in the directory (no metadata).
    const TileGrid zeiss{3, 3, QSize(100, 80), 0.15};
    AddTileImages(plan, QStringLiteral("zeiss"), zeiss, 9, 5, [](int tile, int slice, int channel) {
        return QStringLiteral("Image_p%1t1z%2c%3.tif").arg(tile).arg(slice).arg(channel);
    });

    // A confocal export named for the importer's default patterns
    // "xy(\d+)z", "z(\d+)c" and "c(\d+)\.", slices zero-padded.
    const TileGrid confocal{2, 2, QSize(100, 80), 0.15};
    AddTileImages(plan, QStringLiteral("confocal"), confocal, 15, 4, [](int tile, int slice, int channel) {
        return QStringLiteral("confocal-xy%1z%2c%3.tif").arg(tile).arg(slice, 2, 10, QLatin1Char('0')).arg(channel);
    });
}
