// The Status tab's presenters: which header row, summary, snack, title and age
// a given orchestrator state produces. The expected texts come from the texts
// object, in both languages, so a row checks the presenter's choice of text
// and its values; the wording itself is pinned by the texts' own test and by a
// few literal rows here.

#include "l10n/app_localizations.h"
#include "presenters/activity_list_model.h"
#include "presenters/status_presenters.h"
#include "support/scan_reports.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <functional>

using namespace kn;
using namespace kn::test;

// Drives the Status tab's presenter functions with PanelState and ScanReport values built here,
// and checks the views they return. Each `_data` slot fills a QtTest table whose rows carry a
// state and Text callbacks. The matching slot fetches a row and, for each language in kLanguages,
// calls the callbacks on that language's texts object to get the expected strings. The helpers in
// the anonymous namespace build a watched-folder state, look up texts and make activity events
// dated around one fixed day. The last slot feeds ActivityListModel a series of event lists and
// counts its model signals. The Q_DECLARE_METATYPE lines let these types go into QTest columns and
// through QFETCH.
Q_DECLARE_METATYPE(kn::PanelState)
Q_DECLARE_METATYPE(kn::ColorRole)
Q_DECLARE_METATYPE(kn::SyncOutcome)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<kn::ScanReport>)

// A text as the texts object gives it; empty where none is expected.
using Text = std::function<QString(const AppLocalizations&)>;
// Registered so addColumn<Text> and QFETCH can carry callbacks; a default-constructed Text has no
// target, and textIn reads that as "no text expected".
Q_DECLARE_METATYPE(Text)

namespace {

// Any set folder will do. The rows only need watchedFolder to be present, and the "no folder" row
// resets it to reach the missing-folder header.
const QString kFolder = QStringLiteral("C:/Games/Le Mans Ultimate/UserData/Log/Results");

// Starts every state from a set folder, paired auth by default, and the given last report. All
// other PanelState fields keep their defaults, so each row changes only the fields its case needs,
// such as scanProgress, isScanning or queueDepth.
PanelState watching(std::optional<ScanReport> last, AuthState auth = AuthState::paired) {
    return PanelState{.watchedFolder = kFolder, .authState = auth, .lastScanReport = std::move(last)};
}

// Returns a reference, so the loops below can hold `t` for a whole language pass without copying
// the texts object.
const AppLocalizations& texts(const QString& language) {
    return lookupAppLocalizations(language);
}

// Every per-language check runs once for English and once for German, so a presenter that
// hard-codes one language's text fails in the other pass.
const QStringList kLanguages{QStringLiteral("en"), QStringLiteral("de")};

// Maps an empty Text to nullopt and a set one to its string. For example, the "offline at boot"
// row passes Text(), so the header test expects `view.explanation` to hold no value.
std::optional<QString> textIn(const Text& text, const AppLocalizations& t) {
    return text ? std::optional<QString>(text(t)) : std::nullopt;
}

// The time is 12:00 on 2025-12-13 minus the given minutes, so activity(5, …) is 11:55, five
// minutes before the model test's `now`. A negative value, as in activity(-1, …), gives a time
// after `now`. The outcome defaults to queued.
ActivityEvent activity(int minutesAgo, const QString& file, SyncOutcome outcome = QueuedOutcome{}) {
    return {QDateTime(QDate(2025, 12, 13), QTime(12, 0)).addSecs(-60 * minutesAgo), file, std::move(outcome)};
}

} // namespace

