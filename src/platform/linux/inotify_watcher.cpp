#include "platform/linux/inotify_watcher.h"

#include "util/log_redaction.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace kn {

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString watchError(int error) {
    if (error == ENOSPC)
        return systemError(error) + QStringLiteral(" (the inotify watch limit is reached)");
    return systemError(error);
}

} // namespace

InotifyWatcher::InotifyWatcher(QObject* parent) : FileSystemWatcher(parent) {}

InotifyWatcher::~InotifyWatcher() {
    stop();
}

bool InotifyWatcher::start(const QString& folder) {
    stop();
    m_error.clear();
    m_root = folder;
    while (m_root.size() > 1 && m_root.endsWith(QLatin1Char('/')))
        m_root.chop(1);

    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_error = systemError(errno);
        return false;
    }
    // The watched folder itself may be a link (a Results folder moved to another drive).
    m_rootWatch = inotify_add_watch(m_fd, QFile::encodeName(m_root).constData(), kFolderMask);
    if (m_rootWatch < 0) {
        m_error = watchError(errno);
        stop();
        return false;
    }
    m_folders.insert(m_rootWatch, m_root);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InotifyWatcher::readEvents);

    const QFileInfoList children =
        QDir(m_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& child : children) {
        if (!watchTree(m_root + QLatin1Char('/') + child.fileName(), false))
            break;
    }
    return m_fd >= 0;
}

void InotifyWatcher::stop() {
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->disconnect(this);
        // Called from a handler of our own signal, the notifier is still delivering its event.
        if (m_reading)
            m_notifier->deleteLater();
        else
            delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_folders.clear();
    m_rootWatch = -1;
    m_rootGone = false;
}

bool InotifyWatcher::reportLoss(WatchLoss reason, const QString& detail) {
    QPointer<InotifyWatcher> self(this);
    emit eventsLost(reason, detail);
    return self && m_fd >= 0;
}

bool InotifyWatcher::watchTree(const QString& folder, bool reportFiles) {
    const int watch =
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kFolderMask | IN_DONT_FOLLOW);
    if (watch < 0) {
        // Gone again already: nothing to watch and nothing lost.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        return reportLoss(WatchLoss::watchFailed,
                          QStringLiteral("cannot watch %1: %2").arg(redactPath(folder), watchError(errno)));
    }
    m_folders.insert(watch, folder);

    QPointer<InotifyWatcher> self(this);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot |
                                                             QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!watchTree(path, reportFiles))
                return false;
        } else if (reportFiles) {
            emit changed(FileChangeKind::added, path);
            if (!self || m_fd < 0)
                return false;
        }
    }
    return true;
}

void InotifyWatcher::unwatchTree(const QString& folder) {
    const QString below = folder + QLatin1Char('/');
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (it.key() != m_rootWatch && (it.value() == folder || it.value().startsWith(below))) {
            inotify_rm_watch(m_fd, it.key());
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyWatcher::readEvents() {
    QPointer<InotifyWatcher> self(this);
    m_reading = true;
    const auto done = qScopeGuard([&] {
        if (self)
            m_reading = false;
    });
    alignas(inotify_event) char buffer[64 * 1024];
    while (m_fd >= 0) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return; // EAGAIN: drained
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);

            if (event->mask & IN_Q_OVERFLOW) {
                if (!reportLoss(WatchLoss::overflow, QStringLiteral("the inotify event queue overflowed")))
                    return;
                continue;
            }
            const bool isRoot = event->wd == m_rootWatch;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                if (event->mask & IN_IGNORED)
                    m_folders.remove(event->wd);
                if (isRoot && !m_rootGone) {
                    m_rootGone = true;
                    if (!reportLoss(WatchLoss::folderRemoved,
                                    QStringLiteral("%1 was removed or moved").arg(redactPath(m_root))))
                        return;
                }
                continue;
            }
            const auto folder = m_folders.constFind(event->wd);
            if (folder == m_folders.constEnd() || event->len == 0)
                continue;
            const QString path = *folder + QLatin1Char('/') + QFile::decodeName(event->name);

            if (event->mask & IN_ISDIR) {
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (!watchTree(path, true))
                        return;
                } else if (event->mask & IN_MOVED_FROM) {
                    unwatchTree(path);
                }
                continue;
            }
            FileChangeKind kind;
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                kind = FileChangeKind::added;
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                kind = FileChangeKind::removed;
            else
                kind = FileChangeKind::modified;
            emit changed(kind, path);
            if (!self || m_fd < 0)
                return;
        }
    }
}

} // namespace kn
