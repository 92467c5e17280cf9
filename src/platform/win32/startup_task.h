#pragma once

#include <chrono>
#include <string>

namespace kn::win32 {

// Launch at sign-in for a Store (MSIX) install: the package's startup task,
// declared in its manifest (kStartupTaskId) and switched through
// Windows.ApplicationModel.StartupTask. Windows keeps the user's switch-off
// from Settings or Task Manager as DisabledByUser, which only the user can undo.
enum class StartupTaskStatus {
    enabled,
    disabled,       // this program may enable it
    disabledByUser, // only the user can enable it again, in Windows Settings
    setByPolicy,    // an administrator decides; neither the user nor this program can change it
    failed,         // no package identity, no startup task support, or a call failed
};

struct StartupTaskResult {
    StartupTaskStatus status = StartupTaskStatus::failed;
    long error = 0;        // the HRESULT when failed
    const char* step = ""; // the call that failed, for a log line
};

// The documented StartupTaskState values (Disabled 0, DisabledByUser 1,
// Enabled 2, DisabledByPolicy 3, EnabledByPolicy 4) as a status; any other
// value, from a later Windows, is failed.
StartupTaskStatus startupTaskStatusOf(int startupTaskState);

// How long one asynchronous call of the startup task may take. They finish in
// milliseconds; the bound keeps a stuck system from holding the caller forever.
inline constexpr std::chrono::milliseconds kStartupTaskTimeout{10'000};

// Reads the task's state; with `change`, first enables (RequestEnableAsync,
// which leaves a user's switch-off alone) or disables it, then answers the
// state after the change. Blocks for up to about twice `timeout`: call it off
// the user interface thread. Without a package identity it answers failed
// with APPMODEL_ERROR_NO_PACKAGE and touches nothing.
enum class StartupTaskChange { none, enable, disable };
StartupTaskResult runStartupTask(const std::wstring& taskId, StartupTaskChange change,
                                 std::chrono::milliseconds timeout = kStartupTaskTimeout);

// runStartupTask without the package identity check, for tests of the plumbing
// on systems without one.
StartupTaskResult runStartupTaskUnchecked(const std::wstring& taskId, StartupTaskChange change,
                                          std::chrono::milliseconds timeout);

} // namespace kn::win32
