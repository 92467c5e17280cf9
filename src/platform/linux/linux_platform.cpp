/*
 * Linux factories for the platform services: a keychain credential store, an inotify file watcher,
 * Steam lookup below the home folder, and start-at-login through an XDG autostart entry.
 */
#include "platform/app_environment.h"
#include "platform/credential_store.h"
#include "platform/file_system_watcher.h"
#include "platform/linux/home_steam_lookup.h"
#include "platform/linux/inotify_watcher.h"
#include "platform/linux/keychain_credential_store.h"
#include "platform/linux/xdg_autostart_channel.h"
#include "platform/startup_channel.h"

namespace kn {

std::unique_ptr<CredentialStore> createCredentialStore() {
    return std::make_unique<KeychainCredentialStore>();
}

std::unique_ptr<FileSystemWatcher> createFileSystemWatcher() {
    return std::make_unique<InotifyWatcher>();
}

// The process runner goes unused: the home folder alone locates the Steam folders.
std::unique_ptr<SteamInstallLookup> createSteamInstallLookup(ProcessRunner&,
                                                             const AppEnvironment& environment) {
    return std::make_unique<HomeSteamInstallLookup>(environment.homeFolder());
}

// Store packages exist only on Windows.
std::unique_ptr<StartupChannel> createStartupChannel(bool /*isMsix*/) {
#if defined(Q_OS_DARWIN) || defined(Q_OS_ANDROID)
    // These platforms build from this folder too but have no XDG autostart.
    return nullptr;
#else
    // forProcess reads XDG_CONFIG_HOME, APPIMAGE and the executable path from this environment to
    // place the entry and name what it starts.
    return XdgAutostartChannel::forProcess(ProcessEnvironment());
#endif
}

} // namespace kn
