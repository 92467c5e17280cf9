#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace kn {

// A point in time with microsecond precision that remembers whether it was
// given as the machine's local time or as UTC. QDateTime alone keeps only
// milliseconds, and race start times are written with microseconds.
class KnDateTime {
public:
    // Wall-clock fields; values out of range carry over into the next unit
    // (month 13 is January of the next year). Local fields are converted with
    // the machine's time zone rules at that date.
    static KnDateTime fromLocalFields(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute,
                                      qint64 second, qint64 millisecond = 0, qint64 microsecond = 0);
    static KnDateTime fromUtcFields(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute,
                                    qint64 second, qint64 millisecond = 0, qint64 microsecond = 0);
    // The same, absent when the time lies beyond what 64 bits of microseconds
    // hold (about 292,000 years either side of 1970). The unchecked forms are
    // for fields known to be in range and give the epoch otherwise.
    static std::optional<KnDateTime> checkedFromLocalFields(qint64 year, qint64 month, qint64 day,
                                                            qint64 hour, qint64 minute, qint64 second,
                                                            qint64 millisecond = 0, qint64 microsecond = 0);
    static std::optional<KnDateTime> checkedFromUtcFields(qint64 year, qint64 month, qint64 day, qint64 hour,
                                                          qint64 minute, qint64 second,
                                                          qint64 millisecond = 0, qint64 microsecond = 0);
    static KnDateTime fromMicrosecondsSinceEpoch(qint64 microseconds, bool isUtc);

    qint64 microsecondsSinceEpoch() const { return m_micros; }
    bool isUtc() const { return m_isUtc; }
    KnDateTime toUtc() const { return fromMicrosecondsSinceEpoch(m_micros, true); }

    // UTC in the backend's form: YYYY-MM-DDTHH:MM:SS.mmmZ, three more digits
    // when the microseconds are not zero, a signed six-digit year outside 0..9999.
    QString toSessionDateString() const;

    // Reads an ISO-8601 date-time: YYYY-MM-DD (dashes optional), then "T" or a
    // blank and HH[:MM[:SS[.fraction]]], then an optional zone (Z or ±HH[[:]MM]).
    // Without a zone the value is local time. Absent for any other text and for
    // a time that 64 bits of microseconds cannot hold.
    static std::optional<KnDateTime> parseIso(const QString& text);

    friend bool operator==(const KnDateTime& a, const KnDateTime& b) {
        return a.m_micros == b.m_micros && a.m_isUtc == b.m_isUtc;
    }

private:
    KnDateTime(qint64 micros, bool isUtc) : m_micros(micros), m_isUtc(isUtc) {}
    qint64 m_micros = 0;
    bool m_isUtc = true;
};

// The pieces of an ISO-8601 date-time as KnDateTime::parseIso() reads them, before
// their values are checked; a piece that is absent is empty. The year carries its
// sign; `zone` is the whole zone ("Z", " z", "+02:00"), empty for a local time.
struct IsoDateTimeParts {
    QStringView year, month, day, hour, minute, second, fraction;
    QStringView zone, offsetSign, offsetHours, offsetMinutes;
};

// Splits `text` by the grammar parseIso() documents, or nothing when it does not
// follow it. Digits are ASCII; one final line feed is tolerated.
std::optional<IsoDateTimeParts> splitIsoDateTime(QStringView text);

} // namespace kn
