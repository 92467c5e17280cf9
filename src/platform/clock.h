#pragma once

#include "util/date_time.h"

#include <chrono>

namespace kn {

// The source of "now". Components take it at construction so that tests can
// move time on without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    // The current moment as local time, with microseconds.
    virtual KnDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    KnDateTime now() const override;
};

// `time` moved by `duration` (negative durations move it back).
inline KnDateTime addDuration(const KnDateTime& time, std::chrono::microseconds duration) {
    return KnDateTime::fromMicrosecondsSinceEpoch(time.microsecondsSinceEpoch() + duration.count(),
                                                  time.isUtc());
}

} // namespace kn
