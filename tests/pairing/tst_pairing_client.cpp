/*
 * Tests PairingClient end to end: a real QtHttpClient talks over a local socket to a FakeBackend,
 * and a ManualClock makes expiry times exact. Each case builds its own Rig, or the same parts by
 * hand. It seeds or scripts the backend, runs redeem or refresh to completion through finish, and
 * then checks two things: the outcome (the tokens, or a PairingException's kind and message) and
 * the requests the backend recorded. The data-driven slots pair a _data table with a
 * fetch-and-check slot, covering status mapping, network failures, base URL checks and token
 * document parsing.
 */
#include "pairing/pairing_client.h"
#include "platform/qt/qt_http_client.h"
#include "support/async_support.h"
#include "support/fake_backend.h"
#include "support/fake_platform.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

// Registers the enum and the optional lifetime with Qt's meta-type system, so QTest tables can
// hold them as columns and QFETCH can read them back.
Q_DECLARE_METATYPE(kn::PairingErrorKind)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// A pairing client on a real HTTP client, talking to the fake backend over a socket.
struct Rig {
    // Members are built in declaration order, so backend, clock and http already exist when client
    // is built from backend.settings() and references to http and clock. They are destroyed in
    // reverse order, so client goes first.
    FakeBackend backend;
    ManualClock clock;
    // A ten-second request time-out. networkFailures builds its own client with 300 ms instead, so
    // hanging calls end quickly there.
    QtHttpClient http{10s};
    PairingClient client{http, backend.settings(), clock};

    // Both helpers wait through finish and return the shared outcome, which holds either the
    // tokens or the thrown exception.
    std::shared_ptr<TaskOutcome<CompanionSessionTokens>> redeem(const QString& code) {
        return finish(client.redeem(code));
    }
    std::shared_ptr<TaskOutcome<CompanionSessionTokens>> refresh(const QString& token) {
        return finish(client.refresh(token));
    }
};

// Whole seconds between two instants, truncated toward zero by integer division. For example,
// 3,600,900,000 µs apart gives 3600.
qint64 secondsUntil(const KnDateTime& later, const KnDateTime& now) {
    return (later.microsecondsSinceEpoch() - now.microsecondsSinceEpoch()) / 1'000'000;
}

} // namespace

