/*
 * Supplies the English user-facing texts through the AppLocalizations overrides: constant literals
 * for labels, QString::arg results for texts that embed a page, version, track or count, and calls
 * to the inherited plural helper for count-dependent lines. The class stores nothing, so each call
 * depends only on its arguments, apart from updateBannerBody, which reads kAppVersion. The plural
 * calls pass an optional zero text, a text for exactly one and a text with a literal {n} token,
 * and only scanReportSyncedLine gives a zero text. No method has to be called before another.
 */
#pragma once

#include "l10n/app_localizations.h"

namespace kn {

// English texts.
class AppLocalizationsEn : public AppLocalizations {
public:
    // Fixed code "en" for this text set; the system locale is not read here.
    QString localeName() const override { return QStringLiteral("en"); }

    QString appTitle() const override { return QStringLiteral("KerbNote Companion"); }

    QString trayStatusWatching() const override { return QStringLiteral("Watching for LMU results"); }
    // Shorter than headerOfflineTitle, which says the results "will be queued", so the tray line
    // and the panel header differ slightly in English, while the German pair is identical.
    QString trayStatusOffline() const override { return QStringLiteral("Offline — results queued"); }
    // The tray wording "Can't find" differs from the panel's headerFolderMissingTitle ("not
    // found"); each method is free to phrase it separately.
    QString trayStatusFolderMissing() const override {
        return QStringLiteral("Can't find LMU Results folder");
    }
    QString trayStatusNotPaired() const override { return QStringLiteral("Not paired"); }
    QString trayStatusRevoked() const override { return QStringLiteral("Session revoked — pair again"); }
    QString trayMenuOpenPanel() const override { return QStringLiteral("Open"); }
    QString trayMenuRePair() const override { return QStringLiteral("Re-pair…"); }
    // Here %1 follows the verb; example: webPage "site" gives "Open site", with the argument
    // inserted as given.
    QString trayMenuOpenSite(const QString& webPage) const override {
        return QStringLiteral("Open %1").arg(webPage);
    }
    QString trayMenuQuit() const override { return QStringLiteral("Quit"); }
    QString trayProductName() const override { return QStringLiteral("KerbNote Companion"); }

    QString pairingEyebrow() const override { return QStringLiteral("KERBNOTE COMPANION"); }
    QString pairingTitle() const override { return QStringLiteral("Pair with the mobile app"); }
    // The compiler joins the adjacent literals into one; the space at the end of the first piece
    // keeps "the" and "six" apart.
    QString pairingInstructions() const override {
        return QStringLiteral(
            "In KerbNote on the mobile app: Settings → Integrations → LMU → Pair. Enter the "
            "six digits shown below.");
    }
    // Six zeros, matching the six-digit code named in pairingInstructions and pairingCodeHint.
    QString pairingCodePlaceholder() const override { return QStringLiteral("000000"); }
    QString pairingButton() const override { return QStringLiteral("Pair"); }
    QString pairingFootnote() const override {
        return QStringLiteral("No account. No sign-in. Just this code.");
    }
    QString pairingRevokedTitle() const override { return QStringLiteral("Companion revoked"); }
    QString pairingRevokedBody() const override {
        return QStringLiteral("Generate a new code on the mobile app and pair again.");
    }
    QString pairingCodeHint() const override {
        return QStringLiteral("Enter the 6-digit code shown on the mobile app.");
    }
    // Invalid and expired codes get one shared message.
    QString pairingErrorInvalidCode() const override { return QStringLiteral("Invalid or expired code."); }
    QString pairingErrorRateLimited() const override {
        return QStringLiteral("Too many attempts. Try again in a few minutes.");
    }
    QString pairingErrorNetwork() const override {
        return QStringLiteral("Could not reach the pairing service. Check the network connection.");
    }
    QString pairingErrorGeneric() const override { return QStringLiteral("Unexpected error. Try again."); }
    // Covers both a refused save and a cancelled keyring request with one text, and states that
    // the code cannot be reused, so the user must fetch a new one.
    QString pairingErrorKeyring() const override {
        return QStringLiteral("The system keyring refused to save the pairing, or the request was cancelled. "
                              "This code is used up: get a new code on the mobile app and try again.");
    }
    // The counterpart to pairingErrorKeyring: the text says the pairing works for the current
    // session only and must be redone with a new code after a restart.
    QString pairingNotStoredSnack() const override {
        return QStringLiteral("Paired for this session only: the system keyring refused to save the pairing, "
                              "or the request was cancelled. After a restart, pair again with a new code.");
    }
    // Same pair of names as the German class, each in its own language, so the language choices
    // read the same whichever language is active.
    QString languageEnglish() const override { return QStringLiteral("English"); }
    QString languageGerman() const override { return QStringLiteral("Deutsch"); }

