// Screenshots of every screen state, in both languages and both themes, for
// people to look at: saved into the build folder with one contact sheet.
// Nothing here compares pixels; the test only checks that each picture was made.

#include "support/test_support.h"
#include "theme/app_theme.h"
#include "ui/control_panel.h"
#include "ui/pairing_window.h"
#include "ui_rig.h"

#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QStandardPaths>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

namespace {

// One screenshot variant: a language code and a theme. name() gives the suffix used in row names,
// file names and captions, such as en-dark or de-light.
struct Variant {
    QString language;
    bool dark;
    QString name() const { return language + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")); }
};
// English and German, each in light and dark; this order fixes both the data rows and the contact
// sheet's columns.
const QList<Variant> kVariants{{"en", false}, {"en", true}, {"de", false}, {"de", true}};

QString outputFolder() {
    // An unset or empty KN_SCREENSHOT_DIR falls back to a screenshots folder beside the test
    // executable.
    const QString configured = qEnvironmentVariable("KN_SCREENSHOT_DIR");
    return configured.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots")
                                : configured;
}

// The window with any open dialog drawn over it on the theme's scrim.
QPixmap grabWindow(QWidget& window) {
    // Pending layout and paint events are flushed first so the grab shows the latest state.
    QCoreApplication::processEvents();
    QPixmap picture = window.grab();
    // A dialog is its own top-level window, so the window's grab leaves it out; it is grabbed
    // separately and drawn centred over a scrim covering the whole picture. An 880 by 600 window
    // with a 400 by 200 dialog puts the box at (240, 200). Only the first QDialog child found is
    // drawn.
    if (auto* dialog = window.findChild<QDialog*>(); dialog && dialog->isVisible()) {
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), KnColorsContext::c().scrim);
        const QPixmap box = dialog->grab();
        painter.drawPixmap((picture.width() - box.width()) / 2, (picture.height() - box.height()) / 2, box);
    }
    return picture;
}

} // namespace

class TestScreenshots : public QObject {
    Q_OBJECT

    // state name -> variant name -> picture
    QMap<QString, QMap<QString, QPixmap>> m_shots;
    // States in the order first kept; the map sorts its keys, so this list gives the contact sheet
    // its row order instead.
    QStringList m_order;

    // QVERIFY returns from this helper on failure, so a null picture is neither stored nor saved.
    // A repeated state and variant replaces the earlier picture, and files are named
    // state-variant, e.g. pairing-idle-en-dark.png.
    void keep(const QString& state, const Variant& variant, const QPixmap& picture) {
        QVERIFY(!picture.isNull());
        if (!m_order.contains(state))
            m_order << state;
        m_shots[state][variant.name()] = picture;
        QVERIFY(
            picture.save(QDir(outputFolder()).filePath(state + QLatin1Char('-') + variant.name() + ".png")));
    }

    // Language and theme are set before start so the first screens are built in the variant, then
    // applyNow applies the theme before the first grab.
    static void startIn(UiRig& rig, const Variant& variant) {
        rig.preferences.values.insert(LanguagePreference::kPreferenceKey, variant.language);
        rig.scheme.setDark(variant.dark);
        rig.start();
        rig.app->theme().applyNow();
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // mkpath also succeeds when the folder already exists; a failure here ends the run before
        // any picture is taken.
        QVERIFY(QDir().mkpath(outputFolder()));
    }