// QtTest runs each private slot as a test. A slot whose name ends in `_data` supplies the rows for
// the slot of the same base name, and QFETCH/QTEST read the current row's columns.
class TestStatusPresenters : public QObject {
    Q_OBJECT

private slots:
    // Rows run from 1 to 8 in the order the header must rank states. A missing folder wins over
    // everything. A running scan wins over offline. Offline wins over any report. Then come no or
    // empty report, caught up, partial, complete, and nothing uploaded with a real problem.
    void header_data() {
        QTest::addColumn<PanelState>("state");
        QTest::addColumn<int>("row");
        QTest::addColumn<ColorRole>("color");
        QTest::addColumn<Text>("title");
        QTest::addColumn<Text>("explanation");

        // `quiet` holds only reasons that leave the header caught up. `loud` adds a parse error,
        // which turns a report with zero uploads into the error row 8 with the zero title.
        const QMap<SkipReason, qint64> quiet{{SkipReason::alreadySynced, 10},
                                             {SkipReason::nonMultiplayer, 2}};
        const QMap<SkipReason, qint64> loud{{SkipReason::alreadySynced, 11}, {SkipReason::parseError, 1}};
        const Text skips = [](const AppLocalizations& t) { return t.headerSkipExplanation(); };

        // report(12, 12) alone would be the "complete" row 7. Resetting the folder must still
        // yield row 1, whatever the report and progress say.
        PanelState noFolder = watching(report(12, 12));
        noFolder.watchedFolder.reset();
        noFolder.scanProgress = ScanProgress{1, 2}; // losing the folder beats a running scan
        QTest::newRow("no folder") << noFolder << 1 << ColorRole::error
                                   << Text([](auto& t) { return t.headerFolderMissingTitle(); })
                                   << Text([](auto& t) { return t.headerFolderMissingHint(); });
        // Paired would not matter here: scanning at 3 of 12 while offline still shows row 2, and
        // the body carries both counts.
        PanelState scanningOffline = watching(report(12, 12), AuthState::offline);
        scanningOffline.scanProgress = ScanProgress{3, 12};
        QTest::newRow("scan while offline") << scanningOffline << 2 << ColorRole::accent << Text([](auto& t) {
            return t.headerUploadingTitle();
        }) << Text([](auto& t) { return t.controlPanelScanningBody(3, 12); });
        const Text offline = [](const AppLocalizations& t) { return t.headerOfflineTitle(); };
        // A caught-up report does not hide being offline. The row is 3 with warning colour and no
        // explanation, and offlineBoot with no report lands on the same row.
        QTest::newRow("offline after caught up") << watching(report(12, 0, 0, quiet), AuthState::offline) << 3
                                                 << ColorRole::warning << offline << Text();
        QTest::newRow("offline at boot")
            << watching(std::nullopt, AuthState::offlineBoot) << 3 << ColorRole::warning << offline << Text();
        const Text watchingTitle = [](const AppLocalizations& t) { return t.headerWatchingTitle(); };
        const Text watchingHint = [](const AppLocalizations& t) { return t.headerWatchingHint(); };
        // No report at all and a report of zero files both fall back to the plain watching header.
        QTest::newRow("no report") << watching(std::nullopt) << 4 << ColorRole::accent << watchingTitle
                                   << watchingHint;
        QTest::newRow("empty report")
            << watching(report(0, 0)) << 4 << ColorRole::accent << watchingTitle << watchingHint;
        const Text caughtUp = [](const AppLocalizations& t) { return t.headerCaughtUpTitle(); };
        const Text caughtUpHint = [](const AppLocalizations& t) { return t.headerCaughtUpHint(); };
        // Twelve files, none uploaded, with only quiet skips or with no skip counts at all, both
        // count as caught up, not as a failure.
        QTest::newRow("caught up") << watching(report(12, 0, 0, quiet)) << 5 << ColorRole::success << caughtUp
                                   << caughtUpHint;
        QTest::newRow("caught up, no skips recorded")
            << watching(report(12, 0)) << 5 << ColorRole::success << caughtUp << caughtUpHint;
        // Some but not all uploaded: report(12, 5) gives the partial title with 5 and 12 and the
        // shared skip explanation.
        QTest::newRow("partial") << watching(report(12, 5)) << 6 << ColorRole::warning
                                 << Text([](auto& t) { return t.controlPanelScanPartialTitle(5, 12); })
                                 << skips;
        QTest::newRow("complete") << watching(report(12, 12)) << 7 << ColorRole::success
                                  << Text([](auto& t) { return t.controlPanelScanCompleteTitle(12); })
                                  << Text([](auto& t) { return t.headerVisibleInApp(); });
        QTest::newRow("none uploaded, a parse error")
            << watching(report(12, 0, 0, loud)) << 8 << ColorRole::error
            << Text([](auto& t) { return t.controlPanelScanZeroTitle(12); }) << skips;
    }
    // The title Text is always set, so `title(t)` is called directly. The explanation goes through
    // textIn because some rows expect none.
    void header() {
        QFETCH(PanelState, state);
        QFETCH(Text, title);
        QFETCH(Text, explanation);
        for (const QString& language : kLanguages) {
            const AppLocalizations& t = texts(language);
            const StatusHeaderView view = statusHeaderOf(state, t);
            QTEST(view.row, "row");
            QTEST(view.color, "color");
            QCOMPARE(view.title, title(t));
            QCOMPARE(view.explanation, textIn(explanation, t));
            // A progress value must exist exactly on the scanning row 2 and on no other row.
            QCOMPARE(view.progress.has_value(), view.row == 2);
        }
    }

