#include "platform/app_environment.h"
#include "platform/file_system_watcher.h"
#include "platform/linux/home_steam_lookup.h"
#include "platform/linux/inotify_watcher.h"

namespace kn {

std::unique_ptr<FileSystemWatcher> createFileSystemWatcher() {
    return std::make_unique<InotifyWatcher>();
}

std::unique_ptr<SteamInstallLookup> createSteamInstallLookup(ProcessRunner&,
                                                             const AppEnvironment& environment) {
    return std::make_unique<HomeSteamInstallLookup>(environment.homeFolder());
}

} // namespace kn
