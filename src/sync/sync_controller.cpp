#include "sync/sync_controller.h"

#include "parser/result_file_reader.h"
#include "platform/clock.h"
#include "sync/offline_queue.h"
#include "sync/queue_rehydrate.h"
#include "sync/supabase_sync_client.h"
#include "sync/sync_exception.h"
#include "sync/synced_guids_store.h"
#include "util/log_redaction.h"
#include "util/logging.h"
#include "util/run_detached.h"
#include "watcher/results_watcher.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>

namespace kn {

namespace {

constexpr qint64 kMicrosPerDay = 86'400LL * 1'000'000LL;

void log(const QString& line) {
    logLine(lcSync, line);
}

std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString errorText(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message().c_str());
}

QString baseName(const QString& file) {
    return QFileInfo(file).fileName();
}

SyncController::Validation skip(SkipReason reason, std::optional<QString> detail = std::nullopt) {
    return {std::nullopt, SkippedOutcome{reason, std::move(detail)}};
}

SyncedOutcome syncedOutcomeOf(const LmuJournalRow& row) {
    return SyncedOutcome{row.trackName, row.finishPosition};
}

} // namespace

SyncController::SyncController(AuthStateGetter currentAuthState, TextGetter currentDriverName,
                               TextGetter currentUserId, QObject* parent)
    : QObject(parent), m_currentAuthState(std::move(currentAuthState)),
      m_currentDriverName(std::move(currentDriverName)), m_currentUserId(std::move(currentUserId)) {}

SyncController::SyncController(AuthStateGetter currentAuthState, TextGetter currentDriverName,
                               TextGetter currentUserId, ActivityCallback onActivity,
                               QueueChangedCallback onQueueChanged, ProgressCallback onProgress,
                               RevokedCallback onServerRevoked, OfflineQueue& queue,
                               SupabaseSyncClient& syncClient, SyncedGuidsStore& syncedGuids,
                               const Clock& clock, QObject* parent)
    : SyncController(std::move(currentAuthState), std::move(currentDriverName), std::move(currentUserId),
                     parent) {
    m_onActivity = std::move(onActivity);
    m_onQueueChanged = std::move(onQueueChanged);
    m_onProgress = std::move(onProgress);
    m_onServerRevoked = std::move(onServerRevoked);
    m_queue = &queue;
    m_syncClient = &syncClient;
    m_syncedGuids = &syncedGuids;
    m_clock = &clock;
}

std::unique_ptr<SyncController> SyncController::forValidationOnly(AuthStateGetter currentAuthState,
                                                                  TextGetter currentDriverName,
                                                                  TextGetter currentUserId) {
    return std::unique_ptr<SyncController>(new SyncController(
        std::move(currentAuthState), std::move(currentDriverName), std::move(currentUserId), nullptr));
}

// ---------------------------------------------------------------- validation

