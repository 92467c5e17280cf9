#pragma once

#include "sync/sync_outcome.h"

#include <QMap>

namespace kn::test {

// A scan report finished on 13 Dec 2025 at 23:46 local time.
inline ScanReport report(qint64 total, qint64 synced, qint64 queued = 0,
                         QMap<SkipReason, qint64> skips = {}) {
    return ScanReport{.finishedAt = QDateTime(QDate(2025, 12, 13), QTime(23, 46)),
                      .totalFiles = total,
                      .synced = synced,
                      .queued = queued,
                      .skipCounts = std::move(skips)};
}

} // namespace kn::test
