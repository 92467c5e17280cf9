#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>

namespace kn {

// The backend's base URL may not carry credentials (plain http to a host that
// is not this machine, or not an http(s) address at all).
class BackendAddressException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the backend lives and the publishable key that every call presents.
struct BackendSettings {
    QString baseUrl;
    QString publishableKey;

    // The values the program was built with (build_config.h).
    static BackendSettings fromBuildConfig();

    // Why the base URL must not be used, or absent when it may: it must be
    // https, or http to a loopback host, so that no token crosses a network in
    // the clear.
    std::optional<QString> baseUrlProblem() const;

    // The base URL followed by `pathAndQuery` ("/rest/v1/...?..."), which is
    // already percent-encoded. Throws BackendAddressException when the base URL
    // has a problem.
    QUrl endpoint(const QString& pathAndQuery) const;
};

} // namespace kn
