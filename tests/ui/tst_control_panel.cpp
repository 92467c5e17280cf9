/*
 * Drives the control panel through a test rig and checks how its window behaves. The areas covered
 * are the auto-fit height arithmetic and its apply threshold, the window following the body,
 * session checks that track minimize, restore, tray hide and activation, coalesced renders, the
 * re-pair dialog, tabs, the update notice, and the adapter from an orchestrator-like object to a
 * panel source. FrameRig opens each panel with a short check period so timer ticks fit inside a
 * test. FramedWindowManager reports a frame around the view and records every size the panel sets.
 * The dialog helpers find re-pair dialogs by object name and look only at visible ones.
 */
#include "support/test_support.h"
#include "ui/auto_fit.h"
#include "ui/control_panel.h"
#include "ui/message_area.h"
#include "ui_rig.h"

#include <QDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QWindowStateChangeEvent>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

namespace {

// A window manager that reports a window frame around the view and records sizes set.
class FramedWindowManager final : public WindowManager {
public:
    // The frame is the height the window adds around the view; size() and setSize() both account
    // for it, so the window and view heights always differ by exactly this amount.
    explicit FramedWindowManager(QWidget* view, int frame) : m_view(view), m_frame(frame) {}
    // Every size the panel asks for, in order; tests count the entries to see whether a fit was
    // applied again.
    QList<QSize> sizesSet;
    void prepare(const WindowOptions&, std::function<void()>) override {}
    void setResizable(bool) override {}
    void setSkipTaskbar(bool) override {}
    void show() override {}
    void hide() override {}
    void focus() override {}
    bool isVisible() const override { return m_view->isVisible(); }
    // Width is fixed at 880 and height is the view plus the frame, so a 560-pixel view with a
    // 40-pixel frame reports 600.
    QSize size() const override { return {880, m_view->height() + m_frame}; }
    // Records the request, then shrinks the view by the frame: setSize(880, 600) with frame 40
    // leaves the view 560 tall, which is what the panel measures next.
    void setSize(const QSize& size) override {
        sizesSet << size;
        m_view->resize(size.width(), size.height() - m_frame);
    }

private:
    QWidget* m_view;
    int m_frame;
};

// The frame's tests: a short session check period.
struct FrameRig : PanelRig {
    // The 80 ms period replaces the production check interval so several ticks happen within a
    // short QTRY wait; isMsix selects the store-managed form of the update notice.
    void open(bool isMsix = false, bool visible = true, WindowManager* manager = nullptr) {
        openPanel({.isMsix = isMsix, .visible = visible, .manager = manager, .validationInterval = 80ms});
    }
    // Serves a manifest with a newer version and a download link, then runs the update check to
    // completion so the panel has an update to show.
    void offerUpdate() {
        backend.setManifest("{\"latest\":\"1.0.8\",\"download_url\":\"https://x.example/setup.exe\"}");
        runSync(updates().checkNow());
    }
};

// The one dialog on screen, ready for input.
QDialog* openDialog(QWidget& window) {
    // Returns null both when no re-pair dialog is visible and when two are, so a duplicate never
    // passes as the one dialog.
    QDialog* found = nullptr;
    for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("rePairDialog"))) {
        if (dialog->isVisible()) {
            if (found)
                return nullptr; // two at once
            found = dialog;
        }
    }
    // A visible dialog may not be mapped yet; waiting for exposure lets key and mouse events reach
    // it.
    if (found && !QTest::qWaitForWindowExposed(found))
        return nullptr;
    return found;
}

// Counts visible re-pair dialogs only; hidden ones still kept as children do not count, and each
// bool adds 0 or 1.
int openDialogs(QWidget& window) {
    int count = 0;
    for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("rePairDialog")))
        count += dialog->isVisible();
    return count;
}

