/*
 * Drives SyncController against a fake backend through the Setup and SyncRig helpers, covering how
 * a single result file is validated, how handled GUIDs are remembered across runs, how rows are
 * uploaded in groups with a per-row fallback and an offline queue, how that queue is flushed, how
 * a results folder is scanned, and how session changes and watcher events are handled. Each slot
 * builds its own Setup and scripts the backend's answers in the order the calls will be made. It
 * then runs the controller with runSync, or with capture and waitDone when a reply is held open.
 * Finally it checks the outcome, the backend's recorded requests and rows, the files left in the
 * queue folder and the synced-GUIDs file, and the sync-channel lines a LogCapture collected.
 */
#include "sync/queue_rehydrate.h"
#include "sync_test_helpers.h"
#include "util/errors.h"
#include "util/log_redaction.h"
#include "watcher/results_watcher.h"

#include <QTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

namespace {

// Separator character spliced into each expected log line that joins a subject and a reason, so
// those expectations compare exactly instead of by prefix.
const QString kEm = QStringLiteral("\u2014");
// The logging category whose lines LogCapture::lines returns here; lines from any other category
// never enter the comparisons.
constexpr const char* kSyncChannel = "kerbnote_agent.sync";

// The controller's lines on the sync channel (without the sync client's own
// "upsert non-2xx" lines, which its tests cover).
QStringList syncLines(const LogCapture& logs) {
    // Only lines on the sync channel are taken; the sync client's own non-2xx lines are dropped
    // next, so a scripted 500 does not add an extra line to the counts and lists the controller
    // tests expect.
    QStringList lines = logs.lines(kSyncChannel);
    // The match is on the exact prefix "upsert non-2xx: ", so any other line from the client would
    // still be kept and show up as a mismatch.
    lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("upsert non-2xx: ")); });
    return lines;
}

