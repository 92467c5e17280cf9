#pragma once

#include "pairing/auth_manager.h"
#include "pairing/pairing_client.h"
#include "platform/qt/qt_http_client.h"
#include "support/async_support.h"
#include "support/fake_platform.h"
#include "sync/offline_queue.h"
#include "sync/supabase_sync_client.h"
#include "sync/sync_controller.h"
#include "sync/synced_guids_store.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kn::test {

// One entry the controller put into the activity feed.
struct ActivityRecord {
    SyncOutcome outcome;
    QString fileName;
};

// "synced", "queued", "skip nonMultiplayer", "skip parseError: detail": easy to compare.
QString describe(const SyncOutcome& outcome);

// A sync controller wired as the orchestrator wires it: an auth manager, a sync
// client with an HTTP client of its own talking to `settings` (the fake backend,
// or an address where nothing answers), and the offline queue and synced GUIDs
// in `supportFolder`. It records what the controller reports through its callbacks.
// The requests' time limit is long enough that a dropped connection is seen as
// one, not as a time-out, on a loaded machine (under Wine too).
class SyncRig {
public:
    SyncRig(BackendSettings settings, QString supportFolder, const Clock& clock,
            std::chrono::milliseconds httpTimeout = std::chrono::seconds(10));
    ~SyncRig();
    SyncRig(const SyncRig&) = delete;
    SyncRig& operator=(const SyncRig&) = delete;

    // Takes a session as a pairing would hand it over, without a backend call; the
    // access token stays good for a week of the rig's clock. The state becomes paired.
    void adoptSession(const QString& accessToken, const QString& refreshToken, const QString& userId);

    QString queueDir() const;
    // Files in the queue folder whose names match `pattern`, in name order.
    QStringList queueFiles(const QString& pattern = QStringLiteral("*")) const;
    QString syncedGuidsFile() const;
    // Runs the event loop until every session refresh the controller asked for has ended.
    bool waitForRefreshes(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Installs the orchestrator's session reset: a sign-out, a revocation or a new
    // pairing empties the queue and forgets the synced GUIDs (file included).
    void installSessionReset();

    // What the controller's getters yield. The auth state is the auth manager's
    // unless overridden; the user id is the session's unless hidden.
    std::optional<AuthState> authStateOverride;
    std::optional<QString> driverName = QStringLiteral("Ann Driver");
    bool hideUserId = false;

    // What the controller reported.
    QList<ActivityRecord> activity;
    QList<ScanProgress> progress;
    int revocations = 0;
    int queueRecounts = 0;
    qsizetype lastQueueCount = -1;
    // Run inside onActivity and onProgress, after the call is recorded.
    std::function<void(const ActivityRecord&)> activityProbe;
    std::function<void(const ScanProgress&)> progressProbe;

    const QString supportFolder;
    const Clock& clock;
    FakeAppEnvironment environment;
    MemoryCredentialStore credentials;
    QtHttpClient pairingHttp;
    PairingClient pairing;
    AuthManager auth;
    OfflineQueue queue;
    SyncedGuidsStore syncedGuids;
    SupabaseSyncClient syncClient;
    SyncController controller;

private:
    std::optional<QString> userId() const;
    std::vector<std::shared_ptr<TaskOutcome<void>>> m_refreshes;
};

} // namespace kn::test
