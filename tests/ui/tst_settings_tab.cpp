/*
 * Qt Test suite that drives the control panel's Settings tab against fakes and checks what the
 * user would see and what the fakes were asked to do. SettingsRig builds a panel on PanelRig's
 * fake orchestrator, startup channel and URL opener, records every message the MessageArea shows,
 * and selects the Settings tab. Each test then presses widgets found by object name and compares
 * texts, visibility and the counters the fakes keep. Gates on the fake orchestrator and on
 * HeldStartupChannel hold asynchronous answers, so a test can inspect the waiting state before
 * opening them. Two tests run the whole app through UiRig instead of a lone panel.
 */
#include "support/test_support.h"
#include "theme/app_theme.h"
#include "theme/kn_colors.h"
#include "ui/control_panel.h"
#include "ui/message_area.h"
#include "ui/settings_blocks.h"
#include "ui/toggle_switch.h"
#include "ui_rig.h"

#include <QAccessible>
#include <QDialog>
#include <QKeySequence>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

namespace {

// A native side whose answers wait at a gate, so the test sees the block while it waits.
class HeldStartupChannel final : public StartupChannel {
public:
    // While closed, every invokeMethod call is suspended in gate.pass(). Tests close it before an
    // action and call open() to release the held calls; waiting() is then read to count how many
    // calls are held.
    Gate gate;
    // Returned for "getState". The default "disabled" makes the switch start off.
    QString stateAnswer = QStringLiteral("disabled");
    // Returned for every method other than "getState", which covers the change the switch
    // requests.
    QString setAnswer = QStringLiteral("enabled");
    // Ignores the argument map, records no calls and has no error path. Tests that check the
    // sequence of calls use rig.startup instead of this channel.
    QCoro::Task<std::optional<QString>> invokeMethod(QString method, QVariantMap) override {
        co_await gate.pass();
        // Only the method name chooses the answer, so a request to switch on still gets setAnswer
        // back whatever it asked for.
        co_return method == QLatin1String("getState") ? stateAnswer : setAnswer;
    }
};

// A control panel on the fakes with the Settings tab selected.
struct SettingsRig : PanelRig {
    // Appended in arrival order by the connection made in open(). Tests compare the whole list, so
    // one stray or repeated message fails them.
    QList<QPair<QString, qint64>> shown; // every message that came on screen, with its duration

    // The message area is created and connected before openPanel, so no message raised while the
    // panel starts up can be missed. channel may be null, which is how the "no native side" row is
    // built.
    void open(StartupChannel* channel, const QString& language = QStringLiteral("en")) {
        messages = new MessageArea(&window);
        // The lambda captures the rig, and the MessageArea is a child of the rig's own window, so
        // the connection never outlives the list it fills.
        QObject::connect(messages, &MessageArea::messageShown, [this](const QString& text, qint64 ms) {
            shown.append({text, ms});
        });
        openPanel({.language = language, .startupChannel = channel});
        // A fixed size keeps the two-column geometry measured in sectionsInTwoColumns independent
        // of the default window size.
        window.resize(880, 700);
        // The tab is chosen with a real click. Waiting until the erase button is visible confirms
        // that the Settings page is the one on screen.
        QTest::mouseClick(find("tabSettings"), Qt::LeftButton);
        QTRY_VERIFY(find("eraseButton")->isVisible());
    }
    // Uses the rig's own startup fake, whose stateAnswer and setAnswer a test may set before this
    // call.
    void open() { open(&startup); }
    // Pushes the new language into the live panel without reopening it. Tests use this to tell
    // which widgets re-text themselves and which keep the language they were built in.
    void switchLanguage(const QString& code) {
        shownLanguage = code;
        panel->applyTexts(lookupAppLocalizations(code));
    }
    // Drops the durations, for tests that only care about wording and order.
    QStringList shownTexts() const {
        QStringList texts;
        for (const auto& [text, ms] : shown)
            texts << text;
        return texts;
    }
    // Returns the first visible child of type T with that object name, or nullptr. Hidden
    // leftovers are skipped; gone() is the stricter check that no such object exists at all.
    template <typename T = QDialog> T* dialog(const char* name) const {
        for (auto* candidate : window.findChildren<T*>(QLatin1String(name)))
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    }
    // Answered and dealt with: the dialog is gone, not only hidden.
    bool gone(const char* name) const { return window.findChildren<QDialog*>(QLatin1String(name)).isEmpty(); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    // The launch-at-sign-in switch, looked up again on each call.
    ToggleSwitch* toggle() const { return find<ToggleSwitch>("autostartSwitch"); }
    // Starts at (10,10) in window coordinates. If the dialog covers that point, it uses the
    // opposite corner instead, for example (870,690) in the 880×700 window. The click goes to the
    // window handle, and processEvents lets the dialog react before the caller checks.
    void clickOutside(QDialog* open) {
        // A point of the window far from the dialog.
        QPoint point(10, 10);
        // The dialog is a top-level window, so its geometry is compared with the point mapped to
        // screen coordinates.
        if (open->geometry().contains(window.mapToGlobal(point)))
            point = QPoint(window.width() - 10, window.height() - 10);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, point);
        QCoreApplication::processEvents();
    }
    // Opens the erase confirmation and types `word`.
    QDialog* openEraseDialog(const QString& word = {}) {
        QTest::mouseClick(button("eraseButton"), Qt::LeftButton);
        QDialog* open = dialog("eraseConfirmDialog");
        // Returns nullptr when no visible dialog appeared or it never got exposed. Callers check
        // the result with QVERIFY before using it.
        if (!open || !QTest::qWaitForWindowExposed(open))
            return nullptr;
        // An empty word types nothing, leaving the field as the dialog opened it.
        if (!word.isEmpty())
            QTest::keyClicks(open->findChild<QLineEdit*>(QStringLiteral("eraseConfirmField")), word);
        return open;
    }

private:
};

} // namespace