    // One row per variant, named by it and carrying its index into kVariants; the other tests
    // reuse this table.
    void pairingWindow_data() {
        QTest::addColumn<int>("variant");
        for (int i = 0; i < kVariants.size(); ++i)
            QTest::newRow(qPrintable(kVariants[i].name())) << i;
    }
    void pairingWindow() {
        QFETCH(int, variant);
        const Variant v = kVariants[variant];
        UiRig rig(300ms);
        startIn(rig, v);
        rig.publish(AuthState::unpaired);
        // Each keep grabs right after the preceding input, so the series shows the idle field, a
        // part-typed code, and the result of submitting only four digits.
        keep("pairing-idle", v, grabWindow(rig.window));

        auto* field = rig.find<QLineEdit>("codeField");
        QTest::keyClicks(field, QStringLiteral("4829"));
        keep("pairing-typing", v, grabWindow(rig.window));
        QTest::keyClick(field, Qt::Key_Return);
        keep("pairing-code-hint", v, grabWindow(rig.window));

        // Each entry pairs a state name with the reply the backend gives the next redeem call;
        // hang() keeps that call pending until released.
        const QList<QPair<QString, ScriptedReply>> failures{
            {"pairing-invalid-code", ScriptedReply::withStatus(401, "{\"error\":\"invalid_code\"}")},
            {"pairing-rate-limited", ScriptedReply::withStatus(429)},
            {"pairing-network", ScriptedReply::hang()},
            {"pairing-unexpected", ScriptedReply::withStatus(500)},
        };
        for (const auto& [state, reply] : failures) {
            // Scripted per entry, then the field is cleared and refilled so every submission is a
            // full six-digit code.
            rig.backend.script(BackendCall::redeemPairingCode, reply);
            field->clear();
            QTest::keyClicks(field, QStringLiteral("482913"));
            QTest::keyClick(field, Qt::Key_Return);
            // The grab waits for the submission to end so the failure's message is on screen.
            QTRY_VERIFY(!rig.app->pairingWindow()->isSubmitting());
            keep(state, v, grabWindow(rig.window));
            // Releasing held calls after the grab keeps a hanging reply from staying pending into
            // the next entry.
            rig.backend.releaseHeld();
        }

        rig.backend.script(BackendCall::redeemPairingCode, ScriptedReply::hang());
        // The field still holds the six digits, so Return submits again, and the hung reply holds
        // the window in its submitting state for the grab.
        QTest::keyClick(field, Qt::Key_Return);
        keep("pairing-submitting", v, grabWindow(rig.window));
        rig.backend.releaseHeld();
        // After the release the pairing window may be gone entirely, so a null window also ends
        // the wait.
        QTRY_VERIFY(!rig.app->pairingWindow() || !rig.app->pairingWindow()->isSubmitting());

        rig.publish(AuthState::revoked);
        rig.publish(AuthState::revoked);
        keep("pairing-revoked", v, grabWindow(rig.window));
        // The check that follows a revocation: the banner stays until the next pairing.
        rig.publish(AuthState::unpaired);
        keep("pairing-revoked-then-checked", v, grabWindow(rig.window));
    }

    // The keyring refused the new session: paired for this run, and told why.
    void pairingNotStored_data() { pairingWindow_data(); }
    void pairingNotStored() {
        QFETCH(int, variant);
        const Variant v = kVariants[variant];
        UiRig rig;
        rig.secure.failWrites = true;
        startIn(rig, v);
        rig.publish(AuthState::unpaired);
        // The backend accepts this code for user-1, so redeeming succeeds and only storing the
        // session fails.
        rig.backend.addPairingCode(QStringLiteral("482913"), QStringLiteral("user-1"));
        auto* field = rig.find<QLineEdit>("codeField");
        QTest::keyClicks(field, QStringLiteral("482913"));
        QTest::keyClick(field, Qt::Key_Return);
        // Waits for the panel and a non-empty message, then for a fitted height, so the grab shows
        // the message at the panel's final size.
        QTRY_VERIFY(rig.app->controlPanel() && !rig.app->messageArea()->currentText().isEmpty());
        QTRY_VERIFY(rig.app->controlPanel()->lastAppliedHeight() > 0);
        QTest::qWait(50);
        keep("panel-session-not-stored", v, grabWindow(rig.window));
    }

    // The tray's menu with its disabled status line and a hovered entry.
    void trayMenu_data() { pairingWindow_data(); }
    void trayMenu() {
        QFETCH(int, variant);
        const Variant v = kVariants[variant];
        UiRig rig;
        startIn(rig, v);
        // The menu is built here from the localized texts rather than taken from the tray, so its
        // entries follow the variant's language.
        const AppLocalizations& t = rig.app->texts();
        QMenu menu;
        // The status line is disabled as a label, and the site entry is given a host name to show.
        menu.addAction(t.trayStatusRevoked())->setEnabled(false);
        menu.addSeparator();
        QAction* open = menu.addAction(t.trayMenuOpenPanel());
        menu.addAction(t.trayMenuRePair());
        menu.addSeparator();
        menu.addAction(t.trayMenuOpenSite(QStringLiteral("kerbnote.app")));
        menu.addSeparator();
        menu.addAction(t.trayMenuQuit());
        // popup returns before the menu is mapped; waiting for exposure makes highlighting and
        // grabbing act on a shown menu.
        menu.popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // Making the open-panel entry the active action draws it as hovered.
        menu.setActiveAction(open);
        QTest::qWait(50);
        // The menu is a separate popup window, so it is grabbed directly rather than through
        // grabWindow.
        keep("tray-menu", v, menu.grab());
        menu.close();
    }

