#pragma once

#include "util/date_time.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace kn {

using Json = nlohmann::ordered_json;

// One timed lap of the local driver.
struct LmuLap {
    qint64 lapNumber = 0;
    double lapSeconds = 0;
    std::optional<qint64> position;
    QList<double> sectorSeconds;
    std::optional<double> topSpeed;

    Json toJson() const;
    friend bool operator==(const LmuLap&, const LmuLap&) = default;
};

// Tyre state per corner; never built with all four corners absent.
struct LmuTireWear {
    std::optional<double> fl;
    std::optional<double> fr;
    std::optional<double> rl;
    std::optional<double> rr;

    Json toJson() const;
    bool isEmpty() const { return !fl && !fr && !rl && !rr; }
    friend bool operator==(const LmuTireWear&, const LmuTireWear&) = default;
};

// One race of the local driver, as stored in the backend's journal_entries table.
// Its JSON object is both the upload body and the offline queue's payload.
struct LmuJournalRow {
    QString userId;
    KnDateTime sessionDate = KnDateTime::fromMicrosecondsSinceEpoch(0, true);
    QString lmuResultGuid;
    std::optional<QString> seriesName;
    std::optional<QString> trackName;
    std::optional<QString> carName;
    std::optional<QString> lmuClass;
    std::optional<QString> sessionType;
    std::optional<qint64> startPosition;
    std::optional<qint64> finishPosition;
    std::optional<qint64> incidents;
    std::optional<double> fastestLapSeconds;
    QList<LmuLap> laps;
    std::optional<LmuTireWear> finalTireWear;
    std::optional<QString> finishStatus;
    std::optional<QString> dnfReason;
    std::optional<qint64> totalLaps;
    std::optional<qint64> mostLapsCompleted;
    std::optional<qint64> pitstops;

    // Keys in the backend's order; absent values are left out, never null.
    Json toInsertJson() const;
};

// UTF-8 JSON text; invalid text is replaced rather than failing a write.
QByteArray jsonBytes(const Json& json);
std::string jsonUtf8(const QString& text);

} // namespace kn
