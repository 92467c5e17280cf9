#pragma once

#include "dtos/lmu_journal_row.h"
#include "platform/support_folder.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace kn {

// One queue entry read back from disk.
struct QueuedPayload {
    QString file; // full path of the entry file
    Json payload; // the upload body, maybe with "seen_at"
};

// Rows that failed to upload, one JSON file each in the "queue" folder of the
// support folder, so that they survive restarts and are retried later.
class OfflineQueue {
public:
    using UserIdProvider = std::function<std::optional<QString>()>;
    using Clock = std::function<qint64()>; // milliseconds since the Unix epoch

    // An entry holds one row: even a day-long race with every lap and sector stays
    // far below this, so a larger file is not an entry of ours.
    static constexpr qint64 kMaxEntryBytes = 4 * 1024 * 1024;

    OfflineQueue(UserIdProvider currentUserId, SupportFolderProvider supportFolder = defaultSupportFolder,
                 Clock nowMillis = {});

    // Adds an entry unless one for the same GUID exists.
    // Throws StateError without a user session, FileError when writing fails.
    QCoro::Task<> enqueue(QString guid, Json json);
    // Entries oldest first; files that were read and do not decode (or exceed
    // kMaxEntryBytes) are set aside as ".corrupt", duplicates removed. A file that
    // cannot be opened now stays in place for a later call.
    QCoro::Task<QList<QueuedPayload>> pending();
    // Removes an uploaded entry. Never fails.
    QCoro::Task<> ack(QueuedPayload entry);
    // Removes every file in the queue folder.
    QCoro::Task<> clear();
    // Moves an entry file out of the queue by renaming it to its path plus `suffix`
    // (".mismatched", ".corrupt", ".rejected"); its GUID may then be queued again.
    // Absent on success, otherwise the file system's error text.
    QCoro::Task<std::optional<QString>> setAside(QString entryFile, QString suffix);

    static QString _safeGuid(const QString& guid);
    // The part of an entry's file name after "{millis}-": the readable part of
    // the GUID and a short hash of the exact GUID.
    static QString _entryKey(const QString& guid);
    QString _dir();

private:
    const QSet<QString>& _loadKnownGuids(const QString& dir);
    static QString guidPartOf(const QString& filePath);

    UserIdProvider m_currentUserId;
    SupportFolderProvider m_supportFolder;
    Clock m_nowMillis;
    std::optional<QString> m_queueDir;
    std::optional<QSet<QString>> m_knownGuids;
};

} // namespace kn
