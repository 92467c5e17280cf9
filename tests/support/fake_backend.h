#pragma once

#include "dtos/lmu_journal_row.h"
#include "platform/backend_settings.h"
#include "platform/http_client.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace kn::test {

// The backend calls the companion makes.
enum class BackendCall {
    redeemPairingCode,       // POST /functions/v1/redeem_pairing_code
    refreshCompanionSession, // POST /functions/v1/refresh_companion_session
    upsertJournalEntries,    // POST /rest/v1/journal_entries?on_conflict=user_id,lmu_result_guid
    upsertLinkedAccount,     // POST /rest/v1/linked_accounts?on_conflict=user_id,platform
    fetchLinkedAccount,      // GET  /rest/v1/linked_accounts?select=external_handle&platform=eq.lmu&limit=1
    recomputeAggregates,     // POST /rest/v1/rpc/recompute_lmu_aggregates
    revokeCompanion,         // POST /functions/v1/revoke_companion
    wipeCompanionData,       // POST /functions/v1/wipe_companion_data
    versionManifest,         // GET  /storage/v1/object/public/KerbNote%20Companion/companion-version.json
    unknown,                 // anything else: answered 404
};
const char* callName(BackendCall call);

// One request as the server received it.
struct RecordedRequest {
    BackendCall call = BackendCall::unknown;
    QByteArray method;
    QByteArray path;  // as sent (percent-encoded), without the query
    QByteArray query; // after "?", as sent; empty without one
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name, in any letter case; empty when missing.
    QByteArray header(const QByteArray& name) const;
    // The text after "Bearer " in Authorization; empty when missing.
    QString bearerToken() const;
    // The body as JSON; a discarded value (is_discarded()) when it is not JSON.
    Json json() const;
};

// How the server answers one call.
struct ScriptedReply {
    // Absent: the working backend answers, after the delay.
    std::optional<int> status;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    // Keep the connection open without answering until releaseHeld().
    bool hold = false;
    // Close the connection without an answer.
    bool drop = false;

    static ScriptedReply withStatus(int status, QByteArray body = {});
    static ScriptedReply withJson(int status, const Json& body);
    // A connection that never answers (until releaseHeld(), which lets the working backend answer).
    static ScriptedReply hang();
    static ScriptedReply working(std::chrono::milliseconds delay = std::chrono::milliseconds{0});
    // The whole request read, then the connection closed without an answer: a
    // network that is down, failing at once on every platform (a refused
    // connection takes seconds on Windows). A close before the request has
    // arrived is sometimes never reported to the client under a loaded Wine.
    static ScriptedReply dropped();
    // This reply, sent after `by`.
    ScriptedReply withDelay(std::chrono::milliseconds by) const;
    // This reply, held until releaseHeld().
    ScriptedReply held() const;
};

// An in-process HTTP/1.1 server on 127.0.0.1 with an ephemeral port that answers
// the companion's backend calls. By default it behaves like a working backend:
// pairing codes added with addPairingCode() redeem to a new session, refresh
// tokens rotate, rows are stored by user and GUID, revocation and wipes count
// what they remove. Scripted replies replace the answer per call; every request
// is logged. It lives on the thread that made it.
class FakeBackend : public QObject {
    Q_OBJECT
public:
    // 46 characters, like a real publishable key.
    static inline const QString kPublishableKey =
        QStringLiteral("sb_publishable_fakebackend_0123456789abcdefABC");

    explicit FakeBackend(QObject* parent = nullptr);
    ~FakeBackend() override;

    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // The base URL and the publishable key to build clients with.
    BackendSettings settings() const;

    // --- Scripted answers
    // The next call of that kind gets `reply`; several scripts are used in order, once each.
    void script(BackendCall call, ScriptedReply reply);
    // Every call of that kind gets `reply` (after the one-shot scripts), until clearScripts().
    void scriptAlways(BackendCall call, ScriptedReply reply);
    // Every call of every kind gets `reply`, until clearScripts().
    void scriptEveryCall(ScriptedReply reply);
    void clearScripts();
    // Requests held by a `hold` reply and not yet answered.
    int heldCount() const;
    // Answers every held request: with its scripted status, else as the working backend.
    void releaseHeld();

