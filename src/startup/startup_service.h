#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace kn {

class StartupChannel;

// Whether the companion launches when the user signs in.
enum class CompanionAutostartState { enabled, disabled, lockedDisabled, unsupported };

// "CompanionAutostartState.enabled", ...
QString toString(CompanionAutostartState state);

// The answer string of the native side as a state: anything but the three known
// strings (exact case), including no answer, is unsupported.
CompanionAutostartState autostartStateFromAnswer(const std::optional<QString>& answer);

// Reads and changes the launch at sign-in through the native side. Holds no state.
// A native error or a missing native side (null channel) gives unsupported; any
// other failure propagates.
class StartupService {
public:
    explicit StartupService(StartupChannel* channel) : m_channel(channel) {}

    QCoro::Task<CompanionAutostartState> getState();
    // The state after the change.
    QCoro::Task<CompanionAutostartState> setEnabled(bool enabled);

private:
    StartupChannel* m_channel;
};

} // namespace kn