    // The system's own words for one state, once per language.
    void headerWording_data() {
        // Pins the literal English and German wording of the partial header for report(12, 5), so
        // a change to the texts object shows up here as well as in its own test.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("en") << "en"
                            << "Uploaded 5 of 12"
                            << "Only multiplayer races by the local LMU profile upload. Already-uploaded, "
                               "spectator, and single-player files are skipped. Details below in Last scan.";
        QTest::newRow("de") << "de"
                            << "5 von 12 hochgeladen"
                            << QStringLiteral(
                                   "Hochgeladen werden nur Multiplayer-Rennen mit dem lokalen "
                                   "LMU-Profil. Bereits hochgeladene Dateien, reine Zuschauer-Rennen "
                                   "und Single-Player-Sessions werden übersprungen. Details unten "
                                   "im Abschnitt Letzter Scan.");
    }
    void headerWording() {
        QFETCH(QString, language);
        const StatusHeaderView view = statusHeaderOf(watching(report(12, 5)), texts(language));
        QTEST(view.title, "title");
        // value_or turns a missing explanation into an empty string, which then fails against the
        // non-empty literal instead of crashing on dereference.
        QTEST(view.explanation.value_or(QString()), "explanation");
    }

    // The fraction is done/total: 4 of 8 gives 0.5. A total of zero must give 0.0, not a division
    // by zero.
    void headerProgress_data() {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("fraction");
        QTest::newRow("start") << qint64(0) << qint64(8) << 0.0;
        QTest::newRow("half") << qint64(4) << qint64(8) << 0.5;
        QTest::newRow("done") << qint64(8) << qint64(8) << 1.0;
        QTest::newRow("nothing to scan") << qint64(0) << qint64(0) << 0.0;
    }
    void headerProgress() {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        // With no report, only the scan progress puts the header on its progress row. QVERIFY
        // guards the dereference on the next lines.
        PanelState state = watching(std::nullopt);
        state.scanProgress = ScanProgress{done, total};
        const StatusHeaderView view = statusHeaderOf(state, texts("en"));
        QVERIFY(view.progress);
        QTEST(*view.progress, "fraction");
    }

    // A given download address is used unchanged. With none, the fallback is the https address of
    // the host plus `/companion`. The German failure text names the host and path without a
    // scheme.
    void downloadAddress() {
        QCOMPARE(downloadAddressOf(QStringLiteral("https://x.example/setup.exe"), "kerbnote.app"),
                 QStringLiteral("https://x.example/setup.exe"));
        QCOMPARE(downloadAddressOf(std::nullopt, "kerbnote.app"),
                 QStringLiteral("https://kerbnote.app/companion"));
        QCOMPARE(
            texts("de").updateDownloadFailed("kerbnote.app"),
            QStringLiteral("Download-Seite konnte nicht geöffnet werden. kerbnote.app/companion im Browser "
                           "öffnen."));
    }

