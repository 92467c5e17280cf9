#pragma once

#include "build_config.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace kn {

// The program's version text, shown in the footer and the update notices.
inline constexpr char kAppVersion[] = KN_VERSION;

// Which of a plural text's forms a count takes. The rule is the same in both
// languages: 0 takes the zero form where the text has one, 1 the one form,
// every other count the other form.
enum class PluralForm { zero, one, other };
PluralForm pluralFormFor(qint64 count, bool hasZeroForm);

// Every text the user sees, in one language. One member per text; texts with
// inserted values take them as arguments (counts as integers, names and
// versions as strings). Implementations hold no state.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // "en" or "de": used for plural rules and date formats.
    virtual QString localeName() const = 0;

    // --- Application
    virtual QString appTitle() const = 0;

    // --- Tray
    virtual QString trayStatusWatching() const = 0;
    virtual QString trayStatusOffline() const = 0;
    virtual QString trayStatusFolderMissing() const = 0;
    virtual QString trayStatusNotPaired() const = 0;
    virtual QString trayStatusRevoked() const = 0;
    virtual QString trayMenuOpenPanel() const = 0;
    virtual QString trayMenuRePair() const = 0;
    // `webPage` is the product web page's host name, without scheme or path.
    virtual QString trayMenuOpenSite(const QString& webPage) const = 0;
    virtual QString trayMenuQuit() const = 0;
    virtual QString trayProductName() const = 0;

    // --- Pairing window
    virtual QString pairingEyebrow() const = 0;
    virtual QString pairingTitle() const = 0;
    virtual QString pairingInstructions() const = 0;
    virtual QString pairingCodePlaceholder() const = 0;
    virtual QString pairingButton() const = 0;
    virtual QString pairingFootnote() const = 0;
    virtual QString pairingRevokedTitle() const = 0;
    virtual QString pairingRevokedBody() const = 0;
    virtual QString pairingCodeHint() const = 0;
    virtual QString pairingErrorInvalidCode() const = 0;
    virtual QString pairingErrorRateLimited() const = 0;
    virtual QString pairingErrorNetwork() const = 0;
    virtual QString pairingErrorGeneric() const = 0;
    // The code was redeemed, but the system keyring refused to keep the session.
    virtual QString pairingErrorKeyring() const = 0;
    // As above, with the session kept for this run only.
    virtual QString pairingNotStoredSnack() const = 0;
    // Each language is named in itself: the same in both interface languages.
    virtual QString languageEnglish() const = 0;
    virtual QString languageGerman() const = 0;

    // --- Control panel frame
    virtual QString rePairDialogTitle() const = 0;
    virtual QString rePairDialogBody() const = 0;
    virtual QString dialogCancel() const = 0;
    virtual QString rePairDialogConfirm() const = 0;
    virtual QString tabStatus() const = 0;
    virtual QString tabSettings() const = 0;
    virtual QString versionFooter(const QString& version) const = 0;

    // --- Settings tab
    virtual QString settingsLinkedPhoneTitle() const = 0;
    virtual QString settingsLanguageTitle() const = 0;
    virtual QString settingsAutostartTitle() const = 0;
    virtual QString settingsRePairTitle() const = 0;
    virtual QString settingsResetTitle() const = 0;
    virtual QString linkedPhoneLinked() const = 0;
    virtual QString linkedPhoneNotLinked() const = 0;
    virtual QString linkedPhoneCheckTooltip() const = 0;
    virtual QString linkedPhoneChecking() const = 0;
    virtual QString linkedPhoneRefreshed() const = 0;
    virtual QString autostartFailed() const = 0;
    virtual QString autostartLabel() const = 0;
    virtual QString autostartLockedCaption() const = 0;
    virtual QString autostartCaption() const = 0;
    virtual QString autostartOpenSettings() const = 0;
    virtual QString autostartEnabledSnack() const = 0;
    virtual QString autostartDisabledSnack() const = 0;
    virtual QString autostartOpenSettingsFailed() const = 0;
    virtual QString rePairBody() const = 0;
    virtual QString rePairButton() const = 0;
    virtual QString eraseBody() const = 0;
    virtual QString eraseButton() const = 0;
    virtual QString erasing() const = 0;
    virtual QString eraseFailed() const = 0;
    virtual QString eraseAllSuccessSnack(qint64 n) const = 0;
    virtual QString eraseOpenSettingsFailed() const = 0;
    virtual QString eraseDialogTitle() const = 0;
    virtual QString eraseDialogBody() const = 0;
    virtual QString eraseDialogFieldLabel() const = 0;
    virtual QString eraseDialogConfirm() const = 0;

    // --- Status tab: header and update notices
    virtual QString sectionFolderTitle() const = 0;
    virtual QString sectionLastScanTitle() const = 0;
    virtual QString sectionRecentActivityTitle() const = 0;
    virtual QString headerFolderMissingTitle() const = 0;
    virtual QString headerFolderMissingHint() const = 0;
    virtual QString headerUploadingTitle() const = 0;
    virtual QString controlPanelScanningBody(qint64 done, qint64 total) const = 0;
    virtual QString headerOfflineTitle() const = 0;
    virtual QString headerWatchingTitle() const = 0;
    virtual QString headerWatchingHint() const = 0;
    virtual QString headerCaughtUpTitle() const = 0;
    virtual QString headerCaughtUpHint() const = 0;
    virtual QString controlPanelScanPartialTitle(qint64 synced, qint64 total) const = 0;
    virtual QString controlPanelScanCompleteTitle(qint64 synced) const = 0;
    virtual QString controlPanelScanZeroTitle(qint64 total) const = 0;
    virtual QString headerVisibleInApp() const = 0;
    virtual QString headerSkipExplanation() const = 0;
    virtual QString updateBannerTitle(const QString& version) const = 0;
    virtual QString updateBannerBody() const = 0;
    virtual QString updateDownload() const = 0;
    virtual QString updateReleaseNotes() const = 0;
    virtual QString updateDismiss() const = 0;
    virtual QString updateDownloadFailed(const QString& webPage) const = 0;
    virtual QString storeManagedUpdateLine(const QString& version) const = 0;

    // --- Status tab: folder and last scan
    virtual QString folderNoneSelected() const = 0;
    virtual QString folderChange() const = 0;
    virtual QString suspiciousFolderTitle() const = 0;
    virtual QString suspiciousFolderBody() const = 0;
    virtual QString suspiciousFolderConfirm() const = 0;
    virtual QString folderHintPath() const = 0;
    virtual QString folderHintDetails() const = 0;
    virtual QString folderShowDetails() const = 0;
    virtual QString folderHideDetails() const = 0;
    virtual QString detectionErrorTitle() const = 0;
    virtual QString detectionSettingsFileMissing() const = 0;
    virtual QString detectionSettingsFileUnreadable() const = 0;
    virtual QString detectionSettingsFileNoName() const = 0;
    virtual QString scanReportInProgress(qint64 done, qint64 total) const = 0;
    virtual QString scanNoScanYet() const = 0;
    virtual QString scanReportTotalLine(qint64 n) const = 0;
    virtual QString scanReportFinishedAt(const QString& time) const = 0;
    virtual QString scanReportSyncedLine(qint64 n) const = 0;
    virtual QString scanReportQueuedLine(qint64 n) const = 0;
    virtual QString queuePendingCount(qint64 n) const = 0;
    virtual QString queuedUploadsLabel() const = 0;
    virtual QString queueNonePending() const = 0;
    virtual QString scanScanning() const = 0;
    virtual QString scanNow() const = 0;
    virtual QString retryNow() const = 0;
    virtual QString skipBreakdownNonMultiplayer(qint64 n) const = 0;
    virtual QString skipBreakdownDriverMismatch(qint64 n) const = 0;
    virtual QString skipBreakdownParseError(qint64 n) const = 0;
    virtual QString skipBreakdownTooLarge(qint64 n) const = 0;
    virtual QString skipBreakdownUnreadable(qint64 n) const = 0;
    virtual QString skipBreakdownNotStored(qint64 n) const = 0;
    virtual QString skipBreakdownAlreadySynced(qint64 n) const = 0;
    virtual QString skipBreakdownAuthNotReady(qint64 n) const = 0;
    virtual QString skipBreakdownNoPlayerName(qint64 n) const = 0;
    virtual QString scanNowSnackNoFiles() const = 0;
    virtual QString scanNowSnackUpToDate(qint64 n) const = 0;
    virtual QString scanNowSynced(qint64 n) const = 0;
    virtual QString scanNowSnackQueued(qint64 n) const = 0;

    // --- Status tab: recent activity
    virtual QString activityEmpty() const = 0;
    virtual QString activityOutcomeSyncedWithTrack(const QString& track, qint64 position) const = 0;
    virtual QString activityOutcomeSyncedNoPosition(const QString& track) const = 0;
    virtual QString activityOutcomeSynced() const = 0;
    virtual QString activityOutcomeQueued() const = 0;
    virtual QString activitySkippedNonMultiplayer() const = 0;
    virtual QString activitySkippedDriverMismatch() const = 0;
    virtual QString activitySkippedParseError() const = 0;
    virtual QString activitySkippedTooLarge() const = 0;
    virtual QString activitySkippedUnreadable() const = 0;
    virtual QString activityNotStored() const = 0;
    virtual QString activitySkipped() const = 0;
    virtual QString activityJustNow() const = 0;
    virtual QString activityRelativeMinutes(qint64 minutes) const = 0;
    virtual QString activityRelativeHours(qint64 hours) const = 0;

