/*
 * Serves the startup channel's "getState" and "setEnabled" calls from the current user's Run
 * value. The calls run synchronously on the caller's thread. Each registry result passes through
 * answerOrThrow, which maps a state to "enabled", "disabled" or "locked_disabled", or logs and
 * throws StartupChannelError. An unknown method or a malformed argument answers nothing.
 */
#include "platform/windows/run_key_startup_channel.h"

#include "platform/win32/sign_in_launch.h"
#include "platform/win32/win32_error.h"
#include "util/logging.h"

namespace kn {

namespace {

// The unknown state has no answer and yields an empty string; answerOrThrow throws before it can
// reach this case.
QString answerFor(win32::SignInLaunchState state) {
    switch (state) {
    case win32::SignInLaunchState::enabled:
        return QStringLiteral("enabled");
    case win32::SignInLaunchState::disabled:
        return QStringLiteral("disabled");
    case win32::SignInLaunchState::lockedDisabled:
        return QStringLiteral("locked_disabled");
    case win32::SignInLaunchState::unknown:
        break;
    }
    return {};
}

// The registry's answer, or a StartupChannelError naming its error.
QString answerOrThrow(const win32::SignInLaunch& launch, const QString& what) {
    // Either signal is enough: an unknown state throws even when the error code is zero, and a
    // non-zero code throws whatever state came back.
    if (launch.state == win32::SignInLaunchState::unknown || launch.error != 0) {
        const QString message = QStringLiteral("cannot %1 the Run value: %2")
                                    .arg(what, QString::fromStdWString(win32::systemErrorText(launch.error)));
        logLine(lcAgent, QStringLiteral("autostart: ") + message);
        throw StartupChannelError(message.toStdString());
    }
    return answerFor(launch.state);
}

} // namespace

RunKeyStartupChannel::RunKeyStartupChannel(QString executablePath)
    : m_executablePath(std::move(executablePath)) {}

QCoro::Task<std::optional<QString>> RunKeyStartupChannel::invokeMethod(QString method,
                                                                       QVariantMap arguments) {
    // A few registry calls: quick enough for the caller's thread.
    const std::wstring executable = m_executablePath.toStdWString();
    // `what` names the action in the thrown message, e.g. "cannot read the Run value: <system
    // text>".
    if (method == QLatin1String("getState"))
        co_return answerOrThrow(win32::readSignInLaunch(HKEY_CURRENT_USER, win32::kRunValueName, executable),
                                QStringLiteral("read"));
    if (method == QLatin1String("setEnabled")) {
        const QVariant enabled = arguments.value(QStringLiteral("enabled"));
        // Only a real bool is accepted; an int 1 or the string "true" answers nothing instead of
        // changing the registry.
        if (enabled.typeId() != QMetaType::Bool)
            co_return std::nullopt;
        // The answer is the state after the write, so a value the user switched off in Settings
        // can come back as "locked_disabled".
        co_return answerOrThrow(
            win32::setSignInLaunch(HKEY_CURRENT_USER, win32::kRunValueName, executable, enabled.toBool()),
            QStringLiteral("change"));
    }
    co_return std::nullopt;
}

} // namespace kn