// "nonMultiplayer=1, parseError=2", in the reasons' order.
QString countsText(const ScanReport& report) {
    // Walks skipCounts in the map's own key order, which the expected strings rely on:
    // backfillFilesAndFeed expects "nonMultiplayer=1, driverNameMismatch=1, parseError=1".
    QStringList parts;
    for (auto it = report.skipCounts.cbegin(); it != report.skipCounts.cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(toString(it.key())).arg(it.value());
    // An empty report yields an empty string, since joining no parts gives nothing.
    return parts.join(QStringLiteral(", "));
}

// Lines that start with `prefix`.
QStringList linesStartingWith(const QStringList& lines, const QString& prefix) {
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            found << line;
    return found;
}

// Turns a validation into one comparable string: "row <guid>" when a row was built, the skip's
// description otherwise, or "nothing" when neither is set.
QString validationText(const SyncController::Validation& validation) {
    // The row wins if both were somehow set; validation() separately asserts that exactly one is
    // present, so a double result still fails there.
    if (validation.row)
        return QStringLiteral("row ") + validation.row->lmuResultGuid;
    return validation.skip ? describe(*validation.skip) : QStringLiteral("nothing");
}

// Fixed track, finish position and class, so checks on queued or retried payloads (for example
// that lmu_class stays "LMGT3") know what to expect without reading a fixture.
LmuJournalRow journalRow(const QString& user, const QString& guid, const KnDateTime& sessionDate) {
    LmuJournalRow row;
    row.userId = user;
    row.lmuResultGuid = guid;
    row.sessionDate = sessionDate;
    row.trackName = QStringLiteral("Circuit de Spa-Francorchamps");
    row.finishPosition = 4;
    row.lmuClass = QStringLiteral("LMGT3");
    return row;
}

// Pairs each row with a made-up path built from its GUID; the activity feed names items by that
// file name, so GUID "lmu-1" shows up as "lmu-1-R1.xml: queued".
QList<SyncController::UploadItem> uploadItems(const QList<LmuJournalRow>& rows) {
    QList<SyncController::UploadItem> items;
    for (const LmuJournalRow& row : rows)
        items.append({QStringLiteral("/results/%1-R1.xml").arg(row.lmuResultGuid), row});
    return items;
}

// A queue entry as an earlier run left it: "{millis}-{guid}.json".
QString writeQueueEntry(const SyncRig& rig, qint64 millis, const QString& guid, const Json& payload) {
    // Builds the name with OfflineQueue::_safeGuid so entries written here match what the
    // controller reads. For example, 1001 and "lmu-b1" become "1001-lmub1.json", which
    // flushSetsAsideWhatIsNotOurs later expects renamed to "1001-lmub1.json.mismatched".
    const QString path =
        QDir(rig.queueDir())
            .filePath(QStringLiteral("%1-%2.json").arg(millis).arg(OfflineQueue::_safeGuid(guid)));
    // The leading millisecond number orders the entries; tests pick rising numbers so the flush
    // order is known.
    writeBytes(path, jsonBytes(payload));
    return path;
}

Json decodeFile(const QString& path) {
    // A missing file yields empty bytes, which the parse below turns into a discarded value rather
    // than an error.
    const QByteArray bytes = readBytes(path);
    // The last argument turns exceptions off, so a file that is not JSON yields a discarded value
    // instead of throwing; text() on its fields then returns an empty string.
    return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

QString text(const Json& value) {
    // Returns an empty string for a missing or non-string value instead of throwing from get, so a
    // check like text(payload["seen_at"]) against a date fails cleanly when the field is absent.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

#ifdef Q_OS_UNIX
// While it lives, the process cannot open another file: the next descriptor
// number is the limit.
class DescriptorsExhausted {
public:
    // The saved limit is read first so the destructor can put it back exactly.
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        // open returns the lowest free descriptor; if it returns 17, then 0 to 16 are all in use.
        // It is closed again at once.
        const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(next);
        // Setting the soft limit to that number means every descriptor still free is at or above
        // the limit, so any further open or directory listing fails until the destructor restores
        // m_saved.
        rlimit limited = m_saved;
        limited.rlim_cur = rlim_t(next);
        ::setrlimit(RLIMIT_NOFILE, &limited);
    }
    // Restores the limits read in the constructor; the scope that owns this object decides how
    // long file opening stays impossible.
    ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    // The process's limits before the change; zero-initialised only until getrlimit fills it.
    rlimit m_saved{};
};
#endif

} // namespace

// Each slot builds a fresh Setup, and with it a fresh queue folder, store and backend, so no state
// leaks from one slot to the next.
class TestSyncController : public QObject {
    Q_OBJECT

private slots:
    // ------------------------------------------------------------ the checks

    void validation_data() {
        // Index into the states list below, which is cast to AuthState and forced through
        // rig.authStateOverride.
        QTest::addColumn<QString>("state");
        // false sets rig.hideUserId, which models a state with no confirmed session yet.
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<bool>("hasDriver");
        // A fixture name is copied under the result name; the other four words build a special
        // case in validation().
        QTest::addColumn<QString>("file"); // a fixture, or: missing, folder, cap, overCap
        QTest::addColumn<QString>("expected");
        // Each expected sync line; "{path}" is replaced by redactPath(path) before comparing, and
        // a trailing '*' makes it a prefix match.
        QTest::addColumn<QStringList>("logs"); // {path} is the redacted path; "…*" a prefix

        const QStringList none;
        // The three states paired, offline and offlineBoot all accept the file and produce the
        // fixture's row, with no log line.
        QTest::newRow("paired") << "paired" << true << true << "race.xml"
                                << "row lmu-1748636130" << none;
        QTest::newRow("offline") << "offline" << true << true << "race.xml"
                                 << "row lmu-1748636130" << none;
        QTest::newRow("offlineBoot") << "offlineBoot" << true << true << "race.xml"
                                     << "row lmu-1748636130" << none;
        // Each state that is not ready skips with authNotReady and names the state in the log
        // line.
        QTest::newRow("unpaired") << "unpaired" << true << true << "race.xml"
                                  << "skip authNotReady"
                                  << QStringList{"skipping {path} " + kEm + " auth state AuthState.unpaired"};
        QTest::newRow("revoked") << "revoked" << true << true << "race.xml"
                                 << "skip authNotReady"
                                 << QStringList{"skipping {path} " + kEm + " auth state AuthState.revoked"};
        QTest::newRow("unknown") << "unknown" << true << true << "race.xml"
                                 << "skip authNotReady"
                                 << QStringList{"skipping {path} " + kEm + " auth state AuthState.unknown"};
        // offlineBoot alone is not enough: without a user id the file is still refused as
        // authNotReady, with a message saying it will be scanned again.
        QTest::newRow("no user id") << "offlineBoot" << false << true << "race.xml"
                                    << "skip authNotReady"
                                    << QStringList{"skipping {path} " + kEm +
                                                   " no confirmed session yet; it is scanned again once "
                                                   "the backend answers"};
        // A missing driver name skips the file silently, with no sync line.
        QTest::newRow("no driver name") << "paired" << true << false << "race.xml"
                                        << "skip noPlayerName" << none;
        // "missing" writes no file, so the size check's stat fails; only the prefix is compared
        // because the reason text after the colon is left open.
        QTest::newRow("deleted before the size check")
            << "paired" << true << true << "missing"
            << "skip unreadable" << QStringList{"stat failed on {path}: *"};
        // A directory at the result path fails the stat step with "is a directory" rather than
        // being parsed.
        QTest::newRow("a folder") << "paired" << true << true << "folder"
                                  << "skip unreadable"
                                  << QStringList{"stat failed on {path}: is a directory"};
        // The size limit is inclusive: a file of exactly kMaxFileBytes is validated, and the next
        // row adds one byte to reach tooLarge.
        QTest::newRow("exactly 52428800 bytes") << "paired" << true << true << "cap"
                                                << "row lmu-1748636130" << none;
        QTest::newRow("one byte more")
            << "paired" << true << true << "overCap"
            << "skip tooLarge"
            << QStringList{"skipping {path} " + kEm + " 52428801 bytes exceeds 52428800 cap"};
        // A single Windows-1252 byte in the fixture still yields a row instead of a decoding
        // refusal.
        QTest::newRow("Windows-1252 byte is read, not refused")
            << "paired" << true << true << "cp1252_byte.xml"
            << "row lmu-1748636135" << none;
        // The log line calls it a parse error, but the skip reason is driverNameMismatch.
        QTest::newRow("driver only watched")
            << "paired" << true << true << "watched_only.xml"
            << "skip driverNameMismatch"
            << QStringList{"parse error on {path}: configured driver name not present in this race"};
        // The parser's own message follows "Malformed XML: ", so both the result and the log are
        // compared by prefix.
        QTest::newRow("malformed XML")
            << "paired" << true << true << "malformed.xml"
            << "skip parseError: Malformed XML: *" << QStringList{"parse error on {path}: Malformed XML: *"};
        QTest::newRow("no session date")
            << "paired" << true << true << "no_date.xml"
            << "skip parseError: Could not locate or parse session date."
            << QStringList{"parse error on {path}: Could not locate or parse session date."};
        // The log names the session setting that was found; the next row shows it printed as
        // "null" when the setting is absent.
        QTest::newRow("single player")
            << "paired" << true << true << "single_player.xml"
            << "skip nonMultiplayer"
            << QStringList{"skipping non-multiplayer (setting=Race Weekend): {path}"};
        QTest::newRow("no setting") << "paired" << true << true << "no_setting.xml"
                                    << "skip nonMultiplayer"
                                    << QStringList{"skipping non-multiplayer (setting=null): {path}"};
    }
    // Runs one data row: it prepares the auth state, driver name and file, validates once, then
    // checks the result, the sync lines and that no request was made.
    void validation() {
        QFETCH(QString, state);
        QFETCH(bool, hasUser);
        QFETCH(bool, hasDriver);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFETCH(QStringList, logs);

        Setup setup;
        SyncRig& rig = *setup.rig;
        // The cast below relies on this list following AuthState's enumerator order; "paired" at
        // index 2 becomes AuthState(2).
        const QStringList states{"unknown", "unpaired", "paired", "offline", "offlineBoot", "revoked"};
        rig.authStateOverride = AuthState(states.indexOf(state));
        rig.hideUserId = !hasUser;
        // Resetting the optional driver name gives the noPlayerName case.
        if (!hasDriver)
            rig.driverName.reset();

        // Every row uses the same file name; its contents differ by row.
        QString path = setup.resultFile(QStringLiteral("2025_05_30_20_15_30-14R1.xml"));
        if (file == QLatin1String("folder")) {
            // A folder at the result path, which the stat step rejects.
            QDir().mkpath(path);
        } else if (file == QLatin1String("cap") || file == QLatin1String("overCap")) {
            // The file starts as race.xml and is then grown with QFile::resize to exactly
            // kMaxFileBytes, or one byte more for "overCap".
            setup.addFixture(QFileInfo(path).fileName(), QStringLiteral("race.xml"));
            QFile big(path);
            QVERIFY(big.open(QIODevice::ReadWrite));
            QVERIFY(big.resize(SyncController::kMaxFileBytes + (file == QLatin1String("overCap") ? 1 : 0)));
        } else if (file != QLatin1String("missing")) {
            setup.addFixture(QFileInfo(path).fileName(), file);
        }

        LogCapture capture;
        // _parseAndValidate is called directly and runSync waits for the task, so nothing is
        // uploaded or queued whatever the result.
        const SyncController::Validation validation = runSync(rig.controller._parseAndValidate(path));
        // A validation must carry either a row or a skip, never both and never neither.
        QVERIFY(validation.row.has_value() != validation.skip.has_value());
        const QString got = validationText(validation);
        // A trailing '*' in the expected text marks a prefix; it is chopped before comparing.
        if (expected.endsWith(QLatin1Char('*')))
            QVERIFY2(got.startsWith(expected.chopped(1)), qPrintable(got));
        else
            QCOMPARE(got, expected);

        const QStringList lines = syncLines(capture);
        // The line count is checked first, so a missing or extra line fails before the per-line
        // checks index into lines.
        QCOMPARE(lines.size(), logs.size());
        for (qsizetype i = 0; i < logs.size(); ++i) {
            // The controller logs redacted paths, so the expected path must go through the same
            // redactPath to match.
            const QString want = QString(logs[i]).replace(QStringLiteral("{path}"), redactPath(path));
            if (want.endsWith(QLatin1Char('*')))
                QVERIFY2(lines[i].startsWith(want.chopped(1)), qPrintable(lines[i]));
            else
                QCOMPARE(lines[i], want);
        }
        // Validation alone never reaches the backend, in any of the rows.
        QCOMPARE(setup.backend.requests().size(), 0);
    }

    // A GUID counts as handled from its first validation on; the store carries
    // uploaded GUIDs into the next run; clearing forgets both.
    void dedup() {
        Setup setup;
        // Two files with identical contents, and so the same GUID, to show that deduplication is
        // by GUID rather than by path.
        const QString first = setup.addFixture(QStringLiteral("a-R1.xml"), QStringLiteral("race.xml"));
        const QString copy = setup.addFixture(QStringLiteral("copy-R1.xml"), QStringLiteral("race.xml"));
        SyncController& controller = setup.rig->controller;
        LogCapture capture;
        // The first validation builds the row and already marks the GUID as handled, without any
        // upload.
        QCOMPARE(validationText(runSync(controller._parseAndValidate(first))),
                 QStringLiteral("row lmu-1748636130"));
        // A second look at the same file, or at a copy, is skipped as alreadySynced, and such
        // skips write no sync line.
        QCOMPARE(validationText(runSync(controller._parseAndValidate(first))),
                 QStringLiteral("skip alreadySynced"));
        QCOMPARE(validationText(runSync(controller._parseAndValidate(copy))),
                 QStringLiteral("skip alreadySynced"));
        QCOMPARE(syncLines(capture), QStringList());

        // The next run knows the GUID from the store.
        writeBytes(setup.rig->syncedGuidsFile(), " lmu-1748636130 \r\n\nlmu-other\n");
        // A second rig on the same support folder and clock stands for the next run of the
        // program.
        SyncRig nextRun(setup.backend.settings(), setup.support.path(), setup.clock);
        // The next run gets a session for the same user, so the stored GUIDs apply to it.
        nextRun.adoptSession(QStringLiteral("token"), QStringLiteral("refresh"), setup.user);
        // GUIDs from the store are only known after loadPersistedDedup; the new controller starts
        // empty until then.
        runSync(nextRun.controller.loadPersistedDedup());
        QCOMPARE(nextRun.controller.seenGuids(), (QSet<QString>{"lmu-1748636130", "lmu-other"}));
        QCOMPARE(validationText(runSync(nextRun.controller._parseAndValidate(first))),
                 QStringLiteral("skip alreadySynced"));

        // Clearing deletes the store file and empties the in-memory set, so the same file is
        // offered again as a row.
        runSync(nextRun.controller.clearSeenGuids());
        QVERIFY(!QFile::exists(nextRun.syncedGuidsFile()));
        QVERIFY(nextRun.controller.seenGuids().isEmpty());
        QCOMPARE(validationText(runSync(nextRun.controller._parseAndValidate(first))),
                 QStringLiteral("row lmu-1748636130"));
    }

    // The command line's dry run validates without any backend, queue or store.
    void validationOnly() {
        // No Setup here: the controller made by forValidationOnly has no backend, queue or store,
        // only the three callbacks below.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x-R1.xml"));
        writeBytes(path, readBytes(fixturePath(QStringLiteral("sync"), QStringLiteral("race.xml"))));
        // The callbacks give the auth state, the driver name and the user id, in that order; the
        // user id "local" ends up in the row.
        const auto controller = SyncController::forValidationOnly(
            [] { return AuthState::paired; },
            [] { return std::optional<QString>(QStringLiteral("ann driver")); },
            [] { return std::optional<QString>(QStringLiteral("local")); });
        const SyncController::Validation first = runSync(controller->_parseAndValidate(path));
        QVERIFY(first.row);
        QCOMPARE(first.row->userId, QStringLiteral("local"));
        // The fixture's finish position for this driver is 2, which journalRow's default of 4
        // would not match.
        QCOMPARE(first.row->finishPosition, std::optional<qint64>(2));
        // Even without a store, this controller remembers the GUID within its lifetime, so a
        // second validation is skipped.
        QCOMPARE(validationText(runSync(controller->_parseAndValidate(path))),
                 QStringLiteral("skip alreadySynced"));
    }

    void scanReport_data() {
        // Reasons are stored as ints because the column type must be registered with QTest; the
        // slot casts them back to SkipReason.
        QTest::addColumn<QList<int>>("reasons"); // SkipReason values, one per skipped file
        QTest::addColumn<qint64>("skipped");
        QTest::addColumn<bool>("quiet");
        const int synced = int(SkipReason::alreadySynced);
        const int single = int(SkipReason::nonMultiplayer);
        // With no skips at all, the report counts as quiet.
        QTest::newRow("empty") << QList<int>{} << qint64(0) << true;
        // alreadySynced and nonMultiplayer are quiet reasons: four of them sum to 4 skipped and
        // the report stays quiet.
        QTest::newRow("quiet reasons") << QList<int>{synced, synced, synced, single} << qint64(4) << true;
        // A single parseError among quiet skips makes the whole report not quiet.
        QTest::newRow("one parse error")
            << QList<int>{synced, synced, synced, single, int(SkipReason::parseError)} << qint64(5) << false;
        // authNotReady is not a quiet reason either.
        QTest::newRow("auth not ready") << QList<int>{int(SkipReason::authNotReady)} << qint64(1) << false;
    }
    void scanReport() {
        QFETCH(QList<int>, reasons);
        QFETCH(qint64, skipped);
        QFETCH(bool, quiet);
        ScanReport report;
        // Each reason adds one to its entry in skipCounts; skipped() must return their sum.
        for (int reason : reasons)
            ++report.skipCounts[SkipReason(reason)];
        QCOMPARE(report.skipped(), skipped);
        QCOMPARE(report.allSkipsAreQuiet(), quiet);
    }

    // ------------------------------------------------------- batch upload

    // A group whose request fails with a network error falls back to one request
    // per row; with the network still down every row is queued.
    void groupFailsAndRowsAreQueued() {
        // With the backend down, every request fails with a dropped connection.
        Setup setup(/*backendDown=*/true);
        SyncRig& rig = *setup.rig;
        // A flush first makes the queue depth known as 0, so the 3 checked at the end shows the
        // controller counted the rows it queued itself.
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(0)); // the queue is known to be empty
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(0));

        // One hour old counts as a fresh session, so the queued payloads carry no "seen_at".
        const KnDateTime recent = addDuration(setup.clock.now(), -1h);
        const QList<LmuJournalRow> rows{journalRow(setup.user, "lmu-1", recent),
                                        journalRow(setup.user, "lmu-2", recent),
                                        journalRow(setup.user, "lmu-3", recent)};
        LogCapture capture;
        // _uploadBatch first tries one request for the group, then one per row; with the network
        // down all three rows end up queued.
        const SyncController::BatchResult result = runSync(rig.controller._uploadBatch(uploadItems(rows)));
        QCOMPARE(result.queued, qint64(3));
        QCOMPARE(result.synced, qint64(0));

        const QStringList lines = syncLines(capture);
        // Exactly one group-failure line, naming the row count and the network error.
        const QStringList fallback = linesStartingWith(lines, QStringLiteral("batch upsert failed"));
        QCOMPARE(fallback.size(), 1);
        QCOMPARE(fallback.first(),
                 "batch upsert failed (3 rows), falling back to per-row: network: " + kDroppedConnection);
        // One per-row failure line for each of the three rows.
        QCOMPARE(
            linesStartingWith(lines, QStringLiteral("per-row fallback upload failed (queuing): network: "))
                .size(),
            3);
        QCOMPARE(rig.queueFiles(QStringLiteral("*.json")).size(), 3);
        for (const QString& name : rig.queueFiles(QStringLiteral("*.json"))) {
            const Json payload = decodeFile(QDir(rig.queueDir()).filePath(name));
            // Fresh rows are queued without "seen_at", and each payload still carries the
            // session's user id.
            QVERIFY(!payload.contains("seen_at")); // fresh rows
            QCOMPARE(text(payload["user_id"]), setup.user);
        }
        // Each queued row gets its own feed entry, named after the made-up paths from uploadItems.
        QCOMPARE(describeAll(rig.activity),
                 (QStringList{"lmu-1-R1.xml: queued", "lmu-2-R1.xml: queued", "lmu-3-R1.xml: queued"}));
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(3));
        // Nothing reached the backend, so the synced-GUIDs file is either absent or empty.
        QVERIFY(!QFile::exists(rig.syncedGuidsFile()) || readBytes(rig.syncedGuidsFile()).isEmpty());
    }

    // A session 24 hours old or older goes in a second request with "seen_at";
    // a row queued from that group keeps it, and its retry sends it again.
    void freshAndOldRows() {
        Setup setup;
        SyncRig& rig = *setup.rig;
        const KnDateTime now = setup.clock.now();
        // Around the 24-hour boundary: exactly 24 hours old and 30 days old count as old; 23
        // hours, 1 microsecond under 24 hours, and a session in the future count as fresh.
        const QList<LmuJournalRow> rows{
            journalRow(setup.user, "old-24h", addDuration(now, -24h)),
            journalRow(setup.user, "fresh-23h", addDuration(now, -23h)),
            journalRow(setup.user, "old-30d", addDuration(now, -24h * 30)),
            journalRow(setup.user, "fresh-edge", addDuration(now, -24h + 1us)),
            journalRow(setup.user, "future", addDuration(now, 2h)),
        };
        // The replies follow the call order: the fresh group succeeds, the old group fails with
        // 503, then the per-row fallback sends "old-24h" (works) and "old-30d" (503, so it is
        // queued). That gives 4 synced and 1 queued.
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::working());
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(503));
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::working());
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(503));

        const SyncController::BatchResult result = runSync(rig.controller._uploadBatch(uploadItems(rows)));
        QCOMPARE(result.synced, qint64(4));
        QCOMPARE(result.queued, qint64(1));

        // The "seen_at" sent for old rows is the upload moment, in UTC and in session-date format.
        const QString seenAt = now.toUtc().toSessionDateString();
        const auto requests = setup.backend.requests(BackendCall::upsertJournalEntries);
        // The fresh group goes first; the old group and each of its per-row retries follow.
        QCOMPARE(
            setup.journalBatches(),
            (QList<QStringList>{
                {"fresh-23h", "fresh-edge", "future"}, {"old-24h", "old-30d"}, {"old-24h"}, {"old-30d"}}));
        // Only the first request, the fresh group, is without "seen_at"; requests 1 to 3 all carry
        // it.
        for (const Json& row : requests[0].json())
            QVERIFY(!row.contains("seen_at"));
        for (int i = 1; i < 4; ++i)
            for (const Json& row : requests[i].json())
                QCOMPARE(text(row["seen_at"]), seenAt);

        const QStringList queued = rig.queueFiles(QStringLiteral("*.json"));
        QCOMPARE(queued.size(), 1);
        // The queue entry is named after the GUID's entry key, so the failed row "old-30d" can be
        // told from the others by name.
        QVERIFY(queued.first().endsWith(OfflineQueue::_entryKey(QStringLiteral("old-30d")) + ".json"));
        const Json payload = decodeFile(QDir(rig.queueDir()).filePath(queued.first()));
        // The queued old row keeps both its "seen_at" and its class.
        QCOMPARE(text(payload["seen_at"]), seenAt);
        QCOMPARE(text(payload["lmu_class"]), QStringLiteral("LMGT3"));

        // The retry sends it with "seen_at" (of the retry's moment) and the same class.
        setup.clock.advance(1h);
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(1));
        const Json retried = setup.backend.requests(BackendCall::upsertJournalEntries).last().json()[0];
        QCOMPARE(text(retried["seen_at"]), setup.clock.now().toUtc().toSessionDateString());
        QCOMPARE(text(retried["lmu_class"]), QStringLiteral("LMGT3"));
        // In the end the backend holds all five rows.
        QCOMPARE(guidsOf(setup.backend.rows(setup.user)),
                 (QStringList{"fresh-23h", "fresh-edge", "future", "old-24h", "old-30d"}));
    }

    // A revocation stops the work: no row after it is uploaded or queued, and
    // one session refresh is asked for.
    void revokedDuringUpload_data() {
        // 0 refuses the group request itself; n fails the group with 500 and then refuses the n-th
        // single row, after n-1 rows have gone through.
        QTest::addColumn<int>("revokedAt"); // 0: the group's request; n: the n-th single row
        QTest::addColumn<qint64>("synced");
        QTest::newRow("group request") << 0 << qint64(0);
        // revokedAt 3: rows 1 and 2 upload, row 3 is refused, and rows 4 and 5 are never sent, so
        // 1 + 3 upsert calls and 2 synced.
        QTest::newRow("after 2 of 5 rows") << 3 << qint64(2);
    }
    void revokedDuringUpload() {
        QFETCH(int, revokedAt);
        QFETCH(qint64, synced);
        Setup setup;
        SyncRig& rig = *setup.rig;
        // A 403 with code "P0401" is the answer the controller treats as a revocation here.
        const ScriptedReply revoked =
            ScriptedReply::withJson(403, Json{{"code", "P0401"}, {"message", "revoked"}});
        if (revokedAt == 0) {
            setup.backend.script(BackendCall::upsertJournalEntries, revoked);
        } else {
            setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(500));
            // Rows before the revoked one succeed one by one in the fallback.
            for (int i = 1; i < revokedAt; ++i)
                setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::working());
            setup.backend.script(BackendCall::upsertJournalEntries, revoked);
        }
        QList<LmuJournalRow> rows;
        for (int i = 1; i <= 5; ++i)
            rows << journalRow(setup.user, QStringLiteral("lmu-%1").arg(i), setup.clock.now());

        const SyncController::BatchResult result = runSync(rig.controller._uploadBatch(uploadItems(rows)));
        // A revocation stops the work without queuing anything, neither the refused row nor the
        // ones after it.
        QCOMPARE(result.queued, qint64(0));
        QCOMPARE(result.synced, synced);
        QCOMPARE(setup.backend.rows(setup.user).size(), synced);
        QCOMPARE(rig.queueFiles().size(), 0);
        // Only synced rows reach the feed.
        QCOMPARE(rig.activity.size(), synced);
        QCOMPARE(setup.backend.count(BackendCall::upsertJournalEntries), revokedAt == 0 ? 1 : 1 + revokedAt);
        // Exactly one revocation is reported, and waitForRefreshes then shows it led to exactly
        // one session refresh request.
        QCOMPARE(rig.revocations, 1);
        QVERIFY(rig.waitForRefreshes());
        QCOMPARE(setup.backend.count(BackendCall::refreshCompanionSession), 1);
    }

    // ---------------------------------------------------------- queue flush

    // Entries of another user are set aside, never uploaded; an entry that cannot be
    // rebuilt into a row is set aside too; the rest upload in order.
    void flushSetsAsideWhatIsNotOurs() {
        Setup setup;
        SyncRig& rig = *setup.rig;
        // A linked handle lets the flush run its aggregate recompute afterwards, checked below as
        // one recomputed handle.
        runSync(rig.syncClient.upsertLinkedAccountHandle(QStringLiteral("Ann Driver")));
        const KnDateTime date = setup.clock.now();
        Json a1 = journalRow(setup.user, "lmu-a1", date).toInsertJson();
        // An entry queued with "seen_at" must be sent with it unchanged, unlike fresh entries.
        a1["seen_at"] = "2025-06-01T09:00:00.000Z";
        // An entry for another user must be set aside as mismatched, not uploaded.
        const Json b1 = journalRow(QStringLiteral("user-b"), "lmu-b1", date).toInsertJson();
        Json broken = journalRow(setup.user, "lmu-broken", date).toInsertJson();
        // Without session_date, the payload cannot be rebuilt into a row, so it is set aside as
        // corrupt.
        broken.erase("session_date");
        const Json a2 = journalRow(setup.user, "lmu-a2", date).toInsertJson();
        Json ownerless = journalRow(setup.user, "lmu-x", date).toInsertJson();
        // With no user_id at all, the entry is treated as a user mismatch and logged with
        // payload=null.
        ownerless.erase("user_id");
        // The millisecond prefixes 1000 to 1004 fix the order the flush walks, which the log order
        // below follows.
        writeQueueEntry(rig, 1000, "lmu-a1", a1);
        const QString b1File = writeQueueEntry(rig, 1001, "lmu-b1", b1);
        const QString brokenFile = writeQueueEntry(rig, 1002, "lmu-broken", broken);
        writeQueueEntry(rig, 1003, "lmu-a2", a2);
        const QString ownerlessFile = writeQueueEntry(rig, 1004, "lmu-x", ownerless);
        // Clearing the requests drops the handle upsert, so `sent` counts only the flush's
        // uploads.
        setup.backend.clearRequests();

        LogCapture capture;
        // Only the two entries of the current user are uploaded; each goes in its own request.
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(2));
        QCOMPARE(guidsOf(setup.backend.rows(setup.user)), (QStringList{"lmu-a1", "lmu-a2"}));
        QVERIFY(setup.backend.rows(QStringLiteral("user-b")).isEmpty());
        const auto sent = setup.backend.requests(BackendCall::upsertJournalEntries);
        QCOMPARE(sent.size(), 2);
        QVERIFY(sent[0].json()[0].contains("seen_at"));
        QCOMPARE(text(sent[0].json()[0]["lmu_class"]), QStringLiteral("LMGT3"));
        QVERIFY(!sent[1].json()[0].contains("seen_at"));

        QCOMPARE(syncLines(capture),
                 (QStringList{
                     "quarantining queue entry with mismatched user_id (payload=user-b, current=user-a): " +
                         redactPath(b1File),
                     "setting aside queue entry that cannot be rebuilt into a row: " + redactPath(brokenFile),
                     "quarantining queue entry with mismatched user_id (payload=null, current=user-a): " +
                         redactPath(ownerlessFile),
                     "flushed 2 queued result(s)",
                 }));
        // Set-aside entries are renamed with a suffix (".mismatched", ".corrupt") and stay in the
        // folder, but no longer match "*.json".
        QCOMPARE(rig.queueFiles(), (QStringList{"1001-lmub1.json.mismatched", "1002-lmubroken.json.corrupt",
                                                "1004-lmux.json.mismatched"}));
        QCOMPARE(setup.backend.recomputedHandles(), QStringList{"Ann Driver"});
        // The depth counts the five entries read minus the two flushed, so set-aside files are
        // still included in it.
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(3)); // entries read minus flushed
        // The flushed GUIDs are appended to the store in upload order, one per line.
        QCOMPARE(QString::fromUtf8(readBytes(rig.syncedGuidsFile())), QStringLiteral("lmu-a1\nlmu-a2\n"));

        // A set-aside GUID can be queued again.
        runSync(rig.queue.enqueue(QStringLiteral("lmu-broken"),
                                  journalRow(setup.user, "lmu-broken", date).toInsertJson()));
        QCOMPARE(rig.queueFiles(QStringLiteral("*.json")).size(), 1);
    }

    // The flush stops at the first failing entry and keeps it and all later ones.
    void flushStopsAtFirstFailure_data() {
        // failAt is the 1-based entry that gets the 503; the ones before it succeed.
        QTest::addColumn<int>("failAt");
        QTest::newRow("first entry") << 1;
        QTest::newRow("second entry") << 2;
    }
    void flushStopsAtFirstFailure() {
        QFETCH(int, failAt);
        Setup setup;
        SyncRig& rig = *setup.rig;
        runSync(rig.syncClient.upsertLinkedAccountHandle(QStringLiteral("Ann Driver")));
        QStringList files;
        // Three entries with prefixes 2001 to 2003, so the failing entry's position is known.
        for (int i = 1; i <= 3; ++i)
            files << writeQueueEntry(
                rig, 2000 + i, QStringLiteral("lmu-%1").arg(i),
                journalRow(setup.user, QStringLiteral("lmu-%1").arg(i), setup.clock.now()).toInsertJson());
        // The earlier entries get working replies; the 503 is scripted after them in call order.
        for (int i = 1; i < failAt; ++i)
            setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::working());
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(503));
        setup.backend.clearRequests();

        LogCapture capture;
        const qint64 flushed = runSync(rig.controller.flushQueue());
        // The flush stops at the failing entry, so it reports failAt - 1 flushed entries.
        QCOMPARE(flushed, qint64(failAt - 1));
        QStringList expectedLines{"queue retry failed for " + redactPath(files[failAt - 1]) +
                                  ": upsert failed: 503"};
        // The "flushed" summary line is only written when at least one entry went through.
        if (flushed > 0)
            expectedLines << QStringLiteral("flushed %1 queued result(s)").arg(flushed);
        QCOMPARE(syncLines(capture), expectedLines);
        QCOMPARE(rig.queueFiles(QStringLiteral("*.json")).size(), 3 - int(flushed));
        // The failing entry stays first in the queue, and every later entry stays too.
        QCOMPARE(rig.queueFiles(QStringLiteral("*.json")).first(), QFileInfo(files[failAt - 1]).fileName());
        // The handle fetch and the recompute only run when something was flushed.
        QCOMPARE(setup.backend.count(BackendCall::fetchLinkedAccount), flushed > 0 ? 1 : 0);
        QCOMPARE(setup.backend.recomputedHandles().size(), flushed > 0 ? 1 : 0);
        // Depth is 3 minus flushed, and the flushing flag is cleared again even though the flush
        // failed.
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(3 - flushed));
        QVERIFY(!rig.controller.flushing());
    }

    // Recomputing the aggregates after uploads is best effort: its failure is
    // logged and changes nothing else.
    void aggregateRecomputeIsBestEffort_data() {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("failure");
        // Empty means no line and no recompute request at all.
        QTest::addColumn<QString>("log"); // "…*": a prefix
        // A 200 answer that is not JSON fails while the handle is read; the rest of the message
        // comes from the JSON library, so only its prefix is compared.
        QTest::newRow("flush, handle answer not JSON")
            << "flush"
            << "handle not JSON"
            << "post-flush aggregate recompute skipped: [json.exception.parse_error*";
        QTest::newRow("flush, handle fetch fails")
            << "flush"
            << "handle 500"
            << "post-flush aggregate recompute skipped: fetchLmuLinkedAccountHandle: 500";
        QTest::newRow("flush, recompute fails")
            << "flush"
            << "recompute 500"
            << "post-flush aggregate recompute skipped: upsert failed: 500";
        // With no linked handle stored, the recompute is left out silently.
        QTest::newRow("flush, no handle") << "flush"
                                          << "no handle"
                                          << "";
        QTest::newRow("backfill, recompute fails")
            << "backfill"
            << "recompute 500"
            << "post-backfill aggregate recompute skipped: upsert failed: 500";
    }
    void aggregateRecomputeIsBestEffort() {
        QFETCH(QString, after);
        QFETCH(QString, failure);
        QFETCH(QString, log);
        Setup setup;
        SyncRig& rig = *setup.rig;
        // Every row except "no handle" stores a linked handle first, so a recompute is attempted.
        if (failure != QLatin1String("no handle"))
            runSync(rig.syncClient.upsertLinkedAccountHandle(QStringLiteral("Ann Driver")));
        // Each failure scripts one backend call; the upload itself is left working.
        if (failure == QLatin1String("handle not JSON"))
            setup.backend.script(BackendCall::fetchLinkedAccount, ScriptedReply::withStatus(200, "not json"));
        if (failure == QLatin1String("handle 500"))
            setup.backend.script(BackendCall::fetchLinkedAccount, ScriptedReply::withStatus(500));
        if (failure == QLatin1String("recompute 500"))
            setup.backend.script(BackendCall::recomputeAggregates, ScriptedReply::withStatus(500));

        LogCapture capture;
        if (after == QLatin1String("flush")) {
            writeQueueEntry(rig, 7000, "lmu-1",
                            journalRow(setup.user, "lmu-1", setup.clock.now()).toInsertJson());
            // The queued row is still flushed and counted even though the recompute afterwards
            // fails.
            QCOMPARE(runSync(rig.controller.flushQueue()), qint64(1));
            QVERIFY(!rig.controller.flushing());
            QVERIFY(rig.queueFiles().isEmpty());
        } else {
            setup.addFixture(QStringLiteral("a-R1.xml"), QStringLiteral("race.xml"));
            // The scan still reports its synced row when the post-backfill recompute fails.
            QCOMPARE(runSync(rig.controller.backfillDirectory(setup.results())).synced, qint64(1));
        }
        // In every row the upload itself landed in the backend.
        QCOMPARE(setup.backend.rows(setup.user).size(), 1);
        const QStringList skipped = linesStartingWith(syncLines(capture), QStringLiteral("post-"));
        // Only "post-" lines are compared, which are the recompute's own messages after a flush or
        // a scan.
        if (log.isEmpty()) {
            QCOMPARE(skipped, QStringList());
            QCOMPARE(setup.backend.count(BackendCall::recomputeAggregates), 0);
        } else {
            QCOMPARE(skipped.size(), 1);
            if (log.endsWith(QLatin1Char('*')))
                QVERIFY2(skipped.first().startsWith(log.chopped(1)), qPrintable(skipped.first()));
            else
                QCOMPARE(skipped.first(), log);
        }
    }

    void flushRefused_data() {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QStringList>("logs");
        // Unpaired refuses the flush with a log line; a missing user id refuses it silently.
        QTest::newRow("unpaired") << "unpaired"
                                  << QStringList{"flushQueue refused " + kEm +
                                                 " auth state AuthState.unpaired"};
        QTest::newRow("no user id yet") << "noUser" << QStringList{};
    }
    void flushRefused() {
        QFETCH(QString, why);
        QFETCH(QStringList, logs);
        Setup setup;
        SyncRig& rig = *setup.rig;
        const QString entry = writeQueueEntry(
            rig, 3000, "lmu-1", journalRow(setup.user, "lmu-1", setup.clock.now()).toInsertJson());
        // A junk entry that a read of the queue would rename to ".corrupt"; finding it unchanged
        // proves the queue was not read.
        writeBytes(QDir(rig.queueDir()).filePath(QStringLiteral("3001-junk.json")), "not json");
        if (why == QLatin1String("unpaired"))
            rig.authStateOverride = AuthState::unpaired;
        else
            rig.hideUserId = true;
        LogCapture capture;
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(0));
        QCOMPARE(syncLines(capture), logs);
        // Both files keep their names, so neither the queue listing nor a parse took place.
        QCOMPARE(rig.queueFiles(), (QStringList{"3000-lmu1.json", "3001-junk.json"})); // not even read
        QCOMPARE(setup.backend.requests().size(), 0);
        // A refused flush leaves the queue depth unknown rather than setting it to 0.
        QVERIFY(!rig.controller.knownQueueDepth());
    }

    // An empty queue is remembered: the next flush does not read the disk until
    // this controller queues a row.
    void flushRemembersAnEmptyQueue() {
        Setup setup(/*backendDown=*/true);
        SyncRig& rig = *setup.rig;
        // The first flush reads an empty folder and remembers a depth of 0.
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(0));
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(0));
        const QString junk = QDir(rig.queueDir()).filePath(QStringLiteral("4000-junk.json"));
        // The junk file is written behind the controller's back; with a known depth of 0, the next
        // flush does not look at the disk.
        writeBytes(junk, "not json");
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(0));
        QVERIFY(QFile::exists(junk)); // pending() would have set it aside

        const QString race = setup.addFixture(QStringLiteral("a-R1.xml"), QStringLiteral("race.xml"));
        // With the backend down, the live path queues the race, which raises the known depth to 1.
        QCOMPARE(describe(runSync(rig.controller._processXmlFile(race))), QStringLiteral("queued"));
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(1));
        // Now that the depth is not 0 the flush reads the folder and sets the junk aside, yet
        // sends nothing while the network is down.
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(0)); // reads the disk, network still down
        QVERIFY(QFile::exists(junk + QStringLiteral(".corrupt")));
    }

