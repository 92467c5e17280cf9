#include "util/date_time.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>

namespace kn {

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kMicrosPerDay = 86'400 * kMicrosPerSecond;

qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (year 0 exists).
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d) {
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, qint64& y, qint64& m, qint64& d) {
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// Wall-clock fields with carry-over, as microseconds since the epoch of that wall clock.
qint64 wallMicros(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute, qint64 second,
                  qint64 millisecond, qint64 microsecond) {
    const qint64 monthIndex = month - 1;
    year += floorDiv(monthIndex, 12);
    const qint64 m = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
    const qint64 days = daysFromCivil(year, m, 1) + (day - 1);
    return days * kMicrosPerDay + ((hour * 60 + minute) * 60 + second) * kMicrosPerSecond +
           millisecond * 1000 + microsecond;
}

// The machine's UTC offset for a local wall-clock time, in seconds.
qint64 localOffsetSeconds(qint64 wallMicrosValue) {
    qint64 y, m, d;
    const qint64 days = floorDiv(wallMicrosValue, kMicrosPerDay);
    civilFromDays(days, y, m, d);
    // QDate has no year 0 and a finite range; far-away years use the rules of a near one.
    const int year = int(std::clamp<qint64>(y, 1, 9999));
    QDate date(year, int(m), int(d));
    if (!date.isValid())
        date = QDate(year, int(m), 28);
    const qint64 secondsOfDay = (wallMicrosValue - days * kMicrosPerDay) / kMicrosPerSecond;
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(secondsOfDay * 1000)), Qt::LocalTime)
        .offsetFromUtc();
}

} // namespace

KnDateTime KnDateTime::fromUtcFields(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute,
                                     qint64 second, qint64 millisecond, qint64 microsecond) {
    return KnDateTime(wallMicros(year, month, day, hour, minute, second, millisecond, microsecond), true);
}

KnDateTime KnDateTime::fromLocalFields(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute,
                                       qint64 second, qint64 millisecond, qint64 microsecond) {
    const qint64 wall = wallMicros(year, month, day, hour, minute, second, millisecond, microsecond);
    return KnDateTime(wall - localOffsetSeconds(wall) * kMicrosPerSecond, false);
}

KnDateTime KnDateTime::fromMicrosecondsSinceEpoch(qint64 microseconds, bool isUtc) {
    return KnDateTime(microseconds, isUtc);
}

QString KnDateTime::toSessionDateString() const {
    const qint64 days = floorDiv(m_micros, kMicrosPerDay);
    qint64 rest = m_micros - days * kMicrosPerDay;
    qint64 y, m, d;
    civilFromDays(days, y, m, d);
    const qint64 hour = rest / (3600 * kMicrosPerSecond);
    rest -= hour * 3600 * kMicrosPerSecond;
    const qint64 minute = rest / (60 * kMicrosPerSecond);
    rest -= minute * 60 * kMicrosPerSecond;
    const qint64 second = rest / kMicrosPerSecond;
    rest -= second * kMicrosPerSecond;
    const qint64 milli = rest / 1000;
    const qint64 micro = rest % 1000;

    QString year;
    if (y >= 0 && y <= 9999)
        year = QStringLiteral("%1").arg(y, 4, 10, QLatin1Char('0'));
    else
        year = (y < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
               QStringLiteral("%1").arg(y < 0 ? -y : y, 6, 10, QLatin1Char('0'));
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString out = year + QLatin1Char('-') + two(m) + QLatin1Char('-') + two(d) + QLatin1Char('T') +
                  two(hour) + QLatin1Char(':') + two(minute) + QLatin1Char(':') + two(second) +
                  QLatin1Char('.') + QStringLiteral("%1").arg(milli, 3, 10, QLatin1Char('0'));
    if (micro != 0)
        out += QStringLiteral("%1").arg(micro, 3, 10, QLatin1Char('0'));
    out += QLatin1Char('Z');
    return out;
}

std::optional<KnDateTime> KnDateTime::parseIso(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2}))"                           // date
                       R"((?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?)" // time
                       R"(( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$)"));                  // zone
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    auto number = [&](int group) -> qint64 {
        const QString part = match.captured(group);
        return part.isEmpty() ? 0 : part.toLongLong();
    };
    const qint64 year = number(1);
    const qint64 month = number(2);
    const qint64 day = number(3);
    const qint64 hour = number(4);
    const qint64 minute = number(5);
    const qint64 second = number(6);
    // The fraction counts to the microsecond; further digits are dropped.
    qint64 fraction = 0;
    const QString fractionText = match.captured(7);
    for (int i = 0; i < 6; ++i)
        fraction = fraction * 10 + (i < fractionText.size() ? fractionText.at(i).digitValue() : 0);
    const qint64 milli = fraction / 1000;
    const qint64 micro = fraction % 1000;

    if (match.captured(8).isEmpty())
        return fromLocalFields(year, month, day, hour, minute, second, milli, micro);

    qint64 offsetMinutes = 0;
    if (!match.captured(9).isEmpty()) {
        offsetMinutes = number(10) * 60 + number(11);
        if (match.captured(9) == QLatin1String("-"))
            offsetMinutes = -offsetMinutes;
    }
    return fromUtcFields(year, month, day, hour, minute - offsetMinutes, second, milli, micro);
}

} // namespace kn
