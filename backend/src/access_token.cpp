/*
 * Creates and checks HS256 JSON Web Tokens for the companion's access claims, keyed by the
 * signer's m_key. sign serializes a fixed header and a payload built from AccessClaims,
 * base64url-encodes both, and appends their HMAC-SHA256. verify reverses this in a strict order:
 * three non-empty parts, then a constant-time signature match, and only then the decoded header's
 * algorithm, an unexpired integer "exp", UUID-shaped "sub" and "sid", and the role
 * "authenticated". The anonymous helpers are shared by both paths, so encoding and decoding always
 * use the same base64url alphabet without padding.
 */
#include "access_token.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace kn::backend {

namespace {

using Json = nlohmann::ordered_json;

// URL-safe alphabet with no '=' padding, used on both sides, so a padded part fails to decode and
// the token is rejected.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray encode(const QByteArray& bytes) {
    return bytes.toBase64(kBase64Url);
}

std::optional<QByteArray> decode(const QByteArray& text) {
    // AbortOnBase64DecodingErrors makes any stray character fail the whole decode instead of being
    // skipped.
    auto decoded = QByteArray::fromBase64Encoding(text, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<Json> decodeObject(const QByteArray& part) {
    const std::optional<QByteArray> bytes = decode(part);
    if (!bytes)
        return std::nullopt;
    // Parsed without exceptions: bad JSON yields a discarded value, which fails is_object, so
    // malformed parts give nullopt rather than throwing.
    Json value = Json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

// Compares without stopping at the first difference, so that the time taken
// tells nothing about how much of a forged signature was right.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // Only the length can end the comparison early; both inputs here are 32-byte HMAC outputs once
    // decoding succeeds.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Missing or non-string members read as an empty QString, which then fails isUuid or the role
// comparison in verify.
QString text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

// Anchored 8-4-4-4-12 hex groups; braces, surrounding spaces or a missing hyphen fail.
bool isUuid(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(text).hasMatch();
}

// ordered_json keeps insertion order, so the same claims and issuedAt always produce the same
// bytes and the same token.
QByteArray AccessTokenSigner::sign(const AccessClaims& claims, qint64 issuedAt) const {
    Json header = Json::object();
    header["alg"] = "HS256";
    header["typ"] = "JWT";
    Json payload = Json::object();
    payload["sub"] = claims.userId.toStdString();
    payload["sid"] = claims.sessionId.toStdString();
    payload["role"] = "authenticated";
    payload["aud"] = "authenticated";
    payload["iat"] = issuedAt;
    payload["exp"] = claims.expiresAt;
    const QByteArray signingInput = encode(QByteArray::fromStdString(header.dump())) + '.' +
                                    encode(QByteArray::fromStdString(payload.dump()));
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, m_key, QCryptographicHash::Sha256);
    return signingInput + '.' + encode(signature);
}

std::optional<AccessClaims> AccessTokenSigner::verify(const QByteArray& token, qint64 now) const {
    // Exactly three non-empty dot-separated parts; "a.b" or "a..c" is rejected before any hashing.
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty())
        return std::nullopt;
    const QByteArray signingInput = parts[0] + '.' + parts[1];
    const std::optional<QByteArray> signature = decode(parts[2]);
    const QByteArray expected =
        QMessageAuthenticationCode::hash(signingInput, m_key, QCryptographicHash::Sha256);
    // A signature that does not decode and one that differs are rejected alike.
    if (!signature || !sameBytes(*signature, expected))
        return std::nullopt;
    // Only after the signature holds: the header must name the one algorithm used
    // here, so that no token can ask for another ("none") on its own say-so.
    const std::optional<Json> header = decodeObject(parts[0]);
    const std::optional<Json> payload = decodeObject(parts[1]);
    if (!header || !payload || text(*header, "alg") != QLatin1String("HS256"))
        return std::nullopt;
    const auto exp = payload->find("exp");
    // Strictly after now: a token with exp equal to now is already expired.
    if (exp == payload->end() || !exp->is_number_integer() || exp->get<qint64>() <= now)
        return std::nullopt;
    AccessClaims claims;
    claims.userId = text(*payload, "sub");
    claims.sessionId = text(*payload, "sid");
    claims.expiresAt = exp->get<qint64>();
    // Identity checks come last, so a correctly signed token with a non-UUID subject still yields
    // nothing.
    if (!isUuid(claims.userId) || !isUuid(claims.sessionId) ||
        text(*payload, "role") != QLatin1String("authenticated"))
        return std::nullopt;
    return claims;
}

} // namespace kn::backend
