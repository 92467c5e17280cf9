// kerbnote-companion-cli parse and scan, run as a user runs them (TZ=UTC).
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif
#include <nlohmann/json.hpp>

using namespace kn::test;

namespace {

// Holds one CLI run: stdout and stderr as raw bytes and the exit code, which stays -1 when the
// process did not exit normally, so a crash never compares equal to 0 or 2.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the binary at KN_CLI_PATH with the given arguments, optionally from another working
// directory, and reads both streams only after it has finished.
Run runCli(const QStringList& arguments, const QString& workingDirectory = {}) {
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(KN_CLI_PATH), arguments);
    // A run that is still going after 120 seconds stops the whole test program with qFatal, rather
    // than failing just one slot.
    if (!process.waitForFinished(120'000))
        qFatal("kerbnote-companion-cli did not finish");
    // The exit code is trusted only for a normal exit, because QProcess reports no meaningful code
    // after a crash.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// Resolves a fixture by name in the parser fixture folder, the same folder parserFixture reads
// from.
QString fixture(const QString& name) {
    return fixturePath(QStringLiteral("parser"), name);
}

// Copies a fixture and then sets its modification time. Scan lists files newest first by that
// time, so the offsets callers pass decide the order of the output lines and which file wins a
// duplicate.
void copyFixture(const QString& name, const QString& target, const QDateTime& modified) {
    QVERIFY(QFile::copy(fixture(name), target));
    QFile file(target);
    // The file is opened first because setFileTime works only on an open file.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Returns the fixture's raw bytes without going through readResultFile, so callers can edit the
// XML text before writing it out; a missing fixture stops the program.
QByteArray fixtureBytes(const QString& name) {
    QFile file(fixture(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// No byte of the output could move a terminal's cursor, change its colours or
// end a line early: no C0 control but the line ends, no DEL, no C1 control.
bool carriesNoControls(const QByteArray& output) {
    // The output is decoded first so that a C1 control sent as two UTF-8 bytes is seen as one code
    // point. For example, the bytes C2 9B become U+009B, which the range check rejects. Invalid
    // bytes decode to U+FFFD and pass the check.
    const QString text = QString::fromUtf8(output);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tab and carriage return are rejected as well, since only newline is allowed. U+2028 and
        // U+2029 are the Unicode line and paragraph separators.
        if ((u < 0x20 && u != u'\n') || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return false;
    }
    return true;
}

} // namespace

// Each slot runs the built CLI as a child process. A completed run exits 0, even when parsing
// fails and it prints ok:false. A refused invocation exits 2, leaves stdout empty and writes its
// reason to stderr.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    // The comparison is byte for byte. It pins the key order, the number formatting (95.0, 0.9),
    // the omission of null fields and the single trailing newline. The session date is checked
    // under TZ=UTC.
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

    // Each row gives the arguments, the exact stdout, and a text that stderr must contain. An
    // empty text always matches, because QByteArray::contains finds an empty array at index 0.
    void parseOutcomes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("errContains");
        // Without --user the row gets user_id "local". Without --driver the row name says the
        // first driver is used. Fields the fixture lacks are left out of the row, not written as
        // null.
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
        // A driver missing from the race is a completed parse that prints ok:false with exit 0,
        // not a refusal. The row also shows that the --driver=VALUE form is accepted.
        QTest::newRow("driver not in the race")
            << QStringList{"parse", fixture("full_race.xml"), "--driver=Nobody"}
            << QByteArray("{\"ok\":false,\"error\":\"configured driver name not present in this race\"}"
                          "\n")
            << QByteArray();
        // The file may come after the options. The dropped-lap warning goes to stderr, so stdout
        // still holds only the JSON line. Only the wheels present in the fixture appear in
        // final_tire_wear.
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

    // Only the prefix is checked, because the text after "Malformed XML: " comes from the XML
    // reader. The result must still be a single line.
    void parseMalformedFile() {
        const Run run = runCli({"parse", fixture("malformed_truncated.xml")});
        QCOMPARE(run.exitCode, 0);
        const QByteArray prefix = "{\"ok\":false,\"error\":\"Malformed XML: ";
        QVERIFY2(run.out.startsWith(prefix), run.out.constData());
        QCOMPARE(run.out.count('\n'), 1);
    }

    // Each row must be refused with exit 2. "--drivers" shows that an option name is not matched
    // by prefix. A bare "--driver" at the end has no value to take.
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

    // Builds a folder of six race result files with modification times 10 seconds apart, plus four
    // entries scan must not count. The test then checks the JSON summary and the text listing.
    void scanDryRun() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // All times are offsets from a point one day in the past, so only their order matters.
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        // Newest first: the uploadable race comes before its copy.
        copyFixture("full_race.xml", dir.filePath("2024_05_12_20_15_30-11R1.xml"), base.addSecs(60));
        copyFixture("full_race.xml", dir.filePath("copy-of-race-R1.xml"), base.addSecs(50));
        // The upper-case .XML extension is still counted as a race result file.
        copyFixture("guid_hash.xml", dir.filePath("single-player-r1.XML"), base.addSecs(40));
        copyFixture("no_drivers.xml", dir.filePath("watched-R1.xml"), base.addSecs(30));
        copyFixture("malformed_truncated.xml", dir.filePath("broken-R1.xml"), base.addSecs(20));
        // The file is 52,428,801 bytes, one byte over 50 MiB (52,428,800), and holds only zero
        // bytes. It is reported as tooLarge rather than parseError, so size is checked before
        // parsing.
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

        // With --json, scan prints one summary line. elapsedMs varies between runs, so it is
        // checked only for type and sign, then removed before the exact comparison.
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
        // ordered_json keeps the keys in the order the CLI wrote them, so this checks that
        // elapsedMs comes last.
        QCOMPARE(QString::fromStdString(std::prev(summary.end()).key()), QStringLiteral("elapsedMs"));

        // Text mode prints one line per file in the same newest-first order, then a summary line:
        // 6 plus 1 gives 7 lines.
        const Run text = runCli({"scan", dir.path(), "--driver", "Ann Driver"});
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.mid(0, 4),
                 (QStringList{"2024_05_12_20_15_30-11R1.xml: would upload (Circuit de la Sarthe, P2)",
                              "copy-of-race-R1.xml: skip alreadySynced",
                              "single-player-r1.XML: skip nonMultiplayer",
                              "watched-R1.xml: skip driverNameMismatch"}));
        // Only the start of the line is fixed, since the parse error text comes from the XML
        // reader.
        QVERIFY2(lines.at(4).startsWith("broken-R1.xml: skip parseError (Malformed XML: "),
                 qPrintable(lines.at(4)));
        QCOMPARE(lines.at(5), QStringLiteral("huge-R1.xml: skip tooLarge"));
        QVERIFY2(
            lines.at(6).startsWith("files: 6, rows: 1, skipped: 5 (nonMultiplayer 1, driverNameMismatch 1, "
                                   "parseError 1, tooLarge 1, alreadySynced 1), elapsed: "),
            qPrintable(lines.at(6)));
    }

    // The only uploadable race is the oldest of 5001 files, so the cap is proven by rows being 0.
    // All 5000 scanned files are the single-player fixture, so all count as nonMultiplayer.
    void scanKeepsTheNewest5000() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        // The only uploadable race is the oldest file, one past the cap.
        copyFixture("full_race.xml", dir.filePath("oldest-R1.xml"), base);
        // The fixture is read once and written 5000 times.
        const QByteArray small = [] {
            QFile file(fixture("guid_hash.xml"));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        for (int i = 0; i < 5000; ++i) {
            // Names run from race_0000-R1.xml to race_4999-R1.xml. Their times, base plus 10 plus
            // i seconds, are all newer than the oldest file.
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
        // The cap is announced on stderr, so stdout keeps only the JSON summary.
        QVERIFY(run.err.contains("5001 race result files found, scanning the newest 5000"));
    }

    // Scan refuses to run without --driver, without a folder, or with a folder that does not
    // exist.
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

    // --help or -h exits 0 with usage on stdout, even after other arguments. A blank --driver is
    // still refused with exit 2, even when --help follows it.
    void usageAndOptionRules_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("outStart");
        QTest::addColumn<QByteArray>("errContains");
        const QString folder = QDir::tempPath();
        const QString race = fixture("full_race.xml");
        QTest::newRow("parse --help")
            << QStringList{"parse", "--help"} << 0 << QByteArray("usage: kerbnote-companion-cli parse FILE")
            << QByteArray();
        QTest::newRow("scan --help after other arguments")
            << QStringList{"scan", folder, "--help"} << 0
            << QByteArray("usage: kerbnote-companion-cli scan DIR") << QByteArray();
        QTest::newRow("watch -h") << QStringList{"watch", "-h"} << 0
                                  << QByteArray("usage: kerbnote-companion-cli watch DIR") << QByteArray();
        QTest::newRow("locate --help") << QStringList{"locate", "--help"} << 0
                                       << QByteArray("usage: kerbnote-companion-cli locate") << QByteArray();
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QByteArray("usage: kerbnote-companion-cli <command>") << QByteArray();
        // The engine never takes the first driver for a missing name.
        QTest::newRow("parse, empty driver") << QStringList{"parse", race, "--driver", ""} << 2
                                             << QByteArray() << QByteArray("--driver needs a driver name");
        // A value of only spaces and a tab counts as no driver name.
        QTest::newRow("parse, blank driver") << QStringList{"parse", race, "--driver=  \t"} << 2
                                             << QByteArray() << QByteArray("--driver needs a driver name");
        QTest::newRow("scan, empty driver") << QStringList{"scan", folder, "--driver="} << 2 << QByteArray()
                                            << QByteArray("--driver needs a driver name");
        QTest::newRow("scan, blank driver with --help")
            << QStringList{"scan", folder, "--driver", " ", "--help"} << 2 << QByteArray()
            << QByteArray("--driver needs a driver name");
        // Watch takes exactly one folder. With two, the usage text goes to stderr with exit 2.
        QTest::newRow("watch, two folders") << QStringList{"watch", folder, folder} << 2 << QByteArray()
                                            << QByteArray("usage: kerbnote-companion-cli watch DIR");
        // After "--" nothing is an option, so "--help" is read as a file name and fails to open.
        QTest::newRow("a file after -- is no option")
            << QStringList{"parse", "--", "--help"} << 2 << QByteArray() << QByteArray("cannot read --help");
    }
    // Failing rows use an empty outStart, which matches anything. The final check then requires
    // that stdout stays empty.
    void usageAndOptionRules() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, outStart);
        QFETCH(QByteArray, errContains);
        const Run run = runCli(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.out.startsWith(outStart), run.out.constData());
        QVERIFY2(run.err.contains(errContains), run.err.constData());
        if (exitCode != 0)
            QVERIFY(run.out.isEmpty());
    }

    // A file whose name starts with "--", given after "--".
    void parseFileNamedLikeAnOption() {
        // The copy uses a relative name, so the CLI runs in this folder to find the file.
        QTemporaryDir dir;
        QVERIFY(QFile::copy(fixture("full_race.xml"), dir.filePath("--x-R1.xml")));
        // "--" ends option parsing, so "--x-R1.xml" is taken as the file.
        const Run run = runCli({"parse", "--driver", "Ann Driver", "--", "--x-R1.xml"}, dir.path());
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith("{\"ok\":true,"), run.out.constData());
    }

