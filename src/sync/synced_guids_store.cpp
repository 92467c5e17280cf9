#include "sync/synced_guids_store.h"

#include "util/durable_file.h"
#include "util/text.h"

#include <QDir>
#include <QFile>

namespace kn {

SyncedGuidsStore::SyncedGuidsStore(SupportFolderProvider supportFolder)
    : m_supportFolder(std::move(supportFolder)) {}

QString SyncedGuidsStore::_file() {
    if (!m_cachedFile) {
        const QString folder = m_supportFolder();
        QDir().mkpath(folder);
        m_cachedFile = QDir(folder).filePath(QStringLiteral("synced_guids.txt"));
    }
    return *m_cachedFile;
}

QCoro::Task<QSet<QString>> SyncedGuidsStore::load() {
    QSet<QString> guids;
    QFile file(_file());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        co_return guids;
    const QString text = QString::fromUtf8(file.readAll());
    if (file.error() != QFileDevice::NoError)
        co_return QSet<QString>();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString guid = trimUnicode(line);
        if (!guid.isEmpty())
            guids.insert(guid);
    }
    co_return guids;
}

QCoro::Task<> SyncedGuidsStore::add(const QString& guid) {
    // One write per line, so concurrent appends interleave as whole lines.
    appendDurably(_file(), guid.toUtf8() + '\n');
    co_return;
}

QCoro::Task<> SyncedGuidsStore::addAll(QStringList guids) {
    if (guids.isEmpty())
        co_return;
    QByteArray lines;
    for (const QString& guid : guids)
        lines += guid.toUtf8() + '\n';
    appendDurably(_file(), lines);
}

QCoro::Task<> SyncedGuidsStore::clear() {
    const QString path = _file();
    if (QFile::exists(path))
        QFile::remove(path);
    co_return;
}

} // namespace kn
