#pragma once

#include "platform/file_system_watcher.h"

#include <QHash>

class QSocketNotifier;

namespace kn {

// inotify on the folder and on every folder below it; a folder created or
// moved in later gets its own watch, and the files already in it are
// reported as added (they may have been written before the watch existed).
// Idle, it costs nothing: the event loop only wakes when the kernel has news.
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
    // Watches `folder` and the folders below it. Returns false when stopped meanwhile.
    bool watchTree(const QString& folder, bool reportFiles);
    void unwatchTree(const QString& folder);
    bool reportLoss(WatchLoss reason, const QString& detail);

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    int m_rootWatch = -1;
    bool m_rootGone = false;
    bool m_reading = false;
    QString m_root;
    QHash<int, QString> m_folders; // watch descriptor -> folder path
    QString m_error;
};

} // namespace kn
