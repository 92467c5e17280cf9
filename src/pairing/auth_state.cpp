/*
 * Gives each AuthState its text through enumText, qualified by the type name.
 */
#include "pairing/auth_state.h"

#include "util/enum_text.h"

namespace kn {

QString toString(AuthState state) {
    switch (state) {
    case AuthState::unknown:
        return enumText("AuthState", "unknown");
    case AuthState::unpaired:
        return enumText("AuthState", "unpaired");
    case AuthState::paired:
        return enumText("AuthState", "paired");
    case AuthState::offline:
        return enumText("AuthState", "offline");
    case AuthState::offlineBoot:
        return enumText("AuthState", "offlineBoot");
    // revoked leaves the switch and shares the final return, which also answers any value outside
    // the enum, so every path yields text.
    case AuthState::revoked:
        break;
    }
    return enumText("AuthState", "revoked");
}

} // namespace kn
