/*
 * Builds the backend settings from build-time constants and checks the base URL before any
 * endpoint is formed. endpoint first asks baseUrlProblem and throws on any refusal, so no QUrl is
 * ever built from a refused base; a base that passes gets its trailing slashes stripped and the
 * path appended.
 */
#include "platform/backend_settings.h"

#include "build_config.h"

#include <QHostAddress>

namespace kn {

BackendSettings BackendSettings::fromBuildConfig() {
    return {QStringLiteral(KN_BACKEND_BASE_URL), QStringLiteral(KN_PUBLISHABLE_KEY)};
}

namespace {

// Only "localhost" and literal loopback IP addresses count: a host name that is not an address
// gives a null QHostAddress and is refused.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

std::optional<QString> BackendSettings::baseUrlProblem() const {
    const QUrl url(baseUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Shown without any user name or password the address may hold.
    const QString shown = url.toString(QUrl::RemoveUserInfo);
    // Any scheme but https or http, an unparsable URL or an empty host is refused first; http is
    // checked next, so https passes for every host.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return QStringLiteral("backend base URL \"%1\" is not an https address").arg(shown);
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        return QStringLiteral("backend base URL \"%1\" uses plain http to a host that is not this machine; "
                              "only https may carry credentials there")
            .arg(shown);
    return std::nullopt;
}

QUrl BackendSettings::endpoint(const QString& pathAndQuery) const {
    if (const auto problem = baseUrlProblem())
        throw BackendAddressException(problem->toStdString());
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + pathAndQuery, QUrl::StrictMode);
}

} // namespace kn
