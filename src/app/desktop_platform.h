#pragma once

#include "app/companion_process.h"
#include "platform/app_environment.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/gui/qt_folder_picker.h"
#include "platform/gui/qt_tray_icon.h"
#include "platform/gui/qt_url_launcher.h"
#include "platform/gui/qt_window_manager.h"
#include "platform/qt/qt_process_runner.h"
#include "platform/qt/settings_preference_store.h"
#include "platform/steam_install.h"

#include <QDateTime>
#include <QMainWindow>
#include <memory>

namespace kn {

// The real operating system and toolkit: the system clock and keychain, the
// user's settings, Steam's install, the tray, and the program's one window.
class DesktopPlatform {
public:
    DesktopPlatform();
    ~DesktopPlatform();
    DesktopPlatform(const DesktopPlatform&) = delete;
    DesktopPlatform& operator=(const DesktopPlatform&) = delete;

    CompanionPlatform interfaces();

private:
    QMainWindow m_window;
    QtWindowManager m_windowManager{&m_window};
    SystemClock m_clock;
    ProcessEnvironment m_environment;
    // The system's secure store: Credential Manager on Windows, the keyring elsewhere.
    std::unique_ptr<CredentialStore> m_credentials = createCredentialStore();
    SettingsPreferenceStore m_preferences;
    QtProcessRunner m_processRunner;
    std::unique_ptr<SteamInstallLookup> m_steam;
    QtTrayIcon m_trayIcon;
    QtFolderPicker m_folderPicker{&m_window};
    QtUrlLauncher m_urlLauncher;
};

class ColorSchemeSource;

// The window's interface (the interface root and the control panel's view of
// the orchestrator) in `window`, managed by `windowManager`.
struct DesktopInterface {
    QWidget* window = nullptr;
    WindowManager* windowManager = nullptr;
    UrlLauncher* urlLauncher = nullptr;
    // The system's light or dark setting; the interface makes its own when absent.
    ColorSchemeSource* colorScheme = nullptr;
    // The system's preferred languages, in order; QLocale::uiLanguages() when empty.
    QStringList systemLanguages;
    // Now, in local time; the system clock when empty.
    std::function<QDateTime()> now;
};
InterfaceFactory makeDesktopInterface(DesktopInterface where);

// The build's backend and web page, and the command line's choice of a hidden start.
CompanionSettings desktopSettings(const QStringList& arguments);

} // namespace kn
