#pragma once

// How the program is put together: the one place that builds the long-lived
// components, wires them to each other and to the platform, and runs the
// start-up sequence. `main` only chooses the platform; tests hand in fakes.

#include "orchestrator/companion_orchestrator.h"
#include "pairing/auth_manager.h"
#include "pairing/pairing_client.h"
#include "platform/backend_settings.h"
#include "platform/closable_http_client.h"
#include "platform/http_client.h"
#include "platform/support_folder.h"
#include "watcher/lmu_folder_locator.h"
#include "watcher/lmu_player_locator.h"
#include "watcher/results_watcher.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace kn {

class AppEnvironment;
class AppLocalizations;
class Clock;
class CredentialStore;
class FolderPicker;
class LanguagePreference;
class OfflineQueue;
class PreferenceStore;
class StartupChannel;
class SteamInstallLookup;
class SupabaseSyncClient;
class SyncController;
class SyncedGuidsStore;
class TrayController;
class TrayIcon;
class UpdateChecker;
class UrlLauncher;
class WindowManager;

// What the interface is built on, once the orchestrator has started.
struct InterfaceParts {
    AuthManager& authManager;
    PairingClient& pairingClient;
    CompanionOrchestrator& orchestrator;
    LanguagePreference& language;
    UpdateChecker& updateChecker;
    // The native side of the launch at sign-in; none where the platform has none.
    StartupChannel* startupChannel = nullptr;
    // The product web page's host name, without scheme ("kerbnote.app").
    QString webPageHost;
    // To be called with the texts every time the interface applies them: the
    // tray shows them too.
    std::function<void(const AppLocalizations&)> onTextsApplied;
};

// Builds the interface (the window's screens and what they need); the process owns what it returns.
using InterfaceFactory = std::function<std::unique_ptr<QObject>(const InterfaceParts&)>;

// The operating system and toolkit as the companion uses them. None of it is
// owned by the process; all of it must outlive it.
struct CompanionPlatform {
    const Clock* clock = nullptr;
    const AppEnvironment* environment = nullptr;
    CredentialStore* credentials = nullptr;
    PreferenceStore* preferences = nullptr;
    SteamInstallLookup* steam = nullptr;
    TrayIcon* trayIcon = nullptr;
    UrlLauncher* urlLauncher = nullptr;
    WindowManager* windowManager = nullptr;
    FolderPicker* folderPicker = nullptr;
    // Without it no interface is built: the pipeline runs alone (its tests).
    InterfaceFactory makeInterface;
    // Each HTTP client (pairing, uploads, update check) is its own; QtHttpClient when empty.
    std::function<std::unique_ptr<HttpClient>()> makeHttpClient;
    // The native side of the launch at sign-in; createStartupChannel when empty.
    std::function<std::unique_ptr<StartupChannel>(bool isMsix)> makeStartupChannel;
    SupportFolderProvider supportFolder = defaultSupportFolder;
    ResultsWatcher::WatchFactory watchFactory = createFileSystemWatcher;
    // Ends the event loop with a code, after the process has shut down;
    // QCoreApplication::exit when empty.
    std::function<void(int)> exitEventLoop;
};

// What the build and the command line decide.
struct CompanionSettings {
    BackendSettings backend;
    QString productWebPage;
    // Started at sign-in: the window stays hidden, off the taskbar.
    bool startHidden = false;
    QStringList defaultSteamRoots = LmuFolderLocator::kDefaultSteamRoots;
    std::chrono::milliseconds debounce = ResultsWatcher::kDebounce;
    std::chrono::milliseconds folderReturnPoll{10'000};
    // The offline queue's automatic retry: first wait, longest wait, and whether the
    // system's network reachability is listened to.
    std::chrono::milliseconds queueRetryFirst{30'000};
    std::chrono::milliseconds queueRetryLongest{900'000};
    bool watchNetwork = true;
};

// Owns the long-lived components, built once in the constructor and torn down
// in the reverse order of their members.
class CompanionProcess : public QObject {
    Q_OBJECT
public:
    CompanionProcess(CompanionPlatform platform, CompanionSettings settings, QObject* parent = nullptr);
    ~CompanionProcess() override;

    // Prepares the window (hidden for a start at sign-in) and runs the start-up
    // sequence on the next turn of the event loop.
    void start();
    // The start-up sequence: the session decision, the orchestrator, the update
    // check, the interface. A step that fails is logged with its reason and the
    // sequence goes on, so that the window still appears and the user can act.
    QCoro::Task<> startUp();
    // Ends every network call while everything its caller reports to still
    // lives, so that no waiting operation resumes into a destroyed object.
    // Idempotent; the destructor runs it too.
    void shutdown();
    // Another launch asked for the window.
    void showWindow();
    // Ends the process as the tray's Quit does (another launch asked with "--quit").
    void quit();

    AuthManager& authManager() { return *m_authManager; }
    PairingClient& pairingClient() { return *m_pairingClient; }
    CompanionOrchestrator& orchestrator() { return *m_orchestrator; }
    UpdateChecker& updateChecker() { return *m_updates; }
    LanguagePreference& language() { return *m_language; }
    // Absent until the start-up sequence has built it, and without an interface factory.
    QObject* interface() const { return m_ui.get(); }
    bool orchestratorStarted() const { return m_orchestratorStarted; }

private:
    void buildPipeline();
    void showWindowDirectly();

    CompanionPlatform m_platform;
    CompanionSettings m_settings;

    // Declared in the order they are built; torn down last to first.
    std::unique_ptr<ClosableHttpClient> m_pairingHttp;
    std::unique_ptr<PairingClient> m_pairingClient;
    std::unique_ptr<AuthManager> m_authManager;
    std::unique_ptr<LanguagePreference> m_language;
    std::unique_ptr<UpdateChecker> m_updates;
    std::unique_ptr<LmuFolderLocator> m_folderLocator;
    std::unique_ptr<LmuPlayerLocator> m_playerLocator;
    // The pipeline, in the order it may be torn down last to first: the sync
    // client goes before whatever its callers report to.
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<SyncedGuidsStore> m_syncedGuids;
    std::unique_ptr<OfflineQueue> m_queue;
    std::unique_ptr<SyncController> m_sync;
    std::unique_ptr<SupabaseSyncClient> m_syncClient;
    ClosableHttpClient* m_syncHttp = nullptr; // owned by m_syncClient
    std::unique_ptr<CompanionOrchestrator> m_orchestrator;
    // The interface, built by the start-up sequence.
    std::unique_ptr<StartupChannel> m_startupChannel;
    std::unique_ptr<QObject> m_ui;

    bool m_orchestratorStarted = false;
    bool m_shutDown = false;
};

} // namespace kn
