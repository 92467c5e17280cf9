// The Status tab and the update notice on a control panel over a fake
// orchestrator: what each state shows, and what the buttons do.

#include "presenters/activity_list_model.h"
#include "support/scan_reports.h"
#include "support/test_support.h"
#include "theme/kn_colors.h"
#include "ui/control_panel.h"
#include "ui/message_area.h"
#include "ui/status_sections.h"
#include "ui/status_tab.h"
#include "ui_rig.h"

#include <QDialog>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

// Drives a control panel's Status tab against a fake orchestrator and checks what the header,
// folder, last-scan, queued-uploads, activity and update sections show and what their buttons do.
// Each test builds a StatusRig and opens the panel in a language. It then pushes a PanelState or
// emits the orchestrator's changed signal, and waits until the panel's render count rises, because
// renders are merged and arrive later. Retry, scan and folder actions are held behind the
// orchestrator's gate, so a test can inspect the in-between state, then open the gate and check
// the outcome.
Q_DECLARE_METATYPE(kn::PanelState)
Q_DECLARE_METATYPE(std::optional<kn::ScanReport>)

namespace {

// Adds Status-tab helpers to the shared panel rig: opening at a fixed size, pushing state and
// waiting for the render, and reading widgets by object name.
struct StatusRig : PanelRig {
    // The 880×900 size is large enough that the sections are laid out, so visibility and list
    // heights checked later come from real geometry.
    void open(const QString& language = QStringLiteral("en")) {
        openPanel({.language = language});
        window.resize(880, 900);
        // Lets the resize and first layout pass run before any test reads sizes or visibility.
        QCoreApplication::processEvents();
    }
    // Changes the orchestrator's values and waits for the merged re-render.
    void set(const PanelState& state) {
        // Renders are merged, so there is no count to wait for exactly. Recording the count first
        // and waiting for any increase works whether one or several renders follow.
        const int before = panel->renderCount();
        orchestrator.set(state);
        QTRY_VERIFY(panel->renderCount() > before);
    }
    // Re-renders without changing any value. Tests use this after editing the fake's activity
    // list, or to prove that widget-local state such as the hint toggle survives a render.
    void changed() {
        const int before = panel->renderCount();
        emit orchestrator.changed();
        QTRY_VERIFY(panel->renderCount() > before);
    }
    // Runs the update check to completion, then waits for the notice, because the banner appears
    // through a later render rather than inside checkNow.
    void offerUpdate(const QByteArray& manifest) {
        backend.setManifest(manifest);
        runSync(updates().checkNow());
        QTRY_VERIFY(find("updateNotice")->isVisible());
    }
    // Several labels can share one object name, for example one per breakdown line or chip. Only
    // those visible within the window are collected, in findChildren order, so hidden leftovers
    // from an earlier render do not count.
    QStringList texts(const char* name) const {
        QStringList found;
        for (QLabel* label : window.findChildren<QLabel*>(QString::fromLatin1(name)))
            if (label->isVisibleTo(&window))
                found << label->text();
        return found;
    }
    // Checking find first makes a widget that was never created read as not shown instead of
    // crashing. isVisibleTo(&window) judges visibility relative to the window.
    bool shown(const char* name) const { return find(name) && find(name)->isVisibleTo(&window); }
    // Returns the dialog the StatusTab keeps for the "suspicious folder" question. It can be null
    // before the question is asked, which is why callers test it before using it.
    QDialog* suspiciousDialog() const { return panel->findChild<StatusTab*>()->suspiciousFolderDialog(); }
};

} // namespace

