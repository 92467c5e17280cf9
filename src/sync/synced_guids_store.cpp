#include "sync/synced_guids_store.h"

#include "util/bounded_file_read.h"
#include "util/durable_file.h"
#include "util/logging.h"
#include "util/text.h"

#include <QDir>
#include <QFile>

namespace kn {

namespace {

// The lines that `load` reads back for these GUIDs; a GUID that would not read
// back as itself is left out, since storing it would not keep its race from
// being uploaded again.
QByteArray storableLines(const QStringList& guids) {
    QByteArray lines;
    for (const QString& guid : guids) {
        if (!SyncedGuidsStore::isStorable(guid)) {
            logLine(lcSync, QStringLiteral("synced GUID not stored: it would not read back as one line"));
            continue;
        }
        lines += guid.toUtf8() + '\n';
    }
    return lines;
}

} // namespace

bool SyncedGuidsStore::isStorable(const QString& guid) {
    return !guid.isEmpty() && !guid.contains(QLatin1Char('\n')) && trimUnicode(guid) == guid &&
           QString::fromUtf8(guid.toUtf8()) == guid;
}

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
    const BoundedRead read = readBoundedRegularFile(_file(), kMaxFileBytes);
    if (const auto* failure = std::get_if<BoundedReadFailure>(&read)) {
        // Without the list a race may upload again, which the backend's
        // de-duplication absorbs; a pipe or a device never stalls the start.
        if (failure->problem != BoundedReadProblem::missing)
            logLine(lcSync, QStringLiteral("synced GUIDs not read (%1); races may upload again")
                                .arg(describeBoundedReadFailure(*failure, kMaxFileBytes)));
        co_return guids;
    }
    const QString text = QString::fromUtf8(std::get<QByteArray>(read));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString guid = trimUnicode(line);
        if (!guid.isEmpty())
            guids.insert(guid);
    }
    co_return guids;
}

QCoro::Task<> SyncedGuidsStore::add(QString guid) {
    // One write per line, so concurrent appends interleave as whole lines.
    const QByteArray line = storableLines({guid});
    if (!line.isEmpty())
        appendLinesDurably(_file(), line);
    co_return;
}

QCoro::Task<> SyncedGuidsStore::addAll(QStringList guids) {
    const QByteArray lines = storableLines(guids);
    if (!lines.isEmpty())
        appendLinesDurably(_file(), lines);
    co_return;
}

QCoro::Task<> SyncedGuidsStore::clear() {
    const QString path = _file();
    if (QFile::exists(path))
        QFile::remove(path);
    co_return;
}

} // namespace kn
