/*
 * Supplies the German user-facing texts by overriding the AppLocalizations interface one method at
 * a time, and holds no data members, so each answer depends only on the arguments passed in. Fixed
 * labels return a QStringLiteral. Texts that embed a value use QString::arg with %1 and %2
 * markers. Count-dependent lines pass an optional zero text, a text for one and a text with a
 * literal {n} token to the inherited plural helper. One text, updateBannerBody, reads the build
 * constant kAppVersion instead of taking it as an argument. No call order is needed, and any
 * method can be called on a const instance.
 */
#pragma once

#include "l10n/app_localizations.h"

namespace kn {

// German texts.
class AppLocalizationsDe : public AppLocalizations {
public:
    // Returns the fixed code "de" for this text set without consulting the system locale; the
    // English class returns "en" the same way.
    QString localeName() const override { return QStringLiteral("de"); }

    // The app title is not translated: both text sets return the identical string.
    QString appTitle() const override { return QStringLiteral("KerbNote Companion"); }

    QString trayStatusWatching() const override { return QStringLiteral("Beobachtet LMU-Ergebnisse"); }
    // Matches headerOfflineTitle character for character, so the tray status and the panel header
    // show the same sentence while offline; editing one alone makes them disagree.
    QString trayStatusOffline() const override {
        return QStringLiteral("Offline — Ergebnisse werden gesammelt");
    }
    // Same text as headerFolderMissingTitle, so the tray and the panel header use one wording for
    // the missing folder.
    QString trayStatusFolderMissing() const override {
        return QStringLiteral("LMU-Ergebnis-Ordner nicht gefunden");
    }
    QString trayStatusNotPaired() const override { return QStringLiteral("Nicht gekoppelt"); }
    QString trayStatusRevoked() const override {
        return QStringLiteral("Kopplung widerrufen — bitte erneut koppeln");
    }
    // Umlauts, dashes, arrows and ellipses in these literals reach the UI intact only if the
    // compiler reads this source as UTF-8, because QStringLiteral turns the literal into UTF-16 at
    // compile time.
    QString trayMenuOpenPanel() const override { return QStringLiteral("Öffnen"); }
    QString trayMenuRePair() const override { return QStringLiteral("Neu koppeln…"); }
    // The page name is placed before the verb because German puts "öffnen" last, whereas the
    // English class puts %1 after "Open". Example: webPage "site" gives "site öffnen"; the
    // argument is inserted as given, with nothing added.
    QString trayMenuOpenSite(const QString& webPage) const override {
        return QStringLiteral("%1 öffnen").arg(webPage);
    }
    QString trayMenuQuit() const override { return QStringLiteral("Beenden"); }
    // Kept apart from appTitle and written with a hyphen here, so the tray text can be spelled
    // differently from the window title.
    QString trayProductName() const override { return QStringLiteral("KerbNote-Companion"); }

