#include "datasets.h"
#include "tileexport.h"

namespace {

// 2 x 2 tiles of 512 x 512 pixels (the size the importer's half sizes
// assume), three z planes, two channels.
const TileGrid grid{2, 2, QSize(512, 512), 0.15};
const int zPlanes = 3;
const int channels = 2;

QString Number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// The stage positions are chosen so that the importer's pixel positions
// (stage x and y times its default scale, with its signs) come out as the
// tile's offset in the section plus a constant.
void AddLayout1(DataPlan& plan)
{
    const QString dir = QStringLiteral("a1r-layout1");
    AddTileImages(plan, dir, grid, zPlanes, channels, [](int tile, int z, int channel) {
        return QStringLiteral("scan-xy%1z%2c%3.tif").arg(tile).arg(z).arg(channel);
    });

    // One line per tile and z plane, tile by tile; the ninth number is the
    // tile ("Multi Point Index"), the third and fourth the stage x and y.
    const double scale = 1.61;
    QStringList lines{QStringLiteral("Time [s]\tFrame\tX Coord [µm]\tY Coord [µm]\tZ Coord [µm]\tTi ZDrive [µm]\t"
                                     "PFS Offset\tPFS Status\tMulti Point Index\tPoint Name")};
    for (int tile = 1; tile <= grid.Count(); ++tile) {
        const QPoint offset = grid.TileRect(tile - 1).topLeft();
        for (int z = 1; z <= zPlanes; ++z) {
            const int frame = (tile - 1) * zPlanes + z;
            const double stageZ = 3000.0 + 2.5 * (z - 1);
            lines << QStringList{Number(frame * 1.25, 3), QString::number(frame),
                                 Number(-2000.0 - offset.x() / scale, 2), Number(1500.0 + offset.y() / scale, 2),
                                 Number(stageZ, 2), Number(stageZ, 2), QStringLiteral("7013"), QStringLiteral("1"),
                                 QString::number(tile), QStringLiteral("#%1").arg(tile)}
                         .join(QLatin1Char('\t'));
        }
    }
    plan.AddUtf16Text(dir + QStringLiteral("/a1r-layout1.txt"), lines, QSysInfo::LittleEndian);
}

void AddLayout2(DataPlan& plan)
{
    // Numbers zero-padded to two digits for tile and z plane.
    AddTileImages(plan, QStringLiteral("a1r-layout2/export"), grid, zPlanes, channels, [](int tile, int z, int channel) {
        return QStringLiteral("run-c%1xy%2z%3.tif")
            .arg(channel)
            .arg(tile, 2, 10, QLatin1Char('0'))
            .arg(z, 2, 10, QLatin1Char('0'));
    });

    // A "Command Executed" line starts each tile; then one line per z plane
    // with time, frame, stage x, y and z, the event and the laser power.
    const double scale = 0.81;
    QStringList lines{QStringLiteral("Time [s]\tFrame\tX [µm]\tY [µm]\tZ [µm]\tEvent\tLaser Power [%]")};
    int frame = 0;
    for (int tile = 1; tile <= grid.Count(); ++tile) {
        const QPoint offset = grid.TileRect(tile - 1).topLeft();
        lines << QStringLiteral("%1\tCommand Executed: Move Stage to Point #%2").arg(Number(frame * 1.25 + 0.5, 3)).arg(tile);
        for (int z = 1; z <= zPlanes; ++z) {
            ++frame;
            lines << QStringList{Number(frame * 1.25, 3), QString::number(frame),
                                 Number(3000.0 - offset.x() / scale, 2), Number(4000.0 - offset.y() / scale, 2),
                                 Number(-150.0 + 2.5 * (z - 1), 2), QStringLiteral("Acquire"), Number(12.5, 1)}
                         .join(QLatin1Char('\t'));
        }
    }
    plan.AddUtf16Text(QStringLiteral("a1r-layout2/run_rec_data.txt"), lines, QSysInfo::BigEndian);
}

} // namespace

void DataSets::AddNikonA1RSets(DataPlan& plan)
{
    AddLayout1(plan);
    AddLayout2(plan);
}
