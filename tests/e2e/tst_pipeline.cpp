// The whole pipeline in one process: the orchestrator as the program builds it,
// a real folder watch on a game-folder layout, the fake backend on loopback.

#include "orchestrator/orchestrator_rig.h"

#include <QFile>
#include <QTest>

using namespace kn;
using namespace kn::test;

namespace {

RaceFixture race(const QString& dateTime, const QString& setting = QStringLiteral("Multiplayer")) {
    RaceFixture fixture;
    fixture.dateTime = dateTime;
    fixture.setting = setting;
    return fixture;
}

QString guidOfRace(const QString& dateTime) {
    return QStringLiteral("lmu-") + dateTime;
}

// Writes a result file as the game does: opened, written in pieces with pauses, closed.
void writeInSteps(const QString& path, const QByteArray& bytes, int steps = 4) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const qsizetype piece = bytes.size() / steps + 1;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        file.write(bytes.mid(at, piece));
        file.flush();
        QTest::qWait(120);
    }
    file.close();
}

QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int uploadsOf(const FakeBackend& backend, const QString& guid) {
    int count = 0;
    for (const RecordedRequest& request : backend.requests(BackendCall::upsertJournalEntries))
        for (const Json& row : request.json())
            if (guidOf(row) == guid)
                ++count;
    return count;
}

bool activityHas(const CompanionOrchestrator& o, const QString& fileName, const QString& outcome) {
    for (const ActivityEvent& event : o.recentActivity())
        if (event.fileName == fileName)
            return describe(event.outcome) == outcome;
    return false;
}

} // namespace

class TestPipeline : public QObject {
    Q_OBJECT
private slots:
    void fromPairedStartToRevocation() {
        OrchestratorRig rig;
        rig.realWatcher = true;
        rig.makeGame();
        rig.pair();
        rig.queueRace(race("1748000001"));
        rig.addRace("2025_05_30_20_00_00-R1.xml", race("1748635000"));
        rig.addRace("2025_05_30_21_00_00-R1.xml", race("1748638600"));
        rig.addRace("2025_05_30_22_00_00-R1.xml", race("1748642200", "Offline"));
        CompanionOrchestrator& o = rig.build();

        // Paired start: folder and driver found, the queue flushed, the folder's multiplayer races uploaded.
        QVERIFY(rig.startAndSettle());
        QCOMPARE(o.watchedFolder(), std::optional<QString>(rig.results()));
        QCOMPARE(o.driverName(), std::optional<QString>("Ann Driver"));
        QTRY_COMPARE(guidsOf(rig.backend.rows(rig.user)).size(), 3);
        QVERIFY(!guidsOf(rig.backend.rows(rig.user)).contains(guidOfRace("1748642200")));
        QVERIFY(o.lastScanReport());
        QCOMPARE(o.lastScanReport()->synced, 2);
        QTRY_COMPARE(o.queueDepth(), 0);
        QTRY_COMPARE(toString(o._tray().health()), toString(TrayHealth::green));

        // A result file written in several steps is uploaded once and shows in the activity.
        const QString live = QDir(rig.results()).filePath("2025_05_31_20_00_00-R1.xml");
        writeInSteps(live, raceXml(race("1748721600")));
        QTRY_VERIFY_WITH_TIMEOUT(activityHas(o, "2025_05_31_20_00_00-R1.xml", "synced"), 5000);
        QTest::qWait(700);
        QCOMPARE(uploadsOf(rig.backend, guidOfRace("1748721600")), 1);
        QVERIFY(lines(rig.syncedGuidsFile()).contains(guidOfRace("1748721600")));

        // Backend down: the next file is queued and the tray turns yellow.
        rig.backend.scriptAlways(BackendCall::upsertJournalEntries, ScriptedReply::withStatus(503));
        writeInSteps(QDir(rig.results()).filePath("2025_05_31_21_00_00-R1.xml"), raceXml(race("1748725200")));
        QTRY_VERIFY_WITH_TIMEOUT(activityHas(o, "2025_05_31_21_00_00-R1.xml", "queued"), 5000);
        QTRY_COMPARE(o.queueDepth(), 1);
        QCOMPARE(rig.queueFiles().size(), 1);
        QTRY_COMPARE(toString(o._tray().health()), toString(TrayHealth::yellow));
        QTRY_COMPARE(rig.tray.statusLine(), QStringLiteral("Offline \u2014 results queued"));

        // Backend up: "Retry now" uploads it.
        rig.backend.clearScripts();
        const auto retried = finish(o.retryQueueNow());
        QCOMPARE(retried->value, std::optional<qint64>(1));
        QCOMPARE(o.queueDepth(), 0);
        QVERIFY(rig.queueFiles().isEmpty());
        QVERIFY(guidsOf(rig.backend.rows(rig.user)).contains(guidOfRace("1748725200")));
        QTRY_COMPARE(toString(o._tray().health()), toString(TrayHealth::green));

        // The folder is removed and made again: watching resumes on its own.
        QVERIFY(QDir(rig.results()).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(!o.watchedFolder().has_value(), 5000);
        QTRY_COMPARE(toString(o._tray().health()), toString(TrayHealth::yellow));
        QVERIFY(QDir().mkpath(rig.results()));
        QTRY_COMPARE_WITH_TIMEOUT(o.watchedFolder(), std::optional<QString>(rig.results()), 5000);
        QVERIFY(rig.settle());
        writeInSteps(QDir(rig.results()).filePath("2025_06_01_20_00_00-R1.xml"), raceXml(race("1748808000")));
        QTRY_VERIFY_WITH_TIMEOUT(activityHas(o, "2025_06_01_20_00_00-R1.xml", "synced"), 5000);

        // A revocation by the server: revoked, watching stops, queue and synced GUIDs cleared.
        rig.queueRace(race("1748000002"));
        QList<AuthState> states;
        QObject::connect(&o, &CompanionOrchestrator::changed, [&] {
            if (states.isEmpty() || states.last() != o.authState())
                states << o.authState();
        });
        rig.backend.revokeSessions(rig.user);
        writeInSteps(QDir(rig.results()).filePath("2025_06_01_21_00_00-R1.xml"), raceXml(race("1748811600")));
        QTRY_VERIFY_WITH_TIMEOUT(states.contains(AuthState::revoked), 5000);
        // The session check that showing the window starts then finds no pairing left.
        QTRY_COMPARE(toString(o.authState()), toString(AuthState::unpaired));
        QVERIFY(o._watcher() == nullptr);
        QVERIFY(!o.watchedFolder().has_value());
        QTRY_VERIFY(rig.queueFiles().isEmpty());
        QVERIFY(lines(rig.syncedGuidsFile()).isEmpty());
        QCOMPARE(o.queueDepth(), 0);
        QVERIFY(rig.window.isVisible());
        QTRY_COMPARE(toString(o._tray().health()), toString(TrayHealth::red));
        // The tray keeps saying why until the next pairing.
        QTest::qWait(50);
        QCOMPARE(rig.tray.statusLine(), QStringLiteral("Session revoked \u2014 pair again"));
    }
};

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