// Each private slot is one test case. QTest runs initTestCase first, and each _data function
// supplies rows for the slot of the same name through QFETCH.
class TestSettingsTab : public QObject {
    Q_OBJECT
private slots:
    // QStandardPaths test mode points standard locations at test directories, so the panel's files
    // stay out of the user's real ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // --- The switch

    void toggleSwitchIsACheckableButton() {
        // The switch is built alone on a plain host widget, which owns it and deletes it at the
        // end of the test.
        QWidget host;
        auto* toggle = new ToggleSwitch(&host);
        toggle->setAccessibleName(QStringLiteral("Launch when Windows starts"));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // clicked is emitted for user actions, so the spy counts only the mouse click and the
        // Space key press.
        QSignalSpy clicks(toggle, &QAbstractButton::clicked);

        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        // The thumb slides by animation, so the test waits until it reaches 1.0 instead of reading
        // it at once.
        QTRY_COMPARE(toggle->thumbPosition(), 1.0); // slid over to the on side
        toggle->setFocus();
        // Space toggles only the focused widget, which is why focus is set first.
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(clicks.size(), 2);

        // Screen readers see the switch as a checkbox that carries the accessible name set above.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::CheckBox);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Launch when Windows starts"));
        // Changing the state from code must not count as a click; the count checked next stays at
        // 2.
        toggle->setChecked(true);
        QVERIFY(accessible->state().checkable && accessible->state().checked);

        // Set by the program: no click, and the thumb follows.
        QCOMPARE(clicks.size(), 2);
        QTRY_COMPARE(toggle->thumbPosition(), 1.0);
        // A disabled switch ignores the mouse: the state and the click count both stay as they
        // were.
        toggle->setEnabled(false);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        QCOMPARE(clicks.size(), 2);
    }

    // --- Layout and texts

    void sectionsInTwoColumns_data() {
        // titles lists the section headings in layout order, and rePairButton gives the button's
        // expected text for each language.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("rePairButton");
        QTest::newRow("en") << "en"
                            << QStringList{"LINKED PHONE", "LANGUAGE", "LAUNCH AT SIGN-IN",
                                           "RE-PAIR WITH A DIFFERENT PHONE", "RESET & UNINSTALL"}
                            << "Re-pair…";
        // The tray's item reads "Neu koppeln…"; this button reads differently.
        QTest::newRow("de") << "de"
                            << QStringList{"VERBUNDENES HANDY", "SPRACHE", "BEIM ANMELDEN STARTEN",
                                           "MIT EINEM ANDEREN HANDY KOPPELN", "ZURÜCKSETZEN & DEINSTALLIEREN"}
                            << "Erneut koppeln…";
    }
    void sectionsInTwoColumns() {
        QFETCH(QString, language);
        QFETCH(QStringList, titles);
        QFETCH(QString, rePairButton);
        SettingsRig rig;
        rig.open(&rig.startup, language);
        QStringList shownTitles;
        // Headings are found by the shared object name "sectionTitle". The comparison relies on
        // findChildren returning them in the tab's child order.
        QList<QLabel*> labels =
            rig.find("settingsTab")->findChildren<QLabel*>(QStringLiteral("sectionTitle"));
        for (QLabel* label : labels)
            shownTitles << label->text();
        QCOMPARE(shownTitles, titles);
        QCOMPARE(rig.text("rePairButton"), rePairButton);
        // The accessible name has to match the visible button text.
        QCOMPARE(rig.button("rePairButton")->accessibleName(), rePairButton);
        // Checks the tray's own wording, to prove that the Settings button's text differs from it
        // in German while matching it in English.
        QCOMPARE(lookupAppLocalizations(language).trayMenuRePair(),
                 language == "de" ? QStringLiteral("Neu koppeln…") : QStringLiteral("Re-pair…"));

        // Left column: linked phone above language above launch; right column: re-pair above reset.
        auto at = [&](int i) { return labels[i]->mapTo(rig.find("settingsTab"), QPoint(0, 0)); };
        // The left-column headings share one x and stack downward in order.
        QVERIFY(at(0).x() == at(1).x() && at(1).x() == at(2).x());
        QVERIFY(at(0).y() < at(1).y() && at(1).y() < at(2).y());
        // The right-column headings share an x that lies further right than the left column.
        QVERIFY(at(3).x() == at(4).x() && at(3).x() > at(0).x());
        // Both columns start at the same height.
        QCOMPARE(at(3).y(), at(0).y());
        QVERIFY(at(3).y() < at(4).y());
        // Equal widths.
        const int left = labels[0]->parentWidget()->parentWidget()->width();
        const int right = labels[3]->parentWidget()->parentWidget()->width();
        QVERIFY2(std::abs(left - right) <= 1, qPrintable(QStringLiteral("%1 vs %2").arg(left).arg(right)));
    }

