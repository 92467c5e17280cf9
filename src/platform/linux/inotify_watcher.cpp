#include "platform/linux/inotify_watcher.h"

#include "util/log_redaction.h"
#include "util/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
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

QString displayFileName(const QByteArray& name) {
    QString shown;
    for (qsizetype i = 0; i < name.size();) {
        const auto byte = uchar(name.at(i));
        if (byte < 0x80) {
            shown += QLatin1Char(char(byte));
            ++i;
            continue;
        }
        qsizetype length = 0;
        for (qsizetype candidate = 2; candidate <= 4 && i + candidate <= name.size() && !length;
             ++candidate) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder.decode(QByteArrayView(name).sliced(i, candidate));
            if (!decoder.hasError() && !text.isEmpty() && text.size() <= 2)
                length = candidate;
        }
        if (length) {
            shown += QString::fromUtf8(name.sliced(i, length));
            i += length;
        } else {
            shown += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return shown;
}

InotifyWatcher::InotifyWatcher(QObject* parent) : FileSystemWatcher(parent) {}

InotifyWatcher::~InotifyWatcher() {
    stop();
}

bool InotifyWatcher::start(const QString& folder) {
    stop();
    m_error.clear();
    m_undecodableNames.clear();
    m_unwatchable.clear();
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
    struct stat identity {};
    if (::stat(QFile::encodeName(m_root).constData(), &identity) == 0) {
        m_rootDevice = quint64(identity.st_dev);
        m_rootInode = quint64(identity.st_ino);
    }
    watchAncestors();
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
    ++m_stops;
    closeWatch();
}

void InotifyWatcher::closeWatch() {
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
    m_ancestorWatches.clear();
    m_rootWatch = -1;
}

void InotifyWatcher::watchAncestors() {
    // Only their own move or removal: no event of what happens inside them.
    // IN_MASK_ADD, so that a folder that is also watched otherwise (through a
    // link) keeps its mask.
    constexpr uint32_t kAncestorMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;
    QString folder = QFileInfo(m_root).absolutePath();
    for (;;) {
        const int watch = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kAncestorMask);
        // A folder above that cannot be watched (no permission) only loses this check.
        if (watch >= 0 && !m_folders.contains(watch))
            m_ancestorWatches.insert(watch);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
}

bool InotifyWatcher::rootStillThere() const {
    struct stat identity {};
    return ::stat(QFile::encodeName(m_root).constData(), &identity) == 0 && S_ISDIR(identity.st_mode) &&
           quint64(identity.st_dev) == m_rootDevice && quint64(identity.st_ino) == m_rootInode;
}

void InotifyWatcher::reportLoss(WatchLoss reason, const QString& detail) {
    // Queued: a listener that stops or deletes us must not do so while start()
    // or a read is still walking our state.
    QMetaObject::invokeMethod(
        this,
        [this, reason, detail, stops = m_stops] {
            if (stops == m_stops)
                emit eventsLost(reason, detail);
        },
        Qt::QueuedConnection);
}

bool InotifyWatcher::watchTree(const QString& folder, bool reportFiles) {
    const int watch =
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kFolderMask | IN_DONT_FOLLOW);
    if (watch < 0) {
        const int error = errno;
        // Gone again already: nothing to watch and nothing lost.
        if (error == ENOENT || error == ENOTDIR)
            return true;
        // Only this folder is lost; the root and the rest stay watched. Once per
        // folder: a folder that keeps failing must not flood the log.
        if (!m_unwatchable.contains(folder)) {
            m_unwatchable.insert(folder);
            reportLoss(WatchLoss::subfolderUnwatched,
                       QStringLiteral("cannot watch %1: %2").arg(redactPath(folder), watchError(error)));
        }
        return true;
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

bool InotifyWatcher::watchMissedFolders(const QString& folder, const QSet<QString>& watched) {
    const QFileInfoList children =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& child : children) {
        const QString path = folder + QLatin1Char('/') + child.fileName();
        if (!(watched.contains(path) ? watchMissedFolders(path, watched) : watchTree(path, true)))
            return false;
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

void InotifyWatcher::reportUndecodableName(const QString& folder, const QByteArray& name, uint32_t mask) {
    // Only what could hold a race: race result files and folders.
    if (!(mask & IN_ISDIR) && !name.toLower().endsWith("r1.xml"))
        return;
    const QByteArray key = QFile::encodeName(folder) + '/' + name;
    if (m_undecodableNames.contains(key))
        return;
    m_undecodableNames.insert(key);
    // Redacted with the name as decoded (no separators in it), then shown by its bytes.
    const QString decoded = QFile::decodeName(name);
    QString shown = redactPath(folder + QLatin1Char('/') + decoded);
    shown.chop(decoded.size());
    shown += displayFileName(name);
    logLine(lcWatcher,
            QStringLiteral("cannot read %1: its name is not valid UTF-8; rename it to read it").arg(shown));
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
        for (ssize_t offset = 0; offset < length && self && m_fd >= 0;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            handleEvent(*event);
        }
        if (!self)
            return;
    }
}

void InotifyWatcher::handleEvent(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        // Folders moved away while events were lost would be reported under
        // their old paths, and folders created meanwhile have no watch yet:
        // mend both first, so that reports go on rightly after the scan that
        // the loss asks for.
        for (auto it = m_folders.begin(); it != m_folders.end();) {
            if (it.key() != m_rootWatch && !QFileInfo(it.value()).isDir()) {
                inotify_rm_watch(m_fd, it.key());
                it = m_folders.erase(it);
            } else {
                ++it;
            }
        }
        const QList<QString> folders = m_folders.values();
        const QSet<QString> watched(folders.cbegin(), folders.cend());
        if (watchMissedFolders(m_root, watched))
            reportLoss(WatchLoss::overflow, QStringLiteral("the inotify event queue overflowed"));
        return;
    }
    if (m_ancestorWatches.contains(event.wd)) {
        if (event.mask & IN_IGNORED)
            m_ancestorWatches.remove(event.wd);
        // A folder above was renamed or removed: the path may lead elsewhere now
        // (a reinstall at the old place), while the watch follows the moved folder.
        if ((event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) && !rootStillThere()) {
            reportLoss(WatchLoss::folderRemoved,
                       QStringLiteral("a folder above %1 was renamed or removed").arg(redactPath(m_root)));
            closeWatch();
        }
        return;
    }
    const bool isRoot = event.wd == m_rootWatch;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
        if (event.mask & IN_IGNORED)
            m_folders.remove(event.wd);
        if (isRoot) {
            // The kernel follows a moved folder: what it reports from now on
            // happens elsewhere, so nothing more is reported at all.
            reportLoss(WatchLoss::folderRemoved,
                       QStringLiteral("%1 was removed or moved").arg(redactPath(m_root)));
            closeWatch();
        }
        return;
    }
    const auto folder = m_folders.constFind(event.wd);
    if (folder == m_folders.constEnd() || event.len == 0)
        return;
    const QByteArray name(event.name); // NUL-padded by the kernel
    const QString decoded = QFile::decodeName(name);
    // A name that is not valid UTF-8 does not survive the trip through QString:
    // the path would name no file. Say so once instead of failing silently.
    if (QFile::encodeName(decoded) != name) {
        reportUndecodableName(*folder, name, event.mask);
        return;
    }
    const QString path = *folder + QLatin1Char('/') + decoded;

    if (event.mask & IN_ISDIR) {
        if (event.mask & (IN_CREATE | IN_MOVED_TO))
            watchTree(path, true);
        else if (event.mask & IN_MOVED_FROM)
            unwatchTree(path);
        return;
    }
    FileChangeKind kind;
    if (event.mask & (IN_CREATE | IN_MOVED_TO))
        kind = FileChangeKind::added;
    else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
        kind = FileChangeKind::removed;
    else
        kind = FileChangeKind::modified;
    emit changed(kind, path);
}

} // namespace kn
