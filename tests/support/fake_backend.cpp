/*
 * Runs a local HTTP server on a free loopback port that stands in for the backend during tests.
 * Bytes read from each socket are buffered until a full request is there, then parsed, classified
 * into a BackendCall by exact method, path and query, recorded, and answered. The answer is the
 * next queued scripted reply for that call, else a standing reply, else the built-in working
 * backend. That backend keeps pairing codes, sessions, access tokens, journal rows and linked
 * handles in memory. Held replies wait for releaseHeld, and delayed ones are sent by a timer tied
 * to the socket. Tests seed state, script replies, then read back the recorded requests and stored
 * data.
 */
#include "support/fake_backend.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace kn::test {

namespace {

// Request headers beyond this are refused, so a broken client cannot grow the buffer forever.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// Matched in its percent-encoded form, because classify compares the raw request target bytes
// without decoding them.
const QByteArray kManifestPath = "/storage/v1/object/public/KerbNote%20Companion/companion-version.json";

// Each rule needs exact byte equality, so a query with extra parameters or a different order falls
// through to unknown, which the working backend answers with 404.
BackendCall classify(const QByteArray& method, const QByteArray& path, const QByteArray& query) {
    if (method == "POST" && path == "/functions/v1/redeem_pairing_code")
        return BackendCall::redeemPairingCode;
    if (method == "POST" && path == "/functions/v1/refresh_companion_session")
        return BackendCall::refreshCompanionSession;
    if (method == "POST" && path == "/rest/v1/journal_entries" &&
        query == "on_conflict=user_id,lmu_result_guid")
        return BackendCall::upsertJournalEntries;
    if (method == "POST" && path == "/rest/v1/linked_accounts" && query == "on_conflict=user_id,platform")
        return BackendCall::upsertLinkedAccount;
    if (method == "GET" && path == "/rest/v1/linked_accounts" &&
        query == "select=external_handle&platform=eq.lmu&limit=1")
        return BackendCall::fetchLinkedAccount;
    if (method == "POST" && path == "/rest/v1/rpc/recompute_lmu_aggregates")
        return BackendCall::recomputeAggregates;
    if (method == "POST" && path == "/functions/v1/revoke_companion")
        return BackendCall::revokeCompanion;
    if (method == "POST" && path == "/functions/v1/wipe_companion_data")
        return BackendCall::wipeCompanionData;
    if (method == "GET" && path == kManifestPath)
        return BackendCall::versionManifest;
    return BackendCall::unknown;
}

// Only supplies the status-line text, so scripting an unlisted code such as 418 still gives a
// well-formed line ending in the generic "Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray jsonText(const Json& value) {
    return QByteArray::fromStdString(value.dump());
}