    // Names and texts from the files reach the terminal written out, never as
    // control characters; the JSON line stays valid JSON with the same text.
    void controlCharactersFromFilesAreWrittenOut() {
        QTemporaryDir dir;
        // The track name carries escape sequences, BEL, DEL, a two-byte C1 control and U+2028, so
        // that each kind of control reaches the output through the parsed row.
        const QByteArray track = "Sarthe\x1b]0;pwned\x07\x1b[2J\x7f\xc2\x9b"
                                 "31m\xe2\x80\xa8next";
        // Only the track text changes, so the race still parses for Ann Driver.
        const QByteArray xml = fixtureBytes("full_race.xml").replace("Circuit de la Sarthe", track);
        // The file name holds a newline followed by text shaped like the summary line. If written
        // raw, it would produce an extra line; written out, it stays inside one line.
        const QString name = QStringLiteral("race\nfiles: 9, rows: 9-R1.xml");
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(xml);
        file.close();

        const Run parse = runCli({"parse", dir.filePath(name), "--driver", "Ann Driver"});
        QCOMPARE(parse.exitCode, 0);
        QVERIFY2(carriesNoControls(parse.out), parse.out.constData());
        // Inside the JSON the controls must be escaped, so the output stays one line and still
        // parses as JSON.
        QCOMPARE(parse.out.count('\n'), 1);
        QVERIFY(nlohmann::json::accept(parse.out.toStdString()));

        const Run scan = runCli({"scan", dir.path(), "--driver", "Ann Driver"});
        QCOMPARE(scan.exitCode, 0);
        QVERIFY2(carriesNoControls(scan.out), scan.out.constData());
        const QStringList lines = QString::fromUtf8(scan.out).split('\n', Qt::SkipEmptyParts);
        // One line for the file and one summary line: the newline in the name did not split the
        // line.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(
            lines.at(0).startsWith(QStringLiteral("race\\nfiles: 9, rows: 9-R1.xml: would upload (Sarthe")),
            qPrintable(lines.at(0)));

#ifdef Q_OS_LINUX
        // A name that is not valid UTF-8 cannot be opened through the listing; the line says why.
        const QByteArray undecodable = QFile::encodeName(dir.path()) + "/bad-\xff-R1.xml";
        // The file is created with POSIX open from raw bytes, because byte FF is never valid UTF-8
        // and a QString path cannot hold it.
        const int fd = ::open(undecodable.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        const Run withBadName = runCli({"scan", dir.path(), "--driver", "Ann Driver"});
        // The listing shows the name with U+FFFD, sent as bytes EF BF BD, and skips the file as
        // unreadable with the reason.
        QVERIFY2(withBadName.out.contains("bad-\xef\xbf\xbd-R1.xml: skip unreadable (its name is not valid "
                                          "UTF-8; rename it to read it)\n"),
                 withBadName.out.constData());
        ::unlink(undecodable.constData());
#endif

        const Run missing = runCli({"parse", dir.filePath("gone\x1b[2J-R1.xml")});
        QCOMPARE(missing.exitCode, 2);
        QVERIFY2(carriesNoControls(missing.err), missing.err.constData());
        QVERIFY(missing.err.contains("gone\\u001b[2J-R1.xml"));
    }
};

// The runner uses QCoreApplication, since only processes and files are involved.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
