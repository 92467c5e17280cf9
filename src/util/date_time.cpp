#include "util/date_time.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <limits>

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

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// a + b and a * b (b > 0), absent on 64-bit overflow.
std::optional<qint64> added(std::optional<qint64> a, std::optional<qint64> b) {
    if (!a || !b || (*b > 0 && *a > kMax - *b) || (*b < 0 && *a < kMin - *b))
        return std::nullopt;
    return *a + *b;
}
std::optional<qint64> multiplied(std::optional<qint64> a, qint64 b) {
    if (!a || *a > kMax / b || *a < kMin / b)
        return std::nullopt;
    return *a * b;
}

// Beyond this many years from 1970 no microsecond count fits in 64 bits; the
// bound also keeps the calendar arithmetic below from overflowing.
constexpr qint64 kYearLimit = 300'000;

// Wall-clock fields with carry-over, as microseconds since the epoch of that
// wall clock; absent when the result does not fit in 64 bits.
std::optional<qint64> wallMicros(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute,
                                 qint64 second, qint64 millisecond, qint64 microsecond) {
    const std::optional<qint64> monthIndex = added(month, -1);
    if (!monthIndex)
        return std::nullopt;
    const std::optional<qint64> carriedYear = added(year, floorDiv(*monthIndex, 12));
    if (!carriedYear || *carriedYear > kYearLimit || *carriedYear < -kYearLimit)
        return std::nullopt;
    const qint64 m = *monthIndex - floorDiv(*monthIndex, 12) * 12 + 1;
    const std::optional<qint64> days = added(added(daysFromCivil(*carriedYear, m, 1), day), -1);
    const std::optional<qint64> seconds = added(multiplied(added(multiplied(hour, 60), minute), 60), second);
    const std::optional<qint64> subSecond = added(multiplied(millisecond, 1000), microsecond);
    return added(added(multiplied(days, kMicrosPerDay), multiplied(seconds, kMicrosPerSecond)), subSecond);
}

// A local wall-clock time as QDateTime; invalid in a spring-forward gap.
QDateTime localDateTime(qint64 wallMicrosValue) {
    const qint64 days = floorDiv(wallMicrosValue, kMicrosPerDay);
    const qint64 secondsOfDay = (wallMicrosValue - days * kMicrosPerDay) / kMicrosPerSecond;
    qint64 y, m, d;
    civilFromDays(days, y, m, d);
    // QDate has no year 0 and a finite range; far-away years use the rules of a near one.
    const int year = int(std::clamp<qint64>(y, 1, 9999));
    QDate date(year, int(m), int(d));
    if (!date.isValid())
        date = QDate(year, int(m), 28);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(secondsOfDay * 1000)), Qt::LocalTime);
}

// The machine's UTC offset at a local wall-clock time, in seconds. A time that
// the clocks skip (the spring-forward gap) takes the offset in force just
// before the gap, so 02:30 on the night the clocks go from 02:00 to 03:00 is
// read as 03:30 summer time.
qint64 localOffsetSeconds(qint64 wallMicrosValue) {
    const QDateTime local = localDateTime(wallMicrosValue);
    if (local.isValid())
        return local.offsetFromUtc();
    // Gaps last at most a day; step back until the wall clock existed.
    constexpr qint64 kStep = 15 * 60 * kMicrosPerSecond;
    for (qint64 back = kStep; back <= 2 * kMicrosPerDay; back += kStep) {
        const QDateTime before = localDateTime(wallMicrosValue - back);
        if (before.isValid())
            return before.offsetFromUtc();
    }
    return local.offsetFromUtc();
}

} // namespace

std::optional<KnDateTime> KnDateTime::checkedFromUtcFields(qint64 year, qint64 month, qint64 day, qint64 hour,
                                                           qint64 minute, qint64 second, qint64 millisecond,
                                                           qint64 microsecond) {
    const std::optional<qint64> wall =
        wallMicros(year, month, day, hour, minute, second, millisecond, microsecond);
    if (!wall)
        return std::nullopt;
    return KnDateTime(*wall, true);
}

std::optional<KnDateTime> KnDateTime::checkedFromLocalFields(qint64 year, qint64 month, qint64 day,
                                                             qint64 hour, qint64 minute, qint64 second,
                                                             qint64 millisecond, qint64 microsecond) {
    const std::optional<qint64> wall =
        wallMicros(year, month, day, hour, minute, second, millisecond, microsecond);
    if (!wall)
        return std::nullopt;
    const std::optional<qint64> utc = added(*wall, -localOffsetSeconds(*wall) * kMicrosPerSecond);
    if (!utc)
        return std::nullopt;
    return KnDateTime(*utc, false);
}

KnDateTime KnDateTime::fromUtcFields(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute,
                                     qint64 second, qint64 millisecond, qint64 microsecond) {
    return checkedFromUtcFields(year, month, day, hour, minute, second, millisecond, microsecond)
        .value_or(KnDateTime(0, true));
}

