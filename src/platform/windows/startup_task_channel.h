#pragma once

#include "platform/startup_channel.h"

#include <QString>
#include <chrono>

namespace kn {

// Launch at sign-in for a Store (MSIX) install: the package's startup task.
// The WinRT calls run on a worker thread, so the window never waits on them.
// Enabled, Disabled and DisabledByUser answer "enabled", "disabled" and
// "locked_disabled"; a state set by policy answers nothing (an administrator
// decides, so the switch is not offered); a failed call is a StartupChannelError.
class StartupTaskChannel final : public StartupChannel {
public:
    explicit StartupTaskChannel(QString taskId);

    QCoro::Task<std::optional<QString>> invokeMethod(QString method, QVariantMap arguments) override;

private:
    QString m_taskId;
};

} // namespace kn
