#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kn {

// The native side of "launch at sign-in": answers the methods "getState" and
// "setEnabled" (argument "enabled" -> bool) with one of the answer strings
// "enabled", "disabled" or "locked_disabled", or with something else when the
// state cannot be read or changed here.
class StartupChannel {
public:
    virtual ~StartupChannel() = default;
    // Throws StartupChannelError when the native side reports an error for the call.
    virtual QCoro::Task<std::optional<QString>> invokeMethod(QString method, QVariantMap arguments) = 0;
};

// The native side reported an error for a call (a registry or file it could not change).
class StartupChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The native side for this system: an XDG autostart entry on Linux; on Windows
// the package's startup task for a Store (MSIX) install and the Run key for a
// side-loaded one. Null where launch at sign-in is not supported.
std::unique_ptr<StartupChannel> createStartupChannel(bool isMsix);

} // namespace kn
