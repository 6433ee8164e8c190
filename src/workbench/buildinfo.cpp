/*
 * Gives the version and the compiler's build date and time, and turns that date and time back into
 * a local moment.
 */
#include "workbench/buildinfo.h"

QString BuildInfo::Version()
{
    return QStringLiteral("1.3.1");
}

QString BuildInfo::Date()
{
    return QStringLiteral(__DATE__);
}

QString BuildInfo::Time()
{
    return QStringLiteral(__TIME__);
}

QDateTime BuildInfo::Moment(const QString& date, const QString& time)
{
    // "Jan  5 2011" matches the padded form; "Jan 15 2011" fails it and matches the single-space
    // form.
    QDate day = QDate::fromString(date, QStringLiteral("MMM  d yyyy"));
    if (!day.isValid())
        day = QDate::fromString(date, QStringLiteral("MMM d yyyy"));
    const QTime clock = QTime::fromString(time, QStringLiteral("hh:mm:ss"));
    if (!day.isValid() || !clock.isValid())
        return QDateTime();
    return QDateTime(day, clock, Qt::LocalTime);
}
