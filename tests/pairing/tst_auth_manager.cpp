/*
 * Drives the auth manager against the fake backend through the real pairing and HTTP clients. The
 * tests check which state it reaches and publishes, what it leaves in the secure store and on the
 * install marker, and how many refresh requests it sends. Each test builds a Rig, usually brings
 * it to a paired start with startPaired, and scripts the backend's refresh reply as a status, a
 * delay, a hang or a hold. It then calls entries such as bootstrap, getAccessToken,
 * validateSession, signOutLocal and drain, and inspects the captured task outcomes. State
 * deliveries are queued, so tests call settle before reading what was published.
 */
#include "pairing/auth_manager.h"
#include "platform/qt/qt_http_client.h"
#include "support/async_support.h"
#include "support/fake_backend.h"
#include "support/fake_platform.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

namespace {

// Joins the text form of each state with single spaces, so a whole sequence compares against one
// string such as "AuthState.revoked AuthState.unpaired"; an empty list gives an empty string.
QString names(const QList<AuthState>& states) {
    QStringList out;
    for (AuthState state : states)
        out << toString(state);
    return out.join(QLatin1Char(' '));
}

// An auth manager on the real pairing client and HTTP client, talking to the fake
// backend, with an in-memory secure store, a marker folder of its own and a clock
// that stands still.
struct Rig {
    // Removed together with the rig, so each test gets a fresh folder; markerPath expects the
    // manager's marker in the same folder as the executable path set below.
    QTemporaryDir dir;
    FakeAppEnvironment environment;
    FakeBackend backend;
    // Moves only through advance, and is shared by the pairing client and the manager, so expiry
    // checks and the validation throttle see the same time.
    ManualClock clock;
    // Tests read its values map directly, count its writes, and set failReads or failWrites to
    // make store access throw.
    MemoryCredentialStore secure;
    // Requests through this client give up after two seconds; the no-answer bootstrap case builds
    // a 200 ms client instead.
    QtHttpClient http{2s};
    // Members initialise in declaration order, so http, backend and clock exist before this client
    // takes references to them.
    PairingClient pairing{http, backend.settings(), clock};
    // Held by pointer so it can be built in the constructor body after every member it refers to,
    // and so destroyedWhileRefreshing can destroy it while the rest of the rig lives on.
    std::unique_ptr<AuthManager> auth;
    // Every state the manager delivered through its signal, in delivery order, including repeats.
    QList<AuthState> published;
    // How many times the session-reset callback ran; startPaired sets it back to zero.
    int resets = 0;

    Rig() {
        environment.executable = dir.filePath(QStringLiteral("kerbnote-companion"));
        auth = std::make_unique<AuthManager>(
            pairing, secure, environment, [] { return false; }, clock);
        // The lambda records each delivered state; with no context object it stays connected for
        // the manager's lifetime.
        QObject::connect(auth.get(), &AuthManager::state, [this](AuthState state) { published << state; });
        // The callback finishes at once, so a reset only bumps the counter and never suspends the
        // caller.
        auth->setOnSessionReset([this]() -> QCoro::Task<> {
            ++resets;
            co_return;
        });
    }