// Any non-string value, including the empty Json() passed for a missing key, becomes an empty
// QString, so comparisons against a user id fail instead of throwing.
QString text(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

const char* callName(BackendCall call) {
    switch (call) {
    case BackendCall::redeemPairingCode:
        return "redeemPairingCode";
    case BackendCall::refreshCompanionSession:
        return "refreshCompanionSession";
    case BackendCall::upsertJournalEntries:
        return "upsertJournalEntries";
    case BackendCall::upsertLinkedAccount:
        return "upsertLinkedAccount";
    case BackendCall::fetchLinkedAccount:
        return "fetchLinkedAccount";
    case BackendCall::recomputeAggregates:
        return "recomputeAggregates";
    case BackendCall::revokeCompanion:
        return "revokeCompanion";
    case BackendCall::wipeCompanionData:
        return "wipeCompanionData";
    case BackendCall::versionManifest:
        return "versionManifest";
    case BackendCall::unknown:
        break;
    }
    return "unknown";
}

// The name is compared case-insensitively and the first match wins; a missing header yields an
// empty array.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Takes everything after the 7-byte "Bearer " prefix; the prefix match is case-sensitive, so
// "bearer x" or a missing header gives an empty token.
QString RecordedRequest::bearerToken() const {
    const QByteArray authorization = header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(authorization.mid(7));
}

// Parses without a callback and with exceptions disabled, so a malformed or empty body gives a
// discarded value; the is_object/is_array checks in the working backend then reject it.
Json RecordedRequest::json() const {
    return Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

ScriptedReply ScriptedReply::withStatus(int status, QByteArray body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::withJson(int status, const Json& body) {
    return withStatus(status, jsonText(body));
}

// Sets no status, so when releaseHeld finally answers it, the working backend produces the
// response from the state at release time.
ScriptedReply ScriptedReply::hang() {
    ScriptedReply reply;
    reply.hold = true;
    return reply;
}

// With no status set, answer falls through to the working backend; a zero delay (the default)
// means the reply goes out at once.
ScriptedReply ScriptedReply::working(std::chrono::milliseconds delay) {
    ScriptedReply reply;
    reply.delay = delay;
    return reply;
}

ScriptedReply ScriptedReply::dropped() {
    ScriptedReply reply;
    reply.drop = true;
    return reply;
}

ScriptedReply ScriptedReply::withDelay(std::chrono::milliseconds by) const {
    ScriptedReply reply = *this;
    reply.delay = by;
    return reply;
}

ScriptedReply ScriptedReply::held() const {
    ScriptedReply reply = *this;
    reply.hold = true;
    return reply;
}

// Port 0 lets the system choose a free port, which baseUrl reads back; failing to listen ends the
// process because no request could ever reach the fake.
FakeBackend::FakeBackend(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &FakeBackend::onNewConnection);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("fake backend cannot listen: %s", qPrintable(m_server->errorString()));
}

FakeBackend::~FakeBackend() {
    m_server->close();
}

QString FakeBackend::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

// The same publishable key is what the working backend checks in the apikey header and, for
// pairing and refresh, in the bearer token.
BackendSettings FakeBackend::settings() const {
    return {baseUrl(), kPublishableKey};
}

// Queued replies are used once each, first in first out, before any standing reply set by
// scriptAlways.
void FakeBackend::script(BackendCall call, ScriptedReply reply) {
    m_scripts[call].append(std::move(reply));
}

void FakeBackend::scriptAlways(BackendCall call, ScriptedReply reply) {
    m_always.insert(call, std::move(reply));
}

// Walks integer values from zero up to unknown, so it reaches every call only if the enumerators
// run contiguously from zero with unknown last.
void FakeBackend::scriptEveryCall(ScriptedReply reply) {
    for (int call = 0; call <= int(BackendCall::unknown); ++call)
        scriptAlways(BackendCall(call), reply);
}

void FakeBackend::clearScripts() {
    m_scripts.clear();
    m_always.clear();
}

// Operator[] creates an empty queue for a call never scripted; when nothing is queued or standing,
// a zero-delay working() reply sends the request to the working backend.
ScriptedReply FakeBackend::nextScript(BackendCall call) {
    QList<ScriptedReply>& queued = m_scripts[call];
    if (!queued.isEmpty())
        return queued.takeFirst();
    return m_always.value(call, ScriptedReply::working());
}

// Counts only entries whose socket still tests true, the same entries releaseHeld answers.
int FakeBackend::heldCount() const {
    int held = 0;
    for (const Held& entry : m_held)
        held += entry.socket ? 1 : 0;
    return held;
}

// Swapping the list out first means answering cannot disturb the loop, and a request held during
// the release waits for the next call. Hold and delay are cleared so each stored reply is sent
// now.
void FakeBackend::releaseHeld() {
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held& entry : held) {
        if (!entry.socket)
            continue;
        ScriptedReply reply = entry.reply;
        reply.hold = false;
        reply.delay = {};
        answer(entry.socket, entry.index, reply);
    }
}

QList<RecordedRequest> FakeBackend::requests(BackendCall call) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : m_requests)
        if (request.call == call)
            matching.append(request);
    return matching;
}

int FakeBackend::count(BackendCall call) const {
    return int(requests(call).size());
}

// qWaitFor runs the event loop, which is what lets the server accept and read requests; it returns
// false if the count is not reached in time.
bool FakeBackend::waitForRequests(BackendCall call, int wanted, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor([&] { return count(call) >= wanted; }, int(timeout.count()));
}

