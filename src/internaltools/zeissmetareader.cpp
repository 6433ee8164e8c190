/*
 * Reads Zeiss tile metadata in two layouts into ImportTile records holding tile, slice and channel
 * numbers, a stage position and a half size. Layout A is scanned line by line: TileNumbers takes
 * the numbers from the file name, ReadTileText takes the placement from tag lines, and
 * ReadTileFile combines the two. Layout B is one XML document read by ReadFolderFile, which reads
 * Scaling and each tile element's slot pairs, picks a slot set with ChooseSlots and finds the
 * tile's image by a pattern built from the element name. Failures are thrown as translated report
 * strings, and recoverable problems are added to the caller's warnings list.
 */
#include "zeissmetareader.h"

#include "door/filedoor.h"
#include "importfilenames.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTextStream>
#include <QXmlStreamReader>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace
{
const QString metaSuffix = QStringLiteral("_meta.xml");
// The "__Version" that moves the stage position to the tags numbered 15 and 16.
const qint64 shiftedPositionsVersion = 536875008;

QString Tr(const char* text)
{
    // Uses the "VolumeImporter" translation context, so these texts are translated together with
    // the importer's.
    return QCoreApplication::translate("VolumeImporter", text);
}

QString NotAsExpected()
{
    return Tr("The data in this _meta.xml is not formatted as we expected.");
}

// A usable scaling factor, or 1 with a warning.
double Factor(const QString& text, const QString& name, const QString& path, QStringList& warnings)
{
    bool isNumber = false;
    const double factor = text.trimmed().toDouble(&isNumber);
    // Rejects 0, negatives, inf and nan, so "0" and "abc" both yield 1 plus a warning and a later
    // division by the factor stays finite.
    if (isNumber && std::isfinite(factor) && factor > 0)
        return factor;
    warnings.append(Tr("%1: the scaling factor %2 \"%3\" is not a positive number; 1 is used instead.")
                        .arg(path, name, text.trimmed()));
    return 1;
}

// The value of `tag` on a line that holds it, as layout A writes them.
std::optional<QString> TagText(const QString& line, const QString& tag)
{
    // The closing '>' in the opening tag keeps "<V1>" from matching a "<V16>" line.
    const QString opening = QLatin1Char('<') + tag + QLatin1Char('>');
    if (!line.contains(opening))
        return std::nullopt;
    QString value = line;
    // Strips both tags and trims, so "  <V3>1024</V3>" gives "1024"; any other text on the line
    // stays and then fails the number check.
    value.remove(opening).remove(QStringLiteral("</") + tag + QLatin1Char('>'));
    return value.trimmed();
}

double RequiredNumber(const std::optional<QString>& text, const QString& tag, const QString& path)
{
    bool isNumber = false;
    // A tag that was never found arrives as nullopt and leaves isNumber false, so it throws just
    // like an unreadable value.
    const double value = text ? text->toDouble(&isNumber) : 0;
    if (!isNumber || !std::isfinite(value))
        throw Tr("%1 has no readable Zeiss tag <%2>.").arg(path, tag);
    return value;
}

// The ".mosaic" number of a position or size tag: its value divided by
// `divisor`.
double Placement(const std::optional<QString>& text, const QString& tag, double divisor, const QString& path)
{
    const double value = RequiredNumber(text, tag, path) / divisor;
    // Dereferencing text is safe here because RequiredNumber has already thrown for nullopt.
    return RequireSinglePrecision(value, *text, path);
}

// Slot numbers, not values, of the width, height, x and y tags among a tile's I/V pairs.
struct SlotSet
{
    int width;
    int height;
    int x;
    int y;
};

void ReadScaling(QXmlStreamReader& xml, double& factorX, double& factorY, const QString& path, QStringList& warnings)
{
    std::optional<QString> textX;
    std::optional<QString> textY;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Factor_0"))
            textX = xml.readElementText();
        else if (xml.name() == QLatin1String("Factor_1"))
            textY = xml.readElementText();
        else
            xml.skipCurrentElement();
    }
    // Factors change only when both are present; a Scaling element with a single factor leaves
    // both at their earlier values.
    if (textX && textY) {
        factorX = Factor(*textX, QStringLiteral("Factor_0"), path, warnings);
        factorY = Factor(*textY, QStringLiteral("Factor_1"), path, warnings);
    }
}