    QString rePairDialogTitle() const override { return QStringLiteral("Re-pair this PC?"); }
    QString rePairDialogBody() const override { return QStringLiteral("Syncing stops until paired again."); }
    QString dialogCancel() const override { return QStringLiteral("Cancel"); }
    QString rePairDialogConfirm() const override { return QStringLiteral("Re-pair"); }
    QString tabStatus() const override { return QStringLiteral("Status"); }
    QString tabSettings() const override { return QStringLiteral("Settings"); }
    // The caller supplies the version and it is inserted unchanged: "1.2.0" gives "Version 1.2.0".
    QString versionFooter(const QString& version) const override {
        return QStringLiteral("Version %1").arg(version);
    }

    QString settingsLinkedPhoneTitle() const override { return QStringLiteral("Linked phone"); }
    QString settingsLanguageTitle() const override { return QStringLiteral("Language"); }
    QString settingsAutostartTitle() const override { return QStringLiteral("Launch with Windows"); }
    QString settingsRePairTitle() const override { return QStringLiteral("Re-pair with a different phone"); }
    QString settingsResetTitle() const override { return QStringLiteral("Reset & uninstall"); }
    QString linkedPhoneLinked() const override { return QStringLiteral("Linked"); }
    QString linkedPhoneNotLinked() const override { return QStringLiteral("Not linked"); }
    QString linkedPhoneCheckTooltip() const override { return QStringLiteral("Check link status"); }
    QString linkedPhoneChecking() const override { return QStringLiteral("Checking…"); }
    QString linkedPhoneRefreshed() const override { return QStringLiteral("Link status refreshed"); }
    QString autostartFailed() const override {
        return QStringLiteral("Could not update the startup setting. Try again.");
    }
    QString autostartLabel() const override { return QStringLiteral("Launch when Windows starts"); }
    // Tells the user autostart is switched off in the Windows startup settings and has to be
    // turned back on there first.
    QString autostartLockedCaption() const override {
        return QStringLiteral(
            "Disabled in Windows Settings → Apps → Startup. Re-enable there to control from this app.");
    }
    QString autostartCaption() const override {
        return QStringLiteral("When enabled, the companion launches automatically at sign-in.");
    }
    QString autostartOpenSettings() const override { return QStringLiteral("Open Startup settings"); }
    QString autostartEnabledSnack() const override { return QStringLiteral("Launch with Windows enabled."); }
    QString autostartDisabledSnack() const override {
        return QStringLiteral("Launch with Windows disabled.");
    }
    QString autostartOpenSettingsFailed() const override {
        return QStringLiteral(
            "Couldn't open Startup settings — open Windows Settings → Apps → Startup manually.");
    }
    // Adjacent literals form one text; the trailing space after "new phone" keeps the words apart.
    QString rePairBody() const override {
        return QStringLiteral(
            "Wipes the local credentials on this PC. A fresh pairing code from the new phone "
            "is required.");
    }
    QString rePairButton() const override { return QStringLiteral("Re-pair…"); }
    // Each joined piece ends in a space so the sentence reads continuously; this text adds the
    // opening of the installed apps page, which eraseDialogBody leaves out.
    QString eraseBody() const override {
        return QStringLiteral("Deletes every LMU race uploaded by this companion from the cloud, removes the "
                              "phone link, and opens Settings → Installed apps to allow uninstall. LFM data "
                              "stays untouched.");
    }
    QString eraseButton() const override { return QStringLiteral("Reset & uninstall…"); }
    QString erasing() const override { return QStringLiteral("Erasing…"); }
    QString eraseFailed() const override {
        return QStringLiteral("Could not erase. Check the network connection and try again.");
    }
    // Integer overload of arg, not the plural helper, so the sentence shape is fixed; example: n 3
    // gives "Deleted 3 races. Opening Settings → Installed apps…".
    QString eraseAllSuccessSnack(qint64 n) const override {
        return QStringLiteral("Deleted %1 races. Opening Settings → Installed apps…").arg(n);
    }
    QString eraseOpenSettingsFailed() const override {
        return QStringLiteral(
            "Couldn't open Settings — open Windows Settings → Installed apps manually to uninstall.");
    }
    QString eraseDialogTitle() const override { return QStringLiteral("Erase all companion data?"); }
    QString eraseDialogBody() const override {
        return QStringLiteral(
            "Permanently deletes every LMU race uploaded by this companion from the cloud and "
            "removes the phone link. No undo. LFM data is not affected.");
    }
    // The word to type is DELETE, the same as in the German class.
    QString eraseDialogFieldLabel() const override { return QStringLiteral("Type DELETE to confirm"); }
    QString eraseDialogConfirm() const override { return QStringLiteral("Erase & open uninstaller"); }

