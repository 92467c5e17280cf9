#pragma once

#include "platform/file_system_watcher.h"

#include <memory>

namespace kn {

namespace win32 {
class DirectoryWatch;
}

// The folder watch of Windows (ReadDirectoryChangesW, see win32::DirectoryWatch)
// as a FileSystemWatcher: converts its types and hands each report from its
// worker thread to the watcher's own thread.
class ReadDirectoryChangesWatcher final : public FileSystemWatcher {
    Q_OBJECT
public:
    explicit ReadDirectoryChangesWatcher(QObject* parent = nullptr);
    ~ReadDirectoryChangesWatcher() override;

    // False at once when the folder is missing, is a file, or its first read fails.
    bool start(const QString& folder) override;
    void stop() override;
    QString errorString() const override { return m_error; }

private:
    std::unique_ptr<win32::DirectoryWatch> m_watch;
    QString m_folder;
    // Reports of an earlier start that are still queued are dropped on arrival.
    quint64 m_generation = 0;
    QString m_error;
};

} // namespace kn