// The members of the orchestrator that the frame uses, as the orchestrator declares them.
class OrchestratorLike : public QObject {
    Q_OBJECT
public:
    // Each getter returns a fixed value that orchestratorAdapter looks for in the converted
    // PanelState.
    explicit OrchestratorLike(AuthManager& auth) : m_auth(auth) {}
    AuthManager& authManager() const { return m_auth; }
    std::optional<QString> watchedFolder() const { return QStringLiteral("/games/Results"); }
    AuthState authState() const { return AuthState::offline; }
    std::optional<ScanProgress> scanProgress() const { return ScanProgress{3, 9}; }
    std::optional<ScanReport> lastScanReport() const { return std::nullopt; }
    std::optional<LmuPlayerFailure> playerFailure() const { return LmuPlayerFailure::settingsFileNoName; }
    qint64 queueDepth() const { return 2; }
    bool isScanning() const { return true; }
    std::optional<QString> linkedUserId() const { return QStringLiteral("user-1"); }
    QList<ActivityEvent> recentActivity() const { return {}; }
    QCoro::Task<std::optional<ScanReport>> scanNow() { co_return std::nullopt; }
    QCoro::Task<qint64> retryQueueNow() { co_return 0; }
    QCoro::Task<bool> pickLmuFolder(ControlPanelSource::ConfirmSuspicious) { co_return false; }
    QCoro::Task<> refreshSessionStatus() { co_return; }
    QCoro::Task<CompanionDataWipe> eraseAllCompanionData() { co_return CompanionDataWipe{}; }
    // pending, confirms and cancels are public so the test can set the first and read the counters
    // to see which call the adapter forwarded.
    bool rePairConfirmationPending() const { return pending; }
    QCoro::Task<> confirmRePair() {
        ++confirms;
        co_return;
    }
    void cancelRePairConfirmation() { ++cancels; }
    bool pending = true;
    int confirms = 0;
    int cancels = 0;
signals:
    void changed();

private:
    AuthManager& m_auth;
};

} // namespace

class TestControlPanel : public QObject {
    Q_OBJECT
private slots:
    // Qt's test mode points QStandardPaths at test locations, so anything the panel writes stays
    // out of the user's real folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each row expects the body plus the frame (window minus view, here 40), held between 320 and
    // 1400: 900 + 40 = 940 fits, 200 + 40 = 240 rises to 320, 2000 + 40 falls to 1400, and 1360 +
    // 40 lands on 1400 exactly.
    void fitArithmetic_data() {
        QTest::addColumn<double>("body");
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("view");
        QTest::addColumn<double>("desired");
        QTest::newRow("fits") << 900.0 << 600.0 << 560.0 << 940.0;
        QTest::newRow("short content: minimum") << 200.0 << 600.0 << 560.0 << 320.0;
        QTest::newRow("tall content: maximum") << 2000.0 << 600.0 << 560.0 << 1400.0;
        QTest::newRow("exactly the maximum") << 1360.0 << 600.0 << 560.0 << 1400.0;
    }
    void fitArithmetic() {
        QFETCH(double, body);
        QFETCH(double, window);
        QFETCH(double, view);
        QFETCH(double, desired);
        QCOMPARE(AutoFit::desiredHeight(body, window, view), desired);
    }
    // A new height is applied only when it differs from the last by at least 1.0: 500.9 and 499.1
    // against 500 are skipped, 501 and 499 are applied, and the first computation against 0
    // applies.
    void fitThreshold_data() {
        QTest::addColumn<double>("desired");
        QTest::addColumn<double>("last");
        QTest::addColumn<bool>("apply");
        QTest::newRow("first computation") << 320.0 << 0.0 << true;
        QTest::newRow("0.9 higher") << 500.9 << 500.0 << false;
        QTest::newRow("0.9 lower") << 499.1 << 500.0 << false;
        QTest::newRow("1.0 higher") << 501.0 << 500.0 << true;
        QTest::newRow("1.0 lower") << 499.0 << 500.0 << true;
    }
    void fitThreshold() {
        QFETCH(double, desired);
        QFETCH(double, last);
        QFETCH(bool, apply);
        QCOMPARE(AutoFit::shouldApply(desired, last), apply);
    }

