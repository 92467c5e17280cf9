/*
 * Sends the companion's requests to the backend's REST, RPC and function endpoints for the
 * signed-in user. Every request goes through _sendWithRetry, which records the session (user plus
 * generation) at its start, builds each attempt in _attempt with a fresh access token and the
 * standard headers, and on a 401 refreshes once through the AuthManager and tries again.
 * SessionChangedException is thrown whenever the session moved in between. _postJsonWithRetry adds
 * status checks for writes and tells a revoked companion apart from other failures.
 */
#include "sync/supabase_sync_client.h"

#include "pairing/auth_manager.h"
#include "pairing/backend_json.h"
#include "util/json_reader.h"
#include "util/logging.h"
#include "util/shared_task.h"

#include <QPointer>

namespace kn {

namespace {

// on_conflict names the columns an upsert matches on; with merge-duplicates, sending a row again
// for the same user and result GUID updates the existing entry instead of adding one.
const QString kJournalEntries =
    QStringLiteral("/rest/v1/journal_entries?on_conflict=user_id,lmu_result_guid");
const QString kLinkedAccounts = QStringLiteral("/rest/v1/linked_accounts?on_conflict=user_id,platform");
const QString kFetchLinkedAccount =
    QStringLiteral("/rest/v1/linked_accounts?select=external_handle&platform=eq.lmu&limit=1");
const QString kRecomputeAggregates = QStringLiteral("/rest/v1/rpc/recompute_lmu_aggregates");
const QString kRevokeCompanion = QStringLiteral("/functions/v1/revoke_companion");
const QString kWipeCompanionData = QStringLiteral("/functions/v1/wipe_companion_data");

// merge-duplicates turns a conflicting insert into an update, and return=minimal asks for no body,
// so success is judged by the status alone.
const HttpHeaders kMergeDuplicates{{"Prefer", "resolution=merge-duplicates,return=minimal"}};
const HttpHeaders kReturnMinimal{{"Prefer", "return=minimal"}};

QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

QString bodyText(const QByteArray& body) {
    return QString::fromUtf8(body);
}

// An extra header replaces one of the same name.
HttpHeaders merged(HttpHeaders headers, const HttpHeaders& extra) {
    for (const auto& entry : extra) {
        // Not a structured binding: clang 14 cannot capture one in a lambda.
        const QByteArray& name = entry.first;
        const QByteArray& value = entry.second;
        const auto same = [&](const auto& header) {
            return header.first.compare(name, Qt::CaseInsensitive) == 0;
        };
        const auto it = std::find_if(headers.begin(), headers.end(), same);
        if (it != headers.end())
            it->second = value;
        else
            headers.append({name, value});
    }
    return headers;
}

} // namespace

SupabaseSyncClient::SupabaseSyncClient(AuthManager& auth, std::unique_ptr<HttpClient> httpClient,
                                       BackendSettings settings, const Clock& clock, QObject* parent)
    : QObject(parent), m_auth(auth), m_http(std::move(httpClient)), m_settings(std::move(settings)),
      m_clock(clock) {}

SupabaseSyncClient::~SupabaseSyncClient() = default;

HttpHeaders SupabaseSyncClient::_headers(const QString& accessToken) const {
    return {{"apikey", m_settings.publishableKey.toUtf8()},
            {"Authorization", "Bearer " + accessToken.toUtf8()},
            {"Content-Type", "application/json"},
            {"Accept", "application/json"}};
}

void SupabaseSyncClient::_requireSession() const {
    if (!m_auth.currentTokens())
        throw SyncException(QStringLiteral("No active session"));
}

QString SupabaseSyncClient::_nowUtcText() const {
    return m_clock.now().toUtc().toSessionDateString();
}

// The key pairs the user with the AuthManager's session generation, so signing out and back in as
// the same user still counts as a different session.
std::optional<SupabaseSyncClient::SessionKey> SupabaseSyncClient::_currentSession() const {
    if (!m_auth.currentTokens())
        return std::nullopt;
    return SessionKey{m_auth.currentTokens()->user, m_auth.sessionGeneration()};
}

// A call that began without a session passes nullopt, so there is nothing to compare and the check
// passes.
void SupabaseSyncClient::_requireSameSession(const std::optional<SessionKey>& session) const {
    if (session && _currentSession() != session)
        throw SessionChangedException(QStringLiteral("the session changed while the request waited"));
}

// Precondition: a session exists, since currentTokens() is dereferenced, which is why callers run
// _requireSession first. A single row of another user rejects the whole batch before anything is
// sent.
void SupabaseSyncClient::_requireOwnRows(const QList<LmuJournalRow>& rows) const {
    const QString& user = m_auth.currentTokens()->user;
    for (const LmuJournalRow& row : rows)
        if (row.userId != user)
            throw SessionChangedException(QStringLiteral("the row belongs to another user than the session"));
}

QCoro::Task<HttpResponse> SupabaseSyncClient::_attempt(QByteArray method, QString pathAndQuery,
                                                       QByteArray body, HttpHeaders extraHeaders,
                                                       std::optional<SessionKey> session) {
    // The QPointer becomes null if this client is destroyed while the coroutine is suspended; it
    // is checked after each co_await before any member is used.
    QPointer<SupabaseSyncClient> self(this);
    HttpRequest request;
    request.method = std::move(method);
    // Checked before a token is fetched, so that none is handed out for an unsafe address.
    request.url = m_settings.endpoint(pathAndQuery);
    const QString accessToken = co_await m_auth.getAccessToken();
    throwIfDestroyed(self);
    // A refresh joined on the way may have ended in another session: its token
    // must not carry this request.
    _requireSameSession(session);
    request.headers = merged(_headers(accessToken), extraHeaders);
    request.body = std::move(body);
    // The response is returned whatever its status; the callers judge it.
    co_return co_await m_http->send(std::move(request));
}

QCoro::Task<HttpResponse> SupabaseSyncClient::_sendWithRetry(QByteArray method, QString pathAndQuery,
                                                             QByteArray body, HttpHeaders extraHeaders) {
    QPointer<SupabaseSyncClient> self(this);
    // The session the call began in; every later step must still be in it.
    const std::optional<SessionKey> session = _currentSession();
    HttpResponse response;
    // Cancellation and session changes pass through unchanged; any other exception from the
    // attempt, including one from fetching the token, is rewrapped as a SyncException starting
    // with "network: ".
    try {
        response = co_await _attempt(method, pathAndQuery, body, extraHeaders, session);
    } catch (const OperationCancelled&) {
        throw;
    } catch (const SessionChangedException&) {
        throw;
    } catch (const std::exception& e) {
        throw SyncException(QStringLiteral("network: ") + errorText(e));
    }
    throwIfDestroyed(self);
    // Only 401 leads to a refresh; 403, 500 and every other status go back to the caller as they
    // are.
    if (response.status != 401)
        co_return response;

    // A 401 for a session that has ended meanwhile must not refresh the next one.
    _requireSameSession(session);
    // The token was refused: refresh once (shared with every other caller) and
    // try once more. An error of the refresh itself reaches the caller as it is.
    co_await m_auth.handleUnauthorized();
    throwIfDestroyed(self);
    // The second attempt checks against the same session key, so a refresh that switched sessions
    // still ends in SessionChangedException. A second 401 is returned like any other status and
    // not retried again.
    try {
        response = co_await _attempt(method, pathAndQuery, body, extraHeaders, session);
    } catch (const OperationCancelled&) {
        throw;
    } catch (const SessionChangedException&) {
        throw;
    } catch (const std::exception& e) {
        throw SyncException(QStringLiteral("network (retry): ") + errorText(e));
    }
    co_return response;
}

// Only 4xx statuses qualify. A "code" equal to "P0401", or a string "message" containing
// "companion_session_revoked", marks revocation; a body that is not a JSON object never does. A
// 403 with {"message": "error: companion_session_revoked"} returns true, a 500 with the same body
// false.
bool SupabaseSyncClient::_isRevokedResponse(const HttpResponse& response) {
    if (response.status < 400 || response.status > 499)
        return false;
    const std::optional<Json> decoded = tryReadJson(response.body);
    if (!decoded || !decoded->is_object())
        return false;
    const Json& document = *decoded;
    if (const auto code = document.find("code"); code != document.end() && *code == "P0401")
        return true;
    if (const auto message = document.find("message"); message != document.end() && message->is_string())
        return message->get<std::string>().find("companion_session_revoked") != std::string::npos;
    return false;
}

QCoro::Task<> SupabaseSyncClient::_postJsonWithRetry(QString pathAndQuery, QByteArray body,
                                                     HttpHeaders extraHeaders) {
    const HttpResponse response =
        co_await _sendWithRetry("POST", std::move(pathAndQuery), std::move(body), std::move(extraHeaders));
    if (isSuccess(response.status))
        co_return;
    // Revocation is checked before the general failure so that callers can tell a revoked
    // companion from an ordinary error; the SyncException below carries the status for all other
    // cases.
    if (_isRevokedResponse(response))
        throw SessionRevokedException();
    logLine(lcSync, QStringLiteral("upsert non-2xx: %1 %2")
                        .arg(QString::number(response.status), bodyText(response.body)));
    throw SyncException(QStringLiteral("upsert failed: %1").arg(response.status), response.status);
}

QCoro::Task<> SupabaseSyncClient::upsertJournalEntry(LmuJournalRow row, bool markSeen) {
    _requireSession();
    _requireOwnRows({row});
    Json object = row.toInsertJson();
    // seen_at holds the client clock's current time in UTC, written as session date text.
    if (markSeen)
        object["seen_at"] = jsonUtf8(_nowUtcText());
    Json array = Json::array();
    array.push_back(std::move(object));
    co_await _postJsonWithRetry(kJournalEntries, jsonBytes(array), kMergeDuplicates);
}

QCoro::Task<> SupabaseSyncClient::upsertJournalEntries(QList<LmuJournalRow> rows, bool markSeen) {
    // An empty list sends nothing and, unlike the other writes, does not even require a session.
    if (rows.isEmpty())
        co_return;
    _requireSession();
    _requireOwnRows(rows);
    // One moment for the whole batch.
    const std::optional<std::string> seenAt =
        markSeen ? std::optional(jsonUtf8(_nowUtcText())) : std::nullopt;
    Json array = Json::array();
    for (const LmuJournalRow& row : rows) {
        Json object = row.toInsertJson();
        if (seenAt)
            object["seen_at"] = *seenAt;
        array.push_back(std::move(object));
    }
    co_await _postJsonWithRetry(kJournalEntries, jsonBytes(array), kMergeDuplicates);
}

QCoro::Task<> SupabaseSyncClient::upsertLinkedAccountHandle(QString handle) {
    _requireSession();
    Json object = Json::object();
    // user_id comes from the session, not from an argument, so the handle is always linked to the
    // signed-in user.
    object["user_id"] = jsonUtf8(m_auth.currentTokens()->user);
    object["platform"] = "lmu";
    object["external_handle"] = jsonUtf8(handle);
    object["status"] = "linked";
    object["last_synced_at"] = jsonUtf8(_nowUtcText());
    Json array = Json::array();
    array.push_back(std::move(object));
    co_await _postJsonWithRetry(kLinkedAccounts, jsonBytes(array), kMergeDuplicates);
}

QCoro::Task<std::optional<QString>> SupabaseSyncClient::fetchLmuLinkedAccountHandle() {
    // Without a session this gives absent instead of throwing, unlike the writes.
    if (!m_auth.currentTokens())
        co_return std::nullopt;
    const HttpResponse response = co_await _sendWithRetry("GET", kFetchLinkedAccount, {}, {});
    // Only exactly 200 is accepted here, not the whole 2xx range.
    if (response.status != 200)
        throw SyncException(QStringLiteral("fetchLmuLinkedAccountHandle: %1").arg(response.status));
    // A body that is not JSON raises the reader's own error, not a SyncException.
    const Json document = readJson(response.body);
    // A non-array, an empty array or a first element that is not an object means no linked handle;
    // a missing, non-string or empty external_handle also gives absent.
    if (!document.is_array() || document.empty() || !document.front().is_object())
        co_return std::nullopt;
    const Json& first = document.front();
    const auto handle = first.find("external_handle");
    if (handle == first.end() || !handle->is_string() || handle->get<std::string>().empty())
        co_return std::nullopt;
    co_return QString::fromStdString(handle->get<std::string>());
}

QCoro::Task<> SupabaseSyncClient::recomputeLmuAggregates(QString handle) {
    _requireSession();
    // An empty handle is refused before any request is sent.
    if (handle.isEmpty())
        throw SyncException(QStringLiteral("recomputeLmuAggregates: handle is empty"));
    Json body = Json::object();
    body["p_handle"] = jsonUtf8(handle);
    co_await _postJsonWithRetry(kRecomputeAggregates, jsonBytes(body), kReturnMinimal);
}

QCoro::Task<qint64> SupabaseSyncClient::revokeCompanion() {
    _requireSession();
    // The request body is the literal empty JSON object "{}".
    const HttpResponse response = co_await _sendWithRetry("POST", kRevokeCompanion, "{}", {});
    if (!isSuccess(response.status)) {
        logLine(lcSync, QStringLiteral("revoke_companion non-2xx: %1 %2")
                            .arg(QString::number(response.status), bodyText(response.body)));
        throw SyncException(QStringLiteral("revoke failed: %1").arg(response.status));
    }
    Json document;
    try {
        document = readJson(response.body);
    } catch (const JsonReadError& e) {
        throw SyncException(QStringLiteral("revoke response malformed: ") + errorText(e));
    }
    // A 2xx body that is valid JSON but not an object gives 0, as does a missing "revoked" or one
    // that jsonInteger cannot read.
    if (!document.is_object())
        co_return 0;
    const auto revoked = document.find("revoked");
    co_return revoked == document.end() ? 0 : jsonInteger(*revoked).value_or(0);
}

QCoro::Task<CompanionDataWipe> SupabaseSyncClient::wipeAllCompanionData() {
    _requireSession();
    const HttpResponse response = co_await _sendWithRetry("POST", kWipeCompanionData, "{}", {});
    if (!isSuccess(response.status)) {
        logLine(lcSync, QStringLiteral("wipe_companion_data non-2xx: %1 %2")
                            .arg(QString::number(response.status), bodyText(response.body)));
        throw SyncException(QStringLiteral("wipe failed: %1").arg(response.status));
    }
    Json document;
    try {
        document = readJson(response.body);
    } catch (const JsonReadError& e) {
        throw SyncException(QStringLiteral("wipe response malformed: ") + errorText(e));
    }
    // Unlike revokeCompanion, a body that is not an object is an error here; each missing or
    // unreadable count defaults to 0.
    if (!document.is_object())
        throw SyncException(QStringLiteral("wipe response malformed"));
    const auto count = [&](const char* name) -> qint64 {
        const auto it = document.find(name);
        return it == document.end() ? 0 : jsonInteger(*it).value_or(0);
    };
    co_return CompanionDataWipe{count("companion_sessions_deleted"), count("journal_entries_deleted"),
                                count("linked_accounts_deleted")};
}

} // namespace kn
