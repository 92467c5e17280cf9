/*
 * Tests the sync client end to end over real HTTP against a fake backend. Each test builds a Rig
 * and usually pairs it so the auth manager holds fresh tokens. It then drives one of the client's
 * coroutine calls, either to completion with finish or concurrently with capture and waitDone.
 * Assertions compare the outcome's error text and type with what the backend recorded: method,
 * path, query, headers, body, bearer token and stored rows. Scripted replies override the
 * backend's normal answer for the next matching call, or for every one with scriptAlways, to
 * produce 401s, revoked signals, malformed or deeply nested bodies and servers that never answer.
 */
#include "pairing/auth_manager.h"
#include "platform/qt/qt_http_client.h"
#include "support/async_support.h"
#include "support/fake_backend.h"
#include "support/fake_platform.h"
#include "support/test_support.h"
#include "sync/supabase_sync_client.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

namespace {

// Requests that are answered get a limit a loaded machine (or Wine) never meets;
// the tests of a server that never answers use the short one.
constexpr auto kShortTimeout = 300ms;
constexpr auto kAnsweredTimeout = 10s;
// Seconds in a week (7 × 86,400 = 604,800), passed to setExpiresIn, which also receives 3600
// elsewhere, so the unit is seconds.
const qint64 kWeek = 7 * 86'400;

// Every field except user and guid is fixed, so rows differ only in the pair the upsert conflicts
// on (user_id, lmu_result_guid); sending the same pair twice updates the stored row instead of
// adding one.
LmuJournalRow journalRow(const QString& user, const QString& guid) {
    LmuJournalRow row;
    row.userId = user;
    row.lmuResultGuid = guid;
    row.sessionDate = KnDateTime::fromUtcFields(2025, 5, 30, 18, 0, 0, 0, 250);
    row.trackName = QStringLiteral("Circuit de Spa-Francorchamps");
    row.finishPosition = 3;
    return row;
}

// Our own headers in the order sent, without those the HTTP stack adds.
QList<QByteArray> ownHeaderNames(const RecordedRequest& request) {
    static const QList<QByteArray> own{"apikey", "Authorization", "Content-Type", "Accept", "Prefer"};
    QList<QByteArray> names;
    // The loop walks the recorded headers rather than the own list, so the result follows wire
    // order, and a header sent twice would appear twice and fail the comparison.
    for (const auto& [name, value] : request.headers)
        if (own.contains(name))
            names << name;
    return names;
}

// A paired session (tokens valid for a week, so calls need no refresh first) and a
// sync client with an HTTP client of its own, both talking to the fake backend.
struct Rig {
    // Serves only to give the fake environment an executable path inside a directory that is
    // removed with the Rig.
    QTemporaryDir dir;
    FakeAppEnvironment environment;
    FakeBackend backend;
    // Timestamps the client writes come from this clock, so tests can expect exact text such as
    // the ".123456Z" fraction built from its millisecond and microsecond fields.
    ManualClock clock{KnDateTime::fromUtcFields(2025, 6, 1, 10, 30, 0, 123, 456)};
    MemoryCredentialStore secure;
    // Pairing and token refresh use this client with its own 2 s limit, so the short timeout of
    // the hanging-server tests applies only to the sync client's requests.
    QtHttpClient pairingHttp{2s};
    PairingClient pairing{pairingHttp, backend.settings(), clock};
    AuthManager auth{pairing, secure, environment, [] { return false; }, clock};
    // Built in the constructor body because its settings are chosen there; declared after auth, it
    // is destroyed before the AuthManager it refers to.
    std::unique_ptr<SupabaseSyncClient> sync;
    QString user = QStringLiteral("user-a");

    // An empty base URL means "use the fake backend"; insecureBackendAddress passes another
    // address, which redirects only the sync client while pairing still reaches the fake backend.
    explicit Rig(BackendSettings settings = {}, std::chrono::milliseconds httpTimeout = kAnsweredTimeout) {
        environment.executable = dir.filePath(QStringLiteral("kerbnote-companion"));
        if (settings.baseUrl.isEmpty())
            settings = backend.settings();
        // The sync client owns a separate QtHttpClient whose timeout is set per test
        // (kShortTimeout or kAnsweredTimeout).
        sync = std::make_unique<SupabaseSyncClient>(auth, std::make_unique<QtHttpClient>(httpTimeout),
                                                    settings, clock);
    }

    // The expiry must be set before redeeming so the issued tokens get it. Any failure aborts the
    // whole run with qFatal, since no test can proceed without a session. Clearing the requests at
    // the end makes counts such as refreshes() == 0 ignore the pairing traffic.
    void pair() {
        backend.setExpiresIn(kWeek);
        backend.addPairingCode(QStringLiteral("123456"), user);
        const auto redeemed = finish(pairing.redeem(QStringLiteral("123456")));
        if (redeemed->error)
            qFatal("redeem failed: %s", qPrintable(redeemed->errorText()));
        if (finish(auth.acceptRedeemedTokens(*redeemed->value))->error)
            qFatal("pairing failed");
        backend.clearRequests();
    }

    // Dereferences the current tokens directly, so it is called only while a session exists, i.e.
    // after pair().
    QString accessToken() const { return auth.currentTokens()->accessCredential; }
    int refreshes() const { return backend.count(BackendCall::refreshCompanionSession); }
    int upserts() const { return backend.count(BackendCall::upsertJournalEntries); }
};

} // namespace

