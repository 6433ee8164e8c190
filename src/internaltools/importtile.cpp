/*
 * Refuses a tile placement number that becomes infinite or NaN as a float, such as 1e39, and words
 * the report naming the tile and the field.
 */
#include "importtile.h"

#include <QCoreApplication>

#include <cmath>

double RequireSinglePrecision(double number, const QString& written, const QString& where)
{
    if (!std::isfinite(float(number)))
        throw TooLargeText(where, written);
    return number;
}

QString TooLargeText(const QString& where, const QString& written)
{
    return QCoreApplication::translate("VolumeImporter", "%1: the position or size %2 is too large.").arg(where, written);
}