// The "I<n>" and "V<n>" children of a tile's "Tags", by slot.
void ReadTags(QXmlStreamReader& xml, QHash<int, QString>& identifiers, QHash<int, QString>& values)
{
    static const QRegularExpression slot(QStringLiteral("^([IV])(\\d+)$"));
    while (xml.readNextStartElement()) {
        // Only "Tags" children are descended into; every other child of the tile element is
        // skipped whole.
        if (xml.name() != QLatin1String("Tags")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            const QRegularExpressionMatch match = slot.match(xml.name().toString());
            if (!match.hasMatch()) {
                xml.skipCurrentElement();
                continue;
            }
            QHash<int, QString>& target = match.captured(1) == QLatin1String("I") ? identifiers : values;
            // A slot that appears twice keeps its last text, since insert replaces the earlier
            // entry.
            target.insert(match.captured(2).toInt(), xml.readElementText().trimmed());
        }
    }
}

SlotSet ChooseSlots(const QHash<int, QString>& identifiers)
{
    // Two slot sets are accepted, chosen by whether slot 1 or slot 3 carries the identifier 515;
    // the identifiers in the other three slots must then match as well, or the whole document is
    // refused.
    SlotSet set{3, 4, 15, 16};
    if (identifiers.value(1) == QLatin1String("515"))
        set = {1, 2, 14, 15};
    else if (identifiers.value(3) != QLatin1String("515"))
        throw NotAsExpected();
    if (identifiers.value(set.height) != QLatin1String("516") || identifiers.value(set.x) != QLatin1String("2073")
        || identifiers.value(set.y) != QLatin1String("2074"))
        throw NotAsExpected();
    return set;
}

