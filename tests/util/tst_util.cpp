/*
 * Table-driven checks of the small text, number, date and logging helpers: path redaction, Unicode
 * trimming, UTF-16 cutting that keeps surrogate pairs whole, strict integer and real parsing, the
 * session date format, ISO date parsing, diagnostic log rotation and channel names. The
 * hand-written ISO splitter is compared with a reference regular expression on fixed and randomly
 * edited inputs. One test depends on the TZ variable set for the run. Each data function feeds its
 * test through QFETCH, one row per case.
 */
#include "support/test_support.h"
#include "util/date_time.h"
#include "util/log_redaction.h"
#include "util/logging.h"
#include "util/text.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace kn;

class TestUtil : public QObject {
    Q_OBJECT
private slots:
    // Redaction keeps the last two non-empty path pieces behind a shortened prefix and joins them
    // with backslashes, whatever separators the input used.
    void redactPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("windows long") << R"(C:\Users\jane\Documents\Le Mans Ultimate\UserData\Log\Results)"
                                      << QString::fromUtf8("…\\Log\\Results");
        // A path of two pieces is kept as written, with no prefix added.
        QTest::newRow("two pieces") << R"(C:\LMU)"
                                    << R"(C:\LMU)";
        QTest::newRow("unix") << "/home/jane/.steam/steam" << QString::fromUtf8("…\\.steam\\steam");
        QTest::newRow("trailing and doubled separators") << "a//b/c/" << QString::fromUtf8("…\\b\\c");
        QTest::newRow("three pieces") << "a/b/c" << QString::fromUtf8("…\\b\\c");
        // Forward and back slashes both split the path. The doubled backslash yields no empty
        // piece, so the last two pieces are the user folder and x.
        QTest::newRow("mixed separators") << R"(C:\Users/jane\\x/)" << QString::fromUtf8("…\\jane\\x");
    }
    void redactPath() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(kn::redactPath(path), expected);
    }

    // Trimming strips Unicode spaces at the ends, including the byte order mark, the no-break
    // space and the ideographic space, but keeps them inside the text.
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

    // Limits count UTF-16 units. A surrogate pair that would straddle the limit is dropped whole,
    // so the result can be one unit short. With limit 4, "abc" plus the two-unit emoji gives
    // "abc", and with limit 1 a leading emoji gives "".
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
        // An absent optional stays absent for any limit.
        QVERIFY(!kn::cutUtf16(std::optional<QString>{}, limit).has_value());
    }

    // Accepts surrounding spaces, a sign and a 0x prefix. Refuses inner spaces, fractions, a bare
    // prefix, values outside qint64 and non-ASCII digits.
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
        // One past the largest qint64 is refused, although its negative fits on the row above
        // because the range reaches one further below zero.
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

    // Accepts decimal and exponent forms and the capitalized Infinity, but not commas, hex floats
    // or lower-case inf. An exponent beyond double range gives infinity instead of failing.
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
        // NaN is accepted too. It is checked apart from the table because NaN never compares equal
        // to itself.
        QVERIFY(std::isnan(*kn::parseReal(QStringLiteral("NaN"))));
    }

    // Input is microseconds since the epoch, in UTC. The fraction shows three digits when it is a
    // whole number of milliseconds and six otherwise. Year 10000 and year -1 are written with a
    // sign and six digits.
    void sessionDateString_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("expected");
        QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
        QTest::newRow("millis") << qint64(1715537730123000) << "2024-05-12T18:15:30.123Z";
        QTest::newRow("micros") << qint64(1715537730123456) << "2024-05-12T18:15:30.123456Z";
        // One microsecond before the epoch falls in the previous second, whose fraction prints as
        // .999999.
        QTest::newRow("before epoch") << qint64(-1) << "1969-12-31T23:59:59.999999Z";
        QTest::newRow("year 10000") << qint64(253402300800000000) << "+010000-01-01T00:00:00.000Z";
        QTest::newRow("year -1") << qint64(-62198755200000000) << "-000001-01-01T00:00:00.000Z";
    }
    void sessionDateString() {
        QFETCH(qint64, micros);
        QFETCH(QString, expected);
        QCOMPARE(KnDateTime::fromMicrosecondsSinceEpoch(micros, true).toSessionDateString(), expected);
    }

    // Offsets are applied to give UTC: 20:15:30 at -0130 becomes 21:45:30. Fractions are cut, not
    // rounded, to microseconds. A month of 13 carries into the next year. A zone letter after a
    // date without a time is refused.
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
    // Every accepted text comes back as UTC, whatever zone it named.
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

    // The hand-written reader splits exactly as the regular expression it replaced: on a table of
    // accepted and refused forms, and on some thousands of random edits of them.
    void splitIsoDateTimeAgreesWithTheRegularExpression() {
        // Groups 1 to 11 are year, month, day, hour, minute, second, fraction, whole zone, offset
        // sign, offset hours and offset minutes, in the same order as the pieces array below.
        const QRegularExpression reference(
            QStringLiteral(R"(^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2}))"
                           R"((?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?)"
                           R"(( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$)"));
        // The seeds include trailing newlines because the $ anchor, by PCRE's default, also
        // matches before one final newline. The splitter must therefore accept one newline and
        // refuse two.
        const QStringList seeds{
            "2024-05-12T20:15:30+02:00",
            "2024-05-12 20:15:30 -0130",
            "20240512T181530Z",
            "2024-05-12T18:15:30.1234567Z",
            "2024-05-12T18:15:30,5 z",
            "2024-05-12T18Z",
            "2024-05-12T18+02",
            "2024-05-12T1815",
            "2024-05-12",
            "20240512",
            "2024051213",
            "+202405-12-31T23:59:59.999999-23:59",
            "-0001-01-01",
            "12345-01-01T00:00",
            "2024-05-12\n",
            "2024-05-12T18:15:30Z\n",
            "2024-05-12Z",
            "2024/05/12 18:15:30",
            "2024-05-12T18:15:30.",
            "2024-05-12T18:1",
            "2024-05-12T18:15:30+2",
            "2024-05-12T18:15:30+02:0",
            "2024-05-12T18:15:30Z\n\n",
            "yesterday",
            "",
            "202",
            "2024-05-12T",
        };
        // Edits draw from digits, the separators the grammar uses, and characters it never
        // accepts, among them a non-ASCII digit, so random texts fall on both sides of the
        // grammar.
        const QString alphabet = QStringLiteral("0123456789-+:.,TZz \n/x\u0663");
        QList<QString> cases = seeds;
        // A fixed seed makes the random cases the same on every run, so a failure can be
        // reproduced.
        QRandomGenerator random(21);
        for (int i = 0; i < 20'000; ++i) {
            QString text = seeds.at(random.bounded(seeds.size()));
            // Each case applies one to three edits: insert, delete or replace. The position may be
            // the end, so inserts can append.
            for (int edits = 1 + random.bounded(3); edits > 0; --edits) {
                const qsizetype at = random.bounded(text.size() + 1);
                const QChar c = alphabet.at(random.bounded(alphabet.size()));
                switch (random.bounded(3)) {
                case 0:
                    text.insert(at, c);
                    break;
                case 1:
                    // Delete and replace need a character at the position; at the end they do
                    // nothing.
                    if (at < text.size())
                        text.remove(at, 1);
                    break;
                default:
                    if (at < text.size())
                        text[at] = c;
                }
            }
            cases.append(text);
        }
        int accepted = 0;
        for (const QString& text : cases) {
            const QRegularExpressionMatch match = reference.match(text);
            const std::optional<IsoDateTimeParts> parts = splitIsoDateTime(text);
            // The failing text is printed so the mismatching case can be seen.
            QVERIFY2(parts.has_value() == match.hasMatch(), qPrintable(text));
            if (!parts)
                continue;
            ++accepted;
            const QStringView pieces[] = {parts->year,        parts->month,        parts->day,
                                          parts->hour,        parts->minute,       parts->second,
                                          parts->fraction,    parts->zone,         parts->offsetSign,
                                          parts->offsetHours, parts->offsetMinutes};
            // Groups that took no part must agree too: an unmatched group compares equal only to
            // an empty piece.
            for (int group = 1; group <= 11; ++group)
                QVERIFY2(pieces[group - 1] == match.capturedView(group),
                         qPrintable(QStringLiteral("%1: group %2").arg(text).arg(group)));
        }
        // Both sides were exercised.
        QVERIFY(accepted > 1000);
        QVERIFY(cases.size() - accepted > 1000);
    }

    // Runs under TZ=UTC and TZ=Europe/Berlin (see tests/util/CMakeLists.txt).
    void localTimeUsesMachineZone() {
        // Without a zone the text is read in the machine's local zone and is held as a non-UTC
        // time that converts to UTC on output.
        const auto parsed = KnDateTime::parseIso(QStringLiteral("2024-05-12T20:15:30"));
        QVERIFY(parsed);
        QVERIFY(!parsed->isUtc());
        const QByteArray tz = qgetenv("TZ");
        // In summer Berlin is two hours ahead, so 20:15:30 local prints as 18:15:30 UTC. Under UTC
        // nothing moves.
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
        // The second argument caps the file size in bytes. Twenty padded lines come to several
        // times the 400-byte cap, so rotation happens more than once. The missing .2 file then
        // shows that only one old file is kept.
        const QString path = kn::installDiagnosticLog(dir.path(), 400);
        for (int i = 0; i < 20; ++i)
            kn::logLine(lcSync, QStringLiteral("line %1 with some padding text").arg(i));
        // Puts the default handler back so no further message is written to the files while they
        // are read.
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
        // Each captured line is the channel's category name, a colon and the message, so the
        // expected list names both channels.
        QCOMPARE(capture.lines(), (QStringList{"kerbnote_agent: a", "kerbnote_agent.watcher: b"}));
    }
};

QTEST_GUILESS_MAIN(TestUtil)
#include "tst_util.moc"
