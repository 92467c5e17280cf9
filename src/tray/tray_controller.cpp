/*
 * Drives the tray icon from authentication state and watch status. It keeps a health value
 * (starting, green, yellow, red) and a revoked flag, turns them into a tooltip and a menu, and
 * pushes both to the icon. Every change is coalesced into one zero-delay apply. start() connects
 * the icon's and the auth manager's signals, and polls for a tray that is not there yet, up to a
 * limit. dispose() disconnects and removes the icon, after which applies do nothing. Quitting is a
 * coroutine: the before-quit callback, dispose, a short precise wait, then exit.
 */
#include "tray/tray_controller.h"

#include "pairing/auth_manager.h"
#include "platform/qt/signal_latch.h"
#include "platform/url_launcher.h"
#include "util/enum_text.h"
#include "util/errors.h"
#include "util/logging.h"
#include "util/run_detached.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace kn {

// The return after the switch covers values that match no enumerator. The switch has no default,
// so a new enumerator draws a compiler warning.
QString toString(TrayHealth health) {
    switch (health) {
    case TrayHealth::starting:
        return QStringLiteral("TrayHealth.starting");
    case TrayHealth::green:
        return QStringLiteral("TrayHealth.green");
    case TrayHealth::yellow:
        return QStringLiteral("TrayHealth.yellow");
    case TrayHealth::red:
        return QStringLiteral("TrayHealth.red");
    }
    return QStringLiteral("TrayHealth.starting");
}

TrayController::TrayController(AuthManager& authManager, TrayIcon& icon, UrlLauncher& urls,
                               QString productWebPage, Callbacks callbacks, TrayStrings strings,
                               QObject* parent)
    : QObject(parent), m_authManager(authManager), m_icon(icon), m_urls(urls),
      m_productWebPage(std::move(productWebPage)), m_callbacks(std::move(callbacks)),
      m_strings(std::move(strings)) {
    // The timer repeats and is started only by start(), when the icon reports no tray.
    m_trayRetry.setInterval(kTrayRetryInterval);
    connect(&m_trayRetry, &QTimer::timeout, this, &TrayController::_retryTray);
}

TrayController::~TrayController() {
    // Makes the same disconnections as dispose, for when dispose never ran; the icon is not
    // removed here.
    QObject::disconnect(m_authSubscription);
    for (const auto& connection : std::as_const(m_iconConnections))
        QObject::disconnect(connection);
}

void TrayController::start() {
    // start takes effect at most once and never after dispose.
    if (m_started || m_disposed)
        return;
    m_started = true;
    // Seeded here because the subscription made below only sees state signalled after start.
    m_revoked = m_authManager.currentState() == AuthState::revoked;
    // The left button opens the window; any other button pops up the menu.
    m_iconConnections << connect(&m_icon, &TrayIcon::pressed, this, [this](TrayButton button) {
        if (button == TrayButton::left)
            onTrayIconMouseDown();
        else
            onTrayIconRightMouseDown();
    });
    m_iconConnections << connect(&m_icon, &TrayIcon::itemChosen, this, &TrayController::onTrayMenuItemClick);
    // The first apply below still runs; the retry timer applies again once the tray shows up.
    if (!m_icon.isAvailable()) {
        logLine(lcTray,
                QStringLiteral("no system tray yet; trying again every %1 s")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kTrayRetryInterval).count()));
        m_trayRetry.start();
    }
    _applyHealth();
    // Connected last, after the first apply.
    m_authSubscription = connect(&m_authManager, &AuthManager::state, this, &TrayController::setAuth);
}

void TrayController::_retryTray() {
    if (m_disposed) {
        m_trayRetry.stop();
        return;
    }
    if (m_icon.isAvailable()) {
        m_trayRetry.stop();
        logLine(lcTray, QStringLiteral("system tray available"));
        _applyHealth();
        return;
    }
    // Only failed polls add time, one interval per poll. For example, if the limit is four
    // intervals, the fourth failed poll stops the timer. onTrayUnavailable then runs once and the
    // tray is never tried again.
    m_trayWaited += kTrayRetryInterval;
    if (m_trayWaited >= kTrayRetryLimit) {
        m_trayRetry.stop();
        logLine(lcTray, QStringLiteral("no system tray appeared; the window stays open instead"));
        if (m_callbacks.onTrayUnavailable)
            m_callbacks.onTrayUnavailable();
    }
}

void TrayController::applyStrings(TrayStrings strings) {
    // Strings are read only when applying, so new ones show at the next scheduled apply.
    m_strings = std::move(strings);
    _scheduleApply();
}

void TrayController::setAuth(AuthState state) {
    // "Revoked" stays in the status until the next pairing, through the "unpaired"
    // that the following session check publishes.
    if (state == AuthState::revoked)
        m_revoked = true;
    else if (isUsable(state))
        m_revoked = false;
    // Unknown maps to red as well. _statusLine then picks the revoked or the not-paired text from
    // m_revoked.
    switch (state) {
    case AuthState::unknown:
    case AuthState::unpaired:
    case AuthState::revoked:
        m_health = TrayHealth::red;
        break;
    case AuthState::paired:
        m_health = TrayHealth::green;
        break;
    case AuthState::offline:
    case AuthState::offlineBoot:
        m_health = TrayHealth::yellow;
        break;
    }
    _scheduleApply();
}

void TrayController::setWatching(bool watching, qint64 queued) {
    // Only setAuth clears red; watch reports cannot. Otherwise they can turn an offline yellow
    // into green, for example setAuth(offline) then setWatching(true, 0). A non-zero queue turns
    // green into yellow.
    if (m_health == TrayHealth::red)
        return;
    m_health = (!watching || queued != 0) ? TrayHealth::yellow : TrayHealth::green;
    _scheduleApply();
}

