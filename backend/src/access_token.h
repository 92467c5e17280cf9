#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kn::backend {

// What a verified access token says about its bearer.
struct AccessClaims {
    QString userId;       // "sub"
    QString sessionId;    // "sid": the companion session
    qint64 expiresAt = 0; // "exp", seconds since the epoch
};

// Signed, expiring access tokens: JSON Web Tokens with HMAC-SHA256 (HS256), the
// form a hosted backend's REST layer accepts. The key never leaves this object.
class AccessTokenSigner {
public:
    // At least this many bytes of key.
    static constexpr qsizetype kMinKeyBytes = 32;

    explicit AccessTokenSigner(QByteArray key) : m_key(std::move(key)) {}

    QByteArray sign(const AccessClaims& claims, qint64 issuedAt) const;
    // The claims of a token this signer made, unexpired at `now`; absent for
    // anything else (another key, another algorithm, a changed byte, expired).
    std::optional<AccessClaims> verify(const QByteArray& token, qint64 now) const;

private:
    QByteArray m_key;
};

// True for the canonical text form of a UUID (lower or upper case hex).
bool isUuid(const QString& text);

} // namespace kn::backend
