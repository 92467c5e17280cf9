// A backfill scan through the sync controller, as the companion runs it when
// watching begins, against an in-process fake backend.
//
//   bench_sync_backfill prepare DIR --driver NAME --support SUP
//       records every race of DIR as uploaded (SUP/synced_guids.txt), as an
//       earlier run would have left it
//   bench_sync_backfill synced DIR --driver NAME --support SUP
//       loads SUP's synced GUIDs, then backfills DIR (every race is skipped as
//       already synced after its parse)
//   bench_sync_backfill upload DIR --driver NAME
//       backfills DIR into an empty fake backend
//
// With KN_BENCH_KEEP_FREED=1 the process first adopts keepFreedMemoryForReuse(),
// the memory policy of the command line's scan.
//
// Prints one JSON line: the scan's report, the backfill's wall time (and the part
// until every file was checked, before the uploads), the longest time the event
// loop was held during the backfill (maxStallMs: the largest gap between the
// ticks of a 1 ms timer, as a repaint or a tray click would wait), the requests
// the backend received, and the resident memory after the scan (VmRSS) and at
// its peak (VmHWM), in KiB. bench/sync_backfill.sh runs it beside the dry scan.
#include "support/fake_backend.h"
#include "support/sync_rig.h"
#include "support/test_support.h"
#include "util/memory_tuning.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace kn;
using namespace kn::test;

namespace {

// "VmRSS" or "VmHWM" of this process, in KiB; -1 where /proc is not there.
qint64 memoryKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

int usage() {
    std::fputs("usage: bench_sync_backfill prepare|synced DIR --driver NAME --support SUP\n"
               "       bench_sync_backfill upload DIR --driver NAME\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kerbnote_agent*=false"));
    const bool keepFreed = qEnvironmentVariableIntValue("KN_BENCH_KEEP_FREED") == 1;
    if (keepFreed)
        keepFreedMemoryForReuse();
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 4 || arguments[2] != QLatin1String("--driver"))
        return usage();
    const QString mode = arguments[0];
    const QString folder = arguments[1];
    const QString driver = arguments[3];
    QTemporaryDir scratch;
    QString support = scratch.path();
    if (mode != QLatin1String("upload")) {
        if (arguments.size() != 6 || arguments[4] != QLatin1String("--support"))
            return usage();
        support = arguments[5];
    }

    if (mode == QLatin1String("prepare")) {
        const auto validator = SyncController::forValidationOnly(
            [] { return AuthState::paired; }, [&] { return std::optional<QString>(driver); },
            [] { return std::optional<QString>(QStringLiteral("bench-user")); });
        QByteArray guids;
        qint64 rows = 0;
        for (const QString& file : SyncController::listRaceResultFiles(folder).value_or(QStringList())) {
            const SyncController::Validation validation = runSync(validator->_parseAndValidate(file));
            if (validation.row) {
                guids += validation.row->lmuResultGuid.toUtf8() + '\n';
                ++rows;
            }
        }
        QDir().mkpath(support);
        QFile file(QDir(support).filePath(QStringLiteral("synced_guids.txt")));
        if (!file.open(QIODevice::WriteOnly) || file.write(guids) != guids.size())
            return 1;
        std::printf("{\"mode\":\"prepare\",\"guids\":%lld}\n", qlonglong(rows));
        return 0;
    }
    if (mode != QLatin1String("synced") && mode != QLatin1String("upload"))
        return usage();

    FakeBackend backend;
    const SystemClock clock;
    SyncRig rig(backend.settings(), support, clock);
    rig.driverName = driver;
    const FakeBackend::Session session = backend.createSession(QStringLiteral("bench-user"));
    rig.adoptSession(session.accessToken, session.refreshToken, session.userId);
    runSync(rig.controller.loadPersistedDedup());
    const qsizetype known = rig.controller.seenGuids().size();
    backend.clearRequests();

    QElapsedTimer timer;
    qint64 checksMs = -1; // until the last file is checked; the uploads follow
    rig.progressProbe = [&](const ScanProgress& step) {
        if (step.done == step.total)
            checksMs = timer.elapsed();
    };
    // A heartbeat on the event loop: the largest gap between its ticks is the
    // longest stretch in which nothing else (paint, input, sockets) could run.
    QElapsedTimer sinceTick;
    qint64 maxGapNs = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        maxGapNs = std::max(maxGapNs, sinceTick.nsecsElapsed());
        sinceTick.start();
    });
    timer.start();
    sinceTick.start();
    heartbeat.start();
    const ScanReport report = runSync(rig.controller.backfillDirectory(folder));
    const qint64 elapsedMs = timer.elapsed();
    heartbeat.stop();
    maxGapNs = std::max(maxGapNs, sinceTick.nsecsElapsed());

    Json counts = Json::object();
    for (auto it = report.skipCounts.cbegin(); it != report.skipCounts.cend(); ++it)
        counts[toString(it.key()).toStdString()] = it.value();
    Json line = Json::object();
    line["mode"] = mode.toStdString();
    line["keepFreedMemory"] = keepFreed;
    line["knownGuids"] = qint64(known);
    line["totalFiles"] = report.totalFiles;
    line["synced"] = report.synced;
    line["queued"] = report.queued;
    line["skipCounts"] = counts;
    line["backfillMs"] = elapsedMs;
    line["checksMs"] = checksMs;
    line["maxStallMs"] = double(maxGapNs) / 1e6;
    line["journalRequests"] = backend.count(BackendCall::upsertJournalEntries);
    line["requests"] = qint64(backend.requests().size());
    qint64 bodyBytes = 0;
    for (const RecordedRequest& request : backend.requests(BackendCall::upsertJournalEntries))
        bodyBytes += request.body.size();
    line["journalBodyBytes"] = bodyBytes;
    line["rowsStored"] = qint64(backend.rows(session.userId).size());
    line["rssKb"] = memoryKb("VmRSS:");
    line["peakRssKb"] = memoryKb("VmHWM:");
    std::printf("%s\n", jsonBytes(line).constData());
    return 0;
}
