/*
 * Checks the insert JSON built by LmuJournalRow::toInsertJson: the exact keys and their order, the
 * exact serialized bytes, whether numbers come out as integer or float kind, shortest round-trip
 * reals, leaving out a non-finite best lap, microsecond UTC dates and raw UTF-8 text. Each case
 * starts from minimalRow, sets extra fields, and compares either the key list from keysOf or the
 * text from jsonBytes.
 */
#include "dtos/lmu_journal_row.h"

#include <QTest>

using namespace kn;

namespace {

// Sets only the user, the session date and the result GUID. The platform, source and sim_id keys
// still appear in the output, so toInsertJson supplies them itself.
LmuJournalRow minimalRow() {
    LmuJournalRow row;
    row.userId = QStringLiteral("user-1");
    row.sessionDate = KnDateTime::fromUtcFields(2024, 5, 12, 18, 15, 30);
    row.lmuResultGuid = QStringLiteral("lmu-1715537730");
    return row;
}

// Walks the keys in the object's own iteration order. Comparing the result against a QStringList
// therefore checks order as well as membership.
QStringList keysOf(const Json& object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

} // namespace

class TestJournalRow : public QObject {
    Q_OBJECT
private slots:
    void minimalRowHasSixKeys() {
        const Json json = minimalRow().toInsertJson();
        QCOMPARE(keysOf(json),
                 (QStringList{"user_id", "session_date", "platform", "source", "sim_id", "lmu_result_guid"}));
        // A date with no sub-second part is still written with three fractional digits, ".000",
        // before the "Z".
        QCOMPARE(
            QByteArray(jsonBytes(json)),
            QByteArray(R"({"user_id":"user-1","session_date":"2024-05-12T18:15:30.000Z","platform":"lmu",)"
                       R"("source":"lmu_companion","sim_id":7,"lmu_result_guid":"lmu-1715537730"})"));
    }

    void fullRowKeepsKeyOrderAndKinds() {
        LmuJournalRow row = minimalRow();
        row.seriesName = QStringLiteral("Series");
        row.trackName = QStringLiteral("Le Mans");
        row.carName = QStringLiteral("Car");
        row.lmuClass = QStringLiteral("Hyper");
        row.sessionType = QStringLiteral("race");
        row.startPosition = 3;
        row.finishPosition = 1;
        row.incidents = 0;
        row.fastestLapSeconds = 95.0;
        row.laps = {LmuLap{1, 95.0, 2, {30.5, 31.25, 33.25}, 300.0}, LmuLap{2, 96.25, {}, {}, {}}};
        // Only the third tire-wear value is set, so only its key, "rl", appears.
        row.finalTireWear = LmuTireWear{{}, {}, 0.5, {}};
        row.finishStatus = QStringLiteral("Finished Normally");
        row.dnfReason = QStringLiteral("None");
        row.totalLaps = 2;
        row.mostLapsCompleted = 2;
        row.pitstops = 0;
        const Json json = row.toInsertJson();
        QCOMPARE(keysOf(json), (QStringList{"user_id",         "session_date",    "platform",
                                            "source",          "sim_id",          "lmu_result_guid",
                                            "series_name",     "track_name",      "car_name",
                                            "lmu_class",       "session_type",    "start_position",
                                            "finish_position", "incidents",       "fastest_lap_seconds",
                                            "lap_times",       "final_tire_wear", "finish_status",
                                            "dnf_reason",      "total_laps",      "most_laps_completed",
                                            "pitstops"}));
        const QByteArray text = jsonBytes(json);
        // A zero incident count is kept in the output. A whole-number lap time is written as
        // "95.0", so it stays a float when read back.
        QVERIFY(text.contains(R"("incidents":0,"fastest_lap_seconds":95.0,)"));
        QVERIFY(text.contains(
            R"("lap_times":[{"n":1,"t":95.0,"p":2,"s":[30.5,31.25,33.25],"ts":300.0},{"n":2,"t":96.25}])"));
        QVERIFY(text.contains(R"("final_tire_wear":{"rl":0.5})"));
        QVERIFY(text.endsWith(R"("pitstops":0})"));
        QVERIFY(json["sim_id"].is_number_integer());
        QVERIFY(json["fastest_lap_seconds"].is_number_float());
    }

    void realsRoundTripShortest() {
        LmuJournalRow row = minimalRow();
        // 0.1 + 0.2 in double is not 0.3. The shortest text that reads back to the same double
        // needs 17 significant digits.
        row.fastestLapSeconds = 0.1 + 0.2;
        const QByteArray text = jsonBytes(row.toInsertJson());
        QVERIFY2(text.contains(R"("fastest_lap_seconds":0.30000000000000004)"), text.constData());
        // At 1e21 a double could be written in exponent form. The check only requires that it
        // parses back as a float with the exact same value.
        row.fastestLapSeconds = 1e21;
        const Json back = Json::parse(jsonBytes(row.toInsertJson()).toStdString());
        QVERIFY(back["fastest_lap_seconds"].is_number_float());
        QCOMPARE(back["fastest_lap_seconds"].get<double>(), 1e21);
    }

    void nonFiniteBestLapIsLeftOut() {
        LmuJournalRow row = minimalRow();
        // Infinity and NaN have no JSON literal, so the key is left out entirely in both cases.
        row.fastestLapSeconds = qInf();
        QVERIFY(!row.toInsertJson().contains("fastest_lap_seconds"));
        row.fastestLapSeconds = qQNaN();
        QVERIFY(!row.toInsertJson().contains("fastest_lap_seconds"));
    }

    void sessionDateIsUtcWithMicroseconds() {
        LmuJournalRow row = minimalRow();
        row.sessionDate = KnDateTime::fromUtcFields(2024, 5, 12, 18, 15, 30, 123, 456);
        QCOMPARE(QString::fromStdString(row.toInsertJson()["session_date"].get<std::string>()),
                 QStringLiteral("2024-05-12T18:15:30.123456Z"));
    }

    void textIsUtf8() {
        LmuJournalRow row = minimalRow();
        // The flag code point lies outside the BMP. The text must contain its four UTF-8 bytes
        // directly, not an escape sequence.
        row.trackName = QString::fromUtf8("Nürburgring \U0001F3C1");
        QVERIFY(jsonBytes(row.toInsertJson()).contains("\"track_name\":\"Nürburgring \xF0\x9F\x8F\x81\""));
    }
};

QTEST_GUILESS_MAIN(TestJournalRow)
#include "tst_journal_row.moc"