    QString pairingEyebrow() const override { return QStringLiteral("KERBNOTE COMPANION"); }
    QString pairingTitle() const override { return QStringLiteral("Mit dem Handy koppeln"); }
    // The compiler joins the two adjacent literals into one before QStringLiteral sees them; the
    // trailing space after "Die" is what keeps the words apart in the joined text.
    QString pairingInstructions() const override {
        return QStringLiteral("In KerbNote auf dem Handy: Einstellungen → Integrationen → LMU → Koppeln. Die "
                              "sechs angezeigten Ziffern unten eingeben.");
    }
    // Six zeros, matching the six-digit length named in pairingInstructions and pairingCodeHint.
    QString pairingCodePlaceholder() const override { return QStringLiteral("000000"); }
    QString pairingButton() const override { return QStringLiteral("Koppeln"); }
    QString pairingFootnote() const override {
        return QStringLiteral("Kein Konto. Keine Anmeldung. Nur dieser Code.");
    }
    QString pairingRevokedTitle() const override { return QStringLiteral("Companion entkoppelt"); }
    QString pairingRevokedBody() const override {
        return QStringLiteral("Auf dem Handy einen neuen Code erstellen und erneut koppeln.");
    }
    QString pairingCodeHint() const override {
        return QStringLiteral("6-stelligen Code vom Handy eingeben.");
    }
    // Invalid and expired codes share one message, so the text does not say which of the two
    // happened.
    QString pairingErrorInvalidCode() const override {
        return QStringLiteral("Ungültiger oder abgelaufener Code.");
    }
    // The wait is phrased as a few minutes rather than a number, so the caller passes no argument.
    QString pairingErrorRateLimited() const override {
        return QStringLiteral("Zu viele Versuche. In ein paar Minuten erneut versuchen.");
    }
    QString pairingErrorNetwork() const override {
        return QStringLiteral("Der Kopplungsdienst ist nicht erreichbar. Netzwerkverbindung prüfen.");
    }
    QString pairingErrorGeneric() const override {
        return QStringLiteral("Unerwarteter Fehler. Erneut versuchen.");
    }
    // Tells the user the code is spent and a new one must be made in the app. This differs from
    // pairingNotStoredSnack, whose text says the pairing still works until a restart.
    QString pairingErrorKeyring() const override {
        return QStringLiteral(
            "Der Schlüsselbund des Systems hat das Speichern der Kopplung abgelehnt, oder die "
            "Anfrage wurde abgebrochen. Dieser Code ist verbraucht: In der App einen neuen "
            "Code erzeugen und erneut versuchen.");
    }
    QString pairingNotStoredSnack() const override {
        return QStringLiteral(
            "Nur für diese Sitzung gekoppelt: Der Schlüsselbund des Systems hat das Speichern "
            "abgelehnt, oder die Anfrage wurde abgebrochen. Nach einem Neustart mit einem "
            "neuen Code erneut koppeln.");
    }
    // Each language name is written in its own language, and both classes return the same pair, so
    // the language choices read the same whichever text set is active.
    QString languageEnglish() const override { return QStringLiteral("English"); }
    QString languageGerman() const override { return QStringLiteral("Deutsch"); }

    QString rePairDialogTitle() const override { return QStringLiteral("Diesen PC neu koppeln?"); }
    QString rePairDialogBody() const override {
        return QStringLiteral("Synchronisation stoppt, bis erneut gekoppelt wird.");
    }
    QString dialogCancel() const override { return QStringLiteral("Abbrechen"); }
    QString rePairDialogConfirm() const override { return QStringLiteral("Neu koppeln"); }
    QString tabStatus() const override { return QStringLiteral("Status"); }
    QString tabSettings() const override { return QStringLiteral("Einstellungen"); }
    // The version comes from the caller and is inserted as given; for example "1.2.0" gives
    // "Version 1.2.0", with no "v" prefix unlike the update texts.
    QString versionFooter(const QString& version) const override {
        return QStringLiteral("Version %1").arg(version);
    }

