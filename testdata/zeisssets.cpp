#include "datasets.h"
#include "tileexport.h"

#include <QXmlStreamWriter>

namespace {

// 2 x 2 tiles, two z positions, two channels.
const TileGrid grid{2, 2, QSize(100, 80), 0.15};
const int zPlanes = 2;
const int channels = 2;

// Stage units per pixel in x and y (different, so a mix-up shows), and the
// stage origin in pixels: a tile's stage position divided by the factor is
// its offset in the section plus the origin.
const double factorX = 0.5;
const double factorY = 0.25;
const QPoint origin(1000, 3000);

QString StageX(int tile)
{
    return QString::number((origin.x() + grid.TileRect(tile - 1).x()) * factorX);
}

QString StageY(int tile)
{
    return QString::number((origin.y() + grid.TileRect(tile - 1).y()) * factorY);
}

QString Tag(const QString& name, const QString& value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value);
}

// Layout A: "Image_p<tile>t1z<z>c<channel>.tif" with a text file beside each,
// named after the image plus "_meta.xml", one tag per line. Without a
// version line the x and y positions are in V16 and V17; the version
// 536875008 moves them to V15 and V16, and V17 then holds something else.
void AddLayoutA(DataPlan& plan, const QString& dir, bool versioned)
{
    const auto name = [](int tile, int z, int channel) {
        return QStringLiteral("Image_p%1t1z%2c%3.tif").arg(tile).arg(z).arg(channel);
    };
    AddTileImages(plan, dir, grid, zPlanes, channels, name);

    for (int channel = 1; channel <= channels; ++channel) {
        for (int z = 1; z <= zPlanes; ++z) {
            for (int tile = 1; tile <= grid.Count(); ++tile) {
                QStringList lines{QStringLiteral("<ROOT>")};
                if (versioned)
                    lines << Tag(QStringLiteral("__Version"), QStringLiteral("536875008"));
                const int xSlot = versioned ? 15 : 16;
                lines << QStringLiteral("<Tags>")
                      << Tag(QStringLiteral("V3"), QString::number(grid.tile.width())) << Tag(QStringLiteral("I3"), QStringLiteral("515"))
                      << Tag(QStringLiteral("V4"), QString::number(grid.tile.height())) << Tag(QStringLiteral("I4"), QStringLiteral("516"))
                      << Tag(QStringLiteral("V%1").arg(xSlot), StageX(tile)) << Tag(QStringLiteral("I%1").arg(xSlot), QStringLiteral("2073"))
                      << Tag(QStringLiteral("V%1").arg(xSlot + 1), StageY(tile)) << Tag(QStringLiteral("I%1").arg(xSlot + 1), QStringLiteral("2074"));
                if (versioned)
                    lines << Tag(QStringLiteral("V17"), QStringLiteral("0")) << Tag(QStringLiteral("I17"), QStringLiteral("2080"));
                lines << QStringLiteral("</Tags>")
                      << QStringLiteral("<Scaling>")
                      << Tag(QStringLiteral("Factor_0"), QString::number(factorX))
                      << Tag(QStringLiteral("Factor_1"), QString::number(factorY))
                      << QStringLiteral("</Scaling>")
                      << QStringLiteral("</ROOT>");
                plan.AddText(dir + QLatin1Char('/') + name(tile, z, channel) + QStringLiteral("_meta.xml"), lines);
            }
        }
    }
}

void WriteSlot(QXmlStreamWriter& xml, int slot, const QString& identifier, const QString& value)
{
    xml.writeTextElement(QStringLiteral("I%1").arg(slot), identifier);
    xml.writeTextElement(QStringLiteral("V%1").arg(slot), value);
}

// Layout B: one "_meta.xml" for the folder, a "Scaling" element and one
// element "p<tile>z<z>c<channel>" per tile (numbers from 0) whose "Tags" hold
// identifier and value slots: slot set 1 (I1 515, I2 516, I14 2073, I15 2074)
// for channel c0, slot set 2 (I3 515, I4 516, I15 2073, I16 2074) for c1.
// The images are "Image_p<tile>z<z>c<channel>.png", numbers from 1.
QByteArray LayoutBMetadata()
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("ROOT"));
    xml.writeStartElement(QStringLiteral("Info"));
    xml.writeTextElement(QStringLiteral("Software"), QStringLiteral("Vorl test data"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Scaling"));
    xml.writeTextElement(QStringLiteral("Factor_0"), QString::number(factorX));
    xml.writeTextElement(QStringLiteral("Factor_1"), QString::number(factorY));
    xml.writeEndElement();
    for (int channel = 1; channel <= channels; ++channel) {
        for (int z = 1; z <= zPlanes; ++z) {
            for (int tile = 1; tile <= grid.Count(); ++tile) {
                xml.writeStartElement(QStringLiteral("p%1z%2c%3").arg(tile - 1).arg(z - 1).arg(channel - 1));
                xml.writeStartElement(QStringLiteral("Tags"));
                const QString width = QString::number(grid.tile.width());
                const QString height = QString::number(grid.tile.height());
                if (channel == 1) {
                    WriteSlot(xml, 1, QStringLiteral("515"), width);
                    WriteSlot(xml, 2, QStringLiteral("516"), height);
                    WriteSlot(xml, 14, QStringLiteral("2073"), StageX(tile));
                    WriteSlot(xml, 15, QStringLiteral("2074"), StageY(tile));
                } else {
                    WriteSlot(xml, 1, QStringLiteral("2049"), QStringLiteral("1"));
                    WriteSlot(xml, 3, QStringLiteral("515"), width);
                    WriteSlot(xml, 4, QStringLiteral("516"), height);
                    WriteSlot(xml, 15, QStringLiteral("2073"), StageX(tile));
                    WriteSlot(xml, 16, QStringLiteral("2074"), StageY(tile));
                }
                xml.writeEndElement();
                xml.writeEndElement();
            }
        }
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

} // namespace

void DataSets::AddZeissMetadataSets(DataPlan& plan)
{
    AddLayoutA(plan, QStringLiteral("zeiss-a"), false);
    AddLayoutA(plan, QStringLiteral("zeiss-a-version"), true);

    AddTileImages(plan, QStringLiteral("zeiss-b"), grid, zPlanes, channels, [](int tile, int z, int channel) {
        return QStringLiteral("Image_p%1z%2c%3.png").arg(tile).arg(z).arg(channel);
    });
    plan.Add(QStringLiteral("zeiss-b/_meta.xml"), LayoutBMetadata);
}
