// The gateway probed over HTTP on the real database: keys and tokens, rows of
// other users, hostile and malformed input, size limits, upsert preferences,
// pairing codes and refresh tokens.
#include "access_token.h"
#include "backend_harness.h"
#include "platform/qt/qt_http_client.h"
#include "support/fake_backend.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kn;
using namespace kn::test;
using Json = nlohmann::ordered_json;

// Compares JSON values by their text (QCOMPARE cannot print them).
#define KN_JSON_COMPARE(actual, expected)                                                                    \
    QCOMPARE(QString::fromStdString(nlohmann::ordered_json(actual).dump()),                                  \
             QString::fromStdString(nlohmann::ordered_json(expected).dump()))

namespace {

// Publishable key sent as apikey on every request; pairing calls also send it as the bearer
// because no user session exists yet.
const QByteArray kKey = FakeBackend::kPublishableKey.toUtf8();
// Upsert target whose on_conflict pair (user_id, lmu_result_guid) decides which stored row an
// upload matches, so one GUID under two users stays two rows, as rowsStayWithTheirUser checks.
const QString kJournal = QStringLiteral("/rest/v1/journal_entries?on_conflict=user_id,lmu_result_guid");
// Default Prefer for upserts: a duplicate key merges into the stored row and success answers 201
// with an empty body, which upsertHonoursPrefer checks at its end.
const QByteArray kMerge = "resolution=merge-duplicates,return=minimal";

// Builds a journal row with only the required columns; tests add or overwrite other columns.
// user_id is taken as given, so a test can build a row in another user's name.
Json row(const QString& user, const QString& guid) {
    Json r = Json::object();
    r["user_id"] = user.toStdString();
    r["session_date"] = "2025-05-30T18:15:30.000Z";
    r["platform"] = "lmu";
    r["source"] = "lmu_companion";
    r["sim_id"] = 7;
    r["lmu_result_guid"] = guid.toStdString();
    return r;
}

// Compact serialisation used for every JSON request body.
QByteArray text(const Json& value) {
    return QByteArray::fromStdString(value.dump());
}

// Parses without exceptions: with allow_exceptions false, an empty or malformed body yields a
// discarded value instead of throwing, and callers test is_object or is_array rather than
// catching.
Json parsed(const QByteArray& body) {
    return Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

} // namespace

// All tests share one TestDatabase and one gateway started in initTestCase. Each test pairs fresh
// users, so journal rows never collide across tests. The pairing-attempt table is the one state
// that carries over, so init clears it before every test function and data row.
class TestGateway : public QObject {
    Q_OBJECT

    struct Session {
        // One paired identity: the user a code was minted for, plus the access and refresh tokens
        // its redemption returned.
        QString user;
        QByteArray access;
        QByteArray refresh;
    };

    // Comes from TestDatabase::instance and is not deleted here; it is null only when no database
    // is reachable, and then QSKIP in initTestCase skips the whole run, which is why
    // cleanupTestCase still checks it.
    TestDatabase* m_db = nullptr;
    // Folder handed to the gateway as its storage root; it holds the manifest and is deleted
    // together with this object.
    QTemporaryDir m_storage;
    std::unique_ptr<backend::Gateway> m_gateway;
    // One client with a ten second timeout, used by every request except the raw connection in the
    // rate-limit test.
    QtHttpClient m_http{std::chrono::seconds(10)};

