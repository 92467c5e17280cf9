#pragma once

#include "platform/support_folder.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace kn {

// Result GUIDs the backend has accepted, one per line in "synced_guids.txt",
// so that a restart does not upload the same race again.
class SyncedGuidsStore {
public:
    // Far beyond a lifetime of races (about 40 bytes each); a larger file is not ours.
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

    explicit SyncedGuidsStore(SupportFolderProvider supportFolder = defaultSupportFolder);

    QCoro::Task<QSet<QString>> load();
    // Appends one line and flushes it to disk; failures are swallowed. A line
    // torn by a crash is ended first.
    QCoro::Task<> add(QString guid);
    // The same for the rows of one accepted batch, in one write and one flush to
    // disk: a flush per line would cost more than uploading the batch.
    QCoro::Task<> addAll(QStringList guids);
    QCoro::Task<> clear();

    // True when `load` reads the GUID back as itself: not empty, no line break,
    // no white space at its ends. Others are never written; their races stay
    // de-duplicated for the run by the caller's own set.
    static bool isStorable(const QString& guid);

    QString _file();

private:
    SupportFolderProvider m_supportFolder;
    std::optional<QString> m_cachedFile;
};

} // namespace kn
