/*
 * Tests the tray controller against a fake icon and a fake URL launcher. Each case builds a
 * TrayRig, starts the controller and drives auth states through the auth manager's `_emit`,
 * through `setAuth` and `setWatching`, or both. It then reads what the fake icon recorded:
 * tooltip, status line, menu, shown and removed flags, and pop-ups. The rig's callbacks only count
 * their calls, so click and quit cases compare counters and the exit codes collected in place of a
 * real exit. Health is compared through `toString`, and every tooltip is expected as the title
 * prefix followed by the status line.
 */
#include "orchestrator/orchestrator_rig.h"
#include "tray/tray_controller.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kn;
using namespace kn::test;

namespace {

// A controller on a fake icon, as the orchestrator builds it.
struct TrayRig {
    // These tests never pair through the pairing client; they set auth states with `authIs` or
    // `_emit` instead.
    ManualClock clock;
    FakeAppEnvironment environment;
    MemoryCredentialStore credentials;
    QtHttpClient http{std::chrono::seconds(1)};
    PairingClient pairing{http, BackendSettings{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("k")},
                          clock};
    AuthManager auth{pairing, credentials, environment, [] { return false; }, clock};
    FakeTrayIcon icon;
    FakeUrlLauncher urls;
    // Counters the callbacks increment, so a test can tell how often each one ran.
    int opens = 0;
    int rePairs = 0;
    int beforeQuits = 0;
    // Makes `onBeforeQuit` throw, to show that quitting still ends with exit code 0 and logs the
    // error text.
    bool failBeforeQuit = false;
    // Each code passed to `exitProcess` is collected here instead of the process ending.
    QList<int> exits;
    // Created in the constructor body, after every member the callbacks and the controller refer
    // to exists.
    std::unique_ptr<TrayController> tray;

    TrayRig() {
        // Each callback only records that it ran; `onTrayUnavailable` stays empty.
        TrayController::Callbacks callbacks{
            .onRePairRequested = [this] { ++rePairs; },
            .onOpenWindow = [this] { ++opens; },
            .onBeforeQuit = [this]() -> QCoro::Task<> {
                ++beforeQuits;
                if (failBeforeQuit)
                    throw std::runtime_error("store locked");
                co_return;
            },
            .exitProcess = [this](int code) { exits << code; },
            .onTrayUnavailable = {},
        };
        tray = std::make_unique<TrayController>(auth, icon, urls, QStringLiteral("https://kerbnote.app"),
                                                std::move(callbacks), TrayStrings::defaults("kerbnote.app"));
    }
    // Puts the auth manager in `state` without a backend.
    void authIs(AuthState state) {
        // Publishes `state` as the auth manager's own event; `processEvents` lets the queued
        // delivery reach the tray before the caller continues.
        auth._emit(state);
        QCoreApplication::processEvents();
    }
    // A short wait so that timers and queued work inside the controller run before the test reads
    // the icon.
    void settle() { QTest::qWait(5); }
};

// Tooltip prefix; each expected tooltip is this followed by the status text.
const QString kTitle = QStringLiteral("Kerbnote Companion \u00b7 ");

} // namespace