    QString settingsLinkedPhoneTitle() const override { return QStringLiteral("Verbundenes Handy"); }
    QString settingsLanguageTitle() const override { return QStringLiteral("Sprache"); }
    QString settingsAutostartTitle() const override { return QStringLiteral("Mit Windows starten"); }
    QString settingsRePairTitle() const override { return QStringLiteral("Mit einem anderen Handy koppeln"); }
    QString settingsResetTitle() const override { return QStringLiteral("Zurücksetzen & deinstallieren"); }
    QString linkedPhoneLinked() const override { return QStringLiteral("Verbunden"); }
    QString linkedPhoneNotLinked() const override { return QStringLiteral("Nicht verbunden"); }
    QString linkedPhoneCheckTooltip() const override { return QStringLiteral("Verbindungsstatus prüfen"); }
    QString linkedPhoneChecking() const override { return QStringLiteral("Wird geprüft…"); }
    QString linkedPhoneRefreshed() const override { return QStringLiteral("Verbindungsstatus aktualisiert"); }
    QString autostartFailed() const override {
        return QStringLiteral("Autostart-Einstellung konnte nicht aktualisiert werden. Erneut versuchen.");
    }
    QString autostartLabel() const override { return QStringLiteral("Beim Start von Windows starten"); }
    // Describes autostart switched off in the Windows settings page and sends the user there,
    // since the text says it has to be turned back on in that page first.
    QString autostartLockedCaption() const override {
        return QStringLiteral(
            "In Windows-Einstellungen → Apps → Autostart deaktiviert. Dort wieder aktivieren, "
            "um die Steuerung aus dieser App zu ermöglichen.");
    }
    QString autostartCaption() const override {
        return QStringLiteral("Wenn aktiviert, startet der Companion automatisch bei der Anmeldung.");
    }
    QString autostartOpenSettings() const override {
        return QStringLiteral("Autostart-Einstellungen öffnen");
    }
    QString autostartEnabledSnack() const override { return QStringLiteral("Start mit Windows aktiviert."); }
    QString autostartDisabledSnack() const override {
        return QStringLiteral("Start mit Windows deaktiviert.");
    }
    QString autostartOpenSettingsFailed() const override {
        return QStringLiteral(
            "Autostart-Einstellungen konnten nicht geöffnet werden — Windows-Einstellungen → "
            "Apps → Autostart manuell öffnen.");
    }
    // Says the local credentials are deleted and a fresh code from the new phone is required,
    // which matches what rePairDialogBody announces: syncing stops until pairing again.
    QString rePairBody() const override {
        return QStringLiteral(
            "Löscht die lokalen Zugangsdaten auf diesem PC. Ein neuer Kopplungscode vom neuen "
            "Handy ist erforderlich.");
    }
    QString rePairButton() const override { return QStringLiteral("Erneut koppeln…"); }
    // Adjacent literals are joined into one text; each piece ends in a space so the words don't
    // run together. Unlike eraseDialogBody, this text also mentions opening the installed apps
    // page.
    QString eraseBody() const override {
        return QStringLiteral(
            "Löscht jedes von diesem Companion hochgeladene LMU-Rennen aus der Cloud, hebt die "
            "Handy-Kopplung auf und öffnet Einstellungen → Installierte Apps zum "
            "Deinstallieren. LFM-Daten bleiben unangetastet.");
    }
    QString eraseButton() const override { return QStringLiteral("Zurücksetzen & deinstallieren…"); }
    QString erasing() const override { return QStringLiteral("Wird gelöscht…"); }
    QString eraseFailed() const override {
        return QStringLiteral("Löschen fehlgeschlagen. Netzwerkverbindung prüfen und erneut versuchen.");
    }
    // Uses the integer overload of arg and not the plural helper, so the wording is fixed for any
    // n; German "Rennen" has one form for singular and plural. Example: n 3 gives "3 Rennen
    // gelöscht. Einstellungen → Installierte Apps werden geöffnet…".
    QString eraseAllSuccessSnack(qint64 n) const override {
        return QStringLiteral("%1 Rennen gelöscht. Einstellungen → Installierte Apps werden geöffnet…")
            .arg(n);
    }
    QString eraseOpenSettingsFailed() const override {
        return QStringLiteral("Einstellungen konnten nicht geöffnet werden — Windows-Einstellungen → "
                              "Installierte Apps manuell öffnen, um zu deinstallieren.");
    }
    QString eraseDialogTitle() const override { return QStringLiteral("Alle Companion-Daten löschen?"); }
    QString eraseDialogBody() const override {
        return QStringLiteral(
            "Löscht jedes von diesem Companion hochgeladene LMU-Rennen dauerhaft aus der Cloud "
            "und hebt die Handy-Kopplung auf. Nicht rückgängig zu machen. LFM-Daten sind nicht "
            "betroffen.");
    }
    // The word to type stays the English DELETE, as in the English class, so the confirmation word
    // is the same in both languages.
    QString eraseDialogFieldLabel() const override {
        return QStringLiteral("Zur Bestätigung DELETE eingeben");
    }
    QString eraseDialogConfirm() const override { return QStringLiteral("Löschen & Deinstaller öffnen"); }

