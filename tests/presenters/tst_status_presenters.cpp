// The Status tab's presenters: which header row, summary, snack, title and age
// a given orchestrator state produces, in both languages.

#include "l10n/app_localizations.h"
#include "presenters/activity_list_model.h"
#include "presenters/status_presenters.h"
#include "support/scan_reports.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace kn;
using namespace kn::test;

Q_DECLARE_METATYPE(kn::PanelState)
Q_DECLARE_METATYPE(kn::ColorRole)
Q_DECLARE_METATYPE(kn::SyncOutcome)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<kn::ScanReport>)

namespace {

const QString kFolder = QStringLiteral("C:/Games/Le Mans Ultimate/UserData/Log/Results");

PanelState watching(std::optional<ScanReport> last, AuthState auth = AuthState::paired) {
    return PanelState{.watchedFolder = kFolder, .authState = auth, .lastScanReport = std::move(last)};
}

const AppLocalizations& texts(const QString& language) {
    return lookupAppLocalizations(language);
}

ActivityEvent activity(int minutesAgo, const QString& file, SyncOutcome outcome = QueuedOutcome{}) {
    return {QDateTime(QDate(2025, 12, 13), QTime(12, 0)).addSecs(-60 * minutesAgo), file, std::move(outcome)};
}

} // namespace

class TestStatusPresenters : public QObject {
    Q_OBJECT

private slots:
    void header_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<PanelState>("state");
        QTest::addColumn<int>("row");
        QTest::addColumn<ColorRole>("color");
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("explanation");

        const QString skipsEn = QStringLiteral(
            "Only multiplayer races by the local LMU profile upload. Already-uploaded, spectator, and "
            "single-player files are skipped. Details below in Last scan.");
        const QString skipsDe = QStringLiteral(
            "Hochgeladen werden nur Multiplayer-Rennen mit dem lokalen LMU-Profil. Bereits hochgeladene "
            "Dateien, reine Zuschauer-Rennen und Single-Player-Sessions werden übersprungen. Details unten "
            "im Abschnitt Letzter Scan.");
        const QMap<SkipReason, qint64> quiet{{SkipReason::alreadySynced, 10},
                                             {SkipReason::nonMultiplayer, 2}};
        const QMap<SkipReason, qint64> loud{{SkipReason::alreadySynced, 11}, {SkipReason::parseError, 1}};

