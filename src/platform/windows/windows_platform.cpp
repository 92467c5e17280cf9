#include "platform/file_system_watcher.h"
#include "platform/windows/read_directory_changes_watcher.h"
#include "platform/windows/registry_steam_lookup.h"

namespace kn {

std::unique_ptr<FileSystemWatcher> createFileSystemWatcher() {
    return std::make_unique<ReadDirectoryChangesWatcher>();
}

std::unique_ptr<SteamInstallLookup> createSteamInstallLookup(ProcessRunner& runner,
                                                             const AppEnvironment& environment) {
    return std::make_unique<RegistrySteamInstallLookup>(
        runner, RegistrySteamInstallLookup::systemRegProgram(environment));
}

} // namespace kn
