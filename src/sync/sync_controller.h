#pragma once

#include "dtos/lmu_journal_row.h"
#include "pairing/auth_manager.h"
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

    SyncController(AuthStateGetter currentAuthState, TextGetter currentDriverName, TextGetter currentUserId,
                   ActivityCallback onActivity, QueueChangedCallback onQueueChanged,
                   ProgressCallback onProgress, RevokedCallback onServerRevoked, OfflineQueue& queue,
                   SupabaseSyncClient& syncClient, SyncedGuidsStore& syncedGuids, const Clock& clock,
                   QObject* parent = nullptr);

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

private:
    SyncController(AuthStateGetter currentAuthState, TextGetter currentDriverName, TextGetter currentUserId,
                   QObject* parent);
    void countQueued();
    QString nowUtcText() const;

    const LmuResultParser m_parser{};
    AuthStateGetter m_currentAuthState;
    TextGetter m_currentDriverName;
    TextGetter m_currentUserId;
    ActivityCallback m_onActivity;
    QueueChangedCallback m_onQueueChanged;
    ProgressCallback m_onProgress;
    RevokedCallback m_onServerRevoked;
    OfflineQueue* m_queue = nullptr;
    SupabaseSyncClient* m_syncClient = nullptr;
    SyncedGuidsStore* m_syncedGuids = nullptr;
    const Clock* m_clock = nullptr;

    QMetaObject::Connection m_fileSubscription;
    QSet<QString> m_seenGuids;
    QSet<QString> m_seenPaths;
    bool m_flushing = false;
    std::optional<qint64> m_knownQueueDepth;
};

} // namespace kn