    // The last report with 7 files: 1 uploaded, 2 queued, 4 not multiplayer.
    void lastScanSummary() {
        // Seven files with 1 uploaded, 2 queued and 4 non-multiplayer give a success headline
        // because at least one upload went through.
        const ScanReport r = report(7, 1, 2, {{SkipReason::nonMultiplayer, 4}});
        for (const QString& language : kLanguages) {
            const AppLocalizations& t = texts(language);
            const LastScanView view = lastScanOf(watching(r), t);
            QVERIFY(view.headline && !view.noScanText);
            QCOMPARE(view.headline->title, t.scanReportTotalLine(7));
            // The subtitle formats the report's finish time in the same language as the texts,
            // through finishTimeText.
            QCOMPARE(view.headline->subtitle, t.scanReportFinishedAt(finishTimeText(r.finishedAt, language)));
            QCOMPARE(view.headline->color, ColorRole::success);
            QVERIFY(!view.headline->busy);
            // One chip for synced and one for queued, in that order and with success and warning
            // colours. The single skip reason gives one breakdown line.
            QCOMPARE(view.chips.size(), 2);
            QCOMPARE(view.chips[0].text, t.scanReportSyncedLine(1));
            QCOMPARE(view.chips[0].color, ColorRole::success);
            QCOMPARE(view.chips[1].text, t.scanReportQueuedLine(2));
            QCOMPARE(view.chips[1].color, ColorRole::warning);
            QCOMPARE(view.breakdown, QStringList{t.skipBreakdownNonMultiplayer(4)});
        }
        // The subtitle once in the system's words.
        QCOMPARE(lastScanOf(watching(r), texts("en")).headline->subtitle,
                 QStringLiteral("Finished Dec 13, 2025 11:46 PM"));
    }

    void lastScanStates() {
        for (const QString& language : kLanguages) {
            const AppLocalizations& t = texts(language);
            // Nothing uploaded: the zero form, muted chip and dot, no queued chip, no breakdown.
            LastScanView view = lastScanOf(watching(report(1, 0)), t);
            QCOMPARE(view.headline->title, t.scanReportTotalLine(1));
            QCOMPARE(view.headline->color, ColorRole::textMuted);
            QCOMPARE(view.chips.size(), 1);
            QCOMPARE(view.chips[0].text, t.scanReportSyncedLine(0));
            QCOMPARE(view.chips[0].color, ColorRole::textMuted);
            QVERIFY(view.breakdown.isEmpty());
            // queueDepth keeps its default here, which the view shows as "none pending". With an
            // empty queue the retry button stays hidden.
            QCOMPARE(view.queuedValue, t.queueNonePending());
            QCOMPARE(view.queuedLabel, t.queuedUploadsLabel().toUpper());
            QVERIFY(!view.retryShown);
            QCOMPARE(view.scanButton, t.scanNow());

            // A running scan replaces the report; the button turns into "Scanning…".
            PanelState scanning = watching(report(7, 1));
            // Progress 2 of 9 differs from the report's 7 files, so the headline must take its
            // numbers from the progress and not from the report.
            scanning.scanProgress = ScanProgress{2, 9};
            scanning.isScanning = true;
            // One pending upload is enough to show the retry button and the pending count.
            scanning.queueDepth = 1;
            view = lastScanOf(scanning, t);
            QCOMPARE(view.headline->title, t.scanReportInProgress(2, 9));
            QVERIFY(view.headline->busy);
            QCOMPARE(view.headline->color, ColorRole::accent);
            QVERIFY(!view.headline->subtitle);
            QVERIFY(view.chips.isEmpty());
            QVERIFY(view.scanning);
            QCOMPARE(view.scanButton, t.scanScanning());
            QCOMPARE(view.queuedValue, t.queuePendingCount(1));
            QVERIFY(view.retryShown);
            QCOMPARE(view.retryButton, t.retryNow());

            // Before the first scan.
            PanelState fresh = watching(std::nullopt);
            // No report yet: there is no headline, only the no-scan text, while the queue count
            // still shows 3.
            fresh.queueDepth = 3;
            view = lastScanOf(fresh, t);
            QVERIFY(!view.headline);
            QCOMPARE(view.noScanText, t.scanNoScanYet());
            QCOMPARE(view.queuedValue, t.queuePendingCount(3));
        }
        // Upper case independent of the language, in the system's words.
        QCOMPARE(lastScanOf(watching(std::nullopt), texts("de")).queuedLabel,
                 QStringLiteral("AUSSTEHENDE UPLOADS"));
    }

