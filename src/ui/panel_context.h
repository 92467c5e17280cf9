#pragma once

#include "ui/message_area.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <functional>

namespace kn {

class ControlPanelSource;
class LanguagePreference;
class StartupChannel;
class UpdateChecker;
class UrlLauncher;

// Everything the control panel's parts are given: the orchestrator's values and
// operations, the update checker, the window's message area and the few
// platform facilities the buttons use.
struct PanelContext {
    ControlPanelSource& source;
    UpdateChecker& updateChecker;
    LanguagePreference& languagePreference;
    // The language the screens are shown in ("en" or "de").
    std::function<QString()> displayedLanguage;
    // A store-managed (MSIX) install: the update notice is one line without buttons.
    bool isMsix = false;
    // Opens web pages and Windows Settings pages; none counts as a failure to open.
    UrlLauncher* urlLauncher = nullptr;
    // The window's message area; the panel's parts check it is still there before use.
    QPointer<MessageArea> messages;
    // The product web page's host name, without scheme ("kerbnote.app").
    QString webPageHost;
    // The native side of the launch at sign-in; none in builds without one.
    StartupChannel* startupChannel = nullptr;
    // Now, in local time (the activity ages).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

} // namespace kn
