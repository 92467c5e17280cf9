/*
 * Declares the UrlLauncher that opens addresses through the desktop's services.
 */
#pragma once

#include "platform/url_launcher.h"

namespace kn {

class QtUrlLauncher final : public UrlLauncher {
public:
    bool openUrl(const QUrl& url) override;
};

} // namespace kn