    // Every reason in the fixed order, whatever order the counts come in.
    void breakdownOrder_data() {
        // Counts 1 and 3 make the breakdown lines go through both the singular and the plural
        // forms.
        QTest::addColumn<qint64>("count");
        QTest::newRow("one") << qint64(1);
        QTest::newRow("other") << qint64(3);
    }
    void breakdownOrder() {
        QFETCH(qint64, count);
        ScanReport r = report(20, 0);
        // Every reason in kSkipReasons gets the same count, so only the order can differ. The
        // expected list fixes the presenter's own order of all nine lines, whatever order the QMap
        // keeps its keys in.
        for (SkipReason reason : kSkipReasons)
            r.skipCounts.insert(reason, count);
        for (const QString& language : kLanguages) {
            const AppLocalizations& t = texts(language);
            QCOMPARE(breakdownLinesOf(r, t),
                     (QStringList{t.skipBreakdownNonMultiplayer(count), t.skipBreakdownDriverMismatch(count),
                                  t.skipBreakdownParseError(count), t.skipBreakdownTooLarge(count),
                                  t.skipBreakdownUnreadable(count), t.skipBreakdownNotStored(count),
                                  t.skipBreakdownAlreadySynced(count), t.skipBreakdownAuthNotReady(count),
                                  t.skipBreakdownNoPlayerName(count)}));
        }
    }

    // A reason with count 0 (tooLarge) gives no line. Parse error still comes before unreadable,
    // although the input lists unreadable first.
    void breakdownSkipsZeroCounts() {
        const ScanReport r = report(
            5, 0, 0, {{SkipReason::unreadable, 2}, {SkipReason::tooLarge, 0}, {SkipReason::parseError, 1}});
        const AppLocalizations& t = texts("en");
        QCOMPARE(breakdownLinesOf(r, t),
                 (QStringList{t.skipBreakdownParseError(1), t.skipBreakdownUnreadable(2)}));
    }

    // No answer means no scan was started, so there is no snack. A report of zero files gets its
    // own text. Files with nothing uploaded or queued read as "up to date" with the file count.
    // Uploads and queued files get their own texts, and both together are joined with " · ".
    void scanNowSnack_data() {
        QTest::addColumn<std::optional<ScanReport>>("answer");
        QTest::addColumn<Text>("snack");
        QTest::newRow("no scan started") << std::optional<ScanReport>() << Text();
        QTest::newRow("no files") << std::optional(report(0, 0))
                                  << Text([](auto& t) { return t.scanNowSnackNoFiles(); });
        QTest::newRow("up to date") << std::optional(report(10, 0))
                                    << Text([](auto& t) { return t.scanNowSnackUpToDate(10); });
        // One file up to date checks the singular form of the up-to-date text.
        QTest::newRow("up to date, one file")
            << std::optional(report(1, 0)) << Text([](auto& t) { return t.scanNowSnackUpToDate(1); });
        QTest::newRow("synced") << std::optional(report(10, 1))
                                << Text([](auto& t) { return t.scanNowSynced(1); });
        QTest::newRow("queued") << std::optional(report(10, 0, 4))
                                << Text([](auto& t) { return t.scanNowSnackQueued(4); });
        QTest::newRow("synced and queued") << std::optional(report(10, 2, 1)) << Text([](auto& t) {
            return t.scanNowSynced(2) + QStringLiteral(" · ") + t.scanNowSnackQueued(1);
        });
    }
    void scanNowSnack() {
        QFETCH(std::optional<ScanReport>, answer);
        QFETCH(Text, snack);
        for (const QString& language : kLanguages)
            QCOMPARE(scanNowSnackOf(answer, texts(language)), textIn(snack, texts(language)));
    }

    // The joined snack in the system's words, once per language.
    void scanNowSnackWording() {
        // Pins the joined snack literally in both languages, including the separator.
        const std::optional<ScanReport> answer = report(10, 2, 1);
        QCOMPARE(scanNowSnackOf(answer, texts("en")),
                 QStringLiteral("Synced 2 races · 1 upload queued for retry"));
        QCOMPARE(scanNowSnackOf(answer, texts("de")),
                 QStringLiteral("2 Rennen synchronisiert · 1 Upload wartet auf Wiederholung"));
    }

