#pragma once

#include "dtos/lmu_journal_row.h"
#include "pairing/auth_state.h"
#include "parser/lmu_result_parser.h"
#include "sync/sync_outcome.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <optional>

namespace kn {

class Clock;
class OfflineQueue;
class ResultsWatcher;
class SupabaseSyncClient;
class SyncedGuidsStore;
class SyncException;
struct LmuResultFileEvent;
struct QueuedPayload;

// Turns result files into uploaded rows, queued rows or skips. It reaches the
// rest of the program only through the functions and callbacks it is built
// with, so it holds no reference to the orchestrator or the auth manager.
class SyncController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxFileBytes = 52'428'800;
    static constexpr qsizetype kScanCap = 5000;
    static constexpr qsizetype kUploadGroupSize = 50;

    using AuthStateGetter = std::function<AuthState()>;
    using TextGetter = std::function<std::optional<QString>()>;
    using ActivityCallback = std::function<void(const SyncOutcome& outcome, const QString& fileName)>;
    using QueueChangedCallback = std::function<QCoro::Task<>()>;
    using ProgressCallback = std::function<void(qint64 done, qint64 total)>;
    using RevokedCallback = std::function<void()>;
    // A queued row reached the backend on a retry: its result GUID and what it became.
    using QueuedUploadedCallback =
        std::function<void(const QString& resultGuid, const SyncedOutcome& outcome)>;
    // The auth manager's session generation (AuthManager::sessionGeneration).
    using GenerationGetter = std::function<quint64()>;

    // Work that began in one session (user id and generation) never finishes in
    // the next: after every wait on the network it goes on only while the session
    // is the same. Without `sessionGeneration` only the user id is compared.
    SyncController(AuthStateGetter currentAuthState, TextGetter currentDriverName, TextGetter currentUserId,
                   ActivityCallback onActivity, QueueChangedCallback onQueueChanged,
                   ProgressCallback onProgress, RevokedCallback onServerRevoked, OfflineQueue& queue,
                   SupabaseSyncClient& syncClient, SyncedGuidsStore& syncedGuids, const Clock& clock,
                   GenerationGetter sessionGeneration = {}, QObject* parent = nullptr);

    // A controller that only validates files (the command line's dry run):
    // it has no backend, queue or store, and must not upload, flush or scan.
    static std::unique_ptr<SyncController> forValidationOnly(AuthStateGetter currentAuthState,
                                                             TextGetter currentDriverName,
                                                             TextGetter currentUserId);

    struct Validation {
        std::optional<LmuJournalRow> row;
        std::optional<SkippedOutcome> skip;
    };
    // The checks every file passes before it may be uploaded.
    QCoro::Task<Validation> _parseAndValidate(QString file);

    void setOnQueuedUploaded(QueuedUploadedCallback callback) { m_onQueuedUploaded = std::move(callback); }

    QCoro::Task<> loadPersistedDedup();
    QCoro::Task<> clearSeenGuids();

    // Batch upload and queue flush.
    struct UploadItem {
        QString file;
        LmuJournalRow row;
    };
    struct BatchResult {
        qint64 queued = 0;
        qint64 synced = 0;
        // The work stopped early: the server revoked the session, or it ended.
        bool stopped = false;
        // GUIDs of the rows that were neither accepted nor queued when it stopped.
        QStringList unsent;
        // Rows that could be neither uploaded nor queued; their GUIDs are forgotten.
        qint64 notStored = 0;
    };
    QCoro::Task<BatchResult> _uploadBatch(QList<UploadItem> items);
    QCoro::Task<BatchResult> _uploadSubBatch(QList<UploadItem> items, bool markSeen);
    QCoro::Task<qint64> flushQueue();
    bool _isFreshBackfillRow(const LmuJournalRow& row) const;

    // The backfill scan over a whole Results folder.
    QCoro::Task<ScanReport> backfillDirectory(QString directory);
    // Race result files directly in `directory`, newest first, at most kScanCap.
    // Absent (with `error` set) when the folder cannot be listed.
    static std::optional<QStringList>
    listRaceResultFiles(const QString& directory, qsizetype* found = nullptr, QString* error = nullptr);

    // The live path.
    void attach(ResultsWatcher& watcher);
    QCoro::Task<> stop();
    QCoro::Task<> _onFile(LmuResultFileEvent event);
    QCoro::Task<SyncOutcome> _processXmlFile(QString file);

    bool flushing() const { return m_flushing; }
    std::optional<qint64> knownQueueDepth() const { return m_knownQueueDepth; }
    const QSet<QString>& seenGuids() const { return m_seenGuids; }

    // A queue entry that the backend refuses because of what it holds (not the
    // session, the address, a time-out or a rate limit): retrying cannot help.
    static bool isRefusedForItself(const SyncException& error);

private:
    struct SessionKey {
        std::optional<QString> user;
        quint64 generation = 0;
        bool operator==(const SessionKey&) const = default;
    };

    SyncController(AuthStateGetter currentAuthState, TextGetter currentDriverName, TextGetter currentUserId,
                   QObject* parent);
    void countQueued();
    // Queues a row whose upload failed. When that fails too (a full disk), the
    // GUID is forgotten, so that a later scan offers the race again, and the
    // outcome says so; never throws a FileError.
    QCoro::Task<SyncOutcome> _queueOrForget(LmuJournalRow row, Json body);
    QString nowUtcText() const;
    SessionKey currentSession() const;
    // True while a user is known and the session is still `session`.
    bool stillIn(const SessionKey& session) const;

    AuthStateGetter m_currentAuthState;
    TextGetter m_currentDriverName;
    TextGetter m_currentUserId;
    GenerationGetter m_sessionGeneration;
    ActivityCallback m_onActivity;
    QueueChangedCallback m_onQueueChanged;
    ProgressCallback m_onProgress;
    RevokedCallback m_onServerRevoked;
    QueuedUploadedCallback m_onQueuedUploaded;
    OfflineQueue* m_queue = nullptr;
    SupabaseSyncClient* m_syncClient = nullptr;
    SyncedGuidsStore* m_syncedGuids = nullptr;
    const Clock* m_clock = nullptr;

    QMetaObject::Connection m_fileSubscription;
    QSet<QString> m_seenGuids;
    QSet<QString> m_seenPaths;
    bool m_flushing = false;
    // The running flush: its number (a flush of an ended session must not clear
    // the flag of the current one's), its session, and the rows queued meanwhile.
    quint64 m_flushRun = 0;
    SessionKey m_flushSession;
    qint64 m_queuedDuringFlush = 0;
    std::optional<qint64> m_knownQueueDepth;
    bool m_queueListingFailed = false;
};

} // namespace kn
