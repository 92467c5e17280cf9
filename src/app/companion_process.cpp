/*
 * Builds the companion's long-lived components from a platform bundle and settings, wires them
 * together and runs the start-up sequence. The constructor fills in defaults for empty platform
 * factories, then builds pairing, authentication, language, update and locator parts, and
 * buildPipeline adds sync, queue, tray and orchestrator. Because the orchestrator is built last
 * and reset first, every pipeline callback reaches it through a null check on m_orchestrator.
 * start schedules startUp on the event loop; startUp then bootstraps the session, starts the
 * orchestrator, the update check and the startup channel, and finally builds the interface.
 * shutdown can run more than once: the tray's exit and the destructor both call it.
 */
#include "app/companion_process.h"

#include "app/startup_sequence.h"
#include "l10n/language_preference.h"
#include "l10n/tray_texts.h"
#include "platform/qt/qt_http_client.h"
#include "platform/startup_channel.h"
#include "platform/window_manager.h"
#include "sync/offline_queue.h"
#include "sync/supabase_sync_client.h"
#include "sync/sync_controller.h"
#include "sync/synced_guids_store.h"
#include "tray/tray_controller.h"
#include "update/package_context.h"
#include "update/update_checker.h"
#include "util/errors.h"
#include "util/logging.h"
#include "util/run_detached.h"

#include <QCoreApplication>
#include <QTimer>

