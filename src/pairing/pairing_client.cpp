/*
 * Sends the two backend calls that run without a session and turns their answers into tokens or
 * PairingException values. redeem and refresh each build a one-member JSON body and pass it to
 * _post, which adds the publishable-key headers and maps an address error or a transport failure
 * to kind network. The HTTP status then picks an exception kind. A 200 body goes to _parseTokens,
 * which checks the members and derives expiresAt from the clock and expires_in.
 */
#include "pairing/pairing_client.h"

#include "pairing/backend_json.h"
#include "util/enum_text.h"
#include "util/json_reader.h"
#include "util/shared_task.h"

#include <QPointer>

namespace kn {

namespace {

// Lifetime used when the answer gives none, in seconds.
constexpr qint64 kDefaultLifetimeSeconds = 3600;
// Lifetimes are held within a century so that the expiry stays representable.
constexpr qint64 kLongestLifetimeSeconds = 100LL * 366 * 24 * 3600;

// Every rejection in _parseTokens uses this one message, so the text never tells which member
// failed.
const QString kMalformed = QStringLiteral("Malformed response.");
const QString kRedeemPath = QStringLiteral("/functions/v1/redeem_pairing_code");
const QString kRefreshPath = QStringLiteral("/functions/v1/refresh_companion_session");
const QString kPairingUnreachable = QStringLiteral("Could not reach the pairing service.");
const QString kRefreshUnreachable = QStringLiteral("Could not reach the refresh service.");

} // namespace

// The test is strictly later. With a margin of 86,400 s, a token expiring tomorrow at 09:00 counts
// as expiring when now is 10:00 today. It does not count when the horizon lands exactly on
// expiresAt.
bool CompanionSessionTokens::isExpiringWithin(std::chrono::seconds margin, const Clock& clock) const {
    const KnDateTime horizon = addDuration(clock.now(), margin);
    return horizon.microsecondsSinceEpoch() > expiresAt.microsecondsSinceEpoch();
}

QString toString(PairingErrorKind kind) {
    switch (kind) {
    case PairingErrorKind::invalidCode:
        return enumText("PairingErrorKind", "invalidCode");
    case PairingErrorKind::rateLimited:
        return enumText("PairingErrorKind", "rateLimited");
    case PairingErrorKind::revoked:
        return enumText("PairingErrorKind", "revoked");
    case PairingErrorKind::network:
        return enumText("PairingErrorKind", "network");
    case PairingErrorKind::unknown:
        break;
    }
    return enumText("PairingErrorKind", "unknown");
}

// what() must return a pointer that outlives the call, so the UTF-8 text is built once here and
// held in m_what.
PairingException::PairingException(PairingErrorKind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(toString().toUtf8()) {}

QString PairingException::toString() const {
    return QStringLiteral("PairingException(") + kn::toString(m_kind) + QStringLiteral("): ") + m_message;
}

PairingClient::PairingClient(HttpClient& http, BackendSettings settings, const Clock& clock, QObject* parent)
    : QObject(parent), m_http(http), m_settings(std::move(settings)), m_clock(clock) {}

// The publishable key fills both the apikey header and the bearer header; these calls carry no
// user session.
HttpHeaders PairingClient::_baseHeaders() const {
    const QByteArray key = m_settings.publishableKey.toUtf8();
    return {{"apikey", key},
            {"Authorization", "Bearer " + key},
            {"Content-Type", "application/json"},
            {"Accept", "application/json"}};
}

QCoro::Task<HttpResponse> PairingClient::_post(QString path, Json body, QString unreachable) {
    HttpRequest request;
    request.method = "POST";
    try {
        request.url = m_settings.endpoint(path);
    } catch (const BackendAddressException& e) {
        // Refused before anything is sent; the reason is more use than "could not reach".
        throw PairingException(PairingErrorKind::network, QString::fromUtf8(e.what()));
    }
    request.headers = _baseHeaders();
    request.body = jsonBytes(body);
    // Only transport failures are translated here. Every HTTP status, errors included, comes back
    // as a response for the caller to map.
    try {
        co_return co_await m_http.send(std::move(request));
    } catch (const HttpTransportException&) {
        throw PairingException(PairingErrorKind::network, unreachable);
    }
}

QCoro::Task<CompanionSessionTokens> PairingClient::redeem(QString code) {
    // The client may be destroyed while the request is pending. throwIfDestroyed checks the
    // QPointer after the await, before any member is read.
    QPointer<PairingClient> self(this);
    Json body = Json::object();
    body["code"] = jsonUtf8(code);
    const HttpResponse response = co_await _post(kRedeemPath, std::move(body), kPairingUnreachable);
    throwIfDestroyed(self);
    switch (response.status) {
    case 200:
        co_return _parseTokens(response.body);
    // For redeem, a 401 means the code was refused. For refresh, the same status gives the kind
    // revoked.
    case 401:
        throw PairingException(PairingErrorKind::invalidCode, QStringLiteral("Invalid or expired code."));
    case 429:
        throw PairingException(PairingErrorKind::rateLimited,
                               QStringLiteral("Too many attempts. Try again in a few minutes."));
    default:
        throw PairingException(PairingErrorKind::unknown,
                               QStringLiteral("Pairing service returned %1.").arg(response.status));
    }
}

QCoro::Task<CompanionSessionTokens> PairingClient::refresh(QString refreshToken) {
    QPointer<PairingClient> self(this);
    Json body = Json::object();
    body["refresh_token"] = jsonUtf8(refreshToken);
    const HttpResponse response = co_await _post(kRefreshPath, std::move(body), kRefreshUnreachable);
    throwIfDestroyed(self);
    switch (response.status) {
    case 401:
        throw PairingException(PairingErrorKind::revoked,
                               QStringLiteral("Session revoked — pair again from the phone."));
    case 200:
        co_return _parseTokens(response.body);
    default:
        throw PairingException(PairingErrorKind::unknown,
                               QStringLiteral("Refresh returned %1.").arg(response.status));
    }
}

CompanionSessionTokens PairingClient::_parseTokens(const QByteArray& body) const {
    const std::optional<Json> decoded = tryReadJson(body);
    if (!decoded || !decoded->is_object())
        throw PairingException(PairingErrorKind::unknown, kMalformed);
    const Json& document = *decoded;

    // A member that is missing or null is absent; any other non-text value is malformed.
    const auto text = [&](const char* name) -> std::optional<QString> {
        const auto it = document.find(name);
        if (it == document.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string())
            throw PairingException(PairingErrorKind::unknown, kMalformed);
        return QString::fromStdString(it->get<std::string>());
    };
    const std::optional<QString> access = text("access_token");
    const std::optional<QString> refresh = text("refresh_token");
    const std::optional<QString> user = text("user_id");
    // refresh_token alone may be absent; the tokens then carry no refreshCredential.
    if (!access || !user)
        throw PairingException(PairingErrorKind::unknown, kMalformed);

    qint64 lifetime = kDefaultLifetimeSeconds;
    if (const auto it = document.find("expires_in"); it != document.end())
        lifetime = jsonInteger(*it).value_or(kDefaultLifetimeSeconds);
    // The cap is 3,162,240,000 seconds, so even a huge expires_in keeps the expiry representable.
    // Negative values survive within the cap and yield an expiry in the past.
    lifetime = std::clamp(lifetime, -kLongestLifetimeSeconds, kLongestLifetimeSeconds);

    // The lifetime counts from the clock at parse time, after the answer arrived, not from when
    // the request was sent.
    return CompanionSessionTokens{*access, refresh, *user,
                                  addDuration(m_clock.now(), std::chrono::seconds(lifetime))};
}

} // namespace kn