#ifdef Q_OS_UNIX
    // A queue folder that cannot be listed (here: no file descriptor left, which
    // stops root too) is no empty queue: the flush fails, says so once, and the
    // entries and the known depth stay until the listing works again.
    void flushOfAnUnlistableQueue() {
#if defined(__SANITIZE_ADDRESS__)
        // UBSan probes memory through a pipe before it trusts an object's type; with
        // every descriptor taken that probe fails and it reports sound objects.
        QSKIP("needs free file descriptors under the sanitizers");
#endif
        // The default backend here is working; the 503 below applies only to the first flush.
        Setup setup;
        SyncRig& rig = *setup.rig;
        for (int i = 1; i <= 2; ++i)
            writeQueueEntry(
                rig, 2000 + i, QStringLiteral("lmu-%1").arg(i),
                journalRow(setup.user, QStringLiteral("lmu-%1").arg(i), setup.clock.now()).toInsertJson());
        // The first flush reads both entries and fails on the first, which leaves a known depth of
        // 2.
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(503));
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(0));
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(2));

        LogCapture capture;
        // Two attempts, to show the "cannot list" line is logged only once for repeated failures.
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool failed = false;
            {
                // The inner braces restore the descriptor limit before the checks below run.
                DescriptorsExhausted exhausted;
                try {
                    runSync(rig.controller.flushQueue());
                } catch (const FileError&) {
                    failed = true;
                }
            }
            QVERIFY(failed);
            // The flushing flag and the known depth survive the throw unchanged.
            QVERIFY(!rig.controller.flushing());
            QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(2));
        }
        const QStringList lines = syncLines(capture);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("queue flush: cannot list the queue folder")),
                 qPrintable(lines.first()));

        // With descriptors free again, both entries flush and the depth drops to 0.
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(2));
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(0));
    }