    // A request; a failure before any answer (the connection was closed) gives status 0.
    HttpResponse send(const QByteArray& method, const QString& pathAndQuery, const HttpHeaders& headers,
                      const QByteArray& body = {}) {
        // The URL is the gateway's base URL with pathAndQuery appended unchanged, so callers pass
        // a path starting with a slash and percent-encode it themselves.
        HttpRequest request;
        request.method = method;
        request.url = QUrl(m_gateway->baseUrl() + pathAndQuery);
        request.headers = headers;
        request.body = body;
        // runSync blocks until the reply arrives. A transport failure becomes a default
        // HttpResponse, which tests read as status 0; oversizedRequestsAreRefused accepts 0 when
        // the gateway closes the connection instead of answering.
        try {
            return runSync(m_http.send(request));
        } catch (const HttpTransportException&) {
            return {};
        }
    }
    // Header order matters: tests that alter credentials edit the list by position, with apikey at
    // index 0 and Authorization at index 1.
    static HttpHeaders pairingHeaders() {
        return {{"apikey", kKey}, {"Authorization", "Bearer " + kKey}, {"Content-Type", "application/json"}};
    }
    // Same order as pairingHeaders, with the access token as bearer. Prefer is appended last and
    // only when non-empty, so GETs and the wipe call send none.
    static HttpHeaders sessionHeaders(const QByteArray& access, const QByteArray& prefer = {}) {
        HttpHeaders headers{
            {"apikey", kKey}, {"Authorization", "Bearer " + access}, {"Content-Type", "application/json"}};
        if (!prefer.isEmpty())
            headers.append({"Prefer", prefer});
        return headers;
    }
    HttpResponse redeem(const QByteArray& body) {
        return send("POST", QStringLiteral("/functions/v1/redeem_pairing_code"), pairingHeaders(), body);
    }
    // A refresh carries only the refresh token in the body, under pairing headers; no access token
    // is needed to rotate.
    HttpResponse refresh(const QByteArray& token) {
        return send("POST", QStringLiteral("/functions/v1/refresh_companion_session"), pairingHeaders(),
                    text(Json{{"refresh_token", token.toStdString()}}));
    }
    // Defaults to kMerge; upsertHonoursPrefer passes other Prefer values to reach the conflict and
    // ignore paths.
    HttpResponse upsert(const Session& session, const Json& rows, const QByteArray& prefer = kMerge) {
        return send("POST", kJournal, sessionHeaders(session.access, prefer), text(rows));
    }
    // Mints a code for a fresh user and redeems it over HTTP. Anything but a 200 JSON object ends
    // the whole process through qFatal, because no later step of the calling test can run without
    // a session.
    Session pair() {
        const QString user = newUserId();
        const HttpResponse response = redeem(text(Json{{"code", m_db->mintCode(user).toStdString()}}));
        const Json body = parsed(response.body);
        if (response.status != 200 || !body.is_object())
            qFatal("pairing failed: %d %s", response.status, response.body.constData());
        return {user, QByteArray::fromStdString(body["access_token"].get<std::string>()),
                QByteArray::fromStdString(body["refresh_token"].get<std::string>())};
    }
    // A JSON object with a text "message": how every refusal must look.
    static bool isJsonError(const HttpResponse& response) {
        // A non-JSON or empty body parses to a discarded value, which is not an object, so it
        // counts as a missing error body.
        const Json body = parsed(response.body);
        return body.is_object() && body.contains("message") && body["message"].is_string();
    }

private slots:
    // The manifest has to be on disk before the gateway starts so that the storage tests find it.
    // Its exact bytes are compared again in manifestIsServedFromTheFolder.
    void initTestCase() {
        QString why;
        m_db = TestDatabase::instance(&why);
        if (!m_db)
            QSKIP(qPrintable(why));
        QFile manifest(m_storage.filePath(QStringLiteral("companion-version.json")));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        manifest.write(R"({"latest":"1.0.8"})");
        manifest.close();
        m_gateway = startTestGateway(0, m_storage.path());
    }

    // Runs before every test function and every data row, so failed redemptions from one case
    // never count toward another case's rate limit.
    void init() { m_db->clearPairingAttempts(); }
    void cleanupTestCase() {
        if (m_db)
            m_db->clearPairingAttempts();
    }

    // The code goes out in a hand-built body, and the returned access token is checked offline
    // with testSigningKey against the current time; its user claim must equal the user the code
    // was minted for.
    void redeemIssuesASessionOnce() {
        const QString user = newUserId();
        const QByteArray code = m_db->mintCode(user).toUtf8();
        const HttpResponse first = redeem(QByteArray("{\"code\":\"") + code + "\"}");
        QCOMPARE(first.status, 200);
        const Json body = parsed(first.body);
        QCOMPARE(QString::fromStdString(body.value("user_id", "")), user);
        QVERIFY(body["expires_in"].is_number_integer());
        QVERIFY(body["refresh_token"].is_string());
        const auto claims = backend::AccessTokenSigner(testSigningKey())
                                .verify(QByteArray::fromStdString(body.value("access_token", "")),
                                        QDateTime::currentSecsSinceEpoch());
        QVERIFY(claims);
        QCOMPARE(claims->userId, user);
        // Only the hashes are kept.
        QCOMPARE(m_db->scalar(QStringLiteral("select count(*) from public.companion_sessions where user_id = "
                                             "?::uuid and refresh_token_hash = ?"),
                              {user, QString::fromStdString(body["refresh_token"].get<std::string>())}),
                 QStringLiteral("0"));
        // A plain value never matches a stored hash column, so zero rows for the raw code, like
        // zero rows for the raw refresh token, shows that neither raw value is stored.
        QCOMPARE(m_db->scalar(QStringLiteral("select count(*) from public.pairing_codes where code_hash = ?"),
                              {QString::fromLatin1(code)}),
                 QStringLiteral("0"));
        // A code works once.
        QCOMPARE(redeem(QByteArray("{\"code\":\"") + code + "\"}").status, 401);
    }