    void controlPanel_data() { pairingWindow_data(); }
    void controlPanel() {
        QFETCH(int, variant);
        const Variant v = kVariants[variant];
        UiRig rig;
        startIn(rig, v);
        rig.publish(AuthState::paired);
        // A positive applied height means the window has been fitted, so the first grab is not at
        // an unfitted size.
        QTRY_VERIFY(rig.app->controlPanel()->lastAppliedHeight() > 0);
        keep("panel-status", v, grabWindow(rig.window));
        // The keyboard on a button: its focus ring.
        auto* scanNow = rig.find<QPushButton>("scanNowButton");
        QVERIFY(scanNow);
        // The tab focus reason makes the button draw its keyboard focus ring.
        scanNow->setFocus(Qt::TabFocusReason);
        QTest::qWait(20);
        keep("panel-keyboard-focus", v, grabWindow(rig.window));
        // Focus is cleared so later grabs show no ring.
        scanNow->clearFocus();

        QTest::mouseClick(rig.find("tabSettings"), Qt::LeftButton);
        QTest::qWait(250); // the switcher's slide
        keep("panel-settings", v, grabWindow(rig.window));
        QTest::mouseClick(rig.find("tabStatus"), Qt::LeftButton);

        // A manifest with only a version; once the notice is visible, 250 ms lets its layout
        // settle.
        rig.backend.setManifest("{\"latest\":\"1.0.8\"}");
        runSync(rig.updates().checkNow());
        QTRY_VERIFY(rig.find("updateNotice")->isVisible());
        QTest::qWait(250);
        keep("panel-update-banner", v, grabWindow(rig.window));

        rig.orchestrator.requestRePair();
        // The dialog is found by name, and 50 ms more lets it paint before the grab.
        QTRY_VERIFY(rig.window.findChild<QDialog*>(QStringLiteral("rePairDialog")));
        QTest::qWait(50);
        keep("panel-re-pair-dialog", v, grabWindow(rig.window));
    }

    // --- Status tab states