KnDateTime KnDateTime::fromLocalFields(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute,
                                       qint64 second, qint64 millisecond, qint64 microsecond) {
    return checkedFromLocalFields(year, month, day, hour, minute, second, millisecond, microsecond)
        .value_or(KnDateTime(0, false));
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

namespace {

// Reads the pieces left to right. Every optional piece is taken whenever its first
// character is there: leaving it out could never let the rest match, so the one
// choice to try again is the length of the year.
class IsoSplitter {
public:
    explicit IsoSplitter(QStringView text) : m_text(text) {}

    std::optional<IsoDateTimeParts> split() {
        const qsizetype signLength = at(0, u'+') || at(0, u'-') ? 1 : 0;
        qsizetype digits = 0;
        while (digits < 6 && isDigit(signLength + digits))
            ++digits;
        // The longest year that lets the rest follow, as a backtracking reader finds it.
        for (qsizetype yearLength = digits; yearLength >= 4; --yearLength) {
            IsoDateTimeParts parts;
            parts.year = m_text.first(signLength + yearLength);
            if (afterYear(signLength + yearLength, parts))
                return parts;
        }
        return std::nullopt;
    }

private:
    bool isDigit(qsizetype i) const { return i < m_text.size() && m_text[i] >= u'0' && m_text[i] <= u'9'; }
    bool at(qsizetype i, char16_t c) const { return i < m_text.size() && m_text[i] == c; }
    // Two digits at i, after an optional `separator` (none when 0); the position after them, or -1.
    qsizetype twoDigits(qsizetype i, char16_t separator, QStringView& into) const {
        if (separator && at(i, separator))
            ++i;
        if (!isDigit(i) || !isDigit(i + 1))
            return -1;
        into = m_text.sliced(i, 2);
        return i + 2;
    }

    bool afterYear(qsizetype i, IsoDateTimeParts& parts) const {
        i = twoDigits(i, u'-', parts.month);
        if (i < 0 || (i = twoDigits(i, u'-', parts.day)) < 0)
            return false;
        if (i == m_text.size())
            return true;
        if (!at(i, u' ') && !at(i, u'T'))
            return false;
        if ((i = twoDigits(i + 1, 0, parts.hour)) < 0)
            return false;
        if (at(i, u':') || isDigit(i)) {
            if ((i = twoDigits(i, u':', parts.minute)) < 0)
                return false;
            if (at(i, u':') || isDigit(i)) {
                if ((i = twoDigits(i, u':', parts.second)) < 0)
                    return false;
                if (at(i, u'.') || at(i, u',')) {
                    const qsizetype start = ++i;
                    while (isDigit(i))
                        ++i;
                    if (i == start)
                        return false;
                    parts.fraction = m_text.sliced(start, i - start);
                }
            }
        }
        return zone(i, parts);
    }

    bool zone(qsizetype i, IsoDateTimeParts& parts) const {
        if (i == m_text.size())
            return true;
        const qsizetype start = i;
        if (at(i, u' '))
            ++i;
        if (at(i, u'z') || at(i, u'Z')) {
            ++i;
        } else if (at(i, u'+') || at(i, u'-')) {
            parts.offsetSign = m_text.sliced(i, 1);
            if ((i = twoDigits(i + 1, 0, parts.offsetHours)) < 0)
                return false;
            if (at(i, u':') || isDigit(i)) {
                if ((i = twoDigits(i, u':', parts.offsetMinutes)) < 0)
                    return false;
            }
        } else {
            return false;
        }
        parts.zone = m_text.sliced(start, i - start);
        return i == m_text.size();
    }

    QStringView m_text;
};

} // namespace

std::optional<IsoDateTimeParts> splitIsoDateTime(QStringView text) {
    // "$" of the regular expression this replaced also matched before a final line feed.
    if (text.endsWith(u'\n'))
        text.chop(1);
    return IsoSplitter(text).split();
}

std::optional<KnDateTime> KnDateTime::parseIso(const QString& text) {
    const std::optional<IsoDateTimeParts> parts = splitIsoDateTime(text);
    if (!parts)
        return std::nullopt;
    const auto number = [](QStringView piece) -> qint64 { return piece.isEmpty() ? 0 : piece.toLongLong(); };
    const qint64 year = number(parts->year);
    const qint64 month = number(parts->month);
    const qint64 day = number(parts->day);
    const qint64 hour = number(parts->hour);
    const qint64 minute = number(parts->minute);
    const qint64 second = number(parts->second);
    // The fraction counts to the microsecond; further digits are dropped.
    qint64 fraction = 0;
    const QStringView fractionText = parts->fraction;
    for (int i = 0; i < 6; ++i)
        fraction = fraction * 10 + (i < fractionText.size() ? fractionText.at(i).digitValue() : 0);
    const qint64 milli = fraction / 1000;
    const qint64 micro = fraction % 1000;

    if (parts->zone.isEmpty())
        return checkedFromLocalFields(year, month, day, hour, minute, second, milli, micro);

    qint64 offsetMinutes = 0;
    if (!parts->offsetSign.isEmpty()) {
        offsetMinutes = number(parts->offsetHours) * 60 + number(parts->offsetMinutes);
        if (parts->offsetSign == u'-')
            offsetMinutes = -offsetMinutes;
    }
    return checkedFromUtcFields(year, month, day, hour, minute - offsetMinutes, second, milli, micro);
}

} // namespace kn
