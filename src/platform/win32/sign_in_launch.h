#pragma once

#include "platform/win32/registry_values.h"

#include <string>

namespace kn::win32 {

// Launch at sign-in for a side-loaded install: a value in the current user's
// Run key. Windows Settings and Task Manager switch such an entry off by
// writing a value of the same name under StartupApproved\Run whose first byte
// is odd; only the user may switch it back on there, so that value is read and
// never written.
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kStartupApprovedRunKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// The Run value's name.
inline constexpr wchar_t kRunValueName[] = L"KerbNote Companion";
// The TaskId of the package manifest's windows.startupTask extension (MSIX installs).
inline constexpr wchar_t kStartupTaskId[] = L"KerbNoteCompanionStartup";

enum class SignInLaunchState {
    enabled,        // the Run value starts this executable
    disabled,       // no Run value for this executable; this program may add one
    lockedDisabled, // switched off by the user in Windows; only the user can switch it on
    unknown,        // the registry could not be read
};

struct SignInLaunch {
    SignInLaunchState state = SignInLaunchState::unknown;
    unsigned long error = 0; // the registry's error when unknown or when a change failed
};

// The Run value's data for an executable: its quoted path and "--startup", so
// that the program starts hidden in the tray.
std::wstring signInLaunchCommand(const std::wstring& executablePath);

// `root` is HKEY_CURRENT_USER but for tests. A Run value naming another
// executable (an older install's folder) counts as disabled: it would not
// start this program.
SignInLaunch readSignInLaunch(HKEY root, const std::wstring& valueName, const std::wstring& executablePath);

// Writes (enabled) or deletes (disabled) the Run value, then reads the state
// back. A user's switch-off is left alone: enabling then answers lockedDisabled
// without writing anything. A failed write keeps its error in the answer.
SignInLaunch setSignInLaunch(HKEY root, const std::wstring& valueName, const std::wstring& executablePath,
                             bool enabled);

} // namespace kn::win32