QCoro::Task<SyncController::Validation> SyncController::_parseAndValidate(QString file) {
    const AuthState state = m_currentAuthState();
    if (!isUsable(state)) {
        log(QStringLiteral("skipping %1 \u2014 auth state %2").arg(redactPath(file), toString(state)));
        co_return skip(SkipReason::authNotReady);
    }
    const std::optional<QString> userId = m_currentUserId();
    if (!userId)
        co_return skip(SkipReason::authNotReady);
    const std::optional<QString> driverName = m_currentDriverName();
    if (!driverName)
        co_return skip(SkipReason::noPlayerName);

    std::error_code error;
    const std::filesystem::path nativePath = fsPath(file);
    const auto status = std::filesystem::status(nativePath, error);
    std::uintmax_t size = 0;
    if (!error && std::filesystem::is_regular_file(status))
        size = std::filesystem::file_size(nativePath, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        const QString reason = error                                   ? errorText(error)
                               : std::filesystem::is_directory(status) ? QStringLiteral("is a directory")
                                                                       : QStringLiteral("not a regular file");
        log(QStringLiteral("stat failed on %1: %2").arg(redactPath(file), reason));
        co_return skip(SkipReason::unreadable);
    }
    if (size > std::uintmax_t(kMaxFileBytes)) {
        log(QStringLiteral("skipping %1 \u2014 %2 bytes exceeds %3 cap")
                .arg(redactPath(file))
                .arg(qulonglong(size))
                .arg(kMaxFileBytes));
        co_return skip(SkipReason::tooLarge);
    }

    ResultFileRead read = readResultFile(file);
    if (const auto* failure = std::get_if<ResultFileReadError>(&read)) {
        log(QStringLiteral("read failed: %1").arg(failure->message));
        co_return skip(SkipReason::unreadable);
    }
    LmuParseResult parsed =
        m_parser.parseUtf8(std::move(std::get<ResultFileText>(read).utf8), *driverName, *userId);
    if (const auto* parseError = std::get_if<LmuParseError>(&parsed)) {
        log(QStringLiteral("parse error on %1: %2").arg(redactPath(file), parseError->message));
        if (parseError->message == QLatin1String(LmuResultParser::driverNotInRaceMessage))
            co_return skip(SkipReason::driverNameMismatch);
        co_return skip(SkipReason::parseError, parseError->message);
    }
    auto& success = std::get<LmuParseSuccess>(parsed);
    if (!success.isMultiplayer()) {
        log(QStringLiteral("skipping non-multiplayer (setting=%1): %2")
                .arg(success.setting.value_or(QStringLiteral("null")), redactPath(file)));
        co_return skip(SkipReason::nonMultiplayer);
    }
    // Test and insert with no wait between them: two paths never both upload one GUID.
    const qsizetype before = m_seenGuids.size();
    m_seenGuids.insert(success.row.lmuResultGuid);
    if (m_seenGuids.size() == before)
        co_return skip(SkipReason::alreadySynced);
    co_return Validation{std::move(success.row), std::nullopt};
}

QCoro::Task<> SyncController::loadPersistedDedup() {
    const QSet<QString> guids = co_await m_syncedGuids->load();
    m_seenGuids.unite(guids);
}

QCoro::Task<> SyncController::clearSeenGuids() {
    m_seenGuids.clear();
    m_seenPaths.clear();
    co_await m_syncedGuids->clear();
}

// ------------------------------------------------------------ batch upload

bool SyncController::_isFreshBackfillRow(const LmuJournalRow& row) const {
    const qint64 age = m_clock->now().microsecondsSinceEpoch() - row.sessionDate.microsecondsSinceEpoch();
    return age < kMicrosPerDay;
}

QString SyncController::nowUtcText() const {
    return m_clock->now().toUtc().toSessionDateString();
}

void SyncController::countQueued() {
    if (m_knownQueueDepth)
        ++*m_knownQueueDepth;
}

QCoro::Task<SyncController::BatchResult> SyncController::_uploadBatch(QList<UploadItem> items) {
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
    }
    if (!old.isEmpty()) {
        const BatchResult result = co_await _uploadSubBatch(std::move(old), true);
        total.queued += result.queued;
        total.synced += result.synced;
    }
    co_return total;
}

