// "synced_guids.txt" as the store reads it at every start. Never a crash; every
// GUID read is storable, and storing what was read reads back as the same set.
#include "sync/synced_guids_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// This is a function-local static, so it is created on first use and kept for the whole run. It
// uses /dev/shm when that exists, so each input's write stays in RAM.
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
    // A new store is made for each input over the same folder, so only the file carries data from
    // one step to the next.
    kn::SyncedGuidsStore store([] { return supportFolder().path(); });
    {
        QFile file(store._file());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QSet<QString> loaded = QCoro::waitFor(store.load());
    // Sorting gives addAll the same order every time for the same set.
    QStringList guids(loaded.begin(), loaded.end());
    std::sort(guids.begin(), guids.end());
    for (const QString& guid : guids) {
        if (!kn::SyncedGuidsStore::isStorable(guid))
            std::abort();
    }
    // This is a round trip: the file is emptied, the loaded GUIDs are written back, and a fresh
    // load must give the first set again.
    QCoro::waitFor(store.clear());
    QCoro::waitFor(store.addAll(guids));
    if (QCoro::waitFor(store.load()) != loaded)
        std::abort();
    return 0;
}
