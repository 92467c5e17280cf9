#pragma once

#include "platform/steam_install.h"

namespace kn {

// Steam on Windows: the SteamPath value that the Steam client keeps in the
// current user's registry, read with RegGetValueW (UTF-16 throughout: a
// folder such as "D:\Spiele\Über" reads back as it is, whatever the console's
// code page).
class RegistryValueSteamInstallLookup final : public SteamInstallLookup {
public:
    QCoro::Task<std::optional<QStringList>> steamInstallFolders() override;

    // The Steam install path, trimmed, "/" turned into "\"; absent when the
    // value is missing, empty or unreadable (the last one logged).
    std::optional<QString> _readSteamInstallPath() const;
};

} // namespace kn
