#pragma once

#include "pairing/auth_state.h"
#include "platform/tray_icon.h"
#include "tray/tray_strings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace kn {

class AuthManager;
class UrlLauncher;

// How the companion is doing, as the tray shows it.
enum class TrayHealth { starting, green, yellow, red };

// "TrayHealth.green"
QString toString(TrayHealth health);

// Keeps the tray icon: derives the health from the session state and the
// watching state that the orchestrator reports, and shows it in the tooltip and
// the first menu line. Holds no widget: it talks to a TrayIcon. The tray menu's
// "Quit" is the program's only way out.
class TrayController : public QObject {
    Q_OBJECT
public:
    static inline const QString kIconAsset = QStringLiteral(":/assets/tray/tray.ico");
    static constexpr std::chrono::milliseconds kExitDelay{50};
    // A desktop session that is still starting may bring its tray a little later.
    static constexpr std::chrono::milliseconds kTrayRetryInterval{2'000};
    static constexpr std::chrono::milliseconds kTrayRetryLimit{120'000};

    using Action = std::function<void()>;
    using BeforeQuit = std::function<QCoro::Task<>()>;
    using ExitProcess = std::function<void(int exitCode)>;

    struct Callbacks {
        Action onRePairRequested;
        Action onOpenWindow;
        BeforeQuit onBeforeQuit;
        // Ends the process; the program's shutdown order lives behind it.
        ExitProcess exitProcess;
        // Run once when no tray has appeared within kTrayRetryLimit.
        Action onTrayUnavailable;
    };

    TrayController(AuthManager& authManager, TrayIcon& icon, UrlLauncher& urls, QString productWebPage,
                   Callbacks callbacks, TrayStrings strings, QObject* parent = nullptr);
    ~TrayController() override;

    void start();
    void applyStrings(TrayStrings strings);
    void setAuth(AuthState state);
    void setWatching(bool watching, qint64 queued);
    void dispose();

    void onTrayIconMouseDown();
    void onTrayIconRightMouseDown();
    void onTrayMenuItemClick(const QString& key);

    TrayHealth health() const { return m_health; }
    const TrayStrings& strings() const { return m_strings; }

    QString _statusLine() const;
    QList<TrayMenuItem> _menu() const;
    // Applies at once; the setters ask for it through _scheduleApply, so that a
    // burst of changes reaches the icon once.
    void _applyHealth();
    void _scheduleApply();
    QCoro::Task<> _quit();

private:
    void _retryTray();

    AuthManager& m_authManager;
    TrayIcon& m_icon;
    UrlLauncher& m_urls;
    const QString m_productWebPage;
    Callbacks m_callbacks;
    QMetaObject::Connection m_authSubscription;
    QList<QMetaObject::Connection> m_iconConnections;
    TrayStrings m_strings;
    TrayHealth m_health = TrayHealth::starting;
    bool m_started = false;
    bool m_revoked = false;
    bool m_disposed = false;
    bool m_quitting = false;
    bool m_applyScheduled = false;
    QTimer m_trayRetry;
    std::chrono::milliseconds m_trayWaited{0};
};

} // namespace kn

Q_DECLARE_METATYPE(kn::TrayHealth)
