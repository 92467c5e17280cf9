#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <memory>

namespace kn {

enum class FileChangeKind { added, modified, removed };

// Why a watch may have missed changes.
enum class WatchLoss {
    overflow,      // the system's queue of changes overflowed
    folderRemoved, // the watched folder was removed, renamed or unmounted
    watchFailed,   // the folder could not be watched (limits, permissions); the watch has ended
    // A folder below the watched one could not be watched (limits, permissions,
    // a path too long); the rest is still watched.
    subfolderUnwatched,
};

QString toString(FileChangeKind kind); // "FileChangeKind.added"
QString toString(WatchLoss loss);      // "WatchLoss.overflow"

// Reports changes to the files in a folder and in every folder below it.
// Signals are delivered on the thread the watcher lives on.
class FileSystemWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts watching; false (with errorString()) when the folder cannot be watched.
    // Files that exist at the start are not reported.
    virtual bool start(const QString& folder) = 0;
    // Ends watching; no signal follows, also none that was already under way.
    virtual void stop() = 0;
    virtual QString errorString() const = 0;

signals:
    // `path` is the watched folder's path as given (without a trailing
    // separator), the platform's separator and the file's path below it.
    void changed(kn::FileChangeKind kind, const QString& path);
    // Changes may have gone unreported: whoever relies on the stream should
    // look at the folder again. `detail` names no full path.
    void eventsLost(kn::WatchLoss reason, const QString& detail);
};

// The watcher of this platform.
std::unique_ptr<FileSystemWatcher> createFileSystemWatcher();

} // namespace kn

Q_DECLARE_METATYPE(kn::FileChangeKind)
Q_DECLARE_METATYPE(kn::WatchLoss)
