#pragma once

#include <QString>

namespace kn {

// The session state. The order is binding: indices 2 to 4 (paired, offline,
// offlineBoot) are the usable group, and consumers test that range.
enum class AuthState { unknown, unpaired, paired, offline, offlineBoot, revoked };

// "AuthState.offlineBoot"
QString toString(AuthState state);

// True for paired, offline and offlineBoot: the pipeline may run.
inline bool isUsable(AuthState state) {
    const int index = int(state);
    return index >= int(AuthState::paired) && index <= int(AuthState::offlineBoot);
}

} // namespace kn
