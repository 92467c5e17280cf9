/*
 * Adapts win32::DirectoryWatch to FileSystemWatcher. start() replaces any running watch. The
 * watch's callbacks run on its worker thread and post each report to this object's thread as a
 * queued call, which emits changed() or eventsLost(). Every start() and stop() moves m_generation
 * on, and each posted call carries the value it was made under, so reports of a stopped or
 * replaced watch are dropped when they arrive.
 */
#include "platform/windows/read_directory_changes_watcher.h"

#include "platform/win32/directory_watch.h"
#include "platform/win32/win32_error.h"
#include "util/log_redaction.h"

#include <QDir>

namespace kn {

namespace {

// Only added and modified are mapped explicitly; removed, and any value the switch does not name,
// becomes FileChangeKind::removed.
FileChangeKind toKind(win32::DirectoryChange change) {
    switch (change) {
    case win32::DirectoryChange::added:
        return FileChangeKind::added;
    case win32::DirectoryChange::modified:
        return FileChangeKind::modified;
    case win32::DirectoryChange::removed:
        break;
    }
    return FileChangeKind::removed;
}

} // namespace

ReadDirectoryChangesWatcher::ReadDirectoryChangesWatcher(QObject* parent) : FileSystemWatcher(parent) {}

// Calling stop() here tears the worker down while the members its callbacks reach are still alive.
ReadDirectoryChangesWatcher::~ReadDirectoryChangesWatcher() {
    stop();
}

bool ReadDirectoryChangesWatcher::start(const QString& folder) {
    stop();
    m_error.clear();
    // Captured by every callback below; a call queued under any earlier value fails the test on
    // arrival and emits nothing.
    const quint64 generation = ++m_generation;

    // Worker thread: only posts; the generation test runs on this object's thread.
    win32::DirectoryWatch::Callbacks callbacks;
    // The kind and path are converted on the worker thread, so the queued lambda holds its own
    // QString rather than the worker's reference.
    callbacks.changed = [this, generation](win32::DirectoryChange change, const std::wstring& path) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, kind = toKind(change), path = QString::fromStdWString(path)] {
                if (generation == m_generation)
                    emit changed(kind, path);
            },
            Qt::QueuedConnection);
    };
    callbacks.lost = [this, generation](win32::DirectoryLoss loss, unsigned long error) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, loss, error] {
                if (generation != m_generation)
                    return;
                switch (loss) {
                case win32::DirectoryLoss::overflow:
                    emit eventsLost(WatchLoss::overflow, QStringLiteral("the change buffer overflowed"));
                    break;
                case win32::DirectoryLoss::folderRemoved:
                    emit eventsLost(
                        WatchLoss::folderRemoved,
                        QStringLiteral("%1 was removed or moved, or its path leads to another folder now")
                            .arg(redactPath(m_folder)));
                    break;
                case win32::DirectoryLoss::watchFailed:
                    emit eventsLost(WatchLoss::watchFailed,
                                    QString::fromStdWString(win32::systemErrorText(error)));
                    break;
                }
            },
            Qt::QueuedConnection);
    };

    auto watch = std::make_unique<win32::DirectoryWatch>(std::move(callbacks));
    const unsigned long error = watch->start(QDir::toNativeSeparators(folder).toStdWString());
    // On failure m_watch stays empty (stop() reset it), the local watch is destroyed on return,
    // and errorString() gives the system's text for the code.
    if (error != 0) {
        m_error = QString::fromStdWString(win32::systemErrorText(error));
        return false;
    }
    // The folder as the watch reports it, not the caller's string; the folder-removed message uses
    // it.
    m_folder = QString::fromStdWString(watch->folder());
    m_watch = std::move(watch);
    return true;
}

void ReadDirectoryChangesWatcher::stop() {
    ++m_generation;
    m_watch.reset(); // joins the worker: nothing is posted after this
}

} // namespace kn
