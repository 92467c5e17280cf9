/*
 * Tests LmuResultParser, which turns a result XML, as a QString through parse or as UTF-8 bytes
 * through parseUtf8, into an LmuParseSuccess row or an LmuParseError message. Table-driven slots
 * cover root lookup, session date and GUID, driver matching, clamps and cuts, laps, tyre wear and
 * incidents with their caps, entity expansion and its limits, invalid UTF-8 in text and the
 * allowed outline of a document. Helpers in the anonymous namespace turn a result into JSON or a
 * message string. LogCapture collects the lines logged under "kerbnote_agent.parser" so each case
 * can compare them. Cases whose expected times depend on the zone skip unless TZ is UTC or
 * Europe/Berlin.
 */
#include "parser_test_helpers.h"
#include "util/logging.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <cmath>
#include <limits>

// Lets std::optional<QString> be a QTest column type, as isMultiplayer_data needs.
Q_DECLARE_METATYPE(std::optional<QString>)

using namespace kn;
using namespace kn::test;

namespace {

// The error returned when a driver name is given but no driver of the race matches it.
constexpr const char* kNotInRace = "configured driver name not present in this race";

// The row's JSON plus the success's own fields under "$setting" (absent without a
// setting) and "$multiplayer".
Json successJson(const LmuParseSuccess& success) {
    Json json = success.row.toInsertJson();
    // Only a present setting adds the key, so a null in the expected JSON can check that the
    // setting is absent.
    if (success.setting)
        json["$setting"] = jsonUtf8(*success.setting);
    // Always added, so every row can check it.
    json["$multiplayer"] = success.isMultiplayer();
    return json;
}

QString errorOf(const LmuParseResult& result) {
    const auto* error = std::get_if<LmuParseError>(&result);
    // An empty string stands for success, which lets rows compare against "" to mean success.
    return error ? error->message : QString();
}

// Every key of `expected` must be in `actual` with the same JSON text (so 95.0
// and 95 differ); a null in `expected` means the key must be absent.
void compareFields(const Json& actual, const QByteArray& expectedText) {
    const Json expected = Json::parse(expectedText.toStdString());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        // A null value expects the key to be missing from the row's JSON.
        if (it.value().is_null()) {
            QVERIFY2(!actual.contains(it.key()), qPrintable(key + " should be absent"));
            continue;
        }
        QVERIFY2(actual.contains(it.key()), qPrintable(key + " is missing"));
        // QVERIFY2 above returns on a missing key, so operator[] is only reached for a key that
        // exists. Each value is dumped whole, so arrays and objects are compared in full.
        QCOMPARE(QString::fromStdString(actual[it.key()].dump()), QString::fromStdString(it.value().dump()));
    }
}

// A result file with `laps` lap lines and `contacts` distinct contacts of "Ann Driver".
QString generatedRace(const QString& laps, const QString& stream = {}) {
    // %1 takes stream and %2 takes laps, so the stream stands before the driver and the laps
    // inside it, whatever the order of the parameters.
    return QStringLiteral("<RaceResults><TimeString>2024/05/12 20:15:30</TimeString><Race>"
                          "<DateTime>1715537730</DateTime>%1<Driver><Name>Ann Driver</Name>%2</Driver>"
                          "</Race></RaceResults>")
        .arg(stream, laps);
}

// Switches the C library's numeric locale to one with a decimal comma while it
// lives, built on the spot from a one-category definition when localedef is
// there (the machine need not have any such locale installed).
class CommaDecimalLocale {
public:
    // Builds a locale whose decimal point is a comma, so number reading can be checked against a
    // locale-dependent conversion.
    CommaDecimalLocale() {
        QFile source(m_dir.filePath(QStringLiteral("comma.def")));
        // Without a directory or a writable file, construction ends with active still false.
        if (!m_dir.isValid() || !source.open(QIODevice::WriteOnly))
            return;
        // Defines only LC_NUMERIC, with a comma as the decimal point and a dot as the thousands
        // separator.
        source.write("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
        source.close();
        // Exits with 1 for the categories left out, and writes the locale all the same.
        QProcess localedef;
        // Output is discarded; the outcome is judged only by whether setlocale finds the locale
        // afterwards.
        localedef.setStandardOutputFile(QProcess::nullDevice());
        localedef.setStandardErrorFile(QProcess::nullDevice());
        // -c writes the output despite warnings, -i names the definition, -f the character map,
        // and the last argument is the locale's path inside the temporary directory.
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-c"), QStringLiteral("-i"), source.fileName(), QStringLiteral("-f"),
                         QStringLiteral("ANSI_X3.4-1968"), m_dir.filePath(QStringLiteral("comma"))});
        // Waits up to 30 seconds; the exit code is not checked, since 1 is expected here.
        localedef.waitForFinished(30000);
        // With LOCPATH set, the C library looks up locale names in the temporary directory, where
        // "comma" was just written.
        qputenv("LOCPATH", QFile::encodeName(m_dir.path()));
        // True only when the locale was built and loaded; without localedef the test still runs
        // under the C locale.
        active = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    ~CommaDecimalLocale() {
        // Restores the C numeric locale and clears LOCPATH, so tests that run later read numbers
        // as usual; m_dir is removed after this body.
        std::setlocale(LC_NUMERIC, "C");
        qunsetenv("LOCPATH");
    }
    bool active = false;

private:
    // Holds the definition and the built locale; as a member it already exists when the
    // constructor body runs.
    QTemporaryDir m_dir;
};

} // namespace

// Most slots build a fresh LmuResultParser for each parse, so no parser state carries over between
// cases.
class TestResultParser : public QObject {
    Q_OBJECT
private slots:
    void rules_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("driver");
        // For "Malformed XML: *" only the prefix before the star is compared, because the rest of
        // the message holds a position.
        QTest::addColumn<QString>("error");     // empty: success; "…*": the message starts with "…"
        QTest::addColumn<QByteArray>("fields"); // JSON subset of the success, null = absent
        QTest::addColumn<QStringList>("logs");  // every parser log line, in order