void TrayController::_scheduleApply() {
    // Any number of calls in one event-loop turn lead to a single apply. The flag is cleared
    // before applying, so a change made during the apply schedules another. The singleShot uses
    // this as context and is dropped if the controller is destroyed first.
    if (m_applyScheduled || m_disposed)
        return;
    m_applyScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_applyScheduled = false;
        _applyHealth();
    });
}

// Idempotent. Once it has run, start, applies, scheduling and the retry timer all do nothing. A
// failure to remove the icon is logged, not rethrown.
void TrayController::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_trayRetry.stop();
    QObject::disconnect(m_authSubscription);
    for (const auto& connection : std::as_const(m_iconConnections))
        QObject::disconnect(connection);
    // Cleared so the destructor's loop has nothing left to disconnect.
    m_iconConnections.clear();
    try {
        m_icon.remove();
    } catch (const std::exception& error) {
        logLine(lcTray, QStringLiteral("tray remove failed: %1").arg(QString::fromUtf8(error.what())));
    }
}

void TrayController::onTrayIconMouseDown() {
    if (m_callbacks.onOpenWindow)
        m_callbacks.onOpenWindow();
}

void TrayController::onTrayIconRightMouseDown() {
    // Icon failures are logged so they do not propagate out of the signal handler.
    try {
        m_icon.popUpMenu();
    } catch (const std::exception& error) {
        logLine(lcTray, QStringLiteral("tray menu failed: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Keys match the ids built in _menu. "status" and any unknown key fall through and do nothing.
void TrayController::onTrayMenuItemClick(const QString& key) {
    if (key == QLatin1String("open_panel")) {
        if (m_callbacks.onOpenWindow)
            m_callbacks.onOpenWindow();
    } else if (key == QLatin1String("re_pair")) {
        if (m_callbacks.onRePairRequested)
            m_callbacks.onRePairRequested();
    } else if (key == QLatin1String("open_site")) {
        m_urls.openUrl(QUrl(m_productWebPage + QStringLiteral("/companion")));
    } else if (key == QLatin1String("quit")) {
        // The quit coroutine is started here and passed to runDetached with a label and the tray
        // log category; nothing waits on it.
        runDetached(_quit(), QStringLiteral("quit"), lcTray, this);
    }
}

// Starting shows the same watching text as green.
QString TrayController::_statusLine() const {
    switch (m_health) {
    case TrayHealth::starting:
    case TrayHealth::green:
        return m_strings.statusWatching;
    case TrayHealth::yellow:
        return m_strings.statusOffline;
    case TrayHealth::red:
        return m_revoked ? m_strings.statusRevoked : m_strings.statusNotPaired;
    }
    return m_strings.statusWatching;
}

// Rebuilt on every apply, so the status line and the strings are current each time.
QList<TrayMenuItem> TrayController::_menu() const {
    return {
        TrayMenuItem::item(QStringLiteral("status"), _statusLine(), false),
        TrayMenuItem::separator(),
        TrayMenuItem::item(QStringLiteral("open_panel"), m_strings.menuOpenPanel),
        TrayMenuItem::item(QStringLiteral("re_pair"), m_strings.menuRePair),
        TrayMenuItem::separator(),
        TrayMenuItem::item(QStringLiteral("open_site"), m_strings.menuOpenSite),
        TrayMenuItem::separator(),
        TrayMenuItem::item(QStringLiteral("quit"), m_strings.menuQuit),
    };
}

// The icon asset is the same for every health, so health shows only in the tooltip ("product ·
// status") and the menu. catch (...) also catches exceptions not derived from std::exception.
void TrayController::_applyHealth() {
    if (m_disposed)
        return;
    try {
        m_icon.setIcon(kIconAsset);
        m_icon.setToolTip(m_strings.productName + QStringLiteral(" \u00b7 ") + _statusLine());
        m_icon.setMenu(_menu());
        m_icon.show();
    } catch (...) {
        logLine(lcTray, QStringLiteral("tray apply failed: %1").arg(errorText(std::current_exception())));
    }
}

QCoro::Task<> TrayController::_quit() {
    // Further quit requests while one is in progress do nothing; the flag is never reset.
    if (m_quitting)
        co_return;
    m_quitting = true;
    // The controller may be destroyed while suspended at a co_await, so self is checked after each
    // one.
    QPointer<TrayController> self(this);
    if (m_callbacks.onBeforeQuit) {
        try {
            // A failing before-quit step is logged and quitting carries on.
            co_await m_callbacks.onBeforeQuit();
        } catch (...) {
            if (self)
                logLine(lcTray,
                        QStringLiteral("onBeforeQuit failed: %1").arg(errorText(std::current_exception())));
        }
    }
    if (!self)
        co_return;
    // The icon is removed before the wait, so the exit delay gives the tray time to drop it.
    dispose();
    {
        // Precise: a coarse timer may fire a little early, before the icon is gone.
        // Deleted later: the wait ends inside the timer's own signal.
        const std::unique_ptr<QTimer, DeleteLater> delay(new QTimer);
        delay->setSingleShot(true);
        delay->setTimerType(Qt::PreciseTimer);
        // The latch is attached before start so the timeout cannot be missed.
        SignalLatch elapsed(delay.get(), &QTimer::timeout);
        delay->start(kExitDelay);
        co_await elapsed;
    }
    if (!self)
        co_return;
    // Exits with code 0 through the callback when one is given, otherwise by ending the Qt event
    // loop.
    if (m_callbacks.exitProcess)
        m_callbacks.exitProcess(0);
    else
        QCoreApplication::exit(0);
}

} // namespace kn
