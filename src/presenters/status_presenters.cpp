/*
 * Turns PanelState, ScanReport and SyncOutcome values into view data for the control panel: the
 * status header, the last-scan card, the scan-now snackbar and the recent-activity rows. Texts
 * come from AppLocalizations, and colours are named only by ColorRole. Each function builds its
 * result afresh from its arguments and keeps no state. ActivityListModel calls _viewFor and
 * _relativeTime for every row it shows.
 */
#include "presenters/status_presenters.h"

#include "l10n/app_localizations.h"

#include <QLocale>
#include <QUrl>
#include <algorithm>
#include <array>

namespace kn {

const char* colorRoleName(ColorRole role) {
    // Indexed by the enum's value, so this array must list the 20 roles in ColorRole's declaration
    // order.
    static constexpr std::array<const char*, 20> names{
        "background",   "surface",     "surfaceAlt",    "surfaceRaised",  "border",
        "borderSubtle", "textPrimary", "textSecondary", "textMuted",      "textFaint",
        "accent",       "secondary",   "tertiary",      "error",          "warning",
        "success",      "info",        "hoverOverlay",  "pressedOverlay", "scrim"};
    // For example, ColorRole::textMuted has value 8 and gives "textMuted".
    return names[std::size_t(role)];
}

// --- Status header

StatusHeaderView statusHeaderOf(const PanelState& state, const AppLocalizations& texts) {
    // The header picks the first match in a fixed priority: no folder, scanning, offline, no
    // report, caught up, partial, complete, zero synced. Each state carries its number 1 to 8 as
    // the first field.
    if (!state.watchedFolder)
        return {1,
                ColorRole::error,
                QStringLiteral("folder_off"),
                texts.headerFolderMissingTitle(),
                texts.headerFolderMissingHint(),
                std::nullopt};
    if (state.scanProgress) {
        const ScanProgress& p = *state.scanProgress;
        // A scan of nothing shows an empty bar.
        const double fraction = p.total > 0 ? std::clamp(double(p.done) / double(p.total), 0.0, 1.0) : 0.0;
        return {2,
                ColorRole::accent,
                QStringLiteral("cloud_upload"),
                texts.headerUploadingTitle(),
                texts.controlPanelScanningBody(p.done, p.total),
                fraction};
    }
    // Both offline states share one header and have no hint.
    if (state.authState == AuthState::offline || state.authState == AuthState::offlineBoot)
        return {3,
                ColorRole::warning,
                QStringLiteral("cloud_off"),
                texts.headerOfflineTitle(),
                std::nullopt,
                std::nullopt};
    const std::optional<ScanReport>& report = state.lastScanReport;
    // A report with no files shows the watching header, like having no report at all.
    if (!report || report->totalFiles < 1)
        return {4,
                ColorRole::accent,
                QStringLiteral("radar"),
                texts.headerWatchingTitle(),
                texts.headerWatchingHint(),
                std::nullopt};
    const qint64 s = report->synced;
    const qint64 t = report->totalFiles;
    // Nothing uploaded counts as caught up only when every skip is a quiet one; otherwise it falls
    // through to the zero-synced header.
    if (s == 0 && report->allSkipsAreQuiet())
        return {5,
                ColorRole::success,
                QStringLiteral("check_circle"),
                texts.headerCaughtUpTitle(),
                texts.headerCaughtUpHint(),
                std::nullopt};
    // Some but not all uploaded, e.g. 3 of 5, gives the warning-coloured partial title.
    if (s >= 1 && s < t)
        return {6,
                ColorRole::warning,
                QStringLiteral("check_circle"),
                texts.controlPanelScanPartialTitle(s, t),
                texts.headerSkipExplanation(),
                std::nullopt};
    // By now s is at least t, so every file was uploaded.
    if (s >= 1)
        return {7,
                ColorRole::success,
                QStringLiteral("check_circle"),
                texts.controlPanelScanCompleteTitle(s),
                texts.headerVisibleInApp(),
                std::nullopt};
    // Reached only when s is 0 and some skip is not quiet.
    return {8,
            ColorRole::error,
            QStringLiteral("warning"),
            texts.controlPanelScanZeroTitle(t),
            texts.headerSkipExplanation(),
            std::nullopt};
}

// --- Update banner

QString downloadAddressOf(const std::optional<QString>& downloadUrl, const QString& webPageHost) {
    if (downloadUrl && !downloadUrl->isEmpty())
        return *downloadUrl;
    QUrl page;
    page.setScheme(QStringLiteral("https"));
    page.setHost(webPageHost);
    page.setPath(QStringLiteral("/companion"));
    return page.toString();
}

// --- Last scan

QStringList breakdownLinesOf(const ScanReport& report, const AppLocalizations& texts) {
    using Text = QString (AppLocalizations::*)(qint64) const;
    // The display order of the breakdown. Each reason is paired with a pointer to the
    // AppLocalizations member that formats its count.
    static constexpr std::array<std::pair<SkipReason, Text>, 9> order{{
        {SkipReason::nonMultiplayer, &AppLocalizations::skipBreakdownNonMultiplayer},
        {SkipReason::driverNameMismatch, &AppLocalizations::skipBreakdownDriverMismatch},
        {SkipReason::parseError, &AppLocalizations::skipBreakdownParseError},
        {SkipReason::tooLarge, &AppLocalizations::skipBreakdownTooLarge},
        {SkipReason::unreadable, &AppLocalizations::skipBreakdownUnreadable},
        {SkipReason::notStored, &AppLocalizations::skipBreakdownNotStored},
        {SkipReason::alreadySynced, &AppLocalizations::skipBreakdownAlreadySynced},
        {SkipReason::authNotReady, &AppLocalizations::skipBreakdownAuthNotReady},
        {SkipReason::noPlayerName, &AppLocalizations::skipBreakdownNoPlayerName},
    }};
    QStringList lines;
    for (const auto& [reason, text] : order) {
        // A reason missing from skipCounts counts as 0, and zero counts produce no line.
        const qint64 count = report.skipCounts.value(reason, 0);
        if (count > 0)
            lines << (texts.*text)(count);
    }
    return lines;
}

LastScanView lastScanOf(const PanelState& state, const AppLocalizations& texts) {
    LastScanView view;
    // A running scan takes precedence over any finished report; it shows only the in-progress
    // headline, with no chips or breakdown.
    if (state.scanProgress) {
        view.headline =
            ScanHeadline{texts.scanReportInProgress(state.scanProgress->done, state.scanProgress->total),
                         std::nullopt, ColorRole::accent, true};
    } else if (!state.lastScanReport) {
        view.noScanText = texts.scanNoScanYet();
    } else {
        const ScanReport& report = *state.lastScanReport;
        // The synced chip shares the headline's colour: success once anything uploaded, muted
        // otherwise.
        const ColorRole uploaded = report.synced >= 1 ? ColorRole::success : ColorRole::textMuted;
        view.headline =
            ScanHeadline{texts.scanReportTotalLine(report.totalFiles),
                         texts.scanReportFinishedAt(finishTimeText(report.finishedAt, texts.localeName())),
                         uploaded, false};
        view.chips << TotalChip{texts.scanReportSyncedLine(report.synced), uploaded};
        if (report.queued > 0)
            view.chips << TotalChip{texts.scanReportQueuedLine(report.queued), ColorRole::warning};
        view.breakdown = breakdownLinesOf(report, texts);
    }
    // The queue fields and the buttons are filled on every branch.
    view.queuedLabel = texts.queuedUploadsLabel().toUpper();
    view.queuedValue =
        state.queueDepth != 0 ? texts.queuePendingCount(state.queueDepth) : texts.queueNonePending();
    view.scanning = state.isScanning;
    view.scanButton = state.isScanning ? texts.scanScanning() : texts.scanNow();
    // Retry is offered only while uploads wait in the queue.
    view.retryShown = state.queueDepth > 0;
    view.retryButton = texts.retryNow();
    return view;
}

std::optional<QString> scanNowSnackOf(const std::optional<ScanReport>& report,
                                      const AppLocalizations& texts) {
    if (!report)
        return std::nullopt;
    const qint64 t = report->totalFiles;
    const qint64 s = report->synced;
    const qint64 q = report->queued;
    // t is total files, s synced and q queued. Zero files has its own text before any counts are
    // looked at.
    if (t == 0)
        return texts.scanNowSnackNoFiles();
    // Nothing synced and nothing queued means every file was already handled.
    if (s == 0 && q == 0)
        return texts.scanNowSnackUpToDate(t);
    if (q == 0)
        return texts.scanNowSynced(s);
    if (s == 0)
        return texts.scanNowSnackQueued(q);
    // Both non-zero, e.g. s=2 and q=1, joins the two texts with " · ".
    return texts.scanNowSynced(s) + QStringLiteral(" · ") + texts.scanNowSnackQueued(q);
}

QString finishTimeText(const QDateTime& finishedAt, const QString& localeName) {
    // CLDR's "yMMMd" and "jm" skeletons resolved for the two languages. QLocale's own short
    // formats are other patterns ("13.12.25 23:46"); its "MMM" gives the abbreviations of the
    // format context that CLDR uses inside a date ("Dez.", "März", "Sept.").
    const QDateTime local = finishedAt.toLocalTime();
    // Only a locale whose canonical code is "de" gets the German pattern; every other locale gets
    // the US English one.
    if (canonicalLanguageCode(localeName) == QLatin1String("de"))
        return QLocale(QLocale::German, QLocale::Germany)
            .toString(local, QStringLiteral("d. MMM yyyy HH:mm"));
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(local, QStringLiteral("MMM d, yyyy h:mm AP"));
}

// --- Recent activity

ActivityView _viewFor(const SyncOutcome& outcome, const AppLocalizations& texts) {
    const QString skipped = QStringLiteral("remove_circle");
    // A synced row names the track when one is known, and also the position when it is greater
    // than 0; a zero or missing position falls back to the track-only text.
    if (const auto* synced = std::get_if<SyncedOutcome>(&outcome)) {
        const QString icon = QStringLiteral("cloud_done");
        if (synced->track && !synced->track->isEmpty()) {
            if (synced->position && *synced->position > 0)
                return {ColorRole::success, icon,
                        texts.activityOutcomeSyncedWithTrack(*synced->track, *synced->position)};
            return {ColorRole::success, icon, texts.activityOutcomeSyncedNoPosition(*synced->track)};
        }
        return {ColorRole::success, icon, texts.activityOutcomeSynced()};
    }
    if (std::holds_alternative<QueuedOutcome>(outcome))
        return {ColorRole::warning, QStringLiteral("hourglass"), texts.activityOutcomeQueued()};
    // An outcome that is neither synced nor queued is read as SkippedOutcome.
    switch (std::get<SkippedOutcome>(outcome).reason) {
    case SkipReason::nonMultiplayer:
        return {ColorRole::textMuted, skipped, texts.activitySkippedNonMultiplayer()};
    case SkipReason::driverNameMismatch:
        return {ColorRole::textMuted, skipped, texts.activitySkippedDriverMismatch()};
    case SkipReason::parseError:
        return {ColorRole::textMuted, skipped, texts.activitySkippedParseError()};
    case SkipReason::tooLarge:
        return {ColorRole::textMuted, skipped, texts.activitySkippedTooLarge()};
    case SkipReason::unreadable:
        return {ColorRole::textMuted, skipped, texts.activitySkippedUnreadable()};
    case SkipReason::notStored:
        // Only notStored is shown as an error with the warning icon; the other named skips are
        // muted.
        return {ColorRole::error, QStringLiteral("warning"), texts.activityNotStored()};
    case SkipReason::alreadySynced:
    // These three reasons fall through to the generic skipped title.
    case SkipReason::authNotReady:
    case SkipReason::noPlayerName:
        break;
    }
    return {ColorRole::textMuted, skipped, texts.activitySkipped()};
}

QString _relativeTime(const QDateTime& timestamp, const QDateTime& now, const AppLocalizations& texts) {
    // secsTo truncates toward zero: 119 seconds gives 1 minute, and 59 seconds gives 0.
    const qint64 minutes = timestamp.secsTo(now) / 60; // whole minutes; the remainder is dropped
    // A future timestamp gives a negative count, which lands here as well: -90 seconds gives -1.
    if (minutes < 1)                                   // a timestamp in the future included
        return texts.activityJustNow();
    if (minutes < 60)
        return texts.activityRelativeMinutes(minutes);
    // Hours are whole and truncated: 150 minutes shows as 2 hours.
    return texts.activityRelativeHours(minutes / 60);
}

} // namespace kn
