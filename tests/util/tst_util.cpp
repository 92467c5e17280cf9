#include "support/test_support.h"
#include "util/date_time.h"
#include "util/log_redaction.h"
#include "util/logging.h"
#include "util/text.h"

#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace kn;

class TestUtil : public QObject {
    Q_OBJECT
private slots:
    void redactPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("windows long") << R"(C:\Users\jane\Documents\Le Mans Ultimate\UserData\Log\Results)"
                                      << QString::fromUtf8("…\\Log\\Results");
        QTest::newRow("two pieces") << R"(C:\LMU)"
                                    << R"(C:\LMU)";
        QTest::newRow("unix") << "/home/jane/.steam/steam" << QString::fromUtf8("…\\.steam\\steam");
        QTest::newRow("trailing and doubled separators") << "a//b/c/" << QString::fromUtf8("…\\b\\c");
        QTest::newRow("three pieces") << "a/b/c" << QString::fromUtf8("…\\b\\c");
    }
    void redactPath() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(kn::redactPath(path), expected);
    }

    void trimUnicode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << " \t a b \r\n"
                               << "a b";
        QTest::newRow("nbsp and bom") << QString::fromUtf8("\uFEFF\u00A0Name\u3000") << "Name";
        QTest::newRow("only space") << QString::fromUtf8("\u2003 ") << "";
        QTest::newRow("inner kept") << QString::fromUtf8("a\u00A0b") << QString::fromUtf8("a\u00A0b");
    }
    void trimUnicode() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(kn::trimUnicode(text), expected);
    }

    void cutUtf16_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        const QString emoji = QString::fromUtf8("\U0001F3C1"); // two UTF-16 units
        QTest::newRow("shorter") << "abc" << 5 << "abc";
        QTest::newRow("equal") << "abc" << 3 << "abc";
        QTest::newRow("longer") << "abcdef" << 4 << "abcd";
        QTest::newRow("pair fits") << ("ab" + emoji + "c") << 4 << ("ab" + emoji);
        QTest::newRow("pair would split") << ("abc" + emoji) << 4 << "abc";
        QTest::newRow("pair at start") << (emoji + "x") << 1 << "";
        QTest::newRow("zero") << "abc" << 0 << "";
    }
    void cutUtf16() {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(kn::cutUtf16(text, limit), expected);
        QVERIFY(!kn::cutUtf16(std::optional<QString>{}, limit).has_value());
    }

    void parseInteger_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "42" << true << qint64(42);
        QTest::newRow("spaces and sign") << "  -3 " << true << qint64(-3);
        QTest::newRow("plus") << "+7" << true << qint64(7);
        QTest::newRow("hex") << "0x1F" << true << qint64(31);
        QTest::newRow("negative hex") << "-0x10" << true << qint64(-16);
        QTest::newRow("max") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("min") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
        QTest::newRow("overflow") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("real") << "1.5" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("bare hex prefix") << "0x" << false << qint64(0);
        QTest::newRow("inner space") << "1 2" << false << qint64(0);
        QTest::newRow("arabic digits") << QString::fromUtf8("\u0661") << false << qint64(0);
    }
    void parseInteger() {
        QFETCH(QString, text);
        QFETCH(bool, present);
        QFETCH(qint64, value);
        const auto parsed = kn::parseInteger(text);
        QCOMPARE(parsed.has_value(), present);
        if (present)
            QCOMPARE(*parsed, value);
    }

    void parseReal_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << "95.123" << true << 95.123;
        QTest::newRow("int") << " 95 " << true << 95.0;
        QTest::newRow("exponent") << "1.5e2" << true << 150.0;
        QTest::newRow("leading point") << ".5" << true << 0.5;
        QTest::newRow("trailing point") << "5." << true << 5.0;
        QTest::newRow("negative") << "-2.5" << true << -2.5;
        QTest::newRow("infinity") << "-Infinity" << true << -qInf();
        QTest::newRow("word") << "abc" << false << 0.0;
        QTest::newRow("comma") << "1,5" << false << 0.0;
        QTest::newRow("hex float") << "0x1p3" << false << 0.0;
        QTest::newRow("lower inf") << "inf" << false << 0.0;
        QTest::newRow("huge") << "1e400" << true << qInf();
    }
    void parseReal() {
        QFETCH(QString, text);
        QFETCH(bool, present);
        QFETCH(double, value);
        const auto parsed = kn::parseReal(text);
        QCOMPARE(parsed.has_value(), present);
        if (present)
            QCOMPARE(*parsed, value);
        QVERIFY(std::isnan(*kn::parseReal(QStringLiteral("NaN"))));
    }

    void sessionDateString_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("expected");
        QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
        QTest::newRow("millis") << qint64(1715537730123000) << "2024-05-12T18:15:30.123Z";
        QTest::newRow("micros") << qint64(1715537730123456) << "2024-05-12T18:15:30.123456Z";
        QTest::newRow("before epoch") << qint64(-1) << "1969-12-31T23:59:59.999999Z";
        QTest::newRow("year 10000") << qint64(253402300800000000) << "+010000-01-01T00:00:00.000Z";
        QTest::newRow("year -1") << qint64(-62198755200000000) << "-000001-01-01T00:00:00.000Z";
    }
    void sessionDateString() {
        QFETCH(qint64, micros);
        QFETCH(QString, expected);
        QCOMPARE(KnDateTime::fromMicrosecondsSinceEpoch(micros, true).toSessionDateString(), expected);
    }

    void parseIso_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expectedUtc"); // empty: absent
        QTest::newRow("zulu") << "2024-05-12T18:15:30Z"
                              << "2024-05-12T18:15:30.000Z";
        QTest::newRow("offset") << "2024-05-12T20:15:30+02:00"
                                << "2024-05-12T18:15:30.000Z";
        QTest::newRow("offset no colon") << "2024-05-12 20:15:30 -0130"
                                         << "2024-05-12T21:45:30.000Z";
        QTest::newRow("hour offset") << "2024-05-12T20:15:30+02"
                                     << "2024-05-12T18:15:30.000Z";
        QTest::newRow("compact") << "20240512T181530Z"
                                 << "2024-05-12T18:15:30.000Z";
        QTest::newRow("fraction") << "2024-05-12T18:15:30.1234567Z"
                                  << "2024-05-12T18:15:30.123456Z";
        QTest::newRow("date only utc?") << "2024-05-12Z"
                                        << "";
        QTest::newRow("hour only") << "2024-05-12T18Z"
                                   << "2024-05-12T18:00:00.000Z";
        QTest::newRow("carry month 13") << "2024-13-01T00:00:00Z"
                                        << "2025-01-01T00:00:00.000Z";
        QTest::newRow("garbage") << "yesterday"
                                 << "";
        QTest::newRow("slashes unreplaced") << "2024/05/12 18:15:30"
                                            << "";
    }
    void parseIso() {
        QFETCH(QString, text);
        QFETCH(QString, expectedUtc);
        const auto parsed = KnDateTime::parseIso(text);
        QCOMPARE(parsed.has_value(), !expectedUtc.isEmpty());
        if (parsed) {
            QVERIFY(parsed->isUtc());
            QCOMPARE(parsed->toSessionDateString(), expectedUtc);
        }
    }

    // Runs under TZ=UTC and TZ=Europe/Berlin (see tests/util/CMakeLists.txt).
    void localTimeUsesMachineZone() {
        const auto parsed = KnDateTime::parseIso(QStringLiteral("2024-05-12T20:15:30"));
        QVERIFY(parsed);
        QVERIFY(!parsed->isUtc());
        const QByteArray tz = qgetenv("TZ");
        if (tz == "Europe/Berlin")
            QCOMPARE(parsed->toSessionDateString(), QStringLiteral("2024-05-12T18:15:30.000Z"));
        else if (tz == "UTC")
            QCOMPARE(parsed->toSessionDateString(), QStringLiteral("2024-05-12T20:15:30.000Z"));
        else
            QSKIP("runs with TZ=UTC or TZ=Europe/Berlin");
        // Winter time in Berlin is UTC+1.
        const auto winter = KnDateTime::parseIso(QStringLiteral("2024-01-12 20:15:30"));
        QCOMPARE(winter->toSessionDateString(), tz == "UTC" ? QStringLiteral("2024-01-12T20:15:30.000Z")
                                                            : QStringLiteral("2024-01-12T19:15:30.000Z"));
    }

    void diagnosticLogRotates() {
        QTemporaryDir dir;
        const QString path = kn::installDiagnosticLog(dir.path(), 400);
        for (int i = 0; i < 20; ++i)
            kn::logLine(lcSync, QStringLiteral("line %1 with some padding text").arg(i));
        qInstallMessageHandler(nullptr);
        QFile current(path);
        QFile rotated(path + QStringLiteral(".1"));
        QVERIFY(current.open(QIODevice::ReadOnly));
        QVERIFY(rotated.open(QIODevice::ReadOnly));
        const QByteArray last = current.readAll();
        QVERIFY(current.size() <= 400);
        QVERIFY(last.contains("[kerbnote_agent.sync] line 19 with some padding text"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
    }

    void logChannelsHaveTheirNames() {
        test::LogCapture capture;
        kn::logLine(lcAgent, QStringLiteral("a"));
        kn::logLine(lcWatcher, QStringLiteral("b"));
        QCOMPARE(capture.lines(), (QStringList{"kerbnote_agent: a", "kerbnote_agent.watcher: b"}));
    }
};

QTEST_GUILESS_MAIN(TestUtil)
#include "tst_util.moc"
