#pragma once

#include "platform/file_system_watcher.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace kn {

// A race result file that has been quiet for the debounce time and is not empty.
struct LmuResultFileEvent {
    QString file; // full path, in Qt's form ("/" between names) on every platform
};

// Watches the Results folder and reports each race result file once writing
// has paused for the debounce time (500 ms) and the file is not empty. Files
// that are already there when watching starts are not reported; the backfill
// scan covers them. A file written again later is reported again.
class ResultsWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDebounce{500};
    using WatchFactory = std::function<std::unique_ptr<FileSystemWatcher>()>;

    explicit ResultsWatcher(QString directory, WatchFactory watchFactory = createFileSystemWatcher,
                            std::chrono::milliseconds debounce = kDebounce, QObject* parent = nullptr);
    ~ResultsWatcher() override;

    const QString& directory() const { return m_directory; }
    bool isRunning() const { return m_watch != nullptr; }
    // Paths whose report is still waiting for the file to be quiet.
    QStringList pendingFiles() const { return m_pending.keys(); }

    // Begins watching; does nothing while already watching. When the folder
    // cannot be watched, this is logged and reported on eventsLost, and the
    // watcher stays stopped.
    void start();
    // Ends watching and drops every report that is still waiting, and every
    // loss that has not been delivered yet.
    void stop();

signals:
    // The stream of reported result files.
    void events(const kn::LmuResultFileEvent& event);
    // Result files may have been written without a report (the system's queue
    // overflowed, the folder went away, or it could not be watched): the folder
    // should be scanned again. Delivered queued, never from inside start() or
    // a platform callback, so a listener may stop or restart the watcher. After
    // folderRemoved and watchFailed the watcher has stopped (isRunning() is
    // false), so that its owner can start it again, for example once the game
    // has created the folder anew; after overflow and subfolderUnwatched it
    // goes on watching.
    void eventsLost(kn::WatchLoss reason);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void _onEvent(FileChangeKind kind, const QString& nativePath);
    void _onEventsLost(WatchLoss reason, const QString& detail);
    // Ends the platform watch; safe while the watch is delivering a signal.
    void _dropWatch();
    void _reportLossQueued(WatchLoss reason);
    void _cancelPending();

    const QString m_directory;
    const WatchFactory m_watchFactory;
    const std::chrono::milliseconds m_debounce;
    std::unique_ptr<FileSystemWatcher> m_watch;
    quint64 m_stops = 0;                // losses found before the latest stop() are not delivered
    QHash<QString, int> m_pending;      // path -> debounce timer
    QHash<int, QString> m_pendingPaths; // debounce timer -> path
};

} // namespace kn

Q_DECLARE_METATYPE(kn::LmuResultFileEvent)
