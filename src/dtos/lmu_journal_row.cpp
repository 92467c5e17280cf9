/*
 * Turns a race into the ordered JSON that the backend's journal insert takes. Each toJson builds
 * an object key by key. ordered_json keeps keys in call order, and the optional fields go through
 * helpers that skip absent values, so an absent value never appears as a key. jsonBytes renders
 * the finished object as compact UTF-8 bytes for the upload and the queue.
 */
#include "dtos/lmu_journal_row.h"

#include <cmath>

namespace kn {

// The size is passed explicitly, so an embedded NUL character does not cut the string short.
std::string jsonUtf8(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

QByteArray jsonBytes(const Json& json) {
    // -1 gives compact output with no indentation; ensure_ascii false keeps non-ASCII text as raw
    // UTF-8, and the replace handler substitutes U+FFFD for invalid UTF-8 instead of throwing.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

namespace {

void putText(Json& object, const char* key, const std::optional<QString>& value) {
    if (value)
        object[key] = jsonUtf8(*value);
}

void putInt(Json& object, const char* key, const std::optional<qint64>& value) {
    if (value)
        object[key] = std::int64_t(*value);
}

// JSON has no form for NaN or infinity; such a value is left out.
void putReal(Json& object, const char* key, const std::optional<double>& value) {
    if (value && std::isfinite(*value))
        object[key] = *value;
}

} // namespace

Json LmuLap::toJson() const {
    Json object = Json::object();
    object["n"] = std::int64_t(lapNumber);
    object["t"] = lapSeconds;
    putInt(object, "p", position);
    // Sectors are written only when the list has entries, so a lap without sectors has no "s" key
    // at all.
    if (!sectorSeconds.isEmpty()) {
        Json sectors = Json::array();
        for (double s : sectorSeconds)
            sectors.push_back(s);
        object["s"] = std::move(sectors);
    }
    putReal(object, "ts", topSpeed);
    return object;
}

Json LmuTireWear::toJson() const {
    Json object = Json::object();
    putReal(object, "fl", fl);
    putReal(object, "fr", fr);
    putReal(object, "rl", rl);
    putReal(object, "rr", rr);
    return object;
}

Json LmuJournalRow::toInsertJson() const {
    Json object = Json::object();
    object["user_id"] = jsonUtf8(userId);
    object["session_date"] = jsonUtf8(sessionDate.toSessionDateString());
    // These three values are the same in every row, whatever the race.
    object["platform"] = "lmu";
    object["source"] = "lmu_companion";
    object["sim_id"] = 7;
    object["lmu_result_guid"] = jsonUtf8(lmuResultGuid);
    putText(object, "series_name", seriesName);
    putText(object, "track_name", trackName);
    putText(object, "car_name", carName);
    putText(object, "lmu_class", lmuClass);
    putText(object, "session_type", sessionType);
    putInt(object, "start_position", startPosition);
    putInt(object, "finish_position", finishPosition);
    putInt(object, "incidents", incidents);
    putReal(object, "fastest_lap_seconds", fastestLapSeconds);
    // An empty lap list leaves "lap_times" out entirely, not an empty array.
    if (!laps.isEmpty()) {
        Json lapTimes = Json::array();
        for (const LmuLap& lap : laps)
            lapTimes.push_back(lap.toJson());
        object["lap_times"] = std::move(lapTimes);
    }
    // Written whenever present; its corners follow putReal's rule, so a NaN front-left leaves only
    // "fr", "rl" and "rr".
    if (finalTireWear)
        object["final_tire_wear"] = finalTireWear->toJson();
    putText(object, "finish_status", finishStatus);
    putText(object, "dnf_reason", dnfReason);
    putInt(object, "total_laps", totalLaps);
    putInt(object, "most_laps_completed", mostLapsCompleted);
    putInt(object, "pitstops", pitstops);
    return object;
}

} // namespace kn
