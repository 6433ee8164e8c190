/*
 * For each channel, builds one field keyed by directory and channel, then plans an image per slice
 * and tile that renders that tile's rectangle of the field when written. The name callback
 * receives tile, slice and channel, each counted from 1.
 */
#include "tileexport.h"

#include "syntheticfield.h"

#include <memory>

void AddTileImages(DataPlan& plan, const QString& directory, const TileGrid& grid, int slices, int channels,
                   const std::function<QString(int, int, int)>& name, QImage::Format format)
{
    for (int channel = 1; channel <= channels; ++channel) {
        // The shared pointer keeps the field alive for every deferred render closure of this
        // channel.
        const auto field = std::make_shared<const SyntheticField>(QStringLiteral("%1/c%2").arg(directory).arg(channel),
                                                                  grid.CanvasSize());
        for (int slice = 1; slice <= slices; ++slice) {
            for (int tile = 1; tile <= grid.Count(); ++tile) {
                const QRect rect = grid.TileRect(tile - 1);
                plan.AddImage(directory + QLatin1Char('/') + name(tile, slice, channel),
                              [field, rect, slice, format]() { return field->Render(rect, slice, format); });
            }
        }
    }
}