    // English uses a 12-hour clock with AM/PM. German uses 24-hour with leading zeros and its own
    // month forms, such as "Dez." and "März". Midnight and noon rows check the 12 AM and 12 PM
    // edges.
    void finishTime_data() {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        // QDateTime built from date and time alone is in local time, which is what finishTimeText
        // is expected to print.
        const auto at = [](int y, int m, int d, int h, int min) {
            return QDateTime(QDate(y, m, d), QTime(h, min));
        };
        QTest::newRow("evening") << at(2025, 12, 13, 23, 46) << "Dec 13, 2025 11:46 PM"
                                 << "13. Dez. 2025 23:46";
        QTest::newRow("midnight") << at(2025, 3, 1, 0, 5) << "Mar 1, 2025 12:05 AM"
                                  << "1. März 2025 00:05";
        QTest::newRow("noon") << at(2026, 6, 9, 12, 0) << "Jun 9, 2026 12:00 PM"
                              << "9. Juni 2026 12:00";
        QTest::newRow("morning") << at(2026, 9, 30, 9, 7) << "Sep 30, 2026 9:07 AM"
                                 << "30. Sept. 2026 09:07";
        QTest::newRow("may, july") << at(2026, 5, 2, 13, 30) << "May 2, 2026 1:30 PM"
                                   << "2. Mai 2026 13:30";
    }
    void finishTime() {
        QFETCH(QDateTime, at);
        QTEST(finishTimeText(at, "en"), "english");
        QTEST(finishTimeText(at, "de"), "german");
        // Shown in local time whatever zone the report was written in.
        QTEST(finishTimeText(at.toUTC(), "de"), "german");
    }

    // Synced with a track and a position above zero gets the full title. Position 0 or none drops
    // the position but keeps the track. An empty or missing track falls back to the plain synced
    // text. Skips are muted with a minus icon, except notStored, which is an error with a warning
    // icon.
    void viewFor_data() {
        QTest::addColumn<SyncOutcome>("outcome");
        QTest::addColumn<ColorRole>("color");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<Text>("title");
        const auto synced = [](std::optional<QString> track, std::optional<qint64> position) {
            return SyncOutcome(SyncedOutcome{std::move(track), position});
        };
        // Builds a skipped outcome whose second field is left empty, so only the reason decides
        // the view.
        const auto skipped = [](SkipReason reason) {
            return SyncOutcome(SkippedOutcome{reason, std::nullopt});
        };
        const QString cloud = "cloud_done", minus = "remove_circle";
        const Text spa = [](const AppLocalizations& t) { return t.activityOutcomeSyncedNoPosition("Spa"); };
        const Text race = [](const AppLocalizations& t) { return t.activityOutcomeSynced(); };
        QTest::newRow("track and position")
            << synced("Spa", 3) << ColorRole::success << cloud
            << Text([](auto& t) { return t.activityOutcomeSyncedWithTrack("Spa", 3); });
        QTest::newRow("position 0") << synced("Spa", 0) << ColorRole::success << cloud << spa;
        QTest::newRow("no position") << synced("Spa", std::nullopt) << ColorRole::success << cloud << spa;
        QTest::newRow("empty track") << synced("", 3) << ColorRole::success << cloud << race;
        QTest::newRow("no track") << synced(std::nullopt, std::nullopt) << ColorRole::success << cloud
                                  << race;
        QTest::newRow("queued") << SyncOutcome(QueuedOutcome{}) << ColorRole::warning << "hourglass"
                                << Text([](auto& t) { return t.activityOutcomeQueued(); });
        QTest::newRow("nonMultiplayer")
            << skipped(SkipReason::nonMultiplayer) << ColorRole::textMuted << minus
            << Text([](auto& t) { return t.activitySkippedNonMultiplayer(); });
        QTest::newRow("driverNameMismatch")
            << skipped(SkipReason::driverNameMismatch) << ColorRole::textMuted << minus
            << Text([](auto& t) { return t.activitySkippedDriverMismatch(); });
        QTest::newRow("parseError") << skipped(SkipReason::parseError) << ColorRole::textMuted << minus
                                    << Text([](auto& t) { return t.activitySkippedParseError(); });
        QTest::newRow("tooLarge") << skipped(SkipReason::tooLarge) << ColorRole::textMuted << minus
                                  << Text([](auto& t) { return t.activitySkippedTooLarge(); });
        QTest::newRow("unreadable") << skipped(SkipReason::unreadable) << ColorRole::textMuted << minus
                                    << Text([](auto& t) { return t.activitySkippedUnreadable(); });
        QTest::newRow("notStored") << skipped(SkipReason::notStored) << ColorRole::error << "warning"
                                   << Text([](auto& t) { return t.activityNotStored(); });
        // These three reasons share the generic skipped title. The row name comes from toString so
        // each row has a distinct tag.
        for (SkipReason reason :
             {SkipReason::alreadySynced, SkipReason::authNotReady, SkipReason::noPlayerName})
            QTest::newRow(qPrintable(toString(reason))) << skipped(reason) << ColorRole::textMuted << minus
                                                        << Text([](auto& t) { return t.activitySkipped(); });
    }
    void viewFor() {
        QFETCH(SyncOutcome, outcome);
        QFETCH(Text, title);
        for (const QString& language : kLanguages) {
            // Colour and icon must not depend on the language. Only the title is compared per
            // language.
            const ActivityView view = _viewFor(outcome, texts(language));
            QTEST(view.color, "color");
            QTEST(view.icon, "icon");
            QCOMPARE(view.title, title(texts(language)));
        }
    }

