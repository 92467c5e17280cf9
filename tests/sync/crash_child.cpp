// What the companion does when watching begins, as a process of its own that a
// test can kill at any moment: load the synced GUIDs, run a queue flush and a
// backfill scan side by side, then flush once more.
//
// sync_crash_child --backend URL --support DIR --results DIR --user ID
//                  --access TOKEN --refresh TOKEN --driver NAME
// Prints "synced=N queued=N flushed=N" and exits 0; exits 1 on any error.
#include "support/fake_backend.h"
#include "support/sync_rig.h"
#include "support/test_support.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstdio>

using namespace kn;
using namespace kn::test;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("KN_CHILD_LOG"))
        QLoggingCategory::setFilterRules(QStringLiteral("kerbnote_agent*=false"));
    QCommandLineParser parser;
    const QStringList names{"backend", "support", "results", "user", "access", "refresh", "driver"};
    for (const QString& name : names)
        parser.addOption(QCommandLineOption(name, name, name));
    parser.process(app);
    for (const QString& name : names)
        if (!parser.isSet(name)) {
            std::fprintf(stderr, "missing --%s\n", qPrintable(name));
            return 2;
        }

    try {
        const SystemClock clock;
        BackendSettings settings{parser.value(QStringLiteral("backend")), FakeBackend::kPublishableKey};
        SyncRig rig(settings, parser.value(QStringLiteral("support")), clock);
        rig.driverName = parser.value(QStringLiteral("driver"));
        rig.adoptSession(parser.value(QStringLiteral("access")), parser.value(QStringLiteral("refresh")),
                         parser.value(QStringLiteral("user")));

        runSync(rig.controller.loadPersistedDedup());
        const auto flush = capture(rig.controller.flushQueue());
        const auto scan = capture(rig.controller.backfillDirectory(parser.value(QStringLiteral("results"))));
        if (!waitDone(flush, std::chrono::minutes(5)) || !waitDone(scan, std::chrono::minutes(5)))
            throw std::runtime_error("flush or scan did not end");
        if (flush->error)
            std::rethrow_exception(flush->error);
        if (scan->error)
            std::rethrow_exception(scan->error);
        const qint64 flushed = *flush->value + runSync(rig.controller.flushQueue());
        std::printf("synced=%lld queued=%lld flushed=%lld\n", qlonglong(scan->value->synced),
                    qlonglong(scan->value->queued), qlonglong(flushed));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sync_crash_child: %s\n", error.what());
        return 1;
    }
}
