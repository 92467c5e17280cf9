#pragma once

#include "pairing/auth_state.h"
#include "pairing/install_sentinel.h"
#include "pairing/pairing_client.h"
#include "pairing/session_store.h"
#include "util/shared_task.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

namespace kn {

// Owns the companion's session: the published AuthState, the tokens in memory
// and the single refresh that may run at any moment, which every caller joins.
// Runs on the UI thread's event loop; there are no timers of its own.
//
// Failures raised to callers are std::runtime_error with the messages
// "No active session", "No refresh token" and "redeem returned no refresh_token";
// other errors (a failing credential store) reach whoever started or joined
// the refresh unchanged.
class AuthManager : public QObject {
    Q_OBJECT
public:
    // An access token counts as expiring this long before it expires.
    static constexpr std::chrono::seconds kAccessTokenMargin{86'400};
    // A session check this soon after the last success is skipped.
    static constexpr std::chrono::seconds kValidationInterval{60};
    static constexpr std::chrono::milliseconds kDefaultDrainTimeout{15'000};

    using SessionResetCallback = std::function<QCoro::Task<>()>;

    // `isMsix` tells whether the program runs from a Store package (for the install marker).
    AuthManager(PairingClient& pairingClient, CredentialStore& credentials, const AppEnvironment& environment,
                std::function<bool()> isMsix, const Clock& clock, QObject* parent = nullptr);

    // Decides at start whether a stored pairing is still good. Once, before the orchestrator exists.
    QCoro::Task<AuthState> bootstrap();
    // Adopts the tokens of a new pairing (after PairingClient::redeem).
    QCoro::Task<> acceptRedeemedTokens(CompanionSessionTokens tokens);
    // The access token for a backend call; refreshes first when it is expiring.
    QCoro::Task<QString> getAccessToken();
    // Refreshes unless the last success is under 60 seconds old; joins a running refresh.
    QCoro::Task<> validateSession();
    // These three start the shared refresh or join the running one; the names
    // record why: a user's link check, a 401 answer, a server-side revocation.
    QCoro::Task<> validateSessionForced();
    QCoro::Task<> handleUnauthorized();
    QCoro::Task<> notifyServerRevoked();
    // Forgets the session here; the install marker stays.
    QCoro::Task<> signOutLocal();
    // Waits at most `timeout` for a running refresh. Never fails.
    QCoro::Task<> drain(std::chrono::milliseconds timeout = kDefaultDrainTimeout);

    // Run (and waited for) whenever the local session is reset: sign-out, a
    // refused refresh token, a new pairing. Replaces an earlier callback.
    void setOnSessionReset(SessionResetCallback callback) { m_onSessionReset = std::move(callback); }

    AuthState currentState() const { return m_currentState; }
    const std::optional<CompanionSessionTokens>& currentTokens() const { return m_currentTokens; }
    // The paired user's id, absent while no session is held in memory.
    std::optional<QString> linkedUserId() const {
        return m_currentTokens ? std::optional<QString>(m_currentTokens->user) : std::nullopt;
    }
    // Changes with every sign-out and new pairing: work that began in one
    // generation must not finish in the next.
    quint64 sessionGeneration() const { return m_sessionEpoch; }

    // Internal steps, public for tests.
    SharedTask<> _coalescedRefresh();
    QCoro::Task<> _readAndRefresh();
    QCoro::Task<AuthState> _refreshWith(QString token, bool initial = false);
    QCoro::Task<> _runSessionReset();
    void _emit(AuthState state);

signals:
    // Every publish is delivered, also a repeated value, asynchronously and in
    // order. A later subscriber reads currentState() instead of earlier values.
    void state(kn::AuthState state);

private:
    // Starts the one refresh, or joins the running one; `atStart` runs the start-up decision.
    SharedTask<> _startOrJoinRefresh(bool atStart);
    QCoro::Task<> _runRefresh(quint64 refreshId, bool atStart);
    QCoro::Task<> _decideAtStart();
    // A sign-out or a new pairing ends the current session: a refresh or session
    // step still running for it must not bring it back.
    quint64 _beginSessionChange();
    bool _sessionChangedSince(quint64 epoch) const { return m_sessionEpoch != epoch; }

    PairingClient& m_pairingClient;
    SessionStore m_sessionStore;
    InstallSentinel m_installSentinel;
    const Clock& m_clock;
    SessionResetCallback m_onSessionReset;
    std::optional<CompanionSessionTokens> m_currentTokens;
    SharedTask<> m_inFlightRefresh;
    quint64 m_inFlightRefreshId = 0;
    quint64 m_refreshCount = 0;
    quint64 m_sessionEpoch = 0;
    std::optional<KnDateTime> m_lastValidatedAt;
    AuthState m_currentState = AuthState::unknown;
};

} // namespace kn

Q_DECLARE_METATYPE(kn::AuthState)
