/*
 * Reads the system wall clock and converts it to whole microseconds since the epoch for
 * KnDateTime.
 */
#include "platform/clock.h"

namespace kn {

KnDateTime SystemClock::now() const {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return KnDateTime::fromMicrosecondsSinceEpoch(
        std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count(), false);
}

} // namespace kn
