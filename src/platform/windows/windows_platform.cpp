#include "platform/credential_store.h"
#include "platform/file_system_watcher.h"
#include "platform/startup_channel.h"
#include "platform/win32/sign_in_launch.h"
#include "platform/windows/credential_manager_store.h"
#include "platform/windows/read_directory_changes_watcher.h"
#include "platform/windows/registry_value_steam_lookup.h"
#include "platform/windows/run_key_startup_channel.h"
#include "platform/windows/startup_task_channel.h"

#include <QCoreApplication>
#include <QDir>

namespace kn {

std::unique_ptr<CredentialStore> createCredentialStore() {
    return std::make_unique<CredentialManagerStore>();
}

std::unique_ptr<FileSystemWatcher> createFileSystemWatcher() {
    return std::make_unique<ReadDirectoryChangesWatcher>();
}

// The registry is read directly: no process to run, no environment to consult.
std::unique_ptr<SteamInstallLookup> createSteamInstallLookup(ProcessRunner&, const AppEnvironment&) {
    return std::make_unique<RegistryValueSteamInstallLookup>();
}

// A Store install launches through its package's startup task: its registry
// writes land in the package's private view, where a Run value starts nothing.
// A side-loaded install uses the Run key.
std::unique_ptr<StartupChannel> createStartupChannel(bool isMsix) {
    if (isMsix)
        return std::make_unique<StartupTaskChannel>(QString::fromWCharArray(win32::kStartupTaskId));
    return std::make_unique<RunKeyStartupChannel>(
        QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
}

} // namespace kn