QCoro::Task<SyncController::BatchResult> SyncController::_uploadSubBatch(QList<UploadItem> items,
                                                                         bool markSeen) {
    if (items.isEmpty())
        co_return BatchResult{};
    QList<LmuJournalRow> rows;
    rows.reserve(items.size());
    for (const UploadItem& item : items)
        rows.append(item.row);

    std::optional<QString> groupFailure;
    try {
        co_await m_syncClient->upsertJournalEntries(rows, markSeen);
    } catch (const SessionRevokedException&) {
        m_onServerRevoked();
        co_return BatchResult{};
    } catch (const SyncException& error) {
        groupFailure = error.message();
    }
    if (!groupFailure) {
        // Every GUID is on disk before any of the rows is reported as synced.
        QStringList guids;
        guids.reserve(items.size());
        for (const UploadItem& item : items)
            guids.append(item.row.lmuResultGuid);
        co_await m_syncedGuids->addAll(std::move(guids));
        for (const UploadItem& item : items)
            m_onActivity(syncedOutcomeOf(item.row), baseName(item.file));
        co_return BatchResult{0, qint64(items.size())};
    }

    log(QStringLiteral("batch upsert failed (%1 rows), falling back to per-row: %2")
            .arg(items.size())
            .arg(*groupFailure));
    BatchResult result;
    for (const UploadItem& item : items) {
        std::optional<QString> failure;
        try {
            co_await m_syncClient->upsertJournalEntry(item.row, markSeen);
        } catch (const SessionRevokedException&) {
            m_onServerRevoked();
            co_return result;
        } catch (const SyncException& error) {
            failure = error.message();
        }
        if (!failure) {
            co_await m_syncedGuids->add(item.row.lmuResultGuid);
            ++result.synced;
            m_onActivity(syncedOutcomeOf(item.row), baseName(item.file));
            continue;
        }
        log(QStringLiteral("per-row fallback upload failed (queuing): %1").arg(*failure));
        Json body = item.row.toInsertJson();
        if (markSeen)
            body["seen_at"] = jsonUtf8(nowUtcText());
        co_await m_queue->enqueue(item.row.lmuResultGuid, body);
        countQueued();
        m_onActivity(QueuedOutcome{}, baseName(item.file));
        ++result.queued;
    }
    co_return result;
}

// ------------------------------------------------------------- queue flush

QCoro::Task<qint64> SyncController::flushQueue() {
    if (m_knownQueueDepth == 0 || m_flushing)
        co_return 0;
    const AuthState state = m_currentAuthState();
    if (!isUsable(state)) {
        log(QStringLiteral("flushQueue refused \u2014 auth state %1").arg(toString(state)));
        co_return 0;
    }
    const std::optional<QString> userId = m_currentUserId();
    if (!userId)
        co_return 0;

    m_flushing = true;
    qint64 flushed = 0;
    try {
        const QList<QueuedPayload> entries = co_await m_queue->pending();
        if (entries.isEmpty()) {
            m_knownQueueDepth = 0;
            m_flushing = false;
            co_return 0;
        }
        const std::string currentUser = jsonUtf8(*userId);
        for (const QueuedPayload& entry : entries) {
            const auto owner = entry.payload.find("user_id");
            const bool ours = owner != entry.payload.end() && owner->is_string() &&
                              owner->get<std::string>() == currentUser;
            if (!ours) {
                const QString ownerText = owner == entry.payload.end() ? QStringLiteral("null")
                                          : owner->is_string()
                                              ? QString::fromStdString(owner->get<std::string>())
                                              : QString::fromStdString(owner->dump());
                log(QStringLiteral(
                        "quarantining queue entry with mismatched user_id (payload=%1, current=%2): %3")
                        .arg(ownerText, *userId, redactPath(entry.file)));
                if (const auto failure = co_await m_queue->setAside(entry, QStringLiteral(".mismatched")))
                    log(QStringLiteral("mismatch quarantine rename failed: %1").arg(*failure));
                continue;
            }
            const std::optional<LmuJournalRow> row = _rehydrate(entry.payload);
            if (!row) {
                // Never upload a guessed row, and never let one entry block the rest.
                log(QStringLiteral("setting aside queue entry that cannot be rebuilt into a row: %1")
                        .arg(redactPath(entry.file)));
                if (const auto failure = co_await m_queue->setAside(entry, QStringLiteral(".corrupt")))
                    log(QStringLiteral("corrupt queue entry rename failed: %1").arg(*failure));
                continue;
            }
            const auto seenAt = entry.payload.find("seen_at");
            const bool markSeen = seenAt != entry.payload.end() && !seenAt->is_null();
            std::optional<QString> failure;
            bool revoked = false;
            try {
                co_await m_syncClient->upsertJournalEntry(*row, markSeen);
            } catch (const SessionRevokedException&) {
                revoked = true;
            } catch (const SyncException& error) {
                failure = error.message();
            }
            if (revoked) {
                m_onServerRevoked();
                break;
            }
            if (failure) {
                log(QStringLiteral("queue retry failed for %1: %2").arg(redactPath(entry.file), *failure));
                break;
            }
            co_await m_syncedGuids->add(row->lmuResultGuid);
            co_await m_queue->ack(entry);
            ++flushed;
        }
        m_knownQueueDepth = qint64(entries.size()) - flushed;

        if (flushed > 0) {
            log(QStringLiteral("flushed %1 queued result(s)").arg(flushed));
            try {
                const std::optional<QString> handle = co_await m_syncClient->fetchLmuLinkedAccountHandle();
                if (handle)
                    co_await m_syncClient->recomputeLmuAggregates(*handle);
            } catch (const SyncException& error) {
                log(QStringLiteral("post-flush aggregate recompute skipped: %1").arg(error.message()));
            } catch (const Json::exception& error) {
                // A handle answer that is not JSON: the recompute is best effort, and the
                // rows are already uploaded, so it must not fail the flush.
                log(QStringLiteral("post-flush aggregate recompute skipped: %1")
                        .arg(QString::fromUtf8(error.what())));
            }
        }
    } catch (...) {
        m_flushing = false;
        throw;
    }
    m_flushing = false;
    co_return flushed;
}

