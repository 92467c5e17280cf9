#include "platform/gui/qt_url_launcher.h"

#include <QDesktopServices>

namespace kn {

bool QtUrlLauncher::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

} // namespace kn
