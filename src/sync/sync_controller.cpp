/*
 * Turns race result XML files into journal rows and uploads them along three paths: a live file
 * event from the watcher, a backfill scan of a directory, and a flush of the offline queue. Every
 * file first passes _parseAndValidate, which checks auth, a confirmed user, the driver name and
 * the file size, parses off the UI thread, and dedups by GUID in m_seenGuids. A row that is
 * uploaded is written to the synced GUID store before it is reported, and a row that fails to
 * upload goes to the offline queue, which flushQueue later replays. Each awaiting step captures a
 * SessionKey (user plus generation) and drops its work once that session is no longer current. A
 * QPointer plus throwIfDestroyed after every await keeps code from running on into a destroyed
 * controller.
 */
#include "sync/sync_controller.h"

#include "parser/result_file_reader.h"
#include "platform/clock.h"
#include "sync/offline_queue.h"
#include "sync/queue_rehydrate.h"
#include "sync/supabase_sync_client.h"
#include "sync/sync_exception.h"
#include "sync/synced_guids_store.h"
#include "util/errors.h"
#include "util/json_reader.h"
#include "util/log_redaction.h"
#include "util/logging.h"
#include "util/native_path.h"
#include "util/off_thread.h"
#include "util/run_detached.h"
#include "util/shared_task.h"
#include "watcher/results_watcher.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <coroutine>
#include <filesystem>