// A value of `slot` that is a finite number; none when the slot is missing,
// empty or holds anything else.
std::optional<double> SlotNumber(const QHash<int, QString>& values, int slot)
{
    bool isNumber = false;
    const double value = values.value(slot).toDouble(&isNumber);
    if (!isNumber || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The number `digits` stand for plus `plus`, as a tile, slice or channel
// number; one that does not fit is refused rather than wrapped.
int TileNumber(const QString& digits, int plus, const QString& name)
{
    bool ok = false;
    const qlonglong number = digits.toLongLong(&ok, 10);
    // Compared with INT_MAX - plus before adding, so "2147483647" with plus 1 throws instead of
    // wrapping; digits beyond qlonglong's range fail toLongLong and throw as well.
    if (!ok || number > qlonglong(INT_MAX) - plus)
        throw Tr("The number %1 in %2 is too large for a tile, slice or channel number.").arg(digits, name);
    return int(number) + plus;
}

// The number of a tile element's group plus one, written with at least the
// group's digits, after its letter; empty when the name lacks the group.
QString ImageNamePart(const QRegularExpressionMatch& match, int group, QChar letter, const QString& element)
{
    const QString digits = match.captured(group);
    if (digits.isEmpty())
        return {};
    // The digit count is a minimum width: "2" after z becomes "z3", while "09" and "9" after p
    // both become "p10".
    return letter + QStringLiteral("%1").arg(TileNumber(digits, 1, element), int(digits.size()), 10, QLatin1Char('0'));
}
}

bool ZeissMetaReader::TileNumbers(const QString& metaFileName, ImportTile& tile)
{
    static const QRegularExpression numbers(QStringLiteral("p(\\d+)t(\\d+)z(\\d+)c(\\d+)"));
    QString imageName = metaFileName;
    // Chops the suffix length without checking the text, so "Image_p1t1z3c2.tif_meta.xml" becomes
    // "Image_p1t1z3c2.tif".
    imageName.chop(metaSuffix.size());
    const QString stem = imageName.left(imageName.lastIndexOf(QLatin1Char('.')));
    // Only the part after the last underscore is matched, here "p1t1z3c2", giving tile 1, slice 3
    // and channel 2; the t number is captured but not stored.
    const QRegularExpressionMatch match = numbers.match(stem.mid(stem.lastIndexOf(QLatin1Char('_')) + 1));
    if (!match.hasMatch())
        return false;
    tile.tile = TileNumber(match.captured(1), 0, metaFileName);
    tile.slice = TileNumber(match.captured(3), 0, metaFileName);
    tile.channel = TileNumber(match.captured(4), 0, metaFileName);
    return true;
}

void ZeissMetaReader::ReadTileText(QTextStream& text, const QString& path, ImportTile& tile, QStringList& warnings)
{
    // V16/V17 hold the position unless a "__Version" line switches to V15/V16; the switch applies
    // only to lines read after it, and for each tag the last matching line wins.
    QString xTag = QStringLiteral("V16");
    QString yTag = QStringLiteral("V17");
    std::optional<QString> x, y, width, height;
    double factorX = 1;
    double factorY = 1;
    while (!text.atEnd()) {
        const QString line = text.readLine();
        if (const auto version = TagText(line, QStringLiteral("__Version"));
            version && version->toLongLong() == shiftedPositionsVersion) {
            xTag = QStringLiteral("V15");
            yTag = QStringLiteral("V16");
        }
        if (const auto value = TagText(line, xTag))
            x = value;
        if (const auto value = TagText(line, yTag))
            y = value;
        if (const auto value = TagText(line, QStringLiteral("V3")))
            width = value;
        if (const auto value = TagText(line, QStringLiteral("V4")))
            height = value;
        if (const auto value = TagText(line, QStringLiteral("Factor_0")))
            factorX = Factor(*value, QStringLiteral("Factor_0"), path, warnings);
        if (const auto value = TagText(line, QStringLiteral("Factor_1")))
            factorY = Factor(*value, QStringLiteral("Factor_1"), path, warnings);
    }
    // Positions are divided by the scaling factors and sizes are halved: V3 "1024" gives halfWidth
    // 512, and x "1500" with Factor_0 "0.5" gives 3000.
    tile.x = Placement(x, xTag, factorX, path);
    tile.y = Placement(y, yTag, factorY, path);
    tile.halfWidth = Placement(width, QStringLiteral("V3"), 2, path);
    tile.halfHeight = Placement(height, QStringLiteral("V4"), 2, path);
}

ImportTile ZeissMetaReader::ReadTileFile(const QString& metaPath, QStringList& warnings)
{
    ImportTile tile;
    const QString metaName = QFileInfo(metaPath).fileName();
    // The suffix test ignores case, while TileNumbers and the cut below use only the suffix's
    // length.
    if (!metaName.endsWith(metaSuffix, Qt::CaseInsensitive) || !TileNumbers(metaName, tile))
        throw Tr("%1 does not carry the tile, z and channel numbers in its name.").arg(metaPath);
    tile.fileName = metaName.left(metaName.size() - metaSuffix.size());
    const QByteArray content = FileDoor::ReadAll(metaPath);
    QTextStream text(content);
    ReadTileText(text, metaPath, tile, warnings);
    return tile;
}

QList<ImportTile> ZeissMetaReader::ReadFolderFile(const QDir& dir, QStringList& warnings)
{
    const QString path = ImportFileNames::FindIgnoringCase(dir, metaSuffix);
    const QString missing = Tr("Folder %1 does not contain expected _meta.xml file.").arg(dir.path());
    if (path.isEmpty())
        throw missing;
    QByteArray content;
    // A read failure's report gets the missing-file text appended, so the report also names the
    // folder that lacked a usable document.
    try {
        content = FileDoor::ReadAll(path);
    } catch (const QString& reason) {
        throw reason + QLatin1Char('\n') + missing;
    }
    // Every group is optional, so any element name that starts with p, z or c digits counts as a
    // tile; "Scaling" and other names give an empty match.
    static const QRegularExpression tileName(QStringLiteral("^(?:p(\\d+))?(?:z(\\d+))?(?:c(\\d+))?"));
    QList<ImportTile> tiles;
    double factorX = 1;
    double factorY = 1;
    QXmlStreamReader xml(content);
    // The root element is entered first, and its children are the Scaling and tile elements.
    if (xml.readNextStartElement()) {
        while (xml.readNextStartElement()) {
            const QString element = xml.name().toString();
            const QRegularExpressionMatch match = tileName.match(element);
            if (element == QLatin1String("Scaling")) {
                // Factors apply only to tile elements that follow Scaling; tiles read before it
                // are divided by 1.
                ReadScaling(xml, factorX, factorY, path, warnings);
                continue;
            }
            if (match.capturedLength(0) == 0) {
                xml.skipCurrentElement();
                continue;
            }
            QHash<int, QString> identifiers;
            QHash<int, QString> values;
            ReadTags(xml, identifiers, values);
            // Leaves the loop on a parse error, so the check after the loop throws with the
            // error's position.
            if (xml.hasError())
                break;
            const SlotSet set = ChooseSlots(identifiers);
            // An element that lacks a readable value of its set, the slot
            // missing, empty or no number, is left out; the others are imported.
            const QList<int> valueSlots{set.width, set.height, set.x, set.y};
            const auto missing = std::find_if(valueSlots.cbegin(), valueSlots.cend(),
                                              [&values](int slot) { return !SlotNumber(values, slot); });
            if (missing != valueSlots.cend()) {
                warnings.append(
                    Tr("%1: the tile %2 has no value V%3 and is skipped.").arg(path, element).arg(*missing));
                continue;
            }
            ImportTile tile;
            // Element numbers are stored one higher: "p0z2c1" gives tile 1, slice 3 and channel 2;
            // a missing p or z gives 1, and a missing c gives 0.
            tile.tile = match.captured(1).isEmpty() ? 1 : TileNumber(match.captured(1), 1, element);
            tile.slice = match.captured(2).isEmpty() ? 1 : TileNumber(match.captured(2), 1, element);
            tile.channel = match.captured(3).isEmpty() ? 0 : TileNumber(match.captured(3), 1, element);
            const QString where = path + QStringLiteral(", ") + element;
            const auto placement = [&values, &where](int slot, double divisor) {
                // Dereferencing is safe because the check above skipped every tile whose set has a
                // non-numeric slot.
                return RequireSinglePrecision(*SlotNumber(values, slot) / divisor, values.value(slot), where);
            };
            tile.x = placement(set.x, factorX);
            tile.y = placement(set.y, factorY);
            tile.halfWidth = placement(set.width, 2);
            tile.halfHeight = placement(set.height, 2);
            // For "p0z2c1" the pattern is "*_p1z3c2.png"; a missing group adds nothing.
            const QString pattern = QStringLiteral("*_") + ImageNamePart(match, 1, QLatin1Char('p'), element)
                + ImageNamePart(match, 2, QLatin1Char('z'), element)
                + ImageNamePart(match, 3, QLatin1Char('c'), element) + QStringLiteral(".png");
            const QStringList images = dir.entryList({pattern}, QDir::Files, QDir::Name | QDir::IgnoreCase);
            if (images.isEmpty())
                throw Tr("%1: no image in %2 matches %3 for the tile %4.").arg(path, dir.path(), pattern, element);
            // When several images fit, the first in case-insensitive name order is taken.
            tile.fileName = images.first();
            tiles.append(tile);
        }
    }
    if (xml.hasError())
        throw Tr("%1 is not readable XML at line %2, column %3: %4")
            .arg(path)
            .arg(xml.lineNumber())
            .arg(xml.columnNumber())
            .arg(xml.errorString());
    return tiles;
}
