#include "platform/file_system_watcher.h"
#include "platform/windows/read_directory_changes_watcher.h"
#include "platform/windows/registry_value_steam_lookup.h"

namespace kn {

std::unique_ptr<FileSystemWatcher> createFileSystemWatcher() {
    return std::make_unique<ReadDirectoryChangesWatcher>();
}

// The registry is read directly: no process to run, no environment to consult.
std::unique_ptr<SteamInstallLookup> createSteamInstallLookup(ProcessRunner&, const AppEnvironment&) {
    return std::make_unique<RegistryValueSteamInstallLookup>();
}

} // namespace kn
