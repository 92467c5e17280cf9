#pragma once

#include "platform/file_system_watcher.h"

#include <QHash>
#include <QSet>
#include <cstdint>

class QSocketNotifier;
struct inotify_event;

namespace kn {

// inotify on the folder and on every folder below it; a folder created or
// moved in later gets its own watch, and the files already in it are
// reported as added (they may have been written before the watch existed).
// Idle, it costs nothing: the event loop only wakes when the kernel has news.
// Losses are reported queued, never from inside start() or a read. Once the
// watched folder itself is removed or moved away, nothing more is reported:
// the kernel would go on reporting writes in the moved folder under its old
// path. The same holds when a folder above it is renamed or removed and the
// path no longer leads to the watched folder (the folders above are watched
// for that alone). A folder below that cannot be watched is reported once as
// subfolderUnwatched, and the rest stays watched.
class InotifyWatcher final : public FileSystemWatcher {
    Q_OBJECT
public:
    explicit InotifyWatcher(QObject* parent = nullptr);
    ~InotifyWatcher() override;

    bool start(const QString& folder) override;
    void stop() override;
    QString errorString() const override { return m_error; }

private:
    void readEvents();
    void handleEvent(const ::inotify_event& event);
    // Watches `folder` and the folders below it. Returns false when stopped meanwhile.
    bool watchTree(const QString& folder, bool reportFiles);
    // Watches the folders below `folder` that are not watched yet (created
    // while events were lost); their files are reported as added.
    bool watchMissedFolders(const QString& folder, const QSet<QString>& watched);
    void unwatchTree(const QString& folder);
    void reportLoss(WatchLoss reason, const QString& detail);
    void reportUndecodableName(const QString& folder, const QByteArray& name, uint32_t mask);
    // Watches the folders above the root for being moved or removed.
    void watchAncestors();
    // True while the root's path still leads to the folder that is watched.
    bool rootStillThere() const;
    // Closes the kernel watch; a loss already reported is still delivered.
    void closeWatch();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    int m_rootWatch = -1;
    bool m_reading = false;
    quint64 m_stops = 0; // a queued loss is dropped when stop() came after it
    QString m_root;
    QHash<int, QString> m_folders; // watch descriptor -> folder path
    QString m_error;
    QSet<QByteArray> m_undecodableNames; // reported once per watch
    QSet<QString> m_unwatchable;         // folders below the root reported as not watched
    QSet<int> m_ancestorWatches;
    // The watched folder's identity (device, inode), taken when watching began.
    quint64 m_rootDevice = 0;
    quint64 m_rootInode = 0;
};

// A file name's bytes for a log line: valid UTF-8 as text, every other byte as \xNN.
QString displayFileName(const QByteArray& name);

} // namespace kn
