/*
 * Maps each SkipReason to its value name, plainly for JSON keys and through enumText for log
 * lines. Both forms share one switch, so they always use the same name.
 */
#include "sync/skip_reason.h"

#include "util/enum_text.h"

namespace kn {

namespace {

const char* name(SkipReason reason) {
    switch (reason) {
    case SkipReason::nonMultiplayer:
        return "nonMultiplayer";
    case SkipReason::driverNameMismatch:
        return "driverNameMismatch";
    case SkipReason::parseError:
        return "parseError";
    case SkipReason::tooLarge:
        return "tooLarge";
    case SkipReason::alreadySynced:
        return "alreadySynced";
    case SkipReason::authNotReady:
        return "authNotReady";
    case SkipReason::noPlayerName:
        return "noPlayerName";
    case SkipReason::unreadable:
        return "unreadable";
    case SkipReason::notStored:
        return "notStored";
    }
    // A value outside the enum, such as one cast from an integer, falls out of the switch and is
    // named "unknown".
    return "unknown";
}

} // namespace

QString toString(SkipReason reason) {
    return QString::fromLatin1(name(reason));
}

QString toEnumText(SkipReason reason) {
    return enumText("SkipReason", name(reason));
}

} // namespace kn
