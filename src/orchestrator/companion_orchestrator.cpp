/*
 * Drives the companion's upload pipeline from the session state. Auth changes start or stop
 * watching the game's results folder. Each start of watching counts the offline queue, loads the
 * stored dedup state, flushes the queue and runs a backfill scan. Most work runs as detached
 * coroutines that check a QPointer after each await and re-check shared flags such as m_watcher,
 * m_isScanning and m_authState, because auth events may interleave. A lost folder is polled until
 * it returns, and a single-shot timer retries the queue and the session with a growing delay, cut
 * short when the network comes back.
 */
#include "orchestrator/companion_orchestrator.h"

#include "pairing/auth_manager.h"
#include "platform/clock.h"
#include "platform/closable_http_client.h"
#include "platform/folder_picker.h"
#include "platform/tray_icon.h"
#include "platform/url_launcher.h"
#include "platform/window_manager.h"
#include "sync/offline_queue.h"
#include "sync/sync_controller.h"
#include "sync/synced_guids_store.h"
#include "util/errors.h"
#include "util/log_redaction.h"
#include "util/logging.h"
#include "util/memory_tuning.h"
#include "util/run_detached.h"
#include "util/shared_task.h"
#include "watcher/lmu_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QPointer>
#include <algorithm>

namespace kn {

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

CompanionOrchestrator::CompanionOrchestrator(AuthManager& authManager, OrchestratorEnvironment environment,
                                             PipelineParts parts, QObject* parent)
    : QObject(parent), m_authManager(authManager), m_env(std::move(environment)), m_parts(parts) {
    // Every one of these is dereferenced without a check later on; window and folderPicker are the
    // optional ones and are tested before use.
    Q_ASSERT(m_env.folderLocator && m_env.playerLocator && m_env.clock);
    Q_ASSERT(m_parts.syncClient && m_parts.syncHttp && m_parts.queue && m_parts.syncedGuids && m_parts.sync &&
             m_parts.tray);
    m_folderReturn.setInterval(m_env.folderReturnPoll);
    connect(&m_folderReturn, &QTimer::timeout, this, &CompanionOrchestrator::_checkFolderReturned);
    // Single-shot, so each retry decides the next delay itself: _retryAutomatically doubles it and
    // _planQueueRetry starts the timer again.
    m_queueRetry.setSingleShot(true);
    m_queueRetryDelay = m_env.queueRetryFirst;
    connect(&m_queueRetry, &QTimer::timeout, this,
            [this] { runDetached(_retryAutomatically(), QStringLiteral("automatic retry"), lcAgent, this); });
}

CompanionOrchestrator::~CompanionOrchestrator() {
    shutdown();
    // Clears the callback that start() installed, so a later session reset no longer calls into
    // this object.
    m_authManager.setOnSessionReset({});
}

void CompanionOrchestrator::shutdown() {
    // Repeat calls do nothing, since the destructor calls this again after any explicit shutdown.
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_folderReturn.stop();
    m_queueRetry.stop();
    QObject::disconnect(m_authSubscription);
    if (m_watcher)
        m_watcher->stop();
    m_parts.sync->stop(); // completes at once: only drops the live subscription
    // Uploads still running end here, and their callers record the outcome (the
    // row goes to the offline queue) while the queue and the stores still live.
    m_parts.syncHttp->close();
}

// --- Start and the session

QCoro::Task<> CompanionOrchestrator::start() {
    // From here on, not before: the start-up's own session decision is not a reset the pipeline answers.
    m_authManager.setOnSessionReset([this] { return _onSessionReset(); });
    _tray().start();
    // Each state change runs _onAuth detached. These runs are not serialised, so _onAuth and
    // _beginWatching re-check state after every await.
    m_authSubscription = connect(&m_authManager, &AuthManager::state, this, [this](AuthState state) {
        runDetached(_onAuth(state), QStringLiteral("auth change to %1").arg(toString(state)), lcAgent, this);
    });
    // The state in force before the connect is applied here, since no signal will report it.
    co_await _onAuth(m_authManager.currentState());
}

std::optional<QString> CompanionOrchestrator::linkedUserId() const {
    return m_authManager.linkedUserId();
}

QCoro::Task<> CompanionOrchestrator::_onAuth(AuthState state) {
    QPointer<CompanionOrchestrator> self(this);
    const AuthState before = m_authState;
    m_authState = state;
    _tray().setAuth(state);
    _planQueueRetry();
    // Only a transition into paired from another state triggers the flush and the deferred
    // backfill; a repeated paired event does neither.
    if (isUsable(state) && m_watcher && state == AuthState::paired && before != AuthState::paired) {
        // The backend answers again. Rows queued meanwhile go up now; after a start
        // without a confirmed session no race could be read, so the folder is scanned.
        _flushQueueDetached();
        // The scan runs when watching began with no linked user and a user is now known.
        // m_isScanning is set before the detached call, so a concurrent scan request sees it.
        if (m_watchingWithoutUser && m_watchedFolder && !m_isScanning && linkedUserId()) {
            logLine(lcAgent, QStringLiteral("session confirmed: scanning for races finished while offline"));
            m_watchingWithoutUser = false;
            m_isScanning = true;
            runDetached(_runBackfill(*m_watchedFolder), QStringLiteral("backfill after going online"),
                        lcAgent, this);
        }
    }
    if (isUsable(state)) {
        co_await _beginWatching();
    } else {
        co_await _stopWatching();
        throwIfDestroyed(self);
        co_await _showWindow();
    }
    throwIfDestroyed(self);
    notify();
}

std::optional<QString> CompanionOrchestrator::_resolveLmuRootFromResults(const QString& directory) {
    return gameFolderFromResultsFolder(directory);
}

QCoro::Task<> CompanionOrchestrator::_beginWatching() {
    // A running watcher means watching is already on, so repeated calls return at once.
    if (m_watcher)
        co_return;
    QPointer<CompanionOrchestrator> self(this);

    std::optional<QString> folder;
    {
        const LmuFolderResult located = co_await m_env.folderLocator->locate();
        throwIfDestroyed(self);
        // Only a confirmed folder counts. Any other locator result leaves folder empty and ends in
        // the not-watching branch below.
        if (const auto* confirmed = std::get_if<LmuFolderConfirmed>(&located))
            folder = confirmed->directory;
    }
    std::optional<QString> gameFolder;
    if (folder) {
        gameFolder = _resolveLmuRootFromResults(*folder);
        // If no game folder can be derived from the results folder, this is reported as a missing
        // settings file and the driver name is dropped.
        if (!gameFolder) {
            m_driverName.reset();
            m_playerFailure = LmuPlayerFailure::settingsFileMissing;
        }
    }
    if (gameFolder) {
        const LmuPlayerResult player = co_await m_env.playerLocator->locate(*gameFolder);
        throwIfDestroyed(self);
        if (const auto* detected = std::get_if<LmuPlayerDetected>(&player)) {
            // When the detected name differs from the one held before, the seen GUIDs recorded so
            // far are cleared before the new name is taken.
            if (m_driverName && *m_driverName != detected->name) {
                co_await _sync().clearSeenGuids();
                throwIfDestroyed(self);
            }
            m_driverName = detected->name;
            m_playerFailure.reset();
            logLine(lcAgent, QStringLiteral("detected LMU driver name: %1").arg(detected->name));
        } else {
            // On detection failure the failure is kept for display, the folder is forgotten and
            // the tray shows that nothing is watched; no watcher is created.
            const LmuPlayerFailure failure = std::get<LmuPlayerNotFound>(player).failure;
            logLine(lcAgent, QStringLiteral("LMU driver name detection failed: %1").arg(toString(failure)));
            m_driverName.reset();
            m_playerFailure = failure;
            m_watchedFolder.reset();
            _tray().setWatching(false, 0);
            notify();
            co_return;
        }
    }
    // Auth events are not serialised: while the locators ran, another start may
    // have begun watching, or the session may have been lost.
    if (m_watcher || m_shutDown || !isUsable(m_authState))
        co_return;
    // Reached when no folder was located or no game folder could be derived from it.
    if (!gameFolder) {
        m_watchedFolder.reset();
        _tray().setWatching(false, 0);
        notify();
        co_return;
    }

    m_watchedFolder = *folder;
    // Without a confirmed session no race can be read: the folder is scanned once there is one.
    m_watchingWithoutUser = !linkedUserId().has_value();
    m_lostFolder.reset();
    m_folderReturn.stop();
    m_watcher = std::make_unique<ResultsWatcher>(*folder, m_env.watchFactory, m_env.debounce);
    ResultsWatcher* watcher = m_watcher.get();
    // Queued: a loss reported from inside start() must not tear the watcher down under itself.
    connect(
        watcher, &ResultsWatcher::eventsLost, this,
        [this, watcher](WatchLoss reason) {
            // Events from a watcher that has since been replaced or dropped are ignored.
            if (m_watcher.get() == watcher)
                _onEventsLost(reason);
        },
        Qt::QueuedConnection);
    // The sync is attached before the watcher starts, so it is listening from the watcher's first
    // report.
    _sync().attach(*watcher);
    // Marks when watching began. _onEventsLost uses it to tell a failure within 60 s of starting
    // from a later one.
    m_watchStarted.start();
    watcher->start();

    try {
        const QList<QueuedPayload> pending = co_await _queue().pending();
        throwIfDestroyed(self);
        m_queueDepth = pending.size();
    } catch (const OperationCancelled&) {
        throw;
    } catch (...) {
        logLine(
            lcAgent,
            QStringLiteral("counting the offline queue failed: %1").arg(errorText(std::current_exception())));
    }
    _tray().setWatching(true, m_queueDepth);

    // Awaited before the flush and the backfill start, so both run only after it has completed.
    co_await _sync().loadPersistedDedup();
    throwIfDestroyed(self);

    _flushQueueDetached();

    // Set before the detached scan starts, so _onEventsLost and scanNow see a scan in progress and
    // do not start another.
    m_isScanning = true;
    runDetached(_runBackfill(*folder), QStringLiteral("backfill"), lcAgent, this);
    notify();
}

QCoro::Task<> CompanionOrchestrator::_runBackfill(QString folder) {
    QPointer<CompanionOrchestrator> self(this);
    std::optional<ScanReport> report;
    // The failure is captured rather than thrown, so the scan flags below are reset in either
    // case.
    std::exception_ptr failure;
    try {
        report = co_await _sync().backfillDirectory(folder);
    } catch (...) {
        failure = std::current_exception();
    }
    // The orchestrator may have been destroyed during the scan; if so, nothing more is touched.
    if (!self)
        co_return;
    if (report) {
        logLine(lcAgent, QStringLiteral("backfill finished, %1 race(s) synced, %2 queued, %3 skipped")
                             .arg(QString::number(report->synced), QString::number(report->queued),
                                  QString::number(report->skipped())));
        m_lastScanReport = *report;
    } else {
        logLine(lcAgent, QStringLiteral("backfill failed: %1").arg(errorText(failure)));
    }
    // Also after a failure, so that "Scan now" is not blocked until the next start of watching.
    m_scanProgress.reset();
    m_isScanning = false;
    // Only a completed scan recounts the queue, since the scan may have queued rows.
    if (report)
        runDetached(_refreshQueueDepth(), QStringLiteral("queue count"), lcAgent, this);
    // The idle companion keeps only what it needs between scans.
    releaseFreedMemory();
    notify();
}

void CompanionOrchestrator::_onEventsLost(WatchLoss reason) {
    if (!m_watchedFolder)
        return;
    // Overflow and an unwatched subfolder leave the watcher running; a rescan is enough.
    if (reason == WatchLoss::overflow || reason == WatchLoss::subfolderUnwatched) {
        // Files may have been written without a report (the watch goes on): look
        // at the whole folder again, unless a scan runs already (it sees them too).
        if (m_isScanning)
            return;
        m_isScanning = true;
        notify();
        runDetached(_runBackfill(*m_watchedFolder), QStringLiteral("backfill after missed changes"), lcAgent,
                    this);
        return;
    }
    // The folder went away (or cannot be watched): show that nothing is watched,
    // and look for it again until it is back (or can be watched again).
    const QString folder = *m_watchedFolder;
    logLine(lcAgent, QStringLiteral("stopped watching %1 (%2)").arg(redactPath(folder), toString(reason)));
    if (m_watcher) {
        m_watcher->stop();
        m_watcher.reset();
    }
    _sync().stop();
    m_watchedFolder.reset();
    _tray().setWatching(false, 0);
    // A folder that is there but cannot be watched (the watch limit, a
    // permission) is tried again less and less often; one that went away is
    // looked for at the usual pace.
    const bool failedSoon = m_watchStarted.isValid() && m_watchStarted.elapsed() < 60'000;
    // Counts watchFailed losses that each came within 60 s of starting. A later watchFailed loss
    // restarts the count at 1, and any other reason resets it to 0.
    m_watchFailures = reason == WatchLoss::watchFailed ? (failedSoon ? m_watchFailures + 1 : 1) : 0;
    const qint64 poll = m_env.folderReturnPoll.count();
    // The factor is 1 for up to one failure, then 2^(failures-1) capped at 64, and the interval is
    // capped at max(poll, 600 000 ms). With a 10 000 ms poll: 1 failure gives 10 s, 3 failures
    // give 40 s, and 7 or more give 640 s capped to 600 s.
    const qint64 factor = m_watchFailures <= 1 ? 1 : qint64(1) << std::min(m_watchFailures - 1, 6);
    m_folderReturn.setInterval(int(std::min(poll * factor, std::max<qint64>(poll, 600'000))));
    m_lostFolder = folder;
    m_folderReturn.start();
    notify();
}

void CompanionOrchestrator::_checkFolderReturned() {
    // Polling stops for good once no folder is lost, a watcher runs again, or the session is
    // unusable.
    if (!m_lostFolder || m_watcher || !isUsable(m_authState)) {
        m_folderReturn.stop();
        m_lostFolder.reset();
        return;
    }
    // Only a directory counts as back; anything else at that path keeps the poll running.
    if (!QFileInfo(*m_lostFolder).isDir())
        return;
    logLine(lcAgent, QStringLiteral("%1 is back").arg(redactPath(*m_lostFolder)));
    m_folderReturn.stop();
    m_lostFolder.reset();
    // _beginWatching locates the folder again through the locator rather than reusing
    // m_lostFolder.
    runDetached(_beginWatching(), QStringLiteral("watching again"), lcAgent, this);
}

QCoro::Task<> CompanionOrchestrator::_stopWatching() {
    QPointer<CompanionOrchestrator> self(this);
    if (m_watcher) {
        m_watcher->stop();
        m_watcher.reset();
    }
    m_watchedFolder.reset();
    m_folderReturn.stop();
    m_lostFolder.reset();
    // The sync stop is awaited before the scan state is cleared.
    co_await _sync().stop();
    throwIfDestroyed(self);
    _resetScanState();
    notify();
}

void CompanionOrchestrator::_resetScanState() {
    m_scanProgress.reset();
    m_lastScanReport.reset();
    m_activity.clear();
}

QCoro::Task<> CompanionOrchestrator::_showWindow() {
    if (WindowManager* window = m_env.window) {
        window->setSkipTaskbar(false);
        window->show();
        window->focus();
    }
    // Every show also checks the session in the background. Its outcome reaches _onAuth later as
    // an auth event.
    runDetached(m_authManager.validateSession(), QStringLiteral("session check"), lcAgent, this);
    co_return;
}

void CompanionOrchestrator::_flushQueueDetached() {
    QPointer<CompanionOrchestrator> self(this);
    runDetached(
        [](QPointer<CompanionOrchestrator> self) -> QCoro::Task<> {
            co_await self->_sync().flushQueue();
            if (self)
                co_await self->_refreshQueueDepth();
        }(self),
        QStringLiteral("queue flush"), lcAgent, this);
}

QCoro::Task<> CompanionOrchestrator::_refreshQueueDepth() {
    QPointer<CompanionOrchestrator> self(this);
    const QList<QueuedPayload> pending = co_await _queue().pending();
    throwIfDestroyed(self);
    m_queueDepth = pending.size();
    // The tray's watching display is updated only while paired, so a recount does not overwrite
    // what the tray shows for other states.
    if (m_authState == AuthState::paired)
        _tray().setWatching(m_watchedFolder.has_value(), m_queueDepth);
    _planQueueRetry();
    notify();
}

void CompanionOrchestrator::_planQueueRetry() {
    // Only while something waits for the backend: rows in the queue, or a session
    // that could not be confirmed. Otherwise no timer runs at all.
    const bool waiting =
        !m_shutDown && isUsable(m_authState) && (m_queueDepth > 0 || m_authState != AuthState::paired);
    if (!waiting) {
        m_queueRetry.stop();
        // Leaving the waiting state resets the backoff, so the next wait starts again from
        // queueRetryFirst.
        m_queueRetryDelay = m_env.queueRetryFirst;
        m_retryAttempt = 0;
        return;
    }
    _watchNetwork();
    // Timers never stack. A pending timer or a retry in progress keeps its own schedule, and the
    // retry plans again when it ends.
    if (!m_queueRetry.isActive() && !m_retryRunning)
        m_queueRetry.start(m_queueRetryDelay);
}

QCoro::Task<> CompanionOrchestrator::_retryAutomatically() {
    QPointer<CompanionOrchestrator> self(this);
    // A timer shot and a network-back call can overlap; m_retryRunning lets only one of them run.
    if (m_retryRunning || m_shutDown)
        co_return;
    m_retryRunning = true;
    m_queueRetry.stop();
    ++m_retryAttempt;
    // The next delay is computed before anything awaits. With a first delay of 30 s the waits go
    // 30 s, 60 s, 120 s and so on, up to queueRetryLongest.
    const std::chrono::milliseconds next = std::min(m_queueRetryDelay * 2, m_env.queueRetryLongest);
    logLine(lcAgent,
            QStringLiteral("automatic retry %1: %2 queued row(s), session %3")
                .arg(QString::number(m_retryAttempt), QString::number(m_queueDepth), toString(m_authState)));
    std::exception_ptr failure;
    try {
        // An unconfirmed session is checked first, forced. The queue is flushed only if that check
        // leaves the session paired and rows are waiting.
        if (m_authManager.currentState() != AuthState::paired)
            co_await m_authManager.validateSessionForced();
        throwIfDestroyed(self);
        if (m_authManager.currentState() == AuthState::paired && m_queueDepth > 0) {
            co_await _sync().flushQueue();
            throwIfDestroyed(self);
        }
        co_await _refreshQueueDepth();
    } catch (...) {
        failure = std::current_exception();
    }
    // After destruction, nothing, not even m_retryRunning, is touched.
    if (!self)
        co_return;
    m_retryRunning = false;
    // The longer delay applies even after a failure; _planQueueRetry resets it once nothing waits.
    m_queueRetryDelay = next;
    if (failure)
        logLine(lcAgent, QStringLiteral("automatic retry failed: %1").arg(errorText(failure)));
    _planQueueRetry();
    if (m_queueRetry.isActive())
        logLine(lcAgent,
                QStringLiteral("next automatic retry in %1 s")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(m_queueRetryDelay).count()));
}

void CompanionOrchestrator::_onNetworkBack() {
    // Acts only when a retry is scheduled and none is running; otherwise the running retry or an
    // idle pipeline makes this call unnecessary.
    if (!m_queueRetry.isActive() || m_retryRunning)
        return;
    logLine(lcAgent, QStringLiteral("network is back: retrying at once"));
    // The delay is reset before the retry, so the doubling starts again from queueRetryFirst.
    m_queueRetryDelay = m_env.queueRetryFirst;
    runDetached(_retryAutomatically(), QStringLiteral("automatic retry"), lcAgent, this);
}

void CompanionOrchestrator::_watchNetwork() {
    // Loaded the first time something waits; where the platform has no backend, the timer alone retries.
    if (m_networkWatched || !m_env.watchNetwork)
        return;
    m_networkWatched = true;
    // m_networkWatched stays true on this path, so loading the backend is tried only once.
    if (!QNetworkInformation::loadDefaultBackend() || !QNetworkInformation::instance()) {
        logLine(lcAgent, QStringLiteral("no network status available; retrying on a timer only"));
        return;
    }
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Online)
                    _onNetworkBack();
            });
}

void CompanionOrchestrator::_recordScanProgress(qint64 done, qint64 total) {
    // A scan reporting 0 done is starting, so the insertion point for its activity rows returns to
    // the top.
    if (done == 0)
        m_scanActivityCount = 0; // a scan begins
    m_scanProgress = ScanProgress{done, total};
    notify();
}

void CompanionOrchestrator::_recordQueuedUploaded(const QString& resultGuid, const SyncedOutcome& outcome) {
    // Only the first queued row with that GUID is updated. If that row was already trimmed from
    // the list, nothing changes.
    for (ActivityEvent& event : m_activity) {
        const auto* queued = std::get_if<QueuedOutcome>(&event.outcome);
        if (queued && queued->resultGuid == resultGuid) {
            // The row keeps its place and time; it now says what became of the race.
            event.outcome = outcome;
            notify();
            return;
        }
    }
}

void CompanionOrchestrator::_recordActivity(const SyncOutcome& outcome, const QString& fileName) {
    // The clock gives microseconds, which are divided down to the milliseconds QDateTime takes.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_env.clock->now().microsecondsSinceEpoch() / 1000);
    // A scan goes from the newest race to the oldest: its rows go below the ones it
    // recorded before, so that the newest race stays on top.
    const qsizetype at = m_isScanning ? std::min(m_scanActivityCount++, m_activity.size()) : 0;
    m_activity.insert(at, ActivityEvent{now, fileName, outcome});
    // Trimming from the end drops the oldest rows beyond kMaxActivity.
    if (m_activity.size() > kMaxActivity)
        m_activity.resize(kMaxActivity);
    notify();
    // A row went to the offline queue: count it, so that the panel and the tray
    // show it waiting. One count serves a burst of such rows.
    if (std::holds_alternative<QueuedOutcome>(outcome) && !m_queueRecountScheduled) {
        m_queueRecountScheduled = true;
        // The zero-delay timer lets the rest of the current burst be recorded before a single
        // count runs.
        QTimer::singleShot(0, this, [this] {
            m_queueRecountScheduled = false;
            runDetached(_refreshQueueDepth(), QStringLiteral("queue count"), lcAgent, this);
        });
    }
}

QCoro::Task<> CompanionOrchestrator::_onSessionReset() {
    QPointer<CompanionOrchestrator> self(this);
    // Run by the auth manager on a session reset. The old session's queued rows and seen GUIDs are
    // dropped before a new session can use them.
    co_await _queue().clear();
    throwIfDestroyed(self);
    co_await _sync().clearSeenGuids();
    throwIfDestroyed(self);
    _resetScanState();
    // Set directly to 0 because the queue was just cleared, so no recount is needed.
    m_queueDepth = 0;
}

// --- Commands

QCoro::Task<std::optional<ScanReport>> CompanionOrchestrator::scanNow() {
    QPointer<CompanionOrchestrator> self(this);
    // Without a scan in progress, a watched folder and a paired session, this returns nothing and
    // does not scan.
    if (m_isScanning)
        co_return std::nullopt;
    if (!m_watchedFolder || m_authState != AuthState::paired)
        co_return std::nullopt;
    co_await m_authManager.validateSession();
    throwIfDestroyed(self);
    // The check may have ended the session; its event reaches _onAuth a little later.
    if (m_authManager.currentState() != AuthState::paired || !m_watchedFolder || m_isScanning)
        co_return std::nullopt;
    m_isScanning = true;
    notify();
    std::optional<ScanReport> report;
    std::exception_ptr failure;
    try {
        report = co_await _sync().backfillDirectory(*m_watchedFolder);
        throwIfDestroyed(self);
        m_lastScanReport = report;
        co_await _refreshQueueDepth();
    } catch (...) {
        failure = std::current_exception();
    }
    throwIfDestroyed(self);
    // The flags are reset before any failure is rethrown, so a failed scan does not block the next
    // one.
    m_isScanning = false;
    m_scanProgress.reset();
    releaseFreedMemory();
    notify();
    if (failure)
        std::rethrow_exception(failure);
    co_return report;
}

QCoro::Task<qint64> CompanionOrchestrator::retryQueueNow() {
    QPointer<CompanionOrchestrator> self(this);
    co_await m_authManager.validateSession();
    throwIfDestroyed(self);
    // Both the manager's current state and the last state applied here must be paired. Otherwise
    // only the count is refreshed and 0 is returned.
    if (m_authManager.currentState() == AuthState::paired && m_authState == AuthState::paired) {
        const qint64 flushed = co_await _sync().flushQueue();
        throwIfDestroyed(self);
        co_await _refreshQueueDepth();
        co_return flushed;
    }
    co_await _refreshQueueDepth();
    co_return 0;
}

QCoro::Task<bool> CompanionOrchestrator::pickLmuFolder(ConfirmSuspicious confirmSuspicious) {
    QPointer<CompanionOrchestrator> self(this);
    // Without a folder picker the command returns false at once.
    if (!m_env.folderPicker)
        co_return false;
    const std::optional<QString> path = co_await m_env.folderPicker->pickFolder();
    throwIfDestroyed(self);
    if (!path)
        co_return false;
    const LmuFolderProbe probe = co_await m_env.folderLocator->probe(*path);
    throwIfDestroyed(self);
    // A folder that is missing, holds no race or has an unexpected shape needs the caller's
    // confirmation. Without a confirm callback it is refused.
    if (!probe.exists || probe.raceCount < 1 || !probe.shapeOk) {
        const bool yes = confirmSuspicious ? co_await confirmSuspicious(probe) : false;
        throwIfDestroyed(self);
        if (!yes) {
            logLine(lcAgent, QStringLiteral("user cancelled suspicious folder pick: %1 (exists=%2, races=%3, "
                                            "shapeOk=%4)")
                                 .arg(redactPath(*path), boolText(probe.exists),
                                      QString::number(probe.raceCount), boolText(probe.shapeOk)));
            co_return false;
        }
    }
    // The pick is remembered first. Watching is then stopped and started again, and _beginWatching
    // locates its folder anew through the same locator.
    co_await m_env.folderLocator->rememberManualPath(*path);
    throwIfDestroyed(self);
    logLine(lcAgent, QStringLiteral("user picked %1").arg(redactPath(*path)));
    co_await _stopWatching();
    throwIfDestroyed(self);
    co_await _beginWatching();
    throwIfDestroyed(self);
    notify();
    co_return true;
}

void CompanionOrchestrator::_requestRePairConfirmation() {
    runDetached(_showWindow(), QStringLiteral("show window"), lcAgent, this);
    // The window is shown on every request, but the pending flag and the notification change only
    // on the first.
    if (m_rePairConfirmationPending)
        return;
    m_rePairConfirmationPending = true;
    notify();
}

QCoro::Task<> CompanionOrchestrator::confirmRePair() {
    if (!m_rePairConfirmationPending)
        co_return;
    // Cleared before re-pairing begins, so a second confirm during the re-pair does nothing.
    m_rePairConfirmationPending = false;
    notify();
    co_await _onRePair();
}

void CompanionOrchestrator::cancelRePairConfirmation() {
    if (!m_rePairConfirmationPending)
        return;
    m_rePairConfirmationPending = false;
    notify();
}

QCoro::Task<> CompanionOrchestrator::_onRePair() {
    QPointer<CompanionOrchestrator> self(this);
    co_await _stopWatching();
    throwIfDestroyed(self);
    try {
        co_await _syncClient().revokeCompanion();
    } catch (const SyncException& error) {
        logLine(lcOrchestrator,
                QStringLiteral("re-pair: revoke_companion failed (will rely on staleness): %1")
                    .arg(error.message()));
    }
    throwIfDestroyed(self);
    co_await m_authManager.signOutLocal();
}

QCoro::Task<CompanionDataWipe> CompanionOrchestrator::eraseAllCompanionData() {
    QPointer<CompanionOrchestrator> self(this);
    // The server-side wipe comes first. If it throws, watching and the local session stay as they
    // were.
    const CompanionDataWipe counts = co_await _syncClient().wipeAllCompanionData();
    throwIfDestroyed(self);
    co_await _stopWatching();
    throwIfDestroyed(self);
    co_await m_authManager.signOutLocal();
    co_return counts;
}

QCoro::Task<> CompanionOrchestrator::refreshSessionStatus() {
    // Returns the manager's task directly, with no destruction check after it completes.
    return m_authManager.validateSessionForced();
}

void CompanionOrchestrator::applyTrayStrings(TrayStrings strings) {
    // The strings are moved into the tray, which applies them to its status texts and menu.
    _tray().applyStrings(std::move(strings));
}

} // namespace kn
