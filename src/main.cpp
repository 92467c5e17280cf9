#include "app/companion_process.h"
#include "app/desktop_platform.h"
#include "app/startup_sequence.h"
#include "build_config.h"
#include "platform/qt/single_instance.h"
#include "util/logging.h"
#include "util/memory_tuning.h"

#include <QApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <cstdio>
#include <optional>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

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

// One companion per user: the exit code when another one runs (it was handed
// `request`), nothing when this one goes on.
std::optional<int> claimInstance(kn::SingleInstance& instance, kn::SingleInstance::Request request,
                                 bool offscreen) {
    bool ownsInstance = true;
    try {
        ownsInstance = instance.claim() == kn::SingleInstance::Role::primary;
    } catch (const std::exception& error) {
        // Better two companions than none: the queue and the store tolerate it.
        kn::installStderrLog();
        kn::logLine(lcAgent, QStringLiteral("single-instance check failed, starting anyway: %1")
                                 .arg(QString::fromUtf8(error.what())));
    }
    if (request == kn::SingleInstance::Request::quit && ownsInstance) {
        // Nothing runs, so nothing is to end: this launch must not start one either.
        kn::installStderrLog();
        kn::logLine(lcAgent, QStringLiteral("--quit: KerbNote Companion is not running"));
        return 0;
    }
    if (!ownsInstance) {
        kn::installStderrLog();
        const bool answered = instance.contactPrimary(request);
        kn::logLine(lcAgent,
                    answered ? QStringLiteral("KerbNote Companion is already running; handed over to it")
                             : QStringLiteral("KerbNote Companion is already running but did not answer"));
        if (answered)
            return 0;
        // No one waits for an answer to "--quit" (the uninstaller ends what is left).
        if (offscreen || request == kn::SingleInstance::Request::quit)
            return 1;
        // A running companion that does not answer is hung: the user must hear of it, or
        // every start would end without a trace.
        QMessageBox::warning(nullptr, QStringLiteral("KerbNote Companion"),
                             QStringLiteral("KerbNote Companion is already running but does not respond.\n\n"
                                            "End it (System Monitor or Task Manager), then start it again."));
        return 1;
    }
    return std::nullopt;
}

int run(int argc, char* argv[]) {
    const bool offscreen = chooseOffscreenWhenHeadless();
    kn::keepFreedMemoryForReuse();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KerbNote"));
    QCoreApplication::setApplicationName(QStringLiteral("KerbNote Companion"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KN_VERSION));
    // Closing the window keeps the companion in the tray; only Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const kn::CompanionSettings settings = kn::desktopSettings(QCoreApplication::arguments());
    kn::SingleInstance instance(kn::SingleInstance::defaultLockFolder(),
                                kn::SingleInstance::defaultServerName());
    // "--quit" ends a running companion as its tray's Quit does (the uninstaller uses it).
    const kn::SingleInstance::Request request =
        QCoreApplication::arguments().contains(QStringLiteral("--quit")) ? kn::SingleInstance::Request::quit
        : settings.startHidden                                           ? kn::SingleInstance::Request::hello
                                                                         : kn::SingleInstance::Request::show;
    if (const std::optional<int> exitCode = claimInstance(instance, request, offscreen))
        return *exitCode;

    const QString logFile =
        kn::installDiagnosticLog(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    kn::logLine(lcAgent, QStringLiteral("KerbNote Companion %1 starting; diagnostic log: %2")
                             .arg(QStringLiteral(KN_VERSION), logFile));
    if (offscreen)
        kn::logLine(lcAgent, QStringLiteral("no display found: running offscreen (set QT_QPA_PLATFORM to "
                                            "choose another platform)"));

    kn::DesktopPlatform platform;
    kn::CompanionProcess companion(platform.interfaces(), settings);
    QObject::connect(&instance, &kn::SingleInstance::showRequested, &companion, [&] {
        kn::logLine(lcAgent, QStringLiteral("another launch asked for the window"));
        companion.showWindow();
    });
    QObject::connect(&instance, &kn::SingleInstance::quitRequested, &companion, [&] {
        kn::logLine(lcAgent, QStringLiteral("another launch asked to quit"));
        companion.quit();
    });
    companion.start();
    const int exitCode = app.exec();
    companion.shutdown();
    return exitCode;
}

} // namespace

int main(int argc, char* argv[]) {
    const int exitCode = run(argc, argv);
#if defined(Q_OS_WIN)
    // Everything of ours is shut down, written and destroyed by now. Ending
    // here skips the libraries' detach handlers: the exit ends threads that
    // still run, and one of those handlers can then wait for ever on a lock
    // such a thread held (seen under Wine after network use, one quit in four).
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(exitCode));
#endif
    return exitCode;
}
