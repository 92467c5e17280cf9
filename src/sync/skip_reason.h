#pragma once

#include <QString>
#include <array>

namespace kn {

// Why a result file is not uploaded. The order is binding: summaries and
// reports list the reasons in it.
enum class SkipReason {
    nonMultiplayer,     // the race is not a multiplayer session
    driverNameMismatch, // the configured driver is not among the race's drivers
    parseError,         // the parser rejected the file; its message is the detail
    tooLarge,           // larger than 52,428,800 bytes
    alreadySynced,      // the result GUID was handled before
    authNotReady,       // no usable session or user id
    noPlayerName,       // no LMU driver name is known yet
    unreadable,         // the file's size or bytes cannot be read
    notStored,          // the upload failed and the row could not be queued either (disk full)
};

inline constexpr std::array<SkipReason, 9> kSkipReasons = {
    SkipReason::nonMultiplayer, SkipReason::driverNameMismatch, SkipReason::parseError,
    SkipReason::tooLarge,       SkipReason::alreadySynced,      SkipReason::authNotReady,
    SkipReason::noPlayerName,   SkipReason::unreadable,         SkipReason::notStored};

// The value's name, as JSON keys use it: "nonMultiplayer".
QString toString(SkipReason reason);

// The form of log lines: "SkipReason.nonMultiplayer".
QString toEnumText(SkipReason reason);

} // namespace kn