        // The same not-in-race message is expected in several rows.
        const QString notInRace = QString::fromLatin1(kNotInRace);
        // Succeeds with no driver name. The GUID is "lmu-" followed by the race's DateTime, the
        // setting is passed through, and multiplayer is false since the setting is not
        // Multiplayer.
        QTest::newRow("root is RaceResults")
            << "root_race_results.xml"
            << ""
            << ""
            << QByteArray(
                   "{\"lmu_result_guid\":\"lmu-1715537730\",\"session_type\":\"race\",\"car_name\":null,"
                   "\"$setting\":\"Race Weekend\",\"$multiplayer\":false}")
            << QStringList();
        // RaceResults may sit one level under another root element.
        QTest::newRow("root with a prefix")
            << "root_prefixed.xml"
            << ""
            << "" << QByteArray("{\"lmu_result_guid\":\"lmu-1715537730\"}") << QStringList();
        // Any deeper than that, it is not looked for.
        QTest::newRow("RaceResults deeper down")
            << "race_results_too_deep.xml"
            << ""
            << "No <RaceResults> element found." << QByteArray() << QStringList();
        QTest::newRow("truncated file") << "malformed_truncated.xml"
                                        << ""
                                        << "Malformed XML: *" << QByteArray() << QStringList();
        QTest::newRow("no TimeString")
            << "no_time_string.xml"
            << ""
            << "Could not locate or parse session date." << QByteArray() << QStringList();
        // When the race's TimeString is present but unreadable, the header's TimeString is not
        // used in its place.
        QTest::newRow("race TimeString unreadable, header's not used")
            << "race_time_string_unreadable.xml"
            << ""
            << "Could not locate or parse session date." << QByteArray() << QStringList();
        // Here the race's TimeString is empty, so the header's is used; @MAY12@ is replaced in
        // rules() by the expected UTC text for the current zone.
        QTest::newRow("header TimeString when the race's is empty")
            << "header_time_string.xml"
            << ""
            << "" << QByteArray("{\"session_date\":\"@MAY12@\",\"lmu_result_guid\":\"lmu-1715537000\"}")
            << QStringList();
        // With no DateTime in the race, the header's DateTime forms the GUID.
        QTest::newRow("GUID from the header DateTime when the race has none")
            << "guid_header_date_time.xml"
            << ""
            << "" << QByteArray("{\"lmu_result_guid\":\"lmu-1715537000\"}") << QStringList();
        // The given name is trimmed and compared without regard to case.
        QTest::newRow("name matches ignoring case and blanks around")
            << "driver_names.xml"
            << "  ann DRIVER "
            << "" << QByteArray("{\"car_name\":\"Ann Car\"}") << QStringList();
        // Blanks inside the name are not collapsed, so a doubled blank fails to match.
        QTest::newRow("two inner blanks do not match")
            << "driver_names.xml"
            << "Ann  Driver" << notInRace << QByteArray() << QStringList();
        QTest::newRow("unknown driver") << "driver_names.xml"
                                        << "Nobody" << notInRace << QByteArray() << QStringList();
        // An empty name, and in the next row a name of only blanks, selects the first driver of
        // the race.
        QTest::newRow("empty name takes the first driver")
            << "driver_names.xml"
            << ""
            << "" << QByteArray("{\"car_name\":\"Nameless Car\"}") << QStringList();
        QTest::newRow("blank name takes the first driver")
            << "driver_names.xml"
            << " \t "
            << "" << QByteArray("{\"car_name\":\"Nameless Car\"}") << QStringList();
        // Without drivers and without a name, parsing still succeeds, and every driver field is
        // left out.
        QTest::newRow("race without drivers")
            << "no_drivers.xml"
            << ""
            << ""
            << QByteArray(
                   "{\"lmu_result_guid\":\"lmu-1715537730\",\"car_name\":null,\"start_position\":null,"
                   "\"finish_position\":null,\"lap_times\":null,\"incidents\":null,\"total_laps\":null}")
            << QStringList();
        // With a name given, the same file fails, since there is nobody to match.
        QTest::newRow("race without drivers, name given")
            << "no_drivers.xml"
            << "Ann Driver" << notInRace << QByteArray() << QStringList();
        // With no Race element, the header fields are still filled, the GUID comes from the
        // header's DateTime and the setting is absent.
        QTest::newRow("no race")
            << "no_race.xml"
            << ""
            << ""
            << QByteArray("{\"lmu_result_guid\":\"lmu-1715537000\",\"series_name\":\"24 Heures du Mans\","
                          "\"track_name\":\"Circuit de la "
                          "Sarthe\",\"session_type\":\"race\",\"finish_position\":null,"
                          "\"most_laps_completed\":null,\"$setting\":null,\"$multiplayer\":false}")
            << QStringList();
        QTest::newRow("no race, name given") << "no_race.xml"
                                             << "Ann Driver" << notInRace << QByteArray() << QStringList();
        // The fixture's numbers beyond the accepted ranges come back as listed here.
        QTest::newRow("numbers and clamps")
            << "clamps.xml"
            << "Ann Driver"
            << ""
            << QByteArray(
                   "{\"start_position\":31,\"finish_position\":7,\"fastest_lap_seconds\":-1.5,"
                   "\"total_laps\":0,\"pitstops\":500,\"most_laps_completed\":5000,\"incidents\":null}")
            << QStringList();
        // The expected strings are 64, 64 and 199 characters long, which is where the fixture's
        // longer values must be cut.
        QTest::newRow("cuts") << "cuts.xml"
                              << "Ann Driver"
                              << ""
                              << QByteArray("{\"lmu_class\":\"" + QByteArray(60, 'C') +
                                            "LASS\",\"finish_status\":\"" + QByteArray(64, 'S') +
                                            "\",\"dnf_reason\":\"" + QByteArray(199, 'r') + "\"}")
                              << QStringList();
        // When CarType is empty, car_name falls back to VehName.
        QTest::newRow("VehName when CarType is empty")
            << "car_fallback.xml"
            << "Ann Driver"
            << "" << QByteArray("{\"car_name\":\"Team Ann #3\"}") << QStringList();
        // Seven lap lines give four laps, and three are dropped with one log line. Lap numbers
        // need not be contiguous, and the keys p, s and ts appear only when a lap has them.
        QTest::newRow("laps")
            << "laps.xml"
            << "Ann Driver"
            << ""
            << QByteArray("{\"lap_times\":[{\"n\":1,\"t\":100.25},{\"n\":2,\"t\":97.0,\"p\":3,\"s\":[31.0],"
                          "\"ts\":301.5},"
                          "{\"n\":3,\"t\":94.5,\"p\":2,\"s\":[30.5,31.5,32.5]},{\"n\":5,\"t\":98.0}],"
                          "\"final_tire_wear\":null}")
            << QStringList{"lap harvest: dropped 3 malformed lap(s) of 7"};
        // All twelve sectors of the first lap are kept, and a lap without sectors has no "s" key.
        QTest::newRow("sectors") << "sectors.xml"
                                 << "Ann Driver"
                                 << ""
                                 << QByteArray("{\"lap_times\":[{\"n\":1,\"t\":78.0,\"s\":[1.0,2.0,3.0,4.0,5."
                                               "0,6.0,7.0,8.0,9.0,10.0,11.0,12.0]},"
                                               "{\"n\":2,\"t\":93.5,\"s\":[30.5]},{\"n\":3,\"t\":93.5}]}")
                                 << QStringList();
        // The wear comes from the last lap that has any value, and a corner with no value is left
        // out.
        QTest::newRow("tyre wear of the last lap that has any")
            << "tire_wear.xml"
            << "Ann Driver"
            << "" << QByteArray("{\"final_tire_wear\":{\"fr\":1.0,\"rl\":0.0,\"rr\":0.75}}")
            << QStringList{"lap harvest: dropped 1 malformed lap(s) of 4"};
        // If no lap has a tyre value in range, final_tire_wear is absent altogether.
        QTest::newRow("no tyre value in range")
            << "tire_wear_none.xml"
            << "Ann Driver"
            << "" << QByteArray("{\"final_tire_wear\":null}") << QStringList();
        // Three contacts count, and one Incident line the parser does not recognise is skipped and
        // logged.
        QTest::newRow("incidents") << "incidents.xml"
                                   << "Ann Driver"
                                   << "" << QByteArray("{\"incidents\":3}")
                                   << QStringList{"incidents: skipped 1 unrecognised <Incident> line(s)"};
        // A stream with no contact of the driver gives 0, while a race without the driver at all
        // leaves incidents out.
        QTest::newRow("stream without contacts of the driver")
            << "incidents_none_matching.xml"
            << "Ann Driver"
            << "" << QByteArray("{\"incidents\":0}") << QStringList();
        // The setting is trimmed but keeps its case, and multiplayer is still detected.
        QTest::newRow("setting with blanks and capitals")
            << "setting_padded.xml"
            << ""
            << "" << QByteArray("{\"$setting\":\"MultiPlayer\",\"$multiplayer\":true}") << QStringList();
        QTest::newRow("CDATA, escapes, nested text and the game's declared entity")
            << "text_forms.xml"
            << "Ann Driver"
            << ""
            << QByteArray("{\"lmu_result_guid\":\"lmu-1715537730\",\"track_name\":\"<Le Mans> & \\u2764\","
                          "\"series_name\":\"rFactor Entity\",\"car_name\":\"Car\"}")
            << QStringList();
        // The driver is given in lower case with é and must match a name stored as a Windows-1252
        // byte in the file. An undefined Windows-1252 byte there comes out as U+0081.
        QTest::newRow("Windows-1252 bytes")
            << "not_utf8_name.xml" << QString::fromUtf8("g\u00e9rard larrousse") << ""
            << QByteArray("{\"car_name\":\"J\\u00e9r\\u00f4me \\u0081\",\"series_name\":\"Coupe \\u20ac "
                          "Sant\\u00e9\"}")
            << QStringList();
        // A byte after the root element does not stop parseUtf8.
        QTest::newRow("stray byte after the root")
            << "stray_byte_after_root.xml"
            << "Ann Driver"
            << "" << QByteArray("{\"lmu_result_guid\":\"lmu-1715537730\"}") << QStringList();
    }
    void rules() {
        QFETCH(QString, fixture);
        QFETCH(QString, driver);
        QFETCH(QString, error);
        QFETCH(QByteArray, fields);
        QFETCH(QStringList, logs);

        // may12LocalAsUtc gives an empty string outside the two supported zones, so the row is
        // skipped there.
        if (fields.contains("@MAY12@")) {
            if (may12LocalAsUtc().isEmpty())
                QSKIP("runs under TZ=UTC or TZ=Europe/Berlin");
            fields.replace("@MAY12@", may12LocalAsUtc().toLatin1());
        }
        // Created before the parse, so every log line the parse writes is captured.
        LogCapture capture;
        const LmuParseResult result =
            LmuResultParser().parseUtf8(parserFixture(fixture), driver, QStringLiteral("user-1"));
        if (error.endsWith(QLatin1Char('*'))) {
            QVERIFY2(errorOf(result).startsWith(error.chopped(1)), qPrintable(errorOf(result)));
        } else {
            QCOMPARE(errorOf(result), error);
        }
        // Fields are checked only for rows that expect success, where std::get cannot throw.
        if (error.isEmpty())
            compareFields(successJson(std::get<LmuParseSuccess>(result)), fields);
        // The parser's lines must match in number and order; an empty list means it logged
        // nothing.
        QCOMPARE(capture.lines("kerbnote_agent.parser"), logs);
    }

    void fullRace() {
        // The expected UTC session date depends on TZ, so the test skips unless it can be
        // computed.
        const QString sessionDate = may12LocalAsUtc();
        if (sessionDate.isEmpty())
            QSKIP("runs under TZ=UTC or TZ=Europe/Berlin");
        LogCapture capture;
        const LmuParseResult result =
            LmuResultParser().parseUtf8(parserFixture("full_race.xml"), "Ann Driver", "user-1");
        const auto& success = std::get<LmuParseSuccess>(result);
        const QByteArray expected =
            "{\"user_id\":\"user-1\",\"session_date\":\"" + sessionDate.toLatin1() +
            "\",\"platform\":\"lmu\",\"source\":\"lmu_companion\",\"sim_id\":7,\"lmu_result_guid\":\"lmu-"
            "1715537730\","
            "\"series_name\":\"24 Heures du Mans\",\"track_name\":\"Circuit de la "
            "Sarthe\",\"car_name\":\"Porsche 963\","
            "\"lmu_class\":\"Hyper\",\"session_type\":\"race\",\"start_position\":4,\"finish_position\":2,"
            "\"incidents\":1,"
            "\"fastest_lap_seconds\":95.0,\"lap_times\":[{\"n\":1,\"t\":110.3,\"p\":4,\"s\":[38.1,40.2,32.0],"
            "\"ts\":310.5},"
            "{\"n\":2,\"t\":95.0,\"p\":3,\"s\":[31.0,32.0,32.0],\"ts\":312.0},"
            "{\"n\":3,\"t\":96.25,\"p\":2,\"s\":[31.25,32.5,32.5],\"ts\":311.25}],"
            "\"final_tire_wear\":{\"fl\":0.92,\"fr\":0.91,\"rl\":0.95,\"rr\":0.9},\"finish_status\":"
            "\"Finished Normally\","
            "\"dnf_reason\":\"Engine\",\"total_laps\":3,\"most_laps_completed\":3,\"pitstops\":0}";
        // Compared byte for byte, so key order, number forms such as 95.0 and the absence of every
        // key not listed all count.
        QCOMPARE(jsonBytes(success.row.toInsertJson()), expected);
        // The setting keeps its spelling from the file, while isMultiplayer matches it regardless
        // of case.
        QCOMPARE(success.setting, std::optional<QString>(QStringLiteral("Multiplayer")));
        QVERIFY(success.isMultiplayer());
        QVERIFY(capture.lines("kerbnote_agent.parser").isEmpty());

        // The text form gives the same row as the UTF-8 form.
        const QString text = QString::fromUtf8(parserFixture("full_race.xml"));
        const auto fromText =
            std::get<LmuParseSuccess>(LmuResultParser().parse(text, "Ann Driver", "user-1"));
        // parse and parseUtf8 must build identical rows from the same file.
        QCOMPARE(jsonBytes(fromText.row.toInsertJson()), expected);
    }

    // A time with no zone is local to TZ, while one with Z or an offset is absolute. For example,
    // 20:15:30 in Berlin summer time is two hours ahead of UTC and becomes 18:15:30Z.
    void sessionDate_data() {
        QTest::addColumn<QString>("timeString");
        QTest::addColumn<QString>("utc");    // expected under TZ=UTC
        QTest::addColumn<QString>("berlin"); // expected under TZ=Europe/Berlin; empty: no date
        QTest::newRow("summer, local") << "2024/05/12 20:15:30"
                                       << "2024-05-12T20:15:30.000Z"
                                       << "2024-05-12T18:15:30.000Z";
        QTest::newRow("winter, local") << "2024/01/15 08:00:00"
                                       << "2024-01-15T08:00:00.000Z"
                                       << "2024-01-15T07:00:00.000Z";
        QTest::newRow("date only") << "2024/05/12"
                                   << "2024-05-12T00:00:00.000Z"
                                   << "2024-05-11T22:00:00.000Z";
        // Microseconds are kept at full precision; otherwise three fractional digits are written.
        QTest::newRow("microseconds") << "2024/05/12 20:15:30.123456"
                                      << "2024-05-12T20:15:30.123456Z"
                                      << "2024-05-12T18:15:30.123456Z";
        QTest::newRow("compact form") << "20240512 201530"
                                      << "2024-05-12T20:15:30.000Z"
                                      << "2024-05-12T18:15:30.000Z";
        QTest::newRow("UTC zone") << "2024/05/12 20:15:30Z"
                                  << "2024-05-12T20:15:30.000Z"
                                  << "2024-05-12T20:15:30.000Z";
        QTest::newRow("offset zone") << "2024/05/12 20:15:30+02:00"
                                     << "2024-05-12T18:15:30.000Z"
                                     << "2024-05-12T18:15:30.000Z";
        // The clocks go from 02:00 to 03:00 in Berlin: the offset before the gap counts.
        QTest::newRow("spring-forward gap") << "2024/03/31 02:30:00"
                                            << "2024-03-31T02:30:00.000Z"
                                            << "2024-03-31T01:30:00.000Z";
        // A year far beyond four digits is still accepted while it fits, and is written with a
        // sign.
        QTest::newRow("far year that fits") << "200000/01/01 00:00:00Z"
                                            << "+200000-01-01T00:00:00.000Z"
                                            << "+200000-01-01T00:00:00.000Z";
        // A year whose time in microseconds would not fit in 64 bits yields the session-date error
        // in both zones.
        QTest::newRow("year beyond 64-bit microseconds") << "999999/12/31 00:00:00"
                                                         << ""
                                                         << "";
        QTest::newRow("negative year beyond 64-bit microseconds") << "-999999/01/01 00:00:00Z"
                                                                  << ""
                                                                  << "";
        // Month 13 rolls over into January of the next year rather than being rejected.
        QTest::newRow("month 13 carries over") << "2024/13/01 00:00:00"
                                               << "2025-01-01T00:00:00.000Z"
                                               << "2024-12-31T23:00:00.000Z";
        // Two blanks between date and time are not accepted, nor is the day-first form in the next
        // row.
        QTest::newRow("two blanks") << "2024/05/12  20:15:30"
                                    << ""
                                    << "";
        QTest::newRow("day first") << "12.05.2024 20:15"
                                   << ""
                                   << "";
    }
    void sessionDate() {
        QFETCH(QString, timeString);
        QFETCH(QString, utc);
        QFETCH(QString, berlin);
        // Expectations exist only for these two zones, so the test must be started with TZ set to
        // one of them.
        const QByteArray zone = qgetenv("TZ");
        if (zone != "UTC" && zone != "Europe/Berlin")
            QSKIP("runs under TZ=UTC or TZ=Europe/Berlin");
        const QString expected = zone == "UTC" ? utc : berlin;

        QString text = QString::fromUtf8(parserFixture("session_date.xml"));
        // The fixture holds @TIME@ where its TimeString goes.
        text.replace(QStringLiteral("@TIME@"), timeString);
        const LmuParseResult result = LmuResultParser().parse(text, {}, "user-1");
        if (expected.isEmpty()) {
            QCOMPARE(errorOf(result), QStringLiteral("Could not locate or parse session date."));
            return;
        }
        // Only the session date is compared, in the text form the row's JSON uses.
        QCOMPARE(std::get<LmuParseSuccess>(result).row.sessionDate.toSessionDateString(), expected);
    }

    void hashedGuid_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("berlin");
        // sha256("circuit de la sarthe|porsche 963|ann driver|2024-05-12T20:15:30.000Z"), and 18:15:30 for
        // Berlin.
        QTest::newRow("hash") << "guid_hash.xml"
                              << ""
                              << "lmu-h-c2793dfba55f97d0"
                              << "lmu-h-dae01913f4bd5965";
        // Case and blanks in the names and the given driver are normalised, so the GUID matches
        // the plain fixture's.
        QTest::newRow("hash ignores case and blanks") << "guid_hash_case_and_blanks.xml"
                                                      << "ann driver"
                                                      << "lmu-h-c2793dfba55f97d0"
                                                      << "lmu-h-dae01913f4bd5965";
        // sha256("circuit de la sarthe|||2024-05-12T20:15:30.000Z"): no car, no driver.
        QTest::newRow("hash without a driver") << "guid_hash_no_driver.xml"
                                               << ""
                                               << "lmu-h-9076377b539ee356"
                                               << "lmu-h-501c05ac1fbf2994";
        // A race DateTime gives "lmu-" plus that number, whatever the zone and whichever driver is
        // chosen.
        QTest::newRow("race DateTime, whoever drove") << "full_race.xml"
                                                      << "Bob Rival"
                                                      << "lmu-1715537730"
                                                      << "lmu-1715537730";
    }
    void hashedGuid() {
        QFETCH(QString, fixture);
        QFETCH(QString, driver);
        QFETCH(QString, utc);
        QFETCH(QString, berlin);
        const QByteArray zone = qgetenv("TZ");
        if (zone != "UTC" && zone != "Europe/Berlin")
            QSKIP("runs under TZ=UTC or TZ=Europe/Berlin");
        const LmuParseResult result = LmuResultParser().parseUtf8(parserFixture(fixture), driver, "user-1");
        // Only the GUID is checked, against the column for the current zone.
        QCOMPARE(std::get<LmuParseSuccess>(result).row.lmuResultGuid, zone == "UTC" ? utc : berlin);
    }

    void lapCap_data() {
        QTest::addColumn<int>("malformed");
        QTest::addColumn<int>("valid");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QStringList>("logs");
        // Exactly 5000 laps are all kept and nothing is logged.
        QTest::newRow("exactly the cap") << 0 << 5000 << 5000 << QStringList();
        QTest::newRow("one past the cap")
            << 0 << 5001 << 5000 << QStringList{"lap harvest: trimmed 1 lap(s) past 5000 cap"};
        // Besides three malformed lines, 5000 valid laps are kept and both counts are logged as
        // shown.
        QTest::newRow("malformed laps count as seen")
            << 3 << 5010 << 5000
            << QStringList{"lap harvest: trimmed 4 lap(s) past 5000 cap",
                           "lap harvest: dropped 3 malformed lap(s) of 5004"};
        // With only malformed lines past the cap, no lap is kept and both lines are logged.
        QTest::newRow("only malformed laps")
            << 5001 << 0 << 0
            << QStringList{"lap harvest: 5001 laps exceeded 5000 cap, all skipped due to early break",
                           "lap harvest: dropped 5001 malformed lap(s) of 5001"};
    }
    void lapCap() {
        QFETCH(int, malformed);
        QFETCH(int, valid);
        QFETCH(int, kept);
        QFETCH(QStringList, logs);
        QString laps;
        // "--.----" cannot be read as a time, so each of these lines counts as malformed.
        for (int i = 0; i < malformed; ++i)
            laps += QStringLiteral("<Lap num=\"%1\">--.----</Lap>").arg(i + 1);
        // Written last lap first: the kept laps are the first 5000 in the file, then sorted.
        for (int i = valid; i >= 1; --i)
            laps += QStringLiteral("<Lap num=\"%1\">90.5</Lap>").arg(i);
        LogCapture capture;
        const LmuParseResult result = LmuResultParser().parse(generatedRace(laps), "Ann Driver", "user-1");
        const QList<LmuLap>& harvested = std::get<LmuParseSuccess>(result).row.laps;
        QCOMPARE(harvested.size(), kept);
        if (kept > 0) {
            // For example, with valid 5001 and kept 5000 the first 5000 lines are laps 5001 down
            // to 2, so after sorting the first lap is 2 and the last 5001.
            QCOMPARE(harvested.first().lapNumber, valid - kept + 1);
            QCOMPARE(harvested.last().lapNumber, valid);
        }
        QCOMPARE(capture.lines("kerbnote_agent.parser"), logs);
    }

    // The row carries a best lap that is not finite as read; its JSON cannot, and leaves it out.
    void nonFiniteBestLap() {
        // Both texts must be read as non-finite values, and the next check tells NaN from negative
        // infinity.
        for (const QString& text : {QStringLiteral("NaN"), QStringLiteral("-Infinity")}) {
            const LmuParseResult result = LmuResultParser().parse(
                generatedRace(QStringLiteral("<BestLapTime>%1</BestLapTime>").arg(text)), "Ann Driver",
                "user-1");
            const LmuJournalRow& row = std::get<LmuParseSuccess>(result).row;
            QVERIFY(row.fastestLapSeconds && !std::isfinite(*row.fastestLapSeconds));
            QCOMPARE(std::isnan(*row.fastestLapSeconds), text == QLatin1String("NaN"));
            // JSON has no NaN or infinity, so the key is left out of the insert JSON.
            QVERIFY(!row.toInsertJson().contains("fastest_lap_seconds"));
        }
    }

    void lapsSharingANumberKeepTheirOrder() {
        const QString laps =
            QStringLiteral("<Lap num=\"2\">91</Lap><Lap num=\"1\">90</Lap><Lap num=\"2\">92</Lap>");
        const LmuParseResult result = LmuResultParser().parse(generatedRace(laps), "Ann Driver", "user-1");
        QList<double> times;
        for (const LmuLap& lap : std::get<LmuParseSuccess>(result).row.laps)
            times << lap.lapSeconds;
        QCOMPARE(times, (QList<double>{90, 91, 92}));
    }

    void incidentCap() {
        QString stream = QStringLiteral("<Stream>");
        // 10001 contact lines of the driver, each with its own et value, give at most 10000
        // incidents.
        for (int i = 0; i < 10001; ++i)
            stream +=
                QStringLiteral("<Incident et=\"%1.0\">Ann Driver(1) reported contact (0.5) with another "
                               "vehicle Bob Rival(2)</Incident>")
                    .arg(i);
        stream += QStringLiteral("</Stream>");
        const LmuParseResult result =
            LmuResultParser().parse(generatedRace({}, stream), "Ann Driver", "user-1");
        QCOMPARE(std::get<LmuParseSuccess>(result).row.incidents, std::optional<qint64>(10000));
    }

    // "." never crosses a line break, so a name broken over lines is not a contact line.
    void incidentLinesWithLineBreaks_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("incidents");
        // A well-formed contact line counts as one incident.
        QTest::newRow("plain") << "Ann Driver(1) reported contact (0.5) with another vehicle Bob(2)" << 1;
        QTest::newRow("line feed in a name")
            << "Ann&#10;Driver(1) reported contact (0.5) with another vehicle Bob(2)" << 0;
        QTest::newRow("carriage return")
            << "Ann Driver(1) reported contact (0.5) with another vehicle B&#13;ob(2)" << 0;
        QTest::newRow("line separator")
            << "Ann Driver(1) reported contact (0.5) with another vehicle B&#x2028;ob(2)" << 0;
        // Text after the second number makes the line fail, so the pattern must reach the end of
        // the line.
        QTest::newRow("text after the last number")
            << "Ann Driver(1) reported contact (0.5) with another vehicle Bob(2) again" << 0;
        // The first name is the shortest that lets the line match, as a lazy group takes it.
        QTest::newRow("two contact phrases")
            << "Ann Driver(1) reported contact (1) with another vehicle Bob(2) reported contact (1) with "
               "another vehicle Cy(3)"
            << 1;
        // An empty name on either side, or no digits in the parentheses, fails to match.
        QTest::newRow("empty first name") << "(1) reported contact (0.5) with another vehicle Bob(2)" << 0;
        QTest::newRow("empty second name")
            << "Ann Driver(1) reported contact (0.5) with another vehicle (2)" << 0;
        QTest::newRow("no digits") << "Ann Driver() reported contact (0.5) with another vehicle Bob(2)" << 0;
    }
    void incidentLinesWithLineBreaks() {
        QFETCH(QString, line);
        QFETCH(int, incidents);
        const QString stream =
            QStringLiteral("<Stream><Incident et=\"1.0\">%1</Incident></Stream>").arg(line);
        LogCapture capture;
        const LmuParseResult result =
            LmuResultParser().parse(generatedRace({}, stream), "Ann Driver", "user-1");
        QCOMPARE(std::get<LmuParseSuccess>(result).row.incidents, std::optional<qint64>(incidents));
        // A line that does not match logs exactly one skip line, and a match logs none, hence 1 -
        // incidents lines.
        QCOMPARE(capture.lines("kerbnote_agent.parser").size(), 1 - incidents);
    }

    // Internal entities of the DTD are expanded wherever the parser reads text; nothing else is.
    void entities_data() {
        QTest::addColumn<QString>("declarations");
        QTest::addColumn<QString>("venue"); // written into <TrackVenue>
        QTest::addColumn<QString>("expected");
        // A declared entity is replaced inside element text.
        QTest::newRow("declared") << "<!ENTITY rFEnt \"rFactor Entity\">"
                                  << "&rFEnt; Park"
                                  << "rFactor Entity Park";
        // Expansion is recursive, and character references inside the value are resolved as well.
        QTest::newRow("nested, with a character reference") << "<!ENTITY a 'A&b;&#233;'><!ENTITY b \"B\">"
                                                            << "&a;" << QString::fromUtf8("AB\u00e9");
        // As in XML, a later declaration of the same name is ignored.
        QTest::newRow("the first declaration counts") << "<!ENTITY a \"one\"><!ENTITY a \"two\">"
                                                      << "&a;"
                                                      << "one";
        // An undeclared reference stays as literal text, while &amp; still becomes & and a bare &
        // is kept.
        QTest::newRow("undeclared stays") << ""
                                          << "&nope; &amp; a & b"
                                          << "&nope; & a & b";
        // A SYSTEM entity is never resolved, so its reference stays as text and no file is opened.
        QTest::newRow("external is never read") << "<!ENTITY ext SYSTEM \"/etc/hostname\">"
                                                << "&ext;"
                                                << "&ext;";
        QTest::newRow("a parameter entity is no general one") << "<!ENTITY % p \"x\">"
                                                              << "&p;"
                                                              << "&p;";
        // &amp;a; yields the text "&a;", which is not expanded again.
        QTest::newRow("an escaped reference is text") << "<!ENTITY a \"x\">"
                                                      << "&amp;a;"
                                                      << "&a;";
        // &lt; in the value becomes '<' and the result is not parsed as markup.
        QTest::newRow("markup in a value is text") << "<!ENTITY m \"&lt;b>x\">"
                                                   << "&m;"
                                                   << "<b>x";
    }
    void entities() {
        QFETCH(QString, declarations);
        QFETCH(QString, venue);
        QFETCH(QString, expected);
        // The entities are declared in the internal subset, and TrackVenue and TimeString sit in
        // RaceResults under an rFactorXML root, with no Race.
        const QString text =
            QStringLiteral("<!DOCTYPE rF [%1]><rFactorXML><RaceResults><TrackVenue>%2</TrackVenue>"
                           "<TimeString>2024/05/12 20:15:30</TimeString></RaceResults></rFactorXML>")
                .arg(declarations, venue);
        const LmuParseResult result = LmuResultParser().parse(text, {}, "user-1");
        QCOMPARE(errorOf(result), QString());
        // The expanded text lands in trackName.
        QCOMPARE(std::get<LmuParseSuccess>(result).row.trackName, std::optional<QString>(expected));
    }

    void entitiesInNamesAndAttributes() {
        const QString text = QStringLiteral(
            "<!DOCTYPE rF [<!ENTITY me \"Ann Driver\"><!ENTITY two \"2\"><!ENTITY t \"90.5\">]>"
            "<RaceResults><TimeString>2024/05/12 20:15:30</TimeString><Race><DateTime>1</DateTime>"
            "<Stream><Incident et=\"&two;\">&me;(1) reported contact (0.5) with another vehicle "
            "Bob(2)</Incident>"
            "<Incident et=\"2\">Bob(2) reported contact (0.5) with another vehicle "
            "&me;(1)</Incident></Stream>"
            "<Driver><Name>&me;</Name><Lap num=\"&two;\" s1=\"&t;\">&t;</Lap></Driver></Race></RaceResults>");
        // The driver name is itself an entity, so matching works on the expanded text.
        const LmuParseResult result = LmuResultParser().parse(text, "ann driver", "user-1");
        QCOMPARE(errorOf(result), QString());
        const LmuJournalRow& row = std::get<LmuParseSuccess>(result).row;
        QCOMPARE(row.laps.size(), 1);
        // num="&two;" expands to 2, and s1 and the lap text both expand to 90.5.
        QCOMPARE(row.laps.first().lapNumber, 2);
        QCOMPARE(row.laps.first().lapSeconds, 90.5);
        QCOMPARE(row.laps.first().sectorSeconds, QList<double>{90.5});
        // Both lines name the driver and have the same et once &two; is expanded; they count as
        // one incident.
        QCOMPARE(row.incidents, std::optional<qint64>(1));
    }

    // Expansion is bounded wherever the reference stands, also in text the parser does not use.
    void entityLimits_data() {
        QTest::addColumn<QString>("declarations");
        QTest::addColumn<QString>("body");  // inside <RaceResults>
        QTest::addColumn<QString>("error"); // the start of the message
        // l0 holds three characters and each later entity refers to the one below it ten times, so
        // &l10; would expand to 3×10^10 characters.
        QString laughs = QStringLiteral("<!ENTITY l0 \"lol\">");
        for (int i = 1; i <= 10; ++i)
            laughs += QStringLiteral("<!ENTITY l%1 \"%2\">")
                          .arg(QString::number(i), QStringLiteral("&l%1;").arg(i - 1).repeated(10));
        const QString tooBig =
            QStringLiteral("Could not parse XML: Entity expansion exceeds 8388608 bytes at offset ");
        // The limit applies in elements the parser reads, in elements it skips and in attribute
        // values alike.
        QTest::newRow("billion laughs in a read element")
            << laughs << "<TrackVenue>&l10;</TrackVenue>" << tooBig;
        QTest::newRow("billion laughs in an unread element")
            << laughs << "<Comment>&l10;</Comment>" << tooBig;
        QTest::newRow("billion laughs in an attribute") << laughs << "<Comment x=\"&l10;\"/>" << tooBig;
        // Each reference expands to nothing, yet 100000 × 1000 references must still fail with the
        // same size error.
        QTest::newRow("many references to an empty entity")
            << "<!ENTITY e \"\"><!ENTITY f \"" + QStringLiteral("&e;").repeated(100000) + "\"><!ENTITY g \"" +
                   QStringLiteral("&f;").repeated(1000) + "\">"
            << "<Comment>&g;</Comment>" << tooBig;
        // a refers to b and b back to a, so the expansion is refused as self-referencing.
        QTest::newRow("refers to itself") << "<!ENTITY a \"x&b;\"><!ENTITY b \"&a;\">"
                                          << "<Comment>&a;</Comment>"
                                          << "Malformed XML: Entity 'a' refers to itself at offset ";
        // e0 holds text and each e(i) refers only to e(i-1), so &e15; passes through 16 entities
        // and &e16; through 17.
        QString chain = QStringLiteral("<!ENTITY e0 \"deep\">");
        for (int i = 1; i <= 16; ++i)
            chain += QStringLiteral("<!ENTITY e%1 \"&e%2;\">").arg(i).arg(i - 1);
        QTest::newRow("sixteen levels") << chain << "<TrackVenue>&e15;</TrackVenue>"
                                        << "";
        QTest::newRow("seventeen levels")
            << chain << "<TrackVenue>&e16;</TrackVenue>"
            << "Could not parse XML: Entity references nest deeper than 16 levels at offset ";
    }
    void entityLimits() {
        QFETCH(QString, declarations);
        QFETCH(QString, body);
        QFETCH(QString, error);
        const QString text =
            QStringLiteral("<!DOCTYPE rF [%1]><RaceResults>%2<TimeString>2024/05/12 20:15:30</TimeString>"
                           "</RaceResults>")
                .arg(declarations, body);
        const QString message = errorOf(LmuResultParser().parse(text, {}, "user-1"));
        // An empty error column expects success.
        if (error.isEmpty())
            QCOMPARE(message, QString());
        else
            QVERIFY2(message.startsWith(error), qPrintable(message));
    }

    // Numbers beyond the double range read as infinity or zero by their exponent,
    // whatever the process's numeric locale (a comma locale once made 1.5e-400 read as 1.0).
    void numbersOutsideTheDoubleRange() {
        // Active for the whole test and reset when the test returns.
        CommaDecimalLocale locale;
        if (!locale.active)
            qInfo("no comma locale could be built; the numbers are checked under the C locale only");
        // Lap 1's sector underflows to zero and is not kept. Lap 2's time underflows and lap 3's
        // overflows, so both are dropped. In lap 4 the two underflowing tyre values read as zero
        // and the overflowing twrl is left out.
        const QString laps =
            QStringLiteral("<Lap num=\"1\" s1=\"1.5e-400\">90.5</Lap>"
                           "<Lap num=\"2\">1.5e-400</Lap><Lap num=\"3\">2e+999999999999999999999</Lap>"
                           "<Lap num=\"4\" twfl=\"0.000e-5000\" twfr=\"5e-400\" twrl=\"1e400\">91.0</Lap>");
        LogCapture capture;
        const LmuParseResult result = LmuResultParser().parse(
            generatedRace(laps + QStringLiteral("<BestLapTime>-12.5e400</BestLapTime>")), "Ann Driver",
            "user-1");
        const LmuJournalRow& row = std::get<LmuParseSuccess>(result).row;
        // Laps 1 and 4 remain, and the log counts two malformed laps of four.
        QCOMPARE(row.laps.size(), 2);
        QVERIFY(row.laps.first().sectorSeconds.isEmpty());
        QCOMPARE(row.finalTireWear,
                 std::optional<LmuTireWear>(LmuTireWear{0.0, 0.0, std::nullopt, std::nullopt}));
        // The overflowing best lap is kept as negative infinity, not dropped.
        QCOMPARE(row.fastestLapSeconds, std::optional<double>(-std::numeric_limits<double>::infinity()));
        QCOMPARE(capture.lines("kerbnote_agent.parser"),
                 QStringList{"lap harvest: dropped 2 malformed lap(s) of 4"});
    }

    // Element text that is not valid UTF-8 (parseUtf8 given bytes that did not come
    // through the reader): each byte that starts no valid sequence becomes one
    // U+FFFD and the decoding goes on with the next byte; overlong forms,
    // encoded surrogates and code points above U+10FFFF are invalid; a
    // byte-order mark and non-characters inside a text are kept.
    void textThatIsNotUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Builds a QString from raw UTF-16 code units, so characters beyond the BMP can be written
        // as surrogate pairs.
        const auto units = [](std::initializer_list<char16_t> list) {
            QString text;
            for (const char16_t unit : list)
                text.append(QChar(unit));
            return text;
        };
        QTest::newRow("two, three and four bytes")
            << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8f\x81") << units({0xE9, 0x20AC, 0xD83C, 0xDFC1});
        QTest::newRow("highest code point") << QByteArray("\xf4\x8f\xbf\xbf") << units({0xDBFF, 0xDFFF});
        QTest::newRow("non-characters") << QByteArray("\xef\xbf\xbf\xef\xb7\x90") << units({0xFFFF, 0xFDD0});
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf") << units({0xFEFF});
        QTest::newRow("lone continuation bytes") << QByteArray("\x80\xbf") << units({0xFFFD, 0xFFFD});
        // Unlike the reader, the parser turns each byte of an invalid sequence into one U+FFFD.
        QTest::newRow("overlong two bytes")
            << QByteArray("\xc0\xaf\xc1\xbf") << units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD});
        QTest::newRow("overlong three bytes")
            << QByteArray("\xe0\x80\xaf") << units({0xFFFD, 0xFFFD, 0xFFFD});
        QTest::newRow("overlong four bytes")
            << QByteArray("\xf0\x80\x80\xaf") << units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD});
        QTest::newRow("encoded surrogates") << QByteArray("\xed\xa0\xbd\xed\xb8\x80")
                                            << units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD});
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD});
        QTest::newRow("lead bytes F5 to FF")
            << QByteArray("\xf5\x80\xfe\xff") << units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD});
        // Split so that 'a' is not read as a hex digit of the \x82 escape. Each byte of both cut
        // sequences becomes one U+FFFD.
        QTest::newRow("sequences cut short") << QByteArray("\xe2\x82"
                                                           "a\xf0\x9f\x8f")
                                             << units({0xFFFD, 0xFFFD, 'a', 0xFFFD, 0xFFFD, 0xFFFD});
        // The first lead byte is replaced, and the second starts a valid sequence.
        QTest::newRow("lead byte before a lead byte") << QByteArray("\xc3\xc3\xa9") << units({0xFFFD, 0xE9});
        QTest::newRow("Windows-1252 byte between valid letters")
            << QByteArray("\xc3\xa9\xe9\xc3\xa9") << units({0xE9, 0xFFFD, 0xE9});
    }
    void textThatIsNotUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // A run of its own, a run that starts with the bytes (after a CDATA
        // section), and a run decoded for its references.
        const QList<std::pair<QByteArray, QString>> forms = {
            {"[" + bytes + "]", "[" + text + "]"},
            {"[<![CDATA[]]>" + bytes + "]", "[" + text + "]"},
            {"[&amp;" + bytes + "&#33;]", "[&" + text + "!]"}};
        // Each form is parsed on its own, and each must succeed.
        for (const auto& [venue, expected] : forms) {
            const QByteArray file = "<RaceResults><TimeString>2024/05/12 20:15:30</TimeString>"
                                    "<DateTime>1</DateTime><TrackVenue>" +
                                    venue + "</TrackVenue></RaceResults>";
            const LmuParseResult result = LmuResultParser().parseUtf8(file, {}, "user-1");
            QVERIFY2(errorOf(result).isEmpty(), qPrintable(errorOf(result)));
            QCOMPARE(std::get<LmuParseSuccess>(result).row.trackName, std::optional<QString>(expected));
        }
    }

    // Outside the root element only white space, comments and processing instructions may stand.
    void documentOutline_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // empty: parses
        // This string is 93 characters long, so offsets of 93 point just past the root's end tag.
        const QString race = QStringLiteral("<RaceResults><TimeString>2024/05/12 20:15:30</TimeString>"
                                            "<DateTime>1</DateTime></RaceResults>");
        QTest::newRow("byte-order mark, declaration, comment, doctype")
            << QString::fromUtf8(
                   "\uFEFF<?xml version=\"1.0\"?><!-- c --><!DOCTYPE rF [<!ENTITY e \"]>\">]>") +
                   race
            << "";
        QTest::newRow("comment and instruction after the root") << race + "\n<!-- end --><?done?>\n"
                                                                << "";
        QTest::newRow("text after the root")
            << race + "x"
            << "Malformed XML: Text is not allowed after the root element at offset 93";
        QTest::newRow("text before the root")
            << "x" + race << "Malformed XML: Text is not allowed before the root element at offset 0";
        QTest::newRow("second root") << race + race
                                     << "Malformed XML: Only one root element is allowed at offset 93";
        QTest::newRow("second, empty root") << race + "<x/>"
                                            << "Malformed XML: Only one root element is allowed at offset 93";
        QTest::newRow("comment after the root holding the root's end tag")
            << race + "<!-- </RaceResults> -->\n"
            << "";
        // The comment is 23 characters, so the text after it stands at 93 + 23 = 116.
        QTest::newRow("text after such a comment")
            << race + "<!-- </RaceResults> -->x"
            << "Malformed XML: Text is not allowed after the root element at offset 116";
        QTest::newRow("root's end tag inside CDATA and a nested element of the same name")
            << "<RaceResults><TimeString>2024/05/12 20:15:30</TimeString><x><![CDATA[</RaceResults>]]>"
               "<RaceResults/></x></RaceResults>"
            << "";
        // The leading blank puts the declaration at offset 1, which is not allowed.
        QTest::newRow("declaration not at the start")
            << " <?xml version=\"1.0\"?>" + race
            << "Malformed XML: The XML declaration is allowed only at the start of the document at offset 1";
        QTest::newRow("empty") << ""
                               << "Malformed XML: No document element found at offset 0";
        // The end tag starts at 13 and the reported offset is two characters into it.
        QTest::newRow("mismatched end tag") << "<RaceResults></Race>"
                                            << "Malformed XML: Start-end tags mismatch at offset 15";
        // Accepted beyond XML: faults that change nothing the parser reads.
        const QString body =
            QStringLiteral("<TimeString>2024/05/12 20:15:30</TimeString><DateTime>1</DateTime>");
        // A '<' in an attribute value, duplicate attributes and control characters break the XML
        // rules, but they are still accepted.
        QTest::newRow("< in an attribute value") << "<RaceResults note=\"a<b\">" + body + "</RaceResults>"
                                                 << "";
        QTest::newRow("duplicate attributes") << "<RaceResults a=\"1\" a=\"2\">" + body + "</RaceResults>"
                                              << "";
        QTest::newRow("control characters in text and values")
            << QString::fromUtf8("<RaceResults a=\"\x01\"><Note>\x02\x1f</Note>") + body + "</RaceResults>"
            << "";
    }
    void documentOutline() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        // An empty error column expects the parse to succeed.
        QCOMPARE(errorOf(LmuResultParser().parse(text, {}, "user-1")), error);
    }

    void isMultiplayer_data() {
        QTest::addColumn<std::optional<QString>>("setting");
        QTest::addColumn<bool>("multiplayer");
        // The match ignores case but must cover the whole setting, so a longer text and an absent
        // setting are both false.
        QTest::newRow("lower case") << std::optional<QString>("multiplayer") << true;
        QTest::newRow("upper case") << std::optional<QString>("MULTIPLAYER") << true;
        QTest::newRow("other text") << std::optional<QString>("Race Weekend") << false;
        QTest::newRow("longer text") << std::optional<QString>("Multiplayer Race") << false;
        QTest::newRow("absent") << std::optional<QString>() << false;
    }
    void isMultiplayer() {
        QFETCH(std::optional<QString>, setting);
        QFETCH(bool, multiplayer);
        // A success with a default row and the given setting is enough, since isMultiplayer reads
        // only the setting.
        QCOMPARE(LmuParseSuccess({}, setting).isMultiplayer(), multiplayer);
    }
};

QTEST_GUILESS_MAIN(TestResultParser)
#include "tst_result_parser.moc"
