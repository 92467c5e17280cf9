#pragma once

#include "presenters/color_role.h"
#include "presenters/panel_state.h"
#include "sync/sync_outcome.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the Status tab and the status header show, computed from the
// orchestrator's values and the active texts. No widgets: each function is a
// table of cases the views only copy onto the screen.

namespace kn {

class AppLocalizations;

// --- Status header

struct StatusHeaderView {
    int row = 0; // which case of the first-match table decided (1 to 8)
    ColorRole color = ColorRole::accent;
    QString icon; // a bundled icon's name
    QString title;
    std::optional<QString> explanation;
    std::optional<double> progress; // 0..1, only while a scan runs
};

StatusHeaderView statusHeaderOf(const PanelState& state, const AppLocalizations& texts);

// --- Update banner

// The address the Download button opens: the manifest's, else the web page's download page.
QString downloadAddressOf(const std::optional<QString>& downloadUrl, const QString& webPageHost);

// --- Last scan

struct ScanHeadline {
    QString title;
    std::optional<QString> subtitle;
    ColorRole color = ColorRole::textMuted;
    bool busy = false; // a spinner instead of the dot
};

struct TotalChip {
    QString text;
    ColorRole color = ColorRole::textMuted;
};

struct LastScanView {
    // The headline, or (before the first scan) the plain text below.
    std::optional<ScanHeadline> headline;
    std::optional<QString> noScanText;
    QList<TotalChip> chips;
    QStringList breakdown;
    QString queuedLabel; // upper case
    QString queuedValue;
    bool scanning = false; // the scan button is disabled and reads "Scanning…"
    QString scanButton;
    bool retryShown = false;
    QString retryButton;
};

LastScanView lastScanOf(const PanelState& state, const AppLocalizations& texts);

// One line per skip reason with a count above 0, in the fixed reason order.
QStringList breakdownLinesOf(const ScanReport& report, const AppLocalizations& texts);

// The snack bar after "Scan now"; absent when no scan was started.
std::optional<QString> scanNowSnackOf(const std::optional<ScanReport>& report, const AppLocalizations& texts);

// A scan's finish time in local time, as CLDR's "yMMMd" and "jm" write it in `localeName`:
// "Dec 13, 2025 11:46 PM" in English, "13. Dez. 2025 23:46" in German.
QString finishTimeText(const QDateTime& finishedAt, const QString& localeName);

// --- Recent activity

struct ActivityView {
    ColorRole color = ColorRole::textMuted;
    QString icon;
    QString title;
};

ActivityView _viewFor(const SyncOutcome& outcome, const AppLocalizations& texts);

// How long ago `timestamp` was at `now`, in whole minutes; hours have no upper limit.
QString _relativeTime(const QDateTime& timestamp, const QDateTime& now, const AppLocalizations& texts);

} // namespace kn