    QString sectionFolderTitle() const override { return QStringLiteral("LMU Results folder"); }
    QString sectionLastScanTitle() const override { return QStringLiteral("Last scan"); }
    QString sectionRecentActivityTitle() const override { return QStringLiteral("Recent activity"); }
    QString headerFolderMissingTitle() const override {
        return QStringLiteral("LMU Results folder not found");
    }
    QString headerFolderMissingHint() const override {
        // Doubled backslashes are C++ escapes and print as single ones, giving
        // UserData\Log\Results on screen.
        return QStringLiteral("Pick the Results folder inside the Le Mans Ultimate install. In Steam: "
                              "right-click the game → Manage → Browse local files, then drill into "
                              "UserData\\Log\\Results.");
    }
    QString headerUploadingTitle() const override { return QStringLiteral("Uploading races…"); }
    // Counts go through QString::number so the two-string arg overload can fill %1 and %2 in one
    // pass; done 3, total 10 gives "3 of 10 files processed".
    QString controlPanelScanningBody(qint64 done, qint64 total) const override {
        return QStringLiteral("%1 of %2 files processed").arg(QString::number(done), QString::number(total));
    }
    QString headerOfflineTitle() const override { return QStringLiteral("Offline — results will be queued"); }
    QString headerWatchingTitle() const override { return QStringLiteral("Watching for new races"); }
    QString headerWatchingHint() const override {
        return QStringLiteral("After a multiplayer session, the result uploads here within seconds.");
    }
    QString headerCaughtUpTitle() const override { return QStringLiteral("All caught up"); }
    QString headerCaughtUpHint() const override {
        return QStringLiteral(
            "Every result in this folder is already uploaded. New races will upload automatically.");
    }
    // Word order differs from German ("Uploaded" comes first); synced 4, total 10 gives "Uploaded
    // 4 of 10".
    QString controlPanelScanPartialTitle(qint64 synced, qint64 total) const override {
        return QStringLiteral("Uploaded %1 of %2").arg(QString::number(synced), QString::number(total));
    }
    // Single integer arg with no plural helper; 12 gives "All 12 races uploaded".
    QString controlPanelScanCompleteTitle(qint64 synced) const override {
        return QStringLiteral("All %1 races uploaded").arg(synced);
    }
    // Example: total 7 gives "Found 7 files, uploaded none".
    QString controlPanelScanZeroTitle(qint64 total) const override {
        return QStringLiteral("Found %1 files, uploaded none").arg(total);
    }
    QString headerVisibleInApp() const override { return QStringLiteral("Visible in the mobile app."); }
    QString headerSkipExplanation() const override {
        return QStringLiteral("Only multiplayer races by the local LMU profile upload. Already-uploaded, "
                              "spectator, and single-player files are skipped. Details below in Last scan.");
    }
    // The "v" is part of the text, so pass the bare version: "1.4.0" gives "Update available —
    // v1.4.0".
    QString updateBannerTitle(const QString& version) const override {
        return QStringLiteral("Update available — v%1").arg(version);
    }
    // No argument: the current version is read from kAppVersion through QLatin1String, one
    // character per byte, and follows the fixed "v".
    QString updateBannerBody() const override {
        return QStringLiteral("Currently on v%1. Download the latest installer to update — settings and "
                              "pairing stay intact.")
            .arg(QLatin1String(kAppVersion));
    }
    QString updateDownload() const override { return QStringLiteral("Download"); }
    QString updateReleaseNotes() const override { return QStringLiteral("Release notes"); }
    QString updateDismiss() const override { return QStringLiteral("Dismiss"); }
    // "/companion" is appended directly to webPage, so a webPage ending in a slash would show a
    // double slash; "site" gives "Try site/companion in a browser."
    QString updateDownloadFailed(const QString& webPage) const override {
        return QStringLiteral("Couldn't open the download page. Try %1/companion in a browser.").arg(webPage);
    }
    // Same "v" rule as updateBannerTitle.
    QString storeManagedUpdateLine(const QString& version) const override {
        return QStringLiteral(
                   "Update v%1 available — Microsoft Store will install it automatically. Nothing to do.")
            .arg(version);
    }