// Drains every pending connection, since one signal may cover several. The buffer entry removed on
// disconnect is what onReadyRead checks before looping again.
void FakeBackend::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// Loops so several requests arriving in one read are each handled. Example: header end at 100 with
// Content-Length 20 gives a total of 124; with only 110 bytes buffered it returns, leaving the
// buffer intact to re-parse on the next read.
void FakeBackend::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            // No blank line yet beyond the header limit means the request can never complete, so
            // the connection is cut.
            if (buffer.size() > kMaxHeaderBytes)
                socket->abort();
            return;
        }
        // Splitting on '\n' and trimming each line strips the '\r' of each CRLF.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        RecordedRequest request;
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        const qsizetype question = target.indexOf('?');
        request.path = question < 0 ? target : target.left(question);
        request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips lines with no colon or with an empty name.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        // The 4 counts the CRLFCRLF that ends the header block.
        const qsizetype total = headerEnd + 4 + contentLength;
        if (buffer.size() < total)
            return;
        request.body = buffer.mid(headerEnd + 4, contentLength);
        buffer.remove(0, total);
        request.call = classify(request.method, request.path, request.query);
        handle(socket, std::move(request));
        // If answering dropped the connection, the disconnected handler has removed this socket's
        // buffer, and the loop stops instead of using it.
        if (!m_buffers.contains(socket))
            return;
    }
}

// The request is stored before the reply is chosen so its index is valid in requestReceived and in
// answer, which reads it back from m_requests.
void FakeBackend::handle(QTcpSocket* socket, RecordedRequest request) {
    const BackendCall call = request.call;
    m_requests.append(std::move(request));
    const int index = int(m_requests.size() - 1);
    emit requestReceived(index);

    const ScriptedReply reply = nextScript(call);
    if (reply.hold) {
        m_held.append({socket, index, reply});
        return;
    }
    if (reply.delay.count() > 0) {
        // The socket is the timer's context, so the callback is discarded if the socket is deleted
        // before the delay runs out.
        QTimer::singleShot(reply.delay, socket,
                           [this, socket, index, reply] { answer(socket, index, reply); });
        return;
    }
    answer(socket, index, reply);
}

// Dropping wins over a status, and with no status the working backend computes the answer only
// now, so delayed or held replies see state as it is when sent.
void FakeBackend::answer(QTcpSocket* socket, int index, const ScriptedReply& reply) {
    if (reply.drop)
        socket->disconnectFromHost();
    else if (reply.status)
        write(socket, {*reply.status, reply.body});
    else
        write(socket, working(m_requests.at(index)));
}

// Skips sockets no longer connected, such as a client that gave up during a delay. Content-Length
// is always written, so a 204 declares 0.
void FakeBackend::write(QTcpSocket* socket, const Answer& answer) {
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    if (!answer.body.isEmpty())
        response += "Content-Type: application/json\r\n";
    response += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
    response += answer.body;
    socket->write(response);
}

// --- The working backend

QString FakeBackend::newToken(const char* prefix) {
    // 24 random bytes are filled as six 32-bit words and hex-encoded, giving the prefix plus 48
    // hex characters.
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    const QString token = QString::fromLatin1(prefix) + QString::fromLatin1(random.toHex());
    m_issuedTokens.append(token);
    return token;
}

void FakeBackend::addPairingCode(const QString& code, const QString& userId) {
    m_pairingCodes.insert(code, userId);
}

// Builds the same record redeem builds, but hands the tokens straight back so a test can start
// already paired without a request.
FakeBackend::Session FakeBackend::createSession(const QString& userId) {
    SessionRecord record;
    record.userId = userId;
    record.refreshToken = newToken("rt_");
    m_sessions.append(record);
    const int index = int(m_sessions.size() - 1);
    const QString access = newToken("at_");
    m_accessTokens.insert(access, index);
    return {access, record.refreshToken, userId};
}

// Only tokens issued so far are marked; tokens issued later by a refresh are not in the set and
// work normally.
void FakeBackend::expireAccessTokens() {
    for (auto it = m_accessTokens.constBegin(); it != m_accessTokens.constEnd(); ++it)
        m_expiredAccessTokens.insert(it.key());
}

// Revoked sessions get 401 session_revoked on refresh and 403 from authorise on data calls.
void FakeBackend::revokeSessions(const QString& userId) {
    for (SessionRecord& session : m_sessions)
        if (session.userId == userId)
            session.revoked = true;
}

