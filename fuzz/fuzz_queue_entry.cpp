// Offline queue entries as a flush reads them back: the entry file through
// OfflineQueue::pending, then each payload rebuilt into a row. Never a crash;
// a rebuilt row's upload body rebuilds into the same body.
#include "sync/offline_queue.h"
#include "sync/queue_rehydrate.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

struct Rig {
    // A RAM-backed folder where there is one: each input is one file write.
    QTemporaryDir folder{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/kn-fuzz-XXXXXX")
                                                                   : QDir::tempPath() + "/kn-fuzz-XXXXXX"};
    // One queue for the whole run, as the program keeps one: made per input, its set-up
    // (folder checks, the first listing) cost more than the entry it reads.
    kn::OfflineQueue queue{[] { return std::optional<QString>(QStringLiteral("user-1")); },
                           [this] { return folder.path(); }, [] { return qint64(1700000000000); }};
    QByteArray entryPath;
};

Rig* g_rig = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kerbnote_agent.*=false"));
    static Rig rig;
    if (!rig.folder.isValid())
        std::abort();
    const QString dir = QDir(rig.folder.path()).filePath(QStringLiteral("queue"));
    if (!QDir().mkpath(dir))
        std::abort();
    rig.entryPath = QFile::encodeName(QDir(dir).filePath(QStringLiteral("1700000000000-lmu1.json")));
    g_rig = &rig;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& rig = *g_rig;
    {
        QFile entry(QString::fromLocal8Bit(rig.entryPath));
        if (!entry.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        entry.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QList<kn::QueuedPayload> entries = QCoro::waitFor(rig.queue.pending());
    for (const kn::QueuedPayload& entry : entries) {
        const std::optional<kn::LmuJournalRow> row = kn::_rehydrate(entry.payload);
        if (!row)
            continue;
        const kn::Json body = row->toInsertJson();
        const std::optional<kn::LmuJournalRow> again = kn::_rehydrate(body);
        if (!again || again->toInsertJson() != body)
            std::abort();
    }
    QCoro::waitFor(rig.queue.clear());
    return 0;
}
