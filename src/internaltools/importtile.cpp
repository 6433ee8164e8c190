#include "importtile.h"

#include <QCoreApplication>

#include <cmath>

void RequireSinglePrecision(const ImportTile& tile, const QString& where)
{
    for (const double number : {tile.x, tile.y, tile.halfWidth, tile.halfHeight}) {
        if (!std::isfinite(float(number)))
            throw TooLargeText(where, QString::number(number));
    }
}

QString TooLargeText(const QString& where, const QString& number)
{
    return QCoreApplication::translate("VolumeImporter", "%1: the position or size %2 is too large.").arg(where, number);
}
