#pragma once

#include "l10n/app_localizations.h"

namespace kn {

// The tray's ten texts in the active language, as the tray's strings type
// (TrayStrings) holds them. `webPageHost` is the product web page's host name.
template <typename Strings>
Strings trayStringsFrom(const AppLocalizations& texts, const QString& webPageHost) {
    Strings strings;
    strings.statusWatching = texts.trayStatusWatching();
    strings.statusOffline = texts.trayStatusOffline();
    strings.statusFolderMissing = texts.trayStatusFolderMissing();
    strings.statusNotPaired = texts.trayStatusNotPaired();
    strings.statusRevoked = texts.trayStatusRevoked();
    strings.menuOpenPanel = texts.trayMenuOpenPanel();
    strings.menuRePair = texts.trayMenuRePair();
    strings.menuOpenSite = texts.trayMenuOpenSite(webPageHost);
    strings.menuQuit = texts.trayMenuQuit();
    strings.productName = texts.trayProductName();
    return strings;
}

} // namespace kn
