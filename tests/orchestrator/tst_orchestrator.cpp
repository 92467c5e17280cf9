/*
 * Drives one companion per test through OrchestratorRig. Each test lays out game files, pairs a
 * session and scripts the fake backend to succeed, fail with a status or hold requests. It then
 * starts the orchestrator and lets it settle before checking its state, the backend's rows, the
 * queue folder and the captured log. The cases follow the pipeline from the start-up scan and
 * queue flush, through automatic and manual queue retries, offline starts, folder picks, lost and
 * failed watches and re-pairing, to erasing data and shutting down with an upload in flight. Log
 * checks compare exact wording, so a change to a program message breaks them.
 */
#include "orchestrator/orchestrator_rig.h"
#include "util/log_redaction.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

using namespace kn;
using namespace kn::test;

namespace {

// The uploaded guid follows from dateTime: "1748636170" becomes lmu-1748636170 on the backend.
RaceFixture race(const QString& dateTime, const QString& driver = QStringLiteral("Ann Driver")) {
    RaceFixture fixture;
    fixture.dateTime = dateTime;
    fixture.driver = driver;
    return fixture;
}

// The rows the fake backend holds for user, reduced to their guids; its size is the number of
// races uploaded.
QStringList uploadedGuids(const FakeBackend& backend, const QString& user) {
    return guidsOf(backend.rows(user));
}

// Non-empty lines of a file, or an empty list when it cannot be opened, so a missing synced-guids
// file reads as nothing synced.
QStringList fileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestOrchestrator : public QObject {
    Q_OBJECT
private slots:
    // Two queued rows and one race file exist before the start, so one start must both flush the
    // queue and scan the folder. Three rows reach the backend, yet the backfill log and the
    // activity list count only the scanned race.
    void pairedStartWatchesFlushesAndScans() {
        LogCapture log;
        OrchestratorRig rig;
        rig.makeGame();
        rig.pair();
        rig.queueRace(race("1748000001"));
        rig.queueRace(race("1748000002"));
        rig.addRace("2025_05_30_20_15_30-R1.xml", race("1748636130"));
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());

        QVERIFY(log.contains("kerbnote_agent: detected LMU driver name: Ann Driver"));
        QCOMPARE(o.watchedFolder(), std::optional<QString>(rig.results()));
        QCOMPARE(o.driverName(), std::optional<QString>("Ann Driver"));
        QVERIFY(rig.lastWatch() && rig.lastWatch()->running);
        QCOMPARE(rig.lastWatch()->startedFolder, rig.results());
        // The two queued rows and the race in the folder reached the backend.
        QTRY_COMPARE(uploadedGuids(rig.backend, rig.user).size(), 3);
        QVERIFY(log.contains("kerbnote_agent: backfill finished, 1 race(s) synced, 0 queued, 0 skipped"));
        QVERIFY(o.lastScanReport().has_value());
        QVERIFY(!o.isScanning());
        QVERIFY(!o.scanProgress().has_value());
        // Queue depth and tray health are polled because they may change after settle has
        // returned.
        QTRY_COMPARE(o.queueDepth(), 0);
        QTRY_COMPARE(toString(o._tray().health()), toString(TrayHealth::green));
        QCOMPARE(toString(o.authState()), toString(AuthState::paired));
        QCOMPARE(o.linkedUserId(), std::optional<QString>(rig.user));
        QCOMPARE(o.recentActivity().size(), 1);
        QCOMPARE(o.recentActivity().first().fileName, QStringLiteral("2025_05_30_20_15_30-R1.xml"));
        // Nothing waits for the backend: no retry is planned.
        QVERIFY(!o.queueRetryPlanned());
    }

