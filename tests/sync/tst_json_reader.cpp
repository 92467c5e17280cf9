#include "util/json_reader.h"

#include <QTest>

using namespace kn;

class TestJsonReader : public QObject {
    Q_OBJECT
private slots:
    // The nesting is checked before anything is built; brackets inside strings
    // do not count; every other fault is the parser's own.
    void read_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("result"); // the compact JSON, or "error: " and the start of the message

        const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        QTest::newRow("object") << QByteArray("{\"a\":[1,{\"b\":null}]}") << "{\"a\":[1,{\"b\":null}]}";
        QTest::newRow("64 levels") << nested(64) << QString::fromLatin1(nested(64));
        QTest::newRow("65 levels") << nested(65) << "error: JSON nested deeper than 64 levels";
        QTest::newRow("100000 levels") << nested(100'000) << "error: JSON nested deeper than 64 levels";
        QTest::newRow("100000 unclosed")
            << QByteArray(100'000, '{') << "error: JSON nested deeper than 64 levels";
        // A string holding brackets and an escaped quote: its brackets do not count.
        const QByteArray text = "\"" + QByteArray(200, '[') + "\\\"\"";
        QTest::newRow("brackets in a string")
            << "[" + text + QByteArray(60, '[') << "error: [json.exception.parse_error";
        QTest::newRow("brackets in a string, closed")
            << "[" + text + "]" << QString::fromLatin1("[" + text + "]");
        QTest::newRow("not JSON") << QByteArray("ok") << "error: [json.exception.parse_error";
        QTest::newRow("empty") << QByteArray() << "error: [json.exception.parse_error";
        QTest::newRow("invalid UTF-8") << QByteArray("\"\xff\"") << "error: [json.exception.parse_error";
    }
    void read() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, result);
        const std::optional<nlohmann::ordered_json> lenient = tryReadJson(bytes);
        try {
            const nlohmann::ordered_json value = readJson(bytes);
            QCOMPARE(QString::fromStdString(value.dump()), result);
            QVERIFY(lenient && *lenient == value);
        } catch (const JsonReadError& error) {
            QVERIFY2(result.startsWith(QLatin1String("error: ")), error.what());
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(result.mid(7)), error.what());
            QVERIFY(!lenient);
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonReader)
#include "tst_json_reader.moc"