    // --- Linked phone

    void linkedLabelFollowsTheOrchestrator() {
        SettingsRig rig;
        rig.open();
        QCOMPARE(rig.text("linkedPhoneLabel"), QStringLiteral("Linked"));
        // The dynamic property "linked" mirrors the state alongside the text.
        QCOMPARE(rig.find("linkedPhoneLabel")->property("linked").toBool(), true);
        // A copy of the current state with only linked flipped is published, so no other field
        // changes.
        PanelState state = rig.orchestrator.panel;
        state.linked = false;
        rig.orchestrator.set(state);
        // QTRY is used because the label may follow the orchestrator's change a little later.
        QTRY_COMPARE(rig.text("linkedPhoneLabel"), QStringLiteral("Not linked"));
        QCOMPARE(rig.find("linkedPhoneLabel")->property("linked").toBool(), false);
        // The switched language re-texts the label in its current not-linked state and also
        // updates the button's tooltip.
        rig.switchLanguage("de");
        QCOMPARE(rig.text("linkedPhoneLabel"), QStringLiteral("Nicht verbunden"));
        QCOMPARE(rig.find("linkCheckButton")->toolTip(), QStringLiteral("Verbindungsstatus prüfen"));
    }

    // Two quick presses: one refresh; "Checking…" for a second, then "Link status refreshed" for two.
    void linkCheckRunsOnceAtATime() {
        SettingsRig rig;
        rig.open();
        // The closed gate holds the refresh, so the check stays in progress while the next presses
        // arrive.
        rig.orchestrator.gate.closed = true;
        auto* check = rig.find<QToolButton>("linkCheckButton");
        QCOMPARE(check->accessibleName(), QStringLiteral("Check link status"));
        // The button's centre in window coordinates, used to click again through the window rather
        // than the widget.
        const QPoint where = check->mapTo(&rig.window, check->rect().center());
        // Three presses arrive by three routes: a widget click, a window-level click at the same
        // point and a call to click(). Only one refresh may start.
        QTest::mouseClick(check, Qt::LeftButton);
        QTest::mouseClick(rig.window.windowHandle(), Qt::LeftButton, {}, where);
        check->click();
        QCOMPARE(rig.orchestrator.refreshes, 1);
        // While the refresh runs, the button is hidden and a spinner takes its place.
        QVERIFY(!check->isVisible());
        QVERIFY(rig.find("linkCheckSpinner")->isVisible());
        QCOMPARE(rig.messages->currentText(), QStringLiteral("Checking…"));

        // Opening the gate ends the refresh, and the button and spinner swap back at once.
        rig.orchestrator.gate.open();
        QVERIFY(check->isVisible() && check->isEnabled());
        QVERIFY(!rig.find("linkCheckSpinner")->isVisible());
        // The second message waits for the first to end.
        QCOMPARE(rig.messages->currentText(), QStringLiteral("Checking…"));
        QTRY_COMPARE(rig.messages->currentText(), QStringLiteral("Link status refreshed"));
        // "Checking…" lasts 1000 ms and the result lasts 2000 ms, in that order.
        const QList<QPair<QString, qint64>> expected{{"Checking…", 1000}, {"Link status refreshed", 2000}};
        QCOMPARE(rig.shown, expected);
        QCOMPARE(rig.orchestrator.refreshes, 1);
    }

    void failedLinkCheckShowsNothing() {
        SettingsRig rig;
        rig.open();
        // The refresh fails, and the only trace is that no success message follows.
        rig.orchestrator.refreshFails = true;
        QTest::mouseClick(rig.find("linkCheckButton"), Qt::LeftButton);
        // After the failure the button is usable again.
        QVERIFY(rig.find("linkCheckButton")->isEnabled());
        // Once "Checking…" has gone, nothing follows it.
        QTRY_VERIFY(rig.messages->currentText().isEmpty());
        QCOMPARE(rig.shownTexts(), QStringList{"Checking…"});
        // Nothing is queued behind the empty message area.
        QCOMPARE(rig.messages->waitingCount(), 0);
        QCOMPARE(rig.text("linkedPhoneLabel"), QStringLiteral("Linked"));
    }

    // --- Launch at sign-in

