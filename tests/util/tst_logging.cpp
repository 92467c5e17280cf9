/*
 * Checks the log-writing helpers from the outside. A table-driven test pins how
 * escapeControlCharacters rewrites control and separator characters as visible escapes. A second
 * test installs the diagnostic log in a temporary folder, writes through logLine and through a
 * plain Qt warning, then reads the file back line by line. That test depends on order: the handler
 * is installed first, the messages are written, and the default handler is restored before the
 * file is read.
 */
#include "util/log_redaction.h"
#include "util/logging.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestLogging : public QObject {
    Q_OBJECT
private slots:
    void controlCharactersAreWrittenOut_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepTabs");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain text and paths stay")
            << QStringLiteral("M\u00fcller \u2026\\Log\\Results 100%") << false
            << QStringLiteral("M\u00fcller \u2026\\Log\\Results 100%");
        QTest::newRow("line ends and tabs")
            << QStringLiteral("a\nb\r\nc\td") << false << QStringLiteral("a\\nb\\r\\nc\\td");
        QTest::newRow("terminal escape") << QStringLiteral("\x1b[2J\x1b]0;title\x07") << false
                                         << QStringLiteral("\\u001b[2J\\u001b]0;title\\u0007");
        QTest::newRow("NUL, DEL, C1 and line separators")
            << QString::fromUtf16(u"a\0b\x7f\x85\x9b\u2028\u2029", 8) << false
            << QStringLiteral("a\\u0000b\\u007f\\u0085\\u009b\\u2028\\u2029");
        // With keepTabs the tab stays literal while the newline is still escaped, so a value can
        // never start a new log line.
        QTest::newRow("tabs kept on request")
            << QStringLiteral("time\tfile\nforged") << true << QStringLiteral("time\tfile\\nforged");
    }
    void controlCharactersAreWrittenOut() {
        QFETCH(QString, text);
        QFETCH(bool, keepTabs);
        QFETCH(QString, escaped);
        QCOMPARE(kn::escapeControlCharacters(text, keepTabs), escaped);
    }

    // What reaches the diagnostic log: one line per message, never a line
    // forged by a value, and never the log's own full path.
    void diagnosticLogLines() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("home/jane/.local/share/KerbNote"));
        const QString path = kn::installDiagnosticLog(folder);
        kn::logLine(lcAgent, QStringLiteral("starting; diagnostic log: %1").arg(path));
        kn::logLine(lcParser,
                    QStringLiteral("setting: Multiplayer\n2024-05-12T20:15:30.000Z [kerbnote_agent.sync] "
                                   "uploaded\x1b[8m"));
        qWarning("Qt says\nsomething");
        // Puts Qt's default message handler back before the file is read, so no later message
        // reaches the file.
        qInstallMessageHandler(nullptr);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 4); // three lines and the end of the last one
        // The log's own path appears only in redacted form, as its last two pieces.
        QVERIFY2(lines.at(0).endsWith(" [kerbnote_agent] starting; diagnostic log: \xe2\x80\xa6\\KerbNote\\"
                                      "kerbnote_companion.log"),
                 lines.at(0).constData());
        QVERIFY(!lines.at(0).contains("jane"));
        // The newline and the terminal escape inside the value are escaped, so the forged
        // timestamp and category stay on the same line as the real message.
        QVERIFY2(
            lines.at(1).endsWith(" [kerbnote_agent.parser] setting: Multiplayer\\n2024-05-12T20:15:30.000Z "
                                 "[kerbnote_agent.sync] uploaded\\u001b[8m"),
            lines.at(1).constData());
        // A message from qWarning, not from logLine, goes through the same escaping and is tagged
        // as a warning.
        QVERIFY2(lines.at(2).endsWith("warning: Qt says\\nsomething"), lines.at(2).constData());
        QVERIFY(lines.at(3).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
