/*
 * Drives the companion's windows through UiRig. `start()` builds the app, `publish()` feeds it an
 * auth state, and `find` and `text` look widgets up by object name. Tests cover routing for each
 * auth state, the revoked banner and how it outlives the unpaired that follows, and input of the
 * pairing code. Pairing failures run against the scripted fake backend, whose calls are counted.
 * Further cases cover the choice and switching of language, including Qt's own texts, and closing
 * the window to the tray.
 */
#include "pairing/session_store.h"
#include "support/test_support.h"
#include "ui/control_panel.h"
#include "ui/message_area.h"
#include "ui/pairing_window.h"
#include "ui_rig.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

// Lets ScriptedReply and its optional form travel through QTest data columns.
Q_DECLARE_METATYPE(kn::test::ScriptedReply)
Q_DECLARE_METATYPE(std::optional<kn::test::ScriptedReply>)

namespace {

// The other screen must be gone, not merely hidden, so a panel that lingers fails this check.
bool showsPairing(const UiRig& rig) {
    return rig.app->pairingWindow() && rig.app->pairingWindow()->isVisible() && !rig.app->controlPanel();
}
bool showsPanel(const UiRig& rig) {
    return rig.app->controlPanel() && rig.app->controlPanel()->isVisible() && !rig.app->pairingWindow();
}

// Clears the field first, so that it holds only this code after filtering.
void typeCode(UiRig& rig, const QString& code) {
    auto* field = rig.find<QLineEdit>("codeField");
    field->clear();
    QTest::keyClicks(field, code);
}

} // namespace

class TestCompanionApp : public QObject {
    Q_OBJECT
private slots:
    // Qt's test mode points standard paths at test locations, so runs do not touch the user's real
    // settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Only states with a session the app can use (paired, offline, offlineBoot) route to the
    // panel; the rest keep the pairing window.
    void routerFollowsTheSessionState_data() {
        QTest::addColumn<AuthState>("state");
        QTest::addColumn<bool>("panel");
        QTest::newRow("unknown") << AuthState::unknown << false;
        QTest::newRow("unpaired") << AuthState::unpaired << false;
        QTest::newRow("paired") << AuthState::paired << true;
        QTest::newRow("offline") << AuthState::offline << true;
        QTest::newRow("offlineBoot") << AuthState::offlineBoot << true;
        QTest::newRow("revoked") << AuthState::revoked << false;
    }
    void routerFollowsTheSessionState() {
        QFETCH(AuthState, state);
        QFETCH(bool, panel);
        UiRig rig;
        rig.start();
        QVERIFY(showsPairing(rig)); // unknown before bootstrap
        rig.publish(state);
        QCOMPARE(showsPanel(rig), panel);
        QCOMPARE(showsPairing(rig), !panel);
        QCOMPARE(toString(rig.app->routedState()), toString(state));
        // The banner only in the revoked state.
        if (!panel)
            QCOMPARE(rig.find("revokedBanner")->isVisible(), state == AuthState::revoked);
    }

    // Started hidden in the tray, the window builds no screen until it is first shown;
    // a state that changes meanwhile is the one shown.
    void hiddenWindowBuildsItsScreenOnFirstShow() {
        UiRig rig;
        // The second argument `false` starts the app hidden in the tray.
        rig.start({QStringLiteral("en-US")}, false);
        rig.publish(AuthState::paired);
        QVERIFY(!rig.app->controlPanel());
        QVERIFY(!rig.app->pairingWindow());
        // The state is still recorded for routing, although no screen has been built.
        QCOMPARE(toString(rig.app->routedState()), toString(AuthState::paired));
        rig.windowManager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        QVERIFY(showsPanel(rig));
        QVERIFY(rig.find("versionFooter")->isVisible());
    }

