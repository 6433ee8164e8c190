#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// One flag a stand-in understands and how many values may follow it
// (maxValues -1: any number).
struct FlagSpec
{
    QString flag;
    int minValues;
    int maxValues;
    bool required = false;
};

// Reads a command line made of flag groups: a flag followed by its values,
// each its own argument, or "flag=value" as one argument. A word that is a
// known flag starts a new group; any other word is a value of the current
// group. Every violation throws a StandinError with EXIT_ARGUMENTS.
class StandinArgs
{
public:
    explicit StandinArgs(const QList<FlagSpec>& specs);

    void Parse(const QStringList& words);

    bool Has(const QString& flag) const;
    QStringList Values(const QString& flag) const;
    // The first value, or an empty text.
    QString Value(const QString& flag) const;
    // Value `index` of `flag` as a number; "15%" reads as 0.15. `fallback`
    // when the flag is absent.
    double Number(const QString& flag, int index, double fallback) const;
    // Like Number, but the value must be above 0.
    double PositiveNumber(const QString& flag, int index, double fallback) const;
    // 1 / (-sp * -sh): the scale from transform pixels to output pixels.
    double OutputScale() const;

private:
    const FlagSpec* Spec(const QString& flag) const;

    QList<FlagSpec> specs;
    QMap<QString, QStringList> groups;
};
