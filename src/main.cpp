#include "app/startup_sequence.h"
#include "build_config.h"
#include "pairing/auth_manager.h"
#include "pairing/pairing_client.h"
#include "platform/app_environment.h"
#include "platform/backend_settings.h"
#include "platform/clock.h"
#include "platform/qt/keychain_credential_store.h"
#include "platform/qt/qt_http_client.h"
#include "platform/qt/qt_window_manager.h"
#include "update/package_context.h"
#include "util/logging.h"
#include "util/memory_tuning.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QMainWindow>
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

    const QString logFile =
        kn::installDiagnosticLog(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    kn::logLine(lcAgent, QStringLiteral("KerbNote Companion %1 starting; diagnostic log: %2")
                             .arg(QStringLiteral(KN_VERSION), logFile));
    if (offscreen)
        kn::logLine(lcAgent, QStringLiteral("no display found: running offscreen (set QT_QPA_PLATFORM to "
                                            "choose another platform)"));

    const bool startHidden = kn::startHiddenFromArguments(QCoreApplication::arguments());

    QMainWindow window;
    kn::QtWindowManager windowManager(&window);
    windowManager.prepare(kn::WindowOptions{},
                          [&] { kn::applyStartupWindowState(windowManager, startHidden); });

    // Long-lived components: built once, never disposed.
    kn::SystemClock clock;
    kn::ProcessEnvironment environment;
    kn::KeychainCredentialStore credentials;
    kn::QtHttpClient pairingHttp;
    kn::PairingClient pairingClient(pairingHttp, kn::BackendSettings::fromBuildConfig(), clock);
    kn::AuthManager authManager(
        pairingClient, credentials, environment, [] { return kn::PackageContext::detect().isMsix(); }, clock);

    // The rest of the sequence awaits the session check on the event loop.
    auto startUp = [&]() -> QCoro::Task<> {
        const kn::AuthState state = co_await authManager.bootstrap();
        kn::logLine(lcAgent, QStringLiteral("bootstrap state: %1").arg(kn::toString(state)));

        const kn::PackageContext& packageContext = kn::PackageContext::detect();
        kn::logLine(lcAgent, QStringLiteral("package channel: %1").arg(packageContext.channelName()));
    };
    QTimer::singleShot(0, &app, [&] { startUp(); });

    return app.exec();
}
