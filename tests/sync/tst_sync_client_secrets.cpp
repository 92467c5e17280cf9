// Tokens never reach a log line: pairing, refreshes (good, passing and refused),
// sync calls with a refused token, failures and shutdown, with every log
// category of the program and of Qt switched on.
#include "pairing/auth_manager.h"
#include "platform/qt/qt_http_client.h"
#include "support/async_support.h"
#include "support/fake_backend.h"
#include "support/fake_platform.h"
#include "support/test_support.h"
#include "sync/supabase_sync_client.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

class TestSyncClientSecrets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true")); }
    void cleanupTestCase() { QLoggingCategory::setFilterRules(QString()); }

    void tokensNeverLogged() {
        LogCapture log;
        QTemporaryDir dir;
        FakeAppEnvironment environment;
        environment.executable = dir.filePath(QStringLiteral("kerbnote-companion"));
        FakeBackend backend;
        ManualClock clock;
        MemoryCredentialStore secure;
        QtHttpClient pairingHttp(2s);
        PairingClient pairing(pairingHttp, backend.settings(), clock);
        AuthManager auth(
            pairing, secure, environment, [] { return false; }, clock);
        SupabaseSyncClient sync(auth, std::make_unique<QtHttpClient>(300ms), backend.settings(), clock);
        auth.setOnSessionReset([]() -> QCoro::Task<> {
            throw std::runtime_error("reset failed");
            co_return;
        });

        // Pair with a code, then refresh (the default one-hour token is always "expiring").
        backend.addPairingCode(QStringLiteral("123456"), QStringLiteral("user-a"));
        const auto redeemed = finish(pairing.redeem(QStringLiteral("123456")));
        QVERIFY(!redeemed->error);
        QVERIFY(!finish(auth.acceptRedeemedTokens(*redeemed->value))->error);
        QVERIFY(!finish(auth.validateSessionForced())->error);

        LmuJournalRow row;
        row.userId = QStringLiteral("user-a");
        row.lmuResultGuid = QStringLiteral("guid-1");
        // A call whose token is refused, then refreshed, then accepted.
        backend.expireAccessTokens();
        QVERIFY(!finish(sync.upsertJournalEntry(row, true))->error);
        // Failures that log: a non-2xx answer, a hanging server, passing refresh failures.
        backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(500, "{}"));
        QVERIFY(finish(sync.upsertJournalEntries({row}, false))->failed());
        backend.script(BackendCall::revokeCompanion, ScriptedReply::withStatus(502, "bad gateway"));
        QVERIFY(finish(sync.revokeCompanion())->failed());
        backend.script(BackendCall::refreshCompanionSession, ScriptedReply::withStatus(429));
        QVERIFY(!finish(auth.validateSessionForced())->error);
        backend.script(BackendCall::refreshCompanionSession, ScriptedReply::hang());
        const auto stuck = capture(auth.validateSessionForced());
        QVERIFY(!finish(auth.drain(50ms))->error);
        backend.releaseHeld();
        QVERIFY(waitDone(stuck));
        backend.scriptAlways(BackendCall::upsertJournalEntries, ScriptedReply::hang());
        QVERIFY(finish(sync.upsertJournalEntry(row, false))->failed());
        // The end of the pairing: the backend refuses the refresh token.
        backend.script(BackendCall::refreshCompanionSession, ScriptedReply::withStatus(401));
        QVERIFY(!finish(auth.validateSessionForced())->error);
        QCOMPARE(toString(auth.currentState()), toString(AuthState::revoked));

        const QStringList tokens = backend.issuedTokens();
        QVERIFY(tokens.size() >= 6);
        const QStringList lines = log.lines();
        QVERIFY(lines.size() >= 5); // the capture works
        for (const QString& line : lines)
            for (const QString& token : tokens)
                QVERIFY2(!line.contains(token), qPrintable(QStringLiteral("token in log line: ") + line));
        // No Authorization header either (it would carry the publishable key or a token).
        for (const QString& line : lines)
            QVERIFY2(!line.contains(QLatin1String("Bearer"), Qt::CaseInsensitive), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestSyncClientSecrets)
#include "tst_sync_client_secrets.moc"
