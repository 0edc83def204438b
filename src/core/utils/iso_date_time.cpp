/*
 * Parses a lenient ISO-8601 date-time with one regular expression. The date is built by rolling
 * forward from January 1st, and the time of day is added as a millisecond offset, so out-of-range
 * fields overflow into the next unit instead of being refused.
 */
#include "iso_date_time.h"

#include <QRegularExpression>
#include <QTimeZone>

std::optional<QDateTime> parseIsoDateTime(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?[0-9]{4,6})-?([0-9][0-9])-?([0-9][0-9])"
        "(?:[ T]([0-9][0-9])(?::?([0-9][0-9])(?::?([0-9][0-9])(?:[.,]([0-9]+))?)?)?"
        "( ?[zZ]| ?([-+])([0-9][0-9])(?::?([0-9][0-9]))?)?)?$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;

    // Optional groups that did not match read as 0, so a date alone gives midnight.
    auto number = [&](int group) { return m.captured(group).isEmpty() ? 0 : m.captured(group).toLongLong(); };
    const qint64 year = number(1);
    const qint64 month = number(2);
    const qint64 day = number(3);
    const qint64 hour = number(4);
    const qint64 minute = number(5);
    const qint64 second = number(6);
    // Digits beyond three are cut and shorter fractions padded: ".5" gives 500 and ".123456" gives
    // 123.
    QString fraction = m.captured(7).left(3);
    while (fraction.size() < 3)
        fraction += QLatin1Char('0');
    const qint64 millis = fraction.toLongLong();

    // Month 13 adds 12 months to January 1st and lands in January of the next year; day 32 of
    // January lands on February 1st. A year that cannot form a date is refused.
    const QDate base = QDate(int(year), 1, 1).addMonths(int(month - 1)).addDays(day - 1);
    if (!base.isValid())
        return std::nullopt;
    const qint64 offsetMs = ((hour * 60 + minute) * 60 + second) * 1000 + millis;

    if (m.captured(8).isEmpty()) {
        // Wall-clock fields, so a day with a daylight-saving change keeps its hours.
        constexpr qint64 dayMs = 86400000;
        // Hour 25 gives one whole day plus one hour: the days go into the date and the rest into
        // the time, since QTime holds less than a day.
        const qint64 days = offsetMs / dayMs;
        return QDateTime(base.addDays(days), QTime::fromMSecsSinceStartOfDay(int(offsetMs - days * dayMs)),
                         Qt::LocalTime);
    }
    QDateTime utc(base, QTime(0, 0), Qt::UTC);
    utc = utc.addMSecs(offsetMs);
    if (!m.captured(9).isEmpty()) {
        const qint64 zoneMinutes = number(10) * 60 + number(11);
        // The zone offset is undone: 12:00+01:00 becomes 11:00 UTC, and 12:00-02:00 becomes 14:00
        // UTC.
        utc = utc.addSecs((m.captured(9) == QLatin1String("-") ? 1 : -1) * zoneMinutes * 60);
    }
    return utc;
}