namespace kn {

namespace {

// 86,400 seconds times 1,000,000 gives 86,400,000,000 microseconds, the age limit below which a
// backfill row counts as fresh.
constexpr qint64 kMicrosPerDay = 86'400LL * 1'000'000LL;

void log(const QString& line) {
    logLine(lcSync, line);
}

// The error's message() text is decoded as local 8-bit so it can go into log lines.
QString errorText(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message().c_str());
}

// Drops the directory part; the activity callbacks get only the file name as their label.
QString baseName(const QString& file) {
    return QFileInfo(file).fileName();
}

// A Validation with no row. Only the parse error path passes a detail, which is the parser's
// message.
SyncController::Validation skip(SkipReason reason, std::optional<QString> detail = std::nullopt) {
    return {std::nullopt, SkippedOutcome{reason, std::move(detail)}};
}

SyncedOutcome syncedOutcomeOf(const LmuJournalRow& row) {
    return SyncedOutcome{row.trackName, row.finishPosition};
}

// The outcome for live work dropped because the session ended. It reports authNotReady with no
// detail.
const SkippedOutcome kSessionEnded{SkipReason::authNotReady, std::nullopt};

// Work of a session that ended (sign-out, new pairing) is dropped, never
// recorded in the next session's queue or synced GUIDs.
void logSessionEnded(const QString& what) {
    log(QStringLiteral("%1 dropped: the session ended while it ran").arg(what));
}

// Collects the GUIDs from index `from` to the end. With 5 items and from = 2 it returns 3 GUIDs,
// the current item's and those after it, which are the rows not yet handled.
QStringList guidsOf(const QList<SyncController::UploadItem>& items, qsizetype from = 0) {
    QStringList guids;
    for (qsizetype i = from; i < items.size(); ++i)
        guids.append(items[i].row.lmuResultGuid);
    return guids;
}

// Lets the event loop run once (repaint, input, timers, sockets, live files)
// before the coroutine goes on. If `context` is destroyed first, the coroutine
// is never resumed, so it cannot run on into a dead object.
class EventLoopTurn {
public:
    // Holds a plain pointer. The existing comment's promise rests on the queued invocation being
    // bound to this context object.
    explicit EventLoopTurn(QObject* context) : m_context(context) {}
    // Returns false so the coroutine always suspends and yields at least one event loop turn, even
    // when nothing is pending.
    bool await_ready() const noexcept { return false; }
    // Posts the resume as a queued call on the context's thread, so it runs only after the events
    // already waiting in the loop.
    void await_suspend(std::coroutine_handle<> waiter) const {
        QMetaObject::invokeMethod(
            m_context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    QObject* m_context;
};

} // namespace

// Stores only the three getters. The queue, client, store, clock and callbacks are left as the
// class declares them, so only work that reads the getters may run on such a controller.
SyncController::SyncController(AuthStateGetter currentAuthState, TextGetter currentDriverName,
                               TextGetter currentUserId, QObject* parent)
    : QObject(parent), m_currentAuthState(std::move(currentAuthState)),
      m_currentDriverName(std::move(currentDriverName)), m_currentUserId(std::move(currentUserId)) {}

// Delegates to the light constructor, then keeps the queue, client, GUID store and clock by
// address. The caller must keep each of them alive as long as the controller.
SyncController::SyncController(AuthStateGetter currentAuthState, TextGetter currentDriverName,
                               TextGetter currentUserId, ActivityCallback onActivity,
                               QueueChangedCallback onQueueChanged, ProgressCallback onProgress,
                               RevokedCallback onServerRevoked, OfflineQueue& queue,
                               SupabaseSyncClient& syncClient, SyncedGuidsStore& syncedGuids,
                               const Clock& clock, GenerationGetter sessionGeneration, QObject* parent)
    : SyncController(std::move(currentAuthState), std::move(currentDriverName), std::move(currentUserId),
                     parent) {
    m_sessionGeneration = std::move(sessionGeneration);
    m_onActivity = std::move(onActivity);
    m_onQueueChanged = std::move(onQueueChanged);
    m_onProgress = std::move(onProgress);
    m_onServerRevoked = std::move(onServerRevoked);
    m_queue = &queue;
    m_syncClient = &syncClient;
    m_syncedGuids = &syncedGuids;
    m_clock = &clock;
}

// Builds a parentless controller with none of the upload collaborators, for callers that only
// validate files.
std::unique_ptr<SyncController> SyncController::forValidationOnly(AuthStateGetter currentAuthState,
                                                                  TextGetter currentDriverName,
                                                                  TextGetter currentUserId) {
    return std::unique_ptr<SyncController>(new SyncController(
        std::move(currentAuthState), std::move(currentDriverName), std::move(currentUserId), nullptr));
}

// ---------------------------------------------------------------- validation

QCoro::Task<SyncController::Validation> SyncController::_parseAndValidate(QString file) {
    // The checks run in order: auth state, then a confirmed user, then the driver name. An
    // unusable auth state therefore reports authNotReady even when no driver name is set.
    const AuthState state = m_currentAuthState();
    if (!isUsable(state)) {
        log(QStringLiteral("skipping %1 \u2014 auth state %2").arg(redactPath(file), toString(state)));
        co_return skip(SkipReason::authNotReady);
    }
    const std::optional<QString> userId = m_currentUserId();
    if (!userId) {
        // Started offline: the session is not confirmed yet, so the row would have no owner.
        // The scan that follows the confirmation picks the file up.
        log(QStringLiteral("skipping %1 \u2014 no confirmed session yet; it is scanned again once the "
                           "backend answers")
                .arg(redactPath(file)));
        co_return skip(SkipReason::authNotReady);
    }
    const std::optional<QString> driverName = m_currentDriverName();
    if (!driverName)
        co_return skip(SkipReason::noPlayerName);

    // The status is read first, and the size only for a regular file. A failing file_size also
    // sets `error` and reaches the branch below.
    std::error_code error;
    const std::filesystem::path nativePath = toNativePath(file);
    const auto status = std::filesystem::status(nativePath, error);
    std::uintmax_t size = 0;
    if (!error && std::filesystem::is_regular_file(status))
        size = std::filesystem::file_size(nativePath, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        // Prefers the system error text. Otherwise it names a directory, or any other non-regular
        // type.
        const QString reason = error                                   ? errorText(error)
                               : std::filesystem::is_directory(status) ? QStringLiteral("is a directory")
                                                                       : QStringLiteral("not a regular file");
        log(QStringLiteral("stat failed on %1: %2").arg(redactPath(file), reason));
        co_return skip(SkipReason::unreadable);
    }
    // Compared as uintmax_t, so a size of several gigabytes is not narrowed before the test
    // against kMaxFileBytes.
    if (size > std::uintmax_t(kMaxFileBytes)) {
        log(QStringLiteral("skipping %1 \u2014 %2 bytes exceeds %3 cap")
                .arg(redactPath(file), QString::number(qulonglong(size)), QString::number(kMaxFileBytes)));
        co_return skip(SkipReason::tooLarge);
    }

    // Reading and parsing a large file takes a while: it runs off the UI thread,
    // so the window, the tray and live files are served meanwhile.
    QPointer<SyncController> self(this);
    // The lambda runs on another thread. It captures copies of the file, driver name and user and
    // never touches `this`.
    auto work = [file, driverName = *driverName,
                 userId = *userId]() -> std::variant<QString, LmuParseResult> {
        ResultFileRead read = readResultFile(file);
        // A read failure comes back as the QString alternative, which keeps it apart from a parse
        // result that is itself an error.
        if (const auto* failure = std::get_if<ResultFileReadError>(&read))
            return failure->message;
        return LmuResultParser{}.parseUtf8(std::move(std::get<ResultFileText>(read).utf8), driverName,
                                           userId);
    };
    // Made in a statement of its own: GCC 12 destroys the temporaries of a
    // co_await expression twice when they hold strings.
    QFuture<std::variant<QString, LmuParseResult>> parsing = runOffThread(std::move(work));
    std::variant<QString, LmuParseResult> outcome = co_await parsing;
    // The controller may have been destroyed while parsing ran; nothing below may touch members
    // unless it still exists.
    throwIfDestroyed(self);
    if (const auto* readFailure = std::get_if<QString>(&outcome)) {
        log(QStringLiteral("read failed: %1").arg(*readFailure));
        co_return skip(SkipReason::unreadable);
    }
    LmuParseResult& parsed = std::get<LmuParseResult>(outcome);
    if (const auto* parseError = std::get_if<LmuParseError>(&parsed)) {
        log(QStringLiteral("parse error on %1: %2").arg(redactPath(file), parseError->message));
        // A string comparison against the parser's own constant turns a driver missing from the
        // race into driverNameMismatch, with no detail, rather than parseError.
        if (parseError->message == QLatin1String(LmuResultParser::driverNotInRaceMessage))
            co_return skip(SkipReason::driverNameMismatch);
        co_return skip(SkipReason::parseError, parseError->message);
    }
    auto& success = std::get<LmuParseSuccess>(parsed);
    // Only multiplayer races are uploaded. The log prints "null" when the file names no setting.
    if (!success.isMultiplayer()) {
        log(QStringLiteral("skipping non-multiplayer (setting=%1): %2")
                .arg(success.setting.value_or(QStringLiteral("null")), redactPath(file)));
        co_return skip(SkipReason::nonMultiplayer);
    }
    // Test and insert with no wait between them: two paths never both upload one GUID.
    const qsizetype before = m_seenGuids.size();
    m_seenGuids.insert(success.row.lmuResultGuid);
    // When insert leaves the size unchanged, the GUID was already there, from an earlier file, the
    // persisted store, or another path. On success the GUID stays in the set, and failure paths
    // below remove it so that a later scan retries.
    if (m_seenGuids.size() == before)
        co_return skip(SkipReason::alreadySynced);
    co_return Validation{std::move(success.row), std::nullopt};
}

QCoro::Task<> SyncController::loadPersistedDedup() {
    // Loads the persisted GUIDs from the store.
    const QSet<QString> guids = co_await m_syncedGuids->load();
    // unite keeps the GUIDs already seen during this run. Until this load runs, races synced in
    // earlier runs pass the dedup test.
    m_seenGuids.unite(guids);
}

QCoro::Task<> SyncController::clearSeenGuids() {
    // Both in-memory sets are emptied before the await, so a file validated meanwhile is not
    // treated as already seen.
    m_seenGuids.clear();
    m_seenPaths.clear();
    co_await m_syncedGuids->clear();
}

// ------------------------------------------------------------ batch upload

bool SyncController::_isFreshBackfillRow(const LmuJournalRow& row) const {
    // Age is now minus the session date in microseconds. A race 3 hours old gives 10.8e9 < 86.4e9
    // and is fresh; a session date in the future gives a negative age and is fresh too.
    const qint64 age = m_clock->now().microsecondsSinceEpoch() - row.sessionDate.microsecondsSinceEpoch();
    return age < kMicrosPerDay;
}

QString SyncController::nowUtcText() const {
    // The current time as a UTC session date string, written as seen_at into queued bodies.
    return m_clock->now().toUtc().toSessionDateString();
}

SyncController::SessionKey SyncController::currentSession() const {
    // Without a generation getter the generation is always 0, so only a change of user ends the
    // session.
    return SessionKey{m_currentUserId(), m_sessionGeneration ? m_sessionGeneration() : 0};
}

bool SyncController::stillIn(const SessionKey& session) const {
    // A key with no user never counts as current, even when the current user is absent as well.
    return session.user.has_value() && currentSession() == session;
}

void SyncController::countQueued() {
    // Counted for a running flush too, which sets the depth when it ends.
    if (m_flushing)
        ++m_queuedDuringFlush;
    // An unknown depth (empty optional) stays unknown; only a known depth is counted up.
    if (m_knownQueueDepth)
        ++*m_knownQueueDepth;
}

QCoro::Task<SyncOutcome> SyncController::_queueOrForget(LmuJournalRow row, Json body) {
    // Other exceptions from enqueue are not caught and reach the caller.
    QPointer<SyncController> self(this);
    std::optional<QString> failure;
    try {
        co_await m_queue->enqueue(row.lmuResultGuid, std::move(body));
    } catch (const FileError& error) {
        failure = error.message();
    } catch (const StateError& error) {
        failure = error.message();
    }
    throwIfDestroyed(self);
    if (failure) {
        // The row is neither on the server nor on disk, so its GUID is forgotten and the next scan
        // sees it as new. The outcome carries the error text as its detail.
        m_seenGuids.remove(row.lmuResultGuid);
        log(QStringLiteral("race neither uploaded nor queued (%1); a later scan offers it again")
                .arg(*failure));
        co_return SkippedOutcome{SkipReason::notStored, failure};
    }
    // Only a stored row counts toward the queue depth.
    countQueued();
    co_return QueuedOutcome{row.lmuResultGuid};
}

bool SyncController::isRefusedForItself(const SyncException& error) {
    // Returns true only for a 4xx status outside the list below. A missing status, a 5xx, or 429
    // gives false, while 400 or 422 gives true and the entry is set aside.
    const std::optional<int> status = error.status();
    if (!status || *status < 400 || *status > 499)
        return false;
    // About the session or access (401, 403), the address (404, 405), a proxy
    // (407), time (408) or a rate limit (429): the next flush may succeed.
    static constexpr int kPassing[] = {401, 403, 404, 405, 407, 408, 429};
    return std::find(std::begin(kPassing), std::end(kPassing), *status) == std::end(kPassing);
}

QCoro::Task<SyncController::BatchResult> SyncController::_uploadBatch(QList<UploadItem> items) {
    // The items are split by age. Fresh rows (under a day old) are sent with markSeen false, older
    // ones with markSeen true. With 2 fresh rows and 1 old row this makes two group requests, the
    // fresh one first.
    if (items.isEmpty())
        co_return BatchResult{};
    QList<UploadItem> fresh;
    QList<UploadItem> old;
    for (UploadItem& item : items)
        (_isFreshBackfillRow(item.row) ? fresh : old).append(std::move(item));
    BatchResult total;
    if (!fresh.isEmpty()) {
        const BatchResult result = co_await _uploadSubBatch(std::move(fresh), false);
        total.queued += result.queued;
        total.synced += result.synced;
        total.notStored += result.notStored;
        if (result.stopped) {
            // After a revocation the old group is not sent either.
            total.stopped = true;
            // Unsent means the fresh group's unsent GUIDs plus every GUID of the old group.
            total.unsent = result.unsent + guidsOf(old);
            co_return total;
        }
    }
    if (!old.isEmpty()) {
        const BatchResult result = co_await _uploadSubBatch(std::move(old), true);
        total.queued += result.queued;
        total.synced += result.synced;
        total.notStored += result.notStored;
        // The fresh group did not stop if this point is reached, so the old group's stop flag and
        // unsent list stand for the whole batch.
        total.stopped = result.stopped;
        total.unsent = result.unsent;
    }
    co_return total;
}

QCoro::Task<SyncController::BatchResult> SyncController::_uploadSubBatch(QList<UploadItem> items,
                                                                         bool markSeen) {
    if (items.isEmpty())
        co_return BatchResult{};
    QPointer<SyncController> self(this);
    // The session is captured before the request, so a session that ends while it is in flight is
    // caught below.
    const SessionKey session = currentSession();
    QList<LmuJournalRow> rows;
    rows.reserve(items.size());
    for (const UploadItem& item : items)
        rows.append(item.row);

    std::optional<QString> groupFailure;
    bool revoked = false;
    bool sessionChanged = false;
    try {
        // The whole group goes in one request.
        co_await m_syncClient->upsertJournalEntries(rows, markSeen);
    } catch (const SessionRevokedException&) {
        revoked = true;
    } catch (const SessionChangedException&) {
        sessionChanged = true;
    } catch (const SyncException& error) {
        groupFailure = error.message();
    }
    throwIfDestroyed(self);
    if (revoked) {
        // Revocation: nothing counts as synced or queued, and every GUID of the group is returned
        // as unsent.
        m_onServerRevoked();
        co_return BatchResult{0, 0, true, guidsOf(items)};
    }
    // When the session ended, even a request that succeeded has its GUIDs neither stored nor
    // reported.
    if (sessionChanged || !stillIn(session)) {
        logSessionEnded(QStringLiteral("upload of %1 row(s)").arg(items.size()));
        co_return BatchResult{0, 0, true, guidsOf(items)};
    }
    if (!groupFailure) {
        // Every GUID is on disk before any of the rows is reported as synced.
        co_await m_syncedGuids->addAll(guidsOf(items));
        throwIfDestroyed(self);
        for (const UploadItem& item : items)
            m_onActivity(syncedOutcomeOf(item.row), baseName(item.file));
        // All rows of the group count as synced; none were queued.
        co_return BatchResult{0, qint64(items.size())};
    }

    // After a group failure each row is sent alone, so one bad row does not take the others with
    // it, and only the rows that fail again are queued.
    log(QStringLiteral("batch upsert failed (%1 rows), falling back to per-row: %2")
            .arg(QString::number(items.size()), *groupFailure));
    BatchResult result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const UploadItem& item = items[i];
        std::optional<QString> failure;
        // The flags are reset for each row; they carry the group attempt's values otherwise.
        revoked = false;
        sessionChanged = false;
        try {
            co_await m_syncClient->upsertJournalEntry(item.row, markSeen);
        } catch (const SessionRevokedException&) {
            revoked = true;
        } catch (const SessionChangedException&) {
            sessionChanged = true;
        } catch (const SyncException& error) {
            failure = error.message();
        }
        throwIfDestroyed(self);
        if (revoked) {
            m_onServerRevoked();
            result.stopped = true;
            // The unsent list starts at i, which includes the current row, since it was not
            // uploaded.
            result.unsent = guidsOf(items, i);
            co_return result;
        }
        if (sessionChanged || !stillIn(session)) {
            logSessionEnded(QStringLiteral("upload of %1 row(s)").arg(items.size() - i));
            result.stopped = true;
            result.unsent = guidsOf(items, i);
            co_return result;
        }
        if (!failure) {
            // As with a group, the GUID is on disk before the row is reported.
            co_await m_syncedGuids->add(item.row.lmuResultGuid);
            throwIfDestroyed(self);
            ++result.synced;
            m_onActivity(syncedOutcomeOf(item.row), baseName(item.file));
            continue;
        }
        log(QStringLiteral("per-row fallback upload failed (queuing): %1").arg(*failure));
        Json body = item.row.toInsertJson();
        // seen_at in the queued body carries markSeen across to the flush, which reads it back
        // from a non-null seen_at.
        if (markSeen)
            body["seen_at"] = jsonUtf8(nowUtcText());
        const SyncOutcome outcome = co_await _queueOrForget(item.row, std::move(body));
        throwIfDestroyed(self);
        m_onActivity(outcome, baseName(item.file));
        // The outcome's type picks the counter: a stored row adds to queued, a row neither
        // uploaded nor stored adds to notStored.
        ++(std::holds_alternative<QueuedOutcome>(outcome) ? result.queued : result.notStored);
    }
    co_return result;
}

// ------------------------------------------------------------- queue flush

QCoro::Task<qint64> SyncController::flushQueue() {
    const SessionKey session = currentSession();
    // A flush still waiting for a session that has ended does not hold back
    // the current session's.
    if (m_knownQueueDepth == 0 || (m_flushing && m_flushSession == session))
        co_return 0;
    const AuthState state = m_currentAuthState();
    if (!isUsable(state)) {
        log(QStringLiteral("flushQueue refused \u2014 auth state %1").arg(toString(state)));
        co_return 0;
    }
    // The user comes from the captured key, so the ownership test below compares against the
    // session the flush started in.
    const std::optional<QString> userId = session.user;
    if (!userId)
        co_return 0;

    QPointer<SyncController> self(this);
    // Each flush takes a new run number. endRun clears m_flushing only if no later flush has
    // started: when run 3 outlives its session and run 4 starts, run 3 ending sees m_flushRun = 4
    // and leaves the flag set.
    const quint64 run = ++m_flushRun;
    m_flushing = true;
    m_flushSession = session;
    // countQueued adds to this counter while the flag is set, so rows queued during the listing
    // and uploads are not lost from the depth.
    m_queuedDuringFlush = 0;
    const auto endRun = [this, run] {
        if (m_flushRun == run)
            m_flushing = false;
    };
    qint64 flushed = 0;
    try {
        QList<QueuedPayload> listed;
        try {
            listed = co_await m_queue->pending();
        } catch (const FileError& error) {
            // The entries are still there: the depth stays as it was known, and
            // the failure goes to the caller; logged once until a listing works.
            if (self && !m_queueListingFailed)
                log(QStringLiteral("queue flush: %1; the queued races are kept").arg(error.message()));
            if (self)
                m_queueListingFailed = true;
            throw;
        }
        throwIfDestroyed(self);
        // A listing that works resets the flag, so the next listing failure is logged again.
        m_queueListingFailed = false;
        const QList<QueuedPayload> entries = std::move(listed);
        // The session ended while the queue was being listed: the depth is left alone and nothing
        // is sent.
        if (!stillIn(session)) {
            endRun();
            co_return 0;
        }
        if (entries.isEmpty()) {
            // An empty listing leaves only the rows queued while it ran.
            m_knownQueueDepth = m_queuedDuringFlush;
            endRun();
            co_return 0;
        }
        // The user is compared as UTF-8 bytes with the payload's user_id string.
        const std::string currentUser = jsonUtf8(*userId);
        bool sessionEnded = false;
        for (const QueuedPayload& entry : entries) {
            if (!stillIn(session)) {
                sessionEnded = true;
                break;
            }
            const auto owner = entry.payload.find("user_id");
            // A missing or non-string user_id, or another user's, is never uploaded in this
            // session; the entry is set aside with a ".mismatched" suffix.
            const bool ours = owner != entry.payload.end() && owner->is_string() &&
                              owner->get<std::string>() == currentUser;
            if (!ours) {
                // For the log, a missing owner shows as "null", a string as itself, and any other
                // JSON value as its dump.
                const QString ownerText = owner == entry.payload.end() ? QStringLiteral("null")
                                          : owner->is_string()
                                              ? QString::fromStdString(owner->get<std::string>())
                                              : QString::fromStdString(owner->dump());
                log(QStringLiteral(
                        "quarantining queue entry with mismatched user_id (payload=%1, current=%2): %3")
                        .arg(ownerText, *userId, redactPath(entry.file)));
                const auto failure = co_await m_queue->setAside(entry.file, QStringLiteral(".mismatched"));
                throwIfDestroyed(self);
                if (failure)
                    log(QStringLiteral("mismatch quarantine rename failed: %1").arg(*failure));
                continue;
            }
            const std::optional<LmuJournalRow> row = _rehydrate(entry.payload);
            // An entry that _rehydrate cannot rebuild is set aside with ".corrupt", and the flush
            // goes on to the next one.
            if (!row) {
                // Never upload a guessed row, and never let one entry block the rest.
                log(QStringLiteral("setting aside queue entry that cannot be rebuilt into a row: %1")
                        .arg(redactPath(entry.file)));
                const auto failure = co_await m_queue->setAside(entry.file, QStringLiteral(".corrupt"));
                throwIfDestroyed(self);
                if (failure)
                    log(QStringLiteral("corrupt queue entry rename failed: %1").arg(*failure));
                continue;
            }
            const auto seenAt = entry.payload.find("seen_at");
            // A queued body marks the row seen only when seen_at is present and not null.
            const bool markSeen = seenAt != entry.payload.end() && !seenAt->is_null();
            // The exception is copied so its status can be tested after the catch.
            std::optional<SyncException> failure;
            bool revoked = false;
            try {
                co_await m_syncClient->upsertJournalEntry(*row, markSeen);
            } catch (const SessionRevokedException&) {
                revoked = true;
            } catch (const SessionChangedException&) {
                sessionEnded = true;
            } catch (const SyncException& error) {
                failure = error;
            }
            throwIfDestroyed(self);
            if (revoked) {
                // After a revocation the flush stops, and this entry and the ones after it stay
                // queued.
                m_onServerRevoked();
                break;
            }
            if (sessionEnded || !stillIn(session)) {
                sessionEnded = true;
                break;
            }
            if (failure && isRefusedForItself(*failure)) {
                // Retrying cannot help this one, and it must not hold back the entries behind it.
                log(QStringLiteral("setting aside queue entry that the backend refused (%1): %2")
                        .arg(failure->message(), redactPath(entry.file)));
                const auto renameFailure =
                    co_await m_queue->setAside(entry.file, QStringLiteral(".rejected"));
                throwIfDestroyed(self);
                if (renameFailure)
                    log(QStringLiteral("rejected queue entry rename failed: %1").arg(*renameFailure));
                continue;
            }
            // Any other failure, such as no status, a 5xx or a status in the passing list, stops
            // the flush. This entry and the ones after it keep their order for the next flush.
            if (failure) {
                log(QStringLiteral("queue retry failed for %1: %2")
                        .arg(redactPath(entry.file), failure->message()));
                break;
            }
            // The GUID is recorded before the entry leaves the queue.
            co_await m_syncedGuids->add(row->lmuResultGuid);
            throwIfDestroyed(self);
            co_await m_queue->ack(entry);
            throwIfDestroyed(self);
            ++flushed;
            // This callback is optional and is checked before each call.
            if (m_onQueuedUploaded)
                m_onQueuedUploaded(row->lmuResultGuid, syncedOutcomeOf(*row));
        }
        if (sessionEnded) {
            // The queue now belongs to the next session; its depth is not ours to set.
            logSessionEnded(QStringLiteral("queue flush"));
            endRun();
            co_return flushed;
        }
        // Rows queued while this flush ran are on disk too: the depth never hides them.
        m_knownQueueDepth = qint64(entries.size()) - flushed + m_queuedDuringFlush;

        // The aggregates are recomputed only when something was flushed, using the handle the
        // backend holds. The request goes out only while the session is still current, and its
        // failures are logged without failing the flush.
        if (flushed > 0) {
            log(QStringLiteral("flushed %1 queued result(s)").arg(flushed));
            try {
                const std::optional<QString> handle = co_await m_syncClient->fetchLmuLinkedAccountHandle();
                throwIfDestroyed(self);
                if (handle && stillIn(session))
                    co_await m_syncClient->recomputeLmuAggregates(*handle);
            } catch (const SyncException& error) {
                log(QStringLiteral("post-flush aggregate recompute skipped: %1").arg(error.message()));
            } catch (const JsonReadError& error) {
                // A handle answer that is not JSON: the recompute is best effort, and the
                // rows are already uploaded, so it must not fail the flush.
                log(QStringLiteral("post-flush aggregate recompute skipped: %1")
                        .arg(QString::fromUtf8(error.what())));
            }
            throwIfDestroyed(self);
        }
    } catch (...) {
        // Any exception, including the rethrown listing failure, ends this run while the
        // controller exists, then reaches the caller.
        if (self)
            endRun();
        throw;
    }
    endRun();
    co_return flushed;
}

// ------------------------------------------------------------ backfill scan

std::optional<QStringList> SyncController::listRaceResultFiles(const QString& directory, qsizetype* found,
                                                               QString* errorOut) {
    // Lists one directory without recursing: regular files that are not links and whose names end
    // in "r1.xml" in any case, newest first, at most kScanCap of them. `found` receives the count
    // before the cap. Returns nullopt with the error text when iteration fails.
    struct Candidate {
        QString path;
        std::optional<std::filesystem::file_time_type> modified;
    };
    std::vector<Candidate> candidates;
    std::error_code error;
    std::filesystem::directory_iterator it(toNativePath(directory), error);
    // An iteration error at any point ends the loop and fails the whole listing, dropping the
    // paths already collected.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        std::error_code statusError;
        // Not recursive, and links are not followed.
        if (entry.is_symlink(statusError) || !entry.is_regular_file(statusError))
            continue;
        const QString path = fromNativePath(entry.path());
        // Lowercasing lets "Race_R1.XML" match. Any name ending in those six characters matches.
        if (!path.toLower().endsWith(QLatin1String("r1.xml")))
            continue;
#ifndef Q_OS_WIN
        // A name that is not valid UTF-8 cannot be opened again through its decoded form: it
        // stays listed (and is skipped as unreadable), and the log says why once per listing.
        if (toNativePath(path) != entry.path())
            log(QStringLiteral("cannot read %1: its name is not valid UTF-8; rename it to read it")
                    .arg(redactPath(path)));
#endif
        std::error_code timeError;
        const auto modified = entry.last_write_time(timeError);
        // A file whose modification time cannot be read keeps no time.
        candidates.push_back({path, timeError ? std::nullopt : std::make_optional(modified)});
    }
    if (error) {
        if (errorOut)
            *errorOut = errorText(error);
        return std::nullopt;
    }
    // Newest first; a file whose time cannot be read sorts after the others.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // When either time is missing, a sorts first only if it alone has a time. Two missing
        // times compare equal, and the stable sort keeps them in directory order.
        if (!a.modified || !b.modified)
            return a.modified.has_value() && !b.modified.has_value();
        return *a.modified > *b.modified;
    });
    if (found)
        *found = qsizetype(candidates.size());
    QStringList files;
    // `found` reports the full count, while only the newest kScanCap paths are returned.
    const size_t kept = std::min(candidates.size(), size_t(kScanCap));
    files.reserve(qsizetype(kept));
    for (size_t i = 0; i < kept; ++i)
        files.append(candidates[i].path);
    return files;
}