    // Rows queued while the backend was unreachable go up without the user: on a
    // timer whose wait doubles up to a limit, or at once when the network is back.
    void offlineQueueRetriesOnItsOwn_data() {
        QTest::addColumn<bool>("networkBack");
        QTest::newRow("on the timer") << false;
        QTest::newRow("when the network is back") << true;
    }
    // The timer case uses 40 ms doubling to 160 ms so several attempts fit in a test. The network
    // case uses minutes, so within the polling timeout only _onNetworkBack can cause the upload.
    void offlineQueueRetriesOnItsOwn() {
        QFETCH(bool, networkBack);
        LogCapture log;
        OrchestratorRig rig;
        // Read when the process is made, which pairing does.
        rig.queueRetryFirst = networkBack ? std::chrono::minutes(10) : std::chrono::milliseconds(40);
        rig.queueRetryLongest = networkBack ? std::chrono::minutes(15) : std::chrono::milliseconds(160);
        rig.makeGame();
        rig.pair();
        rig.queueRace(race("1748000001"));
        // Every upsert answers 503, so the queued row stays queued and a retry is planned.
        rig.backend.scriptAlways(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(503));
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        QTRY_COMPARE(o.queueDepth(), 1);
        QVERIFY(o.queueRetryPlanned());
        if (!networkBack) {
            // Each attempt is logged, and the wait doubles up to the limit.
            QTRY_VERIFY(log.contains("kerbnote_agent: automatic retry 3: 1 queued row(s), session "
                                     "AuthState.paired"));
            // The waits run 40, 80, then 160 ms and stay there; each is under a second, so the log
            // prints 0 s.
            QVERIFY(log.contains("kerbnote_agent: next automatic retry in 0 s"));
            QTRY_COMPARE(o.queueRetryDelay(), std::chrono::milliseconds(160));
            QCOMPARE(uploadedGuids(rig.backend, rig.user).size(), 0);
        }
        // With the scripts removed the next attempt succeeds; in the timer case the running timer
        // makes it without any call from the test.
        rig.backend.clearScripts();
        if (networkBack)
            o._onNetworkBack();
        QTRY_COMPARE(uploadedGuids(rig.backend, rig.user).size(), 1);
        QTRY_COMPARE(o.queueDepth(), 0);
        QVERIFY(rig.queueFiles().isEmpty());
        // The queue is empty: the timer stops and the next wait starts from the first again.
        QVERIFY(!o.queueRetryPlanned());
        // After the queue empties the delay is back at queueRetryFirst, here 40 ms or 10 minutes.
        QCOMPARE(o.queueRetryDelay(), rig.queueRetryFirst);
        if (networkBack)
            QVERIFY(log.contains("kerbnote_agent: network is back: retrying at once"));
    }

    // Started while the backend was unreachable, no session is confirmed and a finished
    // race cannot be read; it is logged, and read once the backend answers again.
    void raceFinishedAfterAnOfflineStart() {
        LogCapture log;
        OrchestratorRig rig;
        rig.makeGame();
        rig.pair(); // an earlier run paired: the refresh token is stored
        // A new run: nothing of the session is in memory, only the stored token.
        rig.process->shutdown();
        rig.process.reset();
        // Every refresh answers 503, so bootstrap ends in offlineBoot rather than paired.
        rig.backend.scriptAlways(BackendCall::refreshCompanionSession, ScriptedReply::withStatus(503));
        // Equal first and longest waits keep every re-check of the session at 50 ms.
        rig.queueRetryFirst = std::chrono::milliseconds(50);
        rig.queueRetryLongest = std::chrono::milliseconds(50);
        QCOMPARE(toString(*finish(rig.auth().bootstrap())->value), toString(AuthState::offlineBoot));
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        QCOMPARE(o.watchedFolder(), std::optional<QString>(rig.results()));

        const QString live = rig.addRace("live-R1.xml", race("1748636170"));
        // The fake watch reports the new file as the system would; with no confirmed session the
        // race is only logged, and the log line carries the redacted path.
        rig.lastWatch()->report(FileChangeKind::added, live);
        QTRY_VERIFY(log.contains("kerbnote_agent.sync: skipping " + redactPath(live) +
                                 " \u2014 no confirmed session yet; it is scanned again once the backend "
                                 "answers"));
        // The session is checked again on its own while it is not confirmed.
        QTRY_VERIFY(log.contains("kerbnote_agent: automatic retry 1: 0 queued row(s), session "
                                 "AuthState.offlineBoot"));
        // No upload is attempted while the session is unconfirmed.
        QCOMPARE(rig.backend.count(BackendCall::upsertJournalEntries), 0);

        // Once refreshes succeed, the scheduled re-check confirms the session, and the skipped
        // race is uploaded with no new file event.
        rig.backend.clearScripts();
        QTRY_COMPARE(toString(o.authState()), toString(AuthState::paired));
        QTRY_COMPARE(uploadedGuids(rig.backend, rig.user), QStringList{"lmu-1748636170"});
        QVERIFY(rig.settle());
        QVERIFY(!o.queueRetryPlanned());
    }

