#include "sync/offline_queue.h"

#include "util/bounded_file_read.h"
#include "util/durable_file.h"
#include "util/errors.h"
#include "util/json_reader.h"
#include "util/log_redaction.h"
#include "util/logging.h"
#include "util/native_path.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <variant>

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

QString OfflineQueue::_entryKey(const QString& guid) {
    // The readable part alone drops characters, so two GUIDs can share it; a
    // hash of the exact GUID keeps their entries apart.
    const QByteArray digest = QCryptographicHash::hash(guid.toUtf8(), QCryptographicHash::Sha256).toHex();
    return _safeGuid(guid) + QLatin1Char('-') + QString::fromLatin1(digest.left(16));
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
// Special files under such a name are listed too, so that reading them is refused
// with a log line instead of passing unnoticed.
QFileInfoList entryFiles(const QString& dir) {
    // Picked by hand: a name filter compiles a regular expression for every listing.
    QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    files.removeIf([](const QFileInfo& info) { return !info.fileName().endsWith(QLatin1String(".json")); });
    return files;
}

struct EntryTooLarge {};
struct EntryUnavailable {
    QString reason;
};
using EntryRead = std::variant<QByteArray, EntryTooLarge, EntryUnavailable>;

EntryRead readEntry(const QString& path) {
    BoundedRead read = readBoundedRegularFile(path, OfflineQueue::kMaxEntryBytes);
    if (auto* bytes = std::get_if<QByteArray>(&read))
        return std::move(*bytes);
    const auto& failure = std::get<BoundedReadFailure>(read);
    if (failure.problem == BoundedReadProblem::tooLarge)
        return EntryTooLarge{};
    return EntryUnavailable{describeBoundedReadFailure(failure, OfflineQueue::kMaxEntryBytes)};
}

// Throws FileError when the folder cannot be listed: an unreadable folder would
// otherwise read as an empty queue.
void checkListable(const QString& dir) {
    std::error_code error;
    const std::filesystem::directory_iterator listing(toNativePath(dir), error);
    if (error)
        throw FileError(QStringLiteral("cannot list the queue folder: %1")
                            .arg(QString::fromLocal8Bit(error.message().c_str())));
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

QCoro::Task<> OfflineQueue::enqueue(QString guid, Json json) {
    if (!m_currentUserId())
        throw StateError(QStringLiteral("enqueue called without an active user session"));
    const QString dir = _dir();
    // Entries of earlier versions are named by the readable part only; they
    // are not taken for this GUID's (pending() drops a duplicate row).
    const QString key = _entryKey(guid);
    if (_loadKnownGuids(dir).contains(key))
        co_return;
    const QString name = QStringLiteral("%1-%2.json").arg(QString::number(m_nowMillis()), key);
    writeFileDurably(QDir(dir).filePath(name), jsonBytes(json));
    m_knownGuids->insert(key);
    co_return;
}

QCoro::Task<QList<QueuedPayload>> OfflineQueue::pending() {
    const QString dir = _dir();
    if (!QFileInfo(dir).isDir())
        throw FileError(QStringLiteral("cannot list the queue folder"));
    checkListable(dir);
    QStringList paths;
    for (const QFileInfo& info : entryFiles(dir))
        paths << info.filePath();
    std::sort(paths.begin(), paths.end());
    _loadKnownGuids(dir);

    QList<QueuedPayload> result;
    QSet<std::string> seenGuids;
    for (const QString& path : paths) {
        const EntryRead read = readEntry(path);
        if (const auto* unavailable = std::get_if<EntryUnavailable>(&read)) {
            // A sharing lock or a passing permission problem: the entry may be
            // fine, so it stays for the next flush.
            logLine(lcSync, QStringLiteral("queue entry cannot be read now, kept for a later flush: %1: %2")
                                .arg(redactPath(path), unavailable->reason));
            continue;
        }
        std::optional<Json> decoded;
        if (const auto* bytes = std::get_if<QByteArray>(&read))
            // Strict UTF-8 and JSON of a sane depth: anything else is set aside, never retried.
            decoded = tryReadJson(*bytes);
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

QCoro::Task<> OfflineQueue::ack(QueuedPayload entry) {
    QFile::remove(entry.file);
    if (m_knownGuids)
        m_knownGuids->remove(guidPartOf(entry.file));
    co_return;
}

QCoro::Task<std::optional<QString>> OfflineQueue::setAside(QString entryFile, QString suffix) {
    QFile file(entryFile);
    if (!file.rename(entryFile + suffix))
        co_return file.errorString();
    if (m_knownGuids)
        m_knownGuids->remove(guidPartOf(entryFile));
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