class TestTrayController : public QObject {
    Q_OBJECT
private slots:
    // The red states (unpaired, unknown, revoked) ignore any watching report. Paired turns yellow
    // when the report has queued rows or no folder. For example, paired with 3 queued in a found
    // folder gives yellow and the offline text. offlineBoot followed by a report of 0 queued in a
    // found folder reads green.
    void healthAndStatus_data() {
        QTest::addColumn<AuthState>("state");
        QTest::addColumn<int>("watching"); // -1: no report; else the queue count reported with watching=true
        QTest::addColumn<bool>("folderFound");
        QTest::addColumn<TrayHealth>("health");
        QTest::addColumn<QString>("status");
        const QString watching = QStringLiteral("Watching for LMU results");
        const QString offline = QStringLiteral("Offline \u2014 results queued");
        QTest::newRow("unpaired") << AuthState::unpaired << -1 << true << TrayHealth::red << "Not paired";
        QTest::newRow("unknown") << AuthState::unknown << -1 << true << TrayHealth::red << "Not paired";
        QTest::newRow("revoked") << AuthState::revoked << -1 << true << TrayHealth::red
                                 << "Session revoked \u2014 pair again";
        QTest::newRow("red ignores watching")
            << AuthState::revoked << 0 << true << TrayHealth::red << "Session revoked \u2014 pair again";
        QTest::newRow("paired") << AuthState::paired << -1 << true << TrayHealth::green << watching;
        QTest::newRow("paired, rows queued")
            << AuthState::paired << 3 << true << TrayHealth::yellow << offline;
        QTest::newRow("paired, no folder")
            << AuthState::paired << 0 << false << TrayHealth::yellow << offline;
        QTest::newRow("offline") << AuthState::offline << -1 << true << TrayHealth::yellow << offline;
        QTest::newRow("offlineBoot, then watching")
            << AuthState::offlineBoot << 0 << true << TrayHealth::green << watching;
    }
    // Right after `start()`, before any state arrives, health is `starting`. The state then
    // reaches the tray both as an auth manager event and through `setAuth`, followed by the
    // optional `setWatching` report. The icon resource and the shown flag must hold in every row.
    void healthAndStatus() {
        QFETCH(AuthState, state);
        QFETCH(int, watching);
        QFETCH(bool, folderFound);
        QFETCH(TrayHealth, health);
        QFETCH(QString, status);
        TrayRig rig;
        rig.tray->start();
        QCOMPARE(toString(rig.tray->health()), toString(TrayHealth::starting));
        rig.authIs(state);
        rig.tray->setAuth(state);
        if (watching >= 0)
            rig.tray->setWatching(folderFound, watching);
        rig.settle();
        QCOMPARE(toString(rig.tray->health()), toString(health));
        QCOMPARE(rig.icon.toolTip, kTitle + status);
        QCOMPARE(rig.icon.statusLine(), status);
        QCOMPARE(rig.icon.icon, QStringLiteral(":/assets/tray/tray.ico"));
        QVERIFY(rig.icon.shown);
    }

    // The session check after a revocation publishes "unpaired" at once; the
    // status keeps saying why until the next pairing.
    void revokedStaysExplainedUntilPairedAgain() {
        TrayRig rig;
        rig.tray->start();
        const QString revoked = QStringLiteral("Session revoked \u2014 pair again");
        // Both before the tray sees either, as when showing the window checks the session.
        rig.auth._emit(AuthState::revoked);
        rig.auth._emit(AuthState::unpaired);
        rig.settle();
        QCOMPARE(rig.icon.statusLine(), revoked);
        QCOMPARE(rig.icon.toolTip, kTitle + revoked);
        rig.authIs(AuthState::unpaired);
        rig.settle();
        // A second unpaired, this one processed on its own, still keeps the revocation text.
        QCOMPARE(rig.icon.statusLine(), revoked);
        // Pairing again forgets the revocation, so the unpaired that follows reads as a plain "Not
        // paired".
        rig.authIs(AuthState::paired);
        rig.settle();
        QCOMPARE(rig.icon.statusLine(), QStringLiteral("Watching for LMU results"));
        // A sign-out is no revocation.
        rig.authIs(AuthState::unpaired);
        rig.settle();
        QCOMPARE(rig.icon.statusLine(), QStringLiteral("Not paired"));
    }

    void menuLayout() {
        TrayRig rig;
        rig.tray->start();
        rig.settle();
        // With no auth state set, the status row already shows the watching text. It is the only
        // entry given `false` as a third argument. Separators split the status, the window
        // actions, the site link and Quit.
        const QList<TrayMenuItem> expected{
            TrayMenuItem::item("status", "Watching for LMU results", false),
            TrayMenuItem::separator(),
            TrayMenuItem::item("open_panel", "Open control panel"),
            TrayMenuItem::item("re_pair", "Re-pair\u2026"),
            TrayMenuItem::separator(),
            TrayMenuItem::item("open_site", "Open kerbnote.app"),
            TrayMenuItem::separator(),
            TrayMenuItem::item("quit", "Quit"),
        };
        QCOMPARE(rig.icon.menu, expected);
    }

