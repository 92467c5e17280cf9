#include "app/companion_app.h"
#include "app/language_preference.h"
#include "app/startup_sequence.h"
#include "build_config.h"
#include "l10n/tray_texts.h"
#include "orchestrator/companion_orchestrator.h"
#include "pairing/auth_manager.h"
#include "pairing/pairing_client.h"
#include "platform/app_environment.h"
#include "platform/backend_settings.h"
#include "platform/clock.h"
#include "platform/closable_http_client.h"
#include "platform/credential_store.h"
#include "platform/gui/qt_folder_picker.h"
#include "platform/gui/qt_tray_icon.h"
#include "platform/gui/qt_url_launcher.h"
#include "platform/gui/qt_window_manager.h"
#include "platform/qt/qt_http_client.h"
#include "platform/qt/qt_process_runner.h"
#include "platform/qt/settings_preference_store.h"
#include "platform/qt/single_instance.h"
#include "platform/startup_channel.h"
#include "platform/steam_install.h"
#include "ui/control_panel_source.h"
#include "update/package_context.h"
#include "update/update_checker.h"
#include "util/errors.h"
#include "util/logging.h"
#include "util/memory_tuning.h"
#include "util/run_detached.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Without a display (a server, a container, CI) the companion still runs, offscreen.
bool chooseOffscreenWhenHeadless() {
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
#endif
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    const bool offscreen = chooseOffscreenWhenHeadless();
    kn::keepFreedMemoryForReuse();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KerbNote"));
    QCoreApplication::setApplicationName(QStringLiteral("KerbNote Companion"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KN_VERSION));
    // Closing the window keeps the companion in the tray; only Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const bool startHidden = kn::startHiddenFromArguments(QCoreApplication::arguments());

    // One companion per user: a second launch hands over to the running one and ends.
    kn::SingleInstance instance(kn::SingleInstance::defaultLockFolder(),
                                kn::SingleInstance::defaultServerName());
    bool ownsInstance = true;
    try {
        ownsInstance = instance.claim() == kn::SingleInstance::Role::primary;
    } catch (const std::exception& error) {
        // Better two companions than none: the queue and the store tolerate it.
        kn::installStderrLog();
        kn::logLine(lcAgent, QStringLiteral("single-instance check failed, starting anyway: %1")
                                 .arg(QString::fromUtf8(error.what())));
    }
    if (!ownsInstance) {
        kn::installStderrLog();
        const bool answered = instance.contactPrimary(!startHidden);
        kn::logLine(lcAgent,
                    answered ? QStringLiteral("KerbNote Companion is already running; handed over to it")
                             : QStringLiteral("KerbNote Companion is already running but did not answer"));
        if (answered)
            return 0;
        if (offscreen)
            return 1;
        // A running companion that does not answer is hung: the user must hear of it, or
        // every start would end without a trace.
        QMessageBox::warning(nullptr, QStringLiteral("KerbNote Companion"),
                             QStringLiteral("KerbNote Companion is already running but does not respond.\n\n"
                                            "End it (System Monitor or Task Manager), then start it again."));
        return 1;
    }

    const QString logFile =
        kn::installDiagnosticLog(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    kn::logLine(lcAgent, QStringLiteral("KerbNote Companion %1 starting; diagnostic log: %2")
                             .arg(QStringLiteral(KN_VERSION), logFile));
    if (offscreen)
        kn::logLine(lcAgent, QStringLiteral("no display found: running offscreen (set QT_QPA_PLATFORM to "
                                            "choose another platform)"));

    QMainWindow window;
    kn::QtWindowManager windowManager(&window);
    windowManager.prepare(kn::WindowOptions{},
                          [&] { kn::applyStartupWindowState(windowManager, startHidden); });

    // Long-lived components: built once, kept until the process ends.
    kn::SystemClock clock;
    kn::ProcessEnvironment environment;
    const std::unique_ptr<kn::CredentialStore> credentialStore = kn::createCredentialStore();
    kn::CredentialStore& credentials = *credentialStore;
    kn::ClosableHttpClient pairingHttp(std::make_unique<kn::QtHttpClient>());
    const kn::BackendSettings backend = kn::BackendSettings::fromBuildConfig();
    kn::PairingClient pairingClient(pairingHttp, backend, clock);
    kn::AuthManager authManager(
        pairingClient, credentials, environment, [] { return kn::PackageContext::detect().isMsix(); }, clock);
    kn::SettingsPreferenceStore preferences;
    const std::unique_ptr<kn::LanguagePreference> language = kn::LanguagePreference::load(preferences);
    kn::UpdateChecker updates(kn::UpdateChecker::manifestUrlFor(backend.baseUrl),
                              kn::UpdateChecker::fallbackDownloadPageFor(QStringLiteral(KN_PRODUCT_WEB_PAGE)),
                              preferences);

    kn::QtProcessRunner processRunner;
    const std::unique_ptr<kn::SteamInstallLookup> steam =
        kn::createSteamInstallLookup(processRunner, environment);
    const kn::LmuFolderLocator folderLocator(preferences, *steam,
                                             [&] { return environment.documentsFolder(); });
    const kn::LmuPlayerLocator playerLocator;
    kn::QtTrayIcon trayIcon;
    kn::QtFolderPicker folderPicker(&window);
    kn::QtUrlLauncher urlLauncher;
    std::unique_ptr<kn::CompanionOrchestrator> orchestrator;
    std::unique_ptr<kn::ControlPanelSource> panelSource;
    std::unique_ptr<kn::StartupChannel> startupChannel;
    std::unique_ptr<kn::CompanionApp> ui;

    // Ends every network call while everything its caller reports to still lives,
    // so no waiting operation resumes into a destroyed object; then the loop ends.
    const auto shutDown = [&] {
        if (orchestrator)
            orchestrator->shutdown();
        pairingHttp.close();
    };

    kn::OrchestratorEnvironment orchestratorEnvironment{
        .folderLocator = &folderLocator,
        .playerLocator = &playerLocator,
        .window = &windowManager,
        .trayIcon = &trayIcon,
        .folderPicker = &folderPicker,
        .urlLauncher = &urlLauncher,
        .clock = &clock,
        .backend = backend,
        .productWebPage = QStringLiteral(KN_PRODUCT_WEB_PAGE),
        .exitProcess =
            [&](int code) {
                shutDown();
                QCoreApplication::exit(code);
            },
    };

    QObject::connect(&instance, &kn::SingleInstance::showRequested, &app, [&] {
        kn::logLine(lcAgent, QStringLiteral("another launch asked for the window"));
        if (orchestrator) {
            kn::runDetached(orchestrator->_openWindow(), QStringLiteral("open window"), lcAgent);
        } else {
            windowManager.setSkipTaskbar(false);
            windowManager.show();
            windowManager.focus();
        }
    });

    // The rest of the sequence awaits the session check on the event loop. A step
    // that fails is logged with its reason and the sequence goes on, so that the
    // window still appears and the user can act.
    auto startUp = [&]() -> QCoro::Task<> {
        try {
            const kn::AuthState state = co_await authManager.bootstrap();
            kn::logLine(lcAgent, QStringLiteral("bootstrap state: %1").arg(kn::toString(state)));
        } catch (...) {
            kn::logLine(lcAgent, QStringLiteral("bootstrap failed: %1; going on with %2")
                                     .arg(kn::errorText(std::current_exception()),
                                          kn::toString(authManager.currentState())));
        }

        orchestrator = std::make_unique<kn::CompanionOrchestrator>(authManager, orchestratorEnvironment);
        try {
            co_await orchestrator->start();
        } catch (...) {
            kn::logLine(
                lcAgent,
                QStringLiteral("orchestrator start failed: %1").arg(kn::errorText(std::current_exception())));
            windowManager.setSkipTaskbar(false);
            windowManager.show();
            windowManager.focus();
        }

        updates.start();

        const kn::PackageContext& packageContext = kn::PackageContext::detect();
        kn::logLine(lcAgent, QStringLiteral("package channel: %1").arg(packageContext.channelName()));
        startupChannel = kn::createStartupChannel(packageContext.isMsix());

        panelSource = std::make_unique<kn::OrchestratorPanelSource<kn::CompanionOrchestrator>>(*orchestrator);
        const QString webHost = kn::webPageHost(QStringLiteral(KN_PRODUCT_WEB_PAGE));
        ui = std::make_unique<kn::CompanionApp>(
            authManager, pairingClient, *panelSource, *language, updates, packageContext,
            kn::CompanionAppHost{
                .window = &window,
                .windowManager = &windowManager,
                .onTextsApplied =
                    [&orchestrator, webHost](const kn::AppLocalizations& texts) {
                        if (orchestrator)
                            orchestrator->applyTrayStrings(
                                kn::trayStringsFrom<kn::TrayStrings>(texts, webHost));
                    },
                .urlLauncher = &urlLauncher,
                .webPageHost = webHost,
                .startupChannel = startupChannel.get(),
            });
        ui->start();
    };
    QTimer::singleShot(0, &app, [&] { kn::runDetached(startUp(), QStringLiteral("start-up"), lcAgent); });

    const int exitCode = app.exec();
    shutDown();
    return exitCode;
}
