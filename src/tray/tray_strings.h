#pragma once

#include <QString>

namespace kn {

// The ten texts of the tray icon's tooltip and menu, in one language.
struct TrayStrings {
    QString statusWatching;
    QString statusOffline;
    QString statusFolderMissing;
    QString statusNotPaired;
    QString statusRevoked;
    QString menuOpenPanel;
    QString menuRePair;
    QString menuOpenSite;
    QString menuQuit;
    QString productName;

    // The texts the controller starts with, before the shell hands it localised ones.
    // `webPageHost` is the product web page's host name, without scheme or path.
    static TrayStrings defaults(const QString& webPageHost);

    friend bool operator==(const TrayStrings&, const TrayStrings&) = default;
};

// The host name of a web page address ("https://kerbnote.app/x" gives "kerbnote.app").
QString webPageHost(const QString& webPageAddress);

} // namespace kn