    // A revocation while the panel shows brings the pairing window with its banner;
    // the banner stays through the check's "unpaired" until the next pairing.
    void revokedWhilePaired() {
        UiRig rig;
        rig.start();
        rig.publish(AuthState::paired);
        // The QPointer becomes null once the panel is deleted, which the wait below relies on.
        QPointer<ControlPanel> panel = rig.app->controlPanel();
        QVERIFY(panel);
        rig.publish(AuthState::revoked);
        QVERIFY(showsPairing(rig));
        QVERIFY(rig.find("revokedBanner")->isVisible());
        QTRY_VERIFY(!panel); // discarded, with its timers and listeners
        // The banner must sit above the pairing title, not overlap it.
        QVERIFY(rig.find("revokedBanner")->geometry().bottom() < rig.find("pairingTitle")->geometry().top());
        rig.publish(AuthState::unpaired);
        QVERIFY(rig.find("revokedBanner")->isVisible());
        // Pairing in between ends the revoked explanation, so the next unpaired is an ordinary
        // sign-out and shows no banner.
        rig.publish(AuthState::paired);
        rig.publish(AuthState::unpaired); // a sign-out
        QVERIFY(showsPairing(rig));
        QVERIFY(!rig.find("revokedBanner")->isVisible());
    }

    // Showing the window checks the session, which turns "revoked" into
    // "unpaired" before the router has seen "revoked".
    void revocationOvertakenByTheNextCheck() {
        UiRig rig;
        rig.start();
        rig.publish(AuthState::paired);
        // Both events are emitted before the event loop runs, so the router may receive unpaired
        // without ever routing revoked; the banner must appear anyway.
        rig.auth()._emit(AuthState::revoked);
        rig.auth()._emit(AuthState::unpaired);
        // Lets the queued state deliveries reach the router before the checks.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(showsPairing(rig));
        QTRY_VERIFY(rig.find("revokedBanner")->isVisible());
        QCOMPARE(rig.text("revokedTitle"), QStringLiteral("Companion revoked"));
    }

    // Bootstrap with a stored refresh token whose sessions the backend has revoked yields revoked
    // before any window exists. The window built afterwards opens on the pairing screen with the
    // banner.
    void bootstrapRevokedShowsTheBanner() {
        UiRig rig;
        const FakeBackend::Session session = rig.backend.createSession(QStringLiteral("user-1"));
        rig.secure.values.insert(SessionStore::kRefreshTokenKey, session.refreshToken);
        rig.markInstalled();
        rig.backend.revokeSessions(QStringLiteral("user-1"));
        QCOMPARE(toString(runSync(rig.auth().bootstrap())), toString(AuthState::revoked));
        rig.start();
        QVERIFY(showsPairing(rig));
        QVERIFY(rig.find("revokedBanner")->isVisible());
        QCOMPARE(rig.text("revokedTitle"), QStringLiteral("Companion revoked"));
    }

