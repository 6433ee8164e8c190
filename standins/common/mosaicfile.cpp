/*
 * Reads, writes and measures the text form of a mosaic, a list of tile entries that each hold an
 * image path plus the translation and half size from its transform line. Read skips header lines
 * up to the first entry and then takes three-line groups, and Write emits a fixed header and the
 * same groups. Entry::Rect and Place convert between the stored numbers and a tile's rectangle in
 * mosaic pixels.
 */
#include "mosaicfile.h"

#include "standinerror.h"
#include "standinio.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace {

const char* const transformPrefix = "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 ";

// Six significant digits, the shorter of fixed and scientific notation;
// negative zero is written as 0.
QString Number(double value)
{
    // The comparison with 0 also matches -0.0, which is replaced by a plain zero so that "-0" is
    // never written.
    return QString::number(value == 0 ? 0.0 : value, 'g', 6);
}

StandinError ParseError(const QString& path, int line, const QString& what)
{
    return StandinError{EXIT_INPUT, QString("%1:%2: %3").arg(path).arg(line).arg(what)};
}

} // namespace

QRectF MosaicFile::Entry::Rect() const
{
    // The stored x and y are the negated top-left corner: x -100, y -50, half width 320 and half
    // height 240 give a rectangle at 100, 50 sized 640 by 480.
    return QRectF(-x, -y, 2 * halfWidth, 2 * halfHeight);
}

MosaicFile::Entry MosaicFile::Place(const QString& image, double left, double top, double width, double height)
{
    return Entry{image, -left, -top, width / 2, height / 2};
}

MosaicFile MosaicFile::Read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw StandinError{EXIT_INPUT, QString("cannot read mosaic %1").arg(path)};
    QStringList lines;
    QTextStream stream(&file);
    while (!stream.atEnd())
        lines.append(stream.readLine());

    MosaicFile mosaic;
    int i = 0;
    // Up to the first "image:" line, each non-blank line must contain a colon; the header's
    // content itself is not kept.
    while (i < lines.size() && lines[i].trimmed() != "image:") {
        if (!lines[i].trimmed().isEmpty() && !lines[i].contains(':'))
            throw ParseError(path, i + 1, "header line without \":\"");
        ++i;
    }
    while (i < lines.size()) {
        if (lines[i].trimmed().isEmpty()) {
            ++i;
            continue;
        }
        if (lines[i].trimmed() != "image:")
            throw ParseError(path, i + 1, "\"image:\" expected");
        if (i + 2 >= lines.size())
            throw ParseError(path, i + 1, "entry without image path and transform");
        // The transform is the second line after "image:". The word fp is followed by one count
        // and then the four numbers, so at least fp + 6 words are needed.
        const QStringList words = lines[i + 2].split(' ', Qt::SkipEmptyParts);
        const int fp = words.indexOf("fp");
        if (fp < 0 || words.size() < fp + 6)
            throw ParseError(path, i + 3, "transform without four fixed parameters");
        double numbers[4];
        for (int k = 0; k < 4; ++k) {
            bool ok = false;
            numbers[k] = words[fp + 2 + k].toDouble(&ok);
            if (!ok)
                throw ParseError(path, i + 3, QString("\"%1\" is not a number").arg(words[fp + 2 + k]));
        }
        mosaic.entries.append(Entry{lines[i + 1].trimmed(), numbers[0], numbers[1], numbers[2], numbers[3]});
        i += 3;
    }
    return mosaic;
}

void MosaicFile::Write(const QString& path) const
{
    StandinIo::MakeParentDir(path);
    // QSaveFile replaces the target only on commit, so a failed write leaves an existing mosaic as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw StandinError{EXIT_OUTPUT, QString("cannot write mosaic %1: %2").arg(path, file.errorString())};
    QTextStream out(&file);
    out << "format_version_number: 1\n"
        << "number_of_images: " << entries.size() << "\n"
        << "pixel_spacing: 1\n"
        << "use_std_mask: 0\n";
    for (const Entry& entry : entries) {
        out << "image:\n"
            << entry.image << "\n"
            << transformPrefix << Number(entry.x) << ' ' << Number(entry.y) << ' ' << Number(entry.halfWidth) << ' '
            << Number(entry.halfHeight) << "\n";
    }
    out << "\n";
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit())
        throw StandinError{EXIT_OUTPUT, QString("cannot write mosaic %1: %2").arg(path, file.errorString())};
}

QRectF MosaicFile::Extent() const
{
    QRectF extent;
    // The first entry's rectangle is taken as is and later ones are united into it; with no
    // entries the result stays a null rectangle.
    for (const Entry& entry : entries)
        extent = extent.isNull() ? entry.Rect() : extent.united(entry.Rect());
    return extent;
}
