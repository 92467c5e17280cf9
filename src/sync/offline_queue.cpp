#include "sync/offline_queue.h"

#include "util/durable_file.h"
#include "util/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kn {

OfflineQueue::OfflineQueue(UserIdProvider currentUserId, SupportFolderProvider supportFolder, Clock nowMillis)
    : m_currentUserId(std::move(currentUserId)), m_supportFolder(std::move(supportFolder)),
      m_nowMillis(nowMillis ? std::move(nowMillis) : [] { return QDateTime::currentMSecsSinceEpoch(); }) {}

QString OfflineQueue::_safeGuid(const QString& guid) {
    QString safe;
    safe.reserve(guid.size());
    for (QChar c : guid) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            safe.append(c);
    }
    return safe.left(80);
}

QString OfflineQueue::_dir() {
    if (!m_queueDir) {
        const QString dir = QDir(m_supportFolder()).filePath(QStringLiteral("queue"));
        if (!QDir().mkpath(dir))
            throw FileError(QStringLiteral("cannot create the queue folder"));
        m_queueDir = dir;
    }
    return *m_queueDir;
}

QString OfflineQueue::guidPartOf(const QString& filePath) {
    const QString base = QFileInfo(filePath).completeBaseName();
    const qsizetype dash = base.indexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : base.mid(dash + 1);
}

namespace {

// Entries are exactly the files named "*.json" (not ".json.tmp", ".json.corrupt", ...).
QFileInfoList entryFiles(const QString& dir) {
    return QDir(dir).entryInfoList({QStringLiteral("*.json")},
                                   QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
}

} // namespace

const QSet<QString>& OfflineQueue::_loadKnownGuids(const QString& dir) {
    if (!m_knownGuids) {
        QSet<QString> guids;
        for (const QFileInfo& info : entryFiles(dir)) {
            if (info.completeBaseName().contains(QLatin1Char('-')))
                guids.insert(guidPartOf(info.filePath()));
        }
        m_knownGuids = std::move(guids);
    }
    return *m_knownGuids;
}

QCoro::Task<> OfflineQueue::enqueue(const QString& guid, const Json& json) {
    if (!m_currentUserId())
        throw StateError(QStringLiteral("enqueue called without an active user session"));
    const QString dir = _dir();
    const QString safe = _safeGuid(guid);
    if (_loadKnownGuids(dir).contains(safe))
        co_return;
    const QString name = QStringLiteral("%1-%2.json").arg(m_nowMillis()).arg(safe);
    writeFileDurably(QDir(dir).filePath(name), jsonBytes(json));
    m_knownGuids->insert(safe);
    co_return;
}

QCoro::Task<QList<QueuedPayload>> OfflineQueue::pending() {
    const QString dir = _dir();
    if (!QFileInfo(dir).isDir())
        throw FileError(QStringLiteral("cannot list the queue folder"));
    QStringList paths;
    for (const QFileInfo& info : entryFiles(dir))
        paths << info.filePath();
    std::sort(paths.begin(), paths.end());
    _loadKnownGuids(dir);

    QList<QueuedPayload> result;
    QSet<std::string> seenGuids;
    for (const QString& path : paths) {
        std::optional<Json> decoded;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            file.close();
            // Strict UTF-8 and JSON: anything else is set aside, never retried.
            decoded = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
            if (decoded->is_discarded())
                decoded.reset();
        }
        if (!decoded) {
            QFile::rename(path, path + QStringLiteral(".corrupt"));
            m_knownGuids->remove(guidPartOf(path));
            continue;
        }
        if (!decoded->is_object())
            continue;
        const auto guid = decoded->find("lmu_result_guid");
        if (guid != decoded->end() && guid->is_string()) {
            if (seenGuids.contains(guid->get<std::string>())) {
                QFile::remove(path);
                continue;
            }
            seenGuids.insert(guid->get<std::string>());
        }
        result.append(QueuedPayload{path, std::move(*decoded)});
    }
    co_return result;
}

QCoro::Task<> OfflineQueue::ack(const QueuedPayload& entry) {
    QFile::remove(entry.file);
    if (m_knownGuids)
        m_knownGuids->remove(guidPartOf(entry.file));
    co_return;
}

QCoro::Task<std::optional<QString>> OfflineQueue::setAside(QueuedPayload entry, QString suffix) {
    QFile file(entry.file);
    if (!file.rename(entry.file + suffix))
        co_return file.errorString();
    if (m_knownGuids)
        m_knownGuids->remove(guidPartOf(entry.file));
    co_return std::nullopt;
}

QCoro::Task<> OfflineQueue::clear() {
    const QString dir = _dir();
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(info.filePath());
    m_knownGuids = QSet<QString>();
    co_return;
}

} // namespace kn
