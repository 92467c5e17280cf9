/*
 * Supplies the tray's built-in English texts and reduces a web page address to the host that the
 * site menu item shows.
 */
#include "tray/tray_strings.h"

#include <QUrl>

namespace kn {

TrayStrings TrayStrings::defaults(const QString& host) {
    // Only menuOpenSite depends on the host, which QString::arg puts in place of %1, so a host "h"
    // gives "Open h"; the field order here must follow the declaration order of TrayStrings.
    return TrayStrings{
        .statusWatching = QStringLiteral("Watching for LMU results"),
        .statusOffline = QStringLiteral("Offline \u2014 results queued"),
        .statusFolderMissing = QStringLiteral("Can't find LMU Results folder"),
        .statusNotPaired = QStringLiteral("Not paired"),
        .statusRevoked = QStringLiteral("Session revoked \u2014 pair again"),
        .menuOpenPanel = QStringLiteral("Open control panel"),
        .menuRePair = QStringLiteral("Re-pair\u2026"),
        .menuOpenSite = QStringLiteral("Open %1").arg(host),
        .menuQuit = QStringLiteral("Quit"),
        .productName = QStringLiteral("Kerbnote Companion"),
    };
}

QString webPageHost(const QString& webPageAddress) {
    const QUrl url(webPageAddress);
    const QString host = url.host();
    // A bare word with no scheme parses as a path with no host, so such input comes back unchanged
    // rather than as an empty host.
    return host.isEmpty() ? webPageAddress : host;
}

} // namespace kn