    // The status header's rows, the last scan's summaries and breakdowns, the detection
    // failures and the activity feed, each on a running control panel.
    void statusTab_data() { pairingWindow_data(); }
    void statusTab() {
        QFETCH(int, variant);
        const Variant v = kVariants[variant];
        UiRig rig;
        startIn(rig, v);
        rig.publish(AuthState::paired);
        QTRY_VERIFY(rig.app->controlPanel());
        // Records the render count, pushes the state, and waits for a newer render, so each grab
        // shows the state just set rather than the previous one.
        const auto shoot = [&](const QString& state, const PanelState& panel) {
            const int before = rig.app->controlPanel()->renderCount();
            rig.orchestrator.set(panel);
            QTRY_VERIFY(rig.app->controlPanel()->renderCount() > before);
            QTest::qWait(30); // the window's fitted height
            keep(state, v, grabWindow(rig.window));
        };
        const QDateTime finished(QDate(2025, 12, 13), QTime(23, 46));
        // Every report shares one finish time, so the summaries differ only in their counts.
        const auto report = [&](qint64 total, qint64 synced, qint64 queued, QMap<SkipReason, qint64> skips) {
            return ScanReport{finished, total, synced, queued, std::move(skips)};
        };
        // Shots copy base and edit a few fields; from caught-up to none-uploaded they edit one
        // running copy, so a field not set again, such as the queue depth of 0 for none-uploaded,
        // carries over from the shot before.
        const PanelState base = rig.orchestrator.panel;

        PanelState state = base;
        state.watchedFolder.reset();
        shoot("status-folder-missing", state);
        state = base;
        state.lastScanReport = report(12, 12, 0, {});
        state.isScanning = true;
        state.scanProgress = ScanProgress{5, 12};
        shoot("status-scanning", state);
        state = base;
        state.authState = AuthState::offline;
        state.queueDepth = 3;
        state.lastScanReport = report(12, 4, 3, {{SkipReason::alreadySynced, 5}});
        shoot("status-offline", state);
        shoot("status-watching", base);
        state = base;
        state.lastScanReport =
            report(12, 0, 0, {{SkipReason::alreadySynced, 10}, {SkipReason::nonMultiplayer, 2}});
        shoot("status-caught-up", state);
        state.lastScanReport = report(7, 1, 2, {{SkipReason::nonMultiplayer, 4}});
        state.queueDepth = 2;
        shoot("status-partial", state);
        state.lastScanReport = report(12, 12, 0, {});
        state.queueDepth = 0;
        shoot("status-complete", state);
        // Gives each skip reason its own count, 1, 2, 3 and so on, so all reasons appear in one
        // report and can be told apart.
        QMap<SkipReason, qint64> every;
        for (int i = 0; i < int(kSkipReasons.size()); ++i)
            every.insert(kSkipReasons[i], i + 1);
        state.lastScanReport = report(36, 0, 0, every);
        shoot("status-none-uploaded", state);

        state = base;
        state.lastScanReport = report(12, 12, 0, {});
        // Each driver failure is shot on the same state with a complete report, its name forming
        // the suffix, e.g. status-driver-missing.
        for (const auto& [name, failure] :
             QList<QPair<QString, LmuPlayerFailure>>{{"missing", LmuPlayerFailure::settingsFileMissing},
                                                     {"unreadable", LmuPlayerFailure::settingsFileMalformed},
                                                     {"no-name", LmuPlayerFailure::settingsFileNoName}}) {
            state.playerFailure = failure;
            shoot("status-driver-" + name, state);
        }

        // The feed: mixed outcomes, then fifty events with a long file name at the top.
        state = base;
        state.lastScanReport = report(12, 12, 0, {});
        // Eight outcomes cycled by i % 8, so event 9 gets the second outcome again.
        const QList<SyncOutcome> outcomes{SyncedOutcome{QStringLiteral("Spa-Francorchamps"), 3},
                                          SyncedOutcome{QStringLiteral("Monza"), std::nullopt},
                                          SyncedOutcome{},
                                          QueuedOutcome{},
                                          SkippedOutcome{SkipReason::nonMultiplayer, {}},
                                          SkippedOutcome{SkipReason::driverNameMismatch, {}},
                                          SkippedOutcome{SkipReason::parseError, {}},
                                          SkippedOutcome{SkipReason::alreadySynced, {}}};
        // Events step back 1500 seconds each from the rig's clock, newest first; the first has a
        // long file name, the others a two-digit number, 7 becoming 07.
        for (int i = 0; i < 50; ++i)
            rig.orchestrator.activity << ActivityEvent{
                rig.now.addSecs(-i * 1500),
                i == 0
                    ? QStringLiteral("2025_12_13_23_46_12-Circuit_de_la_Sarthe_24h_Multiplayer_Race_R1.xml")
                    : QStringLiteral("2025_12_13_%1-R1.xml").arg(i, 2, 10, QLatin1Char('0')),
                outcomes[i % outcomes.size()]};
        shoot("status-activity-full", state);
        // The feed comes from the orchestrator's activity, so clearing it and pushing the same
        // state again renders an empty feed.
        rig.orchestrator.activity.clear();
        shoot("status-activity-empty", state);
    }

    void updateBanner_data() { pairingWindow_data(); }
    void updateBanner() {
        QFETCH(int, variant);
        const Variant v = kVariants[variant];
        UiRig rig;
        startIn(rig, v);
        rig.publish(AuthState::paired);
        // This manifest also carries a release notes link, and the test waits for its button to
        // appear.
        rig.backend.setManifest("{\"latest\":\"1.0.8\",\"download_url\":\"https://kerbnote.app/setup.exe\","
                                "\"release_notes_url\":\"https://kerbnote.app/notes\"}");
        runSync(rig.updates().checkNow());
        // find returns null until the button exists, so existence is checked before visibility.
        QTRY_VERIFY(rig.find("updateReleaseNotesButton") &&
                    rig.find("updateReleaseNotesButton")->isVisible());
        QTest::qWait(50);
        keep("status-update-banner", v, grabWindow(rig.window));
    }