    void localisedStringsReplaceEveryLabel() {
        TrayRig rig;
        rig.tray->start();
        rig.authIs(AuthState::unpaired);
        rig.tray->setAuth(AuthState::unpaired);
        // Going by the labels checked below, the fourth string is the unpaired status, the sixth
        // to ninth are the menu entries in order, and the last one is the tooltip title.
        TrayStrings german{"Beobachtet LMU-Ergebnisse",
                           "Offline \u2014 Ergebnisse werden gesammelt",
                           "LMU-Ergebnis-Ordner nicht gefunden",
                           "Nicht gekoppelt",
                           "Kopplung widerrufen \u2014 bitte erneut koppeln",
                           "\u00d6ffnen",
                           "Neu koppeln\u2026",
                           "kerbnote.app \u00f6ffnen",
                           "Beenden",
                           "KerbNote-Companion"};
        rig.tray->applyStrings(german);
        rig.settle();
        // The localised title replaces the default prefix, while the separating dot stays.
        QCOMPARE(rig.icon.toolTip, QStringLiteral("KerbNote-Companion \u00b7 Nicht gekoppelt"));
        QStringList labels;
        for (const TrayMenuItem& item : std::as_const(rig.icon.menu))
            labels << item.label;
        // Separators carry empty labels and keep their positions among the localised entries.
        QCOMPARE(labels, (QStringList{"Nicht gekoppelt", "", "\u00d6ffnen", "Neu koppeln\u2026", "",
                                      "kerbnote.app \u00f6ffnen", "", "Beenden"}));
    }

    // A left click opens the window and a right click pops up the menu. Choosing "status" must
    // fire no callback: the final sum of 3 is two opens plus one re-pair and no exit.
    void clicksAndMenuItems() {
        TrayRig rig;
        rig.tray->start();
        rig.icon.press(TrayButton::left);
        QCOMPARE(rig.opens, 1);
        rig.icon.press(TrayButton::right);
        QCOMPARE(rig.icon.popUps, 1);
        rig.icon.choose("open_panel");
        QCOMPARE(rig.opens, 2);
        rig.icon.choose("re_pair");
        QCOMPARE(rig.rePairs, 1);
        rig.icon.choose("open_site");
        // The site entry opens the configured base URL with `/companion` appended.
        QCOMPARE(rig.urls.opened, QList<QUrl>{QUrl("https://kerbnote.app/companion")});
        rig.icon.choose("status");
        QCOMPARE(rig.opens + rig.rePairs + rig.exits.size(), 3);
    }

    void quit_data() {
        QTest::addColumn<bool>("beforeQuitFails");
        QTest::newRow("clean") << false;
        QTest::newRow("before-quit step fails") << true;
    }
    // Choosing Quit twice in a row must lead to one before-quit run, one removal of the icon and a
    // single exit with code 0. A failing before-quit step is logged with its message and does not
    // stop the exit.
    void quit() {
        QFETCH(bool, beforeQuitFails);
        LogCapture log;
        TrayRig rig;
        rig.failBeforeQuit = beforeQuitFails;
        rig.tray->start();
        rig.settle();
        QElapsedTimer elapsed;
        elapsed.start();
        rig.icon.choose("quit");
        rig.icon.choose("quit"); // a second choice while quitting changes nothing
        QVERIFY(QTest::qWaitFor([&] { return !rig.exits.isEmpty(); }, 2000));
        // Exiting is not immediate: at least 50 ms pass between the choice and `exitProcess`.
        QVERIFY(elapsed.elapsed() >= 50);
        QCOMPARE(rig.exits, QList<int>{0});
        QCOMPARE(rig.beforeQuits, 1);
        QCOMPARE(rig.icon.removes, 1);
        QVERIFY(!rig.icon.shown);
        QCOMPARE(log.contains("onBeforeQuit failed: store locked"), beforeQuitFails);
        // Disposed: further changes no longer reach the icon.
        rig.tray->setAuth(AuthState::paired);
        rig.settle();
        QVERIFY(!rig.icon.shown);
    }

    // With the tray unavailable, `start()` logs the failure and shows nothing. Once `available`
    // turns true, the icon appears within 5 s without another `start()` call, so the controller
    // keeps retrying on its own.
    void noTrayIsLoggedAndRetried() {
        LogCapture log;
        TrayRig rig;
        rig.icon.available = false;
        rig.tray->start();
        QVERIFY(log.contains("tray apply failed: no system tray available"));
        QVERIFY(!rig.icon.shown);
        // The desktop's tray appears a little later.
        rig.icon.available = true;
        QVERIFY(QTest::qWaitFor([&] { return rig.icon.shown; }, 5000));
        // The retried apply shows the same default status as a normal start.
        QCOMPARE(rig.icon.toolTip, kTitle + "Watching for LMU results");
    }
};

QTEST_GUILESS_MAIN(TestTrayController)
#include "tst_tray_controller.moc"
