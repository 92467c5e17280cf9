#pragma once

#include "platform/startup_channel.h"

#include <QString>

namespace kn {

// Launch at sign-in for a side-loaded install: the current user's Run value,
// with the user's switch-off in Windows Settings answered as "locked_disabled".
// A registry that cannot be read or written is a StartupChannelError.
class RunKeyStartupChannel final : public StartupChannel {
public:
    // `executablePath` with native separators: what the Run value starts.
    explicit RunKeyStartupChannel(QString executablePath);

    QCoro::Task<std::optional<QString>> invokeMethod(QString method, QVariantMap arguments) override;

private:
    QString m_executablePath;
};

} // namespace kn