    // A track that looks like placeholders is shown as it is, in the system's words.
    void viewForWording() {
        // The track holds `%1` and `%2`. The expected titles keep them as written, with the
        // position as P12, so the presenter must not substitute into the track text.
        const SyncOutcome outcome = SyncedOutcome{QStringLiteral("%1 Le Mans %2"), 12};
        QCOMPARE(_viewFor(outcome, texts("en")).title, QStringLiteral("Uploaded %1 Le Mans %2 · P12"));
        QCOMPARE(_viewFor(outcome, texts("de")).title, QStringLiteral("Hochgeladen %1 Le Mans %2 · P12"));
    }

    // Under 60 seconds, and any time in the future, reads "just now". Minutes are truncated, so
    // 59:59 is 59 minutes. From 60 minutes on the age is in whole hours, truncated, so 119 minutes
    // is 1 hour. Three days reads as 72 hours, with no day unit.
    void relativeTime_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<Text>("age");
        const Text justNow = [](const AppLocalizations& t) { return t.activityJustNow(); };
        QTest::newRow("30 s") << qint64(30) << justNow;
        QTest::newRow("59 s") << qint64(59) << justNow;
        QTest::newRow("future") << qint64(-600) << justNow;
        QTest::newRow("1 min") << qint64(60) << Text([](auto& t) { return t.activityRelativeMinutes(1); });
        QTest::newRow("59:59") << qint64(59 * 60 + 59)
                               << Text([](auto& t) { return t.activityRelativeMinutes(59); });
        QTest::newRow("60 min") << qint64(3600) << Text([](auto& t) { return t.activityRelativeHours(1); });
        QTest::newRow("119 min") << qint64(119 * 60)
                                 << Text([](auto& t) { return t.activityRelativeHours(1); });
        QTest::newRow("3 days") << qint64(3 * 24 * 3600)
                                << Text([](auto& t) { return t.activityRelativeHours(72); });
    }
    void relativeTime() {
        QFETCH(qint64, secondsAgo);
        QFETCH(Text, age);
        // A fixed `now` keeps the rows independent of the clock. `at` is `now` minus the row's
        // seconds, so a negative value lies in the future.
        const QDateTime now(QDate(2025, 12, 13), QTime(23, 46));
        const QDateTime at = now.addSecs(-secondsAgo);
        for (const QString& language : kLanguages)
            QCOMPARE(_relativeTime(at, now, texts(language)), age(texts(language)));
    }

    // --- The activity list model

    void modelKeepsRowsWhenEventsArrive() {
        ActivityListModel model;
        // The tester checks the model's consistency after every change and reports problems as
        // QtTest failures.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const AppLocalizations& en = texts("en");
        model.setTexts(en);
        const QDateTime now(QDate(2025, 12, 13), QTime(12, 0));
        QList<ActivityEvent> record{activity(5, "b.xml"), activity(9, "a.xml")};
        // Events come newest first, and ages are measured from the `now` passed in, so b.xml at
        // 11:55 shows as 5 minutes.
        model.setEvents(record, now);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(0).data(ActivityListModel::AgeRole).toString(), en.activityRelativeMinutes(5));

        // A new event is one row inserted at the top, never a reset.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        // c.xml is dated exactly at the original `now`. Moving `now` forward by 120 seconds makes
        // b.xml's age 7 minutes, which checks that ages are recomputed on every setEvents.
        record.prepend(activity(0, "c.xml", SyncedOutcome{QStringLiteral("Spa"), 3}));
        model.setEvents(record, now.addSecs(120));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserts.count(), 1);
        // The rowsInserted arguments are parent, first and last, so first = last = 0 means a
        // single row at the top.
        QCOMPARE(inserts[0][1].toInt(), 0);
        QCOMPARE(inserts[0][2].toInt(), 0);
        QCOMPARE(model.index(0).data().toString(), en.activityOutcomeSyncedWithTrack("Spa", 3));
        QCOMPARE(model.index(0).data(ActivityListModel::ColorRoleRole).toInt(), int(ColorRole::success));
        QCOMPARE(model.index(1).data(ActivityListModel::FileNameRole).toString(), QStringLiteral("b.xml"));
        QCOMPARE(model.index(1).data(ActivityListModel::AgeRole).toString(), en.activityRelativeMinutes(7));

        // A queued row uploaded by a retry changes in place.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // record[1] is b.xml, now uploaded. The same list length and the same files must give a
        // dataChanged, without any insert or reset.
        record[1].outcome = SyncedOutcome{QStringLiteral("Monza"), 1};
        model.setEvents(record, now.addSecs(120));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserts.count(), 1);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(model.index(1).data().toString(), en.activityOutcomeSyncedWithTrack("Monza", 1));
        QCOMPARE(model.index(1).data(ActivityListModel::FileNameRole).toString(), QStringLiteral("b.xml"));

        // The record at its cap: the oldest falls off the end as a new one arrives.
        QList<ActivityEvent> full;
        // File names f0 onwards, one minute apart, fill the model to exactly kMaxRows.
        for (int i = 0; i < ActivityListModel::kMaxRows; ++i)
            full << activity(i, QStringLiteral("f%1.xml").arg(i));
        model.setEvents(full, now);
        QCOMPARE(model.rowCount(), ActivityListModel::kMaxRows);
        // Only resets from here on count. The earlier spies keep their counts.
        resets.clear();
        full.prepend(activity(-1, "new.xml"));
        // After prepending one event and dropping the last, the bottom row holds the former
        // second-to-last file. The literal f198 therefore ties this check to a cap of 200.
        full.removeLast();
        model.setEvents(full, now);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(model.rowCount(), ActivityListModel::kMaxRows);
        QCOMPARE(model.index(0).data(ActivityListModel::FileNameRole).toString(), QStringLiteral("new.xml"));
        QCOMPARE(
            model.index(ActivityListModel::kMaxRows - 1).data(ActivityListModel::FileNameRole).toString(),
            QStringLiteral("f198.xml"));

        // More than the cap is cut; an unrelated record replaces the rows.
        full << activity(500, "extra1.xml") << activity(501, "extra2.xml");
        model.setEvents(full, now);
        QCOMPARE(model.rowCount(), ActivityListModel::kMaxRows);
        // A list sharing nothing with the current rows replaces them, and an empty list leaves
        // zero rows.
        model.setEvents({activity(1, "other.xml")}, now);
        QCOMPARE(model.rowCount(), 1);
        model.setEvents({}, now);
        QCOMPARE(model.rowCount(), 0);

        // A language change retitles the rows in place.
        model.setEvents(record, now);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.setTexts(texts("de"));
        // Exactly one dataChanged for the language switch means the rows are retitled in one
        // signal, not one per row and not by a reset.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(model.index(0).data().toString(), texts("de").activityOutcomeSyncedWithTrack("Spa", 3));
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestStatusPresenters)
#include "tst_status_presenters.moc"