    void autostartShowsTheNativeState_data() {
        // answer is what the fake returns for "getState". nativeError makes the fake fail.
        // noNativeSide opens the panel with a null channel.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("nativeError");
        QTest::addColumn<bool>("noNativeSide");
        QTest::addColumn<QString>("shown"); // "switch on", "switch off", "locked", "unsupported"
        QTest::newRow("enabled") << "enabled" << false << false << "switch on";
        QTest::newRow("disabled") << "disabled" << false << false << "switch off";
        QTest::newRow("locked_disabled") << "locked_disabled" << false << false << "locked";
        // The state names are case-sensitive, so "Enabled" counts as an unknown answer.
        QTest::newRow("other letter case") << "Enabled" << false << false << "unsupported";
        // An error wins over a valid-looking answer.
        QTest::newRow("native error") << "enabled" << true << false << "unsupported";
        QTest::newRow("no native side") << "" << false << true << "unsupported";
    }
    void autostartShowsTheNativeState() {
        QFETCH(QString, answer);
        QFETCH(bool, nativeError);
        QFETCH(bool, noNativeSide);
        QFETCH(QString, shown);
        SettingsRig rig;
        rig.startup.stateAnswer = answer;
        // error is set on the rig's own fake, which also records the calls checked below.
        rig.startup.error = nativeError;
        rig.open(noNativeSide ? nullptr : &rig.startup);
        // The spinner going away marks the end of the initial read, whatever its outcome.
        QTRY_VERIFY(!rig.find("autostartSpinner")->isVisible());
        const bool unsupported = shown == "unsupported";
        QCOMPARE(rig.find("autostartUnsupported")->isVisible(), unsupported);
        QCOMPARE(rig.toggle()->isVisible(), !unsupported);
        // Every unsupported case shows the same failure text instead of the switch, with no
        // caption.
        if (unsupported) {
            QCOMPARE(rig.text("autostartUnsupported"),
                     QStringLiteral("Could not update the startup setting. Try again."));
            QVERIFY(!rig.find("autostartCaption")->isVisible());
            return;
        }
        const bool locked = shown == "locked";
        QCOMPARE(rig.text("autostartLabel"), QStringLiteral("Start the companion when you sign in"));
        QCOMPARE(rig.toggle()->accessibleName(), QStringLiteral("Start the companion when you sign in"));
        // Only "enabled" checks the switch; a locked state shows it off and disabled.
        QCOMPARE(rig.toggle()->isChecked(), shown == "switch on");
        QCOMPARE(rig.toggle()->isEnabled(), !locked);
        QCOMPARE(
            rig.text("autostartCaption"),
            locked ? QStringLiteral("Disabled in the desktop's startup settings. Re-enable there to control "
                                    "from this app.")
                   : QStringLiteral("When enabled, the companion launches automatically at sign-in."));
        QCOMPARE(rig.find("openStartupSettingsButton")->isVisible(), locked);
        // A disabled switch sends no request, so the recorded calls stay at the single read made
        // on opening.
        if (locked) {
            // Clicking the locked switch asks nothing.
            QTest::mouseClick(rig.toggle(), Qt::LeftButton);
            QCOMPARE(rig.startup.calls, QStringList{"getState"});
        }
    }

    // The message follows the answer, not the request.
    void autostartChange_data() {
        // before seeds the initial read, answer is what the set call returns, call is the request
        // the fake should record, message is the expected text and after is the resulting switch
        // state.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("after"); // "on", "off", "locked", "unsupported"
        QTest::newRow("switched on") << "disabled"
                                     << "enabled"
                                     << "setEnabled(true)"
                                     << "Launch at sign-in enabled."
                                     << "on";
        QTest::newRow("switched off") << "enabled"
                                      << "disabled"
                                      << "setEnabled(false)"
                                      << "Launch at sign-in disabled."
                                      << "off";
        // The switch asked for on but the native side answered off, so both the message and the
        // switch report off.
        QTest::newRow("on asked, off answered") << "disabled"
                                                << "disabled"
                                                << "setEnabled(true)"
                                                << "Launch at sign-in disabled."
                                                << "off";
        // A locked answer counts as a failed update and also locks the switch.
        QTest::newRow("locked in the system settings") << "disabled"
                                                       << "locked_disabled"
                                                       << "setEnabled(true)"
                                                       << "Could not update the startup setting. Try again."
                                                       << "locked";
        // An unknown answer hides the switch and shows the failure text.
        QTest::newRow("unsupported answer") << "disabled"
                                            << "nonsense"
                                            << "setEnabled(true)"
                                            << "Could not update the startup setting. Try again."
                                            << "unsupported";
    }
    void autostartChange() {
        QFETCH(QString, before);
        QFETCH(QString, answer);
        QFETCH(QString, call);
        QFETCH(QString, message);
        QFETCH(QString, after);
        SettingsRig rig;
        rig.startup.stateAnswer = before;
        rig.startup.setAnswer = answer;
        rig.open();
        // Waits for the initial read before clicking, since the switch stays hidden until then.
        QTRY_VERIFY(rig.toggle()->isVisible());
        QTest::mouseClick(rig.toggle(), Qt::LeftButton);
        // Exactly one message appears, and it lasts 4000 ms in every row.
        QTRY_COMPARE(rig.shownTexts(), QStringList{message});
        QCOMPARE(rig.shown.first().second, 4000);
        // One read on opening, then the single set request the click caused.
        QCOMPARE(rig.startup.calls, (QStringList{"getState", call}));
        if (after == "unsupported") {
            QVERIFY(rig.find("autostartUnsupported")->isVisible());
            QVERIFY(!rig.toggle()->isVisible());
            return;
        }
        QCOMPARE(rig.toggle()->isChecked(), after == "on");
        QCOMPARE(rig.toggle()->isEnabled(), after != "locked");
        QCOMPARE(rig.find("openStartupSettingsButton")->isVisible(), after == "locked");
        if (after == "locked")
            QCOMPARE(rig.text("autostartCaption"),
                     QStringLiteral("Disabled in the desktop's startup settings. Re-enable there to control "
                                    "from this app."));
    }

