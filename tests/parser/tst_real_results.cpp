// Every real result file in ../shared/fixtures/real-results (never committed: their
// licences and the names in them do not allow it) goes through the reader and the parser.
#include "parser_test_helpers.h"

#include <QDir>
#include <QLoggingCategory>
#include <QTest>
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

// The names of the race's drivers, in document order, as the file writes them.
QStringList raceDriverNames(const QByteArray& text) {
    pugi::xml_document document;
    document.load_buffer(text.constData(), std::size_t(text.size()));
    QStringList names;
    const pugi::xml_node race = document.document_element().child("RaceResults").child("Race");
    for (pugi::xml_node driver = race.child("Driver"); driver; driver = driver.next_sibling("Driver"))
        names << QString::fromUtf8(driver.child("Name").text().get());
    return names;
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
                             "' (KN_REAL_RESULTS_DIR); the corpus test is skipped"));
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
        const QStringList drivers = raceDriverNames(text);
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
        // Every driver of the race is found by name; the first one is what an empty name selects.
        for (qsizetype i = 0; i < drivers.size(); ++i) {
            const LmuParseResult named = parser.parseUtf8(text, drivers.at(i), "user-1");
            QVERIFY2(std::holds_alternative<LmuParseSuccess>(named), qPrintable(drivers.at(i)));
            const LmuJournalRow& row = std::get<LmuParseSuccess>(named).row;
            QCOMPARE(row.lmuResultGuid, std::get<LmuParseSuccess>(first).row.lmuResultGuid);
            if (i == 0)
                QCOMPARE(rowJson(named), rowJson(first));
        }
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
