/*
 * Turns a parsed JSON number into a qint64, clamping at the ends of the range rather than
 * wrapping.
 */
#include "pairing/backend_json.h"

#include <cmath>
#include <limits>

namespace kn {

std::optional<qint64> jsonInteger(const Json& value) {
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    // Unsigned values above the signed maximum clamp to it instead of turning negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<quint64>();
        return number > quint64(highest) ? highest : qint64(number);
    }
    if (value.is_number_float()) {
        // Truncation goes toward zero, so -2.9 gives -2; infinities pass on to the range tests
        // below and clamp.
        const double number = std::trunc(value.get<double>());
        if (std::isnan(number))
            return std::nullopt;
        // 2^63 is the first double beyond the range; casting it would be undefined.
        if (number >= 9223372036854775808.0)
            return highest;
        // -2^63 is exactly representable as a double, so anything above it casts without trouble.
        if (number <= double(lowest))
            return lowest;
        return qint64(number);
    }
    return std::nullopt;
}

} // namespace kn
