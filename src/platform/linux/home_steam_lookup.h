#pragma once

#include "platform/steam_install.h"

namespace kn {

// Steam on Linux (native, Steam Deck, Flatpak): the real folders behind the
// usual places below the home folder, existing ones only, each once.
class HomeSteamInstallLookup final : public SteamInstallLookup {
public:
    explicit HomeSteamInstallLookup(QString homeFolder) : m_home(std::move(homeFolder)) {}
    QCoro::Task<std::optional<QStringList>> steamInstallFolders() override;

private:
    QString m_home;
};

} // namespace kn
