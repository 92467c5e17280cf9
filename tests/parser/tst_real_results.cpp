// Every real result file in ../shared/fixtures/real-results (never committed: their
// licences and the names in them do not allow it) goes through the reader and the
// parser, and every race driver's laps and contacts are checked against what an
// independent reader, pugixml, finds in the same file.
#include "parser_test_helpers.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <pugixml.hpp>

using namespace kn;
using namespace kn::test;

namespace {

QString realResultsDir() {
    return qEnvironmentVariable("KN_REAL_RESULTS_DIR");
}

QByteArray readReal(const QString& name) {
    const ResultFileRead read = readResultFile(QDir(realResultsDir()).filePath(name));
    if (const auto* error = std::get_if<ResultFileReadError>(&read))
        qFatal("%s: %s", qPrintable(name), qPrintable(error->message));
    return std::get<ResultFileText>(read).utf8;
}

// An element's text as the parser reads it (all text and CDATA inside it, at
// any depth, trimmed), read by pugixml instead of the project's scanner.
QString textOf(const pugi::xml_node& element) {
    QByteArray text;
    struct Collector : pugi::xml_tree_walker {
        QByteArray* out;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
                out->append(node.value());
            return true;
        }
    } collector;
    collector.out = &text;
    pugi::xml_node copy = element;
    copy.traverse(collector);
    return QString::fromUtf8(text).trimmed();
}

// What a driver's row must hold, by the parser's rules applied to pugixml's tree:
// the numbers of the valid laps (a lap number above 0 and a finite, positive
// time; at most the cap) and the distinct contacts with other cars in the race's
// first <Stream> (absent without one).
struct Expected {
    QString name;
    QList<qint64> lapNumbers;
    std::optional<qint64> incidents;
};

Expected expectedFor(const pugi::xml_node& race, const pugi::xml_node& driver) {
    Expected expected;
    expected.name = textOf(driver.child("Name"));
    for (pugi::xml_node lap = driver.child("Lap"); lap; lap = lap.next_sibling("Lap")) {
        if (expected.lapNumbers.size() == LmuResultParser::lapCap)
            break;
        bool numberRead = false, timeRead = false;
        const qint64 number =
            QString::fromUtf8(lap.attribute("num").value()).trimmed().toLongLong(&numberRead);
        const double seconds = textOf(lap).toDouble(&timeRead);
        if (numberRead && number > 0 && timeRead && std::isfinite(seconds) && seconds > 0)
            expected.lapNumbers << number;
    }
    std::sort(expected.lapNumbers.begin(), expected.lapNumbers.end());

    const pugi::xml_node stream = race.child("Stream");
    const QString me = expected.name.toLower();
    if (!stream || me.isEmpty())
        return expected;
    static const QRegularExpression contact(
        QStringLiteral(R"(^(.+?)\(\d+\) reported contact \([\d.]+\) with another vehicle (.+?)\(\d+\)\s*$)"));
    QSet<QString> keys;
    for (pugi::xml_node incident = stream.child("Incident"); incident;
         incident = incident.next_sibling("Incident")) {
        const QRegularExpressionMatch match = contact.match(textOf(incident));
        if (!match.hasMatch())
            continue;
        QString a = match.captured(1).trimmed().toLower();
        QString b = match.captured(2).trimmed().toLower();
        if (a != me && b != me)
            continue;
        if (b < a)
            std::swap(a, b);
        keys.insert(QString::fromUtf8(incident.attribute("et").value()) + '|' + a + '|' + b);
    }
    expected.incidents = std::min<qint64>(keys.size(), 10000);
    return expected;
}

// Every driver of the file's race, in document order, as pugixml reads them.
QList<Expected> expectedDrivers(const QByteArray& text) {
    pugi::xml_document document;
    const pugi::xml_parse_result loaded = document.load_buffer(text.constData(), std::size_t(text.size()));
    if (!loaded)
        qFatal("pugixml: %s at offset %lld", loaded.description(), static_cast<long long>(loaded.offset));
    QList<Expected> drivers;
    const pugi::xml_node race = document.document_element().child("RaceResults").child("Race");
    for (pugi::xml_node driver = race.child("Driver"); driver; driver = driver.next_sibling("Driver"))
        drivers << expectedFor(race, driver);
    return drivers;
}

void compareCounts(const LmuJournalRow& row, const Expected& expected) {
    QList<qint64> lapNumbers;
    for (const LmuLap& lap : row.laps)
        lapNumbers << lap.lapNumber;
    QCOMPARE(lapNumbers, expected.lapNumbers);
    QCOMPARE(row.incidents, expected.incidents);
}