    // A string code that matches nothing gets 401, even with the wrong length or quote characters
    // in it; a body that is not an object, lacks a string code, or has a NUL in the code gets 400.
    void redeemRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong code") << QByteArray(R"({"code":"000000"})") << 401;
        QTest::newRow("five digits") << QByteArray(R"({"code":"12345"})") << 401;
        QTest::newRow("sql in the code") << QByteArray("{\"code\":\"1\' or \'1\'=\'1\"}") << 401;
        QTest::newRow("code a number") << QByteArray(R"({"code":123456})") << 400;
        QTest::newRow("no code") << QByteArray(R"({})") << 400;
        QTest::newRow("not json") << QByteArray("code=123456") << 400;
        QTest::newRow("array") << QByteArray(R"(["123456"])") << 400;
        QTest::newRow("nul in the code") << QByteArray(R"({"code":"123\u0000456"})") << 400;
    }
    // Besides the status, every refusal must come with the JSON error shape checked by
    // isJsonError.
    void redeemRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const HttpResponse response = redeem(body);
        QCOMPARE(response.status, status);
        QVERIFY(isJsonError(response));
    }

    // The code is minted before the guesses and stays valid throughout. Five wrong guesses each
    // get 401 and the sixth gets 429, so the per-client limit lets five failures through.
    void redeemIsRateLimitedPerClient() {
        const QString code = m_db->mintCode(newUserId());
        for (int i = 0; i < 5; ++i)
            QCOMPARE(redeem(R"({"code":"999999"})").status, 401);
        QCOMPARE(redeem(R"({"code":"999999"})").status, 429);
        // Another loopback address is the same machine, not a fresh client.
        RawConnection other(m_gateway->port(), QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(other.isConnected());
        other.send(rawRequest("POST", "/functions/v1/redeem_pairing_code",
                              {"apikey: " + kKey, "Authorization: Bearer " + kKey, "Connection: close"},
                              R"({"code":"999999"})"));
        QVERIFY(other.waitForAnswer(std::chrono::seconds(5)));
        QCOMPARE(other.status(), 429);
        // Past the limit even the right code waits.
        QCOMPARE(redeem(text(Json{{"code", code.toStdString()}})).status, 429);
        // After clearing, the same code succeeds, which shows the earlier 429 answer did not spend
        // it.
        m_db->clearPairingAttempts();
        QCOMPARE(redeem(text(Json{{"code", code.toStdString()}})).status, 200);
    }

    // Wrong codes from many clients: after a bounded number every redemption waits, and
    // no one's code is spent by guesses that were not theirs.
    void guessingIsBoundedWithoutRetiringCodes() {
        const QString user = newUserId();
        const QString code = m_db->mintCode(user);
        // Adds one modulo a million and pads to six digits, so the guess always differs from the
        // real code: "004217" becomes "004218", and "999999" becomes "000000".
        const QString wrong = QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
        // Calls the database function directly, bypassing HTTP, with the guess, a client string,
        // and the SHA-256 hex of client plus guess. A null result maps to "failed", which ends the
        // loop below.
        const auto redeemFrom = [&](const QString& client, const QString& guess) {
            const QString hash = QString::fromLatin1(
                QCryptographicHash::hash(client.toUtf8() + guess.toUtf8(), QCryptographicHash::Sha256)
                    .toHex());
            const std::optional<QString> outcome =
                m_db->scalar(QStringLiteral("select public.redeem_pairing_code(?, ?, ?)->>'status'"),
                             {guess, client, hash});
            return outcome.value_or(QStringLiteral("failed"));
        };
        // Each iteration guesses from a new 203.0.113.x client, so no single client reaches its
        // own limit. The count is the number of guesses from distinct clients answered "invalid"
        // before another limit takes over; it must lie between 20 and 199.
        int guesses = 0;
        while (guesses < 200 && redeemFrom(QStringLiteral("203.0.113.%1").arg(guesses), wrong) == "invalid")
            ++guesses;
        QVERIFY2(guesses >= 20 && guesses < 200, qPrintable(QString::number(guesses)));
        // A client that has not guessed yet is still refused, so the limit at this point covers
        // every client.
        QCOMPARE(redeemFrom(QStringLiteral("198.51.100.1"), wrong), QStringLiteral("rate_limited"));
        // Once the guessing has passed, the owner's code still works.
        m_db->clearPairingAttempts();
        // A correct code from a client that was refused a moment ago now gives "ok", so the
        // guessing did not retire the owner's code.
        QCOMPARE(redeemFrom(QStringLiteral("198.51.100.1"), code), QStringLiteral("ok"));
    }

    // Every failed redemption reads and cleans the attempts by time: an index led by that time must
    // answer it, not a scan of the whole table (or of an index led by the client).
    void pairingAttemptsAreReadByTime() {
        // The two statements mirror the cleanup and the recent-attempt count on the time column.
        for (const QString& statement :
             {QStringLiteral(
                  "delete from public.pairing_attempts where attempted_at < now() - interval '1 day'"),
              QStringLiteral("select count(*) from public.pairing_attempts where attempted_at > now() - "
                             "interval '1 minute'")}) {
            // With sequential scans disabled the planner picks any usable index. The setting is
            // reset before plan is checked, so a failed explain still leaves the connection with
            // default settings.
            QVERIFY(m_db->scalar(QStringLiteral("set enable_seqscan = off")));
            const std::optional<QString> plan =
                m_db->scalar(QStringLiteral("explain (format json) ") + statement);
            QVERIFY(m_db->scalar(QStringLiteral("reset enable_seqscan")));
            QVERIFY(plan);
            QStringList indexes;
            // Walks the whole JSON plan recursively and collects every "Index Name" at any depth;
            // exactly one index must appear.
            const std::function<void(const Json&)> collect = [&](const Json& node) {
                if (node.is_object() && node.contains("Index Name"))
                    indexes.append(QString::fromStdString(node["Index Name"].get<std::string>()));
                if (node.is_structured())
                    for (const Json& child : node)
                        collect(child);
            };
            collect(parsed(plan->toUtf8()));
            QVERIFY2(indexes.size() == 1, qPrintable(*plan));
            const QString definition =
                m_db->scalar(QStringLiteral("select indexdef from pg_indexes where indexname = ?"),
                             {indexes.first()})
                    .value_or(QString());
            // "(attempted_at" matches only when attempted_at is the index's first column; an index
            // with attempted_at second would show ", attempted_at" and fail here.
            QVERIFY2(definition.contains(QLatin1String("(attempted_at")), qPrintable(definition));
        }
    }

    // Each refresh returns a new token and invalidates the one it used. Replaying the first token
    // gives 401, the rotated one still works once, and an invented token gives 401.
    void refreshRotatesAndRefusesReuse() {
        const Session session = pair();
        const HttpResponse first = refresh(session.refresh);
        QCOMPARE(first.status, 200);
        const QByteArray rotated =
            QByteArray::fromStdString(parsed(first.body)["refresh_token"].get<std::string>());
        QVERIFY(rotated != session.refresh);
        QCOMPARE(refresh(session.refresh).status, 401); // replayed
        QCOMPARE(refresh(rotated).status, 200);
        QCOMPARE(refresh("kncr_made_up").status, 401);
    }

    void refusesBadCredentials_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind :
             {"wrong apikey", "no apikey", "no bearer", "garbage bearer", "publishable key as bearer",
              "other signing key", "alg none", "payload swapped", "expired"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    // Each kind starts from valid headers for the first user and breaks one part. The second
    // session supplies a real, differently signed payload. claims uses a fixed session id and
    // expires an hour from now for the foreign-key token; parts splits the first user's token into
    // header, payload and signature.
    void refusesBadCredentials() {
        QFETCH(QString, kind);
        const Session victim = pair();
        const Session attacker = pair();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const backend::AccessClaims claims{
            victim.user, QStringLiteral("00000000-0000-4000-8000-000000000000"), now + 3600};
        HttpHeaders headers = sessionHeaders(victim.access, kMerge);
        const QList<QByteArray> parts = victim.access.split('.');
        if (kind == QLatin1String("wrong apikey"))
            headers[0].second = "sb_publishable_wrong";
        else if (kind == QLatin1String("no apikey"))
            headers.removeFirst();
        else if (kind == QLatin1String("no bearer"))
            headers.removeAt(1);
        else if (kind == QLatin1String("garbage bearer"))
            headers[1].second = "Bearer abc.def.ghi";
        else if (kind == QLatin1String("publishable key as bearer"))
            headers[1].second = "Bearer " + kKey;
        else if (kind == QLatin1String("other signing key"))
            headers[1].second = "Bearer " + backend::AccessTokenSigner(QByteArray(32, 'x')).sign(claims, now);
        else if (kind == QLatin1String("alg none"))
            headers[1].second =
                "Bearer " +
                QByteArray(R"({"alg":"none","typ":"JWT"})")
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
                '.' + parts[1] + '.';
        else if (kind == QLatin1String("payload swapped"))
            headers[1].second = "Bearer " + parts[0] + '.' + attacker.access.split('.')[1] + '.' + parts[2];
        else if (kind == QLatin1String("expired"))
            headers[1].second = "Bearer " + backend::AccessTokenSigner(testSigningKey())
                                                .sign({victim.user, claims.sessionId, now - 1}, now - 3600);
        // Every kind must get 401 with a JSON error and leave the first user with no rows, so none
        // of the broken credentials may write anything.
        const HttpResponse response =
            send("POST", kJournal, headers, text(Json::array({row(victim.user, "lmu-x")})));
        QCOMPARE(response.status, 401);
        QVERIFY(isJsonError(response));
        QCOMPARE(m_db->journalCount(victim.user), qint64(0));
    }

    // The second user sends a row carrying the first user's id with the same GUID; it must be
    // refused with 403 and SQLSTATE 42501, the PostgreSQL insufficient-privilege code.
    void rowsStayWithTheirUser() {
        const Session a = pair();
        const Session b = pair();
        Json mine = row(a.user, QStringLiteral("lmu-shared"));
        mine["track_name"] = "Sebring";
        QCOMPARE(upsert(a, Json::array({mine})).status, 201);

        // Writing a row for someone else is refused by row-level security.
        Json forged = row(a.user, QStringLiteral("lmu-shared"));
        forged["track_name"] = "Forged";
        const HttpResponse refused = upsert(b, Json::array({forged}));
        QCOMPARE(refused.status, 403);
        QCOMPARE(QString::fromStdString(parsed(refused.body).value("code", "")), QStringLiteral("42501"));

        // Reading: a filter on another user finds nothing.
        const HttpResponse read = send(
            "GET",
            QStringLiteral("/rest/v1/journal_entries?select=lmu_result_guid,track_name&user_id=eq.") + a.user,
            sessionHeaders(b.access));
        // Filtering on the other user's id returns an empty list rather than an error, so row
        // visibility follows the token's user whatever the query asks for.
        QCOMPARE(read.status, 200);
        KN_JSON_COMPARE(parsed(read.body), Json::array());

        // The same GUID for another user is another row; wiping it leaves the first alone.
        QCOMPARE(upsert(b, Json::array({row(b.user, QStringLiteral("lmu-shared"))})).status, 201);
        // The wipe deletes exactly one row, the second user's copy of the shared GUID. The first
        // user's row keeps "Sebring", so neither the forged upsert nor the wipe touched it.
        const HttpResponse wiped =
            send("POST", QStringLiteral("/functions/v1/wipe_companion_data"), sessionHeaders(b.access), "{}");
        QCOMPARE(wiped.status, 200);
        KN_JSON_COMPARE(parsed(wiped.body)["journal_entries_deleted"], Json(1));
        const Json stored = m_db->journalRows(a.user);
        QCOMPARE(stored.size(), size_t(1));
        KN_JSON_COMPARE(stored[0]["track_name"], Json("Sebring"));
    }

    // SQL-like text goes into the GUID, into seven text columns and inside the lap_times JSON. The
    // stored values must come back byte for byte, and the row count stays at one.
    void hostileTextIsStoredVerbatim() {
        const Session session = pair();
        const std::string sql = "x'); drop table public.journal_entries; --";
        Json hostile =
            row(session.user, QString::fromStdString("lmu-'; delete from public.journal_entries; --"));
        for (const char* column : {"series_name", "track_name", "car_name", "lmu_class", "session_type",
                                   "finish_status", "dnf_reason"})
            hostile[column] = sql;
        hostile["lap_times"] = Json::array({Json{{"n", 1}, {"t", 95.0}, {"x", sql}}});
        QCOMPARE(upsert(session, Json::array({hostile})).status, 201);
        const Json stored = m_db->journalRows(session.user);
        QCOMPARE(stored.size(), size_t(1));
        KN_JSON_COMPARE(stored[0]["lmu_result_guid"], hostile["lmu_result_guid"]);
        KN_JSON_COMPARE(stored[0]["dnf_reason"], Json(sql));
        KN_JSON_COMPARE(stored[0]["lap_times"][0]["x"], Json(sql));

        // In the query string: a filter value stays a value; anything else is refused.
        const HttpResponse filtered = send(
            "GET",
            QStringLiteral("/rest/v1/linked_accounts?select=external_handle&platform=eq.lmu'%20or%20'1'='1"),
            sessionHeaders(session.access));
        // Quotes inside a filter value are part of the value: the query runs and matches nothing.
        QCOMPARE(filtered.status, 200);
        KN_JSON_COMPARE(parsed(filtered.body), Json::array());
        for (const QString& query :
             {QStringLiteral(
                  "/rest/v1/journal_entries?on_conflict=user_id,lmu_result_guid);drop%20table%20x;--"),
              QStringLiteral("/rest/v1/journal_entries?select=(select%201)"),
              QStringLiteral("/rest/v1/journal_entries?user_id=eq.x;drop&limit=1;drop")}) {
            // Only the on_conflict query is a POST; the other two are GETs. Each of the three must
            // get 400 with a JSON error rather than being run.
            const QByteArray method = query.contains(QLatin1String("on_conflict")) ? "POST" : "GET";
            const HttpResponse response = send(method, query, sessionHeaders(session.access, kMerge),
                                               text(Json::array({row(session.user, "lmu-q")})));
            QVERIFY2(response.status == 400, qPrintable(query));
            QVERIFY(isJsonError(response));
        }
        // The table still exists and holds this user's single row after all the attempts above.
        QCOMPARE(m_db->scalar(QStringLiteral("select to_regclass('public.journal_entries') is not null")),
                 QStringLiteral("true"));
        QCOMPARE(m_db->journalCount(session.user), qint64(1));
    }

    void malformedRequestsGetJsonErrors_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Bodies hold the placeholder "{user}", and the test replaces it with the paired user's
        // id, so each row fails only for the defect it names.
        const QString user = QStringLiteral("{user}");
        // Appends fields after lmu_result_guid, so each argument starts with a comma; an empty
        // argument gives a valid row.
        const auto rows = [](const QByteArray& fields) {
            return R"([{"user_id":"{user}","session_date":"2025-05-30T18:15:30.000Z","platform":"lmu",)"
                   R"("source":"lmu_companion","sim_id":7,"lmu_result_guid":"lmu-m")" +
                   fields + "}]";
        };
        QTest::newRow("not json") << QByteArray("POST") << kJournal << QByteArray("not json") << 400;
        QTest::newRow("truncated") << QByteArray("POST") << kJournal << QByteArray(R"([{"user_id":)") << 400;
        QTest::newRow("empty body") << QByteArray("POST") << kJournal << QByteArray() << 400;
        // Five thousand unclosed brackets: the body is both nested very deeply and never closed.
        QTest::newRow("deep nesting") << QByteArray("POST") << kJournal << QByteArray(5000, '[') << 400;
        QTest::newRow("array of numbers") << QByteArray("POST") << kJournal << QByteArray("[1,2]") << 400;
        QTest::newRow("unknown column") << QByteArray("POST") << kJournal << rows(R"(,"owner":"x")") << 400;
        // The key is user_id wrapped in escaped double quotes and followed by "--".
        QTest::newRow("quoted column")
            << QByteArray("POST") << kJournal << rows(",\"\\\"user_id\\\" --\":1") << 400;
        QTest::newRow("id column") << QByteArray("POST") << kJournal << rows(R"(,"id":1)") << 400;
        QTest::newRow("text for a number")
            << QByteArray("POST") << kJournal << rows(R"(,"incidents":"many")") << 400;
        QTest::newRow("fraction for an integer")
            << QByteArray("POST") << kJournal << rows(R"(,"pitstops":1.5)") << 400;
        QTest::newRow("huge integer")
            << QByteArray("POST") << kJournal << rows(R"(,"total_laps":1e30)") << 400;
        QTest::newRow("bad date")
            << QByteArray("POST") << kJournal
            << QByteArray(R"([{"user_id":"{user}","session_date":"2025-13-45","platform":"lmu",)"
                          R"("source":"lmu_companion","sim_id":7,"lmu_result_guid":"g"}])")
            << 400;
        QTest::newRow("laps not a list")
            << QByteArray("POST") << kJournal << rows(R"(,"lap_times":{"n":1})") << 400;
        QTest::newRow("required missing")
            << QByteArray("POST") << kJournal << QByteArray(R"([{"user_id":"{user}","lmu_result_guid":"g"}])")
            << 400;
        QTest::newRow("user not a uuid")
            << QByteArray("POST") << kJournal
            << QByteArray(R"([{"user_id":"me","session_date":"2025-05-30T18:15:30Z",)"
                          R"("platform":"lmu","source":"s","sim_id":7,)"
                          R"("lmu_result_guid":"g"}])")
            << 400;
        QTest::newRow("nul in text") << QByteArray("POST") << kJournal << rows(R"(,"track_name":"a\u0000b")")
                                     << 400;
        QTest::newRow("nul in a filter")
            << QByteArray("GET") << QStringLiteral("/rest/v1/journal_entries?track_name=eq.a%00b")
            << QByteArray() << 400;
        QTest::newRow("other conflict key")
            << QByteArray("POST") << QStringLiteral("/rest/v1/journal_entries?on_conflict=id") << rows("")
            << 400;
        QTest::newRow("rpc without handle")
            << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/recompute_lmu_aggregates")
            << QByteArray("{}") << 400;
        QTest::newRow("rpc empty handle")
            << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/recompute_lmu_aggregates")
            << QByteArray(R"({"p_handle":""})") << 400;
        // An argument the function does not take gets 404, not 400: an unknown argument list
        // counts as a missing function.
        QTest::newRow("rpc other argument")
            << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/recompute_lmu_aggregates")
            << QByteArray(R"({"p_handle":"a","p_user":"x"})") << 404;
        QTest::newRow("other rpc") << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/create_pairing_code")
                                   << QByteArray("{}") << 404;
        QTest::newRow("session table")
            << QByteArray("GET") << QStringLiteral("/rest/v1/companion_sessions") << QByteArray() << 404;
        QTest::newRow("revoke with junk")
            << QByteArray("POST") << QStringLiteral("/functions/v1/revoke_companion") << QByteArray("{{")
            << 400;
        // DELETE on the journal gets 405; the only deletion path these tests use is
        // wipe_companion_data.
        QTest::newRow("delete") << QByteArray("DELETE") << QStringLiteral("/rest/v1/journal_entries")
                                << QByteArray() << 405;
        Q_UNUSED(user);
    }
    void malformedRequestsGetJsonErrors() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Session session = pair();
        // Fills in the paired user's id before sending; rows without the placeholder are sent
        // unchanged.
        body.replace("{user}", session.user.toUtf8());
        const HttpResponse response = send(method, path, sessionHeaders(session.access, kMerge), body);
        QCOMPARE(response.status, status);
        QVERIFY2(isJsonError(response), response.body.constData());
        // No case may leave a row, whether it was refused with 400, 404 or 405.
        QCOMPARE(m_db->journalCount(session.user), qint64(0));
    }

    void oversizedRequestsAreRefused() {
        const Session session = pair();
        // Refused from the declared length, before the body is read: an answer, or a closed connection.
        const HttpResponse hugeRows = upsert(session, Json(std::string(9 * 1024 * 1024, 'x')));
        QVERIFY2(hugeRows.status == 413 || hugeRows.status == 0, QByteArray::number(hugeRows.status));
        // A code of 20 × 1024 digits goes to the pairing endpoint; a body this size is refused for
        // its length before the code is looked at.
        const HttpResponse hugeCode = redeem(text(Json{{"code", std::string(20 * 1024, '1')}}));
        QVERIFY2(hugeCode.status == 413 || hugeCode.status == 0, QByteArray::number(hugeCode.status));
        HttpHeaders headers = pairingHeaders();
        // A single 40 KiB header must draw 431 or a closed connection.
        headers.append({"X-Padding", QByteArray(40 * 1024, 'p')});
        const HttpResponse hugeHeaders =
            send("POST", QStringLiteral("/functions/v1/redeem_pairing_code"), headers, R"({"code":"1"})");
        QVERIFY2(hugeHeaders.status == 431 || hugeHeaders.status == 0,
                 QByteArray::number(hugeHeaders.status));
        // The gateway serves on.
        QCOMPARE(upsert(session, Json::array({row(session.user, "lmu-after")})).status, 201);
    }

    void upsertHonoursPrefer() {
        const Session session = pair();
        Json first = row(session.user, QStringLiteral("lmu-p"));
        first["finish_position"] = 5;
        first["dnf_reason"] = "Accident";
        QCOMPARE(upsert(session, Json::array({first})).status, 201);

        // Without a resolution a duplicate is a conflict; ignoring keeps the stored row.
        Json changed = row(session.user, QStringLiteral("lmu-p"));
        changed["finish_position"] = 2;
        // Without a resolution the duplicate key is a 409. With ignore-duplicates it is 201, but
        // the stored finish_position stays 5.
        QCOMPARE(upsert(session, Json::array({changed}), "return=minimal").status, 409);
        QCOMPARE(upsert(session, Json::array({changed}), "resolution=ignore-duplicates").status, 201);
        KN_JSON_COMPARE(m_db->journalRows(session.user)[0]["finish_position"], Json(5));

        // Merging writes the columns the upload names and keeps the others; the
        // last of two copies in one batch wins; representation returns the rows.
        Json last = changed;
        last["finish_position"] = 1;
        // The batch holds two copies of the same key, with positions 2 and then 1. The first
        // returned row and the stored row both carry 1, and dnf_reason stays "Accident" because
        // neither copy names it.
        const HttpResponse merged = upsert(session, Json::array({changed, last}),
                                           "resolution=merge-duplicates,return=representation");
        QCOMPARE(merged.status, 201);
        KN_JSON_COMPARE(parsed(merged.body)[0]["finish_position"], Json(1));
        const Json stored = m_db->journalRows(session.user);
        QCOMPARE(stored.size(), size_t(1));
        KN_JSON_COMPARE(stored[0]["finish_position"], Json(1));
        KN_JSON_COMPARE(stored[0]["dnf_reason"], Json("Accident"));
        // A minimal answer has no body.
        const HttpResponse minimal = upsert(session, Json::array({last}));
        QCOMPARE(minimal.status, 201);
        QVERIFY(minimal.body.isEmpty());
    }

    // Names that are missing, hidden, or escape the folder through encoded "../" all get 404; only
    // the manifest written in initTestCase is served.
    void manifestIsServedFromTheFolder_data() {
        QTest::addColumn<QString>("object");
        QTest::addColumn<int>("status");
        QTest::newRow("manifest") << QStringLiteral("companion-version.json") << 200;
        QTest::newRow("missing") << QStringLiteral("other.json") << 404;
        QTest::newRow("parent folder") << QStringLiteral("..%2Fcompanion-version.json") << 404;
        QTest::newRow("dot file") << QStringLiteral(".hidden") << 404;
        QTest::newRow("other bucket") << QStringLiteral("..%2F..%2Fetc%2Fpasswd") << 404;
    }
    void manifestIsServedFromTheFolder() {
        QFETCH(QString, object);
        QFETCH(int, status);
        // Sent with no headers at all: public objects need no key.
        const HttpResponse response =
            send("GET", QStringLiteral("/storage/v1/object/public/KerbNote%20Companion/") + object, {});
        QCOMPARE(response.status, status);
        if (status == 200)
            QCOMPARE(response.body, QByteArray(R"({"latest":"1.0.8"})"));
    }
};

// Builds main around a QCoreApplication without GUI; the moc include supplies the meta-object code
// for the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestGateway)
#include "tst_gateway.moc"