bool FakeBackend::isRefreshTokenValid(const QString& refreshToken) const {
    for (const SessionRecord& session : m_sessions)
        if (session.refreshToken == refreshToken)
            return !session.revoked && !session.ended;
    return false;
}

QList<Json> FakeBackend::rows(const QString& userId) const {
    return m_rows.value(userId);
}

std::optional<QString> FakeBackend::linkedHandle(const QString& userId) const {
    const auto it = m_linkedHandles.constFind(userId);
    return it == m_linkedHandles.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// Each call issues a fresh access token mapped to the session index and returns the session's
// current refresh token, rotated or not.
FakeBackend::Answer FakeBackend::tokenAnswer(int session) {
    const QString access = newToken("at_");
    m_accessTokens.insert(access, session);
    Json body = Json::object();
    body["access_token"] = access.toStdString();
    body["refresh_token"] = m_sessions[session].refreshToken.toStdString();
    body["expires_in"] = m_expiresIn;
    body["user_id"] = m_sessions[session].userId.toStdString();
    return {200, jsonText(body)};
}

// Codes are single-use: a successful redeem removes it, so a second redeem with the same code gets
// 401.
FakeBackend::Answer FakeBackend::redeem(const RecordedRequest& request) {
    const Json body = request.json();
    const QString code = body.is_object() && body.contains("code") ? text(body["code"]) : QString();
    const auto it = m_pairingCodes.constFind(code);
    if (it == m_pairingCodes.constEnd())
        return {401, R"({"error":"invalid_or_expired_code"})"};
    const QString user = *it;
    m_pairingCodes.remove(code);
    SessionRecord record;
    record.userId = user;
    record.refreshToken = newToken("rt_");
    m_sessions.append(record);
    return tokenAnswer(int(m_sessions.size() - 1));
}

// An empty token is skipped so a missing field cannot match a session. With rotation on, the old
// refresh token no longer matches any session and gets invalid_refresh_token.
FakeBackend::Answer FakeBackend::refresh(const RecordedRequest& request) {
    const Json body = request.json();
    const QString token =
        body.is_object() && body.contains("refresh_token") ? text(body["refresh_token"]) : QString();
    for (int i = 0; i < m_sessions.size(); ++i) {
        SessionRecord& session = m_sessions[i];
        if (session.refreshToken != token || token.isEmpty())
            continue;
        if (session.revoked || session.ended)
            return {401, R"({"error":"session_revoked"})"};
        if (m_rotateRefreshTokens)
            session.refreshToken = newToken("rt_");
        return tokenAnswer(i);
    }
    return {401, R"({"error":"invalid_refresh_token"})"};
}

// Checks run in order: wrong apikey, then an unknown, expired or ended token (401), then a revoked
// session (403). session is written only when no refusal is returned.
std::optional<FakeBackend::Answer> FakeBackend::authorise(const RecordedRequest& request, int& session) {
    if (QString::fromUtf8(request.header("apikey")) != kPublishableKey)
        return Answer{401, R"({"message":"Invalid API key"})"};
    const QString token = request.bearerToken();
    const auto it = m_accessTokens.constFind(token);
    if (it == m_accessTokens.constEnd() || m_expiredAccessTokens.contains(token) || m_sessions[*it].ended)
        return Answer{401, R"({"code":"PGRST301","message":"JWT expired"})"};
    if (m_sessions[*it].revoked)
        return Answer{403, R"({"code":"P0401","message":"companion_session_revoked"})"};
    session = *it;
    return std::nullopt;
}

// The manifest and unknown calls need no credentials; pairing and refresh need the publishable key
// both as apikey and as bearer token.
FakeBackend::Answer FakeBackend::working(const RecordedRequest& request) {
    const BackendCall call = request.call;
    if (call == BackendCall::versionManifest)
        return {200, m_manifest};
    if (call == BackendCall::unknown)
        return {404, R"({"message":"not found"})"};
    if (call == BackendCall::redeemPairingCode || call == BackendCall::refreshCompanionSession) {
        if (QString::fromUtf8(request.header("apikey")) != kPublishableKey ||
            request.bearerToken() != kPublishableKey)
            return {401, R"({"message":"Invalid API key"})"};
        return call == BackendCall::redeemPairingCode ? redeem(request) : refresh(request);
    }

    int session = -1;
    if (const std::optional<Answer> refused = authorise(request, session))
        return *refused;
    const QString user = m_sessions[session].userId;
    const Json body = request.json();
    const Answer rowLevelSecurity{
        403, R"({"code":"42501","message":"new row violates row-level security policy"})"};

    switch (call) {
    case BackendCall::upsertJournalEntries: {
        if (!body.is_array())
            return {400, R"({"code":"PGRST102","message":"Empty or invalid json"})"};
        // Every row is checked before any is stored, so one bad row leaves the stored rows
        // unchanged.
        for (const Json& row : body)
            if (!row.is_object() || text(row.value("user_id", Json())) != user ||
                text(row.value("lmu_result_guid", Json())).isEmpty())
                return rowLevelSecurity;
        QList<Json>& stored = m_rows[user];
        // Rows are keyed by lmu_result_guid and replaced whole; if one body repeats a guid, the
        // later row replaces the earlier.
        for (const Json& row : body) {
            const auto same = [&](const Json& kept) {
                return kept["lmu_result_guid"] == row["lmu_result_guid"];
            };
            const auto it = std::find_if(stored.begin(), stored.end(), same);
            if (it != stored.end())
                *it = row;
            else
                stored.append(row);
        }
        return {201, {}};
    }
    case BackendCall::upsertLinkedAccount: {
        // Exactly one object is accepted; an empty array or extra rows get 400.
        if (!body.is_array() || body.size() != 1 || !body[0].is_object())
            return {400, R"({"code":"PGRST102","message":"Empty or invalid json"})"};
        if (text(body[0].value("user_id", Json())) != user)
            return rowLevelSecurity;
        m_linkedHandles.insert(user, text(body[0].value("external_handle", Json())));
        return {201, {}};
    }
    case BackendCall::fetchLinkedAccount: {
        // Answers with an array of zero or one objects, as a select limited to one row would.
        Json found = Json::array();
        if (const auto handle = linkedHandle(user))
            found.push_back(Json{{"external_handle", handle->toStdString()}});
        return {200, jsonText(found)};
    }
    case BackendCall::recomputeAggregates:
        if (!body.is_object() || !body.contains("p_handle"))
            return {400, R"({"code":"PGRST202","message":"missing p_handle"})"};
        m_recomputedHandles.append(text(body["p_handle"]));
        return {204, {}};
    // Counts only sessions newly revoked, so a repeat call reports 0. The caller's own session is
    // included, so its access token gets 403 afterwards.
    case BackendCall::revokeCompanion: {
        int revoked = 0;
        for (SessionRecord& record : m_sessions)
            if (record.userId == user && !record.revoked && !record.ended) {
                record.revoked = true;
                ++revoked;
            }
        return {200, jsonText(Json{{"revoked", revoked}})};
    }
    // Ending sessions makes their access tokens answer 401 and their refresh tokens
    // session_revoked. Per-call counts are returned and added to the running totals in
    // m_deletions.
    case BackendCall::wipeCompanionData: {
        Deletions wiped;
        // take returns an empty list for a user with no rows, so the count is then 0.
        wiped.journalEntries = m_rows.take(user).size();
        wiped.linkedAccounts = m_linkedHandles.remove(user);
        for (SessionRecord& record : m_sessions)
            if (record.userId == user && !record.ended) {
                record.ended = true;
                ++wiped.companionSessions;
            }
        m_deletions.journalEntries += wiped.journalEntries;
        m_deletions.linkedAccounts += wiped.linkedAccounts;
        m_deletions.companionSessions += wiped.companionSessions;
        Json answer = Json::object();
        answer["journal_entries_deleted"] = wiped.journalEntries;
        answer["linked_accounts_deleted"] = wiped.linkedAccounts;
        answer["companion_sessions_deleted"] = wiped.companionSessions;
        return {200, jsonText(answer)};
    }
    default:
        return {404, R"({"message":"not found"})"};
    }
}

} // namespace kn::test
