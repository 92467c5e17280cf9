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

// A RAM-backed folder where there is one: each input is one file write.
QTemporaryDir& supportFolder() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/kn-fuzz-XXXXXX")
                                 : QDir::tempPath() + "/kn-fuzz-XXXXXX");
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kerbnote_agent.*=false"));
    if (!supportFolder().isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kn::OfflineQueue queue([] { return std::optional<QString>(QStringLiteral("user-1")); },
                           [] { return supportFolder().path(); }, [] { return qint64(1700000000000); });
    const QString dir = QDir(supportFolder().path()).filePath(QStringLiteral("queue"));
    QDir().mkpath(dir);
    {
        QFile entry(QDir(dir).filePath(QStringLiteral("1700000000000-lmu1.json")));
        if (!entry.open(QIODevice::WriteOnly))
            std::abort();
        entry.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QList<kn::QueuedPayload> entries = QCoro::waitFor(queue.pending());
    for (const kn::QueuedPayload& entry : entries) {
        const std::optional<kn::LmuJournalRow> row = kn::_rehydrate(entry.payload);
        if (!row)
            continue;
        const kn::Json body = row->toInsertJson();
        const std::optional<kn::LmuJournalRow> again = kn::_rehydrate(body);
        if (!again || again->toInsertJson() != body)
            std::abort();
    }
    QCoro::waitFor(queue.clear());
    return 0;
}