// Each private slot is one test case and builds its own Rig, so no backend, session or clock state
// passes between tests; slots ending in _data supply the rows for the slot of the same name.
class TestSyncClient : public QObject {
    Q_OBJECT
private slots:
    // Pins the full wire form of a single upsert: one POST with the conflict key in the query,
    // exactly five own headers in a fixed order, the current token as bearer, and no refresh
    // because the paired token is far from expiry.
    void upsertOneRow() {
        Rig rig;
        rig.pair();
        const LmuJournalRow row = journalRow(rig.user, QStringLiteral("guid-1"));
        QVERIFY(!finish(rig.sync->upsertJournalEntry(row, false))->error);

        const auto sent = rig.backend.requests(BackendCall::upsertJournalEntries);
        QCOMPARE(sent.size(), 1);
        const RecordedRequest& request = sent.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/rest/v1/journal_entries"));
        QCOMPARE(request.query, QByteArray("on_conflict=user_id,lmu_result_guid"));
        QCOMPARE(ownHeaderNames(request),
                 (QList<QByteArray>{"apikey", "Authorization", "Content-Type", "Accept", "Prefer"}));
        QCOMPARE(request.header("apikey"), FakeBackend::kPublishableKey.toUtf8());
        QCOMPARE(request.bearerToken(), rig.accessToken());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Prefer"), QByteArray("resolution=merge-duplicates,return=minimal"));
        // Even a single row goes out as a one-element JSON array, compared byte for byte with the
        // row's toInsertJson.
        QCOMPARE(request.body, jsonBytes(Json::array({row.toInsertJson()})));
        QCOMPARE(rig.backend.rows(rig.user).size(), 1);
        QCOMPARE(rig.refreshes(), 0);
    }