#endif

    // A flush asked for while one runs yields 0 at once, without reading the queue.
    void flushWhileFlushing() {
        Setup setup;
        SyncRig& rig = *setup.rig;
        // Two entries; the first upload hangs, which keeps the flush running while the second call
        // is made.
        writeQueueEntry(rig, 5000, "lmu-1",
                        journalRow(setup.user, "lmu-1", setup.clock.now()).toInsertJson());
        writeQueueEntry(rig, 5001, "lmu-2",
                        journalRow(setup.user, "lmu-2", setup.clock.now()).toInsertJson());
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::hang());

        const auto first = capture(rig.controller.flushQueue());
        // Waiting for the first request guarantees the flush has started before the second call.
        QVERIFY(setup.backend.waitForRequests(BackendCall::upsertJournalEntries, 1));
        QVERIFY(rig.controller.flushing());
        const QString junk = QDir(rig.queueDir()).filePath(QStringLiteral("5002-junk.json"));
        writeBytes(junk, "not json");

        // A second flush returns 0 at once and does not read the folder, so the junk file is left
        // unrenamed.
        const auto second = capture(rig.controller.flushQueue());
        QVERIFY(second->done); // at once, without a wait
        QCOMPARE(*second->value, qint64(0));
        QVERIFY(QFile::exists(junk));

        // Once the held reply is released, the first flush finishes both entries in two requests.
        setup.backend.releaseHeld();
        QVERIFY(waitDone(first));
        QCOMPARE(*first->value, qint64(2));
        QCOMPARE(setup.backend.count(BackendCall::upsertJournalEntries), 2);
        QVERIFY(!rig.controller.flushing());
    }

    // --------------------------------------------------------- backfill scan

    // 120 valid rows go in groups of 50, 50 and 20, newest first; a second scan
    // and a scan of the next run find everything uploaded.
    void backfillUploadsInGroups() {
        Setup setup;
        SyncRig& rig = *setup.rig;
        // Modification times base+i make race_119 the newest file and race_000 the oldest.
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000);
        for (int i = 0; i < 120; ++i) {
            const QString path =
                setup.addRace(QStringLiteral("race_%1-R1.xml").arg(i, 3, 10, QLatin1Char('0')),
                              RaceFixture{QString::number(1000 + i)});
            setModified(path, base.addSecs(i));
        }
        LogCapture capture;
        const ScanReport report = runSync(rig.controller.backfillDirectory(setup.results()));
        QCOMPARE(report.totalFiles, qint64(120));
        QCOMPARE(report.synced, qint64(120));
        QCOMPARE(report.queued, qint64(0));
        QVERIFY(report.skipCounts.isEmpty());

        const QList<QStringList> batches = setup.journalBatches();
        // 120 rows split into groups of at most 50: 50, 50 and 20.
        QCOMPARE(batches.size(), 3);
        QCOMPARE(batches[0].size(), 50);
        QCOMPARE(batches[1].size(), 50);
        QCOMPARE(batches[2].size(), 20);
        QCOMPARE(batches[0].first(), QStringLiteral("lmu-1119")); // newest first
        QCOMPARE(batches[2].last(), QStringLiteral("lmu-1000"));
        QCOMPARE(setup.backend.rows(setup.user).size(), 120);
        QCOMPARE(setup.backend.linkedHandle(setup.user),
                 std::optional<QString>(QStringLiteral("Ann Driver")));
        QCOMPARE(setup.backend.recomputedHandles(), QStringList{"Ann Driver"});
        // The handle first, the groups, then the recompute.
        const auto requests = setup.backend.requests();
        // The linked handle is upserted before any group, and the aggregate recompute comes after
        // the last one.
        QCOMPARE(requests.first().call, BackendCall::upsertLinkedAccount);
        QCOMPARE(requests.last().call, BackendCall::recomputeAggregates);

        // 121 progress reports: one at 0 before work starts, then one per file up to 120 of 120.
        QCOMPARE(rig.progress.size(), 121);
        QCOMPARE(rig.progress.first().done, qint64(0));
        QCOMPARE(rig.progress.last().done, qint64(120));
        QCOMPARE(rig.progress.last().total, qint64(120));
        QCOMPARE(rig.activity.size(), 120);
        QCOMPARE(describeAll(rig.activity).first(), QStringLiteral("race_119-R1.xml: synced"));
        // The synced feed entry carries the track and finish position read from the race file.
        QCOMPARE(std::get<SyncedOutcome>(rig.activity.first().outcome),
                 (SyncedOutcome{QStringLiteral("Circuit de la Sarthe"), 2}));
        // The store holds one line per uploaded GUID.
        QCOMPARE(readBytes(rig.syncedGuidsFile()).count('\n'), 120);
        QCOMPARE(
            syncLines(capture),
            (QStringList{"backfill scanning 120 xml file(s) in " + redactPath(setup.results()),
                         "backfill done " + kEm + " 120 multiplayer race(s) synced, 0 queued, 0 skipped"}));

        // Scanned again in this run, and in the next one: nothing to upload.
        for (int run = 0; run < 2; ++run) {
            // A new rig is built on each pass, but it is only used on the second one.
            SyncRig nextRun(setup.backend.settings(), setup.support.path(), setup.clock);
            // The next run adopts the current access credential for the same user, so the stored
            // GUIDs apply.
            nextRun.adoptSession(rig.auth.currentTokens()->accessCredential, QStringLiteral("refresh"),
                                 setup.user);
            // Pass 0 rescans with the same controller (GUIDs in memory); pass 1 uses the next
            // run's controller, which loads them from the store.
            SyncRig& scanner = run == 0 ? rig : nextRun;
            if (run == 1)
                runSync(scanner.controller.loadPersistedDedup());
            setup.backend.clearRequests();
            LogCapture again;
            const ScanReport second = runSync(scanner.controller.backfillDirectory(setup.results()));
            QCOMPARE(second.synced, qint64(0));
            QCOMPARE(second.skipped(), qint64(120));
            QCOMPARE(second.skipCounts.value(SkipReason::alreadySynced), qint64(120));
            // All 120 skips are alreadySynced and quiet; no upload or recompute is sent, and the
            // summary says there is nothing to upload.
            QVERIFY(second.allSkipsAreQuiet());
            QCOMPARE(setup.backend.count(BackendCall::upsertJournalEntries), 0);
            QCOMPARE(setup.backend.count(BackendCall::recomputeAggregates), 0);
            QCOMPARE(syncLines(again).last(), "backfill done " + kEm + " nothing to upload");
        }
    }

    // Which files a scan takes, and which skips reach the activity feed: each at
    // most once per run, until the seen GUIDs and paths are cleared.
    void backfillFilesAndFeed() {
        Setup setup;
        SyncRig& rig = *setup.rig;
        setup.addRace(QStringLiteral("a-R1.xml"), RaceFixture{"1"});
        // Accepted: "R1" in any letter case before an ".xml" extension in any case (b and c).
        setup.addRace(QStringLiteral("b-R1.XML"), RaceFixture{"2"});
        setup.addRace(QStringLiteral("c-r1.xml"), RaceFixture{"3"});
        // Not taken: a qualifying session (d), a trailing ".bak" (e), and a file in a subfolder
        // (f).
        setup.addRace(QStringLiteral("d-Q1.xml"), RaceFixture{"4"});
        setup.addRace(QStringLiteral("e-R1.xml.bak"), RaceFixture{"5"});
        setup.addRace(QStringLiteral("sub/f-R1.xml"), RaceFixture{"6"});
#ifdef Q_OS_UNIX // links are not followed (a Windows shortcut is a plain file)
        // A symbolic link to a-R1.xml, which must not be scanned a second time.
        QVERIFY(QFile::link(setup.resultFile(QStringLiteral("a-R1.xml")),
                            setup.resultFile(QStringLiteral("link-R1.xml"))));
#endif
        setup.addFixture(QStringLiteral("single-R1.xml"), QStringLiteral("single_player.xml"));
        setup.addFixture(QStringLiteral("bad-R1.xml"), QStringLiteral("malformed.xml"));
        setup.addFixture(QStringLiteral("watched-R1.xml"), QStringLiteral("watched_only.xml"));

        const auto scan = [&] { return runSync(rig.controller.backfillDirectory(setup.results())); };
        // Parse-error texts are cut just after "parseError" (10 characters), since the message
        // after it varies; the list is then sorted, and the feed cleared for the next scan.
        const auto feed = [&] {
            QStringList texts = describeAll(rig.activity);
            for (QString& text : texts)
                if (text.contains(QLatin1String("parseError")))
                    text = text.left(text.indexOf(QLatin1String("parseError")) + 10);
            texts.sort();
            rig.activity.clear();
            return texts;
        };
        const QStringList firstFeed{"a-R1.xml: synced",
                                    "b-R1.XML: synced",
                                    "bad-R1.xml: skip parseError",
                                    "c-r1.xml: synced",
                                    "single-R1.xml: skip nonMultiplayer",
                                    "watched-R1.xml: skip driverNameMismatch"};

        const ScanReport first = scan();
        // Six files are taken: a, b, c and the three fixtures.
        QCOMPARE(first.totalFiles, qint64(6));
        QCOMPARE(first.synced, qint64(3));
        QCOMPARE(countsText(first), QStringLiteral("nonMultiplayer=1, driverNameMismatch=1, parseError=1"));
        // The parse error and the name mismatch make the report not quiet.
        QVERIFY(!first.allSkipsAreQuiet());
        QCOMPARE(feed(), firstFeed);
        QCOMPARE(guidsOf(setup.backend.rows(setup.user)).size(), 3);

        const ScanReport second = scan();
        // In the second scan, the three synced races skip as alreadySynced while the other three
        // skip for their own reasons again (6 in all), but nothing reaches the feed a second time.
        QCOMPARE(second.skipCounts.value(SkipReason::alreadySynced), qint64(3));
        QCOMPARE(second.skipped(), qint64(6));
        QCOMPARE(feed(), QStringList());

        // A new driver name: everything is offered and shown again.
        runSync(rig.controller.clearSeenGuids());
        setup.backend.clearRequests();
        const ScanReport third = scan();
        QCOMPARE(third.synced, qint64(3));
        // All three rows go in one group request; the backend still holds 3 rows because upserts
        // replace a result's row.
        QCOMPARE(setup.backend.count(BackendCall::upsertJournalEntries), 1);
        QCOMPARE(feed(), firstFeed);
        QCOMPARE(setup.backend.rows(setup.user).size(), 3); // upserts keep one row per result
    }

    // The newest 5000 files are scanned; the rest is not looked at.
    void backfillCapsAt5000() {
        Setup setup;
        SyncRig& rig = *setup.rig;
        // All 5000 files share one race with GUID lmu-7, which the store marks as synced, so none
        // uploads.
        const QByteArray synced = raceXml(RaceFixture{"7"});
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000);
        for (int i = 1; i <= 5000; ++i) {
            const QString path = setup.resultFile(QStringLiteral("r%1-R1.xml").arg(i));
            writeBytes(path, synced);
            // Times base+1 to base+5000; the single-player file below gets base, which makes it
            // the oldest of 5001.
            setModified(path, base.addSecs(i));
        }
        // The oldest: a race that would show in the feed if it were processed.
        const QString oldest =
            setup.addFixture(QStringLiteral("oldest-R1.xml"), QStringLiteral("single_player.xml"));
        setModified(oldest, base);
        writeBytes(rig.syncedGuidsFile(), "lmu-7\n");
        runSync(rig.controller.loadPersistedDedup());

        LogCapture capture;
        const ScanReport report = runSync(rig.controller.backfillDirectory(setup.results()));
        QCOMPARE(report.totalFiles, qint64(5000));
        // Every kept file is counted as alreadySynced: 5000 in all.
        QCOMPARE(countsText(report), QStringLiteral("alreadySynced=5000"));
        QVERIFY(rig.activity.isEmpty());
        QCOMPARE(rig.progress.last().total, qint64(5000));
        // The cap line names the 5001 files found before the scanning line for the 5000 kept.
        QCOMPARE(
            syncLines(capture),
            (QStringList{"backfill capped: 5001 files found, keeping newest 5000 " + kEm + " rest skipped",
                         "backfill scanning 5000 xml file(s) in " + redactPath(setup.results()),
                         "backfill done " + kEm + " nothing to upload"}));
    }

    void backfillRefused_data() {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QStringList>("logs");
        // Unpaired is refused with a line, a missing folder silently, and a missing user id is
        // "put off" rather than refused.
        QTest::newRow("unpaired") << "unpaired"
                                  << QStringList{"backfill refused " + kEm +
                                                 " auth state AuthState.unpaired"};
        QTest::newRow("no folder") << "noFolder" << QStringList{};
        QTest::newRow("no confirmed session yet")
            << "noUser" << QStringList{"backfill put off " + kEm + " no confirmed session yet"};
    }
    void backfillRefused() {
        QFETCH(QString, why);
        QFETCH(QStringList, logs);
        Setup setup;
        SyncRig& rig = *setup.rig;
        setup.addFixture(QStringLiteral("a-R1.xml"), QStringLiteral("race.xml"));
        QString folder = setup.results();
        if (why == QLatin1String("unpaired"))
            rig.authStateOverride = AuthState::unpaired;
        else if (why == QLatin1String("noUser"))
            rig.hideUserId = true;
        else
            folder += QStringLiteral("/gone");
        LogCapture capture;
        const ScanReport report = runSync(rig.controller.backfillDirectory(folder));
        QCOMPARE(report.totalFiles, qint64(0));
        // In every refusal the report is empty but finished: finishedAt is set and no progress is
        // reported.
        QCOMPARE(report.synced + report.queued + report.skipped(), qint64(0));
        QVERIFY(report.finishedAt.isValid());
        QCOMPARE(syncLines(capture), logs);
        QCOMPARE(setup.backend.requests().size(), 0);
        QVERIFY(rig.progress.isEmpty());
    }

    // With the backend down a scan queues its rows (old sessions keep "seen_at")
    // and says why the handle and the groups failed.
    void backfillWithBackendDown() {
        Setup setup(/*backendDown=*/true);
        SyncRig& rig = *setup.rig;
        // The fixture races count as old sessions, so their queued payloads carry "seen_at".
        for (int i = 1; i <= 3; ++i)
            setup.addRace(QStringLiteral("r%1-R1.xml").arg(i), RaceFixture{QString::number(i)});
        LogCapture capture;
        const ScanReport report = runSync(rig.controller.backfillDirectory(setup.results()));
        QCOMPARE(report.synced, qint64(0));
        QCOMPARE(report.queued, qint64(3));
        const QStringList lines = syncLines(capture);
        // The handle upsert runs before the groups and its failure is logged first; the scan goes
        // on regardless.
        QCOMPARE(lines.first(), "pre-backfill handle upsert failed: network: " + kDroppedConnection);
        QCOMPARE(linesStartingWith(lines,
                                   QStringLiteral("batch upsert failed (3 rows), falling back to per-row: "))
                     .size(),
                 1);
        QCOMPARE(lines.last(), "backfill done " + kEm + " 0 multiplayer race(s) synced, 3 queued, 0 skipped");
        // With nothing synced, no post-backfill recompute is attempted.
        QVERIFY(linesStartingWith(lines, QStringLiteral("post-backfill")).isEmpty()); // nothing synced
        const QStringList queued = rig.queueFiles(QStringLiteral("*.json"));
        QCOMPARE(queued.size(), 3);
        // Each queued entry's "seen_at" is the scan's moment, in UTC session-date format.
        for (const QString& name : queued)
            QCOMPARE(text(decodeFile(QDir(rig.queueDir()).filePath(name))["seen_at"]),
                     setup.clock.now().toUtc().toSessionDateString());
    }

    // ------------------------------------------------- session changes

    // An upload of user A still waiting when A signs out and B pairs: whatever its
    // answer, nothing of it lands in B's synced GUIDs or queue, and B's scan then
    // uploads the race for B.
    void uploadOutlivesItsSession_data() {
        QTest::addColumn<QString>("path");
        // 0 releases the held upload as a success, 500 as a failure.
        QTest::addColumn<int>("status"); // the held upload's answer; 0: the working backend
        QTest::newRow("live, accepted") << "live" << 0;
        QTest::newRow("live, refused") << "live" << 500;
        QTest::newRow("scan, accepted") << "scan" << 0;
        QTest::newRow("scan, refused") << "scan" << 500;
    }
    void uploadOutlivesItsSession() {
        QFETCH(QString, path);
        QFETCH(int, status);
        Setup setup;
        SyncRig& rig = *setup.rig;
        // installSessionReset makes signOutLocal reset the controller's session state; the checks
        // below depend on that.
        rig.installSessionReset();
        const QString race = setup.addFixture(QStringLiteral("a-R1.xml"), QStringLiteral("race.xml"));
        const QString guid = QStringLiteral("lmu-1748636130");
        // Only the first upload is held; later calls get the backend's normal replies.
        setup.backend.script(BackendCall::upsertJournalEntries,
                             (status ? ScriptedReply::withStatus(status) : ScriptedReply::working()).held());

        std::shared_ptr<TaskOutcome<SyncOutcome>> live;
        std::shared_ptr<TaskOutcome<ScanReport>> scan;
        if (path == QLatin1String("live"))
            live = capture(rig.controller._processXmlFile(race));
        else
            scan = capture(rig.controller.backfillDirectory(setup.results()));
        // Waiting for the request means the upload is in flight before the session changes.
        QVERIFY(setup.backend.waitForRequests(BackendCall::upsertJournalEntries, 1));

        // A sign-out of user A, then user B's session, both while A's upload is still held.
        runSync(rig.auth.signOutLocal());
        const FakeBackend::Session b = setup.backend.createSession(QStringLiteral("user-b"));
        rig.adoptSession(b.accessToken, b.refreshToken, b.userId);
        setup.backend.releaseHeld();
        if (live) {
            QVERIFY(waitDone(live));
            QVERIFY2(!live->error, qPrintable(live->errorText()));
            // Whatever the held answer, the live path reports authNotReady for the row of the
            // ended session.
            QCOMPARE(describe(*live->value), QStringLiteral("skip authNotReady"));
        } else {
            // A longer wait for the scan, which may first have to finish its other steps.
            QVERIFY(waitDone(scan, 60s));
            QVERIFY2(!scan->error, qPrintable(scan->errorText()));
            QCOMPARE(scan->value->synced + scan->value->queued, qint64(0));
        }
        // A single upsert call: the 500 triggers no per-row fallback once the session has changed.
        QCOMPARE(setup.backend.count(BackendCall::upsertJournalEntries), 1); // no per-row fallback
        // Nothing of A's upload reaches the store, the queue or the in-memory set, so B can still
        // upload the race.
        QVERIFY(!readBytes(rig.syncedGuidsFile()).contains(guid.toUtf8()));
        QVERIFY(rig.queueFiles().isEmpty());
        QVERIFY(!rig.controller.seenGuids().contains(guid));

        // B's scan uploads the same race under B's user id, and the store then holds only that
        // GUID.
        const ScanReport forB = runSync(rig.controller.backfillDirectory(setup.results()));
        QCOMPARE(forB.synced, qint64(1));
        QCOMPARE(guidsOf(setup.backend.rows(b.userId)), QStringList{guid});
        QCOMPARE(QString::fromUtf8(readBytes(rig.syncedGuidsFile())), guid + QLatin1Char('\n'));
    }

    // A revocation or a sign-out in the middle of a 200-row scan: no further group
    // is sent, nothing is queued, the scan ends with its report, and the rows not
    // sent are offered again by a later scan.
    void scanStopsWhenTheSessionEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("revoked by the server") << "revoked";
        QTest::newRow("signed out") << "signOut";
    }
    void scanStopsWhenTheSessionEnds() {
        QFETCH(QString, how);
        Setup setup;
        SyncRig& rig = *setup.rig;
        rig.installSessionReset();
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000);
        // 200 races with rising modification times, giving four groups of 50.
        for (int i = 0; i < 200; ++i)
            setModified(setup.addRace(QStringLiteral("race_%1-R1.xml").arg(i, 3, 10, QLatin1Char('0')),
                                      RaceFixture{QString::number(1000 + i)}),
                        base.addSecs(i));
        // The first group succeeds; the second is either refused as revoked or held and answered
        // with 500 after the sign-out.
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::working());
        if (how == QLatin1String("revoked"))
            setup.backend.script(BackendCall::upsertJournalEntries,
                                 ScriptedReply::withJson(403, Json{{"code", "P0401"}}));
        else
            setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(500).held());

        LogCapture logs;
        const auto scan = capture(rig.controller.backfillDirectory(setup.results()));
        if (how == QLatin1String("signOut")) {
            // Waiting for two requests puts the sign-out after the second group has been sent.
            QVERIFY(setup.backend.waitForRequests(BackendCall::upsertJournalEntries, 2, 60s));
            runSync(rig.auth.signOutLocal());
            setup.backend.releaseHeld();
        }
        QVERIFY(waitDone(scan, 60s));
        QVERIFY2(!scan->error, qPrintable(scan->errorText()));
        const ScanReport& report = *scan->value;
        QCOMPARE(report.totalFiles, qint64(200));
        // Only the first group of 50 counts as synced; the scan sends no further group and queues
        // nothing.
        QCOMPARE(report.synced, qint64(50));
        QCOMPARE(report.queued, qint64(0));
        QCOMPARE(setup.backend.count(BackendCall::upsertJournalEntries), 2);
        // A scan cut short skips the aggregate recompute, even though 50 rows were synced.
        QCOMPARE(setup.backend.count(BackendCall::recomputeAggregates), 0);
        QVERIFY(rig.queueFiles().isEmpty());
        QVERIFY(rig.waitForRefreshes());
        QCOMPARE(rig.revocations, how == QLatin1String("revoked") ? 1 : 0);
        QCOMPARE(setup.backend.rows(setup.user).size(), 50);
        if (how == QLatin1String("revoked")) {
            // The stop line counts the 150 rows not sent.
            QVERIFY(syncLines(logs).contains(
                QStringLiteral("backfill stopped early: 150 race(s) left for a later scan")));
            // The refresh confirmed the session: the next scan offers the other 150.
            QCOMPARE(toString(rig.auth.currentState()), toString(AuthState::paired));
            // The next scan sends only the 150 rows not synced; the first 50 are already in the
            // seen set.
            QCOMPARE(runSync(rig.controller.backfillDirectory(setup.results())).synced, qint64(150));
            QCOMPARE(setup.backend.rows(setup.user).size(), 200);
        }
    }

    // A row queued while a flush waits for its upload is counted: the queue depth
    // never reads 0 while an entry waits, so the next flush sends it.
    void rowQueuedDuringAFlush() {
        Setup setup;
        SyncRig& rig = *setup.rig;
        writeQueueEntry(rig, 8000, "lmu-q1",
                        journalRow(setup.user, "lmu-q1", setup.clock.now()).toInsertJson());
        const QString race = setup.addFixture(QStringLiteral("a-R1.xml"), QStringLiteral("race.xml"));
        // The flush's upload is held; the next reply, a 503, fails the live upload made while the
        // flush waits, so that race is queued.
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::working().held());
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(503));

        const auto flush = capture(rig.controller.flushQueue());
        QVERIFY(setup.backend.waitForRequests(BackendCall::upsertJournalEntries, 1));
        // The live race is queued while the flush is still in flight.
        QCOMPARE(describe(runSync(rig.controller._processXmlFile(race))), QStringLiteral("queued"));
        setup.backend.releaseHeld();
        QVERIFY(waitDone(flush));
        QCOMPARE(*flush->value, qint64(1));
        // Depth 1, not 0: the row queued during the flush is counted even though the flush started
        // with only q1.
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(1));

        // The next flush sends the live race, after q1 in upload order.
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(1));
        QCOMPARE(guidsOf(setup.backend.rows(setup.user)), (QStringList{"lmu-q1", "lmu-1748636130"}));
        QVERIFY(rig.queueFiles().isEmpty());
    }

    // An entry the backend refuses for what it holds is set aside and the flush
    // goes on; a refusal about the session, the address or the rate stops it.
    void flushRefusedEntry_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("setAside");
        // 400, 409 and 422 refuse the entry itself: it is renamed ".rejected" and the flush goes
        // on to the next one.
        QTest::newRow("400") << 400 << true;
        QTest::newRow("409") << 409 << true;
        QTest::newRow("422") << 422 << true;
        // 404, 429 and 500 stop the flush with both entries kept unchanged.
        QTest::newRow("404") << 404 << false;
        QTest::newRow("429") << 429 << false;
        QTest::newRow("500") << 500 << false;
    }
    void flushRefusedEntry() {
        QFETCH(int, status);
        QFETCH(bool, setAside);
        Setup setup;
        SyncRig& rig = *setup.rig;
        const QString bad = writeQueueEntry(
            rig, 9000, "lmu-bad", journalRow(setup.user, "lmu-bad", setup.clock.now()).toInsertJson());
        writeQueueEntry(rig, 9001, "lmu-good",
                        journalRow(setup.user, "lmu-good", setup.clock.now()).toInsertJson());
        // Only the first upload is scripted; later calls get the backend's normal reply.
        setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(status));

        LogCapture logs;
        // With the bad entry set aside, the good one still flushes: 1 flushed, otherwise 0.
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(setAside ? 1 : 0));
        if (setAside) {
            QCOMPARE(rig.queueFiles(), QStringList{"9000-lmubad.json.rejected"});
            QCOMPARE(guidsOf(setup.backend.rows(setup.user)), QStringList{"lmu-good"});
            QCOMPARE(linesStartingWith(syncLines(logs), QStringLiteral("setting aside")),
                     QStringList{QStringLiteral("setting aside queue entry that the backend refused "
                                                "(upsert failed: %1): %2")
                                     .arg(status)
                                     .arg(redactPath(bad))});
        } else {
            QCOMPARE(rig.queueFiles(), (QStringList{"9000-lmubad.json", "9001-lmugood.json"}));
        }
    }

    // ------------------------------------------------------------ live path

    void liveOutcome_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("queueFiles");
        QTest::addColumn<int>("revocations");
        QTest::addColumn<QString>("log");
        // Columns: the feed outcome, the queue files expected, the revocations, and the single
        // expected sync line (empty for none).
        QTest::newRow("uploaded") << "up"
                                  << "synced" << 0 << 0 << "";
        QTest::newRow("unpaired") << "unpaired"
                                  << "skip authNotReady" << 0 << 0
                                  << "skipping {path} " + kEm + " auth state AuthState.unpaired";
        QTest::newRow("network down")
            << "down"
            << "queued" << 1 << 0 << "live upload failed (queuing): network: " + kDroppedConnection;
        QTest::newRow("server error")
            << "500"
            << "queued" << 1 << 0 << "live upload failed (queuing): upsert failed: 500";
        // A 400 whose message is "companion_session_revoked" is also treated as a revocation; the
        // race is skipped rather than queued, without a log line.
        QTest::newRow("session revoked") << "revoked"
                                         << "skip authNotReady" << 0 << 1 << "";
    }
    void liveOutcome() {
        QFETCH(QString, situation);
        QFETCH(QString, outcome);
        QFETCH(int, queueFiles);
        QFETCH(int, revocations);
        QFETCH(QString, log);
        // Only the "down" row starts with the backend down.
        Setup setup(situation == QLatin1String("down"));
        SyncRig& rig = *setup.rig;
        // The flush makes the depth known as 0, so the depth check below is exact.
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(0)); // the queue is known to be empty
        if (situation == QLatin1String("unpaired"))
            rig.authStateOverride = AuthState::unpaired;
        if (situation == QLatin1String("500"))
            setup.backend.script(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(500));
        if (situation == QLatin1String("revoked"))
            setup.backend.script(
                BackendCall::upsertJournalEntries,
                ScriptedReply::withJson(400, Json{{"message", "companion_session_revoked"}}));
        const QString race =
            setup.addFixture(QStringLiteral("2025_05_30-14R1.xml"), QStringLiteral("race.xml"));
        // The watcher's events signal is emitted by hand below; attach subscribes the controller
        // to it.
        ResultsWatcher watcher(setup.results());
        rig.controller.attach(watcher);

        LogCapture capture;
        emit watcher.events(LmuResultFileEvent{race});
        // The live path runs asynchronously, so the slot waits up to 10 seconds for the first feed
        // entry.
        QVERIFY(QTest::qWaitFor([&] { return !rig.activity.isEmpty(); }, 10'000));
        QCOMPARE(describeAll(rig.activity), QStringList{"2025_05_30-14R1.xml: " + outcome});
        QCOMPARE(rig.queueFiles(QStringLiteral("*.json")).size(), queueFiles);
        if (queueFiles) {
            const Json payload =
                decodeFile(QDir(rig.queueDir()).filePath(rig.queueFiles(QStringLiteral("*.json")).first()));
            QCOMPARE(text(payload["lmu_result_guid"]), QStringLiteral("lmu-1748636130"));
            // A queued live row carries its GUID and no "seen_at".
            QVERIFY(!payload.contains("seen_at"));
        }
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(queueFiles));
        QCOMPARE(rig.revocations, revocations);
        QVERIFY(rig.waitForRefreshes());
        // Each revocation leads to exactly one refresh request, and none happens in the other
        // rows.
        QCOMPARE(setup.backend.count(BackendCall::refreshCompanionSession), revocations);
        QCOMPARE(setup.backend.rows(setup.user).size(), outcome == QLatin1String("synced") ? 1 : 0);
        const QStringList lines = syncLines(capture);
        if (log.isEmpty())
            QCOMPARE(lines, QStringList());
        else
            QCOMPARE(lines, QStringList{QString(log).replace(QStringLiteral("{path}"), redactPath(race))});
        // The store file only exists once something has been uploaded.
        QCOMPARE(QFile::exists(rig.syncedGuidsFile()), outcome == QLatin1String("synced"));
        // Only a race that was uploaded or queued counts as handled: a revoked
        // one uploads once the session is usable again.
        QCOMPARE(rig.controller.seenGuids().contains(QStringLiteral("lmu-1748636130")),
                 outcome == QLatin1String("synced") || outcome == QLatin1String("queued"));
    }

    // The backend is down and the queue cannot be written (a full disk; here the
    // queue folder turned into a file): each race says so, is forgotten, the scan
    // goes on with the rest and reports, and a later scan queues them.
    void neitherUploadedNorQueued() {
        Setup setup(/*backendDown=*/true);
        SyncRig& rig = *setup.rig;
        // The depth becomes known as 0 here and stays 0 through the failures below.
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(0));
        for (int i = 1; i <= 3; ++i)
            setup.addRace(QStringLiteral("r%1-R1.xml").arg(i), RaceFixture{QString::number(i)});
        // With the queue folder replaced by a file, every queue write fails.
        QVERIFY(QDir(rig.queueDir()).removeRecursively());
        writeBytes(rig.queueDir(), "not a folder");

        LogCapture capture;
        const ScanReport report = runSync(rig.controller.backfillDirectory(setup.results()));
        QCOMPARE(report.queued, qint64(0));
        // Each race that can be neither uploaded nor queued is skipped as notStored.
        QCOMPARE(report.skipCounts.value(SkipReason::notStored), qint64(3));
        QCOMPARE(rig.activity.size(), 3);
        for (const ActivityRecord& record : std::as_const(rig.activity))
            QVERIFY2(describe(record.outcome).startsWith(QStringLiteral("skip notStored: cannot write")),
                     qPrintable(describe(record.outcome)));
        // Races that were not stored stay out of the seen set, so a later scan offers them again.
        QVERIFY(rig.controller.seenGuids().isEmpty());
        QCOMPARE(
            linesStartingWith(syncLines(capture), QStringLiteral("race neither uploaded nor queued")).size(),
            3);
        QCOMPARE(rig.controller.knownQueueDepth(), std::optional<qint64>(0));

        // Live: the same.
        ResultsWatcher watcher(setup.results());
        rig.controller.attach(watcher);
        rig.activity.clear();
        emit watcher.events(LmuResultFileEvent{setup.resultFile(QStringLiteral("r1-R1.xml"))});
        QVERIFY(QTest::qWaitFor([&] { return !rig.activity.isEmpty(); }, 10'000));
        // The live path gives the same notStored skip and also leaves the GUID unmarked.
        QVERIFY(describe(rig.activity.first().outcome).startsWith(QStringLiteral("skip notStored")));
        QVERIFY(rig.controller.seenGuids().isEmpty());

        // Room again: "Scan now" queues them.
        QVERIFY(QFile::remove(rig.queueDir()));
        QVERIFY(QDir().mkpath(rig.queueDir()));
        QCOMPARE(runSync(rig.controller.backfillDirectory(setup.results())).queued, qint64(3));
        QCOMPARE(rig.queueFiles(QStringLiteral("*.json")).size(), 3);
    }

    // The same result reported twice: the second is alreadySynced, in the feed too.
    // After stop() the watcher's events no longer reach the controller.
    void liveSameResultTwice() {
        Setup setup;
        SyncRig& rig = *setup.rig;
        const QString race = setup.addFixture(QStringLiteral("a-R1.xml"), QStringLiteral("race.xml"));
        ResultsWatcher watcher(setup.results());
        rig.controller.attach(watcher);
        // If attaching twice added a second subscription, each event would be handled twice and
        // four feed entries would appear instead of two.
        rig.controller.attach(watcher); // attaching again replaces the subscription
        emit watcher.events(LmuResultFileEvent{race});
        emit watcher.events(LmuResultFileEvent{race});
        QVERIFY(QTest::qWaitFor([&] { return rig.activity.size() == 2; }, 10'000));
        // One upload for two identical events; the other event's outcome is alreadySynced.
        QCOMPARE(describeAll(rig.activity),
                 (QStringList{"a-R1.xml: skip alreadySynced", "a-R1.xml: synced"}));
        QCOMPARE(setup.backend.count(BackendCall::upsertJournalEntries), 1);

        // After stop(), the new race is ignored: the feed stays at two entries after a 50 ms wait.
        runSync(rig.controller.stop());
        emit watcher.events(LmuResultFileEvent{setup.addRace(QStringLiteral("b-R1.xml"), RaceFixture{"2"})});
        QTest::qWait(50);
        QCOMPARE(rig.activity.size(), 2);
    }

    // A successful live upload flushes the queue, and the orchestrator recounts
    // it, before the outcome reaches the feed.
    void liveUploadFlushesTheQueueFirst() {
        Setup setup;
        SyncRig& rig = *setup.rig;
        // Three queued entries that the successful live upload must flush.
        for (int i = 1; i <= 3; ++i)
            writeQueueEntry(
                rig, 6000 + i, QStringLiteral("lmu-q%1").arg(i),
                journalRow(setup.user, QStringLiteral("lmu-q%1").arg(i), setup.clock.now()).toInsertJson());
        const QString race = setup.addFixture(QStringLiteral("a-R1.xml"), QStringLiteral("race.xml"));
        qsizetype rowsAtOutcome = -1;
        int recountsAtOutcome = -1;
        // The probe records the backend's row count and the queue recount at the moment the
        // outcome is recorded.
        rig.activityProbe = [&](const ActivityRecord&) {
            rowsAtOutcome = setup.backend.rows(setup.user).size();
            recountsAtOutcome = rig.queueRecounts;
        };
        const SyncOutcome outcome = runSync(rig.controller._processXmlFile(race));
        QCOMPARE(describe(outcome), QStringLiteral("synced"));
        QCOMPARE(std::get<SyncedOutcome>(outcome),
                 (SyncedOutcome{QStringLiteral("Circuit de la Sarthe"), 2}));
        // The live row comes first, then q1 to q3: the live upload runs before the flush.
        QCOMPARE(guidsOf(setup.backend.rows(setup.user)),
                 (QStringList{"lmu-1748636130", "lmu-q1", "lmu-q2", "lmu-q3"}));
        // One queue recount after the flush, which finds the queue empty.
        QCOMPARE(rig.queueRecounts, 1);
        QCOMPARE(rig.lastQueueCount, qsizetype(0));
        QVERIFY(rig.queueFiles().isEmpty());

        // Through the watcher, the feed sees it after all that.
        ResultsWatcher watcher(setup.results());
        rig.controller.attach(watcher);
        // Through the watcher, a second race (b) adds the fifth row.
        emit watcher.events(LmuResultFileEvent{setup.addRace(QStringLiteral("b-R1.xml"), RaceFixture{"2"})});
        QVERIFY(QTest::qWaitFor([&] { return !rig.activity.isEmpty(); }, 10'000));
        // At outcome time the backend already holds 5 rows and the recount count is 2, so the
        // flush and the recount finish before the feed gets the outcome.
        QCOMPARE(rowsAtOutcome, qsizetype(5));
        QCOMPARE(recountsAtOutcome, 2);
    }
};

// Runs the slots without a GUI application object; the moc include below supplies the meta-object
// for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(TestSyncController)
#include "tst_sync_controller.moc"