namespace kn {

CompanionProcess::CompanionProcess(CompanionPlatform platform, CompanionSettings settings, QObject* parent)
    : QObject(parent), m_platform(std::move(platform)), m_settings(std::move(settings)) {
    // windowManager and folderPicker are left out on purpose: start and showWindowDirectly check
    // the window manager for null before using it.
    Q_ASSERT(m_platform.clock && m_platform.environment && m_platform.credentials && m_platform.preferences &&
             m_platform.steam && m_platform.trayIcon && m_platform.urlLauncher);
    if (!m_platform.makeHttpClient)
        m_platform.makeHttpClient = [] { return std::make_unique<QtHttpClient>(); };
    if (!m_platform.makeStartupChannel)
        m_platform.makeStartupChannel = createStartupChannel;
    if (!m_platform.exitEventLoop)
        m_platform.exitEventLoop = [](int code) { QCoreApplication::exit(code); };

    const CompanionPlatform& p = m_platform;
    m_pairingHttp = std::make_unique<ClosableHttpClient>(p.makeHttpClient());
    m_pairingClient = std::make_unique<PairingClient>(*m_pairingHttp, m_settings.backend, *p.clock);
    // The MSIX check is passed as a callable, so the package is detected only when the auth
    // manager asks, not here.
    m_authManager = std::make_unique<AuthManager>(
        *m_pairingClient, *p.credentials, *p.environment, [] { return PackageContext::detect().isMsix(); },
        *p.clock);
    m_language = LanguagePreference::load(*p.preferences);
    m_updates =
        std::make_unique<UpdateChecker>(UpdateChecker::manifestUrlFor(m_settings.backend.baseUrl),
                                        UpdateChecker::fallbackDownloadPageFor(m_settings.productWebPage),
                                        *p.preferences, p.makeHttpClient());
    const AppEnvironment* environment = p.environment;
    // The lambda captures the environment pointer itself, not the platform struct. The platform
    // contract requires that pointer to outlive the process.
    m_folderLocator = std::make_unique<LmuFolderLocator>(
        *p.preferences, *p.steam, [environment] { return environment->documentsFolder(); },
        m_settings.defaultSteamRoots);
    m_playerLocator = std::make_unique<LmuPlayerLocator>();
    buildPipeline();
}

CompanionProcess::~CompanionProcess() {
    // Network calls are ended while every component still exists. Only after that are the parts
    // destroyed.
    shutdown();
    // The interface and the orchestrator go first, so that a late callback of the
    // pipeline finds no orchestrator rather than a destroyed one.
    m_ui.reset();
    m_startupChannel.reset();
    // reset() stores null before it deletes the old object, so a callback that runs during the
    // orchestrator's destruction sees m_orchestrator as null.
    m_orchestrator.reset();
}

void CompanionProcess::buildPipeline() {
    const CompanionPlatform& p = m_platform;
    AuthManager& auth = *m_authManager;
    // Captures the auth manager by reference. This holds because m_authManager is declared before
    // every pipeline member and so outlives them.
    const auto linkedUser = [&auth] { return auth.linkedUserId(); };

    auto http = std::make_unique<ClosableHttpClient>(p.makeHttpClient());
    // The raw pointer is kept after ownership moves into the sync client, so the orchestrator can
    // be handed the same client.
    m_syncHttp = http.get();
    m_syncClient = std::make_unique<SupabaseSyncClient>(auth, std::move(http), m_settings.backend, *p.clock);
    m_syncedGuids = std::make_unique<SyncedGuidsStore>(p.supportFolder);
    m_queue = std::make_unique<OfflineQueue>(linkedUser, p.supportFolder);
    // The controllers report to the orchestrator, which is built after them.
    m_sync = std::make_unique<SyncController>(
        [&auth] { return auth.currentState(); },
        [this]() -> std::optional<QString> {
            // The sync controller exists before the orchestrator, so this callback and the ones
            // after it must handle an orchestrator that is absent.
            return m_orchestrator ? m_orchestrator->driverName() : std::nullopt;
        },
        linkedUser,
        [this](const SyncOutcome& outcome, const QString& fileName) {
            if (m_orchestrator)
                m_orchestrator->_recordActivity(outcome, fileName);
        },
        [this]() -> QCoro::Task<> {
            if (m_orchestrator)
                return m_orchestrator->_refreshQueueDepth();
            // With no orchestrator, this returns a task that is already finished, so the caller
            // can still co_await something.
            return []() -> QCoro::Task<> { co_return; }();
        },
        [this](qint64 done, qint64 total) {
            if (m_orchestrator)
                m_orchestrator->_recordScanProgress(done, total);
        },
        [this] {
            if (m_orchestrator)
                runDetached(m_authManager->notifyServerRevoked(),
                            QStringLiteral("session check after revocation"), lcAgent, m_orchestrator.get());
        },
        *m_queue, *m_syncClient, *m_syncedGuids, *p.clock);
    m_sync->setOnQueuedUploaded([this](const QString& guid, const SyncedOutcome& outcome) {
        if (m_orchestrator)
            m_orchestrator->_recordQueuedUploaded(guid, outcome);
    });
    TrayController::Callbacks trayCallbacks{
        .onRePairRequested =
            [this] {
                if (m_orchestrator)
                    m_orchestrator->_requestRePairConfirmation();
            },
        .onOpenWindow =
            [this] {
                if (m_orchestrator)
                    runDetached(m_orchestrator->_openWindow(), QStringLiteral("open window"), lcAgent,
                                m_orchestrator.get());
            },
        .onBeforeQuit = [&auth] { return auth.drain(); },
        .exitProcess =
            [this](int code) {
                // shutdown runs before the loop ends, so pending network calls finish while their
                // receivers still exist.
                shutdown();
                m_platform.exitEventLoop(code);
            },
        .onTrayUnavailable =
            [this] {
                if (m_orchestrator)
                    runDetached(m_orchestrator->_showWindow(), QStringLiteral("show window"), lcAgent,
                                m_orchestrator.get());
            },
    };
    // The tray starts with the default strings. Once the interface applies its texts,
    // onTextsApplied replaces them through applyTrayStrings.
    m_tray = std::make_unique<TrayController>(auth, *p.trayIcon, *p.urlLauncher, m_settings.productWebPage,
                                              std::move(trayCallbacks),
                                              TrayStrings::defaults(webPageHost(m_settings.productWebPage)));

    // The orchestrator receives raw pointers to parts owned by this process, so those parts must
    // outlive it. Their member order ensures this.
    m_orchestrator =
        std::make_unique<CompanionOrchestrator>(auth,
                                                OrchestratorEnvironment{
                                                    .folderLocator = m_folderLocator.get(),
                                                    .playerLocator = m_playerLocator.get(),
                                                    .window = p.windowManager,
                                                    .folderPicker = p.folderPicker,
                                                    .clock = p.clock,
                                                    .watchFactory = p.watchFactory,
                                                    .debounce = m_settings.debounce,
                                                    .folderReturnPoll = m_settings.folderReturnPoll,
                                                    .queueRetryFirst = m_settings.queueRetryFirst,
                                                    .queueRetryLongest = m_settings.queueRetryLongest,
                                                    .watchNetwork = m_settings.watchNetwork,
                                                },
                                                PipelineParts{.syncClient = m_syncClient.get(),
                                                              .syncHttp = m_syncHttp,
                                                              .queue = m_queue.get(),
                                                              .syncedGuids = m_syncedGuids.get(),
                                                              .sync = m_sync.get(),
                                                              .tray = m_tray.get()});
}

void CompanionProcess::shutdown() {
    if (m_shutDown)
        return;
    // The flag is set first, so the destructor's second call returns at once.
    m_shutDown = true;
    if (m_orchestrator)
        m_orchestrator->shutdown();
    // The pairing client is not one of the orchestrator's parts, so its HTTP client is closed
    // here.
    m_pairingHttp->close();
}

void CompanionProcess::start() {
    if (WindowManager* window = m_platform.windowManager) {
        const bool startHidden = m_settings.startHidden;
        // startHidden is copied into the lambda, so the callback holds no pointer to this process.
        window->prepare(WindowOptions{},
                        [window, startHidden] { applyStartupWindowState(*window, startHidden); });
    }
    // Start-up is deferred to the next event-loop turn, so the caller returns first. With this as
    // the context object, Qt drops the timer if the process is destroyed before it fires.
    QTimer::singleShot(0, this,
                       [this] { runDetached(startUp(), QStringLiteral("start-up"), lcAgent, this); });
}

QCoro::Task<> CompanionProcess::startUp() {
    // The QPointer reports whether the process was destroyed while a co_await was suspended.
    // Members are only touched after checking it.
    QPointer<CompanionProcess> self(this);
    try {
        const AuthState state = co_await m_authManager->bootstrap();
        logLine(lcAgent, QStringLiteral("bootstrap state: %1").arg(toString(state)));
    } catch (...) {
        if (!self)
            co_return;
        // A failed bootstrap is not fatal: the log records the reason and the state the auth
        // manager holds now, and start-up continues.
        logLine(lcAgent,
                QStringLiteral("bootstrap failed: %1; going on with %2")
                    .arg(errorText(std::current_exception()), toString(m_authManager->currentState())));
    }
    // Stops if shutdown ran during the bootstrap, so no part is started after it.
    if (!self || m_shutDown)
        co_return;

    // The flag is set before the await and stays set even if start throws. From here on,
    // showWindow goes through the orchestrator.
    m_orchestratorStarted = true;
    try {
        co_await m_orchestrator->start();
    } catch (...) {
        if (!self)
            co_return;
        logLine(lcAgent,
                QStringLiteral("orchestrator start failed: %1").arg(errorText(std::current_exception())));
        // If the orchestrator fails to start, the window is shown through the window manager so
        // the user can still act.
        showWindowDirectly();
    }
    if (!self || m_shutDown)
        co_return;

    m_updates->start();

    const PackageContext& packageContext = PackageContext::detect();
    logLine(lcAgent, QStringLiteral("package channel: %1").arg(packageContext.channelName()));
    // The startup channel is chosen by whether the package is MSIX.
    m_startupChannel = m_platform.makeStartupChannel(packageContext.isMsix());
    // Without an interface factory, the pipeline runs alone and m_ui stays null.
    if (!m_platform.makeInterface)
        co_return;
    const QString webHost = webPageHost(m_settings.productWebPage);
    m_ui = m_platform.makeInterface(InterfaceParts{
        .authManager = *m_authManager,
        .pairingClient = *m_pairingClient,
        .orchestrator = *m_orchestrator,
        .language = *m_language,
        .updateChecker = *m_updates,
        .startupChannel = m_startupChannel.get(),
        .webPageHost = webHost,
        .onTextsApplied =
            [this, webHost](const AppLocalizations& texts) {
                // The tray strings are derived from the interface's texts plus the web host. This
                // happens only while an orchestrator exists.
                if (m_orchestrator)
                    m_orchestrator->applyTrayStrings(trayStringsFrom<TrayStrings>(texts, webHost));
            },
    });
}

void CompanionProcess::showWindow() {
    // Before the orchestrator has started, the window is shown directly through the window
    // manager.
    if (m_orchestratorStarted)
        runDetached(m_orchestrator->_openWindow(), QStringLiteral("open window"), lcAgent, this);
    else
        showWindowDirectly();
}

void CompanionProcess::quit() {
    runDetached(m_tray->_quit(), QStringLiteral("quit"), lcTray, m_tray.get());
}

void CompanionProcess::showWindowDirectly() {
    if (WindowManager* window = m_platform.windowManager) {
        // A start at sign-in keeps the window off the taskbar, so showing it puts it back there
        // first.
        window->setSkipTaskbar(false);
        window->show();
        window->focus();
    }
}

} // namespace kn