QCoro::Task<ScanReport> SyncController::backfillDirectory(QString directory) {
    // The counters are captured by reference in finalize, so each early return reports whatever
    // has been counted so far.
    QMap<SkipReason, qint64> skipCounts;
    qint64 totalFiles = 0;
    qint64 synced = 0;
    qint64 queued = 0;
    auto finalize = [&] {
        ScanReport report;
        // The clock's microseconds divided by 1000 give the milliseconds QDateTime takes.
        report.finishedAt = QDateTime::fromMSecsSinceEpoch(m_clock->now().microsecondsSinceEpoch() / 1000);
        report.totalFiles = totalFiles;
        report.synced = synced;
        report.queued = queued;
        report.skipCounts = skipCounts;
        return report;
    };

    // Not a directory: an empty report, without a log line.
    if (!QFileInfo(directory).isDir())
        co_return finalize();
    const AuthState state = m_currentAuthState();
    if (!isUsable(state)) {
        log(QStringLiteral("backfill refused \u2014 auth state %1").arg(toString(state)));
        co_return finalize();
    }
    if (!m_currentUserId()) {
        log(QStringLiteral("backfill put off \u2014 no confirmed session yet"));
        co_return finalize();
    }
    QPointer<SyncController> self(this);
    // The scan belongs to this session; it stops as soon as the session ends.
    const SessionKey session = currentSession();
    // The driver name is upserted as the linked handle before the scan. A failure is only logged,
    // and the scan goes on.
    const std::optional<QString> handle = m_currentDriverName();
    if (handle && !handle->isEmpty()) {
        try {
            co_await m_syncClient->upsertLinkedAccountHandle(*handle);
        } catch (const SyncException& error) {
            log(QStringLiteral("pre-backfill handle upsert failed: %1").arg(error.message()));
        }
        throwIfDestroyed(self);
        if (!stillIn(session)) {
            logSessionEnded(QStringLiteral("backfill"));
            co_return finalize();
        }
    }

    qsizetype found = 0;
    QString enumerateError;
    const std::optional<QStringList> files = listRaceResultFiles(directory, &found, &enumerateError);
    if (!files) {
        log(QStringLiteral("backfill enumerate failed: %1").arg(enumerateError));
        co_return finalize();
    }
    // The log reports the cap only when more files were found than the cap keeps.
    if (found > kScanCap)
        log(QStringLiteral("backfill capped: %1 files found, keeping newest %2 \u2014 rest skipped")
                .arg(QString::number(found), QString::number(kScanCap)));
    totalFiles = files->size();
    log(QStringLiteral("backfill scanning %1 xml file(s) in %2")
            .arg(QString::number(totalFiles), redactPath(directory)));
    // Progress starts at 0 of the total before the first file.
    m_onProgress(0, totalFiles);

    QList<UploadItem> uploads;
    qint64 index = 0;
    for (const QString& file : *files) {
        // One file at a time, with the event loop running in between: the window
        // repaints, the tray answers, live files and timers are served during a scan.
        EventLoopTurn turn(this);
        co_await turn;
        throwIfDestroyed(self);
        // The session is checked again after each yield, since it can end while the loop runs.
        if (!stillIn(session)) {
            logSessionEnded(QStringLiteral("backfill"));
            co_return finalize();
        }
        ++index;
        // The size comparison tells whether this path is new to the controller. Skips are reported
        // as activity only the first time a path is seen, and not for alreadySynced, authNotReady
        // or noPlayerName, while skipCounts counts every one.
        const qsizetype pathsBefore = m_seenPaths.size();
        m_seenPaths.insert(file);
        const bool newPath = m_seenPaths.size() != pathsBefore;
        Validation validation = co_await _parseAndValidate(file);
        if (validation.skip) {
            const SkipReason reason = validation.skip->reason;
            ++skipCounts[reason];
            if (newPath && reason != SkipReason::alreadySynced && reason != SkipReason::authNotReady &&
                reason != SkipReason::noPlayerName)
                m_onActivity(*validation.skip, baseName(file));
        } else if (validation.row) {
            // Valid rows are collected; uploading starts only after every file has been validated.
            uploads.append(UploadItem{file, std::move(*validation.row)});
        }
        m_onProgress(index, totalFiles);
    }

    if (!uploads.isEmpty()) {
        bool stopped = false;
        // Rows go up in groups of kUploadGroupSize, and mid() gives a shorter last group.
        for (qsizetype start = 0; start < uploads.size(); start += kUploadGroupSize) {
            const BatchResult result = co_await _uploadBatch(uploads.mid(start, kUploadGroupSize));
            throwIfDestroyed(self);
            synced += result.synced;
            queued += result.queued;
            if (result.notStored > 0)
                skipCounts[SkipReason::notStored] += result.notStored;
            if (result.stopped) {
                // Revoked or ended: no further group is sent. While the session lives on
                // (a revocation not yet confirmed), the rows not sent are forgotten, so
                // that a later scan offers them again.
                stopped = true;
                // Unsent means this group's unsent GUIDs plus all of the later groups'. When no
                // group follows, the second part is empty.
                QStringList unsent = result.unsent + guidsOf(uploads, start + kUploadGroupSize);
                if (stillIn(session))
                    for (const QString& guid : std::as_const(unsent))
                        m_seenGuids.remove(guid);
                log(QStringLiteral("backfill stopped early: %1 race(s) left for a later scan")
                        .arg(unsent.size()));
                break;
            }
        }
        const std::optional<QString> name = m_currentDriverName();
        // The aggregates are recomputed with the driver name only when at least one row synced, no
        // group stopped, and the session is still current.
        if (synced > 0 && name && !stopped && stillIn(session)) {
            try {
                co_await m_syncClient->recomputeLmuAggregates(*name);
            } catch (const SyncException& error) {
                log(QStringLiteral("post-backfill aggregate recompute skipped: %1").arg(error.message()));
            }
            throwIfDestroyed(self);
        }
        qint64 skipped = 0;
        // The skipped total includes the rows counted as notStored during upload.
        for (qint64 count : skipCounts)
            skipped += count;
        log(QStringLiteral("backfill done \u2014 %1 multiplayer race(s) synced, %2 queued, %3 skipped")
                .arg(QString::number(synced), QString::number(queued), QString::number(skipped)));
    } else {
        log(QStringLiteral("backfill done \u2014 nothing to upload"));
    }
    co_return finalize();
}

