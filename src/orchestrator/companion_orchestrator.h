#pragma once

#include "pairing/auth_state.h"
#include "platform/backend_settings.h"
#include "platform/http_client.h"
#include "platform/support_folder.h"
#include "sync/supabase_sync_client.h"
#include "sync/sync_outcome.h"
#include "tray/tray_controller.h"
#include "tray/tray_strings.h"
#include "watcher/lmu_folder_locator.h"
#include "watcher/lmu_player_locator.h"
#include "watcher/results_watcher.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kn {

class AuthManager;
class Clock;
class ClosableHttpClient;
class FolderPicker;
class OfflineQueue;
class SyncController;
class SyncedGuidsStore;
class TrayIcon;
class UrlLauncher;
class WindowManager;

// One entry of the recent-activity feed.
// Everything the orchestrator needs from the platform and the build.
struct OrchestratorEnvironment {
    const LmuFolderLocator* folderLocator = nullptr;
    const LmuPlayerLocator* playerLocator = nullptr;
    WindowManager* window = nullptr;
    FolderPicker* folderPicker = nullptr;
    const Clock* clock = nullptr;
    ResultsWatcher::WatchFactory watchFactory = createFileSystemWatcher;
    std::chrono::milliseconds debounce = ResultsWatcher::kDebounce;
    // How often to look for a watched folder that went away.
    std::chrono::milliseconds folderReturnPoll{10'000};
    // Rows in the offline queue, or a session not yet confirmed, are retried on their
    // own: first after this long, then after twice the last wait, up to the longest.
    std::chrono::milliseconds queueRetryFirst{30'000};
    std::chrono::milliseconds queueRetryLongest{900'000};
    // Listen to the system's network reachability while something waits for a retry.
    bool watchNetwork = true;
};

// The pipeline's long-lived parts. The composition root builds them once,
// before the orchestrator, and tears them down after it.
struct PipelineParts {
    SupabaseSyncClient* syncClient = nullptr;
    // The sync client's own HTTP client (owned by it): closed at shutdown.
    ClosableHttpClient* syncHttp = nullptr;
    OfflineQueue* queue = nullptr;
    SyncedGuidsStore* syncedGuids = nullptr;
    SyncController* sync = nullptr;
    TrayController* tray = nullptr;
};

// Ties the pipeline together: follows the auth manager's state, watches the
// Results folder while the session is usable, keeps the state the control
// panel shows and carries out the user's commands. Emits changed()
// synchronously after every change of its observable state.
class CompanionOrchestrator : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxActivity = 200;

    // Asks the user whether a folder that does not look like a Results folder should be taken.
    using ConfirmSuspicious = std::function<QCoro::Task<bool>(LmuFolderProbe probe)>;

    CompanionOrchestrator(AuthManager& authManager, OrchestratorEnvironment environment, PipelineParts parts,
                          QObject* parent = nullptr);
    ~CompanionOrchestrator() override;

    QCoro::Task<> start();

    // Observable state.
    AuthManager& authManager() const { return m_authManager; }
    AuthState authState() const { return m_authState; }
    const std::optional<QString>& watchedFolder() const { return m_watchedFolder; }
    qint64 queueDepth() const { return m_queueDepth; }
    bool isScanning() const { return m_isScanning; }
    const std::optional<ScanProgress>& scanProgress() const { return m_scanProgress; }
    const std::optional<ScanReport>& lastScanReport() const { return m_lastScanReport; }
    const std::optional<QString>& driverName() const { return m_driverName; }
    const std::optional<LmuPlayerFailure>& playerFailure() const { return m_playerFailure; }
    bool rePairConfirmationPending() const { return m_rePairConfirmationPending; }
    // True while an automatic retry is planned (rows wait, or the session is not confirmed).
    bool queueRetryPlanned() const { return m_queueRetry.isActive(); }
    std::chrono::milliseconds queueRetryDelay() const { return m_queueRetryDelay; }
    // Newest first, at most kMaxActivity.
    QList<ActivityEvent> recentActivity() const { return m_activity; }
    std::optional<QString> linkedUserId() const;

    // Commands.
    // Absent when no scan was run (one runs already, nothing is watched, or the session is not paired).
    QCoro::Task<std::optional<ScanReport>> scanNow();
    // The number of queue entries uploaded.
    QCoro::Task<qint64> retryQueueNow();
    // True when a new folder was taken.
    QCoro::Task<bool> pickLmuFolder(ConfirmSuspicious confirmSuspicious);
    QCoro::Task<> confirmRePair();
    void cancelRePairConfirmation();
    QCoro::Task<CompanionDataWipe> eraseAllCompanionData();
    QCoro::Task<> refreshSessionStatus();
    void applyTrayStrings(TrayStrings strings);

    // Ends the pipeline in an order that resumes no waiting operation into a
    // destroyed object: network calls are ended first (and new ones refused)
    // while everything they report to still lives. The destructor runs it too.
    void shutdown();

    // The pipeline's parts.
    SupabaseSyncClient& _syncClient() { return *m_parts.syncClient; }
    OfflineQueue& _queue() { return *m_parts.queue; }
    SyncedGuidsStore& _syncedGuids() { return *m_parts.syncedGuids; }
    SyncController& _sync() { return *m_parts.sync; }
    TrayController& _tray() { return *m_parts.tray; }
    ResultsWatcher* _watcher() const { return m_watcher.get(); }

    // Steps, public for tests.
    QCoro::Task<> _onAuth(AuthState state);
    QCoro::Task<> _beginWatching();
    QCoro::Task<> _stopWatching();
    void _resetScanState();
    QCoro::Task<> _showWindow();
    QCoro::Task<> _openWindow() { return _showWindow(); }
    QCoro::Task<> _refreshQueueDepth();
    // Sends what waits in the offline queue, then counts it again; nobody waits for it.
    void _flushQueueDetached();
    void _recordScanProgress(qint64 done, qint64 total);
    void _recordActivity(const SyncOutcome& outcome, const QString& fileName);
    // The network is back: what waits for a retry is tried at once.
    void _onNetworkBack();
    // A row that waited in the offline queue was uploaded by a retry.
    void _recordQueuedUploaded(const QString& resultGuid, const SyncedOutcome& outcome);
    QCoro::Task<> _onSessionReset();
    void _requestRePairConfirmation();
    QCoro::Task<> _onRePair();
    // The game folder three levels above a Results folder named …/UserData/Log/Results.
    static std::optional<QString> _resolveLmuRootFromResults(const QString& directory);

signals:
    void changed();

private:
    void notify() { emit changed(); }
    QCoro::Task<> _runBackfill(QString folder);
    void _onEventsLost(WatchLoss reason);
    void _checkFolderReturned();
    void _planQueueRetry();
    QCoro::Task<> _retryAutomatically();
    void _watchNetwork();

    AuthManager& m_authManager;
    OrchestratorEnvironment m_env;

    AuthState m_authState = AuthState::unknown;
    std::optional<QString> m_watchedFolder;
    qint64 m_queueDepth = 0;
    bool m_isScanning = false;
    std::optional<ScanProgress> m_scanProgress;
    std::optional<ScanReport> m_lastScanReport;
    std::optional<QString> m_driverName;
    std::optional<LmuPlayerFailure> m_playerFailure;
    bool m_rePairConfirmationPending = false;
    QList<ActivityEvent> m_activity;
    // Rows the running scan has recorded so far.
    qsizetype m_scanActivityCount = 0;

    PipelineParts m_parts;
    std::unique_ptr<ResultsWatcher> m_watcher;
    QMetaObject::Connection m_authSubscription;
    // Looks for a watched folder that went away, only while it is away.
    QTimer m_folderReturn;
    std::optional<QString> m_lostFolder;
    // Runs only while something waits for the backend (see _planQueueRetry).
    QTimer m_queueRetry;
    std::chrono::milliseconds m_queueRetryDelay{0};
    int m_retryAttempt = 0;
    bool m_retryRunning = false;
    bool m_networkWatched = false;
    bool m_watchingWithoutUser = false;
    // Watches of a folder that failed at once in a row, and when the latest began.
    int m_watchFailures = 0;
    QElapsedTimer m_watchStarted;
    bool m_shutDown = false;
    bool m_queueRecountScheduled = false;
};

} // namespace kn
