/*
 * Tests the locator that reads the driver's name from a game folder's
 * UserData/player/Settings.JSON, and the function that derives the game folder from a Results
 * folder path. Each locate case writes a settings file into a temporary game folder and runs the
 * locator's coroutine to completion with QCoro::waitFor. It then compares a one-line description
 * of the result: "detected: " plus the name, or the failure's text. The rows cover name cleaning,
 * the fallback to the nick, the size limit, broken JSON, special files on Linux and path joining
 * for each path style.
 */
#include "watcher/lmu_player_locator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#endif

using namespace kn;

using OptionalString = std::optional<QString>;
// These metatype declarations let QTest::addColumn and QFETCH carry the optional failure and the
// plain failure as row values.
Q_DECLARE_METATYPE(std::optional<kn::LmuPlayerFailure>)
Q_DECLARE_METATYPE(kn::LmuPlayerFailure)

namespace {

// Writes {game}/UserData/player/Settings.JSON and reads the driver name back.
LmuPlayerResult locateWith(const QByteArray& settings) {
    // The temporary folder is deleted when the function returns, but waitFor has finished the
    // locate by then, so the file still exists while it is read.
    QTemporaryDir game;
    const QString folder = game.filePath(QStringLiteral("UserData/player"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/Settings.JSON"));
    // A short or failed write aborts the whole run, so no row is judged on a truncated file.
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
        qFatal("cannot write the settings file");
    // Closing flushes the bytes to disk before the locator opens the file.
    file.close();
    // With the posix style, the settings path is joined with "/", as the settingsFilePath test
    // shows.
    return QCoro::waitFor(LmuPlayerLocator(PathStyle::posix).locate(game.path()));
}

// Puts the members inside a DRIVER object next to an unrelated section, so every row also checks
// that other sections are ignored; for example, members "\"Player Nick\": \"JD\"" give {"DRIVER":
// {"Player Nick": "JD"}, "Graphic Options": {...}}.
QByteArray driver(const QByteArray& members) {
    return "{\"DRIVER\": {" + members + "}, \"Graphic Options\": {\"Resolution\": \"1920x1080\"}}";
}

// Folds both outcomes into one string, so a failed compare prints the name or failure that
// actually came back.
QString describe(const LmuPlayerResult& result) {
    if (const auto* detected = std::get_if<LmuPlayerDetected>(&result))
        return QStringLiteral("detected: ") + detected->name;
    return toString(std::get<LmuPlayerNotFound>(result).failure);
}

void compareResult(const LmuPlayerResult& result, const OptionalString& name,
                   const std::optional<LmuPlayerFailure>& failure) {
    // Each caller sets exactly one of name and failure; when the name is set, it decides the
    // expected text.
    const QString expected = name ? QStringLiteral("detected: ") + *name : toString(*failure);
    QCOMPARE(describe(result), expected);
}

} // namespace

class TestPlayerLocator : public QObject {
    Q_OBJECT
private slots:
    void driverName_data() {
        using F = LmuPlayerFailure;
        using OF = std::optional<LmuPlayerFailure>;
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<OptionalString>("name");
        QTest::addColumn<OF>("failure");

        // Both keys are present and the name wins over the nick.
        QTest::newRow("name") << driver(R"("Player Name": "Jane Doe", "Player Nick": "JD")")
                              << OptionalString("Jane Doe") << OF();
        QTest::newRow("name trimmed, umlauts kept")
            << driver(R"("Player Name": "  J\u00fcrgen M\u00fcller \t")")
            << OptionalString(QStringLiteral("Jürgen Müller")) << OF();
        // A name of only spaces counts as absent, and the nick used in its place is trimmed as
        // well.
        QTest::newRow("blank name, nick used")
            << driver(R"("Player Name": "   ", "Player Nick": " JD ")") << OptionalString("JD") << OF();
        QTest::newRow("name not a string, nick used")
            << driver(R"("Player Name": 42, "Player Nick": "JD")") << OptionalString("JD") << OF();
        QTest::newRow("no name, nick used")
            << driver(R"("Player Nick": "JD")") << OptionalString("JD") << OF();
        // The name becomes empty once its control characters are removed, yet the result is
        // settingsFileNoName and not the nick, unlike the blank-name row.
        QTest::newRow("control characters only, nick not tried")
            << driver(R"("Player Name": "\u0001\u001f\u007f\u0085", "Player Nick": "JD")") << OptionalString()
            << OF(F::settingsFileNoName);
        // The line break is removed rather than turned into a space, which gives "JaneDoe".
        QTest::newRow("line break inside")
            << driver(R"("Player Name": "Jane\nDoe")") << OptionalString("JaneDoe") << OF();
        // U+2028 and U+2029 are dropped as well; the space typed after U+2028 stays, which gives
        // "Jane Doe".
        QTest::newRow("line and paragraph separators")
            << driver(R"("Player Name": "Jane\u2028 Doe\u2029")") << OptionalString("Jane Doe") << OF();
        // Names are cut to 100 characters, so 150 x become 100 x.
        QTest::newRow("150 characters") << driver("\"Player Name\": \"" + QByteArray(150, 'x') + "\"")
                                        << OptionalString(QString(100, QLatin1Char('x'))) << OF();
        // The name is 99 x followed by a four-byte UTF-8 character, which takes two UTF-16 units;
        // cutting at 100 units would split that pair, so the whole character is dropped and 99 x
        // remain.
        QTest::newRow("cut never splits a character")
            << driver("\"Player Name\": \"" + QByteArray(99, 'x') + "\xF0\x9F\x8F\x81\"")
            << OptionalString(QString(99, QLatin1Char('x'))) << OF();
        QTest::newRow("byte-order mark")
            << "\xEF\xBB\xBF" + driver(R"("Player Name": "Jane")") << OptionalString("Jane") << OF();
        QTest::newRow("neither key") << driver(R"("Player Age": "30")") << OptionalString()
                                     << OF(F::settingsFileNoName);
        // A name at the top level, outside DRIVER, is not found.
        QTest::newRow("no DRIVER") << QByteArray(R"({"Player Name": "Jane"})") << OptionalString()
                                   << OF(F::settingsFileNoName);
        QTest::newRow("DRIVER is a string")
            << QByteArray(R"({"DRIVER": "Jane"})") << OptionalString() << OF(F::settingsFileNoName);
        QTest::newRow("DRIVER is an array") << QByteArray(R"({"DRIVER": [{"Player Name": "Jane"}]})")
                                            << OptionalString() << OF(F::settingsFileNoName);
        // Valid JSON whose top level is not an object counts as malformed, while a DRIVER of the
        // wrong type counts only as no name.
        QTest::newRow("top level is an array") << QByteArray(R"([{"DRIVER": {"Player Name": "Jane"}}])")
                                               << OptionalString() << OF(F::settingsFileMalformed);
        QTest::newRow("syntax error") << QByteArray(R"({"DRIVER": {"Player Name": "Jane",}})")
                                      << OptionalString() << OF(F::settingsFileMalformed);
        // The value 1e999 overflows a double, and this rejects the whole file even though the name
        // itself is fine.
        QTest::newRow("number out of range")
            << QByteArray(R"({"DRIVER": {"Player Name": "Jane"}, "x": 1e999})") << OptionalString()
            << OF(F::settingsFileMalformed);
        // An empty file that exists counts as malformed, not missing.
        QTest::newRow("empty file") << QByteArray() << OptionalString() << OF(F::settingsFileMalformed);
        // The byte 0xFC standing alone is not valid UTF-8, and this is reported as unreadable
        // rather than malformed.
        QTest::newRow("not UTF-8") << driver("\"Player Name\": \"J\xFCrgen\"") << OptionalString()
                                   << OF(F::settingsFileUnreadable);
    }
    void driverName() {
        QFETCH(QByteArray, settings);
        QFETCH(OptionalString, name);
        QFETCH(std::optional<LmuPlayerFailure>, failure);
        compareResult(locateWith(settings), name, failure);
    }

    // The size limit is inclusive: the JSON padded with spaces to exactly kMaxSettingsBytes still
    // parses, and one byte more makes the file unreadable.
    void sizeLimit() {
        const QByteArray json = driver(R"("Player Name": "Jane")");
        const QByteArray padded = json + QByteArray(LmuPlayerLocator::kMaxSettingsBytes - json.size(), ' ');
        // Pins the limit at 4194304 bytes, which is 4 MiB.
        QCOMPARE(padded.size(), 4194304);
        compareResult(locateWith(padded), QStringLiteral("Jane"), std::nullopt);
        compareResult(locateWith(padded + ' '), std::nullopt, LmuPlayerFailure::settingsFileUnreadable);
    }

    void missingSettingsFile() {
        QTemporaryDir game;
        const LmuPlayerLocator locator(PathStyle::posix);
        compareResult(QCoro::waitFor(locator.locate(game.path())), std::nullopt,
                      LmuPlayerFailure::settingsFileMissing);
        // A folder standing where the settings file should be is also reported as missing, not as
        // unreadable.
        QDir().mkpath(game.filePath(QStringLiteral("UserData/player/Settings.JSON")));
        compareResult(QCoro::waitFor(locator.locate(game.path())), std::nullopt,
                      LmuPlayerFailure::settingsFileMissing);
    }

#ifdef Q_OS_LINUX
    // Opened before it is judged: a pipe with no writer does not block the
    // reader, a device does not flood it.
    void specialFileInPlaceOfTheSettingsFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<LmuPlayerFailure>("failure");
        QTest::newRow("pipe") << "fifo" << LmuPlayerFailure::settingsFileUnreadable;
        QTest::newRow("link to /dev/zero") << "/dev/zero" << LmuPlayerFailure::settingsFileUnreadable;
        QTest::newRow("link to /dev/null") << "/dev/null" << LmuPlayerFailure::settingsFileUnreadable;
        // A link whose target does not exist counts as missing, the same as having no file at all.
        QTest::newRow("dangling link")
            << "/nonexistent/Settings.JSON" << LmuPlayerFailure::settingsFileMissing;
    }
    void specialFileInPlaceOfTheSettingsFile() {
        QFETCH(QString, kind);
        QFETCH(LmuPlayerFailure, failure);
        QTemporaryDir game;
        QVERIFY(QDir().mkpath(game.filePath(QStringLiteral("UserData/player"))));
        const QString settings = game.filePath(QStringLiteral("UserData/player/Settings.JSON"));
        // mkfifo returns 0 on success; mode 0600 makes the pipe readable by the test user only.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(kind, settings));
        compareResult(QCoro::waitFor(LmuPlayerLocator(PathStyle::posix).locate(game.path())), std::nullopt,
                      failure);
    }
#endif

    void settingsFilePath() {
        // The windows style joins with backslashes, and the posix style adds no second slash after
        // a trailing one.
        QCOMPARE(LmuPlayerLocator(PathStyle::windows)
                     .settingsFilePath(R"(D:\Steam\steamapps\common\Le Mans Ultimate)"),
                 R"(D:\Steam\steamapps\common\Le Mans Ultimate\UserData\player\Settings.JSON)");
        QCOMPARE(LmuPlayerLocator(PathStyle::posix).settingsFilePath("/games/LMU/"),
                 "/games/LMU/UserData/player/Settings.JSON");
    }

    void failureText() {
        QCOMPARE(toString(LmuPlayerFailure::settingsFileMissing), "LmuPlayerFailure.settingsFileMissing");
        QCOMPARE(toString(LmuPlayerFailure::settingsFileUnreadable),
                 "LmuPlayerFailure.settingsFileUnreadable");
        QCOMPARE(toString(LmuPlayerFailure::settingsFileMalformed), "LmuPlayerFailure.settingsFileMalformed");
        QCOMPARE(toString(LmuPlayerFailure::settingsFileNoName), "LmuPlayerFailure.settingsFileNoName");
    }

    // The game folder the driver name is read from, derived from the Results folder.
    void gameFolderFromResults_data() {
        QTest::addColumn<QString>("results");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<OptionalString>("game");
        QTest::newRow("Steam library")
            << R"(D:\Steam\steamapps\common\Le Mans Ultimate\UserData\Log\Results)" << true
            << OptionalString(R"(D:\Steam\steamapps\common\Le Mans Ultimate)");
        // Folder names match regardless of letter case and separator, and the returned game path
        // keeps the caller's own spelling.
        QTest::newRow("letter case, mixed separators")
            << R"(C:/Games/LMU\userdata\LOG\results)" << true << OptionalString("C:/Games/LMU");
        QTest::newRow("trailing separator")
            << R"(C:\Games\LMU\UserData\Log\Results\)" << true << OptionalString(R"(C:\Games\LMU)");
        QTest::newRow("top of a drive") << R"(E:\UserData\Log\Results)" << true << OptionalString(R"(E:\)");
        QTest::newRow("network share")
            << R"(\\nas\games\LMU\UserData\Log\Results)" << true << OptionalString(R"(\\nas\games\LMU)");
        // All three folder names must match; here Logs does not match Log.
        QTest::newRow("names do not fit") << R"(C:\LMU\UserData\Logs\Results)" << true << OptionalString();
        QTest::newRow("picked folder elsewhere")
            << R"(C:\Users\jane\Desktop\results)" << true << OptionalString();
        // A path with fewer components than UserData\Log\Results yields no game folder.
        QTest::newRow("too short") << R"(Log\Results)" << true << OptionalString();
        QTest::newRow("Linux")
            << "/home/deck/.local/share/Steam/steamapps/common/Le Mans Ultimate/UserData/Log/Results" << false
            << OptionalString("/home/deck/.local/share/Steam/steamapps/common/Le Mans Ultimate");
        QTest::newRow("Linux, top of the file system")
            << "/UserData/Log/Results" << false << OptionalString("/");
        // The posix style treats a backslash as an ordinary character, so UserData\Log\Results is
        // read as one name.
        QTest::newRow("Linux reads a backslash as a name")
            << R"(/games/LMU/UserData\Log\Results)" << false << OptionalString();
    }
    void gameFolderFromResults() {
        QFETCH(QString, results);
        QFETCH(bool, windows);
        QFETCH(OptionalString, game);
        QCOMPARE(gameFolderFromResultsFolder(results, windows ? PathStyle::windows : PathStyle::posix), game);
    }
};

// Runs the slots under a QCoreApplication, which needs no display and still provides the event
// loop that waitFor and the timers use.
QTEST_GUILESS_MAIN(TestPlayerLocator)
#include "tst_player_locator.moc"
