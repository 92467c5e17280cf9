/*
 * Tests _rehydrate, which rebuilds an LmuJournalRow from a stored queue payload. A fully filled
 * row must go out as insert JSON and come back to the same bytes. Loosely typed parts are dropped
 * or truncated, not rejected. Payloads without a GUID, user or date, or with a field of the wrong
 * JSON kind, give no row.
 */
#include "sync/queue_rehydrate.h"

#include <QTest>

using namespace kn;

namespace {

LmuJournalRow fullRow() {
    LmuJournalRow row;
    row.userId = QStringLiteral("user-1");
    row.sessionDate = KnDateTime::fromUtcFields(2024, 5, 12, 18, 15, 30, 123, 456);
    row.lmuResultGuid = QStringLiteral("lmu-1715537730");
    row.seriesName = QStringLiteral("Series");
    row.trackName = QStringLiteral("Le Mans");
    row.carName = QStringLiteral("Car");
    row.lmuClass = QStringLiteral("LMP2");
    row.sessionType = QStringLiteral("race");
    row.startPosition = 3;
    row.finishPosition = 1;
    row.incidents = 0;
    row.fastestLapSeconds = 95.0;
    // The second lap leaves its optional fields empty, so absent values are round-tripped too.
    row.laps = {LmuLap{1, 95.0, 2, {30.5, 31.25}, 300.0}, LmuLap{2, 96.25, {}, {}, {}}};
    row.finalTireWear = LmuTireWear{{}, 0.25, 0.5, {}};
    row.finishStatus = QStringLiteral("Finished Normally");
    row.dnfReason = QStringLiteral("None");
    row.totalLaps = 2;
    row.mostLapsCompleted = 2;
    row.pitstops = 0;
    return row;
}

} // namespace

class TestQueueRehydrate : public QObject {
    Q_OBJECT
private slots:
    void roundTripsEveryKey() {
        const Json body = fullRow().toInsertJson();
        // Re-parsing the bytes gives _rehydrate what a queue file would hold, not the in-memory
        // object.
        Json stored = Json::parse(jsonBytes(body).toStdString());
        // An extra key that toInsertJson never writes must be ignored: the output still matches
        // body.
        stored["seen_at"] = "2024-05-13T00:00:00.000Z";
        const auto row = _rehydrate(stored);
        QVERIFY(row);
        QCOMPARE(jsonBytes(row->toInsertJson()), jsonBytes(body));
    }

    void lenientPartsAreDropped() {
        Json payload = fullRow().toInsertJson();
        // Lap 1 keeps sectors 1.5 and 2.0, drops "x", and its position 2.7 becomes 2. Lap {"n":2}
        // has no time, {"t":3} has no number, and "junk" is not an object, so those three are
        // dropped and one lap remains.
        payload["lap_times"] =
            Json::parse(R"([{"n":1,"t":90.5,"s":[1.5,"x",2],"p":2.7},{"n":2},"junk",{"t":3}])");
        // One bad corner value drops the whole tire-wear block.
        payload["final_tire_wear"] = Json::parse(R"({"fl":"worn"})");
        // Expected to become 2, truncated like the lap position, not rounded to 3.
        payload["incidents"] = 2.9;
        const auto row = _rehydrate(payload);
        QVERIFY(row);
        QCOMPARE(row->laps.size(), 1);
        QCOMPARE(row->laps.first().sectorSeconds, (QList<double>{1.5, 2.0}));
        QCOMPARE(row->laps.first().position, std::optional<qint64>(2));
        QVERIFY(!row->finalTireWear);
        QCOMPARE(row->incidents, std::optional<qint64>(2));
        // A lap list of the wrong kind leaves laps empty but still gives a row.
        payload["lap_times"] = "not a list";
        QVERIFY(_rehydrate(payload)->laps.isEmpty());
    }

    void unusablePayloads_data() {
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("no guid") << QByteArray(R"({"lmu_result_guid":null})");
        QTest::newRow("no user") << QByteArray(R"({"user_id":null})");
        QTest::newRow("bad date") << QByteArray(R"({"session_date":"yesterday"})");
        QTest::newRow("date of wrong kind") << QByteArray(R"({"session_date":17})");
        QTest::newRow("track of wrong kind") << QByteArray(R"({"track_name":5})");
        QTest::newRow("position of wrong kind") << QByteArray(R"({"finish_position":"1"})");
    }
    void unusablePayloads() {
        QFETCH(QByteArray, change);
        Json payload = fullRow().toInsertJson();
        payload.merge_patch(Json::parse(change.toStdString()));
        // A null in merge_patch deletes the key, so these rows test a missing key, not a null
        // value.
        if (change.contains("null")) // merge_patch removes keys set to null
            QVERIFY(!payload.contains(Json::parse(change.toStdString()).begin().key()));
        QVERIFY(!_rehydrate(payload));
    }
};

QTEST_GUILESS_MAIN(TestQueueRehydrate)
#include "tst_queue_rehydrate.moc"
