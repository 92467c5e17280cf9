#pragma once

#include "pairing/auth_state.h"
#include "ui/control_panel.h"
#include "ui/pairing_window.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class QStackedWidget;
class QTranslator;
class QWidget;

namespace kn {

class AppLocalizations;
class AuthManager;
class ColorSchemeSource;
class ControlPanel;
class ControlPanelSource;
class LanguagePreference;
class MessageArea;
class PackageContext;
class PairingClient;
class PairingWindow;
class StartupChannel;
class ThemeController;
class UpdateChecker;
class UrlLauncher;
class WindowManager;

// What the interface root is placed in and reports to, beyond the six components.
struct CompanionAppHost {
    // The program's one window; the root puts its screens inside it.
    QWidget* window = nullptr;
    WindowManager* windowManager = nullptr;
    // The system's light or dark setting; the root makes its own when absent.
    ColorSchemeSource* colorScheme = nullptr;
    // Receives the texts every time the root's content is rebuilt (start, language change):
    // the start-up sequence hands the tray texts to the orchestrator from them.
    std::function<void(const AppLocalizations&)> onTextsApplied;
    // The system's preferred languages, in order; QLocale::uiLanguages() when empty.
    QStringList systemLanguages;
    // The control panel's session check period (tests shorten it).
    std::chrono::milliseconds validationInterval{900'000};
    // Opens web pages and Windows Settings pages for the control panel's buttons.
    UrlLauncher* urlLauncher = nullptr;
    // The product web page's host name, without scheme ("kerbnote.app").
    QString webPageHost;
    // The native side of the launch at sign-in; none where the platform has none.
    StartupChannel* startupChannel = nullptr;
    // Now, in local time; the system clock when empty.
    std::function<QDateTime()> now;
};

// The interface root: closes to the tray, chooses the screen from the session
// state (the router), keeps the language and the theme, and hands the tray its
// texts. Owns none of the components it is given.
class CompanionApp : public QObject {
    Q_OBJECT
public:
    CompanionApp(AuthManager& authManager, PairingClient& pairingClient, ControlPanelSource& orchestrator,
                 LanguagePreference& languagePreference, UpdateChecker& updateChecker,
                 const PackageContext& packageContext, CompanionAppHost host, QObject* parent = nullptr);
    ~CompanionApp() override;

    // Applies theme and texts and shows the screen for the current session state.
    void start();

    // The router's last session state and the screen it shows (one of the two is null).
    AuthState routedState() const { return m_authState; }
    PairingWindow* pairingWindow() const { return m_pairingWindow; }
    ControlPanel* controlPanel() const { return m_controlPanel; }
    // The language the screens are shown in: "en" or "de".
    QString language() const;
    const AppLocalizations& texts() const;
    ThemeController& theme() const { return *m_theme; }
    // The window's message area (snack bars); it outlives the screens.
    MessageArea* messageArea() const { return m_messages; }

    // The pairing window's success: the control panel at once, before the auth manager's own event.
    void onPaired();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void route(AuthState state);
    void installToolkitTranslations();

    AuthManager& m_authManager;
    PairingClient& m_pairingClient;
    ControlPanelSource& m_orchestrator;
    LanguagePreference& m_languagePreference;
    UpdateChecker& m_updateChecker;
    const PackageContext& m_packageContext;
    CompanionAppHost m_host;
    std::unique_ptr<ColorSchemeSource> m_ownColorScheme;
    std::unique_ptr<ThemeController> m_theme;
    std::unique_ptr<QTranslator> m_qtTranslator;
    QPointer<QStackedWidget> m_stack;
    QPointer<PairingWindow> m_pairingWindow;
    QPointer<ControlPanel> m_controlPanel;
    QPointer<MessageArea> m_messages;
    AuthState m_authState = AuthState::unknown;
    bool m_revokedNotice = false;
    bool m_started = false;
};

} // namespace kn
