/*
 * Matches the tile image names of an A1R export against the layout's pattern of xy, z and channel
 * numbers. Read keeps the listed names and layout, takes the digit widths from the first name, and
 * counts as channels the names that differ from the first only in the channel number. FileName
 * then rebuilds the number part with those widths and looks for it in the kept names, so Read must
 * run first.
 */
#include "a1rtilenames.h"

#include <QRegularExpression>

namespace
{
// Zero-pads to at least `width` digits and never cuts a longer number: Padded(7, 3) gives "007",
// Padded(1234, 3) gives "1234".
QString Padded(int number, int width)
{
    return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}
}

QString A1RTileNames::Filter(int layout)
{
    return layout == 2 ? QStringLiteral("*-c*xy*z*.tif") : QStringLiteral("*xy*z*c*.tif");
}

bool A1RTileNames::Read(const QStringList& fileNames, int layout)
{
    // The greedy leading ".*" makes the last xy/z/c run in a name supply the numbers. The match is
    // not anchored at the end, so the ".tif" suffix needs no part in it.
    static const QRegularExpression layout1(QStringLiteral(".*xy(\\d+)z(\\d+)c(\\d+)"));
    static const QRegularExpression layout2(QStringLiteral(".*-c(\\d+)xy(\\d+)z(\\d+)"));
    names = fileNames;
    this->layout = layout;
    // An empty list matches against an empty string and returns false, but the names and layout
    // are already stored.
    const QRegularExpressionMatch first = (layout == 2 ? layout2 : layout1).match(fileNames.value(0));
    if (!first.hasMatch())
        return false;
    const QString channel = first.captured(layout == 2 ? 1 : 3);
    // The widths are the digits as written: "run-c1xy01z02.tif" gives channel width 1 and xy and z
    // width 2.
    xyWidth = int(first.captured(layout == 2 ? 2 : 1).size());
    zWidth = int(first.captured(layout == 2 ? 3 : 2).size());
    channelWidth = int(channel.size());
    // Every channel of the first tile and plane has a name that differs only
    // in the channel number. The rest of the name is taken literally: "[" or
    // "*" in it is part of the name, not a pattern.
    const QString before = layout == 2 ? QStringLiteral("-c") : QStringLiteral("c");
    const QString after = layout == 2 ? QStringLiteral("xy") : QString();
    // "scan-xy1z2c1.tif" is split at "c1" into "scan-xy1z2" and ".tif", and rejoined as a pattern
    // that matches "scan-xy1z2c" followed by any text, then ".tif".
    QStringList pieces = fileNames.first().split(before + channel + after);
    for (QString& piece : pieces)
        piece = QRegularExpression::escape(piece);
    const QRegularExpression sameTile(
        QRegularExpression::anchoredPattern(pieces.join(QRegularExpression::escape(before) + QStringLiteral(".*")
                                                        + QRegularExpression::escape(after))),
        QRegularExpression::CaseInsensitiveOption);
    // The count includes the first name itself, so c1, c2 and c3 of one tile and plane give 3.
    channelCount = int(fileNames.filter(sameTile).size());
    return true;
}

QString A1RTileNames::FileName(int tile, int z, int channel) const
{
    // In layout 1 with all widths 1, FileName(3, 2, 1) looks for a name ending in "xy3z2c1.tif"
    // after any prefix. Letter case must match, and the first such name in listing order wins.
    const QString numbers = layout == 2
        ? QStringLiteral("-c%1xy%2z%3").arg(Padded(channel, channelWidth), Padded(tile, xyWidth), Padded(z, zWidth))
        : QStringLiteral("xy%1z%2c%3").arg(Padded(tile, xyWidth), Padded(z, zWidth), Padded(channel, channelWidth));
    const QRegularExpression name(QRegularExpression::anchoredPattern(QStringLiteral(".*") + numbers
                                                                       + QStringLiteral("\\.tif")));
    for (const QString& fileName : names)
        if (name.match(fileName).hasMatch())
            return fileName;
    return {};
}
