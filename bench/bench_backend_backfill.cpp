// Backfill of new races through the companion's sync controller into the local
// backend on PostgreSQL (the gateway, in-process, on the database that
// scripts/dev-backend runs), beside the same backfill into the in-process fake
// backend of the unit tests.
//
//   KN_TEST_BACKEND_STATE=STATE bench_backend_backfill [RACES] [RUNS]
//
// STATE is the dev-backend state folder (KN_BACKEND_STATE_DIR); RACES new races
// (default 1000) are generated once; each run pairs a new account on each
// backend and backfills the folder. Prints one JSON line per run and backend:
// wall time of the backfill, requests received (all, and journal uploads),
// rows stored.
#include "backend_harness.h"
#include "support/fake_backend.h"
#include "support/sync_rig.h"
#include "support/test_support.h"
#include "sync/sync_test_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>

using namespace kn;
using namespace kn::test;

namespace {

struct Figures {
    qint64 backfillMs = 0;
    qint64 synced = 0;
    qint64 requests = 0;
    qint64 journalRequests = 0;
    qint64 rows = 0;
};

void print(const char* backend, int run, const Figures& f) {
    std::printf("{\"backend\":\"%s\",\"run\":%d,\"backfillMs\":%lld,\"synced\":%lld,\"requests\":%lld,"
                "\"journalRequests\":%lld,\"rowsStored\":%lld}\n",
                backend, run, qlonglong(f.backfillMs), qlonglong(f.synced), qlonglong(f.requests),
                qlonglong(f.journalRequests), qlonglong(f.rows));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kerbnote_agent*=false\nkerbnote_backend*=false"));
    const QStringList arguments = app.arguments();
    const int races = arguments.size() > 1 ? arguments[1].toInt() : 1000;
    const int runs = arguments.size() > 2 ? arguments[2].toInt() : 3;
    QString why;
    TestDatabase* database = TestDatabase::instance(&why);
    if (!database || races <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: KN_TEST_BACKEND_STATE=STATE bench_backend_backfill [RACES] [RUNS]\n%s\n",
                     qPrintable(why));
        return 2;
    }

    QTemporaryDir root;
    const QString results = root.filePath(QStringLiteral("UserData/Log/Results"));
    for (int i = 0; i < races; ++i) {
        RaceFixture race;
        race.dateTime = QString::number(1700000000 + i * 3600);
        race.position = 1 + i % 20;
        writeBytes(QDir(results).filePath(QStringLiteral("race_%1-R1.xml").arg(i, 5, 10, QLatin1Char('0'))),
                   raceXml(race));
    }
    const SystemClock clock;
    const std::unique_ptr<backend::Gateway> gateway = startTestGateway();

    for (int run = 1; run <= runs; ++run) {
        {
            FakeBackend fake;
            QTemporaryDir support;
            SyncRig rig(fake.settings(), support.path(), clock);
            const QString user = newUserId();
            const FakeBackend::Session session = fake.createSession(user);
            rig.adoptSession(session.accessToken, session.refreshToken, user);
            fake.clearRequests();
            QElapsedTimer timer;
            timer.start();
            const ScanReport report = runSync(rig.controller.backfillDirectory(results));
            Figures f{timer.elapsed(), report.synced, qint64(fake.requests().size()),
                      fake.count(BackendCall::upsertJournalEntries), qint64(fake.rows(user).size())};
            print("fake", run, f);
        }
        {
            QTemporaryDir support;
            SyncRig rig(settingsFor(*gateway), support.path(), clock);
            const QString user = newUserId();
            runSync(rig.auth.acceptRedeemedTokens(runSync(rig.pairing.redeem(database->mintCode(user)))));
            const auto before = gateway->requestCounts();
            QElapsedTimer timer;
            timer.start();
            const ScanReport report = runSync(rig.controller.backfillDirectory(results));
            const qint64 elapsed = timer.elapsed();
            qint64 requests = 0;
            for (auto it = gateway->requestCounts().cbegin(); it != gateway->requestCounts().cend(); ++it)
                requests += it.value() - before.value(it.key());
            const QString journal = QStringLiteral("/rest/v1/journal_entries");
            Figures f{elapsed, report.synced, requests,
                      gateway->requestCounts().value(journal) - before.value(journal),
                      database->journalCount(user)};
            print("gateway", run, f);
        }
    }
    return 0;
}