    QString sectionFolderTitle() const override { return QStringLiteral("LMU-Ergebnis-Ordner"); }
    QString sectionLastScanTitle() const override { return QStringLiteral("Letzter Scan"); }
    QString sectionRecentActivityTitle() const override { return QStringLiteral("Letzte Aktivität"); }
    QString headerFolderMissingTitle() const override {
        return QStringLiteral("LMU-Ergebnis-Ordner nicht gefunden");
    }
    // Each doubled backslash is a C++ escape that prints as one backslash, so the user sees the
    // Windows path UserData\Log\Results.
    QString headerFolderMissingHint() const override {
        return QStringLiteral(
            "Den Results-Ordner im Le Mans Ultimate-Installationsverzeichnis wählen. Bei "
            "Steam: Rechtsklick auf das Spiel → Verwalten → Lokale Dateien durchsuchen, dann "
            "UserData\\Log\\Results auswählen.");
    }
    QString headerUploadingTitle() const override { return QStringLiteral("Lädt Rennen hoch…"); }
    // Both counts are turned into text with QString::number because the two-argument arg overload
    // takes strings and fills %1 and %2 in one pass. QString::number adds no digit grouping, so
    // 1500 shows as "1500". Example: done 3, total 10 gives "3 von 10 Dateien verarbeitet".
    QString controlPanelScanningBody(qint64 done, qint64 total) const override {
        return QStringLiteral("%1 von %2 Dateien verarbeitet")
            .arg(QString::number(done), QString::number(total));
    }
    QString headerOfflineTitle() const override {
        return QStringLiteral("Offline — Ergebnisse werden gesammelt");
    }
    QString headerWatchingTitle() const override { return QStringLiteral("Wartet auf neue Rennen"); }
    QString headerWatchingHint() const override {
        return QStringLiteral(
            "Nach einer Multiplayer-Session wird das Ergebnis innerhalb von Sekunden hochgeladen.");
    }
    QString headerCaughtUpTitle() const override { return QStringLiteral("Alles aktuell"); }
    QString headerCaughtUpHint() const override {
        return QStringLiteral("Jedes Ergebnis aus diesem Ordner ist bereits in der App. Neue Rennen werden "
                              "automatisch hochgeladen.");
    }
    // Example: synced 4, total 10 gives "4 von 10 hochgeladen"; the two values are inserted as
    // given and not checked against each other.
    QString controlPanelScanPartialTitle(qint64 synced, qint64 total) const override {
        return QStringLiteral("%1 von %2 hochgeladen").arg(QString::number(synced), QString::number(total));
    }
    // Integer overload of arg with no plural handling, so the sentence shape is fixed; 12 gives
    // "Alle 12 Rennen hochgeladen".
    QString controlPanelScanCompleteTitle(qint64 synced) const override {
        return QStringLiteral("Alle %1 Rennen hochgeladen").arg(synced);
    }
    // Example: total 7 gives "7 Dateien gefunden, keine hochgeladen".
    QString controlPanelScanZeroTitle(qint64 total) const override {
        return QStringLiteral("%1 Dateien gefunden, keine hochgeladen").arg(total);
    }
    QString headerVisibleInApp() const override {
        return QStringLiteral("Sichtbar in der App auf dem Handy.");
    }
    QString headerSkipExplanation() const override {
        return QStringLiteral(
            "Hochgeladen werden nur Multiplayer-Rennen mit dem lokalen LMU-Profil. Bereits "
            "hochgeladene Dateien, reine Zuschauer-Rennen und Single-Player-Sessions werden "
            "übersprungen. Details unten im Abschnitt Letzter Scan.");
    }
    // The text already carries the "v" before %1, so the caller passes the bare version: "1.4.0"
    // gives "Update verfügbar — v1.4.0", while "v1.4.0" would show as "vv1.4.0".
    QString updateBannerTitle(const QString& version) const override {
        return QStringLiteral("Update verfügbar — v%1").arg(version);
    }
    // Takes no argument. The installed version comes from kAppVersion, wrapped in QLatin1String so
    // each byte becomes one character, and goes into %1 after the fixed "v".
    QString updateBannerBody() const override {
        return QStringLiteral(
                   "Aktuell installiert: v%1. Das neueste Setup herunterladen, um zu aktualisieren — "
                   "Einstellungen und Kopplung bleiben erhalten.")
            .arg(QLatin1String(kAppVersion));
    }
    QString updateDownload() const override { return QStringLiteral("Herunterladen"); }
    QString updateReleaseNotes() const override { return QStringLiteral("Versionshinweise"); }
    QString updateDismiss() const override { return QStringLiteral("Schließen"); }
    // The caller's webPage is followed directly by "/companion", so it should end without a slash:
    // "site" gives "site/companion", while "site/" would give "site//companion".
    QString updateDownloadFailed(const QString& webPage) const override {
        return QStringLiteral("Download-Seite konnte nicht geöffnet werden. %1/companion im Browser öffnen.")
            .arg(webPage);
    }
    // Same rule as updateBannerTitle: the text supplies the "v", so pass the version without one.
    QString storeManagedUpdateLine(const QString& version) const override {
        return QStringLiteral(
                   "Update v%1 verfügbar — der Microsoft Store installiert es automatisch. Nichts zu tun.")
            .arg(version);
    }

