// The start-up sequence as the program runs it, in one process: the composition
// root on fakes for the tray, the folder picker and the URL launcher, the fake
// backend, and (where the window matters) the real window offscreen.

#include "app/companion_process.h"
#include "app/desktop_platform.h"
#include "orchestrator/orchestrator_rig.h"
#include "platform/gui/qt_window_manager.h"
#include "support/fake_startup_channel.h"
#include "ui/pairing_window.h"

#include <QMainWindow>
#include <QTest>

using namespace kn;
using namespace kn::test;

namespace {

// Records each step of the sequence that the platform sees, with what was true at that moment.
struct Steps {
    QStringList seen;
    void add(const QString& step) { seen << step; }
};

} // namespace

class TestStartUpOrder : public QObject {
    Q_OBJECT
private slots:
    // The session decision fails (the secure store cannot be read): the rest of
    // the sequence runs anyway, in its order, and the user sees the pairing screen.
    void failedBootstrapStillShowsTheWindow() {
        LogCapture log;
        // The window outlives the process, as in the program.
        QMainWindow window;
        QtWindowManager manager(&window);
        OrchestratorRig rig;
        rig.credentials.failReads = true;
        Steps steps;
        rig.customize = [&](CompanionPlatform& p, CompanionSettings&) {
            p.windowManager = &manager;
            p.makeStartupChannel = [&](bool isMsix) -> std::unique_ptr<StartupChannel> {
                steps.add(QStringLiteral("startup channel, msix=%1, tray shown=%2")
                              .arg(int(isMsix))
                              .arg(int(rig.tray.shown)));
                return std::make_unique<FakeStartupChannel>();
            };
            const InterfaceFactory desktop = makeDesktopInterface(
                DesktopInterface{.window = &window, .windowManager = &manager, .urlLauncher = &rig.urls});
            p.makeInterface = [&, desktop](const InterfaceParts& parts) {
                steps.add(QStringLiteral("interface, orchestrator started=%1, state=%2")
                              .arg(int(rig.companion().orchestratorStarted()))
                              .arg(toString(parts.orchestrator.authState())));
                return desktop(parts);
            };
        };
        CompanionProcess& process = rig.companion();
        process.start();

        QTRY_VERIFY(process.interface() != nullptr);
        QVERIFY(log.contains(QStringLiteral("bootstrap failed")));
        QCOMPARE(steps.seen, (QStringList{QStringLiteral("startup channel, msix=0, tray shown=1"),
                                          QStringLiteral("interface, orchestrator started=1, state=%1")
                                              .arg(toString(AuthState::unknown))}));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.findChild<PairingWindow*>() != nullptr);
        QVERIFY(!rig.tray.menu.isEmpty());
    }

    void windowAfterStart_data() {
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("startHidden");
        QTest::addColumn<bool>("shown");
        QTest::newRow("paired, at sign-in") << true << true << false;
        QTest::newRow("paired, by the user") << true << false << true;
        // Nothing can run unpaired: the window asks for a code even at sign-in.
        QTest::newRow("unpaired, at sign-in") << false << true << true;
    }

    void windowAfterStart() {
        QFETCH(bool, paired);
        QFETCH(bool, startHidden);
        QFETCH(bool, shown);
        OrchestratorRig rig;
        rig.makeGame();
        rig.customize = [&](CompanionPlatform&, CompanionSettings& s) { s.startHidden = startHidden; };
        if (paired)
            rig.pair();
        CompanionProcess& process = rig.companion();
        CompanionOrchestrator& o = rig.build();
        process.start();

        QTRY_VERIFY(process.orchestratorStarted());
        QTRY_COMPARE(toString(o.authState()), toString(paired ? AuthState::paired : AuthState::unpaired));
        QVERIFY(rig.settle());
        QCOMPARE(rig.window.calls.mid(0, 2), (QStringList{"prepare", "resizable:0"}));
        QCOMPARE(rig.window.isVisible(), shown);
        QCOMPARE(o.watchedFolder().has_value(), paired);
        QVERIFY(rig.tray.shown);
    }

    // Another launch asks for the window before the orchestrator has started (the
    // session decision still waits on the network): it is shown all the same.
    void showRequestedBeforeTheOrchestrator() {
        OrchestratorRig rig;
        rig.customize = [](CompanionPlatform&, CompanionSettings& s) { s.startHidden = true; };
        CompanionProcess& process = rig.companion();
        process.showWindow();
        QVERIFY(!process.orchestratorStarted());
        QCOMPARE(rig.window.calls, (QStringList{"skipTaskbar:0", "show", "focus"}));
    }

    // The tray's Quit, and another launch's "--quit", shut the pipeline down
    // before the event loop is told to end.
    void quitShutsDownBeforeTheLoopEnds_data() {
        QTest::addColumn<bool>("fromAnotherLaunch");
        QTest::newRow("tray menu") << false;
        QTest::newRow("--quit") << true;
    }
    void quitShutsDownBeforeTheLoopEnds() {
        QFETCH(bool, fromAnotherLaunch);
        OrchestratorRig rig;
        rig.makeGame();
        QList<bool> watchRunningAtExit;
        rig.customize = [&](CompanionPlatform& p, CompanionSettings&) {
            p.exitEventLoop = [&](int code) {
                rig.exits << code;
                watchRunningAtExit << (rig.lastWatch() && rig.lastWatch()->running);
            };
        };
        rig.pair();
        CompanionProcess& process = rig.companion();
        rig.build();
        process.start();
        QTRY_VERIFY(rig.orchestrator->watchedFolder().has_value());
        QVERIFY(rig.lastWatch()->running);

        if (fromAnotherLaunch)
            process.quit();
        else
            rig.tray.choose(QStringLiteral("quit"));
        QTRY_COMPARE(rig.exits, QList<int>{0});
        QCOMPARE(watchRunningAtExit, QList<bool>{false});
    }
};

QTEST_MAIN(TestStartUpOrder)
#include "tst_start_up_order.moc"
