#include "platform/linux/home_steam_lookup.h"

#include <QFileInfo>

namespace kn {

QCoro::Task<std::optional<QStringList>> HomeSteamInstallLookup::steamInstallFolders() {
    QStringList folders;
    for (const QString& candidate : linuxSteamFolderCandidates(m_home)) {
        const QFileInfo info(candidate);
        if (!info.isDir())
            continue;
        // ~/.steam/steam is usually a link to ~/.local/share/Steam: one install, searched once.
        const QString real = info.canonicalFilePath();
        if (!real.isEmpty() && !folders.contains(real))
            folders.append(real);
    }
    co_return folders;
}

} // namespace kn
