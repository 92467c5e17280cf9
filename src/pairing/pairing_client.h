#pragma once

#include "dtos/lmu_journal_row.h"
#include "platform/backend_settings.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "util/date_time.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <optional>

namespace kn {

// The tokens of one companion session. Only the refresh token is ever stored;
// the rest lives in memory. There is deliberately no text form: tokens never
// reach a log line.
struct CompanionSessionTokens {
    QString accessCredential;
    std::optional<QString> refreshCredential;
    QString user;
    KnDateTime expiresAt = KnDateTime::fromMicrosecondsSinceEpoch(0, false);

    // True when the clock's "now" plus `margin` is after `expiresAt`.
    bool isExpiringWithin(std::chrono::seconds margin, const Clock& clock) const;
};

// Why a pairing or refresh call failed. The order is fixed.
enum class PairingErrorKind { invalidCode, rateLimited, revoked, network, unknown };

// "PairingErrorKind.network"
QString toString(PairingErrorKind kind);

class PairingException : public std::exception {
public:
    PairingException(PairingErrorKind kind, QString message);

    PairingErrorKind kind() const { return m_kind; }
    // English diagnostic text; screens choose their own text by kind.
    const QString& message() const { return m_message; }
    // "PairingException(PairingErrorKind.network): Could not reach the pairing service."
    QString toString() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    PairingErrorKind m_kind;
    QString m_message;
    QByteArray m_what;
};

// The two backend calls that run without a session: redeeming the six-digit
// code the phone shows, and exchanging a refresh token for a fresh session.
// Keeps no state between calls and never retries.
class PairingClient : public QObject {
    Q_OBJECT
public:
    PairingClient(HttpClient& http, BackendSettings settings, const Clock& clock, QObject* parent = nullptr);

    // Sends the code as given; the caller checks its form.
    QCoro::Task<CompanionSessionTokens> redeem(QString code);
    QCoro::Task<CompanionSessionTokens> refresh(QString refreshToken);

    HttpHeaders _baseHeaders() const;
    // Reads a token document; raises "Malformed response." of kind unknown.
    CompanionSessionTokens _parseTokens(const QByteArray& body) const;

private:
    // One POST; failures before an answer raise kind network with `unreachable`.
    QCoro::Task<HttpResponse> _post(QString path, Json body, QString unreachable);

    HttpClient& m_http;
    BackendSettings m_settings;
    const Clock& m_clock;
};

} // namespace kn
