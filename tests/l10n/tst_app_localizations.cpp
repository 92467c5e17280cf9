/*
 * Tests the localization layer. It covers plural-form choice, texts with inserted values in
 * English and German, wording that differs between Windows and Linux, normalizing and refusing
 * locale tags, picking a language from the user's choice or the system list, filling tray strings,
 * and loading and storing the language preference. Each data slot stores a Text callable per row,
 * and the matching test slot calls it on the AppLocalizations returned by lookupAppLocalizations
 * for that row's language.
 */
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"
#include "l10n/language_preference.h"
#include "l10n/tray_texts.h"
#include "support/fake_watcher_platform.h"

#include <QSignalSpy>
#include <QTest>
#include <functional>

using namespace kn;
using Text = std::function<QString(const AppLocalizations&)>;
// Text and std::optional<QString> are used as QTest data columns, so both must be registered
// metatypes.
Q_DECLARE_METATYPE(Text)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestAppLocalizations : public QObject {
    Q_OBJECT
private slots:
    void pluralRule_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("hasZero");
        QTest::addColumn<int>("form");
        // A count of 0 takes the zero form only when the text has one; otherwise it falls to
        // other. A count of -1 is other, not one.
        QTest::newRow("0 with a zero form") << qint64(0) << true << int(PluralForm::zero);
        QTest::newRow("0 without one") << qint64(0) << false << int(PluralForm::other);
        QTest::newRow("1") << qint64(1) << true << int(PluralForm::one);
        QTest::newRow("2") << qint64(2) << true << int(PluralForm::other);
        QTest::newRow("negative") << qint64(-1) << true << int(PluralForm::other);
    }
    void pluralRule() {
        QFETCH(qint64, count);
        QFETCH(bool, hasZero);
        QFETCH(int, form);
        QCOMPARE(int(pluralFormFor(count, hasZero)), form);
    }

    // Texts with inserted values, in both languages: the plural forms, the
    // numbers where the template puts them, values that look like placeholders.
    void insertedValues_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Text>("text");
        QTest::addColumn<QString>("expected");
        // Adds one row from a name, a language tag, the callable that produces the text, and the
        // expected string.
        auto row = [](const char* name, const char* language, Text text, const QString& expected) {
            QTest::newRow(name) << QString::fromLatin1(language) << text << expected;
        };
        row(
            "synced zero en", "en", [](auto& t) { return t.scanReportSyncedLine(0); }, "0 uploaded");
        row(
            "synced zero de", "de", [](auto& t) { return t.scanReportSyncedLine(0); }, "0 hochgeladen");
        // This English text has no zero form, so 0 takes the plural "files".
        row(
            "total zero uses other", "en", [](auto& t) { return t.scanReportTotalLine(0); },
            "0 files scanned");
        row(
            "total one en", "en", [](auto& t) { return t.scanReportTotalLine(1); }, "1 file scanned");
        row(
            "total one de", "de", [](auto& t) { return t.scanReportTotalLine(1); }, "1 Datei gescannt");
        row(
            "total many de", "de", [](auto& t) { return t.scanReportTotalLine(7); }, "7 Dateien gescannt");
        row(
            "queued two en", "en", [](auto& t) { return t.scanReportQueuedLine(2); }, "2 queued for retry");
        row(
            "queued one de", "de", [](auto& t) { return t.scanReportQueuedLine(1); },
            QStringLiteral("1 wartet auf Wiederholung"));
        row(
            "pending many de", "de", [](auto& t) { return t.queuePendingCount(3); },
            QStringLiteral("3 Ergebnisse warten auf Wiederholung"));
        row(
            "breakdown four", "en", [](auto& t) { return t.skipBreakdownNonMultiplayer(4); },
            "4 weren't multiplayer races");
        row(
            "breakdown one de", "de", [](auto& t) { return t.skipBreakdownTooLarge(1); },
            QStringLiteral("1 übergroße Datei (wahrscheinlich beschädigt oder kein LMU-Rennen)"));
        row(
            "up to date ten", "en", [](auto& t) { return t.scanNowSnackUpToDate(10); },
            QStringLiteral("Already up to date — 10 files previously uploaded, nothing new to send."));
        // German puts the uploaded count before the total, "5 von 12", so each value goes where
        // its template places it.
        row(
            "partial de number first", "de", [](auto& t) { return t.controlPanelScanPartialTitle(5, 12); },
            "5 von 12 hochgeladen");
        row(
            "zero title de", "de", [](auto& t) { return t.controlPanelScanZeroTitle(12); },
            "12 Dateien gefunden, keine hochgeladen");
        row(
            "erase de number first", "de", [](auto& t) { return t.eraseAllSuccessSnack(12); },
            QStringLiteral("12 Rennen gelöscht. Der Companion kann jetzt deinstalliert werden."));
        row(
            "track and position", "en", [](auto& t) { return t.activityOutcomeSyncedWithTrack("Spa", 3); },
            QStringLiteral("Uploaded Spa · P3"));
        // A track name that itself contains "%2 %1" must come out unchanged. Inserted values are
        // not scanned again for placeholders.
        row(
            "track that looks like a placeholder", "de",
            [](auto& t) { return t.activityOutcomeSyncedWithTrack("Track %2 %1", 3); },
            QStringLiteral("Hochgeladen Track %2 %1 · P3"));
        row(
            "minutes de", "de", [](auto& t) { return t.activityRelativeMinutes(59); }, "vor 59m");
        // The banner names the running version, the same kAppVersion that the footer row formats.
        row(
            "banner body names this version", "en", [](auto& t) { return t.updateBannerBody(); },
            QStringLiteral(
                "Currently on v1.0.7. Download the latest installer to update — settings and pairing "
                "stay intact."));
        row(
            "footer", "de", [](auto& t) { return t.versionFooter(kAppVersion); }, "Version 1.0.7");
        row(
            "site en", "en", [](auto& t) { return t.trayMenuOpenSite("kerbnote.app"); }, "Open kerbnote.app");
        row(
            "site de", "de", [](auto& t) { return t.trayMenuOpenSite("kerbnote.app"); },
            QStringLiteral("kerbnote.app öffnen"));
        // The site name passed in is used as the base, and "/companion" is appended to it.
        row(
            "download failed de", "de", [](auto& t) { return t.updateDownloadFailed("kerbnote.app"); },
            QStringLiteral("Download-Seite konnte nicht geöffnet werden. kerbnote.app/companion im Browser "
                           "öffnen."));
    }
    void insertedValues() {
        QFETCH(QString, language);
        QFETCH(Text, text);
        QFETCH(QString, expected);
        QCOMPARE(text(lookupAppLocalizations(language)), expected);
    }

    // Windows keeps its words; Linux says sign-in, writes '/' paths and names no Windows page.
    void platformWords_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Text>("text");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("onLinux");
        auto row = [](const char* name, const char* language, Text text, const QString& windows,
                      const QString& onLinux) {
            QTest::newRow(name) << QString::fromLatin1(language) << text << windows << onLinux;
        };
        row(
            "autostart title en", "en", [](auto& t) { return t.settingsAutostartTitle(); },
            "Launch with Windows", "Launch at sign-in");
        row(
            "autostart title de", "de", [](auto& t) { return t.settingsAutostartTitle(); },
            "Mit Windows starten", "Beim Anmelden starten");
        row(
            "folder path en", "en", [](auto& t) { return t.folderHintPath(); },
            QStringLiteral("…\\Le Mans Ultimate\\UserData\\Log\\Results"),
            QStringLiteral("…/Le Mans Ultimate/UserData/Log/Results"));
        row(
            "erase snack en", "en", [](auto& t) { return t.eraseAllSuccessSnack(3); },
            QStringLiteral("Deleted 3 races. Opening Settings → Installed apps…"),
            "Deleted 3 races. The companion can now be uninstalled.");
        row(
            "erase confirm de", "de", [](auto& t) { return t.eraseDialogConfirm(); },
            QStringLiteral("Löschen & Deinstaller öffnen"), QStringLiteral("Alles löschen"));
    }
    void platformWords() {
        QFETCH(QString, language);
        QFETCH(Text, text);
        QFETCH(QString, windows);
        QFETCH(QString, onLinux);
        // The same language must give the Windows wording on one platform and the Linux wording on
        // the other.
        QCOMPARE(text(lookupAppLocalizations(language, TextPlatform::windows)), windows);
        QCOMPARE(text(lookupAppLocalizations(language, TextPlatform::linuxDesktop)), onLinux);
        // No Linux text names Windows or a backslash path.
        const AppLocalizations& linuxTexts = lookupAppLocalizations(language, TextPlatform::linuxDesktop);
        // Checks every listed Linux text for the word Windows and for a backslash, including the
        // erase snack with a count of 2.
        for (const QString& shown :
             {linuxTexts.settingsAutostartTitle(), linuxTexts.autostartLabel(),
              linuxTexts.autostartLockedCaption(), linuxTexts.autostartEnabledSnack(),
              linuxTexts.autostartDisabledSnack(), linuxTexts.autostartOpenSettingsFailed(),
              linuxTexts.eraseBody(), linuxTexts.eraseAllSuccessSnack(2), linuxTexts.eraseDialogConfirm(),
              linuxTexts.headerFolderMissingHint(), linuxTexts.suspiciousFolderBody(),
              linuxTexts.folderHintPath()}) {
            QVERIFY2(!shown.contains(QStringLiteral("Windows")), qPrintable(shown));
            QVERIFY2(!shown.contains(QLatin1Char('\\')), qPrintable(shown));
        }
    }

    // Matching ignores case, accepts '-' or '_' and ignores region and script. Only the language
    // part decides, as in "de-Latn-CH" giving "de".
    void lookup_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("name");
        QTest::newRow("de") << "de"
                            << "de";
        QTest::newRow("de-AT") << "de-AT"
                               << "de";
        QTest::newRow("en_US") << "en_US"
                               << "en";
        QTest::newRow("EN-gb") << "EN-gb"
                               << "en";
        QTest::newRow("de-Latn-CH") << "de-Latn-CH"
                                    << "de";
    }
    void lookup() {
        QFETCH(QString, locale);
        QFETCH(QString, name);
        QCOMPARE(lookupAppLocalizations(locale).localeName(), name);
    }
    // An unsupported tag must throw UnsupportedLocaleError, and the error message must name the
    // tag. If nothing is thrown, QFAIL ends the slot.
    void lookupRefusesOtherLanguages() {
        try {
            lookupAppLocalizations(QStringLiteral("fr-FR"));
            QFAIL("no error for fr-FR");
        } catch (const UnsupportedLocaleError& error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(QLatin1String("fr-FR")));
        }
    }

    // An explicit choice wins. Otherwise the first system entry whose language is supported
    // decides. An empty list, or a list with nothing supported, falls back to "de".
    void resolveLanguage_data() {
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> none;
        QTest::newRow("German system") << none << QStringList{"de-DE", "de"} << "de";
        QTest::newRow("English, any region") << none << QStringList{"en-AU"} << "en";
        QTest::newRow("French and Spanish only") << none << QStringList{"fr-FR", "es-ES"} << "de";
        // "fr" is not supported and "en-US" is the first entry that is, so the result is "en" even
        // though "de" follows.
        QTest::newRow("first supported wins") << none << QStringList{"fr", "en-US", "de"} << "en";
        QTest::newRow("no system languages") << none << QStringList{} << "de";
        QTest::newRow("choice beats system") << std::optional<QString>("en") << QStringList{"de-DE"} << "en";
        // POSIX entries have their encoding and modifier removed. "fr@euro" is still French and is
        // passed over, and "EN_gb.UTF-8" gives "en".
        QTest::newRow("POSIX forms") << none << QStringList{"fr@euro", "EN_gb.UTF-8", "de"} << "en";
        QTest::newRow("encoding and modifier") << none << QStringList{"de.UTF-8@euro"} << "de";
    }
    void resolveLanguage() {
        QFETCH(std::optional<QString>, chosen);
        QFETCH(QStringList, system);
        QFETCH(QString, expected);
        QCOMPARE(kn::resolveLanguage(chosen, system), expected);
    }

    // The ten tray texts as the tray shows them in each language, each in its field.
    void trayTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("en") << "en"
                            << QStringList{QStringLiteral("Watching for LMU results"),
                                           QStringLiteral("Offline \u2014 results queued"),
                                           QStringLiteral("Can't find LMU Results folder"),
                                           QStringLiteral("Not paired"),
                                           QStringLiteral("Session revoked \u2014 pair again"),
                                           QStringLiteral("Open"),
                                           QStringLiteral("Re-pair\u2026"),
                                           QStringLiteral("Open kerbnote.app"),
                                           QStringLiteral("Quit"),
                                           QStringLiteral("KerbNote Companion")};
        QTest::newRow("de") << "de"
                            << QStringList{QStringLiteral("Beobachtet LMU-Ergebnisse"),
                                           QStringLiteral("Offline \u2014 Ergebnisse werden gesammelt"),
                                           QStringLiteral("LMU-Ergebnis-Ordner nicht gefunden"),
                                           QStringLiteral("Nicht gekoppelt"),
                                           QStringLiteral("Kopplung widerrufen \u2014 bitte erneut koppeln"),
                                           QStringLiteral("\u00D6ffnen"),
                                           QStringLiteral("Neu koppeln\u2026"),
                                           QStringLiteral("kerbnote.app \u00F6ffnen"),
                                           QStringLiteral("Beenden"),
                                           QStringLiteral("KerbNote-Companion")};
    }
    void trayTexts() {
        QFETCH(QString, language);
        QFETCH(QStringList, expected);
        // A local struct with these member names is filled by trayStringsFrom, with "kerbnote.app"
        // as the site. The comparison then reads the members in their declared order.
        struct Strings {
            QString statusWatching, statusOffline, statusFolderMissing, statusNotPaired, statusRevoked,
                menuOpenPanel, menuRePair, menuOpenSite, menuQuit, productName;
        };
        const auto s =
            trayStringsFrom<Strings>(lookupAppLocalizations(language), QStringLiteral("kerbnote.app"));
        QCOMPARE((QStringList{s.statusWatching, s.statusOffline, s.statusFolderMissing, s.statusNotPaired,
                              s.statusRevoked, s.menuOpenPanel, s.menuRePair, s.menuOpenSite, s.menuQuit,
                              s.productName}),
                 expected);
        // The tray's re-pair item and the Settings tab's button differ in German.
        QCOMPARE(AppLocalizationsDe().rePairButton(), QStringLiteral("Erneut koppeln\u2026"));
    }

    // Only an exact "en" or "de" loads as a locale. "fr" and the regional "de-DE" both load as no
    // locale.
    void preferenceLoad_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<QString>>("locale");
        const std::optional<QString> none;
        QTest::newRow("nothing stored") << none << none;
        QTest::newRow("en") << std::optional<QString>("en") << std::optional<QString>("en");
        QTest::newRow("de") << std::optional<QString>("de") << std::optional<QString>("de");
        QTest::newRow("another language") << std::optional<QString>("fr") << none;
        QTest::newRow("a region") << std::optional<QString>("de-DE") << none;
    }
    void preferenceLoad() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<QString>, locale);
        test::FakePreferenceStore store;
        if (stored)
            store.values.insert(LanguagePreference::kPreferenceKey, *stored);
        const auto preference = LanguagePreference::load(store);
        QCOMPARE(preference->locale(), locale);
        // An unusable stored value stays until the user picks a language.
        QCOMPARE(store.writes, 0);
        QCOMPARE(store.readString(LanguagePreference::kPreferenceKey), stored);
    }

    // The handler reads the store at the moment changed is emitted, so storing "de" and then "en"
    // proves the value is written before the signal. Setting "de" a second time neither writes nor
    // notifies, which is why three calls give two writes.
    void setLocaleWritesThenNotifies() {
        test::FakePreferenceStore store;
        const auto preference = LanguagePreference::load(store);
        QStringList storedWhenNotified;
        connect(preference.get(), &LanguagePreference::changed, this,
                [&] { storedWhenNotified << store.values.value(LanguagePreference::kPreferenceKey); });
        // With no stored choice, even the language the system resolved to is stored and notified.
        preference->setLocale(QStringLiteral("de"));
        preference->setLocale(QStringLiteral("de"));
        preference->setLocale(QStringLiteral("en"));
        QCOMPARE(storedWhenNotified, (QStringList{"de", "en"}));
        QCOMPARE(store.writes, 2);
        QCOMPARE(preference->locale(), std::optional<QString>("en"));
        // An unsupported language throws std::invalid_argument and leaves the store untouched, so
        // the write count stays at 2.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, preference->setLocale(QStringLiteral("fr")));
        QCOMPARE(store.writes, 2);
    }
};

QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
