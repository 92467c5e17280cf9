/*
 * Keeps the companion's pairing session: at start it reads the stored refresh token, exchanges it
 * through the pairing client, stores rotated tokens and publishes the resulting AuthState through
 * queued signals. A session epoch counter guards every step. Each operation notes the epoch before
 * it awaits and gives up once a sign-out or a new pairing has begun since. At most one refresh
 * runs at a time, because bootstrap, validation, token requests and 401 handling all join one
 * SharedTask slot, and drain waits on that slot with a timeout. The session-reset callback runs
 * whenever the stored session is dropped or replaced.
 */
#include "pairing/auth_manager.h"

#include "pairing/session_not_stored.h"
#include "util/logging.h"

#include <QPointer>
#include <stdexcept>

namespace kn {

namespace {

// Rate limiting, network errors and unknown errors count as passing failures, which leave the
// token in place and report offline. Every other kind is taken in _refreshWith as the backend
// ending the pairing.
bool isTransient(PairingErrorKind kind) {
    return kind == PairingErrorKind::rateLimited || kind == PairingErrorKind::network ||
           kind == PairingErrorKind::unknown;
}

// Rethrows the captured exception only to pick a message: pairing errors use their own text, other
// standard exceptions use what(), and anything else gets a fixed text.
QString authErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PairingException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void logDiscardedRefresh() {
    logLine(lcAuth, QStringLiteral("refresh outcome discarded: the session it belonged to has ended"));
}

} // namespace

AuthManager::AuthManager(PairingClient& pairingClient, CredentialStore& credentials,
                         const AppEnvironment& environment, std::function<bool()> isMsix, const Clock& clock,
                         QObject* parent)
    : QObject(parent), m_pairingClient(pairingClient), m_sessionStore(credentials),
      m_installSentinel(environment, std::move(isMsix)), m_clock(clock) {}

// The state is stored at once, so code that reads m_currentState right after _emit sees the new
// value before any listener runs.
void AuthManager::_emit(AuthState value) {
    m_currentState = value;
    // Posted, so that listeners run after the current step and in publish order.
    QMetaObject::invokeMethod(
        this, [this, value] { emit state(value); }, Qt::QueuedConnection);
}

// Raising the epoch makes every operation that captured the old one stop at its next check.
// Zeroing the id keeps the old refresh's cleanup in _runRefresh from clearing a slot that a newer
// refresh has since taken.
quint64 AuthManager::_beginSessionChange() {
    ++m_sessionEpoch;
    // The running refresh belongs to the session that ends; later callers start their own.
    m_inFlightRefresh = {};
    m_inFlightRefreshId = 0;
    return m_sessionEpoch;
}

QCoro::Task<> AuthManager::_runSessionReset() {
    if (!m_onSessionReset)
        co_return;
    // Copied before the await so that replacing the callback meanwhile does not touch the call
    // already running.
    const SessionResetCallback callback = m_onSessionReset;
    std::exception_ptr failure;
    try {
        co_await callback();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failing reset is logged, not rethrown, so sign-out, revocation and pairing still reach
    // their final state.
    if (failure)
        logLine(lcAuth, QStringLiteral("session-reset callback failed: %1").arg(authErrorText(failure)));
}

QCoro::Task<AuthState> AuthManager::bootstrap() {
    QPointer<AuthManager> self(this);
    // The start-up decision holds the refresh slot: a check, a token request or a
    // 401 meanwhile joins it instead of sending the same rotating token a second
    // time (the backend would refuse one of the two as reused), and drain waits for it.
    const SharedTask<> decision = _startOrJoinRefresh(true);
    co_await decision;
    throwIfDestroyed(self);
    // An exception from the start-up decision propagates out of the co_await above, so this is
    // reached only when the decision ended normally.
    co_return m_currentState;
}

// Stored token with install marker gives a refresh in start-up mode, where a passing failure
// yields offlineBoot. Stored token without the marker clears the store, runs the reset, then falls
// through to unpaired. No token gives unpaired. Nothing is emitted if the session changed
// meanwhile.
QCoro::Task<> AuthManager::_decideAtStart() {
    QPointer<AuthManager> self(this);
    const quint64 epoch = m_sessionEpoch;
    const std::optional<QString> token = co_await m_sessionStore.readRefreshToken();
    throwIfDestroyed(self);
    if (token) {
        const bool marked = co_await m_installSentinel.exists();
        throwIfDestroyed(self);
        if (marked && !_sessionChangedSince(epoch)) {
            co_await _refreshWith(*token, true);
            co_return;
        }
        if (!marked && !_sessionChangedSince(epoch)) {
            // Left in the per-user store by an earlier installation.
            co_await m_sessionStore.clear();
            throwIfDestroyed(self);
            co_await _runSessionReset();
            throwIfDestroyed(self);
        }
    }
    if (_sessionChangedSince(epoch))
        co_return;
    _emit(AuthState::unpaired);
}

QCoro::Task<> AuthManager::acceptRedeemedTokens(CompanionSessionTokens tokens) {
    // Checked before the session change begins, so a bad redeem leaves the current session
    // untouched.
    if (!tokens.refreshCredential)
        throw std::runtime_error("redeem returned no refresh_token");
    QPointer<AuthManager> self(this);
    // Abandons any running refresh, so its late result cannot overwrite the new pairing.
    const quint64 epoch = _beginSessionChange();
    // The previous pairing's queue and seen results go before the new account's session begins.
    co_await _runSessionReset();
    throwIfDestroyed(self);
    if (_sessionChangedSince(epoch))
        co_return;
    // The code is spent once redeemed: a store that refuses the token must not
    // lose the session it gave.
    std::optional<QString> storeFailure;
    try {
        co_await m_sessionStore.writeRefreshToken(*tokens.refreshCredential);
    } catch (const CredentialStoreException& error) {
        storeFailure = QString::fromUtf8(error.what());
    }
    throwIfDestroyed(self);
    if (_sessionChangedSince(epoch))
        co_return;
    if (storeFailure)
        logLine(lcAuth, QStringLiteral("the credential store refused the new session (%1); it is kept for "
                                       "this run only")
                            .arg(*storeFailure));
    co_await m_installSentinel.mark();
    throwIfDestroyed(self);
    if (_sessionChangedSince(epoch))
        co_return;
    m_currentTokens = std::move(tokens);
    m_lastValidatedAt = m_clock.now();
    _emit(AuthState::paired);
    // Thrown only after paired is published, so the caller learns the token is memory-only while
    // the session already works.
    if (storeFailure)
        throw SessionNotStoredException(storeFailure->toStdString());
}

QCoro::Task<QString> AuthManager::getAccessToken() {
    // Access tokens still valid beyond kAccessTokenMargin are returned without a network call.
    // Otherwise the call joins or starts the shared refresh.
    if (!m_currentTokens)
        throw std::runtime_error("No active session");
    // Returned as copies: QCoro 0.8 moves from an lvalue given to co_return.
    if (!m_currentTokens->isExpiringWithin(kAccessTokenMargin, m_clock))
        co_return QString(m_currentTokens->accessCredential);
    QPointer<AuthManager> self(this);
    co_await _coalescedRefresh();
    throwIfDestroyed(self);
    // After a passing failure this is the previous token.
    if (!m_currentTokens)
        throw std::runtime_error("No refresh token");
    co_return QString(m_currentTokens->accessCredential);
}

QCoro::Task<> AuthManager::validateSession() {
    // Joins a running refresh instead of starting one, and does not apply the interval check.
    if (m_inFlightRefresh.isValid()) {
        const SharedTask<> running = m_inFlightRefresh;
        co_await running;
        co_return;
    }
    // A check younger than kValidationInterval is trusted and makes no network call.
    if (m_lastValidatedAt) {
        const qint64 age =
            m_clock.now().microsecondsSinceEpoch() - m_lastValidatedAt->microsecondsSinceEpoch();
        // A check "in the future" means the clock was set back: its age tells nothing.
        if (age >= 0 && age < std::chrono::microseconds(kValidationInterval).count())
            co_return;
    }
    co_await _coalescedRefresh();
}

// Unlike validateSession, this and the two methods below skip the interval check, yet still join a
// refresh that is already running.
QCoro::Task<> AuthManager::validateSessionForced() {
    co_await _coalescedRefresh();
}

QCoro::Task<> AuthManager::handleUnauthorized() {
    co_await _coalescedRefresh();
}

QCoro::Task<> AuthManager::notifyServerRevoked() {
    co_await _coalescedRefresh();
}

SharedTask<> AuthManager::_coalescedRefresh() {
    return _startOrJoinRefresh(false);
}

SharedTask<> AuthManager::_startOrJoinRefresh(bool atStart) {
    if (m_inFlightRefresh.isValid())
        return m_inFlightRefresh;
    const quint64 id = ++m_refreshCount;
    // The id is set before the task is built. A refresh that finishes without suspending then
    // finds its own id during cleanup.
    m_inFlightRefreshId = id;
    SharedTask<> refresh(_runRefresh(id, atStart));
    // A refresh that ended at once (nothing stored) is not kept as running.
    if (!refresh.isDone())
        m_inFlightRefresh = refresh;
    return refresh;
}

// The failure is held until the slot is freed, so a throwing refresh never leaves a dead task that
// later callers would join.
QCoro::Task<> AuthManager::_runRefresh(quint64 refreshId, bool atStart) {
    QPointer<AuthManager> self(this);
    std::exception_ptr failure;
    try {
        if (atStart)
            co_await _decideAtStart();
        else
            co_await _readAndRefresh();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared only while it still names this refresh: a sign-out or pairing may have let it go.
    if (self && m_inFlightRefreshId == refreshId) {
        m_inFlightRefresh = {};
        m_inFlightRefreshId = 0;
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AuthManager::_readAndRefresh() {
    QPointer<AuthManager> self(this);
    const quint64 epoch = m_sessionEpoch;
    const std::optional<QString> token = co_await m_sessionStore.readRefreshToken();
    throwIfDestroyed(self);
    if (_sessionChangedSince(epoch)) {
        logDiscardedRefresh();
        co_return;
    }
    if (token) {
        co_await _refreshWith(*token, false);
        co_return;
    }
    // Also turns revoked into unpaired at the next check.
    if (m_currentState != AuthState::unpaired)
        _emit(AuthState::unpaired);
}

// Handles one of three outcomes. A success stores tokens and reports paired. A passing failure
// reports offline, or offlineBoot when initial, and keeps every token. A refusal clears the store
// and memory, runs the reset and reports revoked.
QCoro::Task<AuthState> AuthManager::_refreshWith(QString token, bool initial) {
    QPointer<AuthManager> self(this);
    const quint64 epoch = m_sessionEpoch;

    std::optional<CompanionSessionTokens> fresh;
    std::optional<PairingException> refused;
    try {
        fresh = co_await m_pairingClient.refresh(token);
    } catch (const PairingException& e) {
        refused = e;
    }
    throwIfDestroyed(self);
    if (_sessionChangedSince(epoch)) {
        logDiscardedRefresh();
        co_return m_currentState;
    }

    if (fresh) {
        // If the backend returns no refresh credential, the one just sent stays in use. It is
        // rewritten in the store only when it changed, for example when a rotation returns a new
        // token.
        const QString refreshToken = fresh->refreshCredential.value_or(token);
        if (fresh->refreshCredential && *fresh->refreshCredential != token) {
            co_await m_sessionStore.writeRefreshToken(*fresh->refreshCredential);
            throwIfDestroyed(self);
            if (_sessionChangedSince(epoch)) {
                logDiscardedRefresh();
                co_return m_currentState;
            }
        }
        m_currentTokens =
            CompanionSessionTokens{fresh->accessCredential, refreshToken, fresh->user, fresh->expiresAt};
        // Marking the install after success lets the next start trust the stored token.
        co_await m_installSentinel.mark();
        throwIfDestroyed(self);
        if (_sessionChangedSince(epoch)) {
            logDiscardedRefresh();
            co_return m_currentState;
        }
        m_lastValidatedAt = m_clock.now();
        _emit(AuthState::paired);
        co_return m_currentState;
    }

    if (isTransient(refused->kind())) {
        logLine(lcAuth, QStringLiteral("refresh transient failure (%1): %2")
                            .arg(toString(refused->kind()), refused->message()));
        _emit(initial ? AuthState::offlineBoot : AuthState::offline);
        co_return m_currentState;
    }

    // The backend refused the refresh token: the pairing is over.
    co_await m_sessionStore.clear();
    throwIfDestroyed(self);
    if (_sessionChangedSince(epoch)) {
        logDiscardedRefresh();
        co_return m_currentState;
    }
    m_currentTokens.reset();
    m_lastValidatedAt.reset();
    co_await _runSessionReset();
    throwIfDestroyed(self);
    if (_sessionChangedSince(epoch)) {
        logDiscardedRefresh();
        co_return m_currentState;
    }
    _emit(AuthState::revoked);
    co_return m_currentState;
}

QCoro::Task<> AuthManager::signOutLocal() {
    QPointer<AuthManager> self(this);
    const quint64 epoch = _beginSessionChange();
    // Tokens in memory are dropped before the first await, so getAccessToken fails at once during
    // the sign-out.
    m_currentTokens.reset();
    m_lastValidatedAt.reset();
    co_await m_sessionStore.clear();
    throwIfDestroyed(self);
    if (_sessionChangedSince(epoch))
        co_return;
    co_await _runSessionReset();
    throwIfDestroyed(self);
    if (_sessionChangedSince(epoch))
        co_return;
    _emit(AuthState::unpaired);
}

// Waits at most timeout for the running refresh, without cancelling it. Errors and timeouts are
// logged and not rethrown, so a shutdown that calls drain always continues.
QCoro::Task<> AuthManager::drain(std::chrono::milliseconds timeout) {
    if (!m_inFlightRefresh.isValid())
        co_return;
    const SharedTask<> running = m_inFlightRefresh;
    std::exception_ptr failure;
    bool ended = true;
    try {
        ended = co_await running.waitFor(timeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        logLine(lcAuth, QStringLiteral("drain swallowed in-flight error: %1").arg(authErrorText(failure)));
    else if (!ended)
        logLine(lcAuth, QStringLiteral("drain swallowed in-flight error: the session refresh did not end "
                                       "within %1 ms")
                            .arg(timeout.count()));
}

} // namespace kn
