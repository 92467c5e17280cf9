// The real QSystemTrayIcon in a real tray host: the icon appears, and its
// tooltip and menu say what the health says.

#include "orchestrator/orchestrator_rig.h"
#include "platform/gui/qt_tray_icon.h"
#include "tray/tray_controller.h"

#include <QAction>
#include <QApplication>
#include <QTest>

using namespace kn;
using namespace kn::test;

class TestTrayIconX11 : public QObject {
    Q_OBJECT
private slots:
    // Fails if no tray host shows up on the display within 10 s. Only `onOpenWindow` is wired; the
    // other callbacks stay empty.
    void iconTooltipAndMenuInARealTray() {
        QVERIFY2(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10'000),
                 "no tray host on this display");
        ManualClock clock;
        FakeAppEnvironment environment;
        MemoryCredentialStore credentials;
        QtHttpClient http;
        PairingClient pairing(http, BackendSettings{"http://127.0.0.1:9", "k"}, clock);
        AuthManager auth(
            pairing, credentials, environment, [] { return false; }, clock);
        QtTrayIcon icon;
        FakeUrlLauncher urls;
        int opens = 0;
        TrayController tray(auth, icon, urls, "https://kerbnote.app",
                            TrayController::Callbacks{.onRePairRequested = {},
                                                      .onOpenWindow = [&] { ++opens; },
                                                      .onBeforeQuit = {},
                                                      .exitProcess = {},
                                                      .onTrayUnavailable = {}},
                            TrayStrings::defaults("kerbnote.app"));
        // The unpaired state is published before `start()`, and the real tooltip then settles on
        // "Not paired".
        auth._emit(AuthState::unpaired);
        tray.start();
        QTRY_VERIFY(icon.systemTrayIcon().isVisible());
        // A valid geometry shows the host has actually placed the icon, not only that Qt marked it
        // visible.
        QTRY_VERIFY_WITH_TIMEOUT(icon.systemTrayIcon().geometry().isValid(), 5000);
        QTRY_COMPARE(icon.systemTrayIcon().toolTip(), QStringLiteral("Kerbnote Companion \u00b7 Not paired"));
        QVERIFY(!icon.systemTrayIcon().icon().isNull());
        // Every size a tray asks for up to 200 %, and no larger one held decoded.
        QCOMPARE(icon.systemTrayIcon().icon().availableSizes(),
                 (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {96, 96}}));
        // The tray uses the adapter's own menu object, compared by address.
        QCOMPARE(icon.systemTrayIcon().contextMenu(), &icon.menu());

        const QList<QAction*> actions = icon.menu().actions();
        // Eight actions: status, separator, open, re-pair, separator, site, separator, quit. The
        // status action is disabled.
        QCOMPARE(actions.size(), 8);
        QCOMPARE(actions[0]->text(), QStringLiteral("Not paired"));
        QVERIFY(!actions[0]->isEnabled());
        QVERIFY(actions[1]->isSeparator() && actions[4]->isSeparator() && actions[6]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("Open control panel"));
        QCOMPARE(actions[7]->text(), QStringLiteral("Quit"));

        tray.setAuth(AuthState::paired);
        tray.setWatching(true, 0);
        // `setWatching` with 0 queued in a found folder moves a paired tray to the watching text.
        QTRY_COMPARE(icon.systemTrayIcon().toolTip(),
                     QStringLiteral("Kerbnote Companion \u00b7 Watching for LMU results"));
        QCOMPARE(icon.menu().actions().first()->text(), QStringLiteral("Watching for LMU results"));

        // Triggering the real action goes through the controller to `onOpenWindow`.
        icon.menu().actions()[2]->trigger();
        QCOMPARE(opens, 1);

        // `dispose` hides the real icon before it returns.
        tray.dispose();
        QVERIFY(!icon.systemTrayIcon().isVisible());
    }
};

QTEST_MAIN(TestTrayIconX11)
#include "tst_tray_icon_x11.moc"