    // "seen_at" comes last, in the backend's time form; a batch shares one moment.
    void markSeen() {
        Rig rig;
        rig.pair();
        // The rig clock's instant in the text form the backend receives, with six fraction digits
        // and a Z suffix.
        const QString now = QStringLiteral("2025-06-01T10:30:00.123456Z");
        QVERIFY(!finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g0"), true))->error);
        const Json single = rig.backend.requests(BackendCall::upsertJournalEntries).last().json();
        // back() and begin() read the last and first keys of the first object, so this pins
        // seen_at as the final field and user_id as the first.
        QCOMPARE(QString::fromStdString(single[0].back().get<std::string>()), now);
        QCOMPARE(QString::fromStdString(single[0].items().begin().key()), QStringLiteral("user_id"));

        QList<LmuJournalRow> rows;
        for (int i = 1; i <= 3; ++i)
            rows << journalRow(rig.user, QStringLiteral("g%1").arg(i));
        // With markSeen true, every row in the batch carries the same seen_at text, taken from one
        // clock reading.
        QVERIFY(!finish(rig.sync->upsertJournalEntries(rows, true))->error);
        const Json batch = rig.backend.requests(BackendCall::upsertJournalEntries).last().json();
        QCOMPARE(batch.size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) {
            QCOMPARE(QString::fromStdString(batch[i]["lmu_result_guid"].get<std::string>()),
                     QStringLiteral("g%1").arg(i + 1));
            QCOMPARE(QString::fromStdString(batch[i]["seen_at"].get<std::string>()), now);
        }
        // The same guids sent again without markSeen carry no seen_at key and merge into the
        // existing rows.
        QVERIFY(!finish(rig.sync->upsertJournalEntries(rows, false))->error);
        const Json unseen = rig.backend.requests(BackendCall::upsertJournalEntries).last().json();
        QVERIFY(!unseen[0].contains("seen_at"));
        // One single upsert plus two batches gives 3 requests; g0 plus g1..g3 gives the 4 stored
        // rows.
        QCOMPARE(rig.upserts(), 3);
        QCOMPARE(rig.backend.rows(rig.user).size(), 4); // g1..g3 updated in place, not duplicated
    }

    // An empty batch succeeds before any session lookup: the rig is unpaired, yet there is no "No
    // active session" error and no request.
    void emptyBatchSendsNothing() {
        Rig rig; // not even paired
        QVERIFY(!finish(rig.sync->upsertJournalEntries({}, true))->error);
        QCOMPARE(rig.backend.requests().size(), 0);
    }

    // Every write call fails with the same session error before sending anything. The handle fetch
    // instead succeeds with an empty optional.
    void withoutSession() {
        Rig rig;
        const QString noSession = QStringLiteral("SyncException: No active session");
        QCOMPARE(finish(rig.sync->upsertJournalEntry(journalRow("u", "g"), false))->errorText(), noSession);
        QCOMPARE(finish(rig.sync->upsertJournalEntries({journalRow("u", "g")}, false))->errorText(),
                 noSession);
        QCOMPARE(finish(rig.sync->upsertLinkedAccountHandle(QStringLiteral("Jane")))->errorText(), noSession);
        QCOMPARE(finish(rig.sync->recomputeLmuAggregates(QStringLiteral("Jane")))->errorText(), noSession);
        QCOMPARE(finish(rig.sync->revokeCompanion())->errorText(), noSession);
        QCOMPARE(finish(rig.sync->wipeAllCompanionData())->errorText(), noSession);
        const auto handle = finish(rig.sync->fetchLmuLinkedAccountHandle());
        QVERIFY(!handle->error);
        QVERIFY(!handle->value->has_value());
        QCOMPARE(rig.backend.requests().size(), 0);
    }

    // A refused token: one refresh, then one more attempt with the new token.
    void unauthorizedThenAccepted() {
        Rig rig;
        rig.pair();
        const QString before = rig.accessToken();
        // From here the backend refuses the token issued at pairing, so the first upsert gets a
        // 401.
        rig.backend.expireAccessTokens();
        QVERIFY(!finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false))->error);
        const auto sent = rig.backend.requests(BackendCall::upsertJournalEntries);
        // Exactly two upserts, the first with the old token and the second with the refreshed one,
        // while only one row is stored.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].bearerToken(), before);
        QCOMPARE(sent[1].bearerToken(), rig.accessToken());
        QVERIFY(rig.accessToken() != before);
        QCOMPARE(rig.refreshes(), 1);
        QCOMPARE(rig.backend.rows(rig.user).size(), 1);
    }

    // The attempt after the refresh is the last: its answer decides.
    void unauthorizedTwice_data() {
        // The body of the second 401 alone decides whether the final error is a plain upsert
        // failure or the revoked signal.
        QTest::addColumn<QByteArray>("secondBody");
        QTest::addColumn<QString>("error");
        QTest::newRow("plain 401") << QByteArray(R"({"message":"JWT expired"})")
                                   << QStringLiteral("SyncException: upsert failed: 401");
        QTest::newRow("401 with revoked signal")
            << QByteArray(R"({"message":"companion_session_revoked"})")
            << QStringLiteral("SyncException: companion_session_revoked (server-side)");
    }
    void unauthorizedTwice() {
        QFETCH(QByteArray, secondBody);
        QFETCH(QString, error);
        Rig rig;
        rig.pair();
        // Scripted replies queue in order: the first upsert gets a 401 with the default body, the
        // retry gets secondBody.
        rig.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(401));
        rig.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(401, secondBody));
        const auto outcome = finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false));
        QCOMPARE(outcome->errorText(), error);
        // The revoked case also raises SessionRevokedException, not just matching text.
        QCOMPARE(outcome->errorIs<SessionRevokedException>(), error.contains(QLatin1String("revoked")));
        // Two upserts and one refresh: a 401 on the retry triggers neither a third attempt nor a
        // second refresh.
        QCOMPARE(rig.upserts(), 2);
        QCOMPARE(rig.refreshes(), 1);
    }

    // The rows fix the rules of _isRevokedResponse. The status must lie between 400 and 499; 399
    // and 500 with the same body are false. The body must be a JSON object whose "code" is the
    // string "P0401" or whose "message" is a string containing companion_session_revoked. Code
    // alone suffices even when message is a number, as in the 499 row. Arrays, non-text fields,
    // non-JSON and empty bodies are never revoked.
    void revokedResponse_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("revoked");
        QTest::newRow("403 P0401") << 403 << QByteArray(R"({"code":"P0401"})") << true;
        QTest::newRow("400 message") << 400 << QByteArray(R"({"message":"x companion_session_revoked y"})")
                                     << true;
        QTest::newRow("499 code and message") << 499 << QByteArray(R"({"code":"P0401","message":5})") << true;
        QTest::newRow("500 same body") << 500 << QByteArray(R"({"code":"P0401"})") << false;
        QTest::newRow("399") << 399 << QByteArray(R"({"code":"P0401"})") << false;
        QTest::newRow("other code") << 403 << QByteArray(R"({"code":"42501","message":"rls"})") << false;
        QTest::newRow("code not text") << 403 << QByteArray(R"({"code":401})") << false;
        QTest::newRow("message not text")
            << 400 << QByteArray(R"({"message":["companion_session_revoked"]})") << false;
        QTest::newRow("array") << 403 << QByteArray(R"([{"code":"P0401"}])") << false;
        QTest::newRow("not json") << 403 << QByteArray("companion_session_revoked") << false;
        QTest::newRow("empty") << 403 << QByteArray() << false;
    }
    void revokedResponse() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, revoked);
        // Calls the static check directly with a status and body, so no network or session is
        // involved.
        QCOMPARE(SupabaseSyncClient::_isRevokedResponse({status, body}), revoked);
    }

    // The status rules of the upserts, also used by the linked account and the recompute.
    void postStatusRules_data() {
        QTest::addColumn<int>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // Calls are stored in the table as int and turned back into BackendCall in the slot.
        const int rows = int(BackendCall::upsertJournalEntries);
        const int linked = int(BackendCall::upsertLinkedAccount);
        const int recompute = int(BackendCall::recomputeAggregates);
        QTest::newRow("rows 403 revoked") << rows << 403 << QByteArray(R"({"code":"P0401"})")
                                          << "SyncException: companion_session_revoked (server-side)";
        QTest::newRow("rows 400 revoked")
            << rows << 400 << QByteArray(R"({"message":"companion_session_revoked"})")
            << "SyncException: companion_session_revoked (server-side)";
        // A 500 carrying the revoked code is a plain failure, because the status is outside the
        // revoked range.
        QTest::newRow("rows 500") << rows << 500 << QByteArray(R"({"code":"P0401"})")
                                  << "SyncException: upsert failed: 500";
        QTest::newRow("rows 409") << rows << 409 << QByteArray("conflict")
                                  << "SyncException: upsert failed: 409";
        // Both 200 and 299 succeed with empty error text, so the whole 2xx range counts as
        // success.
        QTest::newRow("rows 200") << rows << 200 << QByteArray() << "";
        QTest::newRow("rows 299") << rows << 299 << QByteArray() << "";
        QTest::newRow("linked 403 revoked") << linked << 403 << QByteArray(R"({"code":"P0401"})")
                                            << "SyncException: companion_session_revoked (server-side)";
        QTest::newRow("linked 503") << linked << 503 << QByteArray() << "SyncException: upsert failed: 503";
        QTest::newRow("recompute 404") << recompute << 404 << QByteArray(R"({"message":"no function"})")
                                       << "SyncException: upsert failed: 404";
    }
    void postStatusRules() {
        QFETCH(int, call);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        Rig rig;
        rig.pair();
        // Only one reply is scripted; the count check below confirms that none of these statuses
        // triggers a refresh or a retry.
        rig.backend.script(BackendCall(call), ScriptedReply::withStatus(status, body));
        // Set up before the call so the sync category's lines from this call can be read back.
        LogCapture log;
        std::shared_ptr<TaskOutcome<void>> outcome;
        switch (BackendCall(call)) {
        case BackendCall::upsertJournalEntries:
            outcome = finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false));
            break;
        case BackendCall::upsertLinkedAccount:
            outcome = finish(rig.sync->upsertLinkedAccountHandle(QStringLiteral("Jane")));
            break;
        default:
            outcome = finish(rig.sync->recomputeLmuAggregates(QStringLiteral("Jane")));
        }
        QCOMPARE(outcome->errorText(), error);
        QCOMPARE(rig.backend.count(BackendCall(call)), 1);
        const QStringList lines = log.lines("kerbnote_agent.sync");
        // A plain failure logs exactly one line, "upsert non-2xx: <status> <body>", e.g. "upsert
        // non-2xx: 409 conflict"; revoked answers and successes log nothing in that category.
        if (error.startsWith(QLatin1String("SyncException: upsert failed"))) {
            QCOMPARE(lines,
                     QStringList{QStringLiteral("upsert non-2xx: %1 %2").arg(status).arg(QString(body))});
        } else {
            QVERIFY(lines.isEmpty());
        }
    }

    // No answer within the deadline: "network: ...", at once, with no refresh and no second attempt.
    void hangingServer() {
        Rig rig({}, kShortTimeout);
        rig.pair();
        // Every upsert hangs, so a retry, if one were made, would also hang.
        rig.backend.scriptAlways(BackendCall::upsertJournalEntries, ScriptedReply::hang());
        QElapsedTimer elapsed;
        elapsed.start();
        const auto outcome = finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false));
        // The message quotes the HTTP client's timeout, 300 ms.
        QCOMPARE(outcome->errorText(), QStringLiteral("SyncException: network: no answer within 300 ms"));
        // The lower bound shows the error came from the deadline rather than an immediate failure.
        QVERIFY(elapsed.elapsed() >= 250);
        QCOMPARE(rig.upserts(), 1);
        QCOMPARE(rig.refreshes(), 0);
    }

    // The first attempt gets a 401, and the retry after the refresh hangs. A transport failure on
    // the retry carries the "network (retry)" prefix, which tells it apart from one on the first
    // attempt.
    void retryFailsBeforeAnswer() {
        Rig rig({}, kShortTimeout);
        rig.pair();
        rig.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(401));
        rig.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::hang());
        const auto outcome = finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false));
        QCOMPARE(outcome->errorText(),
                 QStringLiteral("SyncException: network (retry): no answer within 300 ms"));
        QCOMPARE(rig.upserts(), 2);
        QCOMPARE(rig.refreshes(), 1);
    }

    // The refresh after a 401 ends the session: the retry has no token to send.
    void retryWithoutSession() {
        Rig rig;
        rig.pair();
        rig.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(401));
        // A 401 on the refresh itself ends the session: the auth state becomes revoked and the
        // retry stops at the token lookup, so only one upsert is sent.
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::withStatus(401));
        const auto outcome = finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false));
        QCOMPARE(outcome->errorText(), QStringLiteral("SyncException: network (retry): No active session"));
        QCOMPARE(rig.upserts(), 1);
        QCOMPARE(toString(rig.auth.currentState()), toString(AuthState::revoked));
    }

    // An error of the refresh itself reaches the caller unchanged.
    void refreshErrorPassesThrough() {
        Rig rig;
        rig.pair();
        rig.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(401));
        // Making credential reads fail breaks the refresh with CredentialStoreException, which the
        // sync client does not wrap in a SyncException.
        rig.secure.failReads = true;
        const auto outcome = finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false));
        QVERIFY(outcome->errorIs<CredentialStoreException>());
        QCOMPARE(rig.upserts(), 1);
    }

    // Many calls refused at once share one refresh.
    void concurrentUnauthorizedShareOneRefresh() {
        Rig rig;
        rig.pair();
        rig.backend.expireAccessTokens();
        // Each refresh answer takes 30 ms, which leaves time for all five refused calls to arrive
        // while the first refresh is still running.
        rig.backend.scriptAlways(BackendCall::refreshCompanionSession, ScriptedReply::working(30ms));
        QList<std::shared_ptr<TaskOutcome<void>>> calls;
        // capture starts each task without waiting, so the five uploads run concurrently.
        for (int i = 0; i < 5; ++i)
            calls << capture(
                rig.sync->upsertJournalEntry(journalRow(rig.user, QStringLiteral("g%1").arg(i)), false));
        for (const auto& call : calls) {
            QVERIFY(waitDone(call));
            QVERIFY2(!call->error, qPrintable(call->errorText()));
        }
        QCOMPARE(rig.refreshes(), 1);
        // Ten upserts are five refused attempts plus five retries, all after the single shared
        // refresh; one row is stored per guid.
        QCOMPARE(rig.upserts(), 10);
        QCOMPARE(rig.backend.rows(rig.user).size(), 5);
    }

    // An expiring token is refreshed before the call is made.
    void expiringTokenRefreshedFirst() {
        Rig rig;
        rig.pair();
        // A one-hour lifetime, applied by the forced validation below, gives tokens that the
        // client treats as expiring.
        rig.backend.setExpiresIn(3600);
        QVERIFY(!finish(rig.auth.validateSessionForced())->error);
        // Clearing drops the refresh made by the validation, so only the upload's own requests are
        // counted.
        rig.backend.clearRequests();
        QVERIFY(!finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false))->error);
        const QList<RecordedRequest> sent = rig.backend.requests();
        QCOMPARE(sent.size(), 2);
        // The refresh goes out before the upload rather than after a 401, and the upload carries
        // the refreshed token.
        QVERIFY(sent[0].call == BackendCall::refreshCompanionSession);
        QCOMPARE(sent[1].bearerToken(), rig.accessToken());
    }

    // The linked account upsert conflicts on user_id and platform. Its body is compared byte for
    // byte, which fixes both field order and the last_synced_at text from the rig clock.
    void linkedAccountBody() {
        Rig rig;
        rig.pair();
        QVERIFY(!finish(rig.sync->upsertLinkedAccountHandle(QStringLiteral("Jane Doe")))->error);
        const RecordedRequest sent = rig.backend.requests(BackendCall::upsertLinkedAccount).first();
        QCOMPARE(sent.query, QByteArray("on_conflict=user_id,platform"));
        QCOMPARE(sent.header("Prefer"), QByteArray("resolution=merge-duplicates,return=minimal"));
        QCOMPARE(sent.body,
                 QByteArray(R"([{"user_id":"user-a","platform":"lmu","external_handle":"Jane Doe",)"
                            R"("status":"linked","last_synced_at":"2025-06-01T10:30:00.123456Z"}])"));
        QCOMPARE(rig.backend.linkedHandle(rig.user), std::optional(QStringLiteral("Jane Doe")));
        // The handle written above is read back through a GET that filters on platform, selects
        // only external_handle, asks for one row and sends no body.
        const auto fetched = finish(rig.sync->fetchLmuLinkedAccountHandle());
        QCOMPARE(fetched->value->value_or(QString()), QStringLiteral("Jane Doe"));
        const RecordedRequest get = rig.backend.requests(BackendCall::fetchLinkedAccount).first();
        QCOMPARE(get.method, QByteArray("GET"));
        QCOMPARE(get.query, QByteArray("select=external_handle&platform=eq.lmu&limit=1"));
        QVERIFY(get.body.isEmpty());
    }

    // Only a 200 answer whose body is an array with an object first and a string external_handle
    // yields a handle. Empty arrays, non-text handles, non-object first elements and a bare object
    // give no handle and no error. Any other status, even 201 and even with the revoked code,
    // fails with "fetchLmuLinkedAccountHandle: <status>".
    void fetchHandle_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("handle"); // empty: absent
        QTest::addColumn<QString>("error");
        QTest::newRow("handle") << 200 << QByteArray(R"([{"external_handle":"Jane"}])") << "Jane"
                                << "";
        QTest::newRow("empty array") << 200 << QByteArray("[]") << ""
                                     << "";
        QTest::newRow("empty handle") << 200 << QByteArray(R"([{"external_handle":""}])") << ""
                                      << "";
        QTest::newRow("handle not text") << 200 << QByteArray(R"([{"external_handle":5}])") << ""
                                         << "";
        QTest::newRow("first not object") << 200 << QByteArray(R"(["Jane"])") << ""
                                          << "";
        QTest::newRow("object") << 200 << QByteArray(R"({"external_handle":"Jane"})") << ""
                                << "";
        QTest::newRow("status 201") << 201 << QByteArray("[]") << ""
                                    << "SyncException: fetchLmuLinkedAccountHandle: 201";
        QTest::newRow("revoked is not special") << 403 << QByteArray(R"({"code":"P0401"})") << ""
                                                << "SyncException: fetchLmuLinkedAccountHandle: 403";
    }
    void fetchHandle() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, handle);
        QFETCH(QString, error);
        Rig rig;
        rig.pair();
        rig.backend.script(BackendCall::fetchLinkedAccount, ScriptedReply::withStatus(status, body));
        const auto outcome = finish(rig.sync->fetchLmuLinkedAccountHandle());
        QCOMPARE(outcome->errorText(), error);
        // value_or turns an absent handle into an empty string, so the empty-handle row passes
        // whether the result is empty or absent.
        if (error.isEmpty())
            QCOMPARE(outcome->value->value_or(QString()), handle);
    }

    // A 200 that is not JSON raises the reader's own error, not a SyncException.
    void fetchHandleNotJson() {
        Rig rig;
        rig.pair();
        // A 200 with an unparsable body fails with the JSON reader's own error, which reaches the
        // caller without a SyncException wrapper.
        rig.backend.script(BackendCall::fetchLinkedAccount, ScriptedReply::withStatus(200, "<html>"));
        const auto outcome = finish(rig.sync->fetchLmuLinkedAccountHandle());
        QVERIFY(outcome->failed());
        QVERIFY(!outcome->errorIs<SyncException>());
    }

    // An empty handle is refused before any request is made. A real handle is posted as
    // {"p_handle": ...} with return=minimal, and the backend records it.
    void recompute() {
        Rig rig;
        rig.pair();
        QCOMPARE(finish(rig.sync->recomputeLmuAggregates(QString()))->errorText(),
                 QStringLiteral("SyncException: recomputeLmuAggregates: handle is empty"));
        QCOMPARE(rig.backend.requests().size(), 0);
        QVERIFY(!finish(rig.sync->recomputeLmuAggregates(QStringLiteral("Jane")))->error);
        const RecordedRequest sent = rig.backend.requests(BackendCall::recomputeAggregates).first();
        QCOMPARE(sent.body, QByteArray(R"({"p_handle":"Jane"})"));
        QCOMPARE(sent.header("Prefer"), QByteArray("return=minimal"));
        QCOMPARE(rig.backend.recomputedHandles(), QStringList{"Jane"});
    }

    // The count is read from "revoked" only when it is a JSON number; 2.9 becomes 2. A string, a
    // missing key or an array body give 0 without error. An empty body (the 204 row) or non-JSON
    // is "malformed", with the parser's message appended. Any non-2xx status, including 403 with
    // the revoked code, is "revoke failed".
    void revoke_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("revoked");
        QTest::addColumn<QString>("error");
        QTest::newRow("two") << 200 << QByteArray(R"({"revoked":2})") << qint64(2) << "";
        QTest::newRow("fraction") << 200 << QByteArray(R"({"revoked":2.9})") << qint64(2) << "";
        QTest::newRow("text") << 200 << QByteArray(R"({"revoked":"2"})") << qint64(0) << "";
        QTest::newRow("missing") << 200 << QByteArray("{}") << qint64(0) << "";
        QTest::newRow("array") << 200 << QByteArray("[2]") << qint64(0) << "";
        QTest::newRow("204") << 204 << QByteArray() << qint64(0)
                             << "SyncException: revoke response malformed: ";
        QTest::newRow("not json") << 200 << QByteArray("ok") << qint64(0)
                                  << "SyncException: revoke response malformed: ";
        QTest::newRow("500") << 500 << QByteArray("boom") << qint64(0) << "SyncException: revoke failed: 500";
        QTest::newRow("403 revoked is not special")
            << 403 << QByteArray(R"({"code":"P0401"})") << qint64(0) << "SyncException: revoke failed: 403";
    }
    void revoke() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, revoked);
        QFETCH(QString, error);
        Rig rig;
        rig.pair();
        rig.backend.script(BackendCall::revokeCompanion, ScriptedReply::withStatus(status, body));
        LogCapture log;
        const auto outcome = finish(rig.sync->revokeCompanion());
        const RecordedRequest sent = rig.backend.requests(BackendCall::revokeCompanion).first();
        // The revoke request always sends "{}" and the current access token, whatever the answer.
        QCOMPARE(sent.body, QByteArray("{}"));
        QCOMPARE(sent.bearerToken(), rig.accessToken());
        if (error.isEmpty()) {
            QVERIFY2(!outcome->error, qPrintable(outcome->errorText()));
            QCOMPARE(*outcome->value, revoked);
            return;
        }
        // Only a prefix is compared because malformed errors end with the parser's message.
        QVERIFY(outcome->errorText().startsWith(error));
        // The log line is checked only for non-2xx answers; the 204 and non-JSON rows fail without
        // it.
        if (status >= 300)
            QCOMPARE(log.lines("kerbnote_agent.sync"),
                     QStringList{
                         QStringLiteral("revoke_companion non-2xx: %1 %2").arg(status).arg(QString(body))});
    }

    // Counts are taken only from JSON numbers, with 2.5 becoming 2; strings and missing keys give
    // 0. A non-object JSON body fails with the bare "wipe response malformed", non-JSON adds the
    // parser's message, and 500 is "wipe failed".
    void wipe_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<qint64>>("counts"); // sessions, entries, accounts
        QTest::addColumn<QString>("error");
        QTest::newRow("counts") << 200
                                << QByteArray(R"({"journal_entries_deleted":12,"linked_accounts_deleted":1,)"
                                              R"("companion_sessions_deleted":3})")
                                << QList<qint64>{3, 12, 1} << "";
        QTest::newRow("missing and wrong kinds")
            << 200 << QByteArray(R"({"journal_entries_deleted":"12","companion_sessions_deleted":2.5})")
            << QList<qint64>{2, 0, 0} << "";
        QTest::newRow("not an object")
            << 200 << QByteArray("[]") << QList<qint64>{} << "SyncException: wipe response malformed";
        QTest::newRow("not json") << 200 << QByteArray("done") << QList<qint64>{}
                                  << "SyncException: wipe response malformed: ";
        QTest::newRow("500") << 500 << QByteArray() << QList<qint64>{} << "SyncException: wipe failed: 500";
    }
    void wipe() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QList<qint64>, counts);
        QFETCH(QString, error);
        Rig rig;
        rig.pair();
        rig.backend.script(BackendCall::wipeCompanionData, ScriptedReply::withStatus(status, body));
        const auto outcome = finish(rig.sync->wipeAllCompanionData());
        QCOMPARE(rig.backend.requests(BackendCall::wipeCompanionData).first().body, QByteArray("{}"));
        if (error.isEmpty()) {
            QVERIFY2(!outcome->error, qPrintable(outcome->errorText()));
            QCOMPARE((QList<qint64>{outcome->value->companionSessions, outcome->value->journalEntries,
                                    outcome->value->linkedAccounts}),
                     counts);
            return;
        }
        // Expected text ending in ": " marks rows whose error continues with the parser's message,
        // so only those are compared by prefix.
        if (error.endsWith(QLatin1String(": ")))
            QVERIFY(outcome->errorText().startsWith(error));
        else
            QCOMPARE(outcome->errorText(), error);
    }

    // The working backend end to end: what a wipe and a revocation remove.
    void wipeAndRevokeAgainstWorkingBackend() {
        Rig rig;
        rig.pair();
        QVERIFY(!finish(rig.sync->upsertJournalEntries(
                            {journalRow(rig.user, "g1"), journalRow(rig.user, "g2")}, false))
                     ->error);
        QVERIFY(!finish(rig.sync->upsertLinkedAccountHandle(QStringLiteral("Jane")))->error);
        const auto wiped = finish(rig.sync->wipeAllCompanionData());
        QVERIFY2(!wiped->error, qPrintable(wiped->errorText()));
        QCOMPARE(wiped->value->journalEntries, qint64(2));
        QCOMPARE(wiped->value->linkedAccounts, qint64(1));
        // One companion session is removed: the one this rig paired.
        QCOMPARE(wiped->value->companionSessions, qint64(1));
        QCOMPARE(rig.backend.deletions().journalEntries, qint64(2));
        QVERIFY(rig.backend.rows(rig.user).isEmpty());

        Rig other;
        other.pair();
        // The second Rig has its own fake backend, so the wipe above does not touch it; revoking
        // reports its single paired session.
        const auto revoked = finish(other.sync->revokeCompanion());
        QCOMPARE(*revoked->value, qint64(1));
        // The next call is answered with the revoked signal.
        const auto refused = finish(other.sync->upsertJournalEntry(journalRow(other.user, "g1"), false));
        QVERIFY(refused->errorIs<SessionRevokedException>());
    }

    // A row of another user is never sent under this session's name.
    void rowOfAnotherUserRefused() {
        Rig rig;
        rig.pair();
        // A row whose userId differs from the session's user fails with SessionChangedException
        // before anything is sent.
        const auto one =
            finish(rig.sync->upsertJournalEntry(journalRow(QStringLiteral("user-b"), "g1"), false));
        QVERIFY(one->errorIs<SessionChangedException>());
        // One foreign row fails the whole batch, so even the matching g2 row is not sent.
        const auto batch = finish(rig.sync->upsertJournalEntries(
            {journalRow(rig.user, "g2"), journalRow(QStringLiteral("user-b"), "g3")}, false));
        QVERIFY(batch->errorIs<SessionChangedException>());
        QCOMPARE(rig.backend.requests().size(), 0);
    }

    // A call that joined a refresh and meanwhile saw the session change (sign-out,
    // new pairing as B) must not go out with B's token.
    void sessionChangesWhileTheTokenIsRefreshed() {
        Rig rig;
        rig.pair();
        rig.backend.setExpiresIn(3600);
        QVERIFY(!finish(rig.auth.validateSessionForced())->error); // the token is expiring now
        // held() keeps the refresh answer back until releaseHeld, so the upload stays parked
        // inside the refresh.
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::working().held());
        rig.backend.clearRequests();
        const auto upload = capture(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false));
        // Once the refresh request has reached the backend, the upload is waiting on it.
        QVERIFY(rig.backend.waitForRequests(BackendCall::refreshCompanionSession, 1));

        // Pairing as user-b with week-long tokens happens while the upload's refresh is still
        // unanswered.
        rig.backend.setExpiresIn(kWeek);
        rig.backend.addPairingCode(QStringLiteral("654321"), QStringLiteral("user-b"));
        const auto redeemed = finish(rig.pairing.redeem(QStringLiteral("654321")));
        QVERIFY(!finish(rig.auth.acceptRedeemedTokens(*redeemed->value))->error);
        // Releasing the refresh lets the upload resume; it must notice the changed user rather
        // than send with user-b's token.
        rig.backend.releaseHeld();
        QVERIFY(waitDone(upload));
        QVERIFY2(upload->errorIs<SessionChangedException>(), qPrintable(upload->errorText()));
        // No upsert reaches the backend and user-b gains no rows.
        QCOMPARE(rig.upserts(), 0);
        QVERIFY(rig.backend.rows(QStringLiteral("user-b")).isEmpty());
    }

    // Answers nested far too deep are refused by the reader, never parsed into a
    // value that would overflow the stack when copied or destroyed.
    void deeplyNestedAnswers_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("revoke")
            << "revoke" << 200
            << "SyncException: revoke response malformed: JSON nested deeper than 64 levels";
        QTest::newRow("wipe") << "wipe" << 200
                              << "SyncException: wipe response malformed: JSON nested deeper than 64 levels";
        // The linked-account error has no SyncException prefix because the reader's error passes
        // through unwrapped, as in fetchHandleNotJson.
        QTest::newRow("linked account") << "handle" << 200 << "JSON nested deeper than 64 levels";
        // A refused upsert parses its body only to look for the revoked signal; the deep body is
        // not recognised, so the result is a plain upsert failure.
        QTest::newRow("refused upsert") << "upsert" << 403 << "SyncException: upsert failed: 403";
        // The token refresh reports the deep body as a malformed-response PairingException.
        QTest::newRow("token refresh")
            << "refresh" << 200 << "PairingException(PairingErrorKind.unknown): Malformed response.";
    }
    void deeplyNestedAnswers() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QString, error);
        Rig rig;
        rig.pair();
        // 100,000 opening brackets followed by as many closing ones form valid JSON nested 100,000
        // levels deep, far past the 64-level limit the readers enforce.
        const QByteArray body = QByteArray(100'000, '[') + QByteArray(100'000, ']');
        const ScriptedReply reply = ScriptedReply::withStatus(status, body);
        std::shared_ptr<TaskOutcome<void>> outcome;
        // Wraps tasks of different result types into a Task<> so one outcome variable serves every
        // branch; the result itself is discarded.
        const auto run = [](auto task) -> QCoro::Task<> { co_await std::move(task); };
        if (call == QLatin1String("revoke")) {
            rig.backend.script(BackendCall::revokeCompanion, reply);
            outcome = finish(run(rig.sync->revokeCompanion()));
        } else if (call == QLatin1String("wipe")) {
            rig.backend.script(BackendCall::wipeCompanionData, reply);
            outcome = finish(run(rig.sync->wipeAllCompanionData()));
        } else if (call == QLatin1String("handle")) {
            rig.backend.script(BackendCall::fetchLinkedAccount, reply);
            outcome = finish(run(rig.sync->fetchLmuLinkedAccountHandle()));
        } else if (call == QLatin1String("upsert")) {
            rig.backend.script(BackendCall::upsertJournalEntries, reply);
            outcome = finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false));
        } else {
            rig.backend.script(BackendCall::refreshCompanionSession, reply);
            outcome = finish(run(rig.pairing.refresh(QStringLiteral("any"))));
        }
        QCOMPARE(outcome->errorText(), error);
    }

    // Closing the client ends its running requests; a caller that reacts by sending
    // again (as the per-row fallback does) is refused at once, inside the
    // destructor, instead of starting a request on the dying client.
    void closingClientRefusesNewRequests() {
        // Uses a bare QtHttpClient with no Rig, so only the HTTP client's own closing behaviour is
        // under test.
        FakeBackend backend;
        backend.scriptAlways(BackendCall::upsertJournalEntries, ScriptedReply::hang());
        auto http = std::make_unique<QtHttpClient>(5s);
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(backend.baseUrl() +
                           QStringLiteral("/rest/v1/journal_entries?on_conflict=user_id,lmu_result_guid"));
        request.body = "[]";
        QStringList errors;
        // The coroutine sends three times, collecting the message of each transport error; capture
        // starts it, and it suspends on the first send.
        const auto caller =
            capture([](QtHttpClient* client, HttpRequest request, QStringList* errors) -> QCoro::Task<> {
                for (int attempt = 0; attempt < 3; ++attempt) {
                    try {
                        co_await client->send(request);
                    } catch (const HttpTransportException& e) {
                        *errors << QString::fromUtf8(e.what());
                    }
                }
            }(http.get(), request, &errors));
        // Waiting until the first request has reached the backend makes sure it is in flight when
        // the client is destroyed.
        QVERIFY(backend.waitForRequests(BackendCall::upsertJournalEntries, 1));
        // Destroying the client cancels the in-flight send. The caller resumes inside the
        // destructor, and its next two sends are refused at once, so the caller is already done on
        // the next line.
        http.reset();
        QVERIFY(caller->done);
        QCOMPARE(errors, (QStringList{"request cancelled", "the HTTP client is closing",
                                      "the HTTP client is closing"}));
        // The short wait would let any request started on the dying client reach the backend; the
        // count stays at one.
        QTest::qWait(50);
        QCOMPARE(backend.count(BackendCall::upsertJournalEntries), 1);
    }

    // A plain http base URL is refused with a network error that quotes the URL, while pairing
    // still uses the fake backend.
    void insecureBackendAddress() {
        Rig rig(BackendSettings{QStringLiteral("http://backend.example.com"), FakeBackend::kPublishableKey});
        rig.pair(); // the pairing client uses the fake backend
        const auto outcome = finish(rig.sync->upsertJournalEntry(journalRow(rig.user, "g1"), false));
        QVERIFY(outcome->errorText().startsWith(
            QLatin1String("SyncException: network: backend base URL \"http://backend.example.com\"")));
        QCOMPARE(rig.backend.requests().size(), 0);
    }
};

// Provides main() for a non-GUI test. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSyncClient)
#include "tst_sync_client.moc"