    // A spinner while the state is read; the switch ignores input while a change runs;
    // the state is read once for the life of the panel.
    void autostartWhileWaiting() {
        SettingsRig rig;
        HeldStartupChannel channel;
        // Closed before opening, so the initial "getState" is held and the waiting state can be
        // seen.
        channel.gate.closed = true;
        rig.open(&channel);
        QVERIFY(rig.find("autostartSpinner")->isVisible());
        QVERIFY(!rig.toggle()->isVisible());
        QVERIFY(!rig.find("autostartUnsupported")->isVisible());
        // These checks run right after open() with no wait, so the test expects the held answer to
        // be applied within that call.
        channel.gate.open();
        QVERIFY(!rig.find("autostartSpinner")->isVisible());
        QVERIFY(rig.toggle()->isVisible() && !rig.toggle()->isChecked());

        // Closed again so the set request is held in turn.
        channel.gate.closed = true;
        QTest::mouseClick(rig.toggle(), Qt::LeftButton);
        // While the change is pending, the switch shows the requested state and stays disabled.
        QVERIFY(rig.toggle()->isChecked()); // shows what was asked for
        QVERIFY(!rig.toggle()->isEnabled());
        // The second click is ignored: one call is waiting at the gate.
        QTest::mouseClick(rig.toggle(), Qt::LeftButton);
        QCOMPARE(channel.gate.waiting(), 1);
        channel.gate.open();
        QVERIFY(rig.toggle()->isEnabled() && rig.toggle()->isChecked());
        QCOMPARE(rig.shownTexts(), QStringList{"Launch at sign-in enabled."});

        // Renders and a language change read nothing again.
        channel.stateAnswer = QStringLiteral("locked_disabled");
        // Forces the panel to render again, as an orchestrator update would.
        emit rig.orchestrator.changed();
        rig.switchLanguage("de");
        // Gives any stray re-read time to arrive before the switch is checked.
        QTest::qWait(20);
        QCOMPARE(rig.text("autostartLabel"), QStringLiteral("Companion beim Anmelden starten"));
        QVERIFY(rig.toggle()->isEnabled() && rig.toggle()->isChecked());
    }

    void answerAfterThePanelWentIsDropped() {
        // Declared outside the rig's scope so the channel outlives the panel and can still resume
        // its held call.
        HeldStartupChannel channel;
        {
            SettingsRig rig;
            rig.open(&channel);
            QTRY_VERIFY(rig.toggle()->isVisible());
            // Closed only after the initial read, so that just the set request is held.
            channel.gate.closed = true;
            QTest::mouseClick(rig.toggle(), Qt::LeftButton);
            // Destroys the panel while its set request is still suspended at the gate.
            rig.panel.reset();
            channel.gate.open(); // resumes into a block that is gone
            // The late answer raises no message.
            QVERIFY(rig.shown.isEmpty());
        }
    }

    // opens says whether the fake URL opener reports success; messages gives the texts expected
    // afterwards.
    void openStartupSettings_data() {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("opened") << true << QStringList{};
        QTest::newRow("could not open")
            << false
            << QStringList{"Couldn't open the startup settings — change them in the desktop's settings."};
    }
    void openStartupSettings() {
        QFETCH(bool, opens);
        QFETCH(QStringList, messages);
        SettingsRig rig;
        // A locked state is what shows the open-settings button.
        rig.startup.stateAnswer = QStringLiteral("locked_disabled");
        rig.urls.succeeds = opens;
        rig.open();
        QTRY_VERIFY(rig.find("openStartupSettingsButton")->isVisible());
        QCOMPARE(rig.text("openStartupSettingsButton"), QStringLiteral("Open Startup settings"));
        QTest::mouseClick(rig.find("openStartupSettingsButton"), Qt::LeftButton);
        // The same settings URL is opened once whether or not opening succeeds.
        QCOMPARE(rig.urls.opened, QList<QUrl>{QUrl(QStringLiteral("ms-settings:startupapps"))});
        // A message appears only when the settings page could not be opened.
        QCOMPARE(rig.shownTexts(), messages);
    }

    // --- Re-pair

