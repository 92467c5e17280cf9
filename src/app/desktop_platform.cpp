/*
 * Wires the desktop's real services into the companion. DesktopPlatform owns each service as a
 * member, and interfaces() hands out non-owning pointers to them in a CompanionPlatform, so the
 * platform object must outlive everything that received those pointers. The factory from
 * makeDesktopInterface keeps the window, window manager and URL launcher. Each call with
 * InterfaceParts builds a DesktopInterfaceRoot, starts its CompanionApp and passes ownership of
 * the root to the caller. desktopSettings pairs the build's backend and web page with the command
 * line's hidden-start flag.
 */
#include "app/desktop_platform.h"

#include "app/companion_app.h"
#include "app/startup_sequence.h"
#include "build_config.h"
#include "platform/backend_settings.h"
#include "ui/control_panel_source.h"
#include "update/package_context.h"

namespace kn {

// m_processRunner and m_environment are declared before m_steam, so declaration order has them
// constructed before the lookup is built from them here.
DesktopPlatform::DesktopPlatform() : m_steam(createSteamInstallLookup(m_processRunner, m_environment)) {}

DesktopPlatform::~DesktopPlatform() = default;

CompanionPlatform DesktopPlatform::interfaces() {
    // Pointers from get() stay valid only while this object lives. colorScheme, systemLanguages
    // and now are left at their defaults, so the interface takes the fallbacks DesktopInterface
    // describes.
    return CompanionPlatform{
        .clock = &m_clock,
        .environment = &m_environment,
        .credentials = m_credentials.get(),
        .preferences = &m_preferences,
        .steam = m_steam.get(),
        .trayIcon = &m_trayIcon,
        .urlLauncher = &m_urlLauncher,
        .windowManager = &m_windowManager,
        .folderPicker = &m_folderPicker,
        .makeInterface = makeDesktopInterface(DesktopInterface{
            .window = &m_window, .windowManager = &m_windowManager, .urlLauncher = &m_urlLauncher}),
    };
}

namespace {

// The interface root and the panel's view of the orchestrator, torn down in that order.
class DesktopInterfaceRoot final : public QObject {
public:
    // m_panelSource is declared before m_app, so it is built first and can be handed to m_app by
    // reference; swapping the two members would pass m_app a source that is not yet constructed.
    DesktopInterfaceRoot(const InterfaceParts& parts, const DesktopInterface& where)
        : m_panelSource(parts.orchestrator),
          m_app(parts.authManager, parts.pairingClient, m_panelSource, parts.language, parts.updateChecker,
                PackageContext::detect(),
                CompanionAppHost{
                    .window = where.window,
                    .windowManager = where.windowManager,
                    .colorScheme = where.colorScheme,
                    .onTextsApplied = parts.onTextsApplied,
                    .systemLanguages = where.systemLanguages,
                    .urlLauncher = where.urlLauncher,
                    .webPageHost = parts.webPageHost,
                    .startupChannel = parts.startupChannel,
                    .now = where.now,
                }) {}
    CompanionApp& app() { return m_app; }

private:
    OrchestratorPanelSource<CompanionOrchestrator> m_panelSource;
    CompanionApp m_app;
};

} // namespace

InterfaceFactory makeDesktopInterface(DesktopInterface where) {
    // `where` is copied into the lambda, so every interface it builds shares the same window,
    // window manager and URL launcher.
    return [where](const InterfaceParts& parts) -> std::unique_ptr<QObject> {
        auto root = std::make_unique<DesktopInterfaceRoot>(parts, where);
        // The app is started before ownership passes to the caller, so the returned root is
        // already running.
        root->app().start();
        return root;
    };
}

CompanionSettings desktopSettings(const QStringList& arguments) {
    return CompanionSettings{
        .backend = BackendSettings::fromBuildConfig(),
        .productWebPage = QStringLiteral(KN_PRODUCT_WEB_PAGE),
        .startHidden = startHiddenFromArguments(arguments),
    };
}

} // namespace kn
