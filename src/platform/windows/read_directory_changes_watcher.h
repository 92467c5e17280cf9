#pragma once

#include "platform/file_system_watcher.h"

#include <thread>

namespace kn {

// ReadDirectoryChangesW over the whole folder tree on a worker thread; the
// worker hands each change to the watcher's own thread. Reports file name,
// size and last-write changes.
class ReadDirectoryChangesWatcher final : public FileSystemWatcher {
    Q_OBJECT
public:
    explicit ReadDirectoryChangesWatcher(QObject* parent = nullptr);
    ~ReadDirectoryChangesWatcher() override;

    bool start(const QString& folder) override;
    void stop() override;
    QString errorString() const override { return m_error; }

private:
    void run(void* directory, void* stopEvent, quint64 generation);
    void post(quint64 generation, FileChangeKind kind, const QString& path);
    void postLoss(quint64 generation, WatchLoss reason, const QString& detail);

    QString m_folder;
    void* m_directory = nullptr; // HANDLE
    void* m_stopEvent = nullptr; // HANDLE
    std::thread m_thread;
    // Changes posted by the worker of an earlier start are dropped on arrival.
    quint64 m_generation = 0;
    QString m_error;
};

} // namespace kn