protected:
    // Picks the form for `count` and puts the count in place of "{n}".
    static QString plural(qint64 count, const std::optional<QString>& zero, const QString& one,
                          const QString& other);
};

// Thrown by lookupAppLocalizations for a language the program does not speak.
class UnsupportedLocaleError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The language part of a locale name ("de-AT" -> "de", "en_US" -> "en"), lower
// case, with deprecated codes mapped to their current form ("iw" -> "he").
QString canonicalLanguageCode(const QString& localeName);

// The texts for a locale whose language is "de" or "en" (region and script are
// ignored). The instances live for the whole process.
// Throws UnsupportedLocaleError naming the locale for any other language.
// The texts are those of the platform the program runs on.
const AppLocalizations& lookupAppLocalizations(const QString& localeName);

// Windows and Linux name the sign-in, the system settings and paths differently.
enum class TextPlatform { windows, linuxDesktop };
const AppLocalizations& lookupAppLocalizations(const QString& localeName, TextPlatform platform);

// The supported locales, in order of preference: German first.
QStringList supportedLanguageCodes();

// The interface language: the user's choice when there is one; otherwise the
// first of the system's preferred languages (in order) that is supported;
// German when none is.
QString resolveLanguage(const std::optional<QString>& chosen, const QStringList& systemLanguages);

} // namespace kn