    void rePairDialog() {
        SettingsRig rig;
        rig.open();
        QCOMPARE(rig.text("rePairText"),
                 QStringLiteral("Wipes the local credentials on this PC. A fresh pairing "
                                "code from the new phone is required."));
        // A click beside it cancels.
        QTest::mouseClick(rig.button("rePairButton"), Qt::LeftButton);
        // The dialog is looked up among visible children by object name.
        QDialog* dialog = rig.dialog("settingsRePairDialog");
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->findChild<QLabel*>("settingsRePairDialogTitle")->text(),
                 QStringLiteral("Re-pair this PC?"));
        QCOMPARE(dialog->findChild<QLabel*>("settingsRePairDialogText")->text(),
                 QStringLiteral("Syncing stops until paired again."));
        // A click outside dismisses the dialog and destroys it, with no sign-out.
        rig.clickOutside(dialog);
        QTRY_VERIFY(rig.gone("settingsRePairDialog"));
        QCOMPARE(rig.orchestrator.signOuts, 0);

        // Cancel.
        QTest::mouseClick(rig.button("rePairButton"), Qt::LeftButton);
        dialog = rig.dialog("settingsRePairDialog");
        QVERIFY(dialog && QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->findChild<QPushButton*>("settingsRePairCancelButton")->text(),
                 QStringLiteral("Cancel"));
        // Cancel destroys the dialog and leaves the sign-out count at zero.
        QTest::mouseClick(dialog->findChild<QPushButton*>("settingsRePairCancelButton"), Qt::LeftButton);
        QTRY_VERIFY(rig.gone("settingsRePairDialog"));
        QCOMPARE(rig.orchestrator.signOuts, 0);

        // Re-pair: a local sign-out only, never the tray's revoking re-pair.
        QTest::mouseClick(rig.button("rePairButton"), Qt::LeftButton);
        dialog = rig.dialog("settingsRePairDialog");
        QVERIFY(dialog && QTest::qWaitForWindowExposed(dialog));
        // The confirm button's text differs from the question in the dialog's title.
        auto* confirm = dialog->findChild<QPushButton*>("settingsRePairConfirmButton");
        QCOMPARE(confirm->text(), QStringLiteral("Re-pair"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_COMPARE(rig.orchestrator.signOuts, 1);
        // The orchestrator's confirm path is never used; only the local sign-out counter moves.
        QCOMPARE(rig.orchestrator.confirms, 0);
        QVERIFY(!rig.dialog("settingsRePairDialog"));
    }

    // --- Reset & uninstall

    void eraseNeedsTheWordDelete_data() {
        // The rule in these rows: after surrounding whitespace is trimmed, the text must equal
        // "DELETE" exactly, with case, length and inner spacing all checked.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("lower case") << "delete" << false;
        QTest::newRow("mixed case") << "Delete" << false;
        QTest::newRow("exact") << "DELETE" << true;
        QTest::newRow("spaces around") << "  DELETE  " << true;
        // A tab and a no-break space count as surrounding whitespace.
        QTest::newRow("tab and no-break space") << "\tDELETE\u00A0" << true;
        QTest::newRow("space inside") << "DEL ETE" << false;
        QTest::newRow("longer") << "DELETED" << false;
        // The required word stays "DELETE" whatever the language, as the German label later
        // confirms.
        QTest::newRow("German word") << "LÖSCHEN" << false;
    }
    void eraseNeedsTheWordDelete() {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        SettingsRig rig;
        rig.open();
        // Opened with nothing typed, so the rows' text is the only input.
        QDialog* dialog = rig.openEraseDialog();
        QVERIFY(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("eraseConfirmField"));
        // The field has focus as soon as the dialog opens, so typing needs no click first.
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QTest::keyClicks(field, typed);
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("eraseConfirmButton"));
        QCOMPARE(confirm->isEnabled(), enabled);
        // Enter confirms only when the word is there.
        QTest::keyClick(field, Qt::Key_Return);
        // Return closes the dialog only when the confirm button is enabled; otherwise it stays
        // open.
        QCOMPARE(rig.dialog("eraseConfirmDialog") == nullptr, enabled);
        QTRY_COMPARE(rig.orchestrator.erases, enabled ? 1 : 0);
    }

