#pragma once

#include <QUrl>

namespace kn {

// Opens an address with the system's handler (the browser for https, Windows
// Settings for ms-settings:). False when nothing could open it.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual bool openUrl(const QUrl& url) = 0;
};

} // namespace kn
