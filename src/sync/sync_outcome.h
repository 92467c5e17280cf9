#pragma once

#include "sync/skip_reason.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <optional>
#include <variant>

namespace kn {

// The row reached the backend.
struct SyncedOutcome {
    std::optional<QString> track;
    std::optional<qint64> position;
    friend bool operator==(const SyncedOutcome&, const SyncedOutcome&) = default;
};

// The upload failed and the row waits in the offline queue.
struct QueuedOutcome {
    // The row's result GUID, so that its later upload from the queue can be told apart.
    std::optional<QString> resultGuid;
    friend bool operator==(const QueuedOutcome&, const QueuedOutcome&) = default;
};

// The file is not uploaded; `detail` carries the parser's message for parseError.
struct SkippedOutcome {
    SkipReason reason = SkipReason::unreadable;
    std::optional<QString> detail;
    friend bool operator==(const SkippedOutcome&, const SkippedOutcome&) = default;
};

// What became of one result file.
using SyncOutcome = std::variant<SyncedOutcome, QueuedOutcome, SkippedOutcome>;

// One handled result file, as the activity record keeps it.
struct ActivityEvent {
    QDateTime timestamp; // local time when it was recorded
    QString fileName;    // the result file's base name
    SyncOutcome outcome;
};

struct ScanProgress {
    qint64 done = 0;
    qint64 total = 0;
};

// The summary of one backfill scan.
struct ScanReport {
    QDateTime finishedAt;
    qint64 totalFiles = 0;
    qint64 synced = 0;
    qint64 queued = 0;
    QMap<SkipReason, qint64> skipCounts; // a reason that never occurred has no key

    qint64 skipped() const {
        qint64 sum = 0;
        for (qint64 count : skipCounts)
            sum += count;
        return sum;
    }
    // Skips that need no attention: already uploaded, or not a multiplayer race.
    bool allSkipsAreQuiet() const {
        for (auto it = skipCounts.cbegin(); it != skipCounts.cend(); ++it)
            if (it.key() != SkipReason::alreadySynced && it.key() != SkipReason::nonMultiplayer)
                return false;
        return true;
    }
};

} // namespace kn
