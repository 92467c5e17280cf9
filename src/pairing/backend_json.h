#pragma once

#include "dtos/lmu_journal_row.h"

#include <optional>

namespace kn {

// A JSON number as a whole number: a fraction is dropped, values beyond the
// 64-bit range are held at its ends. Absent for anything that is not a number.
std::optional<qint64> jsonInteger(const Json& value);

} // namespace kn
