/*
 * The constructor seeds a generator from a hash of the key and scatters blobs over the canvas and
 * just beyond it. Render sums a gradient and each blob's falloff over the requested region,
 * shifting blob centres by slice times their drift, then quantises the values to 32 grey levels.
 * Because every value depends only on canvas coordinates, overlapping tiles render the same
 * pixels.
 */
#include "syntheticfield.h"

#include <algorithm>

namespace {

// FNV-1a over the UTF-16 units: a stable seed, unlike qHash, which Qt seeds
// per process.
quint64 StableHash(const QString& key)
{
    quint64 hash = 14695981039346656037ull;
    for (const QChar c : key) {
        // Each 16-bit unit is mixed in whole, so the hash covers the full UTF-16 content of the
        // key.
        hash ^= c.unicode();
        hash *= 1099511628211ull;
    }
    return hash;
}

// SplitMix64: small, well mixed and fully specified.
class Random
{
public:
    explicit Random(quint64 seed) : state(seed) {}

    double Uniform(double low, double high)
    {
        state += 0x9E3779B97F4A7C15ull;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The top 53 bits of z divided by 2^53 give a fraction in [0, 1), which is scaled into
        // [low, high).
        return low + (high - low) * double(z >> 11) / double(1ull << 53);
    }

private:
    quint64 state;
};

} // namespace

SyntheticField::SyntheticField(const QString& key, QSize canvasSize)
    : canvas(canvasSize)
{
    Random random(StableHash(key));
    const double scale = std::max(canvas.width(), canvas.height());
    const double minRadius = scale / 40.0;
    const double maxRadius = scale / 14.0;
    // The blob count scales with the area over the largest radius squared; a 280 x 140 canvas
    // gives scale 280, radii 7 to 20 and 4 * 39200 / 400 = 392 blobs.
    const int count = int(4.0 * canvas.width() * canvas.height() / (maxRadius * maxRadius));
    for (int i = 0; i < count; ++i) {
        Blob blob;
        // Centres may lie up to one maximum radius beyond each edge, so blobs cut by the border
        // still shade it.
        blob.x = random.Uniform(-maxRadius, canvas.width() + maxRadius);
        blob.y = random.Uniform(-maxRadius, canvas.height() + maxRadius);
        blob.driftX = random.Uniform(-0.6, 0.6);
        blob.driftY = random.Uniform(-0.6, 0.6);
        blob.radius = random.Uniform(minRadius, maxRadius);
        // Amplitudes can be negative, which gives dark spots as well as bright ones.
        blob.amplitude = random.Uniform(-0.25, 0.55);
        blobs.append(blob);
    }
}

QImage SyntheticField::Render(const QRect& region, int slice, QImage::Format format) const
{
    // Each blob is added over its own bounding box only, so large tiles
    // stay cheap.
    QList<double> values(qsizetype(region.width()) * region.height());
    for (int row = 0; row < region.height(); ++row)
        for (int column = 0; column < region.width(); ++column)
            values[qsizetype(row) * region.width() + column] = 0.3 + 0.15 * (region.x() + column) / canvas.width()
                + 0.1 * (region.y() + row) / canvas.height();
    for (const Blob& blob : blobs) {
        const double centreX = blob.x + slice * blob.driftX;
        const double centreY = blob.y + slice * blob.driftY;
        const double r2 = blob.radius * blob.radius;
        const int left = std::max(region.left(), int(centreX - blob.radius));
        // The box is clipped to the region; QRect's right() and bottom() are inclusive, which is
        // why the loops below use <=.
        const int right = std::min(region.right(), int(centreX + blob.radius) + 1);
        const int top = std::max(region.top(), int(centreY - blob.radius));
        const int bottom = std::min(region.bottom(), int(centreY + blob.radius) + 1);
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                const double dx = x - centreX;
                const double dy = y - centreY;
                const double d2 = dx * dx + dy * dy;
                if (d2 >= r2)
                    continue;
                // Inside the radius the weight (1 - d²/r²)² falls smoothly to zero at the edge;
                // halfway out it is 0.75² = 0.5625 of the amplitude.
                const double falloff = 1.0 - d2 / r2;
                values[qsizetype(y - region.y()) * region.width() + (x - region.x())] += blob.amplitude * falloff * falloff;
            }
        }
    }

    QImage image(region.size(), format);
    const bool wide = format == QImage::Format_Grayscale16;
    // Coarse grey levels keep the compressed tiles at a few kilobytes.
    const int levels = 32;
    for (int row = 0; row < region.height(); ++row) {
        uchar* line = image.scanLine(row);
        for (int column = 0; column < region.width(); ++column) {
            // Values are clamped to [0, 1] and rounded to one of 32 levels; 0.5 gives level
            // int(15.5 + 0.5) = 16, written as 16 * 255 / 31 = 131 in 8 bits or 33824 in 16 bits.
            const double value = std::clamp(values[qsizetype(row) * region.width() + column], 0.0, 1.0);
            const int level = int(value * (levels - 1) + 0.5);
            // Any format other than Grayscale16 is written as one byte per pixel.
            if (wide)
                reinterpret_cast<quint16*>(line)[column] = quint16(level * 65535 / (levels - 1));
            else
                line[column] = uchar(level * 255 / (levels - 1));
        }
    }
    return image;
}