    // Three layouts leave nothing watched: no Results folder at all, a stored preference naming a
    // folder called Races, and a Results folder with no profile. The last two report
    // settingsFileMissing, and only the last checks a log line.
    void notWatching_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<std::optional<LmuPlayerFailure>>("failure");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("no Results folder anywhere")
            << "none" << std::optional<LmuPlayerFailure>() << QString();
        QTest::newRow("names do not fit")
            << "odd" << std::optional<LmuPlayerFailure>(LmuPlayerFailure::settingsFileMissing) << QString();
        QTest::newRow("no profile")
            << "noProfile" << std::optional<LmuPlayerFailure>(LmuPlayerFailure::settingsFileMissing)
            << "LMU driver name detection failed: LmuPlayerFailure.settingsFileMissing";
    }
    void notWatching() {
        QFETCH(QString, layout);
        QFETCH(std::optional<LmuPlayerFailure>, failure);
        QFETCH(QString, logLine);
        LogCapture log;
        OrchestratorRig rig;
        // The stored preference points at a folder outside the game install, and the orchestrator
        // does not watch it.
        if (layout == "odd") {
            const QString odd = rig.temp.filePath("Races");
            QDir().mkpath(odd);
            rig.preferences.values.insert(LmuFolderLocator::kPreferenceKey, odd);
        } else if (layout == "noProfile") {
            QDir().mkpath(rig.results());
        }
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        QVERIFY(!o.watchedFolder().has_value());
        QCOMPARE(o.playerFailure(), failure);
        QVERIFY(!o.driverName().has_value());
        // No watch was ever made, as opposed to one made and then dropped.
        QVERIFY(rig.watches.isEmpty());
        QVERIFY(!o.lastScanReport().has_value());
        // Not watching leaves the tray yellow even though the session is paired.
        QCOMPARE(toString(o._tray().health()), toString(TrayHealth::yellow));
        if (!logLine.isEmpty())
            QVERIFY(log.contains(logLine));
        QCOMPARE(rig.backend.count(BackendCall::upsertJournalEntries), 0);

        // Picking a good folder then starts watching.
        rig.makeGame();
        rig.addRace("a-R1.xml", race("1748636130"));
        rig.picker.answer = rig.results();
        // The probe callback would decline, yet the pick succeeds, so a folder with the expected
        // shape is taken without asking.
        const auto picked =
            finish(o.pickLmuFolder([](LmuFolderProbe) -> QCoro::Task<bool> { co_return false; }));
        QCOMPARE(picked->value, std::optional<bool>(true));
        QVERIFY(rig.settle());
        QCOMPARE(o.watchedFolder(), std::optional<QString>(rig.results()));
        // A successful pick is stored as the folder preference.
        QCOMPARE(rig.preferences.values.value(LmuFolderLocator::kPreferenceKey), rig.results());
        // The logged path keeps only its last two parts after an ellipsis, joined with
        // backslashes.
        QVERIFY(log.contains("kerbnote_agent: user picked \u2026\\Log\\Results"));
        QTRY_COMPARE(uploadedGuids(rig.backend, rig.user).size(), 1);
    }

    // An empty folder named Results under another parent is probed and found to hold 0 races and
    // the wrong shape. The user declines the question, and the earlier folder stays stored and
    // watched.
    void suspiciousPickDeclined() {
        LogCapture log;
        OrchestratorRig rig;
        rig.makeGame();
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        const QString empty = rig.temp.filePath("Empty/Results");
        QDir().mkpath(empty);
        rig.picker.answer = empty;
        QList<int> asked; // race counts of the probes the user was asked about
        const auto picked = finish(o.pickLmuFolder([&](LmuFolderProbe probe) -> QCoro::Task<bool> {
            asked << probe.raceCount;
            co_return false;
        }));
        QCOMPARE(picked->value, std::optional<bool>(false));
        // The user was asked exactly once, about a probe with raceCount 0.
        QCOMPARE(asked, QList<int>{0});
        QVERIFY(log.contains("kerbnote_agent: user cancelled suspicious folder pick: \u2026\\Empty\\Results "
                             "(exists=true, races=0, shapeOk=false)"));
        QCOMPARE(rig.preferences.values.value(LmuFolderLocator::kPreferenceKey), rig.results());
        QCOMPARE(o.watchedFolder(), std::optional<QString>(rig.results()));

        // With no answer the picker plays a cancel, and the pick returns false even with no probe
        // callback given.
        rig.picker.answer.reset();
        QCOMPARE(finish(o.pickLmuFolder({}))->value, std::optional<bool>(false));
    }

    // Picking the same folder again after the profile names another driver reloads the name. It
    // empties both the synced-guids file and the sync controller's seen set.
    void driverNameChangeForgetsSyncedGuids() {
        OrchestratorRig rig;
        rig.makeGame();
        rig.addRace("a-R1.xml", race("1748636130"));
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        QCOMPARE(fileLines(rig.syncedGuidsFile()).size(), 1);

        rig.setDriver("Bea Other");
        rig.picker.answer = rig.results();
        QCOMPARE(finish(o.pickLmuFolder({}))->value, std::optional<bool>(true));
        QVERIFY(rig.settle());
        QCOMPARE(o.driverName(), std::optional<QString>("Bea Other"));
        QVERIFY(fileLines(rig.syncedGuidsFile()).isEmpty());
        QVERIFY(o._sync().seenGuids().isEmpty());
    }

    // 201 records keep the newest 200, newest first: "1" falls out, "201" leads and "2" is last.
    // Each record signals a change, 201 in all, with no start needed.
    void activityKeepsTheNewest200() {
        OrchestratorRig rig;
        CompanionOrchestrator& o = rig.build();
        for (int i = 1; i <= 201; ++i)
            o._recordActivity(QueuedOutcome{}, QString::number(i));
        const QList<ActivityEvent> activity = o.recentActivity();
        QCOMPARE(activity.size(), 200);
        QCOMPARE(activity.first().fileName, QStringLiteral("201"));
        QCOMPARE(activity.last().fileName, QStringLiteral("2"));
        QCOMPARE(rig.changes, 201);
    }

    // Three states in which scanNow must return at once with an empty report, no error and no
    // change signal.
    void scanNowRefused_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("a scan runs") << "scanning";
        QTest::newRow("nothing watched") << "notWatching";
        QTest::newRow("offline") << "offline";
    }
    void scanNowRefused() {
        QFETCH(QString, situation);
        OrchestratorRig rig;
        if (situation != "notWatching")
            rig.makeGame();
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        std::shared_ptr<TaskOutcome<std::optional<ScanReport>>> running;
        if (situation == "scanning") {
            rig.addRace("b-R1.xml", race("1748636131"));
            // Only the next upsert is held, so the scan started here stays running until
            // releaseHeld.
            rig.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::working().held());
            running = capture(o.scanNow());
            // The request arriving proves the scan reached the backend and is still in progress
            // when the second scanNow is made.
            QVERIFY(rig.backend.waitForRequests(BackendCall::upsertJournalEntries, 1));
            QVERIFY(o.isScanning());
        } else if (situation == "offline") {
            // _emit pushes the state to listeners with no backend call.
            rig.auth()._emit(AuthState::offline);
            QTRY_COMPARE(toString(o.authState()), toString(AuthState::offline));
        }
        const std::optional<ScanReport> before = o.lastScanReport();
        const int changes = rig.changes;
        const auto refused = finish(o.scanNow());
        QVERIFY(!refused->error);
        // A refusal is a value holding no report, not an error.
        QVERIFY(refused->value.has_value() && !refused->value->has_value());
        QCOMPARE(rig.changes, changes);
        if (running) {
            rig.backend.releaseHeld();
            QVERIFY(waitDone(running));
            QVERIFY(running->value && running->value->has_value());
            // The held scan still completes with its one race after the refused call.
            QCOMPARE((*running->value)->synced, 1);
            QVERIFY(!o.isScanning());
        } else {
            QCOMPARE(o.lastScanReport().has_value(), before.has_value());
        }
    }

    // A scan works from the newest race to the oldest; the activity still shows the
    // newest race on top. Rows that waited for a retry say so until the retry uploads them.
    void activityOfAScanAndItsRetry() {
        OrchestratorRig rig;
        rig.makeGame();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Modification times are an hour ago plus one minute per index, so c is the newest
        // although all three files were written together.
        const QStringList names{"a-R1.xml", "b-R1.xml", "c-R1.xml"}; // oldest first
        for (int i = 0; i < names.size(); ++i) {
            QFile file(rig.addRace(names[i], race(QString::number(1748000100 + i))));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addSecs(-3600 + i * 60), QFileDevice::FileModificationTime));
        }
        rig.pair();
        // Every upload fails, so all three scanned races go to the queue.
        rig.backend.scriptAlways(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(503));
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        QTRY_VERIFY(!o.isScanning());
        const auto shown = [&] {
            QStringList rows;
            for (const ActivityEvent& event : o.recentActivity())
                rows << event.fileName + (std::holds_alternative<QueuedOutcome>(event.outcome) ? ":queued"
                                          : std::holds_alternative<SyncedOutcome>(event.outcome)
                                              ? ":uploaded"
                                              : ":skipped");
            return rows;
        };
        QCOMPARE(shown(), (QStringList{"c-R1.xml:queued", "b-R1.xml:queued", "a-R1.xml:queued"}));

        rig.backend.clearScripts();
        const auto retried = finish(o.retryQueueNow());
        // The retry reports 3 rows sent and turns the same three entries to uploaded, keeping
        // their order.
        QCOMPARE(retried->value, std::optional<qint64>(3));
        QCOMPARE(shown(), (QStringList{"c-R1.xml:uploaded", "b-R1.xml:uploaded", "a-R1.xml:uploaded"}));
    }

    // While auth is offline, retryQueueNow sends nothing but counts the queue folder again. The
    // row written behind the orchestrator's back raises queueDepth from 0 to 1.
    void retryQueueNowWhileOfflineRecounts() {
        OrchestratorRig rig;
        rig.makeGame();
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        rig.auth()._emit(AuthState::offline);
        QTRY_COMPARE(toString(o.authState()), toString(AuthState::offline));
        rig.queueRace(race("1748000009"));
        QCOMPARE(o.queueDepth(), 0);
        const auto retried = finish(o.retryQueueNow());
        QCOMPARE(retried->value, std::optional<qint64>(0));
        QCOMPARE(o.queueDepth(), 1);
        QCOMPARE(rig.backend.count(BackendCall::upsertJournalEntries), 0);
    }

    // The queue path is a file, so the scanned race can be neither uploaded nor queued; the start
    // must still clear the scanning flag and progress.
    void failedStartScanDoesNotBlockScanNow() {
        LogCapture log;
        OrchestratorRig rig;
        rig.makeGame();
        rig.addRace("a-R1.xml", race("1748636130"));
        rig.pair();
        // The upload fails and the row cannot be queued: the queue folder is a file.
        QDir().mkpath(rig.supportFolder());
        writeBytes(rig.queueDir(), "not a folder");
        rig.backend.scriptAlways(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(500));
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        QVERIFY(!o.isScanning());
        QVERIFY(!o.scanProgress().has_value());
        // "Scan now" runs again rather than being refused as if a scan were still running.
        const auto again = finish(o.scanNow());
        // Either an error or a report is accepted; a refusal, a value with no report, is not.
        QVERIFY(again->error || (again->value && again->value->has_value()));
        QVERIFY(!o.isScanning());
    }

    // Two re_pair choices from the tray raise one confirmation, with one change signal and one
    // pending flag, while the window's show count reaches 2.
    void rePairRequestedTwiceAsksOnce() {
        OrchestratorRig rig;
        rig.makeGame();
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        const int changes = rig.changes;
        rig.tray.choose("re_pair");
        rig.tray.choose("re_pair");
        QCOMPARE(rig.changes - changes, 1);
        QVERIFY(o.rePairConfirmationPending());
        QCOMPARE(rig.window.shows(), 2);
        // Cancelling clears the request and leaves the session paired.
        o.cancelRePairConfirmation();
        QVERIFY(!o.rePairConfirmationPending());
        QCOMPARE(toString(o.authState()), toString(AuthState::paired));
    }

    // A failed revoke does not stop re-pairing. The session drops to unpaired, the watch is
    // removed, the queue files and synced guids are wiped, and the window is shown again.
    void rePairWithBackendDown() {
        LogCapture log;
        OrchestratorRig rig;
        rig.makeGame();
        rig.addRace("a-R1.xml", race("1748636130"));
        rig.pair();
        rig.queueRace(race("1748000001"));
        rig.backend.scriptAlways(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(503));
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        QVERIFY(!rig.queueFiles().isEmpty());
        // Upserts fail as well, so a queued row exists to be wiped.
        rig.backend.scriptAlways(BackendCall::revokeCompanion, ScriptedReply::withStatus(503));
        rig.tray.choose("re_pair");
        const int shows = rig.window.shows();
        QVERIFY(finish(o.confirmRePair())->done);
        QVERIFY(log.contains("kerbnote_agent.orchestrator: re-pair: revoke_companion failed (will rely on "
                             "staleness): "));
        QTRY_COMPARE(toString(o.authState()), toString(AuthState::unpaired));
        QVERIFY(!o.rePairConfirmationPending());
        QVERIFY(!o.watchedFolder().has_value());
        QVERIFY(o._watcher() == nullptr);
        QVERIFY(rig.queueFiles().isEmpty());
        QVERIFY(fileLines(rig.syncedGuidsFile()).isEmpty());
        QCOMPARE(o.queueDepth(), 0);
        QVERIFY(rig.window.shows() > shows);
        QTRY_COMPARE(rig.tray.statusLine(), QStringLiteral("Not paired"));
    }

    // A failed wipe changes nothing locally, leaving the folder watched and the session paired. A
    // second try succeeds, reports one companion session and unpairs.
    void eraseAllCompanionData() {
        OrchestratorRig rig;
        rig.makeGame();
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());

        // script answers only the next wipe call, so the second attempt gets the backend's normal
        // reply.
        rig.backend.script(BackendCall::wipeCompanionData, ScriptedReply::withStatus(500));
        const auto failed = finish(o.eraseAllCompanionData());
        QVERIFY(failed->failed());
        QCOMPARE(o.watchedFolder(), std::optional<QString>(rig.results()));
        QCOMPARE(toString(rig.auth().currentState()), toString(AuthState::paired));

        const auto erased = finish(o.eraseAllCompanionData());
        QVERIFY(!erased->error);
        QCOMPARE(erased->value->companionSessions, 1);
        QTRY_COMPARE(toString(o.authState()), toString(AuthState::unpaired));
        QVERIFY(!o.watchedFolder().has_value());
    }

    void shutdownWithAnUploadInFlight() {
        OrchestratorRig rig;
        rig.makeGame();
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        // Every upsert is held, so the live race's upload is still in flight when shutdown begins.
        rig.backend.scriptAlways(BackendCall::upsertJournalEntries, ScriptedReply::working().held());
        const QString live = rig.addRace("live-R1.xml", race("1748636160"));
        rig.lastWatch()->report(FileChangeKind::added, live);
        QVERIFY(rig.backend.waitForRequests(BackendCall::upsertJournalEntries, 1));
        const int sent = rig.backend.count(BackendCall::upsertJournalEntries);

        // The upload ends while everything its caller reports to still lives: the row is queued,
        // and nothing more is sent on the closing client.
        o.shutdown();
        // Well before the client's own time-out (2 s).
        QTRY_COMPARE_WITH_TIMEOUT(rig.queueFiles().size(), 1, 500);
        // Freeing the process and waiting shows that no upsert was sent after shutdown.
        rig.process.reset();
        QTest::qWait(50);
        QCOMPARE(rig.backend.count(BackendCall::upsertJournalEntries), sent);
    }

    // An overflow loss rescans through the same watch. A removal drops the watch and waits for the
    // folder to return, then makes a new watch and scans what arrived in between.
    void lostChangesAndALostFolder() {
        OrchestratorRig rig;
        rig.makeGame();
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        FakeFileSystemWatcher* watch = rig.lastWatch();
        QVERIFY(watch);

        // Missed changes: the folder is scanned again.
        rig.addRace("missed-R1.xml", race("1748636140"));
        watch->reportLoss(WatchLoss::overflow, "queue overflow");
        QTRY_VERIFY(o.isScanning());
        QVERIFY(rig.settle());
        QCOMPARE(uploadedGuids(rig.backend, rig.user).size(), 1);

        // The folder goes away: nothing is watched until it is back.
        QVERIFY(QDir(rig.results()).removeRecursively());
        watch->reportLoss(WatchLoss::folderRemoved, "Results");
        QTRY_VERIFY(!o.watchedFolder().has_value());
        QTRY_COMPARE(toString(o._tray().health()), toString(TrayHealth::yellow));
        QVERIFY(o._watcher() == nullptr);
        // 300 ms is three folderReturnPoll periods of 100 ms with the folder gone, and no new
        // watch appears.
        QTest::qWait(300);
        QCOMPARE(rig.watches.size(), 1);

        QDir().mkpath(rig.results());
        rig.addRace("back-R1.xml", race("1748636150"));
        QTRY_COMPARE(o.watchedFolder(), std::optional<QString>(rig.results()));
        // Exactly one new watch is made once the folder is back.
        QCOMPARE(rig.watches.size(), 2);
        QVERIFY(rig.settle());
        QCOMPARE(uploadedGuids(rig.backend, rig.user).size(), 2);
        QTRY_COMPARE(toString(o._tray().health()), toString(TrayHealth::green));
    }

    // With the system's own watch: the Results folder moved away and back, and
    // the game folder renamed and the game reinstalled at the old place, are
    // both watched again once the path leads to a folder, and races upload.
    void folderMovedAwayAndBackIsWatchedAgain_data() {
        QTest::addColumn<bool>("gameFolderRenamed");
        QTest::newRow("Results moved away and back") << false;
        QTest::newRow("game folder renamed, reinstalled") << true;
    }
    void folderMovedAwayAndBackIsWatchedAgain() {
        QFETCH(bool, gameFolderRenamed);
        OrchestratorRig rig;
        // realWatcher must be set before build makes the process; it also raises the debounce to
        // 500 ms.
        rig.realWatcher = true;
        rig.makeGame();
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        QCOMPARE(o.watchedFolder(), std::optional<QString>(rig.results()));

        const QString moved = gameFolderRenamed ? rig.gameFolder() : rig.results();
        // Renaming either the Results folder or the whole game folder removes the watched path.
        QVERIFY(QDir().rename(moved, moved + QStringLiteral(".away")));
        QTRY_VERIFY_WITH_TIMEOUT(!o.watchedFolder().has_value(), 5000);
        // Reinstalling is makeGame at the old path: a new Results folder and profile.
        if (gameFolderRenamed)
            rig.makeGame();
        else
            QVERIFY(QDir().rename(moved + QStringLiteral(".away"), moved));
        QTRY_COMPARE_WITH_TIMEOUT(o.watchedFolder(), std::optional<QString>(rig.results()), 5000);
        QVERIFY(rig.settle());

        rig.addRace("after-R1.xml", race("1748636170"));
        // Ten seconds leaves room for the real watch's delivery and the 500 ms debounce.
        QTRY_COMPARE_WITH_TIMEOUT(uploadedGuids(rig.backend, rig.user).size(), 1, 10000);
        QTRY_COMPARE(toString(o._tray().health()), toString(TrayHealth::green));
    }

    // A watch that fails as a whole is tried again, as after a removal; one
    // subfolder that cannot be watched only asks for a scan.
    void watchFailuresAreRetried() {
        OrchestratorRig rig;
        rig.makeGame();
        rig.pair();
        CompanionOrchestrator& o = rig.build();
        QVERIFY(rig.startAndSettle());
        QCOMPARE(rig.watches.size(), 1);

        rig.addRace("missed-R1.xml", race("1748636140"));
        // A subfolder that cannot be watched only triggers a rescan, and the watch and folder
        // stay.
        rig.lastWatch()->reportLoss(WatchLoss::subfolderUnwatched, "cannot watch a subfolder");
        QTRY_VERIFY(o.isScanning());
        QVERIFY(rig.settle());
        QCOMPARE(uploadedGuids(rig.backend, rig.user).size(), 1);
        QCOMPARE(rig.watches.size(), 1);
        QVERIFY(o.watchedFolder().has_value());

        // watchFailed drops the watch as a removal does, and a second watch is made for the same
        // folder.
        rig.lastWatch()->reportLoss(WatchLoss::watchFailed, "the inotify watch limit is reached");
        QTRY_VERIFY(!o.watchedFolder().has_value());
        QTRY_COMPARE(rig.watches.size(), 2);
        QTRY_COMPARE(o.watchedFolder(), std::optional<QString>(rig.results()));
        QVERIFY(rig.settle());
        rig.addRace("later-R1.xml", race("1748636150"));
        // The event goes to the new watch; the first one is no longer used.
        rig.lastWatch()->report(FileChangeKind::added, QDir(rig.results()).filePath("later-R1.xml"));
        QTRY_COMPARE(uploadedGuids(rig.backend, rig.user).size(), 2);
    }
};

// Runs the slots without a GUI application, so the window and the tray exist only as the fakes.
QTEST_GUILESS_MAIN(TestOrchestrator)
#include "tst_orchestrator.moc"
