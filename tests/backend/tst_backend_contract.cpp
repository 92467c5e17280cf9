// One table of backend calls and the answers the companion relies on, run
// against both the in-process fake backend of the unit tests and the gateway
// on the real database, so that the two cannot drift apart.
#include "backend_harness.h"
#include "platform/qt/qt_http_client.h"
#include "support/fake_backend.h"
#include "support/test_support.h"

#include <QFile>
#include <QRandomGenerator>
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

// on_conflict names the columns whose match turns an insert into an update of the existing row,
// which the "upsert updates a race" case relies on.
const QString kJournal = QStringLiteral("/rest/v1/journal_entries?on_conflict=user_id,lmu_result_guid");
const QString kLinked = QStringLiteral("/rest/v1/linked_accounts?on_conflict=user_id,platform");
// Asks for just external_handle, from at most one row with platform lmu. The cases expect a JSON
// array, which is empty when no account is linked.
const QString kFetchLinked =
    QStringLiteral("/rest/v1/linked_accounts?select=external_handle&platform=eq.lmu&limit=1");
const QString kRecompute = QStringLiteral("/rest/v1/rpc/recompute_lmu_aggregates");
// The space in the bucket name is percent-encoded as %20.
const QString kManifest =
    QStringLiteral("/storage/v1/object/public/KerbNote%20Companion/companion-version.json");
// The Prefer value asks for repeated rows to merge into existing ones rather than fail, and for no
// body back. The cases expect 201 for writes that carry it.
const QByteArray kMerge = "resolution=merge-duplicates,return=minimal";

// Parses with exceptions turned off, so a body that is not JSON gives a discarded value instead of
// throwing. code() then finds no object.
Json parsed(const QByteArray& body) {
    return Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

QByteArray text(const Json& value) {
    return QByteArray::fromStdString(value.dump());
}

// Only the user, GUID and position vary between rows. Two rows with the same GUID therefore differ
// only in finish_position.
Json journalRow(const QString& user, const QString& guid, int position) {
    return Json{{"user_id", user.toStdString()},
                {"session_date", "2025-05-30T18:15:30.000Z"},
                {"platform", "lmu"},
                {"source", "lmu_companion"},
                {"sim_id", 7},
                {"lmu_result_guid", guid.toStdString()},
                {"finish_position", position}};
}

// What a contract case needs of a backend besides its HTTP face.
class Backend {
public:
    // Lets the test hold either backend through unique_ptr<Backend> and destroy it correctly.
    virtual ~Backend() = default;
    virtual QString baseUrl() const = 0;
    // A code that redeems to a new session of `user`, as the phone's app shows one.
    virtual QString pairingCode(const QString& user) = 0;
    // The user's stored journal rows.
    virtual QList<Json> rows(const QString& user) = 0;
};

// Serves the contract from the in-process fake. Its codes are registered with the fake alone, so
// no database is touched.
class Fake final : public Backend {
public:
    QString baseUrl() const override { return m_backend.baseUrl(); }
    QString pairingCode(const QString& user) override {
        // bounded(1000000) gives 0 to 999999, padded with leading zeros to six digits: 42 becomes
        // "000042".
        const QString code =
            QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
        m_backend.addPairingCode(code, user);
        return code;
    }
    QList<Json> rows(const QString& user) override { return m_backend.rows(user); }

private:
    FakeBackend m_backend;
};

// Serves the contract from a gateway that starts in the constructor and stops when the object is
// destroyed. Codes are minted and rows are read through the admin database connection.
class Real final : public Backend {
public:
    // Port 0 lets the gateway pick any free port. storage is the folder holding the manifest
    // written in initTestCase.
    Real(TestDatabase& db, const QString& storage) : m_db(db), m_gateway(startTestGateway(0, storage)) {}
    QString baseUrl() const override { return m_gateway->baseUrl(); }
    QString pairingCode(const QString& user) override { return m_db.mintCode(user); }
    QList<Json> rows(const QString& user) override {
        QList<Json> list;
        // journalRows gives a JSON array already ordered by GUID, copied here element by element.
        // A null result from a failed query iterates as empty, so it yields no rows.
        for (const Json& row : m_db.journalRows(user))
            list.append(row);
        return list;
    }

private:
    TestDatabase& m_db;
    std::unique_ptr<backend::Gateway> m_gateway;
};

} // namespace

// Runs every contract case once against the fake and once against the gateway. init picks the
// backend from the row tag's prefix and cleanup drops it, so each row starts with a fresh backend.
class TestBackendContract : public QObject {
    Q_OBJECT

