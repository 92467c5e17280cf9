#pragma once

#include "dtos/lmu_journal_row.h"

#include <optional>

namespace kn {

// Rebuilds the row of a queued upload body. Absent when the payload cannot be
// a row: a required key missing, a date that does not parse, or a value of the
// wrong kind; such an entry must be set aside, never uploaded as a wrong row.
std::optional<LmuJournalRow> _rehydrate(const Json& payload);
QList<LmuLap> _rehydrateLaps(const Json& value);
std::optional<LmuTireWear> _rehydrateTireWear(const Json& value);

} // namespace kn