// ---------------------------------------------------------------- live path

void SyncController::attach(ResultsWatcher& watcher) {
    // Any earlier subscription is dropped, so only the latest watcher feeds the controller. Each
    // event starts its own detached task; events may overlap, and the GUID dedup keeps them from
    // uploading one race twice.
    if (m_fileSubscription)
        disconnect(m_fileSubscription);
    m_fileSubscription =
        connect(&watcher, &ResultsWatcher::events, this, [this](const LmuResultFileEvent& event) {
            runDetached(_onFile(event), QStringLiteral("live processing of %1").arg(redactPath(event.file)),
                        lcSync, this);
        });
}

QCoro::Task<> SyncController::stop() {
    // Only the watcher subscription is cut; tasks already running are left to finish.
    if (m_fileSubscription) {
        disconnect(m_fileSubscription);
        m_fileSubscription = {};
    }
    co_return;
}

QCoro::Task<> SyncController::_onFile(LmuResultFileEvent event) {
    QPointer<SyncController> self(this);
    const SyncOutcome outcome = co_await _processXmlFile(event.file);
    // The outcome is reported only while the controller exists.
    if (self)
        m_onActivity(outcome, baseName(event.file));
}

QCoro::Task<SyncOutcome> SyncController::_processXmlFile(QString file) {
    QPointer<SyncController> self(this);
    Validation validation = co_await _parseAndValidate(file);
    throwIfDestroyed(self);
    if (!validation.row)
        co_return validation.skip.value_or(SkippedOutcome{SkipReason::parseError, std::nullopt});
    const LmuJournalRow& row = *validation.row;
    const SessionKey session = currentSession();

    std::optional<QString> failure;
    bool uploaded = false;
    try {
        // Live rows are sent with markSeen false.
        co_await m_syncClient->upsertJournalEntry(row, false);
        uploaded = true;
    } catch (const SessionRevokedException&) {
        // Not queued: forgotten, so that it uploads once the session is usable
        // again (a refresh that succeeds) instead of counting as done.
        m_seenGuids.remove(row.lmuResultGuid);
        m_onServerRevoked();
        co_return SkippedOutcome{SkipReason::authNotReady, std::nullopt};
    } catch (const SessionChangedException&) {
    } catch (const SyncException& error) {
        failure = error.message();
    }
    throwIfDestroyed(self);
    // That combination, or a session that changed during the request, drops the result without
    // recording or queuing it.
    if ((!uploaded && !failure) || !stillIn(session)) {
        logSessionEnded(QStringLiteral("live upload of %1").arg(redactPath(file)));
        co_return kSessionEnded;
    }
    if (uploaded) {
        // After a success the GUID is recorded, then the queue is flushed, since the backend just
        // answered. Only FileError from the flush is swallowed; any other exception reaches the
        // caller.
        co_await m_syncedGuids->add(row.lmuResultGuid);
        throwIfDestroyed(self);
        try {
            co_await flushQueue();
        } catch (const FileError&) {
            // Logged by the flush; the race itself is uploaded.
        }
        throwIfDestroyed(self);
        // The queue-changed callback is awaited before the synced outcome is returned.
        co_await m_onQueueChanged();
        co_return syncedOutcomeOf(row);
    }
    log(QStringLiteral("%1 upload failed (queuing): %2").arg(QStringLiteral("live"), *failure));
    // The queued body has no seen_at, so a later flush uploads it with markSeen false, as here.
    // The GUID stays in m_seenGuids once the row is queued.
    co_return co_await _queueOrForget(row, row.toInsertJson());
}

} // namespace kn
