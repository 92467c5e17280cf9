// The companion's own pairing client, auth manager, sync client and sync
// controller against the gateway and the real database: pairing with a code
// the phone would show, backfill, live files, a changed race, the offline
// queue across a gateway outage, refresh rotation, revocation and wiping.
#include "backend_harness.h"
#include "support/sync_rig.h"
#include "support/test_support.h"
#include "sync/sync_test_helpers.h"
#include "watcher/results_watcher.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kn;
using namespace kn::test;
using Json = nlohmann::ordered_json;

// Compares JSON values by their text (QCOMPARE cannot print them).
#define KN_JSON_COMPARE(actual, expected)                                                                    \
    QCOMPARE(QString::fromStdString(nlohmann::ordered_json(actual).dump()),                                  \
             QString::fromStdString(nlohmann::ordered_json(expected).dump()))

namespace {

RaceFixture race(const QString& dateTime, int position = 2) {
    RaceFixture fixture;
    fixture.dateTime = dateTime;
    fixture.position = position;
    return fixture;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

    TestDatabase* m_db = nullptr;
    std::unique_ptr<backend::Gateway> m_gateway;
    SystemClock m_clock;

    // A rig with its own folders, paired through the production path: the code
    // redeemed by the pairing client, the tokens handed to the auth manager.
    struct Companion {
        QTemporaryDir support;
        QTemporaryDir root;
        std::unique_ptr<SyncRig> rig;
        QString user;
        QString results() const { return root.filePath(QStringLiteral("UserData/Log/Results")); }
        QString addRace(const QString& name, const RaceFixture& fixture) const {
            const QString path = QDir(results()).filePath(name);
            writeBytes(path, raceXml(fixture));
            return path;
        }
    };
    std::unique_ptr<Companion> pairedCompanion(const QString& user) {
        auto companion = std::make_unique<Companion>();
        companion->user = user;
        companion->rig =
            std::make_unique<SyncRig>(settingsFor(*m_gateway), companion->support.path(), m_clock);
        QDir().mkpath(companion->results());
        const CompanionSessionTokens tokens = runSync(companion->rig->pairing.redeem(m_db->mintCode(user)));
        runSync(companion->rig->auth.acceptRedeemedTokens(tokens));
        return companion;
    }

private slots:
    void initTestCase() {
        QString why;
        m_db = TestDatabase::instance(&why);
        if (!m_db)
            QSKIP(qPrintable(why));
        m_gateway = startTestGateway();
    }
    void init() { m_db->clearPairingAttempts(); }
    void cleanupTestCase() {
        if (m_db)
            m_db->clearPairingAttempts();
    }

    void pairingWithACode() {
        QTemporaryDir support;
        SyncRig rig(settingsFor(*m_gateway), support.path(), m_clock);
        const auto wrong = finish(rig.pairing.redeem(QStringLiteral("000000")));
        QVERIFY(wrong->errorIs<PairingException>());
        QCOMPARE(wrong->errorText(),
                 QStringLiteral("PairingException(PairingErrorKind.invalidCode): Invalid or expired code."));

        const QString user = newUserId();
        const CompanionSessionTokens tokens = runSync(rig.pairing.redeem(m_db->mintCode(user)));
        QCOMPARE(tokens.user, user);
        runSync(rig.auth.acceptRedeemedTokens(tokens));
        QCOMPARE(toString(rig.auth.currentState()), toString(AuthState::paired));
        QCOMPARE(rig.credentials.values.value(SessionStore::kRefreshTokenKey), *tokens.refreshCredential);

        // Too many wrong codes from one address: the pairing window's "try again later".
        for (int i = 0; i < 4; ++i)
            QVERIFY(finish(rig.pairing.redeem(QStringLiteral("111111")))->failed());
        try {
            runSync(rig.pairing.redeem(m_db->mintCode(user)));
            QFAIL("redeemed past the rate limit");
        } catch (const PairingException& e) {
            QCOMPARE(toString(e.kind()), toString(PairingErrorKind::rateLimited));
        }
    }

    void racesArriveFromBackfillLiveFilesAndTheQueue() {
        const auto companion = pairedCompanion(newUserId());
        SyncRig& rig = *companion->rig;
        const QString user = companion->user;
        companion->addRace(QStringLiteral("2025_05_30_20_15_30-R1.xml"), race(QStringLiteral("1748628930")));
        companion->addRace(QStringLiteral("2025_05_31_20_15_30-R1.xml"), race(QStringLiteral("1748715330")));
        RaceFixture offline = race(QStringLiteral("1748801730"));
        offline.setting = QStringLiteral("Offline");
        companion->addRace(QStringLiteral("2025_06_01_20_15_30-R1.xml"), offline);

        // Backfill of the folder.
        const ScanReport report = runSync(rig.controller.backfillDirectory(companion->results()));
        QCOMPARE(report.synced, qint64(2));
        QCOMPARE(report.skipped(), qint64(1));
        Json rows = m_db->journalRows(user);
        QCOMPARE(rows.size(), size_t(2));
        KN_JSON_COMPARE(rows[0]["track_name"], Json("Circuit de la Sarthe"));
        KN_JSON_COMPARE(rows[0]["finish_position"], Json(2));
        QVERIFY(rows[0]["seen_at"].is_string());

        // A live file.
        const QString live = companion->addRace(QStringLiteral("2025_06_02_20_15_30-R1.xml"),
                                                race(QStringLiteral("1748888130")));
        runSync(rig.controller._onFile(LmuResultFileEvent{live}));
        QCOMPARE(describe(rig.activity.last().outcome), QStringLiteral("synced"));
        QCOMPARE(m_db->journalCount(user), qint64(3));

        // The same race written again with another result updates its row.
        companion->addRace(QStringLiteral("2025_06_02_20_15_30-R1.xml"),
                           race(QStringLiteral("1748888130"), 1));
        runSync(rig.controller.clearSeenGuids());
        QCOMPARE(describe(runSync(rig.controller._processXmlFile(live))), QStringLiteral("synced"));
        rows = m_db->journalRows(user);
        QCOMPARE(rows.size(), size_t(3));
        KN_JSON_COMPARE(rows[2]["finish_position"], Json(1));

        // The gateway goes away: a new race is queued on disk, and flushed once it is back.
        const quint16 port = m_gateway->port();
        m_gateway.reset();
        const QString queued = companion->addRace(QStringLiteral("2025_06_03_20_15_30-R1.xml"),
                                                  race(QStringLiteral("1748974530")));
        runSync(rig.controller._onFile(LmuResultFileEvent{queued}));
        QCOMPARE(describe(rig.activity.last().outcome), QStringLiteral("queued"));
        QCOMPARE(runSync(rig.queue.pending()).size(), qsizetype(1));
        m_gateway = startTestGateway(port);
        QCOMPARE(runSync(rig.controller.flushQueue()), qint64(1));
        QCOMPARE(runSync(rig.queue.pending()).size(), qsizetype(0));
        QCOMPARE(m_db->journalCount(user), qint64(4));
    }

    void refreshRevokeAndWipe() {
        const QString user = newUserId();
        const auto first = pairedCompanion(user);
        SyncRig& rig = *first->rig;
        const QString oldRefresh = rig.credentials.values.value(SessionStore::kRefreshTokenKey);

        // Refresh rotates the stored token; the old one is refused from then on.
        runSync(rig.auth.validateSessionForced());
        QCOMPARE(toString(rig.auth.currentState()), toString(AuthState::paired));
        const QString newRefresh = rig.credentials.values.value(SessionStore::kRefreshTokenKey);
        QVERIFY(!newRefresh.isEmpty() && newRefresh != oldRefresh);
        const auto replay = finish(rig.pairing.refresh(oldRefresh));
        QVERIFY(replay->errorIs<PairingException>());
        QVERIFY(replay->errorText().startsWith(QStringLiteral("PairingException(PairingErrorKind.revoked)")));

        first->addRace(QStringLiteral("2025_05_30_20_15_30-R1.xml"), race(QStringLiteral("1748628930")));
        QCOMPARE(runSync(rig.controller.backfillDirectory(first->results())).synced, qint64(1));
        runSync(rig.syncClient.upsertLinkedAccountHandle(QStringLiteral("Ann Driver")));
        QCOMPARE(runSync(rig.syncClient.fetchLmuLinkedAccountHandle()),
                 std::optional<QString>(QStringLiteral("Ann Driver")));
        runSync(rig.syncClient.recomputeLmuAggregates(QStringLiteral("Ann Driver")));
        QCOMPARE(
            m_db->scalar(QStringLiteral("select races from public.lmu_aggregates where user_id = ?::uuid"),
                         {user}),
            QStringLiteral("1"));

        // A second computer of the same user.
        const auto second = pairedCompanion(user);

        // Revoke: this companion's later writes raise the revoked signal, and the
        // auth manager, told so, ends in revoked.
        QCOMPARE(runSync(rig.syncClient.revokeCompanion()), qint64(1));
        first->addRace(QStringLiteral("2025_05_31_20_15_30-R1.xml"), race(QStringLiteral("1748715330")));
        runSync(rig.controller.clearSeenGuids());
        const ScanReport afterRevoke = runSync(rig.controller.backfillDirectory(first->results()));
        QCOMPARE(afterRevoke.synced, qint64(0));
        QVERIFY(rig.revocations >= 1);
        QVERIFY(rig.waitForRefreshes());
        QCOMPARE(toString(rig.auth.currentState()), toString(AuthState::revoked));
        QCOMPARE(m_db->journalCount(user), qint64(1));

        // The other computer is untouched, and wipes everything the companion stored.
        second->addRace(QStringLiteral("2025_06_01_20_15_30-R1.xml"), race(QStringLiteral("1748801730")));
        QCOMPARE(runSync(second->rig->controller.backfillDirectory(second->results())).synced, qint64(1));
        const CompanionDataWipe wiped = runSync(second->rig->syncClient.wipeAllCompanionData());
        QCOMPARE(wiped.journalEntries, qint64(2));
        QCOMPARE(wiped.linkedAccounts, qint64(1));
        QCOMPARE(wiped.companionSessions, qint64(2));
        QCOMPARE(m_db->journalCount(user), qint64(0));
        // Its session is gone with the data.
        const auto after = finish(second->rig->pairing.refresh(
            second->rig->credentials.values.value(SessionStore::kRefreshTokenKey)));
        QVERIFY(after->errorIs<PairingException>());
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
