/*
 * Decides and changes whether this executable starts at sign-in through a value in the Run key,
 * without overriding a switch-off the user made in Windows. readSignInLaunch checks the
 * StartupApproved value first, then compares the Run value with the command from
 * signInLaunchCommand. setSignInLaunch reads that state, writes or deletes only the Run value, and
 * reads the state again for its answer.
 */
#include "platform/win32/sign_in_launch.h"

namespace kn::win32 {

namespace {

// The user's switch: absent (never touched) counts as on; otherwise the first
// byte is 2 or 6 when on and 3 or 7 when off, so an odd byte means off.
RegistryRead<bool> switchedOffByUser(HKEY root, const std::wstring& valueName) {
    const RegistryRead<std::vector<unsigned char>> approved =
        readBinaryValue(root, kStartupApprovedRunKey, valueName);
    // An absent approval value means the user never switched the entry off.
    if (approved.missing())
        return {false, 0};
    if (approved.error == ERROR_UNSUPPORTED_TYPE)
        return {false, 0}; // not written by Windows; it ignores such a value too
    if (!approved.value)
        return {std::nullopt, approved.error};
    // For example, a first byte of 3 gives 3 & 1 = 1, so off; 2 gives on. Empty data counts as on.
    return {!approved.value->empty() && ((*approved.value)[0] & 1) != 0, 0};
}

} // namespace

std::wstring signInLaunchCommand(const std::wstring& executablePath) {
    // C:\App\kn.exe becomes "C:\App\kn.exe" --startup, with the quotes in the data.
    return L"\"" + executablePath + L"\" --startup";
}

SignInLaunch readSignInLaunch(HKEY root, const std::wstring& valueName, const std::wstring& executablePath) {
    const RegistryRead<bool> off = switchedOffByUser(root, valueName);
    if (!off.value)
        return {SignInLaunchState::unknown, off.error};
    if (*off.value)
        return {SignInLaunchState::lockedDisabled, 0};
    const RegistryRead<std::wstring> run = readStringValue(root, kRunKey, valueName);
    // A Run value of a non-string type cannot be this program's command, so it counts as disabled
    // rather than unknown.
    if (run.missing() || run.error == ERROR_UNSUPPORTED_TYPE)
        return {SignInLaunchState::disabled, 0};
    if (!run.value)
        return {SignInLaunchState::unknown, run.error};
    const std::wstring expected = signInLaunchCommand(executablePath);
    // Paths on Windows ignore letter case.
    const bool ours = CompareStringOrdinal(run.value->c_str(), int(run.value->size()), expected.c_str(),
                                           int(expected.size()), TRUE) == CSTR_EQUAL;
    return {ours ? SignInLaunchState::enabled : SignInLaunchState::disabled, 0};
}

SignInLaunch setSignInLaunch(HKEY root, const std::wstring& valueName, const std::wstring& executablePath,
                             bool enabled) {
    const SignInLaunch before = readSignInLaunch(root, valueName, executablePath);
    // The locked and unreadable cases return the earlier answer unchanged without touching the
    // registry.
    if (before.state == SignInLaunchState::lockedDisabled && enabled)
        return before;
    if (before.state == SignInLaunchState::unknown)
        return before;
    const unsigned long error =
        enabled ? writeStringValue(root, kRunKey, valueName, signInLaunchCommand(executablePath))
                : deleteValue(root, kRunKey, valueName);
    SignInLaunch after = readSignInLaunch(root, valueName, executablePath);
    // The write's error is kept only when the read-back succeeded, so a read-back error is the one
    // reported.
    if (error != 0 && after.error == 0)
        after.error = error;
    return after;
}

} // namespace kn::win32
