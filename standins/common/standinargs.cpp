/*
 * Parses a command-line word list against flag specs into groups of values keyed by each flag's
 * bare name, then checks presence and value counts. Parse must run before the lookups, which read
 * only those groups. Number and PositiveNumber turn a value into a double, and OutputScale
 * combines two of them.
 */
#include "standinargs.h"

#include "standinerror.h"

#include <QRegularExpression>

namespace {

StandinError ArgumentError(const QString& text)
{
    return StandinError{EXIT_ARGUMENTS, text};
}

// Python-style long flags may be declared with their trailing "=".
QString Bare(const QString& flag)
{
    // This makes "--out=" and "--out" name the same flag wherever specs and words are compared.
    return flag.endsWith('=') ? flag.chopped(1) : flag;
}

} // namespace

StandinArgs::StandinArgs(const QList<FlagSpec>& specs) : specs(specs) {}

const FlagSpec* StandinArgs::Spec(const QString& flag) const
{
    for (const FlagSpec& spec : specs) {
        if (Bare(spec.flag) == Bare(flag))
            return &spec;
    }
    return nullptr;
}

void StandinArgs::Parse(const QStringList& words)
{
    // A dash or two must be followed by a letter, so a negative value such as -5 stays a value
    // while an unknown -x is rejected.
    static const QRegularExpression optionLike("^--?[A-Za-z]");
    QString current;
    for (const QString& word : words) {
        if (const FlagSpec* spec = Spec(word)) {
            current = Bare(spec->flag);
            // Repeating a flag starts its values afresh: "-a 1 -a 2" leaves only 2.
            groups[current].clear();
            continue;
        }
        const int equals = word.indexOf('=');
        // The form flag=value with a known flag gives that single value, and later plain words
        // still append to it.
        if (const FlagSpec* spec = equals > 0 ? Spec(word.left(equals)) : nullptr) {
            current = Bare(spec->flag);
            groups[current] = QStringList{word.mid(equals + 1)};
            continue;
        }
        if (optionLike.match(word).hasMatch())
            throw ArgumentError(QString("unknown flag %1").arg(word));
        if (current.isEmpty())
            throw ArgumentError(QString("value %1 does not follow a flag").arg(word));
        groups[current].append(word);
    }

    for (const FlagSpec& spec : specs) {
        const QString flag = Bare(spec.flag);
        if (!groups.contains(flag)) {
            if (spec.required)
                throw ArgumentError(QString("missing flag %1").arg(flag));
            continue;
        }
        const int count = groups.value(flag).size();
        // A negative maxValues means no upper bound, and an absent optional flag is not counted.
        if (count < spec.minValues || (spec.maxValues >= 0 && count > spec.maxValues))
            throw ArgumentError(QString("flag %1 takes %2 to %3 values, got %4")
                                    .arg(flag)
                                    .arg(spec.minValues)
                                    .arg(spec.maxValues < 0 ? QString("any") : QString::number(spec.maxValues))
                                    .arg(count));
    }
}

bool StandinArgs::Has(const QString& flag) const
{
    return groups.contains(Bare(flag));
}

QStringList StandinArgs::Values(const QString& flag) const
{
    return groups.value(Bare(flag));
}

QString StandinArgs::Value(const QString& flag) const
{
    const QStringList values = Values(flag);
    return values.isEmpty() ? QString() : values.first();
}

double StandinArgs::Number(const QString& flag, int index, double fallback) const
{
    if (!Has(flag))
        return fallback;
    const QStringList values = Values(flag);
    // An index past the values yields empty text, which fails to convert and throws. A trailing
    // percent sign divides by 100, so 50% gives 0.5.
    QString text = values.value(index).trimmed();
    const bool percent = text.endsWith('%');
    if (percent)
        text.chop(1);
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok)
        throw ArgumentError(QString("flag %1 needs a number, got \"%2\"").arg(flag, values.value(index)));
    return percent ? number / 100.0 : number;
}

double StandinArgs::PositiveNumber(const QString& flag, int index, double fallback) const
{
    const double number = Number(flag, index, fallback);
    if (number <= 0)
        throw ArgumentError(QString("flag %1 needs a number above 0").arg(flag));
    return number;
}

double StandinArgs::OutputScale() const
{
    // Both flags default to 1, so -sp 2 with -sh 4 gives 1 / 8 = 0.125.
    return 1.0 / (PositiveNumber("-sp", 0, 1) * PositiveNumber("-sh", 0, 1));
}
