#pragma once

#include <QDateTime>
#include <QString>

// The identity of this build: its version and when it was compiled.
namespace BuildInfo {

QString Version();
// The compiler's build date ("Jan  5 2011") and time ("23:01:26").
QString Date();
QString Time();
// The local moment of a build date and time in the compiler's forms; the day
// of the date is padded with a blank to two characters. Invalid when either
// does not parse.
QDateTime Moment(const QString& date, const QString& time);

} // namespace BuildInfo