// ------------------------------------------------------------ backfill scan

std::optional<QStringList> SyncController::listRaceResultFiles(const QString& directory, qsizetype* found,
                                                               QString* errorOut) {
    struct Candidate {
        QString path;
        std::optional<std::filesystem::file_time_type> modified;
    };
    std::vector<Candidate> candidates;
    std::error_code error;
    std::filesystem::directory_iterator it(fsPath(directory), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        std::error_code statusError;
        // Not recursive, and links are not followed.
        if (entry.is_symlink(statusError) || !entry.is_regular_file(statusError))
            continue;
#ifdef Q_OS_WIN
        const QString path = QString::fromStdWString(entry.path().wstring());
#else
        const QString path = QFile::decodeName(QByteArray::fromStdString(entry.path().string()));
#endif
        if (!path.toLower().endsWith(QLatin1String("r1.xml")))
            continue;
        std::error_code timeError;
        const auto modified = entry.last_write_time(timeError);
        candidates.push_back({path, timeError ? std::nullopt : std::make_optional(modified)});
    }
    if (error) {
        if (errorOut)
            *errorOut = errorText(error);
        return std::nullopt;
    }
    // Newest first; a file whose time cannot be read sorts after the others.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (!a.modified || !b.modified)
            return a.modified.has_value() && !b.modified.has_value();
        return *a.modified > *b.modified;
    });
    if (found)
        *found = qsizetype(candidates.size());
    QStringList files;
    const size_t kept = std::min(candidates.size(), size_t(kScanCap));
    files.reserve(qsizetype(kept));
    for (size_t i = 0; i < kept; ++i)
        files.append(candidates[i].path);
    return files;
}