    void codeFieldTakesSixDigitsOnly() {
        UiRig rig;
        rig.start();
        auto* field = rig.find<QLineEdit>("codeField");
        QTRY_VERIFY(field->hasFocus()); // after the first frame
        // Letters, the dash and the spaces are dropped, leaving 123.
        QTest::keyClicks(field, QStringLiteral("12a-3 4"));
        // A digit of another script is not a digit 0 to 9.
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QStringLiteral("\u0663"), Qt::NoModifier);
        // 5 and 6 bring the code to six digits; 7, 8 and 9 are refused because the field is full,
        // giving 123456.
        QTest::keyClicks(field, QStringLiteral("56789"));
        QCOMPARE(field->text(), QStringLiteral("123456"));
        QCOMPARE(field->placeholderText(), QStringLiteral("000000"));
    }

    // Each failure ends in its message under the field, with field and button usable again.
    void pairingFailures_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<std::optional<ScriptedReply>>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requests");
        // Wraps a reply so that rows can mix scripted replies with an empty optional.
        const auto reply = [](ScriptedReply r) { return std::optional<ScriptedReply>(r); };
        // Five digits are rejected before any request is sent, so the redemption count stays 0.
        QTest::newRow("five digits") << "12345" << std::optional<ScriptedReply>()
                                     << "Enter the 6-digit code shown on the mobile app." << 0;
        QTest::newRow("invalid") << "123456"
                                 << reply(ScriptedReply::withJson(401, Json{{"error", "invalid_code"}}))
                                 << "Invalid or expired code." << 1;
        QTest::newRow("rate limited") << "123456" << reply(ScriptedReply::withStatus(429))
                                      << "Too many attempts. Try again in a few minutes." << 1;
        QTest::newRow("server error")
            << "123456" << reply(ScriptedReply::withStatus(500)) << "Unexpected error. Try again." << 1;
        QTest::newRow("no answer") << "123456" << reply(ScriptedReply::hang())
                                   << "Could not reach the pairing service. Check the network connection."
                                   << 1;
        // The auth manager refuses a session it could not keep.
        QTest::newRow("no refresh token")
            << "123456"
            << reply(ScriptedReply::withJson(
                   200, Json{{"access_token", "a"}, {"user_id", "u"}, {"expires_in", 3600}}))
            << "Unexpected error. Try again." << 1;
    }
    // Each row checks the message and that the column did not move when it appeared. It also
    // checks that the field and button are usable again, with the button reading "Pair", the
    // redemption count, and that the session stays unpaired.
    void pairingFailures() {
        QFETCH(QString, code);
        QFETCH(std::optional<ScriptedReply>, reply);
        QFETCH(QString, message);
        QFETCH(int, requests);
        UiRig rig(400ms);
        rig.start();
        rig.publish(AuthState::unpaired);
        if (reply)
            rig.backend.script(BackendCall::redeemPairingCode, *reply);
        const auto columnTop = [&] { return rig.find("pairingTitle")->mapTo(&rig.window, QPoint()); };
        const QPoint before = columnTop();
        typeCode(rig, code);
        QTest::keyClick(rig.find("codeField"), Qt::Key_Return);
        QTRY_COMPARE(rig.text("codeError"), message);
        QVERIFY(rig.find("codeError")->isVisible());
        QTest::qWait(0);
        QCOMPARE(columnTop(), before); // the column stays where it was
        QVERIFY(rig.find("codeField")->isEnabled());
        QVERIFY(rig.find("pairButton")->isEnabled());
        QCOMPARE(rig.text("pairButton"), QStringLiteral("Pair"));
        QCOMPARE(rig.backend.count(BackendCall::redeemPairingCode), requests);
        QCOMPARE(toString(rig.auth().currentState()), toString(AuthState::unpaired));
        QVERIFY(showsPairing(rig));
        // Lets a reply held by `hang()` go, so nothing is left pending when the rig is destroyed.
        rig.backend.releaseHeld();
    }

    // The code is spent once redeemed: a keyring that refuses the session must not
    // lose it silently. The session serves this run, and the user learns why the
    // next start asks for a new code.
    void keyringRefusesTheNewSession() {
        LogCapture log;
        UiRig rig;
        // Every secure-store write fails, yet pairing must still complete with the session held in
        // memory.
        rig.secure.failWrites = true;
        rig.start();
        rig.publish(AuthState::unpaired);
        rig.backend.addPairingCode(QStringLiteral("482913"), QStringLiteral("user-1"));
        QSignalSpy messages(rig.app->messageArea(), &MessageArea::messageShown);
        typeCode(rig, QStringLiteral("482913"));
        QTest::keyClick(rig.find("codeField"), Qt::Key_Return);
        QTRY_VERIFY(showsPanel(rig));
        QCOMPARE(toString(rig.auth().currentState()), toString(AuthState::paired));
        QVERIFY(rig.auth().currentTokens().has_value());
        QVERIFY(rig.secure.values.isEmpty()); // nothing kept anywhere else
        // Exactly one message reports the refusal; the store's failure is logged as well.
        QTRY_COMPARE(messages.count(), 1);
        QVERIFY(messages.first().first().toString().contains(QStringLiteral("keyring refused")));
        QVERIFY(log.contains(QStringLiteral("secure store write failed: locked")));
    }

    // One redemption at a time; success shows the panel before the auth manager's event arrives.
    void pairingSucceeds() {
        UiRig rig;
        rig.start();
        rig.publish(AuthState::unpaired);
        rig.backend.addPairingCode(QStringLiteral("482913"), QStringLiteral("user-1"));
        // The redemption takes 300 ms, long enough to check the submitting state and to press
        // Return and click again meanwhile.
        rig.backend.script(BackendCall::redeemPairingCode, ScriptedReply::working(300ms));
        QSignalSpy published(&rig.auth(), &AuthManager::state);
        // How many state events had arrived when the panel took the screen.
        int publishedWhenShown = -1;
        // The handler runs on each page change and overwrites the value, so the count left is the
        // one at the switch to the panel.
        connect(rig.find<QStackedWidget>("appRoot"), &QStackedWidget::currentChanged, this,
                [&] { publishedWhenShown = int(published.count()); });
        // The leading space is filtered out, leaving the six digits.
        typeCode(rig, QStringLiteral(" 482913"));
        QTest::mouseClick(rig.find("pairButton"), Qt::LeftButton);
        QVERIFY(rig.app->pairingWindow()->isSubmitting());
        QVERIFY(!rig.find("codeField")->isEnabled());
        QVERIFY(rig.find("pairSpinner")->isVisible());
        // While submitting, the button's text is cleared and the spinner is shown instead.
        QCOMPARE(rig.text("pairButton"), QString());
        // Return and a second click during submission must not send another request; the count of
        // 1 below checks that.
        QTest::keyClick(rig.find("codeField"), Qt::Key_Return);
        QTest::mouseClick(rig.find("pairButton"), Qt::LeftButton);
        QTRY_VERIFY(rig.app->controlPanel());
        QCOMPARE(toString(rig.app->routedState()), toString(AuthState::paired));
        QCOMPARE(publishedWhenShown, 0); // the auth manager's own event was still on its way
        QVERIFY(showsPanel(rig));
        // The auth manager's own event arrives afterwards and leaves the panel in place.
        QTRY_COMPARE(published.count(), 1);
        QVERIFY(showsPanel(rig));
        QCOMPARE(rig.backend.count(BackendCall::redeemPairingCode), 1);
        QCOMPARE(toString(rig.auth().currentState()), toString(AuthState::paired));
    }

    // A German system picks German and an English one English. A list of French and Spanish, with
    // neither German nor English, yields German.
    void languageFollowsTheSystemFirst_data() {
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("selected");
        QTest::newRow("German") << QStringList{"de-DE"} << "Mit dem Handy koppeln"
                                << "languageGerman";
        QTest::newRow("English") << QStringList{"en-GB"} << "Pair with the mobile app"
                                 << "languageEnglish";
        QTest::newRow("French and Spanish") << QStringList{"fr-FR", "es-ES"} << "Mit dem Handy koppeln"
                                            << "languageGerman";
    }
    void languageFollowsTheSystemFirst() {
        QFETCH(QStringList, system);
        QFETCH(QString, title);
        QFETCH(QString, selected);
        UiRig rig;
        rig.start(system);
        QCOMPARE(rig.text("pairingTitle"), title);
        QVERIFY(rig.find(selected.toLatin1())->property("selected").toBool());
        // Following the system language stores no preference.
        QCOMPARE(rig.preferences.writes, 0);
    }

    // Switching the language re-renders the screen and the tray at once and is stored;
    // a message already shown keeps the language it was produced in.
    // Qt's own buttons and dialogs speak the interface language, from the copy inside the program.
    void toolkitTextsFollowTheLanguage() {
        // The German translation of Qt's own texts must be bundled as a resource.
        QVERIFY(QFile::exists(QStringLiteral(":/i18n/qtbase_de.qm")));
        UiRig rig;
        // The stored preference makes the interface start in German.
        rig.preferences.values.insert(LanguagePreference::kPreferenceKey, QStringLiteral("de"));
        rig.start();
        const auto cancelText = [] {
            QDialogButtonBox box(QDialogButtonBox::Cancel);
            // The mnemonic ampersand is stripped so the text compares as displayed.
            return box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&'));
        };
        QCOMPARE(cancelText(), QStringLiteral("Abbrechen"));
        // Changing the locale also swaps Qt's translation; QTRY allows it to arrive after an event
        // cycle.
        rig.language().setLocale(QStringLiteral("en"));
        QTRY_COMPARE(cancelText(), QStringLiteral("Cancel"));
    }

    void languageSwitch() {
        UiRig rig;
        rig.start({QStringLiteral("de-AT")});
        rig.publish(AuthState::unpaired);
        // The window title is the same in German and English.
        QCOMPARE(rig.window.windowTitle(), QStringLiteral("KerbNote Companion"));
        QTest::mouseClick(rig.find("languageEnglish"), Qt::LeftButton);
        QCOMPARE(rig.preferences.values.value(LanguagePreference::kPreferenceKey), QStringLiteral("en"));
        QCOMPARE(rig.text("pairingTitle"), QStringLiteral("Pair with the mobile app"));
        // `trayTexts` records each string set pushed to the tray; index 1 is the label of the open
        // entry.
        QCOMPARE(rig.trayTexts.last().at(1), QStringLiteral("Open"));

        typeCode(rig, QStringLiteral("1"));
        QTest::mouseClick(rig.find("pairButton"), Qt::LeftButton);
        QCOMPARE(rig.text("codeError"), QStringLiteral("Enter the 6-digit code shown on the mobile app."));

        const int pushes = rig.trayTexts.size();
        QTest::mouseClick(rig.find("languageGerman"), Qt::LeftButton);
        // Switching the language pushes exactly one new string set to the tray.
        QCOMPARE(rig.trayTexts.size(), pushes + 1);
        QCOMPARE(rig.trayTexts.last(),
                 (QStringList{QStringLiteral("Beobachtet LMU-Ergebnisse"), QStringLiteral("\u00D6ffnen"),
                              QStringLiteral("Neu koppeln\u2026"), QStringLiteral("kerbnote.app \u00F6ffnen"),
                              QStringLiteral("Beenden"), QStringLiteral("KerbNote-Companion")}));
        QCOMPARE(rig.text("pairingTitle"), QStringLiteral("Mit dem Handy koppeln"));
        QCOMPARE(rig.text("pairButton"), QStringLiteral("Koppeln"));
        QCOMPARE(rig.text("codeError"), QStringLiteral("Enter the 6-digit code shown on the mobile app."));
        // Tapping the selected language does nothing.
        const int writes = rig.preferences.writes;
        QTest::mouseClick(rig.find("languageGerman"), Qt::LeftButton);
        QCOMPARE(rig.preferences.writes, writes);
        QCOMPARE(rig.trayTexts.size(), pushes + 1);

        // The control panel follows too, and its own switcher shows the choice.
        rig.publish(AuthState::paired);
        QCOMPARE(rig.text("tabSettings"), QStringLiteral("Einstellungen"));
        QTest::mouseClick(rig.find("tabSettings"), Qt::LeftButton);
        // Looked up inside the panel, where the settings tab holds its own language switcher.
        auto* english =
            rig.app->controlPanel()->findChild<QAbstractButton*>(QStringLiteral("languageEnglish"));
        QVERIFY(english && english->isVisible());
        QTest::mouseClick(english, Qt::LeftButton);
        QCOMPARE(rig.text("tabSettings"), QStringLiteral("Settings"));
        // Collects every section title, which reads in upper case in English; both titles must be
        // present after the switch back.
        const QStringList titles = [&] {
            QStringList all;
            for (QLabel* label : rig.window.findChildren<QLabel*>(QStringLiteral("sectionTitle")))
                all << label->text();
            return all;
        }();
        QVERIFY2(titles.contains(QStringLiteral("LANGUAGE")) &&
                     titles.contains(QStringLiteral("LMU RESULTS FOLDER")),
                 qPrintable(titles.join(", ")));
        QCOMPARE(rig.trayTexts.last().at(1), QStringLiteral("Open"));
    }

    // Closing hides the window; the interface stays as it was. A log-off is not refused.
    void closeHidesToTheTray() {
        UiRig rig;
        rig.start();
        rig.publish(AuthState::paired);
        QPointer<ControlPanel> panel = rig.app->controlPanel();
        // `close()` returns false because the close is refused and turned into a hide.
        QVERIFY(rig.window.close() == false);
        QVERIFY(!rig.window.isVisible());
        QCoreApplication::processEvents();
        // After the event loop runs, the panel still exists, so hiding discarded nothing.
        QVERIFY(panel);
        rig.windowManager.show();
        QVERIFY(rig.window.isVisible());
        QVERIFY(showsPanel(rig));
    }
};

QTEST_MAIN(TestCompanionApp)
#include "tst_companion_app.moc"
