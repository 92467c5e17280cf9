/*
 * Tests decodeResultFileBytes, readResultFile and how the parser treats bytes left after the root
 * element. decodeResultFileBytes must always return valid UTF-8: valid sequences pass through, and
 * each other byte is mapped on its own. readResultFile returns either a ResultFileText holding
 * such UTF-8 or a ResultFileReadError. afterTheRoot joins reader and parser: the decoded whole
 * file given to parseUtf8 must parse exactly like the document alone given to parse. Slots share
 * no state, and each one that touches the file system makes its own QTemporaryDir.
 */
#include "parser_test_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace kn;
using namespace kn::test;

namespace {

// The row's JSON, or the error's message.
QString describe(const LmuParseResult& result) {
    // get_if gives null unless the variant holds an error. That leaves the success alternative for
    // the next line, where std::get cannot throw. Both outcomes become one string, so QCOMPARE can
    // print either side on failure.
    if (const auto* error = std::get_if<LmuParseError>(&result))
        return "error: " + error->message;
    return QString::fromUtf8(jsonBytes(std::get<LmuParseSuccess>(result).row.toInsertJson()));
}

} // namespace

// QTest runs each private slot as a test function; a slot named X_data fills the rows that QFETCH
// reads in X.
class TestResultFileReader : public QObject {
    Q_OBJECT
private slots:
    // Bytes that are not part of valid UTF-8 are read as Windows-1252, one by one.
    void decoding_data() {
        // The raw input; the expected column is a QString, so both sides are compared after
        // conversion to UTF-16.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Valid UTF-8, including a four-byte sequence, must come out unchanged.
        QTest::newRow("valid UTF-8") << QByteArray("J\xc3\xa9r\xc3\xb4me \xf0\x9f\x8f\x81")
                                     << QString::fromUtf8("J\u00e9r\u00f4me \U0001F3C1");
        // A lone byte that starts no valid sequence is mapped through Windows-1252, which agrees
        // with Latin-1 for this byte.
        QTest::newRow("Latin-1 letter") << QByteArray("G\xe9rard") << QString::fromUtf8("G\u00e9rard");
        // In Windows-1252 the range 0x80 to 0x9F holds printable characters, so these bytes do not
        // become C1 controls.
        QTest::newRow("Windows-1252 block")
            << QByteArray("\x80\x8a\x92\x9f") << QString::fromUtf8("\u20ac\u0160\u2019\u0178");
        // Windows-1252 leaves these five bytes undefined; each becomes the code point of the same
        // value, so no byte is ever dropped.
        QTest::newRow("undefined Windows-1252 bytes")
            << QByteArray("\x81\x8d\x8f\x90\x9d") << QString::fromUtf8("\u0081\u008d\u008f\u0090\u009d");
        // A lead byte at the end of the input, with no continuation left, is mapped alone.
        QTest::newRow("sequence cut short at the end")
            << QByteArray("ab\xc3") << QString::fromUtf8("ab\u00c3");
        // The literal is split so that "A" is not read as another hex digit of the \x82 escape.
        // Both bytes of the broken sequence are mapped one by one, then the ASCII letter follows.
        QTest::newRow("lead byte before ASCII") << QByteArray("\xe2\x82"
                                                              "A")
                                                << QString::fromUtf8("\u00e2\u201aA");
        // Well-formed as a pattern, yet overlong forms are invalid UTF-8, so both bytes fall back
        // to Windows-1252.
        QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << QString::fromUtf8("\u00c0\u00af");
        // An encoded surrogate is rejected as a whole; its last byte, 0x80, gives the same
        // character as in the Windows-1252 row.
        QTest::newRow("encoded surrogate")
            << QByteArray("\xed\xa0\x80") << QString::fromUtf8("\u00ed\u00a0\u20ac");
        // A four-byte pattern above the Unicode range is invalid, so all four bytes are mapped
        // singly.
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << QString::fromUtf8("\u00f4\u0090\u20ac\u20ac");
        // These are valid UTF-8 and stay as they are; a leading byte-order mark is not stripped.
        QTest::newRow("byte-order mark, non-character, highest code point")
            << QByteArray("\xef\xbb\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf")
            << QString::fromUtf8("\uFEFF\uFFFF\U0010FFFF");
        // A continuation byte with no lead in front of it is mapped alone, and the ASCII on either
        // side stays.
        QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << QString::fromUtf8("a\u20acz");
        // C1 and F5 can never start a valid sequence; the 0xBF after C1 is then a lone
        // continuation byte and is mapped too.
        QTest::newRow("lead bytes C1 and F5")
            << QByteArray("\xc1\xbf\xf5") << QString::fromUtf8("\u00c1\u00bf\u00f5");
        // An overlong three-byte form falls back byte by byte, like the two-byte one.
        QTest::newRow("overlong three bytes")
            << QByteArray("\xe0\x80\xaf") << QString::fromUtf8("\u00e0\u20ac\u00af");
        // Only the middle byte is remapped, and the valid sequences around it stay, so all three
        // give the same letter.
        QTest::newRow("valid and invalid mixed")
            << QByteArray("\xc3\xa9\xe9\xc3\xa9") << QString::fromUtf8("\u00e9\u00e9\u00e9");
    }
    void decoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const QByteArray decoded = decodeResultFileBytes(bytes);
        // This holds for every row, so QString::fromUtf8 on the next line never inserts
        // replacement characters and the comparison is exact.
        QVERIFY(QByteArrayView(decoded).isValidUtf8());
        QCOMPARE(QString::fromUtf8(decoded), text);
    }

    // For input that is already valid UTF-8, the result must share the input's implicitly shared
    // buffer rather than hold a copy.
    void validTextIsNotCopied() {
        const QByteArray bytes("<a>\xc3\xa9</a>");
        QVERIFY(decodeResultFileBytes(bytes).isSharedWith(bytes));
    }

    // A file that the game overwrote with shorter content goes on after its root
    // element's end with the rest of the earlier file. The reader keeps those
    // bytes; the parser reads the race in front of them as if they were not there.
    void afterTheRoot_data() {
        QTest::addColumn<QByteArray>("bytes");
        // kept is the prefix that ends with the root's end tag, and after it only the stale tail.
        QTest::addColumn<QByteArray>("kept"); // what the parser must read the file as
        // Has a TimeString, a DateTime and one driver named "Ann Driver", so parsing succeeds both
        // with an empty driver and with that name.
        const QByteArray header = "<TimeString>2024/05/12 20:15:30</TimeString><DateTime>1</DateTime>"
                                  "<Race><Driver><Name>Ann Driver</Name><Laps>3</Laps></Driver></Race>";
        const QByteArray race = "<RaceResults>" + header + "</RaceResults>";
        // A byte that is invalid UTF-8 after the root is kept and decoded like any other byte.
        QTest::newRow("stray byte") << race + "\n\xed" << race;
        QTest::newRow("cut sequence") << race + "\xed\xa0" << race;
        QTest::newRow("text") << race + "junk" << race;
        // The stale tail closes elements that are not open; it must not be taken as part of the
        // document.
        QTest::newRow("the end of an earlier, longer file")
            << race + "\r\n<Lap "
                      "num=\"4\">91.0</Lap>\r\n</Driver>\r\n</Race>\r\n</RaceResults>\r\n</rFactorXML>\r\n"
            << race;
        // A whole second copy of the root is also just trailing bytes.
        QTest::newRow("a second root") << race + race << race;
        // A blank before the end tag's '>' still closes the root, so kept includes the blank and
        // the bracket but not the '?'.
        QTest::newRow("blank before the end tag's bracket") << "<RaceResults>" + header + "</RaceResults >?"
                                                            << "<RaceResults>" + header + "</RaceResults >";
        // An end tag whose name only begins with the root's name must not end the document.
        QTest::newRow("end tag of a longer name") << race + "</RaceResultsX>" << race;
        // The entity value holds "</RaceResults>]>" and an attribute holds "/>". A scan that
        // ignored quotes would end the doctype or the root too early.
        const QByteArray prolog = "<?xml version=\"1.0\"?><!DOCTYPE rF [<!ENTITY e \"</RaceResults>]>\">]>"
                                  "<RaceResults b='/>'>" +
                                  header + "<Note>&e;</Note></RaceResults>";
        QTest::newRow("prolog with quotes and brackets") << prolog + "\xff" << prolog;
        // The end tag inside the comment comes after the real one, which is the one that counts.
        QTest::newRow("the root's end tag in a comment after it")
            << race + "<!-- </RaceResults> -->\xff" << race;
        // Only the outermost matching end tag ends the root; a nested element of the same name and
        // an end tag inside CDATA do not.
        const QByteArray nested =
            "<RaceResults><x><RaceResults>y</RaceResults><![CDATA[</RaceResults>]]></x>" + header +
            "</RaceResults>";
        QTest::newRow("nested element of the root's name") << nested + "\xff" << nested;
        // The root here is rFactorXML, so the document ends at its end tag, and the stale
        // RaceResults and rFactorXML end tags after it are tail.
        QTest::newRow("root inside a prefixed root")
            << "<rFactorXML>" + race + "</rFactorXML>\n</RaceResults>\n</rFactorXML>\n"
            << "<rFactorXML>" + race + "</rFactorXML>";
        // Without an end tag the whole input is the document, so both parses see the same bytes.
        QTest::newRow("no end tag: all read") << "<RaceResults>" + header + "<b>\xe9"
                                              << "<RaceResults>" + header + "<b>\xe9";
        QTest::newRow("no root: all read") << QByteArray("\xe9t\xe9") << QByteArray("\xe9t\xe9");
    }
    void afterTheRoot() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, kept);
        // The whole file, stale tail included, is decoded in one call.
        const QByteArray text = decodeResultFileBytes(bytes);
        // The reader drops nothing.
        QVERIFY(text.startsWith(decodeResultFileBytes(kept)));
        // Every remapped byte becomes at least two UTF-8 bytes, and valid ones stay, so decoding
        // never shortens the input.
        QVERIFY(text.size() >= bytes.size());
        // The parse of the whole file is that of the document alone, read as XML.
        const LmuResultParser parser;
        const QString document = QString::fromUtf8(decodeResultFileBytes(kept));
        // Runs once with an empty driver, which takes the first driver, and once with the header's
        // driver name.
        for (const QString& driver : {QString(), QStringLiteral("Ann Driver")}) {
            const LmuParseResult expected = parser.parse(document, driver, "user-1");
            // parseUtf8 gets the full text with the tail, parse only the document; their results
            // must describe the same row or the same error.
            const LmuParseResult actual = parser.parseUtf8(text, driver, "user-1");
            QCOMPARE(describe(actual), describe(expected));
        }
    }

    void readsAFile() {
        // The fixture stores a name in bytes that are not valid UTF-8; it must come back as UTF-8
        // text with that letter.
        const ResultFileRead read = readResultFile(fixturePath("parser", "not_utf8_name.xml"));
        const auto* text = std::get_if<ResultFileText>(&read);
        QVERIFY(text);
        QVERIFY(
            QString::fromUtf8(text->utf8).contains(QString::fromUtf8("<Name>G\u00e9rard Larrousse</Name>")));
    }

    void readErrors() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A path that does not exist and a path that is a folder each yield an error with a
        // message; QVERIFY2 names the path if one does not.
        for (const QString& path : {dir.filePath("missing-R1.xml"), dir.path()}) {
            const ResultFileRead read = readResultFile(path);
            const auto* error = std::get_if<ResultFileReadError>(&read);
            QVERIFY2(error, qPrintable(path));
            QVERIFY(!error->message.isEmpty());
        }
    }

    // Only a regular file is read, and never more than the cap allows: opening a
    // FIFO does not wait for a writer, a device is never read from.
    void refusesWhatIsNoRegularFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("device") << "device";
        QTest::newRow("link to a device") << "link";
        QTest::newRow("folder") << "folder";
    }
    void refusesWhatIsNoRegularFile() {
        QFETCH(QString, kind);
#ifdef Q_OS_WIN
        QSKIP("POSIX special files");
#else
        QTemporaryDir dir;
        QString path = dir.filePath("special-R1.xml");
        // mkfifo makes a named pipe readable and writable only by the owner; opening it for
        // reading would block without a writer.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "device")
            path = QStringLiteral("/dev/zero");
        else if (kind == "link")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else
            path = dir.path();
        const ResultFileRead read = readResultFile(path);
        const auto* error = std::get_if<ResultFileReadError>(&read);
        QVERIFY(error);
        // For a folder only the presence of an error is checked, not its wording.
        if (kind != "folder")
            QCOMPARE(error->message, QStringLiteral("not a regular file"));
#endif
    }

    void sizeCap() {
        QTemporaryDir dir;
        QFile file(dir.filePath("big-R1.xml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<a>12345</a>");
        file.close();
        // The second argument is the size cap; a 12-byte file read with a cap of 12 succeeds, so
        // the cap is inclusive.
        QCOMPARE(std::get<ResultFileText>(readResultFile(file.fileName(), 12)).utf8,
                 QByteArray("<a>12345</a>"));
        const ResultFileRead over = readResultFile(file.fileName(), 11);
        // With a cap of 11 the same file is refused, and the message names the cap.
        QCOMPARE(std::get<ResultFileReadError>(over).message, QStringLiteral("file is larger than 11 bytes"));
    }

    void emptyFileReadsAsEmptyText() {
        QTemporaryDir dir;
        QFile file(dir.filePath("empty-R1.xml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const ResultFileRead read = readResultFile(file.fileName());
        // An empty file is a success with empty text, not an error.
        QVERIFY(std::get<ResultFileText>(read).utf8.isEmpty());
    }
};

// Makes a main() with a QCoreApplication and no GUI; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestResultFileReader)
#include "tst_result_file_reader.moc"