QCoro::Task<ScanReport> SyncController::backfillDirectory(QString directory) {
    QMap<SkipReason, qint64> skipCounts;
    qint64 totalFiles = 0;
    qint64 synced = 0;
    qint64 queued = 0;
    auto finalize = [&] {
        ScanReport report;
        report.finishedAt = QDateTime::fromMSecsSinceEpoch(m_clock->now().microsecondsSinceEpoch() / 1000);
        report.totalFiles = totalFiles;
        report.synced = synced;
        report.queued = queued;
        report.skipCounts = skipCounts;
        return report;
    };

    if (!QFileInfo(directory).isDir())
        co_return finalize();
    const AuthState state = m_currentAuthState();
    if (!isUsable(state)) {
        log(QStringLiteral("backfill refused \u2014 auth state %1").arg(toString(state)));
        co_return finalize();
    }
    const std::optional<QString> handle = m_currentDriverName();
    if (handle && !handle->isEmpty()) {
        try {
            co_await m_syncClient->upsertLinkedAccountHandle(*handle);
        } catch (const SyncException& error) {
            log(QStringLiteral("pre-backfill handle upsert failed: %1").arg(error.message()));
        }
    }

    qsizetype found = 0;
    QString enumerateError;
    const std::optional<QStringList> files = listRaceResultFiles(directory, &found, &enumerateError);
    if (!files) {
        log(QStringLiteral("backfill enumerate failed: %1").arg(enumerateError));
        co_return finalize();
    }
    if (found > kScanCap)
        log(QStringLiteral("backfill capped: %1 files found, keeping newest %2 \u2014 rest skipped")
                .arg(found)
                .arg(kScanCap));
    totalFiles = files->size();
    log(QStringLiteral("backfill scanning %1 xml file(s) in %2").arg(totalFiles).arg(redactPath(directory)));
    m_onProgress(0, totalFiles);

    QList<UploadItem> uploads;
    qint64 index = 0;
    for (const QString& file : *files) {
        ++index;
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
            uploads.append(UploadItem{file, std::move(*validation.row)});
        }
        m_onProgress(index, totalFiles);
    }

    if (!uploads.isEmpty()) {
        for (qsizetype start = 0; start < uploads.size(); start += kUploadGroupSize) {
            const BatchResult result = co_await _uploadBatch(uploads.mid(start, kUploadGroupSize));
            synced += result.synced;
            queued += result.queued;
        }
        const std::optional<QString> name = m_currentDriverName();
        if (synced > 0 && name) {
            try {
                co_await m_syncClient->recomputeLmuAggregates(*name);
            } catch (const SyncException& error) {
                log(QStringLiteral("post-backfill aggregate recompute skipped: %1").arg(error.message()));
            }
        }
        qint64 skipped = 0;
        for (qint64 count : skipCounts)
            skipped += count;
        log(QStringLiteral("backfill done \u2014 %1 multiplayer race(s) synced, %2 queued, %3 skipped")
                .arg(synced)
                .arg(queued)
                .arg(skipped));
    } else {
        log(QStringLiteral("backfill done \u2014 nothing to upload"));
    }
    co_return finalize();
}

// ---------------------------------------------------------------- live path

void SyncController::attach(ResultsWatcher& watcher) {
    if (m_fileSubscription)
        disconnect(m_fileSubscription);
    m_fileSubscription =
        connect(&watcher, &ResultsWatcher::events, this, [this](const LmuResultFileEvent& event) {
            runDetached(_onFile(event), QStringLiteral("live processing of %1").arg(redactPath(event.file)),
                        lcSync, this);
        });
}

QCoro::Task<> SyncController::stop() {
    if (m_fileSubscription) {
        disconnect(m_fileSubscription);
        m_fileSubscription = {};
    }
    co_return;
}

QCoro::Task<> SyncController::_onFile(LmuResultFileEvent event) {
    QPointer<SyncController> self(this);
    const SyncOutcome outcome = co_await _processXmlFile(event.file);
    if (self)
        m_onActivity(outcome, baseName(event.file));
}

QCoro::Task<SyncOutcome> SyncController::_processXmlFile(QString file) {
    Validation validation = co_await _parseAndValidate(file);
    if (!validation.row)
        co_return validation.skip.value_or(SkippedOutcome{SkipReason::parseError, std::nullopt});
    const LmuJournalRow& row = *validation.row;

    std::optional<QString> failure;
    try {
        co_await m_syncClient->upsertJournalEntry(row, false);
        co_await m_syncedGuids->add(row.lmuResultGuid);
        co_await flushQueue();
        co_await m_onQueueChanged();
        co_return syncedOutcomeOf(row);
    } catch (const SessionRevokedException&) {
        m_onServerRevoked();
        co_return SkippedOutcome{SkipReason::authNotReady, std::nullopt};
    } catch (const SyncException& error) {
        failure = error.message();
    }
    log(QStringLiteral("%1 upload failed (queuing): %2").arg(QStringLiteral("live"), *failure));
    co_await m_queue->enqueue(row.lmuResultGuid, row.toInsertJson());
    countQueued();
    co_return QueuedOutcome{};
}

} // namespace kn
