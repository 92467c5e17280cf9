#include "platform/gui/qt_url_launcher.h"

#include <QDesktopServices>

namespace kn {

bool QtUrlLauncher::openUrl(const QUrl& url) {
#ifndef Q_OS_WIN
    // Windows Settings pages exist only on Windows. Elsewhere the desktop's opener
    // would start, find no handler and fail unseen, while the caller took it for
    // opened: say it could not be opened, so the user is told where to go instead.
    if (url.scheme() == QLatin1String("ms-settings"))
        return false;
#endif
    return QDesktopServices::openUrl(url);
}

} // namespace kn
