#include "watcher/results_watcher.h"

#include "util/log_redaction.h"
#include "util/logging.h"
#include "watcher/lmu_paths.h"

#include <QFileInfo>
#include <QTimerEvent>

namespace kn {

ResultsWatcher::ResultsWatcher(QString directory, WatchFactory watchFactory,
                               std::chrono::milliseconds debounce, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)), m_watchFactory(std::move(watchFactory)),
      m_debounce(debounce) {}

ResultsWatcher::~ResultsWatcher() {
    stop();
}

void ResultsWatcher::start() {
    if (m_watch)
        return;
    logLine(lcWatcher, QStringLiteral("watching ") + redactPath(m_directory));
    m_watch = m_watchFactory();
    connect(m_watch.get(), &FileSystemWatcher::changed, this, &ResultsWatcher::_onEvent);
    connect(m_watch.get(), &FileSystemWatcher::eventsLost, this, &ResultsWatcher::_onEventsLost);
    if (!m_watch->start(m_directory)) {
        const QString error = m_watch->errorString();
        m_watch.reset();
        logLine(lcWatcher, QStringLiteral("cannot watch %1: %2").arg(redactPath(m_directory), error));
        emit eventsLost(WatchLoss::watchFailed);
    }
}

void ResultsWatcher::stop() {
    if (m_watch) {
        m_watch->disconnect(this);
        m_watch->stop();
        m_watch.reset();
    }
    _cancelPending();
}

void ResultsWatcher::_cancelPending() {
    for (const int timer : std::as_const(m_pending))
        killTimer(timer);
    m_pending.clear();
    m_pendingPaths.clear();
}

void ResultsWatcher::_onEvent(FileChangeKind kind, const QString& path) {
    if (kind == FileChangeKind::removed)
        return;
    // Qualifying, practice and every other file never reach the sync.
    if (!isRaceResultFile(path))
        return;
    // Each further write starts the wait again.
    if (const auto pending = m_pending.constFind(path); pending != m_pending.constEnd()) {
        killTimer(*pending);
        m_pendingPaths.remove(*pending);
    }
    // Precise: a coarse timer may fire up to 5 % late.
    const int timer = startTimer(m_debounce, Qt::PreciseTimer);
    m_pending.insert(path, timer);
    m_pendingPaths.insert(timer, path);
}

void ResultsWatcher::_onEventsLost(WatchLoss reason, const QString& detail) {
    logLine(lcWatcher, QStringLiteral("changes may have been missed (%1): %2").arg(toString(reason), detail));
    emit eventsLost(reason);
}

void ResultsWatcher::timerEvent(QTimerEvent* event) {
    const int timer = event->timerId();
    const auto found = m_pendingPaths.constFind(timer);
    if (found == m_pendingPaths.constEnd()) {
        QObject::timerEvent(event);
        return;
    }
    killTimer(timer);
    const QString path = *found;
    m_pendingPaths.erase(found);
    m_pending.remove(path);

    const QFileInfo info(path);
    // Deleted meanwhile, or still empty: nothing to report (a later write reports it).
    if (!info.isFile() || info.size() <= 0)
        return;
    emit events(LmuResultFileEvent{path});
}

} // namespace kn
