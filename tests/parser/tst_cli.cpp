// kerbnote-companion-cli parse and scan, run as a user runs them (TZ=UTC).
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace kn::test;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runCli(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(KN_CLI_PATH), arguments);
    if (!process.waitForFinished(120'000))
        qFatal("kerbnote-companion-cli did not finish");
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QString fixture(const QString& name) {
    return fixturePath(QStringLiteral("parser"), name);
}

void copyFixture(const QString& name, const QString& target, const QDateTime& modified) {
    QVERIFY(QFile::copy(fixture(name), target));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void parsePrintsOneJsonLine() {
        const Run run =
            runCli({"parse", fixture("full_race.xml"), "--driver", "Ann Driver", "--user", "u-1"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(
            run.out,
            QByteArray(
                "{\"ok\":true,\"setting\":\"Multiplayer\",\"multiplayer\":true,\"row\":{\"user_id\":\"u-1\","
                "\"session_date\":\"2024-05-12T20:15:30.000Z\",\"platform\":\"lmu\",\"source\":\"lmu_"
                "companion\","
                "\"sim_id\":7,\"lmu_result_guid\":\"lmu-1715537730\",\"series_name\":\"24 Heures du Mans\","
                "\"track_name\":\"Circuit de la Sarthe\",\"car_name\":\"Porsche "
                "963\",\"lmu_class\":\"Hyper\","
                "\"session_type\":\"race\",\"start_position\":4,\"finish_position\":2,\"incidents\":1,"
                "\"fastest_lap_seconds\":95.0,\"lap_times\":[{\"n\":1,\"t\":110.3,\"p\":4,\"s\":[38.1,40.2,"
                "32.0],"
                "\"ts\":310.5},{\"n\":2,\"t\":95.0,\"p\":3,\"s\":[31.0,32.0,32.0],\"ts\":312.0},{\"n\":3,"
                "\"t\":96.25,"
                "\"p\":2,\"s\":[31.25,32.5,32.5],\"ts\":311.25}],\"final_tire_wear\":{\"fl\":0.92,\"fr\":0."
                "91,"
                "\"rl\":0.95,\"rr\":0.9},\"finish_status\":\"Finished Normally\",\"dnf_reason\":\"Engine\","
                "\"total_laps\":3,\"most_laps_completed\":3,\"pitstops\":0}}"
                "\n"));
    }

    void parseOutcomes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("errContains");
        QTest::newRow("defaults: user local, first driver")
            << QStringList{"parse", fixture("no_race.xml")}
            << QByteArray(
                   "{\"ok\":true,\"setting\":null,\"multiplayer\":false,\"row\":{\"user_id\":\"local\","
                   "\"session_date\":\"2024-05-12T20:15:30.000Z\",\"platform\":\"lmu\",\"source\":\"lmu_"
                   "companion\","
                   "\"sim_id\":7,\"lmu_result_guid\":\"lmu-1715537000\",\"series_name\":\"24 Heures du "
                   "Mans\","
                   "\"track_name\":\"Circuit de la Sarthe\",\"session_type\":\"race\"}}"
                   "\n")
            << QByteArray();
        QTest::newRow("driver not in the race")
            << QStringList{"parse", fixture("full_race.xml"), "--driver=Nobody"}
            << QByteArray("{\"ok\":false,\"error\":\"configured driver name not present in this race\"}"
                          "\n")
            << QByteArray();
        QTest::newRow("log lines go to stderr")
            << QStringList{"parse", "--driver", "Ann Driver", fixture("tire_wear.xml")}
            << QByteArray(
                   "{\"ok\":true,\"setting\":null,\"multiplayer\":false,\"row\":{\"user_id\":\"local\","
                   "\"session_date\":\"2024-05-12T20:15:30.000Z\",\"platform\":\"lmu\",\"source\":\"lmu_"
                   "companion\","
                   "\"sim_id\":7,\"lmu_result_guid\":\"lmu-1715537730\",\"session_type\":\"race\",\"lap_"
                   "times\":["
                   "{\"n\":1,\"t\":95.5},{\"n\":2,\"t\":95.5},{\"n\":3,\"t\":95.5}],"
                   "\"final_tire_wear\":{\"fr\":1.0,\"rl\":0.0,\"rr\":0.75}}}"
                   "\n")
            << QByteArray("lap harvest: dropped 1 malformed lap(s) of 4");
    }
    void parseOutcomes() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, errContains);
        const Run run = runCli(arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, out);
        QVERIFY2(run.err.contains(errContains), run.err.constData());
    }

    void parseMalformedFile() {
        const Run run = runCli({"parse", fixture("malformed_truncated.xml")});
        QCOMPARE(run.exitCode, 0);
        const QByteArray prefix = "{\"ok\":false,\"error\":\"Malformed XML: ";
        QVERIFY2(run.out.startsWith(prefix), run.out.constData());
        QCOMPARE(run.out.count('\n'), 1);
    }

    void parseRefuses_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("missing file") << QStringList{"parse", QDir::temp().filePath("no-such-file-R1.xml")};
        QTest::newRow("a folder") << QStringList{"parse", QDir::tempPath()};
        QTest::newRow("no file") << QStringList{"parse"};
        QTest::newRow("two files") << QStringList{"parse", fixture("full_race.xml"), fixture("laps.xml")};
        QTest::newRow("unknown option") << QStringList{"parse", fixture("full_race.xml"), "--drivers", "x"};
        QTest::newRow("option without value") << QStringList{"parse", fixture("full_race.xml"), "--driver"};
    }
    void parseRefuses() {
        QFETCH(QStringList, arguments);
        const Run run = runCli(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY(!run.err.isEmpty());
    }

    void scanDryRun() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        // Newest first: the uploadable race comes before its copy.
        copyFixture("full_race.xml", dir.filePath("2024_05_12_20_15_30-11R1.xml"), base.addSecs(60));
        copyFixture("full_race.xml", dir.filePath("copy-of-race-R1.xml"), base.addSecs(50));
        copyFixture("guid_hash.xml", dir.filePath("single-player-r1.XML"), base.addSecs(40));
        copyFixture("no_drivers.xml", dir.filePath("watched-R1.xml"), base.addSecs(30));
        copyFixture("malformed_truncated.xml", dir.filePath("broken-R1.xml"), base.addSecs(20));
        QFile big(dir.filePath("huge-R1.xml"));
        QVERIFY(big.open(QIODevice::ReadWrite) && big.resize(52'428'801));
        QVERIFY(big.setFileTime(base.addSecs(10), QFileDevice::FileModificationTime));
        big.close();
        // Not race result files, or not directly in the folder, or a link.
        copyFixture("full_race.xml", dir.filePath("qualifying-Q1.xml"), base);
        copyFixture("full_race.xml", dir.filePath("race-R1.xml.bak"), base);
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        copyFixture("full_race.xml", dir.filePath("sub/other-R1.xml"), base);
        QVERIFY(QFile::link(fixture("full_race.xml"), dir.filePath("link-R1.xml")));

        const Run json = runCli({"scan", dir.path(), "--driver", "Ann Driver", "--json"});
        QCOMPARE(json.exitCode, 0);
        QCOMPARE(json.out.count('\n'), 1);
        const auto summary = nlohmann::ordered_json::parse(json.out.toStdString());
        QVERIFY(summary["elapsedMs"].is_number_integer());
        QVERIFY(summary["elapsedMs"].get<qint64>() >= 0);
        auto withoutTime = summary;
        withoutTime.erase("elapsedMs");
        QCOMPARE(
            QString::fromStdString(withoutTime.dump()),
            QStringLiteral("{\"totalFiles\":6,\"rows\":1,\"skipCounts\":{\"nonMultiplayer\":1,"
                           "\"driverNameMismatch\":1,\"parseError\":1,\"tooLarge\":1,\"alreadySynced\":1}}"));
        QCOMPARE(QString::fromStdString(std::prev(summary.end()).key()), QStringLiteral("elapsedMs"));

        const Run text = runCli({"scan", dir.path(), "--driver", "Ann Driver"});
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.mid(0, 4),
                 (QStringList{"2024_05_12_20_15_30-11R1.xml: would upload (Circuit de la Sarthe, P2)",
                              "copy-of-race-R1.xml: skip alreadySynced",
                              "single-player-r1.XML: skip nonMultiplayer",
                              "watched-R1.xml: skip driverNameMismatch"}));
        QVERIFY2(lines.at(4).startsWith("broken-R1.xml: skip parseError (Malformed XML: "),
                 qPrintable(lines.at(4)));
        QCOMPARE(lines.at(5), QStringLiteral("huge-R1.xml: skip tooLarge"));
        QVERIFY2(
            lines.at(6).startsWith("files: 6, rows: 1, skipped: 5 (nonMultiplayer 1, driverNameMismatch 1, "
                                   "parseError 1, tooLarge 1, alreadySynced 1), elapsed: "),
            qPrintable(lines.at(6)));
    }

    void scanKeepsTheNewest5000() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        // The only uploadable race is the oldest file, one past the cap.
        copyFixture("full_race.xml", dir.filePath("oldest-R1.xml"), base);
        const QByteArray small = [] {
            QFile file(fixture("guid_hash.xml"));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        for (int i = 0; i < 5000; ++i) {
            QFile file(dir.filePath(QStringLiteral("race_%1-R1.xml").arg(i, 4, 10, QLatin1Char('0'))));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(small);
            QVERIFY(file.setFileTime(base.addSecs(10 + i), QFileDevice::FileModificationTime));
        }
        const Run run = runCli({"scan", dir.path(), "--driver", "Ann Driver", "--json"});
        QCOMPARE(run.exitCode, 0);
        const auto summary = nlohmann::ordered_json::parse(run.out.toStdString());
        QCOMPARE(summary["totalFiles"].get<int>(), 5000);
        QCOMPARE(summary["rows"].get<int>(), 0);
        QCOMPARE(summary["skipCounts"]["nonMultiplayer"].get<int>(), 5000);
        QVERIFY(run.err.contains("5001 race result files found, scanning the newest 5000"));
    }

    void scanRefuses_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no driver") << QStringList{"scan", QDir::tempPath()};
        QTest::newRow("no folder") << QStringList{"scan", "--driver", "Ann"};
        QTest::newRow("missing folder")
            << QStringList{"scan", QDir::temp().filePath("no-such-folder"), "--driver", "Ann"};
    }
    void scanRefuses() {
        QFETCH(QStringList, arguments);
        const Run run = runCli(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY(!run.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
