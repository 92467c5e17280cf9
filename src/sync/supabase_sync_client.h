#pragma once

#include "dtos/lmu_journal_row.h"
#include "platform/backend_settings.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "sync/sync_exception.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <memory>
#include <optional>

namespace kn {

class AuthManager;

// What a wipe of all companion data removed on the server.
struct CompanionDataWipe {
    qint64 companionSessions = 0;
    qint64 journalEntries = 0;
    qint64 linkedAccounts = 0;
};

// Every backend call that needs the paired session. Each call carries the
// access token from the auth manager; a 401 answer refreshes the session once
// and repeats the request once. Failures raise SyncException, a revocation by
// the server SessionRevokedException, and SessionChangedException a call whose
// session ended (sign-out, new pairing) before its request went out, or a row
// of another user. No queue, no other retries.
class SupabaseSyncClient : public QObject {
    Q_OBJECT
public:
    SupabaseSyncClient(AuthManager& auth, std::unique_ptr<HttpClient> httpClient, BackendSettings settings,
                       const Clock& clock, QObject* parent = nullptr);
    ~SupabaseSyncClient() override;

    QCoro::Task<> upsertJournalEntry(LmuJournalRow row, bool markSeen);
    // The whole list in one request; an empty list sends nothing.
    QCoro::Task<> upsertJournalEntries(QList<LmuJournalRow> rows, bool markSeen);
    QCoro::Task<> upsertLinkedAccountHandle(QString handle);
    // Absent without a session, or when the backend holds no usable handle.
    QCoro::Task<std::optional<QString>> fetchLmuLinkedAccountHandle();
    QCoro::Task<> recomputeLmuAggregates(QString handle);
    // The number of sessions the backend revoked.
    QCoro::Task<qint64> revokeCompanion();
    QCoro::Task<CompanionDataWipe> wipeAllCompanionData();

    // Internal steps, public for tests.
    HttpHeaders _headers(const QString& accessToken) const;
    // One request with the 401 rule; yields the last answer, whatever its status.
    QCoro::Task<HttpResponse> _sendWithRetry(QByteArray method, QString pathAndQuery, QByteArray body,
                                             HttpHeaders extraHeaders);
    // A JSON POST that succeeds on 2xx and raises otherwise.
    QCoro::Task<> _postJsonWithRetry(QString pathAndQuery, QByteArray body, HttpHeaders extraHeaders);
    static bool _isRevokedResponse(const HttpResponse& response);

private:
    // The session a call runs in: its user and the auth manager's generation.
    struct SessionKey {
        QString user;
        quint64 generation = 0;
        bool operator==(const SessionKey&) const = default;
    };
    std::optional<SessionKey> _currentSession() const;
    // Throws SessionChangedException when `session` is present and no longer current.
    void _requireSameSession(const std::optional<SessionKey>& session) const;
    // Rows are sent only under their own user's session.
    void _requireOwnRows(const QList<LmuJournalRow>& rows) const;
    QCoro::Task<HttpResponse> _attempt(QByteArray method, QString pathAndQuery, QByteArray body,
                                       HttpHeaders extraHeaders, std::optional<SessionKey> session);
    void _requireSession() const;
    QString _nowUtcText() const;

    AuthManager& m_auth;
    std::unique_ptr<HttpClient> m_http;
    BackendSettings m_settings;
    const Clock& m_clock;
};

} // namespace kn