    void eraseDialogStaysUntilAnswered() {
        SettingsRig rig;
        rig.open();
        QDialog* dialog = rig.openEraseDialog(QStringLiteral("DELETE"));
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>("eraseConfirmTitle")->text(),
                 QStringLiteral("Erase all companion data?"));
        QCOMPARE(dialog->findChild<QLabel*>("eraseConfirmLabel")->text(),
                 QStringLiteral("Type DELETE to confirm"));
        QCOMPARE(dialog->findChild<QPushButton*>("eraseConfirmButton")->accessibleName(),
                 QStringLiteral("Erase everything"));
        rig.clickOutside(dialog);
        // Gives a delayed dismissal time to happen; the same dialog must still be visible
        // afterwards.
        QTest::qWait(50);
        QCOMPARE(rig.dialog("eraseConfirmDialog"), dialog);
        // The tab's button cannot open a second one meanwhile.
        rig.button("eraseButton")->click();
        QCOMPARE(rig.window.findChildren<QDialog*>(QStringLiteral("eraseConfirmDialog")).size(), 1);
        QTest::mouseClick(dialog->findChild<QPushButton*>("eraseCancelButton"), Qt::LeftButton);
        QTRY_VERIFY(rig.gone("eraseConfirmDialog"));
        QCOMPARE(rig.orchestrator.erases, 0);
        // Escape answers no as well.
        dialog = rig.openEraseDialog(QStringLiteral("DELETE"));
        QVERIFY(dialog);
        // Escape closes the dialog without erasing.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(rig.gone("eraseConfirmDialog"));
        QCOMPARE(rig.orchestrator.erases, 0);
    }

    // The dialog keeps the language it opened in.
    void eraseDialogKeepsItsLanguage() {
        SettingsRig rig;
        rig.open();
        QDialog* dialog = rig.openEraseDialog();
        QVERIFY(dialog);
        // The language changes while the dialog is open.
        rig.switchLanguage("de");
        // The tab's button takes the new language at once.
        QCOMPARE(rig.button("eraseButton")->accessibleName(),
                 QStringLiteral("Zurücksetzen & deinstallieren…"));
        // The open dialog keeps the texts it was built with.
        QCOMPARE(dialog->findChild<QLabel*>("eraseConfirmTitle")->text(),
                 QStringLiteral("Erase all companion data?"));
        QCOMPARE(dialog->findChild<QPushButton*>("eraseCancelButton")->text(), QStringLiteral("Cancel"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(rig.gone("eraseConfirmDialog"));
        // A dialog opened after the switch is built in German.
        dialog = rig.openEraseDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>("eraseConfirmTitle")->text(),
                 QStringLiteral("Alle Companion-Daten löschen?"));
        QCOMPARE(dialog->findChild<QLabel*>("eraseConfirmLabel")->text(),
                 QStringLiteral("Zur Bestätigung DELETE eingeben"));
        QCOMPARE(dialog->findChild<QPushButton*>("eraseConfirmButton")->accessibleName(),
                 QStringLiteral("Alles löschen"));
    }

    void failedEraseLeavesThePcLinked() {
        SettingsRig rig;
        rig.open();
        // Holds the erase so the in-progress state can be seen.
        rig.orchestrator.gate.closed = true;
        QDialog* dialog = rig.openEraseDialog(QStringLiteral("DELETE"));
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>("eraseConfirmButton"), Qt::LeftButton);
        QTRY_COMPARE(rig.orchestrator.erases, 1);
        // While erasing, the button reads "Erasing…" and is disabled.
        QCOMPARE(rig.button("eraseButton")->accessibleName(), QStringLiteral("Erasing…"));
        QVERIFY(!rig.button("eraseButton")->isEnabled());
        // A click while erasing opens no dialog.
        rig.button("eraseButton")->click();
        QVERIFY(!rig.dialog("eraseConfirmDialog"));

        // No eraseAnswer is set in this test, and the checks that follow expect the failure path.
        rig.orchestrator.gate.open();
        QCOMPARE(rig.button("eraseButton")->accessibleName(), QStringLiteral("Reset & uninstall…"));
        // "&" shows as itself, not as a keyboard shortcut marker.
        QVERIFY(QKeySequence::mnemonic(rig.button("eraseButton")->text()).isEmpty());
        QVERIFY(rig.button("eraseButton")->isEnabled());
        QCOMPARE(rig.text("linkedPhoneLabel"), QStringLiteral("Linked"));
        // One failure message lasting 4000 ms. The PC stays linked, nothing is opened and there is
        // no sign-out.
        const QList<QPair<QString, qint64>> expected{
            {"Could not erase. Check the network connection and try again.", 4000}};
        QCOMPARE(rig.shown, expected);
        QVERIFY(rig.urls.opened.isEmpty());
        QCOMPARE(rig.orchestrator.signOuts, 0);
    }

    // Linux has no settings page that uninstalls: the message says how, and nothing is opened.
    void eraseThenUninstallMessage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        // The count in the message is the 12 journal entries, not the single companion session.
        QTest::newRow("en") << "en"
                            << "Deleted 12 races. The companion can now be uninstalled.";
        // German puts the number first, so the count cannot simply be appended to a fixed phrase.
        QTest::newRow("de: the number leads")
            << "de"
            << "12 Rennen gelöscht. Der Companion kann jetzt deinstalliert werden.";
    }
    void eraseThenUninstallMessage() {
        QFETCH(QString, language);
        QFETCH(QString, message);
        SettingsRig rig;
        // Sessions and entries differ (1 and 12), so a message built from the wrong field would
        // show up.
        rig.orchestrator.eraseAnswer = CompanionDataWipe{.companionSessions = 1, .journalEntries = 12};
        rig.open(&rig.startup, language);
        QDialog* dialog = rig.openEraseDialog(QStringLiteral("DELETE"));
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>("eraseConfirmButton"), Qt::LeftButton);
        QTRY_COMPARE(rig.orchestrator.erases, 1);
        QTRY_COMPARE(rig.shownTexts(), QStringList{message});
        // This message lasts 5000 ms, longer than the 4000 ms failure message.
        QCOMPARE(rig.shown.first().second, 5000);
        QVERIFY(rig.urls.opened.isEmpty());
        QCOMPARE(rig.messages->waitingCount(), 0);
    }

    // On the real root: the erase ends the session, the pairing screen follows,
    // and the message stays in the window.
    void eraseEndsOnThePairingScreen() {
        // UiRig runs the whole app, so the switch from panel to pairing window is real.
        UiRig rig;
        rig.orchestrator.eraseAnswer = CompanionDataWipe{.journalEntries = 12};
        rig.start();
        // Publishing paired makes the app show the control panel.
        rig.publish(AuthState::paired);
        QTRY_VERIFY(rig.app->controlPanel());
        QTest::mouseClick(rig.find("tabSettings"), Qt::LeftButton);
        QTRY_VERIFY(rig.find("eraseButton")->isVisible());
        QTest::mouseClick(rig.find("eraseButton"), Qt::LeftButton);
        // findChild is used here with no visibility filter; exposure is checked next.
        QDialog* dialog = rig.window.findChild<QDialog*>(QStringLiteral("eraseConfirmDialog"));
        QVERIFY(dialog && QTest::qWaitForWindowExposed(dialog));
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("eraseConfirmField")), "DELETE");
        QTest::mouseClick(dialog->findChild<QPushButton*>("eraseConfirmButton"), Qt::LeftButton);
        QTRY_COMPARE(rig.orchestrator.erases, 1);
        // The orchestrator's erase signs out locally; its state reaches the router afterwards.
        rig.publish(AuthState::unpaired);
        QTRY_VERIFY(rig.app->pairingWindow() && rig.app->pairingWindow()->isVisible());
        // The message survives the swap because it lives in the app's message area, not in the
        // panel.
        QTRY_COMPARE(rig.app->messageArea()->currentText(),
                     QStringLiteral("Deleted 12 races. The companion can now be uninstalled."));
    }

    // A change of the system's light or dark setting recolours the tile and the icons.
    void followsTheTheme() {
        UiRig rig;
        rig.start();
        // Settles the theme before colours are read, so the light values are compared.
        rig.app->theme().applyNow();
        rig.publish(AuthState::paired);
        QTRY_VERIFY(rig.app->controlPanel());
        auto* tile = rig.find<QLabel>("linkedPhoneTile");
        // The tile's background is the palette's success colour at 0.14 alpha, written as
        // #AARRGGBB.
        const auto tileColour = [](const KnColors& c) {
            return withAlpha(c.success, 0.14).name(QColor::HexArgb);
        };
        QVERIFY(tile->styleSheet().contains(tileColour(KnColors::light())));
        // An 18 px snapshot of the erase icon, compared after the switch to dark.
        const QImage lightIcon = rig.find<QPushButton>("eraseButton")->icon().pixmap(18).toImage();
        rig.scheme.setDark(true);
        // Recolouring may animate, so the checks wait until the animation has finished.
        QTRY_VERIFY(!rig.app->theme().isAnimating());
        QVERIFY(tile->styleSheet().contains(tileColour(KnColors::dark())));
        QVERIFY(rig.find<QPushButton>("eraseButton")->icon().pixmap(18).toImage() != lightIcon);
    }

    void eraseAnswerAfterThePanelWentIsDropped() {
        SettingsRig rig;
        rig.orchestrator.eraseAnswer = CompanionDataWipe{.journalEntries = 3};
        rig.open();
        // Holds the erase so the panel can be destroyed while it is pending.
        rig.orchestrator.gate.closed = true;
        QDialog* dialog = rig.openEraseDialog(QStringLiteral("DELETE"));
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>("eraseConfirmButton"), Qt::LeftButton);
        QTRY_COMPARE(rig.orchestrator.erases, 1);
        // The panel goes away while its erase is still held at the gate.
        rig.panel.reset();
        rig.orchestrator.gate.open();
        // The late result shows no message and opens nothing.
        QVERIFY(rig.shown.isEmpty());
        QVERIFY(rig.urls.opened.isEmpty());
    }

    // A dialog open when the panel goes goes with it.
    void dialogsGoWithThePanel() {
        SettingsRig rig;
        rig.open();
        QVERIFY(rig.openEraseDialog());
        // Destroying the panel also takes its open dialog with it.
        rig.panel.reset();
        // Lets deferred deletions and hide events run before the check.
        QCoreApplication::processEvents();
        QVERIFY(!rig.dialog("eraseConfirmDialog"));
        // The dialog is gone, and no erase was started.
        QCOMPARE(rig.orchestrator.erases, 0);
    }
};

// QTEST_MAIN creates the application object and runs every test slot. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestSettingsTab)
#include "tst_settings_tab.moc"