    // The window takes the body's height plus its frame, once; an unchanged body sets nothing again.
    void windowFollowsTheBody() {
        FrameRig rig;
        FramedWindowManager framed(&rig.window, 40);
        rig.open(false, true, &framed);
        // One size is expected after opening, the initial fit, and not one per render.
        QTRY_COMPARE(framed.sizesSet.size(), 1);
        const QSize first = framed.sizesSet.first();
        QCOMPARE(first.width(), 880);
        QVERIFY(first.height() >= 320 && first.height() <= 1400);
        // The whole body in view: nothing to scroll, nothing spare.
        auto* scroll = rig.panel->findChild<QScrollArea*>(QStringLiteral("panelScroll"));
        // The view is the window height minus the 40-pixel frame, and a zero scroll range shows
        // the body fits without scrolling.
        QTRY_COMPARE(scroll->viewport()->height(), first.height() - 40);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        QCOMPARE(rig.find("panelBody")->height(), scroll->viewport()->height());

        // A notification that leaves the body height unchanged must not set a second size; 20 ms
        // lets any queued render run first.
        emit rig.orchestrator.changed();
        QTest::qWait(20);
        QCOMPARE(framed.sizesSet.size(), 1);

        // An update notice makes the body taller: the window grows by as much.
        rig.offerUpdate();
        QTRY_COMPARE(framed.sizesSet.size(), 2);
        QVERIFY(framed.sizesSet.last().height() > first.height());
    }

    void validationFollowsWindowEvents() {
        FrameRig rig;
        rig.open();
        // One check runs as soon as the panel opens, before any tick.
        QCOMPARE(rig.orchestrator.validations, 1); // at start
        QVERIFY(rig.panel->isValidationTimerRunning());
        // With the 80 ms period, a third check arrives within QTRY's default wait.
        QTRY_VERIFY(rig.orchestrator.validations >= 3); // the period ticks

        // Minimizing stops the timer synchronously; 200 ms spans two periods, so a leftover tick
        // would change the count.
        rig.window.setWindowState(Qt::WindowMinimized);
        QVERIFY(!rig.panel->isValidationTimerRunning());
        int before = rig.orchestrator.validations;
        QTest::qWait(200);
        QCOMPARE(rig.orchestrator.validations, before);

        rig.window.setWindowState(Qt::WindowNoState); // restored: at once, and the period again
        QCOMPARE(rig.orchestrator.validations, before + 1);
        QVERIFY(rig.panel->isValidationTimerRunning());

        rig.window.close(); // hidden to the tray
        QVERIFY(!rig.panel->isValidationTimerRunning());
        before = rig.orchestrator.validations;
        // Showing again and activating runs one check at once, yet the timer stays stopped on this
        // path, unlike a restore from minimized.
        rig.windowManager.show();
        QEvent activate(QEvent::WindowActivate); // shown from the tray: focus
        QCoreApplication::sendEvent(&rig.window, &activate);
        QCOMPARE(rig.orchestrator.validations, before + 1);
        QVERIFY(!rig.panel->isValidationTimerRunning());
        // The production period is 900 seconds; the rig's 80 ms applies only to panels it opens.
        QCOMPARE(ControlPanel::kValidationInterval, 900s);
    }