        PanelState noFolder = watching(report(12, 12));
        noFolder.watchedFolder.reset();
        noFolder.scanProgress = ScanProgress{1, 2}; // losing the folder beats a running scan
        QTest::newRow("no folder") << "en" << noFolder << 1 << ColorRole::error
                                   << "LMU Results folder not found"
                                   << std::optional<QString>(QStringLiteral(
                                          "Pick the Results folder inside the Le Mans Ultimate install. In "
                                          "Steam: right-click the game → Manage → Browse local files, then "
                                          "drill into UserData/Log/Results."));
        PanelState scanningOffline = watching(report(12, 12), AuthState::offline);
        scanningOffline.scanProgress = ScanProgress{3, 12};
        QTest::newRow("scan while offline")
            << "en" << scanningOffline << 2 << ColorRole::accent << "Uploading races…"
            << std::optional<QString>(QStringLiteral("3 of 12 files processed"));
        QTest::newRow("scan de") << "de" << scanningOffline << 2 << ColorRole::accent << "Lädt Rennen hoch…"
                                 << std::optional<QString>(QStringLiteral("3 von 12 Dateien verarbeitet"));
        QTest::newRow("offline after caught up")
            << "en" << watching(report(12, 0, 0, quiet), AuthState::offline) << 3 << ColorRole::warning
            << "Offline — results will be queued" << std::optional<QString>();
        QTest::newRow("offline at boot de")
            << "de" << watching(std::nullopt, AuthState::offlineBoot) << 3 << ColorRole::warning
            << "Offline — Ergebnisse werden gesammelt" << std::optional<QString>();
        const auto watchingHint = std::optional<QString>(
            QStringLiteral("After a multiplayer session, the result uploads here within seconds."));
        QTest::newRow("no report") << "en" << watching(std::nullopt) << 4 << ColorRole::accent
                                   << "Watching for new races" << watchingHint;
        QTest::newRow("empty report") << "en" << watching(report(0, 0)) << 4 << ColorRole::accent
                                      << "Watching for new races" << watchingHint;
        QTest::newRow("caught up") << "en" << watching(report(12, 0, 0, quiet)) << 5 << ColorRole::success
                                   << "All caught up"
                                   << std::optional<QString>(QStringLiteral(
                                          "Every result in this folder is already uploaded. New races will "
                                          "upload automatically."));
        QTest::newRow("caught up, no skips recorded")
            << "de" << watching(report(12, 0)) << 5 << ColorRole::success << "Alles aktuell"
            << std::optional<QString>(
                   QStringLiteral("Jedes Ergebnis aus diesem Ordner ist bereits in der App. "
                                  "Neue Rennen werden automatisch hochgeladen."));
        QTest::newRow("partial") << "en" << watching(report(12, 5)) << 6 << ColorRole::warning
                                 << "Uploaded 5 of 12" << std::optional<QString>(skipsEn);
        QTest::newRow("partial de") << "de" << watching(report(12, 5)) << 6 << ColorRole::warning
                                    << "5 von 12 hochgeladen" << std::optional<QString>(skipsDe);
        QTest::newRow("complete") << "en" << watching(report(12, 12)) << 7 << ColorRole::success
                                  << "All 12 races uploaded"
                                  << std::optional<QString>(QStringLiteral("Visible in the mobile app."));
        QTest::newRow("complete de") << "de" << watching(report(12, 12)) << 7 << ColorRole::success
                                     << "Alle 12 Rennen hochgeladen"
                                     << std::optional<QString>(
                                            QStringLiteral("Sichtbar in der App auf dem Handy."));
        QTest::newRow("none uploaded, a parse error")
            << "en" << watching(report(12, 0, 0, loud)) << 8 << ColorRole::error
            << "Found 12 files, uploaded none" << std::optional<QString>(skipsEn);
        QTest::newRow("none uploaded de")
            << "de" << watching(report(12, 0, 0, loud)) << 8 << ColorRole::error
            << "12 Dateien gefunden, keine hochgeladen" << std::optional<QString>(skipsDe);
    }
    void header() {
        QFETCH(QString, language);
        QFETCH(PanelState, state);
        const StatusHeaderView view = statusHeaderOf(state, texts(language));
        QTEST(view.row, "row");
        QTEST(view.color, "color");
        QTEST(view.title, "title");
        QTEST(view.explanation, "explanation");
        QCOMPARE(view.progress.has_value(), view.row == 2);
    }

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
        PanelState state = watching(std::nullopt);
        state.scanProgress = ScanProgress{done, total};
        const StatusHeaderView view = statusHeaderOf(state, texts("en"));
        QVERIFY(view.progress);
        QTEST(*view.progress, "fraction");
    }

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
    void lastScanSummary_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QString>("breakdown");
        QTest::newRow("en") << "en"
                            << "7 files scanned"
                            << "Finished Dec 13, 2025 11:46 PM"
                            << QStringList{"1 uploaded", "2 queued for retry"}
                            << "4 weren't multiplayer races";
        QTest::newRow("de") << "de"
                            << "7 Dateien gescannt"
                            << "Fertig 13. Dez. 2025 23:46"
                            << QStringList{"1 hochgeladen", "2 warten auf Wiederholung"}
                            << "4 waren keine Multiplayer-Rennen";
    }
    void lastScanSummary() {
        QFETCH(QString, language);
        const LastScanView view =
            lastScanOf(watching(report(7, 1, 2, {{SkipReason::nonMultiplayer, 4}})), texts(language));
        QVERIFY(view.headline && !view.noScanText);
        QTEST(view.headline->title, "title");
        QTEST(view.headline->subtitle.value_or(QString()), "subtitle");
        QCOMPARE(view.headline->color, ColorRole::success);
        QVERIFY(!view.headline->busy);
        QStringList chips;
        for (const TotalChip& chip : view.chips)
            chips << chip.text;
        QTEST(chips, "chips");
        QCOMPARE(view.chips[0].color, ColorRole::success);
        QCOMPARE(view.chips[1].color, ColorRole::warning);
        QFETCH(QString, breakdown);
        QCOMPARE(view.breakdown, QStringList{breakdown});
    }

    void lastScanStates() {
        const AppLocalizations& en = texts("en");
        // Nothing uploaded: the zero form, muted chip and dot, no queued chip, no breakdown.
        LastScanView view = lastScanOf(watching(report(1, 0)), en);
        QCOMPARE(view.headline->title, QStringLiteral("1 file scanned"));
        QCOMPARE(view.headline->color, ColorRole::textMuted);
        QCOMPARE(view.chips.size(), 1);
        QCOMPARE(view.chips[0].text, QStringLiteral("0 uploaded"));
        QCOMPARE(view.chips[0].color, ColorRole::textMuted);
        QVERIFY(view.breakdown.isEmpty());
        QCOMPARE(view.queuedValue, QStringLiteral("None pending"));
        QCOMPARE(view.queuedLabel, QStringLiteral("QUEUED UPLOADS"));
        QVERIFY(!view.retryShown);
        QCOMPARE(view.scanButton, QStringLiteral("Scan now"));

        // A running scan replaces the report; the button turns into "Scanning…".
        PanelState scanning = watching(report(7, 1));
        scanning.scanProgress = ScanProgress{2, 9};
        scanning.isScanning = true;
        scanning.queueDepth = 1;
        view = lastScanOf(scanning, en);
        QCOMPARE(view.headline->title, QStringLiteral("Scanning 2 of 9…"));
        QVERIFY(view.headline->busy);
        QCOMPARE(view.headline->color, ColorRole::accent);
        QVERIFY(!view.headline->subtitle);
        QVERIFY(view.chips.isEmpty());
        QVERIFY(view.scanning);
        QCOMPARE(view.scanButton, QStringLiteral("Scanning…"));
        QCOMPARE(view.queuedValue, QStringLiteral("1 result queued for retry"));
        QVERIFY(view.retryShown);
        QCOMPARE(view.retryButton, QStringLiteral("Retry now"));
        view = lastScanOf(scanning, texts("de"));
        QCOMPARE(view.headline->title, QStringLiteral("Scanne 2 von 9…"));
        QCOMPARE(view.scanButton, QStringLiteral("Scanne…"));
        QCOMPARE(view.queuedValue, QStringLiteral("1 Ergebnis wartet auf Wiederholung"));

        // Before the first scan.
        PanelState fresh = watching(std::nullopt);
        fresh.queueDepth = 3;
        view = lastScanOf(fresh, texts("de"));
        QVERIFY(!view.headline);
        QCOMPARE(*view.noScanText,
                 QStringLiteral("Noch kein Scan — das Handy koppeln und oben den LMU-Ordner "
                                "bestätigen, damit der Upload startet."));
        QCOMPARE(view.queuedLabel, QStringLiteral("AUSSTEHENDE UPLOADS"));
        QCOMPARE(view.queuedValue, QStringLiteral("3 Ergebnisse warten auf Wiederholung"));
        QCOMPARE(view.scanButton, QStringLiteral("Jetzt scannen"));
        QCOMPARE(view.retryButton, QStringLiteral("Jetzt erneut senden"));
    }

    // Every reason in the fixed order, whatever order the counts come in.
    void breakdownOrder_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("en one") << "en" << qint64(1)
                                << QStringList{"1 wasn't a multiplayer race",
                                               "1 race without the local driver (e.g. spectator)",
                                               "1 file couldn't be parsed",
                                               "1 oversized file (likely corrupted or not an LMU race)",
                                               "1 file couldn't be read",
                                               "1 race couldn't be uploaded or queued",
                                               "1 already uploaded earlier",
                                               "1 skipped — session not ready",
                                               "1 skipped — driver name unknown"};
        QTest::newRow("en other") << "en" << qint64(3)
                                  << QStringList{"3 weren't multiplayer races",
                                                 "3 races without the local driver (e.g. spectator)",
                                                 "3 files couldn't be parsed",
                                                 "3 oversized files (likely corrupted or not LMU races)",
                                                 "3 files couldn't be read",
                                                 "3 races couldn't be uploaded or queued",
                                                 "3 already uploaded earlier",
                                                 "3 skipped — session not ready",
                                                 "3 skipped — driver name unknown"};
        QTest::newRow("de one") << "de" << qint64(1)
                                << QStringList{
                                       "1 war kein Multiplayer-Rennen",
                                       "1 Rennen ohne lokalen Fahrer (z.B. Zuschauer)",
                                       "1 Datei konnte nicht gelesen werden",
                                       "1 übergroße Datei (wahrscheinlich beschädigt oder kein LMU-Rennen)",
                                       "1 Datei konnte nicht geöffnet werden",
                                       "1 Rennen konnte weder hochgeladen noch zwischengespeichert werden",
                                       "1 schon zuvor hochgeladen",
                                       "1 übersprungen — Sitzung nicht bereit",
                                       "1 übersprungen — Fahrername unbekannt"};
        QTest::newRow("de other")
            << "de" << qint64(2)
            << QStringList{"2 waren keine Multiplayer-Rennen",
                           "2 Rennen ohne lokalen Fahrer (z.B. Zuschauer)",
                           "2 Dateien konnten nicht gelesen werden",
                           "2 übergroße Dateien (wahrscheinlich beschädigt oder keine LMU-Rennen)",
                           "2 Dateien konnten nicht geöffnet werden",
                           "2 Rennen konnten weder hochgeladen noch zwischengespeichert werden",
                           "2 schon zuvor hochgeladen",
                           "2 übersprungen — Sitzung nicht bereit",
                           "2 übersprungen — Fahrername unbekannt"};
    }
    void breakdownOrder() {
        QFETCH(QString, language);
        QFETCH(qint64, count);
        ScanReport r = report(20, 0);
        for (SkipReason reason : kSkipReasons)
            r.skipCounts.insert(reason, count);
        QTEST(breakdownLinesOf(r, texts(language)), "lines");
    }

    void breakdownSkipsZeroCounts() {
        const ScanReport r = report(
            5, 0, 0, {{SkipReason::unreadable, 2}, {SkipReason::tooLarge, 0}, {SkipReason::parseError, 1}});
        QCOMPARE(breakdownLinesOf(r, texts("en")),
                 (QStringList{"1 file couldn't be parsed", "2 files couldn't be read"}));
    }

    void scanNowSnack_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<ScanReport>>("answer");
        QTest::addColumn<std::optional<QString>>("snack");
        const auto s = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
        QTest::newRow("no scan started") << "en" << std::optional<ScanReport>() << std::optional<QString>();
        QTest::newRow("no files") << "en" << std::optional(report(0, 0))
                                  << s("No race files in this folder yet.");
        QTest::newRow("no files de") << "de" << std::optional(report(0, 0))
                                     << s("In diesem Ordner liegen noch keine Rennergebnisse.");
        QTest::newRow("up to date")
            << "en" << std::optional(report(10, 0))
            << s("Already up to date — 10 files previously uploaded, nothing new to send.");
        QTest::newRow("up to date, one file")
            << "de" << std::optional(report(1, 0))
            << s("Alles aktuell — 1 Datei wurde bereits hochgeladen, nichts "
                 "Neues zu senden.");
        QTest::newRow("synced") << "en" << std::optional(report(10, 1)) << s("Synced 1 race");
        QTest::newRow("queued") << "de" << std::optional(report(10, 0, 4))
                                << s("4 Uploads warten auf Wiederholung");
        QTest::newRow("synced and queued")
            << "en" << std::optional(report(10, 2, 1)) << s("Synced 2 races · 1 upload queued for retry");
        QTest::newRow("synced and queued de")
            << "de" << std::optional(report(10, 2, 1))
            << s("2 Rennen synchronisiert · 1 Upload wartet auf Wiederholung");
    }
    void scanNowSnack() {
        QFETCH(QString, language);
        QFETCH(std::optional<ScanReport>, answer);
        QTEST(scanNowSnackOf(answer, texts(language)), "snack");
    }

    void finishTime_data() {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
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

    void viewFor_data() {
        QTest::addColumn<SyncOutcome>("outcome");
        QTest::addColumn<ColorRole>("color");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        const auto synced = [](std::optional<QString> track, std::optional<qint64> position) {
            return SyncOutcome(SyncedOutcome{std::move(track), position});
        };
        const auto skipped = [](SkipReason reason) {
            return SyncOutcome(SkippedOutcome{reason, std::nullopt});
        };
        const QString cloud = "cloud_done", minus = "remove_circle";
        QTest::newRow("track and position")
            << synced("Spa", 3) << ColorRole::success << cloud << "Uploaded Spa · P3"
            << "Hochgeladen Spa · P3";
        QTest::newRow("position 0") << synced("Spa", 0) << ColorRole::success << cloud << "Uploaded Spa"
                                    << "Hochgeladen Spa";
        QTest::newRow("no position") << synced("Spa", std::nullopt) << ColorRole::success << cloud
                                     << "Uploaded Spa"
                                     << "Hochgeladen Spa";
        QTest::newRow("empty track") << synced("", 3) << ColorRole::success << cloud << "Uploaded race"
                                     << "Rennen hochgeladen";
        QTest::newRow("no track") << synced(std::nullopt, std::nullopt) << ColorRole::success << cloud
                                  << "Uploaded race"
                                  << "Rennen hochgeladen";
        QTest::newRow("track with placeholders")
            << synced("%1 Le Mans %2", 12) << ColorRole::success << cloud << "Uploaded %1 Le Mans %2 · P12"
            << "Hochgeladen %1 Le Mans %2 · P12";
        QTest::newRow("queued") << SyncOutcome(QueuedOutcome{}) << ColorRole::warning << "hourglass"
                                << "Queued for retry"
                                << "Für späteren Versuch eingereiht";
        QTest::newRow("nonMultiplayer") << skipped(SkipReason::nonMultiplayer) << ColorRole::textMuted
                                        << minus << "Skipped — not a multiplayer race"
                                        << "Übersprungen — kein Multiplayer-Rennen";
        QTest::newRow("driverNameMismatch") << skipped(SkipReason::driverNameMismatch) << ColorRole::textMuted
                                            << minus << "Skipped — spectator only, no local driver"
                                            << "Übersprungen — Zuschauer-Session, kein lokaler Fahrer";
        QTest::newRow("parseError") << skipped(SkipReason::parseError) << ColorRole::textMuted << minus
                                    << "Skipped — couldn't parse file"
                                    << "Übersprungen — Datei nicht lesbar";
        QTest::newRow("tooLarge") << skipped(SkipReason::tooLarge) << ColorRole::textMuted << minus
                                  << "Skipped — oversized file (likely corrupted)"
                                  << "Übersprungen — übergroße Datei (wahrscheinlich beschädigt)";
        QTest::newRow("unreadable") << skipped(SkipReason::unreadable) << ColorRole::textMuted << minus
                                    << "Skipped — couldn't read file"
                                    << "Übersprungen — Datei nicht öffnenbar";
        QTest::newRow("notStored") << skipped(SkipReason::notStored) << ColorRole::error << "warning"
                                   << "Not uploaded — couldn't queue it (disk full?); the next scan retries"
                                   << "Nicht hochgeladen — Zwischenspeichern fehlgeschlagen (Datenträger "
                                      "voll?); der nächste Scan versucht es erneut";
        for (SkipReason reason :
             {SkipReason::alreadySynced, SkipReason::authNotReady, SkipReason::noPlayerName})
            QTest::newRow(qPrintable(toString(reason)))
                << skipped(reason) << ColorRole::textMuted << minus << "Skipped"
                << "Übersprungen";
    }
    void viewFor() {
        QFETCH(SyncOutcome, outcome);
        const ActivityView en = _viewFor(outcome, texts("en"));
        QTEST(en.color, "color");
        QTEST(en.icon, "icon");
        QTEST(en.title, "english");
        QTEST(_viewFor(outcome, texts("de")).title, "german");
    }

    void relativeTime_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::newRow("30 s") << qint64(30) << "just now"
                              << "gerade eben";
        QTest::newRow("59 s") << qint64(59) << "just now"
                              << "gerade eben";
        QTest::newRow("future") << qint64(-600) << "just now"
                                << "gerade eben";
        QTest::newRow("1 min") << qint64(60) << "1m ago"
                               << "vor 1m";
        QTest::newRow("59:59") << qint64(59 * 60 + 59) << "59m ago"
                               << "vor 59m";
        QTest::newRow("60 min") << qint64(3600) << "1h ago"
                                << "vor 1h";
        QTest::newRow("119 min") << qint64(119 * 60) << "1h ago"
                                 << "vor 1h";
        QTest::newRow("3 days") << qint64(3 * 24 * 3600) << "72h ago"
                                << "vor 72h";
    }
    void relativeTime() {
        QFETCH(qint64, secondsAgo);
        const QDateTime now(QDate(2025, 12, 13), QTime(23, 46));
        const QDateTime at = now.addSecs(-secondsAgo);
        QTEST(_relativeTime(at, now, texts("en")), "english");
        QTEST(_relativeTime(at, now, texts("de")), "german");
    }

    // --- The activity list model

    void modelKeepsRowsWhenEventsArrive() {
        ActivityListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTexts(texts("en"));
        const QDateTime now(QDate(2025, 12, 13), QTime(12, 0));
        QList<ActivityEvent> record{activity(5, "b.xml"), activity(9, "a.xml")};
        model.setEvents(record, now);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(0).data(ActivityListModel::AgeRole).toString(), QStringLiteral("5m ago"));

        // A new event is one row inserted at the top, never a reset.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        record.prepend(activity(0, "c.xml", SyncedOutcome{QStringLiteral("Spa"), 3}));
        model.setEvents(record, now.addSecs(120));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserts.count(), 1);
        QCOMPARE(inserts[0][1].toInt(), 0);
        QCOMPARE(inserts[0][2].toInt(), 0);
        QCOMPARE(model.index(0).data().toString(), QStringLiteral("Uploaded Spa · P3"));
        QCOMPARE(model.index(0).data(ActivityListModel::ColorRoleRole).toInt(), int(ColorRole::success));
        QCOMPARE(model.index(1).data(ActivityListModel::FileNameRole).toString(), QStringLiteral("b.xml"));
        QCOMPARE(model.index(1).data(ActivityListModel::AgeRole).toString(), QStringLiteral("7m ago"));

        // A queued row uploaded by a retry changes in place.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        record[1].outcome = SyncedOutcome{QStringLiteral("Monza"), 1};
        model.setEvents(record, now.addSecs(120));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserts.count(), 1);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(model.index(1).data().toString(), QStringLiteral("Uploaded Monza · P1"));
        QCOMPARE(model.index(1).data(ActivityListModel::FileNameRole).toString(), QStringLiteral("b.xml"));

        // The record at its cap: the oldest falls off the end as a new one arrives.
        QList<ActivityEvent> full;
        for (int i = 0; i < ActivityListModel::kMaxRows; ++i)
            full << activity(i, QStringLiteral("f%1.xml").arg(i));
        model.setEvents(full, now);
        QCOMPARE(model.rowCount(), ActivityListModel::kMaxRows);
        resets.clear();
        full.prepend(activity(-1, "new.xml"));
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
        model.setEvents({activity(1, "other.xml")}, now);
        QCOMPARE(model.rowCount(), 1);
        model.setEvents({}, now);
        QCOMPARE(model.rowCount(), 0);

        // A language change retitles the rows in place.
        model.setEvents(record, now);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.setTexts(texts("de"));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(model.index(0).data().toString(), QStringLiteral("Hochgeladen Spa · P3"));
    }
};

QTEST_GUILESS_MAIN(TestStatusPresenters)
#include "tst_status_presenters.moc"