    QString markerPath() const { return dir.filePath(QStringLiteral(".session_marker")); }
    bool hasMarker() const { return QFile::exists(markerPath()); }
    // Without this file a stored token counts as left over from an earlier installation: bootstrap
    // then discards it and runs the reset, as the bootstrap rows show.
    void markInstalled() {
        QFile marker(markerPath());
        // QVERIFY returns from this helper on failure and marks the current test failed.
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("paired");
    }
    std::optional<QString> storedToken() const {
        // nullopt means the key is absent, which tests use to tell a deleted token from any stored
        // value.
        const auto it = secure.values.constFind(SessionStore::kRefreshTokenKey);
        return it == secure.values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    void storeToken(const QString& token) { secure.values.insert(SessionStore::kRefreshTokenKey, token); }

    // Delivers the queued state events.
    void settle() { QCoreApplication::processEvents(); }

    // A paired installation after a successful start: the backend knows the session,
    // the manager holds tokens and the counters start from zero.
    FakeBackend::Session startPaired(const QString& user = QStringLiteral("user-a")) {
        const FakeBackend::Session session = backend.createSession(user);
        storeToken(session.refreshToken);
        markInstalled();
        // finish runs the bootstrap task to completion before the checks below.
        const auto boot = finish(auth->bootstrap());
        // QVERIFY expands to a bare return and cannot be used in a function returning a value, so
        // a failed start aborts the whole run.
        if (!boot->done || boot->error || *boot->value != AuthState::paired)
            qFatal("start-up refresh failed: %s", qPrintable(boot->errorText()));
        settle();
        // Clearing requests, publications, resets and write counts here means each test counts
        // only what it does after the paired start.
        backend.clearRequests();
        published.clear();
        resets = 0;
        secure.writes = 0;
        return session;
    }

    // Counts only refresh calls among the backend's recorded requests since the last
    // clearRequests.
    int refreshes() const { return backend.count(BackendCall::refreshCompanionSession); }
};

} // namespace

class TestAuthManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The install marker may look into the support folder: never the real one.
        QStandardPaths::setTestModeEnabled(true);
    }

    // The enum's numeric order fixes the text names checked here; only paired, offline and
    // offlineBoot count as usable, the drain time-out defaults to 15 s and the access-token margin
    // is one day.
    void stateOrderAndText() {
        const QStringList order{"unknown", "unpaired", "paired", "offline", "offlineBoot", "revoked"};
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(toString(AuthState(i)), QStringLiteral("AuthState.") + order[i]);
        QCOMPARE(isUsable(AuthState::paired), true);
        QCOMPARE(isUsable(AuthState::offline), true);
        QCOMPARE(isUsable(AuthState::offlineBoot), true);
        QCOMPARE(isUsable(AuthState::unknown), false);
        QCOMPARE(isUsable(AuthState::unpaired), false);
        QCOMPARE(isUsable(AuthState::revoked), false);
        QCOMPARE(AuthManager::kDefaultDrainTimeout, 15'000ms);
        QCOMPARE(AuthManager::kAccessTokenMargin, 86'400s);
    }

    // Each row sets whether a token is stored and the marker exists, how refresh is answered, and
    // then the expected state, what happens to the stored token, the refresh count, the reset
    // count and the single auth log line, if any.
    void bootstrap_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<int>("refreshStatus"); // 0: the working backend answers, -1: no answer
        QTest::addColumn<AuthState>("state");
        QTest::addColumn<QString>("token"); // "kept", "rotated" or "none"
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("resets");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("nothing stored")
            << false << true << 0 << AuthState::unpaired << "none" << 0 << 0 << "";
        // A token with no marker is deleted without asking the backend, and the reset callback
        // runs once.
        QTest::newRow("token from an earlier installation")
            << true << false << 0 << AuthState::unpaired << "none" << 0 << 1 << "";
        QTest::newRow("refresh succeeds")
            << true << true << 0 << AuthState::paired << "rotated" << 1 << 0 << "";
        // Transient failures (429, 503, no answer) keep the stored token, hold no tokens in
        // memory, give offlineBoot and log one line naming the error kind.
        QTest::newRow("rate limited")
            << true << true << 429 << AuthState::offlineBoot << "kept" << 1 << 0
            << "refresh transient failure (PairingErrorKind.unknown): Refresh returned 429.";
        QTest::newRow("server error")
            << true << true << 503 << AuthState::offlineBoot << "kept" << 1 << 0
            << "refresh transient failure (PairingErrorKind.unknown): Refresh returned 503.";
        QTest::newRow("no answer")
            << true << true << -1 << AuthState::offlineBoot << "kept" << 1 << 0
            << "refresh transient failure (PairingErrorKind.network): Could not reach the refresh service.";
        // A 401 is final: revoked, the stored token deleted and the reset run once.
        QTest::newRow("refused") << true << true << 401 << AuthState::revoked << "none" << 1 << 1 << "";
    }
    void bootstrap() {
        QFETCH(bool, stored);
        QFETCH(bool, marker);
        QFETCH(int, refreshStatus);
        QFETCH(AuthState, state);
        QFETCH(QString, token);
        QFETCH(int, requests);
        QFETCH(int, resets);
        QFETCH(QString, logLine);
        Rig rig;
        // The session is created in every row so that when a token is stored the working backend
        // recognises it.
        const QString original = rig.backend.createSession(QStringLiteral("user-a")).refreshToken;
        if (stored)
            rig.storeToken(original);
        if (marker)
            rig.markInstalled();
        // Only a positive status is scripted; 0 leaves the working backend in place and -1 is
        // handled below.
        if (refreshStatus > 0)
            rig.backend.script(BackendCall::refreshCompanionSession,
                               ScriptedReply::withStatus(refreshStatus));
        std::unique_ptr<QtHttpClient> impatient;
        if (refreshStatus < 0) {
            // A client with a short deadline for the server that never answers.
            rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::hang());
            // With this deadline the hung request fails as a network error after 200 ms, not after
            // the rig client's two seconds.
            impatient = std::make_unique<QtHttpClient>(200ms);
        }
        // A pairing client and manager of their own, rather than rig.auth, so the impatient HTTP
        // client can be swapped in; they still share the rig's store, environment and clock.
        PairingClient pairing(impatient ? *impatient : rig.http, rig.backend.settings(), rig.clock);
        AuthManager auth(
            pairing, rig.secure, rig.environment, [] { return false; }, rig.clock);
        QList<AuthState> published;
        connect(&auth, &AuthManager::state, [&](AuthState s) { published << s; });
        int resetRuns = 0;
        auth.setOnSessionReset([&resetRuns]() -> QCoro::Task<> {
            ++resetRuns;
            co_return;
        });

        LogCapture log;
        const auto outcome = finish(auth.bootstrap());
        QVERIFY2(!outcome->error, qPrintable(outcome->errorText()));
        QCOMPARE(toString(*outcome->value), toString(state));
        QCOMPARE(toString(auth.currentState()), toString(state));
        rig.settle();
        // Exactly one publication, the final state, with no intermediate states.
        QCOMPARE(names(published), toString(state));
        QCOMPARE(rig.refreshes(), requests);
        QCOMPARE(resetRuns, resets);
        // Tokens are held in memory only when paired; offlineBoot keeps the stored refresh token
        // but has no session in memory.
        QCOMPARE(auth.currentTokens().has_value(), state == AuthState::paired);
        // "none" means the stored token is gone, "kept" means it is unchanged, otherwise it must
        // equal the refresh credential the manager now holds.
        if (token == QLatin1String("none"))
            QVERIFY(!rig.storedToken());
        else if (token == QLatin1String("kept"))
            QCOMPARE(rig.storedToken(), std::optional(original));
        else
            QCOMPARE(rig.storedToken(), auth.currentTokens()->refreshCredential);
        if (!logLine.isEmpty())
            QCOMPARE(log.lines("kerbnote_agent.auth"), QStringList{logLine});
        // A successful start leaves the install marker in place.
        if (state == AuthState::paired)
            QVERIFY(rig.hasMarker());
    }

    // Redeems a real pairing code, then checks that accepting the tokens runs the reset once,
    // stores the refresh credential, writes the marker and takes the user from the redeem answer.
    void acceptRedeemedTokens() {
        Rig rig;
        rig.backend.addPairingCode(QStringLiteral("123456"), QStringLiteral("user-b"));
        const auto redeemed = finish(rig.pairing.redeem(QStringLiteral("123456")));
        QVERIFY(!redeemed->error);
        QVERIFY(!finish(rig.auth->acceptRedeemedTokens(*redeemed->value))->error);
        QCOMPARE(rig.resets, 1);
        QCOMPARE(rig.storedToken(), redeemed->value->refreshCredential);
        QVERIFY(rig.hasMarker());
        QCOMPARE(rig.auth->currentTokens()->user, QStringLiteral("user-b"));
        rig.settle();
        QCOMPARE(names(rig.published), QStringLiteral("AuthState.paired"));
        // Just validated: a check now asks nothing.
        QVERIFY(!finish(rig.auth->validateSession())->error);
        // Accepting counts as a fresh validation, so the throttled check sends no refresh.
        QCOMPARE(rig.refreshes(), 0);
    }

    // Tokens without a refresh credential are rejected before anything changes: no publication, no
    // reset, old stored token kept, no marker, no session in memory.
    void acceptWithoutRefreshTokenChangesNothing() {
        Rig rig;
        rig.storeToken(QStringLiteral("rt_old"));
        // Fields in order: access token, optional refresh token, user, expiry time; here the
        // expiry is one hour after the rig clock's current time.
        CompanionSessionTokens tokens{QStringLiteral("at_new"), std::nullopt, QStringLiteral("user-b"),
                                      addDuration(rig.clock.now(), 3600s)};
        const auto outcome = finish(rig.auth->acceptRedeemedTokens(tokens));
        QCOMPARE(outcome->errorText(), QStringLiteral("redeem returned no refresh_token"));
        rig.settle();
        QVERIFY(rig.published.isEmpty());
        QCOMPARE(rig.resets, 0);
        QCOMPARE(rig.storedToken(), std::optional(QStringLiteral("rt_old")));
        QVERIFY(!rig.hasMarker());
        QVERIFY(!rig.auth->currentTokens());
    }

    // Ten token requests with an expiring token share one refresh and its outcome.
    void concurrentTokenRequests_data() {
        QTest::addColumn<int>("refreshStatus"); // 0: the working backend answers
        QTest::addColumn<AuthState>("state");
        QTest::addColumn<QString>("error");
        QTest::newRow("refreshed") << 0 << AuthState::paired << QString();
        QTest::newRow("rate limited: previous token") << 429 << AuthState::offline << QString();
        // A refused refresh gives every caller the same "No refresh token" error.
        QTest::newRow("refused") << 401 << AuthState::revoked << QStringLiteral("No refresh token");
    }
    void concurrentTokenRequests() {
        QFETCH(int, refreshStatus);
        QFETCH(AuthState, state);
        QFETCH(QString, error);
        Rig rig;
        const FakeBackend::Session session = rig.startPaired();
        const QString before = rig.auth->currentTokens()->accessCredential;
        const QString storedBefore = *rig.storedToken();
        // The 50 ms delay keeps the refresh in flight while all ten requests are started.
        if (refreshStatus)
            rig.backend.script(BackendCall::refreshCompanionSession,
                               ScriptedReply::withStatus(refreshStatus).withDelay(50ms));
        else
            rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::working(50ms));

        QList<std::shared_ptr<TaskOutcome<QString>>> callers;
        // capture starts each task without waiting, so all ten are pending at the same time.
        for (int i = 0; i < 10; ++i)
            callers << capture(rig.auth->getAccessToken());
        for (const auto& caller : callers)
            QVERIFY(waitDone(caller));
        rig.settle();

        // One refresh for ten callers and, below, a single published state.
        QCOMPARE(rig.refreshes(), 1);
        QCOMPARE(toString(rig.auth->currentState()), toString(state));
        QCOMPARE(names(rig.published), toString(state));
        for (const auto& caller : callers) {
            if (!error.isEmpty()) {
                QCOMPARE(caller->errorText(), error);
                continue;
            }
            QVERIFY2(!caller->error, qPrintable(caller->errorText()));
            // Every successful caller gets the same token as the first one.
            QCOMPARE(*caller->value, callers.first()->value.value_or(QString()));
        }
        switch (state) {
        case AuthState::paired:
            // Paired: a new access token, and the store holds the refresh credential now in
            // memory.
            QVERIFY(*callers.first()->value != before);
            QCOMPARE(*callers.first()->value, rig.auth->currentTokens()->accessCredential);
            QCOMPARE(rig.storedToken(), rig.auth->currentTokens()->refreshCredential);
            break;
        case AuthState::offline:
            // Offline after a 429: the previous access token is still returned, the store is
            // untouched and no reset runs.
            QCOMPARE(*callers.first()->value, before);
            QCOMPARE(rig.storedToken(), std::optional(storedBefore));
            QCOMPARE(rig.resets, 0);
            break;
        default:
            // Revoked: the store and the in-memory session are cleared and the reset runs once.
            QVERIFY(!rig.storedToken());
            QVERIFY(!rig.auth->currentTokens());
            QCOMPARE(rig.resets, 1);
        }
        // The session is kept only so the backend's record stays named; the test reads nothing
        // from it.
        Q_UNUSED(session);
    }

    // A token counts as expiring 86,400 seconds before it expires.
    void expiryMargin_data() {
        QTest::addColumn<int>("lifetime");
        QTest::addColumn<int>("refreshes");
        // The clock stands still, so the remaining lifetime equals the lifetime: 86,400 s left is
        // not inside the 86,400 s margin and needs no refresh, while 86,399 s is and triggers one.
        QTest::newRow("a week") << 7 * 86'400 << 0;
        QTest::newRow("a day and a second") << 86'401 << 0;
        QTest::newRow("exactly a day") << 86'400 << 0;
        QTest::newRow("a second under a day") << 86'399 << 1;
        QTest::newRow("an hour") << 3600 << 1;
    }
    void expiryMargin() {
        QFETCH(int, lifetime);
        QFETCH(int, refreshes);
        Rig rig;
        // Set before startPaired so the start-up refresh hands out a token with this lifetime;
        // startPaired then clears the count, leaving only getAccessToken's refresh.
        rig.backend.setExpiresIn(lifetime);
        rig.startPaired();
        const auto token = finish(rig.auth->getAccessToken());
        QVERIFY(!token->error);
        QCOMPARE(rig.refreshes(), refreshes);
    }

    // After an offlineBoot start no session is held, so getAccessToken fails synchronously with
    // "No active session" and sends nothing.
    void noSessionFailsWithoutNetwork() {
        Rig rig;
        rig.storeToken(QStringLiteral("rt_x"));
        rig.markInstalled();
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::withStatus(500));
        QCOMPARE(toString(*finish(rig.auth->bootstrap())->value), toString(AuthState::offlineBoot));
        // Cleared so the request count reflects only getAccessToken.
        rig.backend.clearRequests();
        const auto outcome = capture(rig.auth->getAccessToken());
        QVERIFY(outcome->done); // at once
        QCOMPARE(outcome->errorText(), QStringLiteral("No active session"));
        QCOMPARE(rig.backend.requests().size(), 0);
    }

    // A check within 60 seconds of a success asks nothing; after a failure every check asks.
    void validateSessionThrottle() {
        Rig rig;
        // The start-up success at time t counts as the last validation, so checks at t and t+59 s
        // ask nothing.
        rig.startPaired();
        QVERIFY(!finish(rig.auth->validateSession())->error);
        rig.clock.advance(59s);
        QVERIFY(!finish(rig.auth->validateSession())->error);
        QCOMPARE(rig.refreshes(), 0);
        // At t+61 s the check refreshes, and that success makes an immediate second check ask
        // nothing.
        rig.clock.advance(2s);
        QVERIFY(!finish(rig.auth->validateSession())->error);
        QCOMPARE(rig.refreshes(), 1);
        QVERIFY(!finish(rig.auth->validateSession())->error);
        QCOMPARE(rig.refreshes(), 1);

        rig.clock.advance(61s);
        // Every refresh now fails with 500: each of the three checks asks (4 in total) and still
        // reports no error, leaving the state offline with the tokens kept.
        rig.backend.scriptAlways(BackendCall::refreshCompanionSession, ScriptedReply::withStatus(500));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!finish(rig.auth->validateSession())->error);
        QCOMPARE(rig.refreshes(), 4);
        QCOMPARE(toString(rig.auth->currentState()), toString(AuthState::offline));
        QVERIFY(rig.auth->currentTokens()); // kept
    }

    // After the clock is set back, the last success lies "in the future": stale, not fresh.
    void validateSessionAfterTheClockWasSetBack() {
        Rig rig;
        rig.startPaired();
        QVERIFY(!finish(rig.auth->validateSession())->error);
        // The last success now lies 3600 s ahead of the clock; a negative age is treated as stale,
        // so this check refreshes.
        rig.clock.advance(-3600s);
        QVERIFY(!finish(rig.auth->validateSession())->error);
        QCOMPARE(rig.refreshes(), 1);
        // The check it made counts from the new time.
        QVERIFY(!finish(rig.auth->validateSession())->error);
        QCOMPARE(rig.refreshes(), 1);
    }

    // Every entry joins the refresh that is already running.
    void entriesJoinTheRunningRefresh() {
        Rig rig;
        rig.startPaired();
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::hang());
        // getAccessToken starts the refresh here, and waitForRequests confirms it is in flight
        // before the other entries are called.
        const auto token = capture(rig.auth->getAccessToken());
        QVERIFY(rig.backend.waitForRequests(BackendCall::refreshCompanionSession, 1));
        QList<std::shared_ptr<TaskOutcome<void>>> joined{
            capture(rig.auth->validateSession()), capture(rig.auth->validateSessionForced()),
            capture(rig.auth->handleUnauthorized()), capture(rig.auth->notifyServerRevoked())};
        // Gives any entry that did not join the time to finish; none may be done while the refresh
        // hangs.
        QTest::qWait(20);
        for (const auto& entry : joined)
            QVERIFY(!entry->done);
        // Releases the hung reply so the shared refresh and every joined entry can complete.
        rig.backend.releaseHeld();
        QVERIFY(waitDone(token));
        for (const auto& entry : joined) {
            QVERIFY(waitDone(entry));
            QVERIFY(!entry->error);
        }
        // One refresh served all five callers, and the returned token is the manager's current
        // one.
        QCOMPARE(rig.refreshes(), 1);
        QCOMPARE(*token->value, rig.auth->currentTokens()->accessCredential);
    }

    // The start-up refresh is the one refresh: every caller meanwhile joins it, so
    // the rotating refresh token is never sent twice, and drain waits for it.
    void startUpRefreshIsShared() {
        Rig rig;
        const FakeBackend::Session session = rig.backend.createSession(QStringLiteral("user-a"));
        rig.storeToken(session.refreshToken);
        rig.markInstalled();
        // held keeps the start-up refresh pending until releaseHeld, so the later entries and the
        // drain start while it is in flight.
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::working().held());
        const auto boot = capture(rig.auth->bootstrap());
        QVERIFY(rig.backend.waitForRequests(BackendCall::refreshCompanionSession, 1));
        QList<std::shared_ptr<TaskOutcome<void>>> joined{
            capture(rig.auth->validateSession()), capture(rig.auth->validateSessionForced()),
            capture(rig.auth->handleUnauthorized()), capture(rig.auth->notifyServerRevoked()),
            capture(rig.auth->drain(5s))};
        QTest::qWait(30);
        // bootstrap itself waits for the held reply.
        QVERIFY(!boot->done);
        for (const auto& entry : joined)
            QVERIFY(!entry->done);
        rig.backend.releaseHeld();
        QVERIFY(waitDone(boot));
        QVERIFY2(!boot->error, qPrintable(boot->errorText()));
        QCOMPARE(toString(*boot->value), toString(AuthState::paired));
        for (const auto& entry : joined) {
            QVERIFY(waitDone(entry));
            QVERIFY(!entry->error);
        }
        QCOMPARE(rig.refreshes(), 1);
        rig.settle();
        QCOMPARE(names(rig.published), QStringLiteral("AuthState.paired"));
        // The stored token differs from the original, so the rotating token was exchanged, and
        // only once.
        QVERIFY(rig.storedToken() && *rig.storedToken() != session.refreshToken); // rotated once
    }

    // A forced check answered 401 gives revoked; the next ordinary check turns it into unpaired
    // without a request, since no token is stored, and a further check publishes nothing.
    void revokedTurnsUnpairedAtNextCheck() {
        Rig rig;
        rig.startPaired();
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::withStatus(401));
        QVERIFY(!finish(rig.auth->validateSessionForced())->error);
        QCOMPARE(toString(rig.auth->currentState()), toString(AuthState::revoked));
        QVERIFY(!finish(rig.auth->validateSession())->error);
        rig.settle();
        QCOMPARE(names(rig.published), QStringLiteral("AuthState.revoked AuthState.unpaired"));
        QCOMPARE(rig.refreshes(), 1); // nothing stored, nothing asked
        QVERIFY(!finish(rig.auth->validateSession())->error);
        rig.settle();
        QCOMPARE(rig.published.size(), 2); // already unpaired: not published again
    }

    // A refresh answer without a refresh token, or with the same one, does not rewrite the store.
    void storedTokenRewrittenOnlyWhenChanged_data() {
        QTest::addColumn<bool>("omitToken");
        QTest::newRow("no refresh token in the answer") << true;
        QTest::newRow("same refresh token") << false;
    }
    void storedTokenRewrittenOnlyWhenChanged() {
        QFETCH(bool, omitToken);
        Rig rig;
        rig.startPaired();
        const QString stored = *rig.storedToken();
        // A successful answer with a new access token; the refresh token is added only in the
        // "same token" row.
        Json answer{{"access_token", "at_next"}, {"expires_in", 3600}, {"user_id", "user-a"}};
        if (!omitToken)
            answer["refresh_token"] = stored.toStdString();
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::withJson(200, answer));
        QVERIFY(!finish(rig.auth->validateSessionForced())->error);
        // No store write in either row, yet the access credential in memory is replaced and the
        // state stays paired.
        QCOMPARE(rig.secure.writes, 0);
        QCOMPARE(rig.storedToken(), std::optional(stored));
        QCOMPARE(rig.auth->currentTokens()->refreshCredential, std::optional(stored));
        QCOMPARE(rig.auth->currentTokens()->accessCredential, QStringLiteral("at_next"));
        QCOMPARE(toString(rig.auth->currentState()), toString(AuthState::paired));
    }

    // An error that is not a pairing failure reaches every joined caller; the state stays.
    void storeFailureReachesEveryCaller() {
        Rig rig;
        rig.startPaired();
        // From here every store read throws.
        rig.secure.failReads = true;
        const auto a = capture(rig.auth->getAccessToken());
        const auto b = capture(rig.auth->validateSessionForced());
        // Both callers join one attempt that fails on the store read before any request is sent,
        // so the refresh count stays zero.
        QVERIFY(waitDone(a) && waitDone(b));
        QVERIFY(a->errorIs<CredentialStoreException>());
        QVERIFY(b->errorIs<CredentialStoreException>());
        rig.settle();
        QVERIFY(rig.published.isEmpty());
        QCOMPARE(toString(rig.auth->currentState()), toString(AuthState::paired));
        QCOMPARE(rig.refreshes(), 0);
    }

    // Every publish is delivered, later and in order, also a repeated value.
    void stateStream() {
        Rig rig;
        // _emit changes the current state at once but defers delivery; the two offline values are
        // both delivered.
        rig.auth->_emit(AuthState::offline);
        rig.auth->_emit(AuthState::offline);
        rig.auth->_emit(AuthState::paired);
        QVERIFY(rig.published.isEmpty()); // not inside the publishing step
        QCOMPARE(toString(rig.auth->currentState()), toString(AuthState::paired));
        rig.settle();
        QCOMPARE(names(rig.published),
                 QStringLiteral("AuthState.offline AuthState.offline AuthState.paired"));

        QList<AuthState> late;
        // A subscriber connected after delivery receives nothing old.
        connect(rig.auth.get(), &AuthManager::state, [&](AuthState s) { late << s; });
        rig.settle();
        QVERIFY(late.isEmpty()); // earlier values are not replayed
    }

    // Local sign-out: publishes unpaired, deletes the stored token, drops the session, runs the
    // reset once, keeps the install marker and sends nothing to the backend.
    void signOutLocal() {
        Rig rig;
        rig.startPaired();
        QVERIFY(!finish(rig.auth->signOutLocal())->error);
        rig.settle();
        QCOMPARE(names(rig.published), QStringLiteral("AuthState.unpaired"));
        QVERIFY(!rig.storedToken());
        QVERIFY(!rig.auth->currentTokens());
        QCOMPARE(rig.resets, 1);
        QVERIFY(rig.hasMarker());
        QCOMPARE(rig.backend.requests().size(), 0);
    }

    void failingResetCallbackIsLogged() {
        Rig rig;
        rig.startPaired();
        // The co_return makes the lambda a coroutine, so the throw is stored in its task and
        // surfaces when the manager awaits it.
        rig.auth->setOnSessionReset([]() -> QCoro::Task<> {
            throw std::runtime_error("queue folder locked");
            co_return;
        });
        LogCapture log;
        // Sign-out still succeeds: the callback's error is logged on one line, the state becomes
        // unpaired and the stored token is removed.
        QVERIFY(!finish(rig.auth->signOutLocal())->error);
        QCOMPARE(log.lines("kerbnote_agent.auth"),
                 QStringList{"session-reset callback failed: queue folder locked"});
        QCOMPARE(toString(rig.auth->currentState()), toString(AuthState::unpaired));
        QVERIFY(!rig.storedToken());
    }

    // With no refresh in flight, drain completes synchronously and without error.
    void drainWithNothingRunning() {
        Rig rig;
        const auto outcome = capture(rig.auth->drain());
        QVERIFY(outcome->done);
        QVERIFY(!outcome->error);
    }

    // A stuck refresh holds a drain no longer than its time-out; the refresh runs on.
    void drainGivesUpOnStuckRefresh() {
        Rig rig;
        rig.startPaired();
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::hang());
        const auto refresh = capture(rig.auth->validateSessionForced());
        QVERIFY(rig.backend.waitForRequests(BackendCall::refreshCompanionSession, 1));
        LogCapture log;
        QElapsedTimer elapsed;
        elapsed.start();
        // The drain returns after its 150 ms time-out without error and logs one line, while the
        // hung refresh is still pending.
        const auto drained = finish(rig.auth->drain(150ms));
        QVERIFY(drained->done && !drained->error);
        // 140 rather than 150 leaves room for timer slack.
        QVERIFY(elapsed.elapsed() >= 140);
        QVERIFY(!refresh->done);
        const QStringList lines = log.lines("kerbnote_agent.auth");
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(QLatin1String("drain swallowed in-flight error: ")));
        // Releasing the reply lets the refresh finish before the rig is destroyed.
        rig.backend.releaseHeld();
        QVERIFY(waitDone(refresh));
    }

    void drainSwallowsRefreshError() {
        Rig rig;
        rig.startPaired();
        // The refresh succeeds at the backend but storing the rotated token throws.
        rig.secure.failWrites = true; // the rotated token cannot be stored
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::working(30ms));
        const auto refresh = capture(rig.auth->validateSessionForced());
        LogCapture log;
        // drain waits for the 30 ms refresh, logs its error and reports none itself; the refresh's
        // own caller still receives the store exception.
        const auto drained = finish(rig.auth->drain());
        QVERIFY(!drained->error);
        QCOMPARE(log.lines("kerbnote_agent.auth"),
                 QStringList{"drain swallowed in-flight error: secure store write failed: locked"});
        QVERIFY(waitDone(refresh));
        QVERIFY(refresh->errorIs<CredentialStoreException>());
    }

    // A sign-out or a new pairing while a refresh is in flight: the late refresh must
    // not bring the ended session back, whatever it is answered.
    void lateRefreshAfterSessionChange_data() {
        QTest::addColumn<bool>("newPairing");
        QTest::addColumn<int>("refreshStatus"); // 0: the working backend answers
        // Six rows: sign-out or new pairing, each with a late refresh that succeeds, is refused
        // with 401 or is rate limited with 429, named for example "sign-out, refresh 401".
        for (const bool pairing : {false, true})
            for (const int status : {0, 401, 429}) {
                const QString name = QStringLiteral("%1, refresh %2")
                                         .arg(pairing ? "new pairing" : "sign-out")
                                         .arg(status ? QString::number(status) : QStringLiteral("succeeds"));
                QTest::newRow(qPrintable(name)) << pairing << status;
            }
    }
    void lateRefreshAfterSessionChange() {
        QFETCH(bool, newPairing);
        QFETCH(int, refreshStatus);
        Rig rig;
        rig.startPaired(QStringLiteral("user-a"));
        const ScriptedReply answer =
            refreshStatus ? ScriptedReply::withStatus(refreshStatus) : ScriptedReply::working();
        // held keeps the refresh for user-a pending across the session change.
        rig.backend.script(BackendCall::refreshCompanionSession, answer.held());
        const auto refresh = capture(rig.auth->validateSessionForced());
        QVERIFY(rig.backend.waitForRequests(BackendCall::refreshCompanionSession, 1));

        // Created in both rows but used only for the new pairing.
        const FakeBackend::Session other = rig.backend.createSession(QStringLiteral("user-b"));
        if (newPairing) {
            const CompanionSessionTokens tokens{other.accessToken, other.refreshToken, other.userId,
                                                addDuration(rig.clock.now(), 3600s)};
            QVERIFY(!finish(rig.auth->acceptRedeemedTokens(tokens))->error);
        } else {
            QVERIFY(!finish(rig.auth->signOutLocal())->error);
        }
        rig.settle();
        const QString expected =
            newPairing ? QStringLiteral("AuthState.paired") : QStringLiteral("AuthState.unpaired");
        QCOMPARE(names(rig.published), expected);

        // Started after the session change so it records only what the late refresh logs.
        LogCapture log;
        rig.backend.releaseHeld();
        QVERIFY(waitDone(refresh));
        // Whatever the late reply, its caller sees no error, nothing further is published, no
        // second reset runs and the outcome is logged as discarded.
        QVERIFY(!refresh->error);
        rig.settle();

        QCOMPARE(names(rig.published), expected); // nothing published for the ended session
        QCOMPARE(rig.resets, 1);                  // only the sign-out's or pairing's own reset
        QVERIFY(log.contains(QStringLiteral("refresh outcome discarded")));
        if (newPairing) {
            QCOMPARE(rig.storedToken(), std::optional(other.refreshToken));
            QCOMPARE(rig.auth->currentTokens()->user, QStringLiteral("user-b"));
            QCOMPARE(toString(rig.auth->currentState()), toString(AuthState::paired));
        } else {
            QVERIFY(!rig.storedToken());
            QVERIFY(!rig.auth->currentTokens());
            QCOMPARE(toString(rig.auth->currentState()), toString(AuthState::unpaired));
        }
        // The next caller starts a refresh of its own, with the new session's token.
        if (newPairing) {
            QVERIFY(!finish(rig.auth->validateSessionForced())->error);
            // The second refresh carried user-b's refresh token, so the late refresh for user-a
            // did not overwrite the new session.
            const QList<RecordedRequest> sent = rig.backend.requests(BackendCall::refreshCompanionSession);
            QCOMPARE(sent.size(), 2);
            QCOMPARE(QString::fromStdString(sent.last().json().value("refresh_token", "")),
                     other.refreshToken);
        }
    }

    // Destroying the manager while its refresh waits for the network is safe.
    void destroyedWhileRefreshing() {
        Rig rig;
        rig.startPaired();
        rig.backend.script(BackendCall::refreshCompanionSession, ScriptedReply::hang());
        const auto refresh = capture(rig.auth->validateSessionForced());
        QVERIFY(rig.backend.waitForRequests(BackendCall::refreshCompanionSession, 1));
        // Destroys the manager while its refresh waits on a hung reply.
        rig.auth.reset();
        rig.backend.releaseHeld();
        QVERIFY(waitDone(refresh));
        // Once the reply is released, the orphaned task ends with OperationCancelled rather than
        // completing.
        QVERIFY(refresh->errorIs<OperationCancelled>());
    }
};

// Runs the tests under a QCoreApplication without a GUI, which settle's processEvents and the HTTP
// client's event loop need; the moc include is required because the Q_OBJECT class is defined in
// this file.
QTEST_GUILESS_MAIN(TestAuthManager)
#include "tst_auth_manager.moc"
