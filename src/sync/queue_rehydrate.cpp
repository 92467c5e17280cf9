/*
 * Rebuilds an LmuJournalRow from a queued JSON upload body. The keyed readers text, integer and
 * real treat a missing key and an explicit null alike as absent, but throw WrongKind for a present
 * value of another kind. _rehydrate catches WrongKind and rejects the whole payload. The lap and
 * tire-wear helpers are lenient instead: they skip elements or fields that do not fit rather than
 * failing.
 */
#include "sync/queue_rehydrate.h"

#include <cmath>

namespace kn {

namespace {

// A key of the wrong kind makes the whole payload unusable.
struct WrongKind {};

// A null value counts as missing, so an optional field written as null comes back as nullopt
// rather than WrongKind.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> text(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw WrongKind{};
    return QString::fromStdString(value->get<std::string>());
}

// Integers are numbers too, so 90 reads as 90.0.
std::optional<double> realOf(const Json& value) {
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

// A number taken as an integer, fraction dropped.
std::optional<qint64> integerOf(const Json& value) {
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // The fraction is dropped toward zero: 3.9 gives 3 and -3.9 gives -3. Infinity, NaN and values
    // beyond ±9.2e18 give nullopt, because converting them to qint64 would overflow its range,
    // which ends near 9.22e18.
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

// Unlike integerOf alone, a present value that is not a number becomes WrongKind, so a string "5"
// under an integer key rejects the whole payload.
std::optional<qint64> integer(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value)
        return std::nullopt;
    const auto result = integerOf(*value);
    if (!result)
        throw WrongKind{};
    return result;
}

std::optional<double> real(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value)
        return std::nullopt;
    const auto result = realOf(*value);
    if (!result)
        throw WrongKind{};
    return result;
}

} // namespace

QList<LmuLap> _rehydrateLaps(const Json& value) {
    QList<LmuLap> laps;
    if (!value.is_array())
        return laps;
    // A lap without a numeric "n" and "t" is dropped, not failed. A "p" or "ts" of the wrong kind
    // simply leaves position or top speed absent.
    for (const Json& element : value) {
        if (!element.is_object())
            continue;
        const Json* n = find(element, "n");
        const Json* t = find(element, "t");
        const auto number = n ? integerOf(*n) : std::nullopt;
        const auto seconds = t ? realOf(*t) : std::nullopt;
        if (!number || !seconds)
            continue;
        LmuLap lap;
        lap.lapNumber = *number;
        lap.lapSeconds = *seconds;
        if (const Json* p = find(element, "p"))
            lap.position = integerOf(*p);
        // Non-numeric sectors are skipped, so [30.1, "x", 29.8] keeps two values and the later
        // sector moves down one place.
        if (const Json* s = find(element, "s"); s && s->is_array()) {
            for (const Json& sector : *s)
                if (sector.is_number())
                    lap.sectorSeconds.append(sector.get<double>());
        }
        if (const Json* ts = find(element, "ts"))
            lap.topSpeed = realOf(*ts);
        laps.append(std::move(lap));
    }
    return laps;
}

std::optional<LmuTireWear> _rehydrateTireWear(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    auto corner = [&](const char* key) -> std::optional<double> {
        const Json* v = find(value, key);
        return v ? realOf(*v) : std::nullopt;
    };
    // Each corner that is missing, null or not a number is absent on its own; a wear whose
    // isEmpty() reports true gives no tire wear at all.
    LmuTireWear wear{corner("fl"), corner("fr"), corner("rl"), corner("rr")};
    if (wear.isEmpty())
        return std::nullopt;
    return wear;
}

std::optional<LmuJournalRow> _rehydrate(const Json& payload) {
    if (!payload.is_object())
        return std::nullopt;
    try {
        const auto userId = text(payload, "user_id");
        const auto date = text(payload, "session_date");
        const auto guid = text(payload, "lmu_result_guid");
        // These three keys are required: a missing or null one returns absent without throwing.
        if (!userId || !date || !guid)
            return std::nullopt;
        // A session date that does not parse also rejects the payload.
        const auto sessionDate = KnDateTime::parseIso(*date);
        if (!sessionDate)
            return std::nullopt;
        LmuJournalRow row;
        row.userId = *userId;
        row.sessionDate = *sessionDate;
        row.lmuResultGuid = *guid;
        row.seriesName = text(payload, "series_name");
        row.trackName = text(payload, "track_name");
        row.carName = text(payload, "car_name");
        row.lmuClass = text(payload, "lmu_class");
        row.sessionType = text(payload, "session_type");
        row.startPosition = integer(payload, "start_position");
        row.finishPosition = integer(payload, "finish_position");
        row.incidents = integer(payload, "incidents");
        row.fastestLapSeconds = real(payload, "fastest_lap_seconds");
        // Neither helper throws: a lap_times that is not an array gives an empty list, and a
        // final_tire_wear that is not an object gives no wear.
        if (const Json* laps = find(payload, "lap_times"))
            row.laps = _rehydrateLaps(*laps);
        if (const Json* wear = find(payload, "final_tire_wear"))
            row.finalTireWear = _rehydrateTireWear(*wear);
        row.finishStatus = text(payload, "finish_status");
        row.dnfReason = text(payload, "dnf_reason");
        row.totalLaps = integer(payload, "total_laps");
        row.mostLapsCompleted = integer(payload, "most_laps_completed");
        row.pitstops = integer(payload, "pitstops");
        return row;
    } catch (const WrongKind&) {
        return std::nullopt;
    }
}

} // namespace kn
