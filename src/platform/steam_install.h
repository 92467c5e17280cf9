#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kn {

class AppEnvironment;
class ProcessRunner;

// Where the Steam client is installed, as the system records it: the registry
// value SteamPath on Windows, the usual Steam folders below the home folder on
// Linux (native Steam, the ~/.steam link, Flatpak).
class SteamInstallLookup {
public:
    virtual ~SteamInstallLookup() = default;
    // The Steam install folders in search order. Absent when the system's
    // record could not be read; the caller then falls back to the usual folders.
    virtual QCoro::Task<std::optional<QStringList>> steamInstallFolders() = 0;
};

// The SteamPath value in the output of `reg query HKCU\Software\Valve\Steam /v SteamPath`,
// trimmed and with every "/" turned into "\"; absent when there is none.
std::optional<QString> parseRegQuerySteamPath(const QString& output);

// The Steam folders a Linux user may have, in search order: the ~/.steam/steam
// link, the native install and the Flatpak install.
QStringList linuxSteamFolderCandidates(const QString& homeFolder);

// The lookup of this platform.
std::unique_ptr<SteamInstallLookup> createSteamInstallLookup(ProcessRunner& runner,
                                                             const AppEnvironment& environment);

} // namespace kn