QByteArray rowJson(const LmuParseResult& result) {
    return jsonBytes(std::get<LmuParseSuccess>(result).row.toInsertJson());
}

} // namespace

class TestRealResults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (realResultsDir().isEmpty() || !QDir(realResultsDir()).exists())
            QSKIP(qPrintable("no real result files at '" + realResultsDir() +
                             "' (KN_REAL_RESULTS_DIR, set by CTest to ../shared/fixtures/real-results "
                             "beside the checkout): the corpus test is skipped"));
        QLoggingCategory::setFilterRules(QStringLiteral("kerbnote_agent.parser=false"));
    }

    void everyFile_data() {
        QTest::addColumn<QString>("name");
        const QStringList names = QDir(realResultsDir()).entryList({"*.xml"}, QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        for (const QString& name : names)
            QTest::newRow(qPrintable(name)) << name;
    }
    void everyFile() {
        QFETCH(QString, name);
        const QByteArray text = readReal(name);
        QVERIFY(QByteArrayView(text).isValidUtf8());
        const LmuResultParser parser;
        const LmuParseResult first = parser.parseUtf8(text, {}, "user-1");
        const QList<Expected> drivers = expectedDrivers(text);
        const bool isRace = name.contains(QLatin1String("R1")) || name.contains(QLatin1String("race")) ||
                            text.contains("<Race>");
        if (!isRace) {
            // Practice, qualifying and warm-up files have no race: no driver of theirs matches.
            QVERIFY(drivers.isEmpty());
            QVERIFY(std::holds_alternative<LmuParseSuccess>(first));
            return;
        }
        if (const auto* error = std::get_if<LmuParseError>(&first))
            QFAIL(qPrintable(error->message));
        QVERIFY(!drivers.isEmpty());
        // Every driver of the race is found by name, with the laps and contacts that
        // the independent reader finds for the first driver of that name; the first
        // driver is what an empty name selects.
        qint64 laps = 0, incidents = 0;
        for (qsizetype i = 0; i < drivers.size(); ++i) {
            const QString& driverName = drivers.at(i).name;
            const LmuParseResult named = parser.parseUtf8(text, driverName, "user-1");
            QVERIFY2(std::holds_alternative<LmuParseSuccess>(named), qPrintable(driverName));
            const LmuJournalRow& row = std::get<LmuParseSuccess>(named).row;
            QCOMPARE(row.lmuResultGuid, std::get<LmuParseSuccess>(first).row.lmuResultGuid);
            const auto selected = std::find_if(drivers.begin(), drivers.end(), [&](const Expected& driver) {
                return driver.name.toLower() == driverName.toLower();
            });
            compareCounts(row, *selected);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable("counts of " + driverName));
            if (i == 0)
                QCOMPARE(rowJson(named), rowJson(first));
            laps += row.laps.size();
            incidents += row.incidents.value_or(0);
        }
        // The comparisons above hold something wherever the file does.
        if (text.contains("<Lap "))
            QVERIFY(laps > 0);
        if (text.contains(") reported contact ("))
            QVERIFY(incidents > 0);
        QCOMPARE(std::get<LmuParseError>(parser.parseUtf8(text, "Nobody Here", "user-1")).message,
                 QStringLiteral("configured driver name not present in this race"));
    }

    // Files the game wrote that are not valid UTF-8.
    void knownNonUtf8Files() {
        const LmuResultParser parser;
        const QByteArray race = readReal("mauserrifle__simresults__race.xml");
        QVERIFY(race.contains("<Name>G\xc3\xa9rard larrousse</Name>"));
        const auto gerard = parser.parseUtf8(race, QString::fromUtf8("G\u00e9rard Larrousse"), "user-1");
        QVERIFY(std::holds_alternative<LmuParseSuccess>(gerard));

        const QByteArray chat =
            readReal("dweiss96__rf2_reverse_grid_automation__2023_02_02_21_13_25-52R1.xml");
        QVERIFY(chat.contains("It\xc2\xb4s only"));
        QVERIFY(std::holds_alternative<LmuParseSuccess>(parser.parseUtf8(chat, {}, "user-1")));

        // The stray byte after the root element stays, read as Windows-1252; the
        // parser does not read it.
        const QByteArray stray = readReal("mauserrifle__simresults__qualify_with_invalid_chars.xml");
        QVERIFY(stray.endsWith("</rFactorXML>\n\xc3\xad"));
        QVERIFY(std::holds_alternative<LmuParseSuccess>(parser.parseUtf8(stray, {}, "user-1")));
    }
};

QTEST_GUILESS_MAIN(TestRealResults)
#include "tst_real_results.moc"
