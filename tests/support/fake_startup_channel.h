#pragma once

#include "platform/startup_channel.h"

#include <QStringList>
#include <optional>

namespace kn::test {

// The native side of the launch at sign-in as a test scripts it: each method
// answers its field; `error` makes every call report a native error.
class FakeStartupChannel final : public StartupChannel {
public:
    std::optional<QString> stateAnswer = QStringLiteral("disabled");
    std::optional<QString> setAnswer; // absent: the state the request asked for
    bool error = false;
    QStringList calls; // "getState", "setEnabled(true)", ...

    QCoro::Task<std::optional<QString>> invokeMethod(QString method, QVariantMap arguments) override {
        const bool enable = arguments.value(QStringLiteral("enabled")).toBool();
        calls << (method == QLatin1String("setEnabled")
                      ? QStringLiteral("setEnabled(%1)")
                            .arg(enable ? QStringLiteral("true") : QStringLiteral("false"))
                      : method);
        if (error)
            throw StartupChannelError("the native side failed");
        if (method == QLatin1String("getState"))
            co_return stateAnswer;
        const QString answer =
            setAnswer.value_or(enable ? QStringLiteral("enabled") : QStringLiteral("disabled"));
        stateAnswer = answer;
        co_return answer;
    }
};

} // namespace kn::test