    void hiddenAtStartRunsNoTimer() {
        FrameRig rig;
        // Opened hidden, the opening check still runs once, but no periodic timer starts.
        rig.open(false, false);
        QCOMPARE(rig.orchestrator.validations, 1);
        QVERIFY(!rig.panel->isValidationTimerRunning());
        // Once the panel is destroyed, activating the window reaches no handler, so the count
        // stays at 1.
        rig.panel.reset(); // discarded: nothing more is asked
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&rig.window, &activate);
        QCOMPARE(rig.orchestrator.validations, 1);
    }

    // Bursts of notifications from both sources end in one render.
    void burstsRenderOnce() {
        FrameRig rig;
        rig.open();
        // Lets the opening render finish so the baseline excludes it.
        QTest::qWait(20);
        const int before = rig.panel->renderCount();
        for (int i = 0; i < 5; ++i)
            emit rig.orchestrator.changed();
        emit rig.updates().changed();
        // Six notifications from two sources cause no render synchronously; rendering is deferred
        // to the event loop.
        QCOMPARE(rig.panel->renderCount(), before);
        // A zero wait processes pending events once, which is enough for the single coalesced
        // render.
        QTest::qWait(0);
        QCOMPARE(rig.panel->renderCount(), before + 1);
    }

    void rePairConfirmation() {
        FrameRig rig;
        rig.open();
        // Two notifications in one frame while a re-pair is pending: one dialog.
        rig.orchestrator.pending = true;
        emit rig.orchestrator.changed();
        emit rig.orchestrator.changed();
        // The panel marks its dialog open at once, but the dialog itself appears only after the
        // event loop turns, as the next check shows.
        QVERIFY(rig.panel->rePairDialogOpen());
        QCOMPARE(openDialogs(rig.window), 0); // after the frame
        QTRY_COMPARE(openDialogs(rig.window), 1);
        // A later notification while the dialog shows must not add a second one.
        emit rig.orchestrator.changed();
        QTest::qWait(20);
        QCOMPARE(openDialogs(rig.window), 1);
        QDialog* dialog = openDialog(rig.window);
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("rePairDialogTitle"))->text(),
                 QStringLiteral("Re-pair this PC?"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("rePairDialogText"))->text(),
                 QStringLiteral("Syncing stops until paired again."));

        // Cancelling forwards one cancel and clears the panel's open flag; another notification
        // afterwards opens nothing.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("rePairCancelButton")),
                          Qt::LeftButton);
        QTRY_COMPARE(rig.orchestrator.cancels, 1);
        QVERIFY(!rig.panel->rePairDialogOpen());
        emit rig.orchestrator.changed();
        QTest::qWait(20);
        QCOMPARE(openDialogs(rig.window), 0);

        // Escape closes without a choice: a cancel as well.
        rig.orchestrator.requestRePair();
        QTRY_COMPARE(openDialogs(rig.window), 1);
        QTest::keyClick(openDialog(rig.window), Qt::Key_Escape);
        QTRY_COMPARE(rig.orchestrator.cancels, 2);

        // Enter takes the default, and for a destructive question that is Cancel.
        rig.orchestrator.requestRePair();
        QTRY_COMPARE(openDialogs(rig.window), 1);
        QTest::keyClick(openDialog(rig.window), Qt::Key_Return);
        QTRY_COMPARE(rig.orchestrator.cancels, 3);
        QCOMPARE(rig.orchestrator.confirms, 0);

        // Only the confirm button counts a confirm, and it leaves the cancel count at 3.
        rig.orchestrator.requestRePair();
        QTRY_COMPARE(openDialogs(rig.window), 1);
        auto* confirm =
            openDialog(rig.window)->findChild<QPushButton*>(QStringLiteral("rePairConfirmButton"));
        QCOMPARE(confirm->text(), QStringLiteral("Re-pair"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_COMPARE(rig.orchestrator.confirms, 1);
        QCOMPARE(rig.orchestrator.cancels, 3);
    }

    // A panel that goes away while its dialog is open answers nothing.
    void dialogEndsWithThePanel() {
        FrameRig rig;
        rig.open();
        rig.orchestrator.requestRePair();
        QTRY_COMPARE(openDialogs(rig.window), 1);
        // Destroying the panel closes its dialog without forwarding either answer.
        rig.panel.reset();
        QTest::qWait(20);
        QCOMPARE(openDialogs(rig.window), 0);
        QCOMPARE(rig.orchestrator.confirms + rig.orchestrator.cancels, 0);
    }

    void tabs() {
        FrameRig rig;
        rig.open();
        auto* status = rig.find("statusTab");
        auto* settings = rig.find("settingsTab");
        // Status is tab 0 and Settings tab 1; clicking the selected tab again keeps it selected
        // rather than toggling.
        QCOMPARE(rig.panel->selectedTab(), 0);
        QVERIFY(status->isVisible() && !settings->isVisible());
        QTest::mouseClick(rig.find("tabSettings"), Qt::LeftButton);
        QCOMPARE(rig.panel->selectedTab(), 1);
        QVERIFY(!status->isVisible() && settings->isVisible());
        QTest::mouseClick(rig.find("tabSettings"), Qt::LeftButton);
        QCOMPARE(rig.panel->selectedTab(), 1);
        // The area is as tall as the taller body at its width, whichever shows.
        auto* bodies = rig.find<QStackedWidget>("tabBodies");
        // Widgets whose height depends on width report it through heightForWidth; others fall back
        // to their size hint.
        const auto tallAt = [](QWidget* w, int width) {
            return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
        };
        const int width = bodies->width();
        QCOMPARE(tallAt(bodies, width), qMax(tallAt(status, width), tallAt(settings, width)));
        QCOMPARE(rig.text("versionFooter"), QStringLiteral("Version 1.0.7"));
    }

    void orchestratorAdapter() {
        UiRig rig;
        OrchestratorLike orchestrator(rig.auth());
        // The adapter takes the orchestrator as a template parameter, so OrchestratorLike only
        // needs members with matching names and signatures.
        OrchestratorPanelSource<OrchestratorLike> source(orchestrator);
        QSignalSpy changed(&source, &ControlPanelSource::changed);
        emit orchestrator.changed();
        // Each orchestrator notification becomes exactly one changed signal on the source.
        QCOMPARE(changed.count(), 1);
        const PanelState state = source.state();
        QCOMPARE(state.watchedFolder, QStringLiteral("/games/Results"));
        QVERIFY(state.authState == AuthState::offline);
        QCOMPARE(state.scanProgress->done, 3);
        QVERIFY(state.playerFailure == LmuPlayerFailure::settingsFileNoName);
        QCOMPARE(state.queueDepth, 2);
        // linked comes out true while linkedUserId returns a value.
        QVERIFY(state.isScanning && state.linked);
        QVERIFY(source.rePairConfirmationPending());
        // Each re-pair call is forwarded once: one confirm and one cancel reach the orchestrator.
        runSync(source.confirmRePair());
        source.cancelRePairConfirmation();
        QCOMPARE(orchestrator.confirms, 1);
        QCOMPARE(orchestrator.cancels, 1);
        source.validateSession(); // started, not awaited
        // The wait gives the started task an event loop turn while the orchestrator still exists.
        QTest::qWait(20);
    }

    void updateNotice_data() {
        QTest::addColumn<bool>("isMsix");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        // The side-loaded row expects a title and a body naming both versions; the store-managed
        // row expects an empty title and one body line.
        QTest::newRow("side-loaded: banner")
            << false << QStringLiteral("Update available \u2014 v1.0.8")
            << QStringLiteral(
                   "Currently on v1.0.7. Download the latest installer to update \u2014 settings and "
                   "pairing stay intact.");
        QTest::newRow("store-managed: one line")
            << true << QString()
            << QStringLiteral("Update v1.0.8 available \u2014 Microsoft Store will install it automatically. "
                              "Nothing to do.");
    }
    void updateNotice() {
        QFETCH(bool, isMsix);
        QFETCH(QString, title);
        QFETCH(QString, body);
        FrameRig rig;
        rig.open(isMsix);
        // The notice stays hidden until a check finds a newer version.
        QVERIFY(!rig.find("updateNotice")->isVisible());
        rig.offerUpdate();
        QTRY_VERIFY(rig.find("updateNotice")->isVisible());
        // Title and dismiss button show only for side-loaded installs, so the store-managed line
        // cannot be dismissed.
        QCOMPARE(rig.find("updateTitle")->isVisible(), !isMsix);
        QCOMPARE(rig.text("updateTitle"), title);
        QCOMPARE(rig.text("updateBody"), body);
        auto* dismiss = rig.find("updateDismissButton");
        QCOMPARE(dismiss->isVisible(), !isMsix);
        if (!isMsix) {
            // Dismissing hides the whole notice, not just the button.
            QTest::mouseClick(dismiss, Qt::LeftButton);
            QTRY_VERIFY(!rig.find("updateNotice")->isVisible());
        }
    }
};

QTEST_MAIN(TestControlPanel)
#include "tst_control_panel.moc"