    QString folderNoneSelected() const override { return QStringLiteral("No folder selected"); }
    QString folderChange() const override { return QStringLiteral("Change folder…"); }
    QString suspiciousFolderTitle() const override {
        return QStringLiteral("This doesn't look like an LMU Results folder");
    }
    QString suspiciousFolderBody() const override {
        // The path ending is written with escaped backslashes and prints as UserData\Log\Results.
        return QStringLiteral("An LMU Results folder ends in UserData\\Log\\Results and contains race result "
                              "files. Continue anyway?");
    }
    QString suspiciousFolderConfirm() const override { return QStringLiteral("Use this folder"); }
    // An ellipsis character replaces the drive and install folder, which differ per machine.
    QString folderHintPath() const override {
        return QStringLiteral("…\\Le Mans Ultimate\\UserData\\Log\\Results");
    }
    QString folderHintDetails() const override {
        return QStringLiteral(
            "In Steam, right-click Le Mans Ultimate → Manage → Browse local files. From there "
            "go into UserData → Log → Results. The correct folder contains .xml files from "
            "past sessions.");
    }
    QString folderShowDetails() const override { return QStringLiteral("Show details"); }
    QString folderHideDetails() const override { return QStringLiteral("Hide details"); }
    QString detectionErrorTitle() const override {
        return QStringLiteral("Couldn't read the LMU driver name");
    }
    // First of three detection texts: settings file missing, settings file not parseable, and a
    // profile with no driver name.
    QString detectionSettingsFileMissing() const override {
        return QStringLiteral(
            "Launch Le Mans Ultimate once and set a driver name in Profile → Identity, then "
            "reopen the companion.");
    }
    QString detectionSettingsFileUnreadable() const override {
        return QStringLiteral("The LMU profile config couldn't be parsed. Relaunch Le Mans Ultimate to "
                              "regenerate it, then reopen the companion.");
    }
    QString detectionSettingsFileNoName() const override {
        return QStringLiteral("The LMU profile has no driver name yet. Open Le Mans Ultimate, set a name in "
                              "Profile → Identity, then reopen the companion.");
    }
    // Example: done 3, total 10 gives "Scanning 3 of 10…".
    QString scanReportInProgress(qint64 done, qint64 total) const override {
        return QStringLiteral("Scanning %1 of %2…").arg(QString::number(done), QString::number(total));
    }
    QString scanNoScanYet() const override {
        return QStringLiteral(
            "No scan yet — pair the mobile app and confirm the LMU folder above to start uploading.");
    }
    // std::nullopt passes no zero text; the {n} in the second text is a literal token, not an arg
    // marker, and is left as written here.
    QString scanReportTotalLine(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 file scanned"), QStringLiteral("{n} files scanned"));
    }
    QString scanReportFinishedAt(const QString& time) const override {
        return QStringLiteral("Finished %1").arg(time);
    }
    // The only call here that gives an explicit zero text, "0 uploaded".
    QString scanReportSyncedLine(qint64 n) const override {
        return plural(n, QStringLiteral("0 uploaded"), QStringLiteral("1 uploaded"),
                      QStringLiteral("{n} uploaded"));
    }
    QString scanReportQueuedLine(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 queued for retry"),
                      QStringLiteral("{n} queued for retry"));
    }
    // Longer than scanReportQueuedLine: it names "result(s)" for the queue display rather than the
    // scan report line.
    QString queuePendingCount(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 result queued for retry"),
                      QStringLiteral("{n} results queued for retry"));
    }
    QString queuedUploadsLabel() const override { return QStringLiteral("Queued uploads"); }
    QString queueNonePending() const override { return QStringLiteral("None pending"); }
    QString scanScanning() const override { return QStringLiteral("Scanning…"); }
    QString scanNow() const override { return QStringLiteral("Scan now"); }
    QString retryNow() const override { return QStringLiteral("Retry now"); }
    // Singular and many forms change the verb ("wasn't" versus "weren't"), so both are full
    // sentences.
    QString skipBreakdownNonMultiplayer(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 wasn't a multiplayer race"),
                      QStringLiteral("{n} weren't multiplayer races"));
    }
    QString skipBreakdownDriverMismatch(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 race without the local driver (e.g. spectator)"),
                      QStringLiteral("{n} races without the local driver (e.g. spectator)"));
    }
    QString skipBreakdownParseError(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 file couldn't be parsed"),
                      QStringLiteral("{n} files couldn't be parsed"));
    }
    // The reason in parentheses changes with the count too: "not an LMU race" versus "not LMU
    // races".
    QString skipBreakdownTooLarge(qint64 n) const override {
        return plural(n, std::nullopt,
                      QStringLiteral("1 oversized file (likely corrupted or not an LMU race)"),
                      QStringLiteral("{n} oversized files (likely corrupted or not LMU races)"));
    }
    QString skipBreakdownNotStored(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 race couldn't be uploaded or queued"),
                      QStringLiteral("{n} races couldn't be uploaded or queued"));
    }
    QString skipBreakdownUnreadable(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 file couldn't be read"),
                      QStringLiteral("{n} files couldn't be read"));
    }
    QString skipBreakdownAlreadySynced(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 already uploaded earlier"),
                      QStringLiteral("{n} already uploaded earlier"));
    }
    QString skipBreakdownAuthNotReady(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 skipped — session not ready"),
                      QStringLiteral("{n} skipped — session not ready"));
    }
    QString skipBreakdownNoPlayerName(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 skipped — driver name unknown"),
                      QStringLiteral("{n} skipped — driver name unknown"));
    }
    QString scanNowSnackNoFiles() const override {
        return QStringLiteral("No race files in this folder yet.");
    }
    // The two forms differ in "1 file" versus "{n} files"; a folder with no files at all uses
    // scanNowSnackNoFiles instead.
    QString scanNowSnackUpToDate(qint64 n) const override {
        return plural(
            n, std::nullopt,
            QStringLiteral("Already up to date — 1 file previously uploaded, nothing new to send."),
            QStringLiteral("Already up to date — {n} files previously uploaded, nothing new to send."));
    }
    // Verb first, with the count mid-sentence: "Synced 1 race" versus "Synced {n} races".
    QString scanNowSynced(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("Synced 1 race"), QStringLiteral("Synced {n} races"));
    }
    QString scanNowSnackQueued(qint64 n) const override {
        return plural(n, std::nullopt, QStringLiteral("1 upload queued for retry"),
                      QStringLiteral("{n} uploads queued for retry"));
    }

    QString activityEmpty() const override {
        return QStringLiteral("Nothing yet — finishing a multiplayer race will surface it here.");
    }
    // One-pass fill of both markers, so a track name holding "%2" stays as is. Example: track
    // "Spa", position 3 gives "Uploaded Spa · P3".
    QString activityOutcomeSyncedWithTrack(const QString& track, qint64 position) const override {
        return QStringLiteral("Uploaded %1 · P%2").arg(track, QString::number(position));
    }
    // Takes only the track: "Spa" gives "Uploaded Spa".
    QString activityOutcomeSyncedNoPosition(const QString& track) const override {
        return QStringLiteral("Uploaded %1").arg(track);
    }
    QString activityOutcomeSynced() const override { return QStringLiteral("Uploaded race"); }
    QString activityOutcomeQueued() const override { return QStringLiteral("Queued for retry"); }
    QString activitySkippedNonMultiplayer() const override {
        return QStringLiteral("Skipped — not a multiplayer race");
    }
    QString activitySkippedDriverMismatch() const override {
        return QStringLiteral("Skipped — spectator only, no local driver");
    }
    QString activitySkippedParseError() const override {
        return QStringLiteral("Skipped — couldn't parse file");
    }
    QString activitySkippedTooLarge() const override {
        return QStringLiteral("Skipped — oversized file (likely corrupted)");
    }
    // The only activity text that says the next scan tries again; the skip texts give just a
    // reason.
    QString activityNotStored() const override {
        return QStringLiteral("Not uploaded — couldn't queue it (disk full?); the next scan retries");
    }
    QString activitySkippedUnreadable() const override {
        return QStringLiteral("Skipped — couldn't read file");
    }
    QString activitySkipped() const override { return QStringLiteral("Skipped"); }
    QString activityJustNow() const override { return QStringLiteral("just now"); }
    // Example: 5 gives "5m ago"; the number comes first here, while German starts with "vor".
    QString activityRelativeMinutes(qint64 minutes) const override {
        return QStringLiteral("%1m ago").arg(minutes);
    }
    // Example: 2 gives "2h ago".
    QString activityRelativeHours(qint64 hours) const override {
        return QStringLiteral("%1h ago").arg(hours);
    }
};

} // namespace kn