    // A store-managed install shows the one-line notice instead of the banner.
    void storeManagedLine_data() { pairingWindow_data(); }
    void storeManagedLine() {
        QFETCH(int, variant);
        const Variant v = kVariants[variant];
        UiRig rig;
        startIn(rig, v);
        rig.backend.setManifest("{\"latest\":\"1.0.8\"}");
        runSync(rig.updates().checkNow());
        // Built by hand with isMsix set and given the variant's texts directly, then made the
        // current page of the app's root stack so grabWindow captures it.
        auto* panel = new ControlPanel(PanelContext{.source = rig.orchestrator,
                                                    .updateChecker = rig.updates(),
                                                    .languagePreference = rig.language(),
                                                    .displayedLanguage = [&] { return v.language; },
                                                    .isMsix = true},
                                       &rig.window, rig.windowManager, {});
        panel->applyTexts(lookupAppLocalizations(v.language));
        auto* stack = rig.window.findChild<QStackedWidget*>(QStringLiteral("appRoot"));
        stack->addWidget(panel);
        stack->setCurrentWidget(panel);
        QTRY_VERIFY(panel->lastAppliedHeight() > 0);
        keep("panel-store-update-line", v, grabWindow(rig.window));
    }

    // --- Settings tab states

    void settingsTab_data() { pairingWindow_data(); }
    void settingsTab() {
        QFETCH(int, variant);
        const Variant v = kVariants[variant];
        UiRig rig;
        startIn(rig, v);
        rig.publish(AuthState::paired);
        QTRY_VERIFY(rig.app->controlPanel());
        auto* stack = rig.window.findChild<QStackedWidget*>(QStringLiteral("appRoot"));
        QVERIFY(stack);

        // A fresh panel on `channel` (the launch state is read once per panel), on its Settings tab.
        ControlPanel* panel = nullptr;
        // Each call retires the previous panel with deleteLater, so it is destroyed only once
        // control returns to the event loop, and builds a fresh one wired to the given channel,
        // the URL launcher and the app's message area.
        const auto openPanel = [&](StartupChannel* channel) {
            if (panel)
                panel->deleteLater();
            panel = new ControlPanel(PanelContext{.source = rig.orchestrator,
                                                  .updateChecker = rig.updates(),
                                                  .languagePreference = rig.language(),
                                                  .displayedLanguage = [&] { return v.language; },
                                                  .urlLauncher = &rig.urls,
                                                  .messages = rig.app->messageArea(),
                                                  .startupChannel = channel},
                                     &rig.window, rig.windowManager, {});
            panel->applyTexts(lookupAppLocalizations(v.language));
            stack->addWidget(panel);
            stack->setCurrentWidget(panel);
            QTest::mouseClick(panel->findChild<QWidget*>(QStringLiteral("tabSettings")), Qt::LeftButton);
            emit rig.orchestrator.changed(); // the window fits the tab
            // 250 ms covers the tab switch and the refit before a grab.
            QTest::qWait(250);
        };
        const auto shoot = [&](const char* state) { keep(QLatin1String(state), v, grabWindow(rig.window)); };

        // The rig's channel answers with stateAnswer, so the answer is set before each panel is
        // built.
        rig.startup.stateAnswer = QStringLiteral("enabled");
        openPanel(&rig.startup);
        shoot("settings-linked-launch-enabled");

        // A not-linked copy of the orchestrator's state is pushed before the panel opens, and
        // linked is restored afterwards for the remaining shots.
        PanelState notLinked = rig.orchestrator.panel;
        notLinked.linked = false;
        rig.orchestrator.set(notLinked);
        rig.startup.stateAnswer = QStringLiteral("disabled");
        openPanel(&rig.startup);
        shoot("settings-not-linked-launch-disabled");
        PanelState linked = notLinked;
        linked.linked = true;
        rig.orchestrator.set(linked);

        // The native side that never answers: the launch state is loading.
        struct SilentChannel final : StartupChannel {
            Gate gate;
            // Starts closed, so every invokeMethod waits at the gate until it opens.
            SilentChannel() { gate.closed = true; }
            QCoro::Task<std::optional<QString>> invokeMethod(QString, QVariantMap) override {
                co_await gate.pass();
                co_return std::nullopt;
            }
        } silent;
        openPanel(&silent);
        shoot("settings-launch-loading");

        rig.startup.stateAnswer = QStringLiteral("locked_disabled");
        openPanel(&rig.startup);
        shoot("settings-launch-locked");

        // With no channel at all, the panel shows launch at startup as unsupported.
        openPanel(nullptr);
        shoot("settings-launch-unsupported");

        QTest::mouseClick(panel->findChild<QWidget*>(QStringLiteral("rePairButton")), Qt::LeftButton);
        QTRY_VERIFY(rig.window.findChild<QDialog*>(QStringLiteral("settingsRePairDialog")));
        QTest::qWait(50);
        shoot("settings-re-pair-dialog");
        QTest::keyClick(rig.window.findChild<QDialog*>(QStringLiteral("settingsRePairDialog")),
                        Qt::Key_Escape);
        QTRY_VERIFY(!rig.window.findChild<QDialog*>(QStringLiteral("settingsRePairDialog")));

        QTest::mouseClick(panel->findChild<QWidget*>(QStringLiteral("eraseButton")), Qt::LeftButton);
        auto* dialog = rig.window.findChild<QDialog*>(QStringLiteral("eraseConfirmDialog"));
        QVERIFY(dialog && QTest::qWaitForWindowExposed(dialog));
        // The field is filled with DELETE before the grab, so the dialog is shown completed.
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("eraseConfirmField")), "DELETE");
        shoot("settings-erase-dialog");

        // Closing the orchestrator's gate keeps the erase pending after confirming, so the panel
        // can be grabbed mid-erase.
        rig.orchestrator.gate.closed = true;
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("eraseConfirmButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(!rig.window.findChild<QDialog*>(QStringLiteral("eraseConfirmDialog")));
        QTest::qWait(100);
        shoot("settings-erasing");
        // The answer is set before the gate opens, so the waiting erase returns these counts, and
        // the next wait looks for the resulting message.
        rig.orchestrator.eraseAnswer = CompanionDataWipe{.companionSessions = 1, .journalEntries = 12};
        rig.orchestrator.gate.open();
        QTRY_VERIFY(!rig.app->messageArea()->currentText().isEmpty());
        QTest::qWait(50);
        shoot("settings-erased-message");
        // Opening the silent channel's gate lets its waiting task finish before the channel goes
        // out of scope.
        silent.gate.open();
    }

    // QTest runs slots in declaration order, so this runs last and finds every earlier picture;
    // run on its own it has none and fails.
    void contactSheet() {
        QVERIFY(!m_order.isEmpty());
        const int columns = kVariants.size();
        const QSize cell(440, 320);
        const int caption = 28;
        const int gap = 16;
        // Four columns of 440 + 16 plus a leading 16 make the sheet 1840 wide, and each row takes
        // 320 + 28 + 16 = 364.
        QImage sheet(columns * (cell.width() + gap) + gap,
                     m_order.size() * (cell.height() + caption + gap) + gap, QImage::Format_RGB32);
        sheet.fill(QColor(0x2A, 0x2D, 0x33));
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        for (int row = 0; row < m_order.size(); ++row) {
            for (int column = 0; column < columns; ++column) {
                const Variant& v = kVariants[column];
                // value returns a null pixmap for a variant with no picture, leaving only the
                // caption in that cell.
                const QPixmap shot = m_shots[m_order[row]].value(v.name());
                // Cell origin: column 1, row 2 starts at (16 + 456, 16 + 728) = (472, 744).
                const QPoint at(gap + column * (cell.width() + gap),
                                gap + row * (cell.height() + caption + gap));
                painter.drawText(QRect(at, QSize(cell.width(), caption)), Qt::AlignLeft | Qt::AlignVCenter,
                                 m_order[row] + QStringLiteral(" · ") + v.name());
                if (shot.isNull())
                    continue;
                // The aspect ratio is kept, so a picture fills its cell along one side only.
                const QPixmap scaled = shot.scaled(cell, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                painter.drawPixmap(at + QPoint(0, caption), scaled);
            }
        }
        // Painting is ended before saving so the image is complete and the painter no longer uses
        // it.
        painter.end();
        const QString path = QDir(outputFolder()).filePath(QStringLiteral("contact-sheet.png"));
        QVERIFY(sheet.save(path));
        qInfo("contact sheet: %s", qPrintable(path));
    }
};

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