    QString folderNoneSelected() const override { return QStringLiteral("Kein Ordner ausgewählt"); }
    QString folderChange() const override { return QStringLiteral("Ordner ändern…"); }
    QString suspiciousFolderTitle() const override {
        return QStringLiteral("Das sieht nicht nach einem LMU-Results-Ordner aus");
    }
    QString suspiciousFolderBody() const override {
        return QStringLiteral(
            "Erwartet wird ein Ordner, dessen Pfad auf UserData\\Log\\Results endet und der "
            "Ergebnis-Dateien enthält. Trotzdem verwenden?");
    }
    QString suspiciousFolderConfirm() const override { return QStringLiteral("Ordner trotzdem nutzen"); }
    // Starts with an ellipsis character in place of the drive and install folder, which vary per
    // machine; the doubled backslashes print as single ones.
    QString folderHintPath() const override {
        return QStringLiteral("…\\Le Mans Ultimate\\UserData\\Log\\Results");
    }
    // Names .xml files as the sign of the right folder, matching suspiciousFolderBody, which asks
    // for result files under the same path ending.
    QString folderHintDetails() const override {
        return QStringLiteral(
            "In Steam Rechtsklick auf Le Mans Ultimate → Verwalten → Lokale Dateien "
            "durchsuchen. Von dort in UserData → Log → Results. Der richtige Ordner enthält "
            ".xml-Dateien aus früheren Sessions.");
    }
    QString folderShowDetails() const override { return QStringLiteral("Details anzeigen"); }
    QString folderHideDetails() const override { return QStringLiteral("Details ausblenden"); }
    QString detectionErrorTitle() const override {
        return QStringLiteral("LMU-Fahrername konnte nicht gelesen werden");
    }
    // First of three detection texts, one per way reading the driver name can end: settings file
    // missing, file not parseable, or no name entered.
    QString detectionSettingsFileMissing() const override {
        return QStringLiteral(
            "Le Mans Ultimate einmal starten und einen Fahrernamen unter Profil → Identität "
            "eintragen, dann den Companion neu öffnen.");
    }
    QString detectionSettingsFileUnreadable() const override {
        return QStringLiteral(
            "Die LMU-Profilkonfiguration konnte nicht gelesen werden. Le Mans Ultimate einmal "
            "neu starten, damit die Datei neu erzeugt wird, und den Companion erneut öffnen.");
    }
    QString detectionSettingsFileNoName() const override {
        return QStringLiteral(
            "Im LMU-Profil ist noch kein Fahrername hinterlegt. Le Mans Ultimate öffnen, einen "
            "Namen unter Profil → Identität eintragen und den Companion neu öffnen.");
    }
    // Example: done 3, total 10 gives "Scanne 3 von 10…"; the counts pass through QString::number
    // because the two-string arg overload is used.
    QString scanReportInProgress(qint64 done, qint64 total) const override {
        return QStringLiteral("Scanne %1 von %2…").arg(QString::number(done), QString::number(total));
    }
    QString scanNoScanYet() const override {
        return QStringLiteral(
            "Noch kein Scan — das Handy koppeln und oben den LMU-Ordner bestätigen, damit der "
            "Upload startet.");
    }
    // plural receives the count, an optional text for zero, the text for exactly one and a text
    // holding a literal {n} token; std::nullopt means no dedicated zero text is given. The {n}
    // token is not a %1 marker, so no arg call touches it here.
    QString scanReportTotalLine(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 Datei gescannt"),
                      QStringLiteral("{n} Dateien gescannt"));
    }
    QString scanReportFinishedAt(const QString& time) const override {
        return QStringLiteral("Fertig %1").arg(time);
    }
    // The only plural call in this class that supplies its own zero text, "0 hochgeladen", instead
    // of std::nullopt.
    QString scanReportSyncedLine(qint64 n) const override {
        return plural(n, QStringLiteral("0 hochgeladen"), QStringLiteral("1 hochgeladen"),
                      QStringLiteral("{n} hochgeladen"));
    }
    // German changes the verb as well as the count ("wartet" versus "warten"), so each form is a
    // full sentence rather than a swapped noun.
    QString scanReportQueuedLine(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 wartet auf Wiederholung"),
                      QStringLiteral("{n} warten auf Wiederholung"));
    }
    QString queuePendingCount(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 Ergebnis wartet auf Wiederholung"),
                      QStringLiteral("{n} Ergebnisse warten auf Wiederholung"));
    }
    QString queuedUploadsLabel() const override { return QStringLiteral("Ausstehende Uploads"); }
    QString queueNonePending() const override { return QStringLiteral("Keine"); }
    QString scanScanning() const override { return QStringLiteral("Scanne…"); }
    QString scanNow() const override { return QStringLiteral("Jetzt scannen"); }
    QString retryNow() const override { return QStringLiteral("Jetzt erneut senden"); }
    // Skip breakdown lines share one pattern: no zero text, a sentence starting with 1, and a
    // sentence with {n}; here the verb changes as well ("war" versus "waren").
    QString skipBreakdownNonMultiplayer(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 war kein Multiplayer-Rennen"),
                      QStringLiteral("{n} waren keine Multiplayer-Rennen"));
    }
    // The noun "Rennen" is the same in both forms, yet both texts are still passed, so plural has
    // one for each case.
    QString skipBreakdownDriverMismatch(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 Rennen ohne lokalen Fahrer (z.B. Zuschauer)"),
                      QStringLiteral("{n} Rennen ohne lokalen Fahrer (z.B. Zuschauer)"));
    }
    QString skipBreakdownParseError(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 Datei konnte nicht gelesen werden"),
                      QStringLiteral("{n} Dateien konnten nicht gelesen werden"));
    }
    // Both forms keep the reason in parentheses, and the noun inside it changes too: "kein
    // LMU-Rennen" versus "keine LMU-Rennen".
    QString skipBreakdownTooLarge(qint64 n) const override {
        return plural(
            n, std::nullopt,
            QStringLiteral("1 übergroße Datei (wahrscheinlich beschädigt oder kein LMU-Rennen)"),
            QStringLiteral("{n} übergroße Dateien (wahrscheinlich beschädigt oder keine LMU-Rennen)"));
    }
    QString skipBreakdownNotStored(qint64 n) const override {
        return plural(n, std::nullopt,
                      QStringLiteral("1 Rennen konnte weder hochgeladen noch zwischengespeichert werden"),
                      QStringLiteral("{n} Rennen konnten weder hochgeladen noch zwischengespeichert werden"));
    }
    QString skipBreakdownUnreadable(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 Datei konnte nicht geöffnet werden"),
                      QStringLiteral("{n} Dateien konnten nicht geöffnet werden"));
    }
    QString skipBreakdownAlreadySynced(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 schon zuvor hochgeladen"),
                      QStringLiteral("{n} schon zuvor hochgeladen"));
    }
    QString skipBreakdownAuthNotReady(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 übersprungen — Sitzung nicht bereit"),
                      QStringLiteral("{n} übersprungen — Sitzung nicht bereit"));
    }
    QString skipBreakdownNoPlayerName(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 übersprungen — Fahrername unbekannt"),
                      QStringLiteral("{n} übersprungen — Fahrername unbekannt"));
    }
    QString scanNowSnackNoFiles() const override {
        return QStringLiteral("In diesem Ordner liegen noch keine Rennergebnisse.");
    }
    // The count sits inside the sentence, so the two forms differ in "Datei wurde" versus "Dateien
    // wurden"; the case with no files at all has its own text, scanNowSnackNoFiles.
    QString scanNowSnackUpToDate(qint64 n) const override {
        return plural(
            n, std::nullopt,
            QStringLiteral("Alles aktuell — 1 Datei wurde bereits hochgeladen, nichts Neues zu senden."),
            QStringLiteral(
                "Alles aktuell — {n} Dateien wurden bereits hochgeladen, nichts Neues zu senden."));
    }
    QString scanNowSynced(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 Rennen synchronisiert"),
                      QStringLiteral("{n} Rennen synchronisiert"));
    }
    QString scanNowSnackQueued(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 Upload wartet auf Wiederholung"),
                      QStringLiteral("{n} Uploads warten auf Wiederholung"));
    }

    QString activityEmpty() const override {
        return QStringLiteral("Noch nichts — nach einem Multiplayer-Rennen taucht es hier auf.");
    }
    // Both values go through the two-string arg overload in one pass, so a track name that itself
    // contains "%2" is not replaced by the position. Example: track "Spa", position 3 gives
    // "Hochgeladen Spa · P3".
    QString activityOutcomeSyncedWithTrack(const QString& track, qint64 position) const override {
        return QStringLiteral("Hochgeladen %1 · P%2").arg(track, QString::number(position));
    }
    // Takes only the track; example: "Spa" gives "Hochgeladen Spa".
    QString activityOutcomeSyncedNoPosition(const QString& track) const override {
        return QStringLiteral("Hochgeladen %1").arg(track);
    }
    QString activityOutcomeSynced() const override { return QStringLiteral("Rennen hochgeladen"); }
    QString activityOutcomeQueued() const override {
        return QStringLiteral("Für späteren Versuch eingereiht");
    }
    QString activitySkippedNonMultiplayer() const override {
        return QStringLiteral("Übersprungen — kein Multiplayer-Rennen");
    }
    QString activitySkippedDriverMismatch() const override {
        return QStringLiteral("Übersprungen — Zuschauer-Session, kein lokaler Fahrer");
    }
    QString activitySkippedParseError() const override {
        return QStringLiteral("Übersprungen — Datei nicht lesbar");
    }
    QString activitySkippedTooLarge() const override {
        return QStringLiteral("Übersprungen — übergroße Datei (wahrscheinlich beschädigt)");
    }
    // Unlike the skip texts, this one says the next scan tries again, which matches the "not
    // stored" skip breakdown line.
    QString activityNotStored() const override {
        return QStringLiteral("Nicht hochgeladen — Zwischenspeichern fehlgeschlagen (Datenträger voll?); "
                              "der nächste Scan versucht es erneut");
    }
    QString activitySkippedUnreadable() const override {
        return QStringLiteral("Übersprungen — Datei nicht öffnenbar");
    }
    QString activitySkipped() const override { return QStringLiteral("Übersprungen"); }
    QString activityJustNow() const override { return QStringLiteral("gerade eben"); }
    // German puts "vor" before the number and English puts "ago" after it, which is why the whole
    // phrase is per language. Example: 5 gives "vor 5m".
    QString activityRelativeMinutes(qint64 minutes) const override {
        return QStringLiteral("vor %1m").arg(minutes);
    }
    // Example: 2 gives "vor 2h"; the unit letter is the same as in English.
    QString activityRelativeHours(qint64 hours) const override {
        return QStringLiteral("vor %1h").arg(hours);
    }
};

} // namespace kn