class TestPairingClient : public QObject {
    Q_OBJECT
private slots:
    // One seeded code is redeemed. The single recorded request must be a JSON POST to the redeem
    // function that carries the publishable key both as apikey and as a Bearer token. The tokens
    // must carry the seeded user, at_ and rt_ prefixes, and an expiry 3600 s after the manual
    // clock's now.
    void redeemSendsCodeWithPairingHeaders() {
        Rig rig;
        rig.backend.addPairingCode(QStringLiteral("123456"), QStringLiteral("user-1"));
        const auto outcome = rig.redeem(QStringLiteral("123456"));
        QVERIFY2(!outcome->error, qPrintable(outcome->errorText()));

        const auto requests = rig.backend.requests(BackendCall::redeemPairingCode);
        QCOMPARE(requests.size(), 1);
        const RecordedRequest& sent = requests.first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, QByteArray("/functions/v1/redeem_pairing_code"));
        QCOMPARE(sent.body, QByteArray(R"({"code":"123456"})"));
        const QByteArray key = FakeBackend::kPublishableKey.toUtf8();
        QCOMPARE(sent.header("apikey"), key);
        QCOMPARE(sent.header("Authorization"), "Bearer " + key);
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));

        const CompanionSessionTokens& tokens = *outcome->value;
        QCOMPARE(tokens.user, QStringLiteral("user-1"));
        QVERIFY(tokens.accessCredential.startsWith(QLatin1String("at_")));
        QVERIFY(tokens.refreshCredential && tokens.refreshCredential->startsWith(QLatin1String("rt_")));
        QCOMPARE(secondsUntil(tokens.expiresAt, rig.clock.now()), 3600);
    }

    // Refresh sends the stored refresh token in the body and rotates it. The returned refresh
    // credential differs from the old one, and the backend no longer accepts the old one.
    void refreshSendsTokenAndRotates() {
        Rig rig;
        const FakeBackend::Session session = rig.backend.createSession(QStringLiteral("user-2"));
        const auto outcome = rig.refresh(session.refreshToken);
        QVERIFY2(!outcome->error, qPrintable(outcome->errorText()));
        const RecordedRequest sent = rig.backend.requests(BackendCall::refreshCompanionSession).first();
        QCOMPARE(sent.body, QByteArray(R"({"refresh_token":")") + session.refreshToken.toUtf8() + "\"}");
        // Refresh also authenticates with the publishable key, not with a user access token.
        QCOMPARE(sent.bearerToken(), FakeBackend::kPublishableKey);
        QCOMPARE(outcome->value->user, QStringLiteral("user-2"));
        QVERIFY(outcome->value->refreshCredential != session.refreshToken);
        QVERIFY(!rig.backend.isRefreshTokenValid(session.refreshToken));
    }

    // Status mapping of both calls: 401 means a bad code for redeem but the end of the session for refresh.
    void statusMapping_data() {
        QTest::addColumn<bool>("isRedeem");
        QTest::addColumn<int>("status");
        QTest::addColumn<PairingErrorKind>("kind");
        QTest::addColumn<QString>("message");
        const auto redeem = [](const char* name, int status, PairingErrorKind kind, const char* message) {
            QTest::newRow(name) << true << status << kind << QString::fromUtf8(message);
        };
        const auto refresh = [](const char* name, int status, PairingErrorKind kind, const char* message) {
            QTest::newRow(name) << false << status << kind << QString::fromUtf8(message);
        };
        // For redeem, only 401 and 429 get their own kinds. Every other status, even a 2xx such as
        // 201, maps to unknown with the status in the message.
        redeem("redeem 401", 401, PairingErrorKind::invalidCode, "Invalid or expired code.");
        redeem("redeem 429", 429, PairingErrorKind::rateLimited,
               "Too many attempts. Try again in a few minutes.");
        redeem("redeem 400", 400, PairingErrorKind::unknown, "Pairing service returned 400.");
        redeem("redeem 403", 403, PairingErrorKind::unknown, "Pairing service returned 403.");
        redeem("redeem 500", 500, PairingErrorKind::unknown, "Pairing service returned 500.");
        redeem("redeem 201", 201, PairingErrorKind::unknown, "Pairing service returned 201.");
        // For refresh, only 401 is special. A 429 falls into unknown here, unlike for redeem.
        refresh("refresh 401", 401, PairingErrorKind::revoked,
                "Session revoked — pair again from the phone.");
        refresh("refresh 429", 429, PairingErrorKind::unknown, "Refresh returned 429.");
        refresh("refresh 404", 404, PairingErrorKind::unknown, "Refresh returned 404.");
        refresh("refresh 503", 503, PairingErrorKind::unknown, "Refresh returned 503.");
    }
    void statusMapping() {
        QFETCH(bool, isRedeem);
        QFETCH(int, status);
        QFETCH(PairingErrorKind, kind);
        QFETCH(QString, message);
        Rig rig;
        const BackendCall call =
            isRedeem ? BackendCall::redeemPairingCode : BackendCall::refreshCompanionSession;
        // The scripted body is a usable token document, so any error can come only from the status
        // code.
        rig.backend.script(call,
                           ScriptedReply::withJson(status, Json{{"access_token", "a"}, {"user_id", "u"}}));
        const auto outcome =
            isRedeem ? rig.redeem(QStringLiteral("123456")) : rig.refresh(QStringLiteral("rt"));
        QVERIFY(outcome->errorIs<PairingException>());
        try {
            std::rethrow_exception(outcome->error);
        } catch (const PairingException& e) {
            // Kinds are compared as text, so a mismatch prints readable names instead of numbers.
            QCOMPARE(toString(e.kind()), toString(kind));
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(rig.backend.count(call), 1); // never retried
    }

    // Failures before an answer: a server that never answers, and a port nobody listens on.
    void networkFailures_data() {
        QTest::addColumn<bool>("isRedeem");
        QTest::addColumn<bool>("hang");
        QTest::addColumn<QString>("message");
        QTest::newRow("redeem hangs")
            << true << true << QStringLiteral("Could not reach the pairing service.");
        QTest::newRow("refresh hangs")
            << false << true << QStringLiteral("Could not reach the refresh service.");
        QTest::newRow("redeem refused")
            << true << false << QStringLiteral("Could not reach the pairing service.");
        QTest::newRow("refresh refused")
            << false << false << QStringLiteral("Could not reach the refresh service.");
    }
    void networkFailures() {
        QFETCH(bool, isRedeem);
        QFETCH(bool, hang);
        QFETCH(QString, message);
        ManualClock clock;
        // A 300 ms time-out keeps the hanging rows short. The elapsed check below requires at
        // least 250 ms.
        QtHttpClient http(300ms);
        BackendSettings settings;
        std::unique_ptr<FakeBackend> backend = std::make_unique<FakeBackend>();
        if (hang) {
            backend->scriptAlways(BackendCall::redeemPairingCode, ScriptedReply::hang());
            backend->scriptAlways(BackendCall::refreshCompanionSession, ScriptedReply::hang());
            settings = backend->settings();
        } else {
            // The settings are copied before the backend is destroyed, so the client keeps the
            // port of a server that no longer listens and its connection is refused.
            settings = backend->settings();
            backend.reset(); // nobody listens on that port any more
        }
        PairingClient client(http, settings, clock);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto outcome =
            finish(isRedeem ? client.redeem(QStringLiteral("123456")) : client.refresh(QStringLiteral("rt")));
        QVERIFY(outcome->errorIs<PairingException>());
        // Both causes give the network kind with the same per-call text, so the caller cannot tell
        // a hang from a refusal.
        QCOMPARE(outcome->errorText(),
                 QStringLiteral("PairingException(PairingErrorKind.network): ") + message);
        if (hang) {
            QVERIFY(elapsed.elapsed() >= 250); // ended by the time-out, not earlier
            // A hanging call reaches the backend exactly once, so the time-out is not followed by
            // a retry.
            QCOMPARE(backend->requests().size(), 1);
        }
    }

    // Plain http to a host other than this machine is refused before anything is sent.
    void insecureBaseUrlFailsAtOnce_data() {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<bool>("allowed");
        // Allowed: https to any host, and http only to loopback (127.x.x.x, localhost in any
        // letter case, or [::1]). Refused: a host that merely begins with localhost, a LAN
        // address, other schemes, a missing host and an empty URL.
        QTest::newRow("https") << QStringLiteral("https://abc.supabase.co") << true;
        QTest::newRow("http loopback") << QStringLiteral("http://127.0.0.1:54321") << true;
        QTest::newRow("http 127.x") << QStringLiteral("http://127.1.2.3") << true;
        QTest::newRow("http localhost") << QStringLiteral("http://LOCALHOST:8080/") << true;
        QTest::newRow("http ipv6 loopback") << QStringLiteral("http://[::1]:54321") << true;
        QTest::newRow("http remote") << QStringLiteral("http://abc.supabase.co") << false;
        QTest::newRow("http lan") << QStringLiteral("http://192.168.1.20:54321") << false;
        QTest::newRow("http lookalike") << QStringLiteral("http://localhost.evil.example") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://abc.supabase.co") << false;
        QTest::newRow("no host") << QStringLiteral("https://") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void insecureBaseUrlFailsAtOnce() {
        QFETCH(QString, baseUrl);
        QFETCH(bool, allowed);
        const BackendSettings settings{baseUrl, FakeBackend::kPublishableKey};
        // baseUrlProblem is checked on its own first, so the table also pins down the settings
        // check apart from the client.
        QCOMPARE(!settings.baseUrlProblem().has_value(), allowed);
        if (allowed)
            return;
        ManualClock clock;
        QtHttpClient http(300ms);
        PairingClient client(http, settings, clock);
        const auto outcome = capture(client.refresh(QStringLiteral("rt_secret")));
        // Done being true right after capture is what shows the refusal came without any network
        // round trip.
        QVERIFY(outcome->done); // no request was started
        QVERIFY(outcome->errorIs<PairingException>());
        QVERIFY(outcome->errorText().startsWith(
            QLatin1String("PairingException(PairingErrorKind.network): backend base URL")));
        // The error text must never contain the refresh token that was passed in.
        QVERIFY(!outcome->errorText().contains(QLatin1String("rt_secret")));
    }

    // Token documents: defaults, truncation and every malformed shape.
    void parseTokens_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<qint64>>("lifetime"); // absent: malformed
        QTest::addColumn<bool>("hasRefresh");
        const auto row = [](const char* name, const char* body, std::optional<qint64> lifetime,
                            bool refresh) { QTest::newRow(name) << QByteArray(body) << lifetime << refresh; };
        // Traced defaults: a missing, null or string expires_in gives 3600 s, and 120.9 is
        // truncated to 120. A missing or null refresh_token leaves refreshCredential empty.
        // Anything that is not an object, or an access_token, user_id or refresh_token of the
        // wrong type, is malformed.
        row("complete", R"({"access_token":"a","refresh_token":"r","expires_in":7200,"user_id":"u"})", 7200,
            true);
        row("no refresh token", R"({"access_token":"a","expires_in":60,"user_id":"u"})", 60, false);
        row("null refresh token", R"({"access_token":"a","refresh_token":null,"user_id":"u"})", 3600, false);
        row("expires_in missing", R"({"access_token":"a","user_id":"u"})", 3600, false);
        row("expires_in null", R"({"access_token":"a","user_id":"u","expires_in":null})", 3600, false);
        row("expires_in text", R"({"access_token":"a","user_id":"u","expires_in":"120"})", 3600, false);
        row("expires_in fraction", R"({"access_token":"a","user_id":"u","expires_in":120.9})", 120, false);
        row("other members ignored", R"({"access_token":"a","user_id":"u","extra":[1,2]})", 3600, false);
        row("array", R"([{"access_token":"a","user_id":"u"}])", std::nullopt, false);
        row("empty body", "", std::nullopt, false);
        row("not json", "<html>ok</html>", std::nullopt, false);
        row("truncated json", R"({"access_token":"a","user_id":)", std::nullopt, false);
        row("user_id null", R"({"access_token":"a","user_id":null})", std::nullopt, false);
        row("access_token missing", R"({"user_id":"u"})", std::nullopt, false);
        row("access_token number", R"({"access_token":5,"user_id":"u"})", std::nullopt, false);
        row("refresh_token number", R"({"access_token":"a","refresh_token":5,"user_id":"u"})", std::nullopt,
            false);
        row("user_id object", R"({"access_token":"a","user_id":{}})", std::nullopt, false);
    }
    void parseTokens() {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<qint64>, lifetime);
        QFETCH(bool, hasRefresh);
        Rig rig;
        // A 200 reply with the raw body keeps status handling out of the way, so only parsing is
        // tested.
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::withStatus(200, body));
        const auto outcome = rig.refresh(QStringLiteral("rt"));
        // Rows with no lifetime are the malformed ones, and they all share this single message.
        if (!lifetime) {
            QCOMPARE(outcome->errorText(),
                     QStringLiteral("PairingException(PairingErrorKind.unknown): Malformed "
                                    "response."));
            return;
        }
        QVERIFY2(!outcome->error, qPrintable(outcome->errorText()));
        QCOMPARE(outcome->value->accessCredential, QStringLiteral("a"));
        QCOMPARE(outcome->value->user, QStringLiteral("u"));
        QCOMPARE(outcome->value->refreshCredential.has_value(), hasRefresh);
        QCOMPARE(secondsUntil(outcome->value->expiresAt, rig.clock.now()), *lifetime);
    }

    // The expiry is 3600 s ahead. isExpiringWithin(d) is true only when the expiry falls strictly
    // before now plus d, so 3600 s gives false and 3601 s gives true. Once the clock passes the
    // expiry, even a zero window gives true.
    void isExpiringWithin() {
        ManualClock clock;
        const CompanionSessionTokens tokens{QStringLiteral("a"), std::nullopt, QStringLiteral("u"),
                                            addDuration(clock.now(), 3600s)};
        QVERIFY(!tokens.isExpiringWithin(3599s, clock));
        QVERIFY(!tokens.isExpiringWithin(3600s, clock)); // "after", not "at"
        QVERIFY(tokens.isExpiringWithin(3601s, clock));
        QVERIFY(tokens.isExpiringWithin(86'400s, clock));
        clock.advance(3601s);
        QVERIFY(tokens.isExpiringWithin(0s, clock));
    }

    void textForms() {
        // The casts from i rely on the enum's values running from 0 (invalidCode) to 4 (unknown)
        // in this order.
        const QStringList names{"invalidCode", "rateLimited", "revoked", "network", "unknown"};
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(toString(PairingErrorKind(i)), QStringLiteral("PairingErrorKind.") + names[i]);
        const PairingException e(PairingErrorKind::rateLimited, QStringLiteral("Too many."));
        QCOMPARE(e.toString(), QStringLiteral("PairingException(PairingErrorKind.rateLimited): Too many."));
        // what() carries the same text as toString(), encoded as UTF-8.
        QCOMPARE(QString::fromUtf8(e.what()), e.toString());
    }
};

QTEST_GUILESS_MAIN(TestPairingClient)
#include "tst_pairing_client.moc"
