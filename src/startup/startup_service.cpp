/*
 * Turns the native side's answers about launch at sign-in into CompanionAutostartState values.
 * Both public calls go through one helper that sends a named method and its arguments over the
 * channel, awaits the answer string and maps it. A null channel or a StartupChannelError gives
 * unsupported; any other exception reaches the awaiting caller.
 */
#include "startup/startup_service.h"

#include "platform/startup_channel.h"

namespace kn {

QString toString(CompanionAutostartState state) {
    switch (state) {
    case CompanionAutostartState::enabled:
        return QStringLiteral("CompanionAutostartState.enabled");
    case CompanionAutostartState::disabled:
        return QStringLiteral("CompanionAutostartState.disabled");
    case CompanionAutostartState::lockedDisabled:
        return QStringLiteral("CompanionAutostartState.lockedDisabled");
    case CompanionAutostartState::unsupported:
        // unsupported breaks out instead of returning, so it and any value outside the named cases
        // share the final return.
        break;
    }
    return QStringLiteral("CompanionAutostartState.unsupported");
}

CompanionAutostartState autostartStateFromAnswer(const std::optional<QString>& answer) {
    if (!answer)
        return CompanionAutostartState::unsupported;
    if (*answer == QLatin1String("enabled"))
        return CompanionAutostartState::enabled;
    if (*answer == QLatin1String("disabled"))
        return CompanionAutostartState::disabled;
    if (*answer == QLatin1String("locked_disabled"))
        return CompanionAutostartState::lockedDisabled;
    return CompanionAutostartState::unsupported;
}

namespace {

// Parameters are taken by value so the coroutine frame owns them across the co_await; references
// could dangle once the caller returns.
QCoro::Task<CompanionAutostartState> call(StartupChannel* channel, QString method, QVariantMap arguments) {
    if (!channel)
        co_return CompanionAutostartState::unsupported;
    std::optional<QString> answer;
    try {
        answer = co_await channel->invokeMethod(std::move(method), std::move(arguments));
    } catch (const StartupChannelError&) {
        co_return CompanionAutostartState::unsupported;
    }
    co_return autostartStateFromAnswer(answer);
}

} // namespace

QCoro::Task<CompanionAutostartState> StartupService::getState() {
    return call(m_channel, QStringLiteral("getState"), {});
}

QCoro::Task<CompanionAutostartState> StartupService::setEnabled(bool enabled) {
    return call(m_channel, QStringLiteral("setEnabled"), {{QStringLiteral("enabled"), enabled}});
}

} // namespace kn