    TestDatabase* m_db = nullptr;
    // Made once for the whole test case, so the manifest written in initTestCase is present for
    // every gateway row.
    QTemporaryDir m_storage;
    std::unique_ptr<Backend> m_backend;
    QtHttpClient m_http{std::chrono::seconds(10)};

    struct Session {
        QString user;
        QByteArray access;
        QByteArray refresh;
    };

    // Builds one request and waits for its answer through runSync. Storage paths get no headers,
    // like a public download. Every other path gets the api key, a bearer token and JSON content
    // headers, plus Prefer when one is given. The api key defaults to the publishable key; only
    // the wrong-key case overrides it.
    HttpResponse send(const QByteArray& method, const QString& path, const QByteArray& bearer,
                      const QByteArray& body = {}, const QByteArray& prefer = {},
                      const QByteArray& apiKey = FakeBackend::kPublishableKey.toUtf8()) {
        HttpRequest request;
        request.method = method;
        request.url = QUrl(m_backend->baseUrl() + path);
        if (!path.startsWith(QLatin1String("/storage/"))) {
            request.headers = {{"apikey", apiKey},
                               {"Authorization", "Bearer " + bearer},
                               {"Content-Type", "application/json"},
                               {"Accept", "application/json"}};
            if (!prefer.isEmpty())
                request.headers.append({"Prefer", prefer});
        }
        request.body = body;
        return runSync(m_http.send(request));
    }
    // Redeem and refresh send the publishable key as the bearer, because no session exists yet.
    HttpResponse redeem(const QString& code) {
        return send("POST", QStringLiteral("/functions/v1/redeem_pairing_code"),
                    FakeBackend::kPublishableKey.toUtf8(), text(Json{{"code", code.toStdString()}}));
    }
    HttpResponse refresh(const QByteArray& token) {
        return send("POST", QStringLiteral("/functions/v1/refresh_companion_session"),
                    FakeBackend::kPublishableKey.toUtf8(),
                    text(Json{{"refresh_token", token.toStdString()}}));
    }
    // Pairs a new random user and returns its tokens. A non-200 answer stops the process, since
    // every case that uses a session depends on it.
    Session pair() {
        const QString user = newUserId();
        const HttpResponse response = redeem(m_backend->pairingCode(user));
        const Json body = parsed(response.body);
        if (response.status != 200)
            qFatal("pairing failed: %d", response.status);
        return {user, QByteArray::fromStdString(body["access_token"].get<std::string>()),
                QByteArray::fromStdString(body["refresh_token"].get<std::string>())};
    }
    HttpResponse upsert(const Session& session, const Json& rows) {
        return send("POST", kJournal, session.access, text(rows), kMerge);
    }
    // Returns the string "code" field of an error body, such as "42501" or "P0401". It is empty
    // when the body is not an object or has no string code.
    static QString code(const HttpResponse& response) {
        const Json body = parsed(response.body);
        return body.is_object() && body.contains("code") && body["code"].is_string()
                   ? QString::fromStdString(body["code"].get<std::string>())
                   : QString();
    }

private slots:
    // QSKIP here skips every row, the fake ones included, when no test database is reachable. init
    // needs the database for every row.
    void initTestCase() {
        QString why;
        m_db = TestDatabase::instance(&why);
        if (!m_db)
            QSKIP(qPrintable(why));
        // The same manifest as the fake serves.
        QFile manifest(m_storage.filePath(QStringLiteral("companion-version.json")));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        // Must match what the fake serves, so that the manifest case sees the same body from both
        // backends.
        manifest.write(R"({"latest":"1.0.7"})");
    }
    void init() {
        // Takes the part of the row tag before the first "/": "gateway/revoke" gives "gateway".
        const QString backend = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char('/'), 0, 0);
        if (backend == QLatin1String("fake"))
            m_backend = std::make_unique<Fake>();
        else
            m_backend = std::make_unique<Real>(*m_db, m_storage.path());
        // Runs for fake rows too. It empties the real table so that wrong codes from earlier rows
        // cannot set off the rate limit in a later gateway row.
        m_db->clearPairingAttempts();
    }
    // Destroying a Real backend stops its gateway, so the next row starts on a new one.
    void cleanup() { m_backend.reset(); }

    void contract_data() {
        QTest::addColumn<QString>("name");
        const QStringList cases = {
            QStringLiteral("redeem a code"),
            QStringLiteral("redeem a wrong code"),
            QStringLiteral("redeem a code twice"),
            QStringLiteral("refresh rotates"),
            QStringLiteral("upsert updates a race"),
            QStringLiteral("linked account"),
            QStringLiteral("no linked account"),
            QStringLiteral("recompute"),
            QStringLiteral("wrong api key"),
            QStringLiteral("unknown access token"),
            QStringLiteral("row of another user"),
            QStringLiteral("revoke"),
            QStringLiteral("wipe"),
            QStringLiteral("manifest"),
            QStringLiteral("unknown path"),
        };
        // Each case name appears twice, as "fake/redeem a code" and "gateway/redeem a code",
        // giving 30 rows in all.
        for (const char* backend : {"fake", "gateway"})
            for (const QString& name : cases)
                QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(backend), name))) << name;
    }

    // Dispatches on the case name. Any name without a branch ends in QFAIL, so a case added to the
    // table also needs a branch here.
    void contract() {
        QFETCH(QString, name);
        if (name == QLatin1String("redeem a code")) {
            const QString user = newUserId();
            const HttpResponse response = redeem(m_backend->pairingCode(user));
            QCOMPARE(response.status, 200);
            const Json body = parsed(response.body);
            QVERIFY(body["access_token"].is_string());
            QVERIFY(body["refresh_token"].is_string());
            QVERIFY(body["expires_in"].is_number());
            KN_JSON_COMPARE(body["user_id"], Json(user.toStdString()));
        } else if (name == QLatin1String("redeem a wrong code")) {
            // A valid code exists first, so the case checks that a wrong code is still refused
            // while some other code is pending.
            m_backend->pairingCode(newUserId());
            QCOMPARE(redeem(QStringLiteral("000001")).status, 401);
        } else if (name == QLatin1String("redeem a code twice")) {
            const QString code = m_backend->pairingCode(newUserId());
            QCOMPARE(redeem(code).status, 200);
            // A code redeems only once; the second try must get 401.
            QCOMPARE(redeem(code).status, 401);
        } else if (name == QLatin1String("refresh rotates")) {
            const Session session = pair();
            const HttpResponse first = refresh(session.refresh);
            QCOMPARE(first.status, 200);
            const Json body = parsed(first.body);
            KN_JSON_COMPARE(body["user_id"], Json(session.user.toStdString()));
            const QByteArray rotated = QByteArray::fromStdString(body["refresh_token"].get<std::string>());
            // Rotation: the new token differs from the old one, the old one is refused from then
            // on, and the new one still works.
            QVERIFY(rotated != session.refresh);
            QCOMPARE(refresh(session.refresh).status, 401);
            QCOMPARE(refresh(rotated).status, 200);
        } else if (name == QLatin1String("upsert updates a race")) {
            const Session session = pair();
            QCOMPARE(upsert(session, Json::array({journalRow(session.user, "lmu-1", 4),
                                                  journalRow(session.user, "lmu-2", 6)}))
                         .status,
                     201);
            // The second write of lmu-1 with position 3 updates the row instead of adding one. The
            // count stays 2, and rows[0] is expected to be lmu-1 with position 3.
            QCOMPARE(upsert(session, Json::array({journalRow(session.user, "lmu-1", 3)})).status, 201);
            const QList<Json> rows = m_backend->rows(session.user);
            QCOMPARE(rows.size(), qsizetype(2));
            KN_JSON_COMPARE(rows[0]["lmu_result_guid"], Json("lmu-1"));
            KN_JSON_COMPARE(rows[0]["finish_position"], Json(3));
        } else if (name == QLatin1String("linked account")) {
            const Session session = pair();
            const Json account = Json::array({Json{{"user_id", session.user.toStdString()},
                                                   {"platform", "lmu"},
                                                   {"external_handle", "Ann Driver"},
                                                   {"status", "linked"},
                                                   {"last_synced_at", "2025-06-01T10:30:00.000Z"}}});
            QCOMPARE(send("POST", kLinked, session.access, text(account), kMerge).status, 201);
            const HttpResponse fetched = send("GET", kFetchLinked, session.access);
            QCOMPARE(fetched.status, 200);
            KN_JSON_COMPARE(parsed(fetched.body), Json::array({Json{{"external_handle", "Ann Driver"}}}));
        } else if (name == QLatin1String("no linked account")) {
            const HttpResponse fetched = send("GET", kFetchLinked, pair().access);
            QCOMPARE(fetched.status, 200);
            KN_JSON_COMPARE(parsed(fetched.body), Json::array());
        } else if (name == QLatin1String("recompute")) {
            // Recompute must answer 204 with no body, as return=minimal asks.
            QCOMPARE(send("POST", kRecompute, pair().access, R"({"p_handle":"Ann Driver"})", "return=minimal")
                         .status,
                     204);
        } else if (name == QLatin1String("wrong api key")) {
            const Session session = pair();
            QCOMPARE(send("POST", kJournal, session.access,
                          text(Json::array({journalRow(session.user, "g", 1)})), kMerge,
                          "sb_publishable_wrong")
                         .status,
                     401);
        } else if (name == QLatin1String("unknown access token")) {
            const Session session = pair();
            // A made-up token must get 401. The paired user must still have no rows, which shows
            // that nothing was written.
            QCOMPARE(send("GET", kFetchLinked, "at_made_up").status, 401);
            QCOMPARE(m_backend->rows(session.user).size(), qsizetype(0));
        } else if (name == QLatin1String("row of another user")) {
            const Session a = pair();
            const Session b = pair();
            // Session b writes a row tagged with a's user id. It must be refused with 403 and code
            // 42501, and a must still have no rows.
            const HttpResponse response = upsert(b, Json::array({journalRow(a.user, "lmu-1", 1)}));
            QCOMPARE(response.status, 403);
            QCOMPARE(code(response), QStringLiteral("42501"));
            QCOMPARE(m_backend->rows(a.user).size(), qsizetype(0));
        } else if (name == QLatin1String("revoke")) {
            const Session session = pair();
            const HttpResponse revoked =
                send("POST", QStringLiteral("/functions/v1/revoke_companion"), session.access, "{}");
            QCOMPARE(revoked.status, 200);
            // Revoke reports one revoked session. After it, writes must get 403 with code P0401
            // and the refresh token must be refused.
            KN_JSON_COMPARE(parsed(revoked.body), Json({{"revoked", 1}}));
            const HttpResponse write = upsert(session, Json::array({journalRow(session.user, "lmu-1", 1)}));
            QCOMPARE(write.status, 403);
            QCOMPARE(code(write), QStringLiteral("P0401"));
            QCOMPARE(refresh(session.refresh).status, 401);
        } else if (name == QLatin1String("wipe")) {
            const Session session = pair();
            QCOMPARE(upsert(session, Json::array({journalRow(session.user, "lmu-1", 1)})).status, 201);
            const Json account = Json::array({Json{{"user_id", session.user.toStdString()},
                                                   {"platform", "lmu"},
                                                   {"external_handle", "Ann"},
                                                   {"status", "linked"},
                                                   {"last_synced_at", "2025-06-01T10:30:00.000Z"}}});
            QCOMPARE(send("POST", kLinked, session.access, text(account), kMerge).status, 201);
            const HttpResponse wiped =
                send("POST", QStringLiteral("/functions/v1/wipe_companion_data"), session.access, "{}");
            QCOMPARE(wiped.status, 200);
            const Json counts = parsed(wiped.body);
            // Each count must be 1: the one journal row and one linked account written above, and
            // the session itself. The session's tokens then fail with 401.
            KN_JSON_COMPARE(counts["journal_entries_deleted"], Json(1));
            KN_JSON_COMPARE(counts["linked_accounts_deleted"], Json(1));
            KN_JSON_COMPARE(counts["companion_sessions_deleted"], Json(1));
            QCOMPARE(m_backend->rows(session.user).size(), qsizetype(0));
            QCOMPARE(refresh(session.refresh).status, 401);
            QCOMPARE(send("GET", kFetchLinked, session.access).status, 401);
        } else if (name == QLatin1String("manifest")) {
            // Sent without credentials; send adds no headers for storage paths.
            const HttpResponse response = send("GET", kManifest, {});
            QCOMPARE(response.status, 200);
            KN_JSON_COMPARE(parsed(response.body), Json({{"latest", "1.0.7"}}));
        } else if (name == QLatin1String("unknown path")) {
            // An unknown function must give 404 even with a valid session.
            QCOMPARE(
                send("POST", QStringLiteral("/functions/v1/no_such_function"), pair().access, "{}").status,
                404);
        } else {
            QFAIL("unknown case");
        }
    }
};

// Builds a QCoreApplication without a GUI, which is enough for the sockets and event loop the
// cases use.
QTEST_GUILESS_MAIN(TestBackendContract)
#include "tst_backend_contract.moc"