    // --- Request log
    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(BackendCall call) const;
    int count(BackendCall call) const;
    void clearRequests() { m_requests.clear(); }
    // Runs the event loop until `count` requests of that kind have arrived.
    bool waitForRequests(BackendCall call, int count,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds{5000});

    // --- The working backend
    struct Session {
        QString accessToken;
        QString refreshToken;
        QString userId;
    };
    // A code that a redeem turns into a new session of `userId`, once.
    void addPairingCode(const QString& code, const QString& userId);
    // A session as a successful redeem would create it.
    Session createSession(const QString& userId);
    // "expires_in" of every token answer; 3600 by default.
    void setExpiresIn(const Json& value) { m_expiresIn = value; }
    // Whether a refresh hands out a new refresh token (the old one stops working); on by default.
    void setRotateRefreshTokens(bool rotate) { m_rotateRefreshTokens = rotate; }
    // Every access token issued so far is answered 401 from now on.
    void expireAccessTokens();
    // The server revokes the user's sessions: refresh answers 401, session calls 403 with code P0401.
    void revokeSessions(const QString& userId);
    // Every access and refresh token handed out, in order.
    QStringList issuedTokens() const { return m_issuedTokens; }
    // Whether this refresh token still refreshes.
    bool isRefreshTokenValid(const QString& refreshToken) const;

    // Stored journal rows of a user, in first-insert order.
    QList<Json> rows(const QString& userId) const;
    std::optional<QString> linkedHandle(const QString& userId) const;
    QStringList recomputedHandles() const { return m_recomputedHandles; }
    struct Deletions {
        qint64 journalEntries = 0;
        qint64 linkedAccounts = 0;
        qint64 companionSessions = 0;
    };
    // Totals of every wipe so far.
    Deletions deletions() const { return m_deletions; }
    void setManifest(QByteArray body) { m_manifest = std::move(body); }

signals:
    // A request arrived; `index` is its place in requests().
    void requestReceived(int index);

private:
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    struct SessionRecord {
        QString userId;
        QString refreshToken;
        bool revoked = false;
        bool ended = false; // wiped
    };
    struct Held {
        QPointer<QTcpSocket> socket;
        int index = 0;
        ScriptedReply reply;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void handle(QTcpSocket* socket, RecordedRequest request);
    void answer(QTcpSocket* socket, int index, const ScriptedReply& reply);
    void write(QTcpSocket* socket, const Answer& answer);
    ScriptedReply nextScript(BackendCall call);

    Answer working(const RecordedRequest& request);
    Answer redeem(const RecordedRequest& request);
    Answer refresh(const RecordedRequest& request);
    // Checks the key and the access token of a session call; sets the session's index.
    std::optional<Answer> authorise(const RecordedRequest& request, int& session);
    Answer tokenAnswer(int session);
    QString newToken(const char* prefix);

    QTcpServer* m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<RecordedRequest> m_requests;
    QHash<BackendCall, QList<ScriptedReply>> m_scripts;
    QHash<BackendCall, ScriptedReply> m_always;
    QList<Held> m_held;

    QHash<QString, QString> m_pairingCodes;
    QList<SessionRecord> m_sessions;
    QHash<QString, int> m_accessTokens; // token to session index
    QSet<QString> m_expiredAccessTokens;
    QStringList m_issuedTokens;
    Json m_expiresIn = 3600;
    bool m_rotateRefreshTokens = true;
    QHash<QString, QList<Json>> m_rows;
    QHash<QString, QString> m_linkedHandles;
    QStringList m_recomputedHandles;
    Deletions m_deletions;
    QByteArray m_manifest = R"({"latest":"1.0.7"})";
};

} // namespace kn::test