// Each slot builds its own rig, so no panel, fake orchestrator or message state carries over
// between tests.
class TestStatusTab : public QObject {
    Q_OBJECT

private slots:
    // Qt's test mode points QStandardPaths at test locations, so nothing the panel saves touches
    // the user's real settings or data folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Header rows, one per header state, with the language to render in. The progress column is
    // the bar's expected value on a thousand-step scale; for example, 1 of 4 gives 250 and 3 of 9
    // gives 333 (truncated).
    void header_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<PanelState>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("explained");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<int>("progress"); // -1: no bar
        const QString folder = QStringLiteral("C:/Games/Le Mans Ultimate/UserData/Log/Results");
        // Builds a paired state with the default folder and the given last report. Rows then
        // adjust single fields on the result.
        const auto state = [&](std::optional<ScanReport> last, AuthState auth = AuthState::paired) {
            return PanelState{.watchedFolder = folder, .authState = auth, .lastScanReport = std::move(last)};
        };
        // From the chips checked in lastScanBreakdown, report takes files found, uploaded, queued,
        // then skip counts per reason.
        PanelState missing = state(report(3, 3));
        missing.watchedFolder.reset();
        // Offline together with isScanning still shows the scanning header, so scanning takes
        // precedence over the offline state.
        PanelState scanning = state(report(3, 3), AuthState::offline);
        scanning.scanProgress = ScanProgress{1, 4};
        scanning.isScanning = true;
        PanelState empty = state(std::nullopt);
        // Progress of 0 of 0 shows the bar at 0 and does not divide by zero.
        empty.scanProgress = ScanProgress{0, 0};
        QTest::newRow("1 folder missing")
            << "en" << missing << "LMU Results folder not found" << true << "error" << -1;
        QTest::newRow("2 scanning") << "en" << scanning << "Uploading races…" << true << "accent" << 250;
        QTest::newRow("2 nothing to scan") << "en" << empty << "Uploading races…" << true << "accent" << 0;
        // The offline header is the only row with no explanation line.
        QTest::newRow("3 offline") << "en" << state(report(12, 0), AuthState::offline)
                                   << "Offline — results will be queued" << false << "warning" << -1;
        QTest::newRow("4 watching") << "en" << state(report(0, 0)) << "Watching for new races" << true
                                    << "accent" << -1;
        // Twelve files, none uploaded but all twelve already synced, counts as success rather than
        // the "none uploaded" error of row 8.
        QTest::newRow("5 caught up") << "en" << state(report(12, 0, 0, {{SkipReason::alreadySynced, 12}}))
                                     << "All caught up" << true << "success" << -1;
        // German row, so the title checks the translated count text: 5 of 12 uploaded.
        QTest::newRow("6 partial") << "de" << state(report(12, 5)) << "5 von 12 hochgeladen" << true
                                   << "warning" << -1;
        QTest::newRow("7 complete") << "en" << state(report(12, 12)) << "All 12 races uploaded" << true
                                    << "success" << -1;
        // Here, with 12 found, 0 uploaded and 1 parse error, the error header wins.
        QTest::newRow("8 none uploaded") << "de" << state(report(12, 0, 0, {{SkipReason::parseError, 1}}))
                                         << "12 Dateien gefunden, keine hochgeladen" << true << "error" << -1;
    }
    void header() {
        QFETCH(QString, language);
        QFETCH(PanelState, state);
        StatusRig rig;
        rig.open(language);
        rig.set(state);
        QTEST(rig.text("statusHeaderTitle"), "title");
        QTEST(rig.shown("statusHeaderExplanation"), "explained");
        // The icon and bar expose their colour role as a dynamic property, so tints can be
        // compared as strings instead of by sampling pixels.
        QTEST(rig.find("statusHeaderIcon")->property("tintRole").toString(), "tint");
        QFETCH(int, progress);
        auto* bar = rig.find<QProgressBar>("statusHeaderProgress");
        // The bar's visibility is bound to progress >= 0, which is exactly how the data rows
        // encode "no bar".
        QCOMPARE(bar->isVisibleTo(&rig.window), progress >= 0);
        if (progress >= 0) {
            QCOMPARE(bar->value(), progress);
            QCOMPARE(bar->property("role").toString(), QStringLiteral("accent"));
        }
    }

    // The scan runs: the header's bar and the section's progress move, the button waits.
    void scanRunning() {
        StatusRig rig;
        rig.open();
        // Starts from the fake's current state so the folder and auth stay as opened and only the
        // scan fields change.
        PanelState state = rig.orchestrator.panel;
        state.lastScanReport = report(7, 7);
        state.isScanning = true;
        rig.set(state);
        // Scanning already, no progress yet: the last report stays, the button is busy.
        QCOMPARE(rig.text("scanHeadlineTitle"), QStringLiteral("7 files scanned"));
        auto* scan = rig.find<QPushButton>("scanNowButton");
        QVERIFY(!scan->isEnabled());
        QCOMPARE(scan->text(), QStringLiteral("Scanning…"));
        QVERIFY(rig.shown("scanNowSpinner"));
        state.scanProgress = ScanProgress{3, 9};
        rig.set(state);
        // Once progress arrives, the headline switches from the last report to the running count.
        // The dot, subtitle and totals are hidden so they do not show stale numbers.
        QCOMPARE(rig.text("scanHeadlineTitle"), QStringLiteral("Scanning 3 of 9…"));
        QVERIFY(rig.shown("scanHeadlineSpinner"));
        QVERIFY(!rig.shown("scanHeadlineDot"));
        QVERIFY(!rig.shown("scanHeadlineSubtitle"));
        QVERIFY(!rig.shown("scanTotals"));
        QCOMPARE(rig.text("statusHeaderExplanation"), QStringLiteral("3 of 9 files processed"));
        // 3 of 9 on the thousand-step bar is 333.
        QCOMPARE(rig.find<QProgressBar>("statusHeaderProgress")->value(), 333);
        // Done: the new report, the button back.
        state.scanProgress.reset();
        state.isScanning = false;
        // The finished report replaces the one shown before the scan; the seven already-synced
        // files produce no extra headline text here.
        state.lastScanReport = report(9, 2, 0, {{SkipReason::alreadySynced, 7}});
        rig.set(state);
        QCOMPARE(rig.text("scanHeadlineTitle"), QStringLiteral("9 files scanned"));
        // The subtitle formats the report's finish time in the panel language; germanTexts checks
        // the German format of the same time.
        QCOMPARE(rig.text("scanHeadlineSubtitle"), QStringLiteral("Finished Dec 13, 2025 11:46 PM"));
        QVERIFY(rig.shown("scanHeadlineDot"));
        QVERIFY(!rig.shown("scanNowSpinner"));
        QVERIFY(scan->isEnabled());
        QCOMPARE(scan->text(), QStringLiteral("Scan now"));
        QVERIFY(!rig.shown("statusHeaderProgress"));
    }

    void lastScanBreakdown() {
        StatusRig rig;
        rig.open();
        PanelState state = rig.orchestrator.panel;
        // With no report yet, the placeholder is shown and the headline is hidden.
        QVERIFY(rig.shown("scanNoScanYet"));
        QVERIFY(!rig.shown("scanHeadline"));
        // Seven files: one uploaded, two queued, four skipped as not multiplayer. Each count
        // becomes its own chip or breakdown line.
        state.lastScanReport = report(7, 1, 2, {{SkipReason::nonMultiplayer, 4}});
        rig.set(state);
        QVERIFY(!rig.shown("scanNoScanYet"));
        QCOMPARE(rig.texts("uploadedChip"), QStringList{"1 uploaded"});
        QCOMPARE(rig.find("uploadedChip")->property("role").toString(), QStringLiteral("success"));
        QCOMPARE(rig.texts("queuedChip"), QStringList{"2 queued for retry"});
        QCOMPARE(rig.find("queuedChip")->property("role").toString(), QStringLiteral("warning"));
        QCOMPARE(rig.texts("breakdownText"), QStringList{"4 weren't multiplayer races"});

        // Nothing uploaded: muted chip and dot; no queued chip; no skips, no lines.
        state.lastScanReport = report(3, 0);
        rig.set(state);
        QCOMPARE(rig.texts("uploadedChip"), QStringList{"0 uploaded"});
        QCOMPARE(rig.find("uploadedChip")->property("role").toString(), QStringLiteral("textMuted"));
        QCOMPARE(rig.find("scanHeadlineDot")->property("dotRole").toString(), QStringLiteral("textMuted"));
        QVERIFY(!rig.shown("queuedChip"));
        QVERIFY(!rig.shown("scanBreakdown"));

        // Every reason, in the fixed order.
        state.lastScanReport = report(9, 0, 0,
                                      {{SkipReason::noPlayerName, 1},
                                       {SkipReason::unreadable, 2},
                                       {SkipReason::driverNameMismatch, 3},
                                       {SkipReason::alreadySynced, 0}});
        rig.set(state);
        QCOMPARE(rig.texts("breakdownText"),
                 (QStringList{"3 races without the local driver (e.g. spectator)", "2 files couldn't be read",
                              "1 skipped — driver name unknown"}));
    }

    void queuedUploads() {
        StatusRig rig;
        rig.open();
        PanelState state = rig.orchestrator.panel;
        // The section label is uppercase text. With queue depth 0 it reads "None pending" and the
        // retry button is hidden.
        QCOMPARE(rig.text("queuedUploadsLabel"), QStringLiteral("QUEUED UPLOADS"));
        QCOMPARE(rig.text("queuedUploadsValue"), QStringLiteral("None pending"));
        QVERIFY(!rig.shown("retryNowButton"));
        // One queued result uses the singular text and reveals the retry button.
        state.queueDepth = 1;
        rig.set(state);
        QCOMPARE(rig.text("queuedUploadsValue"), QStringLiteral("1 result queued for retry"));
        QVERIFY(rig.shown("retryNowButton"));
        // The flush fails: no message, the count and the button stay.
        rig.orchestrator.gate.closed = true;
        QTest::mouseClick(rig.find("retryNowButton"), Qt::LeftButton);
        QCOMPARE(rig.orchestrator.retries, 1);
        QVERIFY(rig.find<QPushButton>("retryNowButton")->isEnabled());
        // Opening the gate lets the flush finish as a failure. The failure produces no message,
        // and because the queue depth is unchanged the button stays.
        rig.orchestrator.gate.open();
        QVERIFY(rig.messages->currentText().isEmpty());
        QVERIFY(rig.shown("retryNowButton"));
    }

    // One row per player-detection failure, cast to int because the enum is not a registered
    // metatype. The rows mix languages to cover both translations.
    void detectionFailure_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing")
            << "en" << int(LmuPlayerFailure::settingsFileMissing)
            << "Launch Le Mans Ultimate once and set a driver name in Profile → Identity, then "
               "reopen the companion.";
        QTest::newRow("unreadable")
            << "en" << int(LmuPlayerFailure::settingsFileUnreadable)
            << "The LMU profile config couldn't be parsed. Relaunch Le Mans Ultimate to "
               "regenerate it, then reopen the companion.";
        QTest::newRow("malformed")
            << "de" << int(LmuPlayerFailure::settingsFileMalformed)
            << "Die LMU-Profilkonfiguration konnte nicht gelesen werden. Le Mans Ultimate "
               "einmal neu starten, damit die Datei neu erzeugt wird, und den Companion "
               "erneut öffnen.";
        QTest::newRow("no name")
            << "de" << int(LmuPlayerFailure::settingsFileNoName)
            << "Im LMU-Profil ist noch kein Fahrername hinterlegt. Le Mans Ultimate öffnen, "
               "einen Namen unter Profil → Identität eintragen und den Companion neu öffnen.";
    }
    void detectionFailure() {
        QFETCH(QString, language);
        QFETCH(int, failure);
        StatusRig rig;
        rig.open(language);
        // The error tile appears only once the state carries a playerFailure.
        QVERIFY(!rig.shown("detectionErrorTile"));
        PanelState state = rig.orchestrator.panel;
        state.playerFailure = LmuPlayerFailure(failure);
        rig.set(state);
        QVERIFY(rig.shown("detectionErrorTile"));
        // The tile title is the same for every failure; only the body text depends on the failure
        // kind.
        QCOMPARE(rig.text("detectionErrorTitle"),
                 language == "en" ? QStringLiteral("Couldn't read the LMU driver name")
                                  : QStringLiteral("LMU-Fahrername konnte nicht gelesen werden"));
        QTEST(rig.text("detectionErrorText"), "text");
    }

    void folderPathAndHint() {
        StatusRig rig;
        rig.open();
        PanelState state = rig.orchestrator.panel;
        // A chosen folder is shown verbatim with no role. A missing one shows a placeholder with
        // the error role, while the change button stays usable to pick one.
        QCOMPARE(rig.text("folderPath"), *state.watchedFolder);
        QCOMPARE(rig.find("folderPath")->property("role").toString(), QString());
        state.watchedFolder.reset();
        rig.set(state);
        QCOMPARE(rig.text("folderPath"), QStringLiteral("No folder selected"));
        QCOMPARE(rig.find("folderPath")->property("role").toString(), QStringLiteral("error"));
        QVERIFY(rig.find<QPushButton>("changeFolderButton")->isEnabled());

        // The hint shows the expected folder path shortened with a leading ellipsis; the full
        // explanation sits behind the toggle.
        QCOMPARE(rig.text("folderHintPath"), QStringLiteral("…/Le Mans Ultimate/UserData/Log/Results"));
        QVERIFY(!rig.shown("folderHintDetails"));
        QCOMPARE(rig.text("folderHintToggle"), QStringLiteral("Show details"));
        QTest::mouseClick(rig.find("folderHintToggle"), Qt::LeftButton);
        QVERIFY(rig.shown("folderHintDetails"));
        QCOMPARE(rig.text("folderHintToggle"), QStringLiteral("Hide details"));
        // Kept across re-renders.
        rig.changed();
        QVERIFY(rig.shown("folderHintDetails"));
        QTest::mouseClick(rig.find("folderHintToggle"), Qt::LeftButton);
        QVERIFY(!rig.shown("folderHintDetails"));
    }

    // A folder that does not look like a Results folder is used only when the user says so.
    void suspiciousFolder() {
        StatusRig rig;
        rig.open();
        // Saved so each declined answer can be checked against the unchanged path.
        const QString before = *rig.orchestrator.panel.watchedFolder;
        rig.orchestrator.pickedFolder = QStringLiteral("D:/Downloads");
        rig.orchestrator.pickedProbe = LmuFolderProbe{.exists = true, .raceCount = 0, .shapeOk = false};

        // Cancel keeps the folder.
        QTest::mouseClick(rig.find("changeFolderButton"), Qt::LeftButton);
        // The dialog is created asynchronously after the pick, so the test polls until the dialog
        // exists and is visible.
        QTRY_VERIFY(rig.suspiciousDialog() && rig.suspiciousDialog()->isVisible());
        QDialog* dialog = rig.suspiciousDialog();
        QCOMPARE(dialog->findChild<QLabel*>("suspiciousFolderDialogTitle")->text(),
                 QStringLiteral("This doesn't look like an LMU Results folder"));
        QTest::mouseClick(dialog->findChild<QPushButton*>("suspiciousFolderCancelButton"), Qt::LeftButton);
        // Cancel reports false to the orchestrator, and the path label keeps the old folder.
        QTRY_COMPARE(rig.orchestrator.suspiciousAnswer, std::optional<bool>(false));
        QCOMPARE(rig.text("folderPath"), before);

        // A click outside the dialog closes it without a choice.
        rig.orchestrator.suspiciousAnswer.reset();
        QTest::mouseClick(rig.find("changeFolderButton"), Qt::LeftButton);
        QTRY_VERIFY(rig.suspiciousDialog() && rig.suspiciousDialog()->isVisible());
        dialog = rig.suspiciousDialog();
        // The point is relative to the dialog, so (-20, -20) lies outside it. Such a click
        // dismisses the dialog and counts as declining, the same as Cancel.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(-20, -20));
        QTRY_COMPARE(rig.orchestrator.suspiciousAnswer, std::optional<bool>(false));
        QCOMPARE(rig.text("folderPath"), before);

        // "Use this folder" switches.
        QTest::mouseClick(rig.find("changeFolderButton"), Qt::LeftButton);
        QTRY_VERIFY(rig.suspiciousDialog() && rig.suspiciousDialog()->isVisible());
        QTest::mouseClick(rig.suspiciousDialog()->findChild<QPushButton*>("suspiciousFolderConfirmButton"),
                          Qt::LeftButton);
        // Only confirming switches the folder, and the new path shows after the next render. Three
        // clicks in this test mean three picks.
        QTRY_COMPARE(rig.text("folderPath"), QStringLiteral("D:/Downloads"));
        QCOMPARE(rig.orchestrator.suspiciousAnswer, std::optional<bool>(true));
        QCOMPARE(rig.orchestrator.picks, 3);
    }

    // The panel goes away while the question is open: the folder change ends, declined.
    void suspiciousFolderOutlivedByThePick() {
        StatusRig rig;
        rig.open();
        rig.orchestrator.pickedFolder = QStringLiteral("D:/Downloads");
        rig.orchestrator.pickedProbe = LmuFolderProbe{.exists = false, .raceCount = 0, .shapeOk = true};
        QTest::mouseClick(rig.find("changeFolderButton"), Qt::LeftButton);
        QTRY_VERIFY(rig.suspiciousDialog());
        // Destroying the panel while the question is pending must still answer the orchestrator,
        // with false. Otherwise the folder change would stay waiting on a dialog that no longer
        // exists.
        rig.panel.reset();
        QTRY_COMPARE(rig.orchestrator.suspiciousAnswer, std::optional<bool>(false));
        QVERIFY(rig.orchestrator.panel.watchedFolder != QStringLiteral("D:/Downloads"));
    }

    void scanNowSnack_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<ScanReport>>("answer");
        QTest::addColumn<QString>("snack");
        // An empty answer means no scan was started, and no snack is shown at all.
        QTest::newRow("no scan started (offline)") << "en" << std::optional<ScanReport>() << QString();
        // Rows cover no files, nothing new (10 found, 0 uploaded), uploads with queued retries,
        // and a queued-only German text. Singular and plural both appear through the counts of 1.
        QTest::newRow("no files") << "en" << std::optional(report(0, 0))
                                  << "No race files in this folder yet.";
        QTest::newRow("up to date")
            << "en" << std::optional(report(10, 0))
            << "Already up to date — 10 files previously uploaded, nothing new to send.";
        QTest::newRow("synced and queued")
            << "en" << std::optional(report(10, 2, 1)) << "Synced 2 races · 1 upload queued for retry";
        QTest::newRow("queued de") << "de" << std::optional(report(10, 0, 1))
                                   << "1 Upload wartet auf Wiederholung";
    }
    void scanNowSnack() {
        QFETCH(QString, language);
        QFETCH(std::optional<ScanReport>, answer);
        QFETCH(QString, snack);
        StatusRig rig;
        rig.open(language);
        // The fake returns this answer from the scan once the gate opens. Until then the click has
        // started exactly one scan and nothing is shown.
        rig.orchestrator.scanAnswer = answer;
        rig.orchestrator.gate.closed = true;
        QTest::mouseClick(rig.find("scanNowButton"), Qt::LeftButton);
        QCOMPARE(rig.orchestrator.scans, 1);
        QVERIFY(rig.messages->currentText().isEmpty());
        rig.orchestrator.gate.open();
        // The answer is delivered through the event loop after the gate opens, so events are
        // processed before the snack is read.
        QCoreApplication::processEvents();
        QCOMPARE(rig.messages->currentText(), snack);
    }

    // The report arrives after the panel went away: nothing is shown.
    void scanNowAfterThePanelWentAway() {
        StatusRig rig;
        rig.open();
        rig.orchestrator.scanAnswer = report(10, 2);
        rig.orchestrator.gate.closed = true;
        QTest::mouseClick(rig.find("scanNowButton"), Qt::LeftButton);
        // The panel is destroyed while the scan is pending. The later answer must not produce a
        // snack, although the message area outlives the panel.
        rig.panel.reset();
        rig.orchestrator.gate.open();
        QCoreApplication::processEvents();
        QVERIFY(rig.messages->currentText().isEmpty());
    }

    void activityFeed() {
        StatusRig rig;
        rig.open();
        // With no events, the empty text replaces the list entirely.
        QVERIFY(rig.shown("activityEmpty"));
        QVERIFY(!rig.shown("activityList"));
        QCOMPARE(rig.text("activityEmpty"),
                 QStringLiteral("Nothing yet — finishing a multiplayer race will surface it here."));

        // Two events: a short list, no scrollbar, one divider (below the first row only).
        for (int i = 0; i < 2; ++i)
            rig.orchestrator.activity
                << ActivityEvent{rig.now.addSecs(-90 * i), QStringLiteral("race%1.xml").arg(i),
                                 SyncedOutcome{QStringLiteral("Spa"), 3}};
        rig.changed();
        auto* list = rig.find<QListView>("activityList");
        QVERIFY(!rig.shown("activityEmpty"));
        QVERIFY(list->isVisibleTo(&rig.window));
        // Short lists size to their rows, so two events give exactly two row heights and no
        // scrollbar.
        QCOMPARE(list->height(), 2 * ActivityDelegate::kRowHeight);
        QVERIFY(!list->verticalScrollBar()->isVisible());
        QCOMPARE(list->model()->index(1, 0).data(ActivityListModel::AgeRole).toString(),
                 QStringLiteral("1m ago"));
        // Each row is painted into its own image with the real delegate. The bottom pixel row
        // matches the divider colour only for row 0, so the last row has no divider below it.
        const QColor divider = KnColorsContext::c().borderSubtle;
        for (int row = 0; row < 2; ++row) {
            QImage image(400, ActivityDelegate::kRowHeight, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.rect = image.rect();
            list->itemDelegate()->paint(&painter, option, list->model()->index(row, 0));
            painter.end();
            QCOMPARE(image.pixelColor(200, ActivityDelegate::kRowHeight - 1) == divider, row == 0);
        }

        // Fifty: 280 pixels tall with a visible scrollbar.
        rig.orchestrator.activity.clear();
        // Fifty events, one minute apart, are more than the maximum height holds, so the list is
        // capped and scrolls.
        for (int i = 0; i < 50; ++i)
            rig.orchestrator.activity << ActivityEvent{rig.now.addSecs(-60 * i),
                                                       QStringLiteral("race%1.xml").arg(i), QueuedOutcome{}};
        rig.changed();
        QCOMPARE(list->height(), ActivitySection::kMaxListHeight);
        // Scrollbar visibility follows the layout after the render, so it is polled.
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        QVERIFY(list->verticalScrollBar()->maximum() > 0);

        // A new event does not move the list back to the top.
        list->verticalScrollBar()->setValue(300);
        rig.orchestrator.activity.prepend(ActivityEvent{rig.now, QStringLiteral("new.xml"),
                                                        SkippedOutcome{SkipReason::nonMultiplayer, {}}});
        rig.changed();
        QCOMPARE(list->model()->rowCount(), 51);
        QCOMPARE(list->verticalScrollBar()->value(), 300);
    }

    void longFileNameStaysOnOneLine() {
        StatusRig rig;
        rig.open();
        // A name far wider than the 320-pixel row, used to test eliding.
        const QString name =
            QStringLiteral("2025_12_13_23_46_12-Circuit_de_la_Sarthe_Le_Mans_24h_Multiplayer_"
                           "Race_Session_With_A_Very_Long_Name_R1.xml");
        rig.orchestrator.activity << ActivityEvent{rig.now, name, QueuedOutcome{}};
        rig.changed();
        auto* list = rig.find<QListView>("activityList");
        auto* delegate = static_cast<ActivityDelegate*>(list->itemDelegate());
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 320, ActivityDelegate::kRowHeight);
        // The shown name ends in a single ellipsis character, contains no line break, and fits in
        // 320 pixels in the delegate's file-name font. With the ellipsis removed, it is a prefix
        // of the real name, so eliding cuts from the end.
        const QString shown = delegate->shownFileName(option, list->model()->index(0, 0));
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(!shown.contains(QLatin1Char('\n')));
        QVERIFY(QFontMetrics(ActivityDelegate::fileNameFont()).horizontalAdvance(shown) <= 320);
        QVERIFY(name.startsWith(shown.chopped(1)));
    }

    void updateBanner() {
        StatusRig rig;
        rig.open();
        // This manifest carries both a download address and a release-notes address, so both
        // buttons are offered.
        rig.offerUpdate("{\"latest\":\"1.0.8\",\"download_url\":\"https://x.example/setup.exe\","
                        "\"release_notes_url\":\"https://x.example/notes\"}");
        QCOMPARE(rig.text("updateDownloadButton"), QStringLiteral("Download"));
        QVERIFY(rig.shown("updateReleaseNotesButton"));
        QTest::mouseClick(rig.find("updateDownloadButton"), Qt::LeftButton);
        // The rig records every opened URL. A successful open shows no message.
        QCOMPARE(rig.urls.opened, QList<QUrl>{QUrl("https://x.example/setup.exe")});
        QVERIFY(rig.messages->currentText().isEmpty());
        // The release notes do not open: nothing is said.
        rig.urls.succeeds = false;
        QTest::mouseClick(rig.find("updateReleaseNotesButton"), Qt::LeftButton);
        QCOMPARE(rig.urls.opened.last(), QUrl("https://x.example/notes"));
        QVERIFY(rig.messages->currentText().isEmpty());
    }

    // No download address: the web page's download page; when it does not open, a snack says where to go.
    void downloadFailure_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("snack");
        QTest::newRow("en") << "en"
                            << "Couldn't open the download page. Try kerbnote.app/companion in a browser.";
        QTest::newRow("de")
            << "de"
            << "Download-Seite konnte nicht geöffnet werden. kerbnote.app/companion im Browser öffnen.";
    }
    void downloadFailure() {
        QFETCH(QString, language);
        StatusRig rig;
        rig.open(language);
        // A manifest with only a version has no download address, so the release-notes button is
        // hidden. Download falls back to a fixed page instead.
        rig.offerUpdate("{\"latest\":\"1.0.8\"}");
        QVERIFY(rig.shown("updateDownloadButton"));
        QVERIFY(!rig.shown("updateReleaseNotesButton"));
        rig.urls.succeeds = false;
        QTest::mouseClick(rig.find("updateDownloadButton"), Qt::LeftButton);
        // The fallback page is attempted. Its failure produces the localized snack naming where to
        // go, and the banner is not dismissed.
        QCOMPARE(rig.urls.opened, QList<QUrl>{QUrl("https://kerbnote.app/companion")});
        QTEST(rig.messages->currentText(), "snack");
        QVERIFY(rig.shown("updateNotice")); // the banner stays
    }

    void germanTexts() {
        StatusRig rig;
        rig.open(QStringLiteral("de"));
        PanelState state = rig.orchestrator.panel;
        state.lastScanReport = report(7, 1, 2, {{SkipReason::nonMultiplayer, 4}});
        state.queueDepth = 2;
        rig.set(state);
        // Section titles share one object name across tabs, so only those whose grandparent is the
        // Status tab, or is named statusTab, are kept. That limits the list to this tab's three
        // sections, in layout order.
        QStringList titles;
        for (QLabel* title : rig.window.findChildren<QLabel*>(QStringLiteral("sectionTitle")))
            if (title->parentWidget()->parentWidget() == rig.panel->findChild<StatusTab*>() ||
                title->parentWidget()->parentWidget()->objectName() == QStringLiteral("statusTab"))
                titles << title->text();
        QCOMPARE(titles, (QStringList{"LMU-ERGEBNIS-ORDNER", "LETZTER SCAN", "LETZTE AKTIVITÄT"}));
        QCOMPARE(rig.text("changeFolderButton"), QStringLiteral("Ordner ändern…"));
        QCOMPARE(rig.text("folderHintToggle"), QStringLiteral("Details anzeigen"));
        QCOMPARE(rig.text("scanHeadlineTitle"), QStringLiteral("7 Dateien gescannt"));
        // The same finish time as in scanRunning, formatted for German.
        QCOMPARE(rig.text("scanHeadlineSubtitle"), QStringLiteral("Fertig 13. Dez. 2025 23:46"));
        QCOMPARE(rig.texts("queuedChip"), QStringList{"2 warten auf Wiederholung"});
        QCOMPARE(rig.text("queuedUploadsLabel"), QStringLiteral("AUSSTEHENDE UPLOADS"));
        QCOMPARE(rig.text("queuedUploadsValue"), QStringLiteral("2 Ergebnisse warten auf Wiederholung"));
        QCOMPARE(rig.text("scanNowButton"), QStringLiteral("Jetzt scannen"));
        QCOMPARE(rig.text("retryNowButton"), QStringLiteral("Jetzt erneut senden"));
        QCOMPARE(rig.text("activityEmpty"),
                 QStringLiteral("Noch nichts — nach einem Multiplayer-Rennen taucht es hier auf."));
        // A language change redraws every line.
        rig.panel->applyTexts(lookupAppLocalizations(QStringLiteral("en")));
        QCOMPARE(rig.texts("breakdownText"), QStringList{"4 weren't multiplayer races"});
        QCOMPARE(rig.text("scanNowButton"), QStringLiteral("Scan now"));
    }
};

QTEST_MAIN(TestStatusTab)
#include "tst_status_tab.moc"
