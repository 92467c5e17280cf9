#include "watcher/results_watcher.h"

#include "util/log_redaction.h"
#include "util/logging.h"
#include "watcher/lmu_paths.h"

#include <QDir>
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
    FileSystemWatcher* const watch = m_watch.get();
    connect(watch, &FileSystemWatcher::changed, this, &ResultsWatcher::_onEvent);
    connect(watch, &FileSystemWatcher::eventsLost, this, &ResultsWatcher::_onEventsLost);
    const bool started = watch->start(m_directory);
    // A loss reported from inside the platform's start has already ended this watch.
    if (m_watch.get() != watch)
        return;
    if (!started) {
        const QString error = watch->errorString();
        _dropWatch();
        logLine(lcWatcher, QStringLiteral("cannot watch %1: %2").arg(redactPath(m_directory), error));
        _reportLossQueued(WatchLoss::watchFailed);
    }
}

void ResultsWatcher::stop() {
    ++m_stops;
    _dropWatch();
    _cancelPending();
}

void ResultsWatcher::_dropWatch() {
    if (!m_watch)
        return;
    m_watch->disconnect(this);
    m_watch->stop();
    // The platform watch may be the sender of the signal being handled right
    // now: delete it once that has returned. As a child it still goes with us.
    FileSystemWatcher* const watch = m_watch.release();
    watch->setParent(this);
    watch->deleteLater();
}

void ResultsWatcher::_reportLossQueued(WatchLoss reason) {
    QMetaObject::invokeMethod(
        this,
        [this, reason, stops = m_stops] {
            if (stops == m_stops)
                emit eventsLost(reason);
        },
        Qt::QueuedConnection);
}

void ResultsWatcher::_cancelPending() {
    for (const int timer : std::as_const(m_pending))
        killTimer(timer);
    m_pending.clear();
    m_pendingPaths.clear();
}

void ResultsWatcher::_onEvent(FileChangeKind kind, const QString& nativePath) {
    if (kind == FileChangeKind::removed)
        return;
    // Windows reports "\" between names; the program's paths use "/" everywhere.
    const QString path = QDir::fromNativeSeparators(nativePath);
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
    // The folder is gone or only partly watched: this watch is over, and a
    // later start() watches the folder afresh. Waiting reports are dropped
    // with it; the loss tells the owner to look at the folder again.
    if (reason == WatchLoss::folderRemoved || reason == WatchLoss::watchFailed) {
        _dropWatch();
        _cancelPending();
    }
    _reportLossQueued(reason);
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
