/*
 * Tests how the game's race-results folder is found. The first group checks pure helpers: reading
 * the `reg query` output and Steam's libraryfolders list, merging duplicate library roots, the
 * order of candidate folders, and the checks on folder shape and race-file names. The locate tests
 * each build a folder tree in a temporary directory. They give LmuFolderLocator a preference
 * store, a Steam install lookup and a Documents callback, so the result depends only on that tree
 * and on the stored preference. The last tests cover platform pieces: the Linux home lookup, the
 * registry lookup over a recording process runner, QtProcessRunner and the ini-backed store. Every
 * coroutine is driven to completion with QCoro::waitFor, so each test reads top to bottom.
 */
#include "platform/app_environment.h"
#ifdef Q_OS_LINUX
#include "platform/linux/home_steam_lookup.h"
#endif
#include "platform/qt/qt_process_runner.h"
#include "platform/qt/settings_preference_store.h"
#include "platform/windows/registry_steam_lookup.h"
#include "support/fake_watcher_platform.h"
#include "support/test_support.h"
#include "watcher/lmu_folder_locator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#endif

using namespace kn;
using kn::test::FakePreferenceStore;
using kn::test::FakeProcessRunner;
using kn::test::FakeSteamInstallLookup;

using OptionalString = std::optional<QString>;

namespace {

// Path from a game folder down to its Results folder. Candidate paths and the trees built by
// makeGame all end with it, so tests can compare exact strings.
const QString kResultsBelowGame = QStringLiteral("UserData/Log/Results");

// Creates the folder and any missing parents, then returns the same path so calls can nest inside
// expressions. A failure ends the run through qFatal, so later comparisons never run against a
// tree that is missing.
QString makeFolder(const QString& path) {
    if (!QDir().mkpath(path))
        qFatal("cannot create %s", qPrintable(path));
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // Parent folders come first so a file deep in a tree takes one call. The mkpath result is not
    // checked here, because open below fails when the folder is missing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write is also fatal: the size-limit test depends on the exact byte count on disk.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray readFixture(const QString& name) {
    // Fixtures are read from the watcher fixture folder; a missing one ends the run.
    QFile file(kn::test::fixturePath(QStringLiteral("watcher"), name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// A Steam library folder with the game's Results folder under the given game folder name.
QString makeGame(const QString& library, const QString& gameName = QStringLiteral("Le Mans Ultimate")) {
    // For example, makeGame("/t/Steam") creates
    // /t/Steam/steamapps/common/<gameName>/UserData/Log/Results and returns that full path.
    return makeFolder(library + QStringLiteral("/steamapps/common/") + gameName + QLatin1Char('/') +
                      kResultsBelowGame);
}

QByteArray vdfListing(const QStringList& paths) {
    // Builds a listing in Steam's nested quoted-key format: one numbered block per path, holding a
    // "path" entry and an empty "label". Paths are written byte for byte, so a caller who wants
    // the parser to see one backslash must pass two.
    QByteArray text = "\"libraryfolders\"\n{\n";
    // Block keys follow list order: {"/a", "/b"} gives blocks "0" and "1".
    for (qsizetype i = 0; i < paths.size(); ++i)
        text += "\t\"" + QByteArray::number(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + paths.at(i).toUtf8() +
                "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
    return text + "}\n";
}

// An environment where only SystemRoot can be set, through the public field. Every other query
// returns empty or nullopt, so systemRegProgram is tested against that one variable.
class FakeEnvironment final : public AppEnvironment {
public:
    // Left unset, it makes systemRegProgram take its built-in Windows folder.
    std::optional<QString> systemRoot;
    QString executablePath() const override { return {}; }
    std::optional<QString> environmentValue(const QString& name) const override {
        return name == QLatin1String("SystemRoot") ? systemRoot : std::nullopt;
    }
    std::optional<QString> documentsFolder() const override { return std::nullopt; }
    QString homeFolder() const override { return {}; }
};

// One folder tree per test, with a locator over fakes.
struct Fixture {
    // Root of this test's tree. QTemporaryDir deletes it when the fixture goes out of scope.
    QTemporaryDir temp;
    // Tests read its values and writes to tell whether locate persisted anything.
    FakePreferenceStore preferences;
    // folders sets what the lookup returns; nullopt makes the locator fall back to defaultRoots.
    // calls counts the lookups made.
    FakeSteamInstallLookup steam;
    // Read through the lambda in locator() at each call, so a test may change it between searches;
    // nullopt means the Documents folder is unknown.
    std::optional<QString> documents;
    // Used by the locator only when the install lookup returns nullopt.
    QStringList defaultRoots;

    QString path(const QString& relative) const { return temp.filePath(relative); }
    // Each call builds a new locator over the current members. POSIX path style matches the
    // forward slashes QTemporaryDir uses. The lambda captures this, so the fixture must outlive
    // every locator made here.
    LmuFolderLocator locator() {
        return LmuFolderLocator(
            preferences, steam, [this] { return documents; }, defaultRoots, PathStyle::posix);
    }
};

} // namespace

// Qt Test runs the private slots in declaration order. A slot named X_data supplies rows that slot
// X reads back with QFETCH.
class TestFolderLocator : public QObject {
    Q_OBJECT
private slots:
    // --- text of the Windows registry and of Steam's library list (Windows paths everywhere)

    void regQuerySteamPath_data() {
        // Expected: forward slashes become backslashes, surrounding blanks, tabs and CR are
        // trimmed, and the first SteamPath line wins. Nullopt is expected when the value is
        // missing or empty, or when there is no output.
        QTest::addColumn<QString>("output");
        QTest::addColumn<OptionalString>("path");
        QTest::newRow("reg output with CRLF")
            << QString::fromUtf8(readFixture(QStringLiteral("reg_query_steampath.txt")))
            << OptionalString(R"(c:\program files (x86)\steam)");
        QTest::newRow("expand string, blanks around the value")
            << "\r\nHKEY_CURRENT_USER\\Software\\Valve\\Steam\r\n    SteamPath    REG_EXPAND_SZ    D:/Steam  "
               "\t\r\n"
            << OptionalString(R"(D:\Steam)");
        // A path already written with backslashes is returned unchanged.
        QTest::newRow("backslashes stay") << "    SteamPath    REG_SZ    E:\\Spiele\\Steam\n"
                                          << OptionalString(R"(E:\Spiele\Steam)");
        QTest::newRow("first match wins") << "SteamPath REG_SZ C:/A\nSteamPath REG_SZ C:/B\n"
                                          << OptionalString(R"(C:\A)");
        QTest::newRow("value missing")
            << "ERROR: The system was unable to find the specified registry key or value.\r\n"
            << OptionalString();
        // A REG_SZ line with nothing after the type gives nullopt, not an empty string.
        QTest::newRow("empty value")
            << "\r\nHKEY_CURRENT_USER\\Software\\Valve\\Steam\r\n    SteamPath    REG_SZ    \r\n"
            << OptionalString();
        QTest::newRow("no output") << "" << OptionalString();
    }
    void regQuerySteamPath() {
        QFETCH(QString, output);
        QFETCH(OptionalString, path);
        QCOMPARE(parseRegQuerySteamPath(output), path);
    }

    void libraryFoldersVdf_data() {
        // Only a quoted "path" key followed by blanks and a quoted value yields an entry.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("paths");
        // The fixture doubles backslashes as Steam writes them, and the parser undoes that
        // escaping.
        QTest::newRow("Windows list, backslashes doubled")
            << QString::fromUtf8(readFixture(QStringLiteral("libraryfolders_windows.vdf")))
            << QStringList{R"(D:\Steam)", R"(E:\Games\SteamLibrary)"};
        QTest::newRow("Linux list") << QString::fromUtf8(
                                           vdfListing({"/home/deck/.local/share/Steam", "/run/media/sd"}))
                                    << QStringList{"/home/deck/.local/share/Steam", "/run/media/sd"};
        // The flat layout maps numbers directly to paths with no "path" key, so nothing is taken
        // from it.
        QTest::newRow("old flat list") << "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"F:\\\\Steam\"\n}\n"
                                       << QStringList{};
        // Traced: "path""C:\\A" has no blank before its value and is skipped; the tab-separated
        // pair yields C:\B; the empty value is dropped; upper-case PATH does not match. Only C:\B
        // remains.
        QTest::newRow("path key needs blanks and a quoted value")
            << R"("path""C:\\A" "path"	"C:\\B" "path" "" "PATH" "C:\\D")" << QStringList{R"(C:\B)"};
        QTest::newRow("nothing") << QString() << QStringList{};
    }
    void libraryFoldersVdf() {
        QFETCH(QString, text);
        QFETCH(QStringList, paths);
        QCOMPARE(parseLibraryFoldersVdf(text), paths);
    }

    void libraryFoldersVdfStopsAt32() {
        // Forty blocks are written, but only the first 32 in file order are kept, Lib0 to Lib31.
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many << QStringLiteral("G:\\\\Lib%1").arg(i);
        const QStringList paths = parseLibraryFoldersVdf(QString::fromUtf8(vdfListing(many)));
        QCOMPARE(paths.size(), 32);
        QCOMPARE(paths.first(), R"(G:\Lib0)");
        QCOMPARE(paths.last(), R"(G:\Lib31)");
    }

    void dedupeSteamRoots_data() {
        // The windows flag picks the comparison rule, and kept lists the survivors in input order.
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("case and slashes, first spelling kept")
            << QStringList{"D:/Steam", R"(E:\Games)", R"(d:\STEAM)", R"(e:/games)", R"(F:\X)"} << true
            << QStringList{"D:/Steam", R"(E:\Games)", R"(F:\X)"};
        // A trailing separator is not stripped before comparing, so both spellings stay.
        QTest::newRow("trailing separator differs") << QStringList{R"(D:\Steam)", R"(D:\Steam\)"} << true
                                                    << QStringList{R"(D:\Steam)", R"(D:\Steam\)"};
        // POSIX comparison is exact: the case variant stays, and only the true repeat of
        // /mnt/Games is dropped.
        QTest::newRow("Linux is case-sensitive") << QStringList{"/mnt/Games", "/mnt/games", "/mnt/Games"}
                                                 << false << QStringList{"/mnt/Games", "/mnt/games"};
    }
    void dedupeSteamRoots() {
        QFETCH(QStringList, roots);
        QFETCH(bool, windows);
        QFETCH(QStringList, kept);
        QCOMPARE(kn::dedupeSteamRoots(roots, windows ? PathStyle::windows : PathStyle::posix), kept);
    }

    // Registry D:/Steam, library list naming D:\\Steam and E:\\Games\\SteamLibrary.
    void windowsRootsFromRegistryAndLibraryList() {
        // The registry's D:/Steam becomes D:\Steam here, so it equals the listing's first entry.
        const OptionalString install = parseRegQuerySteamPath("    SteamPath    REG_SZ    D:/Steam\r\n");
        QVERIFY(install);
        // Install path first, then the listing: the merge keeps D:\Steam once and adds the second
        // library after it.
        const QStringList roots =
            kn::dedupeSteamRoots(QStringList{*install} + parseLibraryFoldersVdf(QString::fromUtf8(readFixture(
                                                             QStringLiteral("libraryfolders_windows.vdf")))),
                                 PathStyle::windows);
        QCOMPARE(roots, (QStringList{R"(D:\Steam)", R"(E:\Games\SteamLibrary)"}));
    }

    // Roots first, game folder names second, Documents last.
    void candidatesInSearchOrder() {
        const QStringList candidates = resultsFolderCandidates(
            {R"(D:\Steam)", R"(E:\Lib\)"}, QString(R"(C:\Users\jane\Documents)"), PathStyle::windows);
        QCOMPARE(candidates, (QStringList{
                                 R"(D:\Steam\steamapps\common\Le Mans Ultimate\UserData\Log\Results)",
                                 R"(D:\Steam\steamapps\common\Le Mans Ultimate Test\UserData\Log\Results)",
                                 R"(E:\Lib\steamapps\common\Le Mans Ultimate\UserData\Log\Results)",
                                 R"(E:\Lib\steamapps\common\Le Mans Ultimate Test\UserData\Log\Results)",
                                 R"(C:\Users\jane\Documents\Le Mans Ultimate\UserData\Log\Results)",
                                 R"(C:\Users\jane\Documents\Le Mans Ultimate Test\UserData\Log\Results)",
                             }));
        // With Documents unknown, only root candidates remain. The first one shows POSIX
        // separators joined the same way.
        QCOMPARE(resultsFolderCandidates({"/home/deck/.local/share/Steam"}, std::nullopt, PathStyle::posix)
                     .first(),
                 "/home/deck/.local/share/Steam/steamapps/common/Le Mans Ultimate/UserData/Log/Results");
    }

    void shapeAndRaceFileNames_data() {
        // shapeOk expects a path ending in UserData/Log/Results with at least one folder before
        // it, in any letter case and with either separator, but with no trailing separator or
        // extra characters. raceFile expects a name ending in R1.xml in any case; Q1, R2 and a
        // .bak suffix are rejected.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("shapeOk");
        QTest::addColumn<bool>("raceFile");
        QTest::newRow("forward slashes") << "C:/Games/LMU/UserData/Log/Results" << true << false;
        QTest::newRow("trailing backslash") << R"(C:\Games\LMU\UserData\Log\Results\)" << false << false;
        QTest::newRow("letter case") << R"(c:\games\lmu\USERDATA\log\results)" << true << false;
        QTest::newRow("Linux") << "/home/deck/LMU/UserData/Log/Results" << true << false;
        QTest::newRow("longer last name") << R"(C:\LMU\UserData\Log\Results2)" << false << false;
        QTest::newRow("no folder before UserData") << R"(UserData\Log\Results)" << false << false;
        QTest::newRow("race file") << R"(C:\R\2024_05_01_Race_R1.xml)" << false << true;
        QTest::newRow("race file, upper case") << R"(C:\R\x-R1.XML)" << false << true;
        QTest::newRow("qualifying") << R"(C:\R\2024_05_01_Q1.xml)" << false << false;
        QTest::newRow("second race") << R"(C:\R\2024_05_01_R2.xml)" << false << false;
        QTest::newRow("backup copy") << R"(C:\R\x-R1.xml.bak)" << false << false;
    }
    void shapeAndRaceFileNames() {
        QFETCH(QString, path);
        QFETCH(bool, shapeOk);
        QFETCH(bool, raceFile);
        QCOMPARE(isResultsFolderShape(path), shapeOk);
        QCOMPARE(isRaceResultFile(path), raceFile);
    }

    // --- probe

    void probeCountsRaceFilesDirectlyInTheFolder() {
        Fixture f;
        // This folder has the Results shape, so shapeOk is true below.
        const QString results = makeFolder(f.path(QStringLiteral("LMU/UserData/Log/Results")));
        // Forty matching files are written, but the probe reports 16, so counting stops there.
        for (int i = 0; i < 40; ++i)
            writeFile(results + QStringLiteral("/2024_05_%1_R1.xml").arg(i), "<rFactorXML/>");
        LmuFolderProbe probe = QCoro::waitFor(f.locator().probe(results));
        QCOMPARE(probe.exists, true);
        QCOMPARE(probe.raceCount, 16);
        QCOMPARE(probe.shapeOk, true);

        // Nothing in this folder counts: a race file one level down, a qualifying file, a folder
        // named like a race file, and a symbolic link to a race file. Only regular files directly
        // inside are counted.
        const QString nested = makeFolder(f.path(QStringLiteral("nested")));
        writeFile(nested + QStringLiteral("/2024/a_R1.xml"), "x");
        writeFile(nested + QStringLiteral("/a_Q1.xml"), "x");
        makeFolder(nested + QStringLiteral("/folder_R1.xml"));
        QVERIFY(
            QFile::link(nested + QStringLiteral("/2024/a_R1.xml"), nested + QStringLiteral("/link_R1.xml")));
        probe = QCoro::waitFor(f.locator().probe(nested));
        QCOMPARE(probe.exists, true);
        QCOMPARE(probe.raceCount, 0);
        // The folder name nested lacks the UserData/Log/Results ending.
        QCOMPARE(probe.shapeOk, false);

        // An upper-case extension still counts, bringing the total to 1.
        writeFile(nested + QStringLiteral("/x-R1.XML"), "x");
        QCOMPARE(QCoro::waitFor(f.locator().probe(nested)).raceCount, 1);
    }

    void probeOfMissingFolder() {
        Fixture f;
        // A missing folder reports false for both flags and a count of zero, not an error.
        const LmuFolderProbe probe =
            QCoro::waitFor(f.locator().probe(f.path(QStringLiteral("LMU/UserData/Log/Results"))));
        QCOMPARE(probe.exists, false);
        QCOMPARE(probe.raceCount, 0);
        QCOMPARE(probe.shapeOk, false);
    }

    // --- locate over folder trees

    void rememberedFolderIsTrustedWhileItExists() {
        Fixture f;
        // The stored folder lacks the Results shape, and a game exists under Steam, yet the stored
        // folder is returned as is.
        const QString odd = makeFolder(f.path(QStringLiteral("somewhere else")));
        makeGame(f.path(QStringLiteral("Steam")));
        f.steam.folders = QStringList{f.path(QStringLiteral("Steam"))};
        f.preferences.values.insert(LmuFolderLocator::kPreferenceKey, odd);

        const LmuFolderResult result = QCoro::waitFor(f.locator().locate());
        QVERIFY(std::holds_alternative<LmuFolderConfirmed>(result));
        QCOMPARE(std::get<LmuFolderConfirmed>(result).directory, odd);
        // Zero lookup calls and zero writes show that a stored folder which exists skips detection
        // entirely.
        QCOMPARE(f.steam.calls, 0);
        QCOMPARE(f.preferences.writes, 0);
    }

    void staleRememberedFolderIsReplacedByDetection() {
        Fixture f;
        const QString results = makeGame(f.path(QStringLiteral("Steam")));
        f.steam.folders = QStringList{f.path(QStringLiteral("Steam"))};
        // The stored path was never created, so detection runs and replaces it.
        f.preferences.values.insert(LmuFolderLocator::kPreferenceKey, f.path(QStringLiteral("gone")));
        kn::test::LogCapture log;

        const LmuFolderResult result = QCoro::waitFor(f.locator().locate());
        QCOMPARE(std::get<LmuFolderConfirmed>(result).directory, results);
        QCOMPARE(f.preferences.values.value(LmuFolderLocator::kPreferenceKey), results);
        // The log shows only the tail of the path after an ellipsis, written with backslashes,
        // even in POSIX style.
        QCOMPARE(log.lines("kerbnote_agent.locator"),
                 QStringList{QStringLiteral("auto-detected and persisted: \u2026\\Log\\Results")});
    }

    void nothingFoundLeavesThePreferenceAlone() {
        Fixture f;
        // The Steam root and Documents both exist but hold no game folder.
        f.steam.folders = QStringList{makeFolder(f.path(QStringLiteral("Steam")))};
        f.documents = makeFolder(f.path(QStringLiteral("Documents")));
        f.preferences.values.insert(LmuFolderLocator::kPreferenceKey, f.path(QStringLiteral("gone")));

        const LmuFolderResult result = QCoro::waitFor(f.locator().locate());
        QVERIFY(std::holds_alternative<LmuFolderNone>(result));
        // A failed search keeps the stale stored value, and the write count stays zero.
        QCOMPARE(f.preferences.values.value(LmuFolderLocator::kPreferenceKey),
                 f.path(QStringLiteral("gone")));
        QCOMPARE(f.preferences.writes, 0);
    }

    void librariesAreSearchedRootsFirstNamesSecond() {
        Fixture f;
        const QString steam = makeFolder(f.path(QStringLiteral("Steam")));
        const QString first = f.path(QStringLiteral("LibA"));
        const QString second = f.path(QStringLiteral("LibB"));
        // The install's own listing names the install itself and then two libraries.
        writeFile(steam + QStringLiteral("/steamapps/libraryfolders.vdf"),
                  vdfListing({steam, first, second}));
        const QString testInFirst = makeGame(first, QStringLiteral("Le Mans Ultimate Test"));
        makeGame(second);
        f.steam.folders = QStringList{steam};

        // Each root comes back once, in listing order, even though the install is also the
        // lookup's result.
        QCOMPARE(QCoro::waitFor(f.locator()._steamLibraryRoots()), (QStringList{steam, first, second}));
        // LibA has only the Test copy and LibB has the plain name; LibA still wins because roots
        // are walked before names.
        QCOMPARE(QCoro::waitFor(f.locator()._probeFilesystem()), OptionalString(testInFirst));

        const QString releaseInFirst = makeGame(first);
        // Within the same root, the plain name comes before Test.
        QCOMPARE(QCoro::waitFor(f.locator()._probeFilesystem()), OptionalString(releaseInFirst));
    }

    void documentsFolderIsSearchedLast() {
        Fixture f;
        f.steam.folders = QStringList{makeFolder(f.path(QStringLiteral("Steam")))};
        f.documents = f.path(QStringLiteral("Documents"));
        // Only Documents holds a copy here, under the Test name.
        const QString results =
            makeFolder(*f.documents + QStringLiteral("/Le Mans Ultimate Test/") + kResultsBelowGame);
        QCOMPARE(QCoro::waitFor(f.locator()._probeFilesystem()), OptionalString(results));

        const QString inSteam =
            makeGame(f.path(QStringLiteral("Steam")), QStringLiteral("Le Mans Ultimate Test"));
        // A Test copy under a Steam root beats the Documents copy, whatever the names.
        QCOMPARE(QCoro::waitFor(f.locator()._probeFilesystem()), OptionalString(inSteam));
    }

    void unknownDocumentsFolderEndsTheSearch() {
        Fixture f;
        // An empty list, not nullopt, so no default roots are tried either.
        f.steam.folders = QStringList{};
        kn::test::LogCapture log;
        QVERIFY(std::holds_alternative<LmuFolderNone>(QCoro::waitFor(f.locator().locate())));
        // Exactly one log line, naming the Documents folder; nothing is logged about the empty
        // Steam list.
        QCOMPARE(log.lines("kerbnote_agent.locator"),
                 QStringList{QStringLiteral("the Documents folder is unknown; not searched")});
    }

    // An unreadable registry: only the default roots (no library list read for
    // them) and the Documents folder.
    void unreadableRegistryFallsBackToDefaultRoots() {
        Fixture f;
        // This default root exists and holds a listing, but that listing must not be followed.
        const QString defaultRoot = makeFolder(f.path(QStringLiteral("Program Files/Steam")));
        const QString library = f.path(QStringLiteral("Library"));
        writeFile(defaultRoot + QStringLiteral("/steamapps/libraryfolders.vdf"), vdfListing({library}));
        makeGame(library);
        // The first default root is never created; it is still returned below.
        f.defaultRoots = {f.path(QStringLiteral("Program Files (x86)/Steam")), defaultRoot};
        // Nullopt from the lookup is what selects defaultRoots.
        f.steam.folders = std::nullopt;
        f.documents = f.path(QStringLiteral("Documents"));

        const LmuFolderLocator locator = f.locator();
        QCOMPARE(QCoro::waitFor(locator._steamLibraryRoots()), f.defaultRoots);
        QCOMPARE(QCoro::waitFor(locator._steamLibraryRoots()),
                 f.defaultRoots); // not used up by the first call
        // The game in Library is missed, because the default root's listing is not read.
        QCOMPARE(QCoro::waitFor(locator._probeFilesystem()), OptionalString());

        const QString inDocuments =
            makeFolder(*f.documents + QStringLiteral("/Le Mans Ultimate/") + kResultsBelowGame);
        // With no game under the roots, the Documents copy is found.
        QCOMPARE(QCoro::waitFor(f.locator()._probeFilesystem()), OptionalString(inDocuments));
        const QString inDefault = makeGame(defaultRoot);
        // A copy in an existing default root outranks Documents.
        QCOMPARE(QCoro::waitFor(f.locator()._probeFilesystem()), OptionalString(inDefault));
    }

    void libraryListLimitsAndFailures() {
        Fixture f;
        const QString steam = makeFolder(f.path(QStringLiteral("Steam")));
        const QString vdf = steam + QStringLiteral("/steamapps/libraryfolders.vdf");
        kn::test::LogCapture log;

        // This call is synchronous. A missing listing gives an empty list and logs nothing, as the
        // empty capture shows.
        QCOMPARE(f.locator()._readLibraryFoldersVdf(steam), QStringList());
        QVERIFY(log.lines().isEmpty());

        QByteArray text = vdfListing({"/mnt/games"});
        // Padded with blanks to exactly 65536 bytes, the largest size still parsed.
        writeFile(vdf, text + QByteArray(65536 - text.size(), ' '));
        QCOMPARE(f.locator()._readLibraryFoldersVdf(steam), QStringList{"/mnt/games"});
        // One byte more, 65537, skips the file and logs its size.
        writeFile(vdf, text + QByteArray(65537 - text.size(), ' '));
        QCOMPARE(f.locator()._readLibraryFoldersVdf(steam), QStringList());

        // These bytes are rejected as not valid UTF-8, so no path is returned even though a "path"
        // pair is present.
        writeFile(vdf, "\"path\"\t\"/mnt/\xff\xfegames\"");
        QCOMPARE(f.locator()._readLibraryFoldersVdf(steam), QStringList());

        QStringList expected{
            QStringLiteral("libraryfolders.vdf too large (65537 bytes); skipping"),
            QStringLiteral("libraryfolders.vdf parse failed: the file is not valid UTF-8 text")};
#ifdef Q_OS_LINUX
        // A pipe or a device in the file's place neither blocks nor floods the search.
        QVERIFY(QFile::remove(vdf));
        // mkfifo returns 0 on success; mode 0600 gives access only to the owner.
        QCOMPARE(::mkfifo(QFile::encodeName(vdf).constData(), 0600), 0);
        QCOMPARE(f.locator()._readLibraryFoldersVdf(steam), QStringList());
        QVERIFY(QFile::remove(vdf));
        // A link to /dev/zero is rejected as not a regular file too, so the check applies to the
        // link's target.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), vdf));
        QCOMPARE(f.locator()._readLibraryFoldersVdf(steam), QStringList());
        expected << QStringLiteral("libraryfolders.vdf parse failed: not a regular file")
                 << QStringLiteral("libraryfolders.vdf parse failed: not a regular file");
#endif
        // Log lines must appear in this order, one per failed read.
        QCOMPARE(log.lines("kerbnote_agent.locator"), expected);
    }

    // Through Proton the game keeps its Documents folder in its prefix in the
    // library; that comes before the user's own Documents folder.
    void protonDocumentsFolderOfEachLibrary() {
        Fixture f;
        const QString steam = makeFolder(f.path(QStringLiteral("Steam")));
        const QString card = f.path(QStringLiteral("card"));
        // Both the install and the card are libraries here.
        writeFile(steam + QStringLiteral("/steamapps/libraryfolders.vdf"), vdfListing({steam, card}));
        f.steam.folders = QStringList{steam};
        f.documents = makeFolder(f.path(QStringLiteral("Documents")));
        // The user's own Documents copy, which must lose to every prefix copy below.
        makeFolder(*f.documents + QStringLiteral("/Le Mans Ultimate/") + kResultsBelowGame);
        // The same prefix path is appended to each library root.
        const QString prefixDocuments =
            QStringLiteral("/steamapps/compatdata/2399420/pfx/drive_c/users/steamuser/Documents/");
        const QString inCard =
            makeFolder(card + prefixDocuments + QStringLiteral("Le Mans Ultimate Test/") + kResultsBelowGame);
        // The card's prefix holds only the Test name, yet it beats the user's Documents folder
        // with the plain name.
        QCOMPARE(QCoro::waitFor(f.locator()._probeFilesystem()), OptionalString(inCard));
        const QString inSteam =
            makeFolder(steam + prefixDocuments + QStringLiteral("Le Mans Ultimate/") + kResultsBelowGame);
        // The Steam prefix copy comes from the earlier root and has the earlier name, and it now
        // wins.
        QCOMPARE(QCoro::waitFor(f.locator()._probeFilesystem()), OptionalString(inSteam));
        // The game's own folder in a library still comes first.
        const QString installed = makeGame(card);
        // A game folder under steamapps/common outranks every prefix copy, even in the later
        // library.
        QCOMPARE(QCoro::waitFor(f.locator()._probeFilesystem()), OptionalString(installed));
    }

    void rememberManualPathStoresThePath() {
        Fixture f;
        // The path is stored as given; it does not exist on disk and is not checked here.
        QCoro::waitFor(f.locator().rememberManualPath(QStringLiteral("/games/LMU/UserData/Log/Results")));
        QCOMPARE(f.preferences.values.value(LmuFolderLocator::kPreferenceKey),
                 "/games/LMU/UserData/Log/Results");
    }

    // --- the Steam installs of a Linux user (Steam Deck, native, Flatpak, Snap)

    void linuxSteamFoldersBehindTheUsualPlaces() {
#ifndef Q_OS_LINUX
        QSKIP("the Steam folders of a Linux home");
#else
        QTemporaryDir home;
        // The native folder; .steam/steam below links to it, so both spellings lead to one
        // install.
        const QString native = makeFolder(home.filePath(QStringLiteral(".local/share/Steam")));
        makeFolder(home.filePath(QStringLiteral(".steam")));
        QVERIFY(QFile::link(native, home.filePath(QStringLiteral(".steam/steam"))));
        const QString flatpak =
            makeFolder(home.filePath(QStringLiteral(".var/app/com.valvesoftware.Steam/.local/share/Steam")));
        const QString snap =
            makeFolder(home.filePath(QStringLiteral("snap/steam/common/.local/share/Steam")));
        // The lookup takes the home folder from the test, so no real home is read.
        HomeSteamInstallLookup lookup(home.path());
        const std::optional<QStringList> folders = QCoro::waitFor(lookup.steamInstallFolders());
        // Expected: one canonical entry per install in native, Flatpak, Snap order, with the
        // linked .steam/steam merged into native.
        QCOMPARE(folders, std::optional<QStringList>(QStringList{QFileInfo(native).canonicalFilePath(),
                                                                 QFileInfo(flatpak).canonicalFilePath(),
                                                                 QFileInfo(snap).canonicalFilePath()}));

        QTemporaryDir empty;
        // A home holding none of these folders gives an empty list rather than nullopt.
        QCOMPARE(QCoro::waitFor(HomeSteamInstallLookup(empty.path()).steamInstallFolders()),
                 std::optional<QStringList>(QStringList{}));
#endif
    }

    // A Steam Deck with the game on the SD card; the library list names the
    // install itself through a link.
    void linuxLocateFindsTheGameInAnotherLibrary() {
#ifndef Q_OS_LINUX
        QSKIP("the Steam folders of a Linux home");
#else
        Fixture f;
        QTemporaryDir home;
        const QString native = makeFolder(home.filePath(QStringLiteral(".local/share/Steam")));
        makeFolder(home.filePath(QStringLiteral(".steam")));
        QVERIFY(QFile::link(native, home.filePath(QStringLiteral(".steam/steam"))));
        // Made under the fixture's tree; the fixture's preferences serve the locator below.
        const QString card = makeFolder(f.path(QStringLiteral("run/media/mmcblk0p1")));
        // The listing names the install by its link, not by its real path.
        writeFile(native + QStringLiteral("/steamapps/libraryfolders.vdf"),
                  vdfListing({home.filePath(QStringLiteral(".steam/steam")), card}));
        const QString results = makeGame(card);

        HomeSteamInstallLookup lookup(home.path());
        // The real home lookup with the shipped default roots and an unknown Documents folder.
        LmuFolderLocator locator(
            f.preferences, lookup, [] { return std::nullopt; }, LmuFolderLocator::kDefaultSteamRoots,
            PathStyle::posix);
        // Canonical paths make the linked install and the native folder one root, followed by the
        // card.
        QCOMPARE(QCoro::waitFor(locator._steamLibraryRoots()),
                 (QStringList{QFileInfo(native).canonicalFilePath(), QFileInfo(card).canonicalFilePath()}));
        const LmuFolderResult result = QCoro::waitFor(locator.locate());
        // Compared in canonical form, since the locator returns the path it found under canonical
        // roots.
        QCOMPARE(std::get<LmuFolderConfirmed>(result).directory, QFileInfo(results).canonicalFilePath());
#endif
    }

    // --- reading the registry through `reg` (the logic runs here on a fake runner)

    void registryLookupRunsRegWithAnArgumentList() {
        FakeProcessRunner runner;
        // Exit code 0 with the fixture's output: a successful query.
        runner.result = ProcessFinished{0, readFixture(QStringLiteral("reg_query_steampath.txt"))};
        RegistrySteamInstallLookup lookup(runner, QStringLiteral(R"(C:\Windows\System32\reg.exe)"));
        // The parsed install path comes back as a one-element list, with the fixture's lower-case
        // spelling.
        QCOMPARE(QCoro::waitFor(lookup.steamInstallFolders()),
                 std::optional<QStringList>(QStringList{R"(c:\program files (x86)\steam)"}));
        QCOMPARE(runner.runs.size(), 1);
        // The program is run by the full path given to the lookup.
        QCOMPARE(runner.runs.first().first, R"(C:\Windows\System32\reg.exe)");
        // Key, /v and value name are separate list elements; no command line is built.
        QCOMPARE(runner.runs.first().second,
                 (QStringList{"query", R"(HKCU\Software\Valve\Steam)", "/v", "SteamPath"}));
    }

    void registryLookupFailures() {
        FakeProcessRunner runner;
        RegistrySteamInstallLookup lookup(runner, QStringLiteral("reg.exe"));
        kn::test::LogCapture log;

        // A nonzero exit gives nullopt even though the output holds a usable SteamPath line, and
        // nothing is logged.
        runner.result = ProcessFinished{1, "    SteamPath    REG_SZ    D:/Steam\r\n"};
        QCOMPARE(QCoro::waitFor(lookup._readSteamInstallPath()), OptionalString());
        QVERIFY(log.lines().isEmpty());

        // A start failure is logged with the runner's message after a fixed prefix, and
        // steamInstallFolders returns nullopt.
        runner.result = ProcessFailed{QStringLiteral("Process failed to start: No such file or directory")};
        QCOMPARE(QCoro::waitFor(lookup.steamInstallFolders()), std::optional<QStringList>());
        QCOMPARE(log.lines("kerbnote_agent.locator"),
                 QStringList{
                     "reg query for SteamPath failed: Process failed to start: No such file or directory"});
    }

    void regProgramComesFromTheSystemFolder() {
        FakeEnvironment environment;
        // With SystemRoot unset, the program is taken from C:\Windows\System32.
        QCOMPARE(RegistrySteamInstallLookup::systemRegProgram(environment), R"(C:\Windows\System32\reg.exe)");
        // The trailing backslash is dropped before \System32\reg.exe is appended, so no double
        // separator appears.
        environment.systemRoot = QStringLiteral("D:\\WINNT\\");
        QCOMPARE(RegistrySteamInstallLookup::systemRegProgram(environment), R"(D:\WINNT\System32\reg.exe)");
    }

    // --- the production process runner

    void processRunnerPassesArgumentsVerbatim() {
#ifndef Q_OS_UNIX
        QSKIP("uses printf, false and sleep");
#else
        QtProcessRunner runner;
        // Nothing here reaches a shell: no expansion, no second command.
        const QStringList arguments{"%s|", "a b", "$HOME", "; echo injected", "*"};
        // printf reuses its format for the remaining arguments: "%s|" takes each of the other four
        // in turn. $HOME and * arrive unexpanded, which gives the expected output.
        ProcessResult result = QCoro::waitFor(runner.run(QStringLiteral("printf"), arguments));
        QVERIFY(std::holds_alternative<ProcessFinished>(result));
        QCOMPARE(std::get<ProcessFinished>(result).exitCode, 0);
        QCOMPARE(std::get<ProcessFinished>(result).standardOutput,
                 QByteArray("a b|$HOME|; echo injected|*|"));

        // A nonzero exit is still reported as ProcessFinished, carrying its code.
        result = QCoro::waitFor(runner.run(QStringLiteral("false"), {}));
        QCOMPARE(std::get<ProcessFinished>(result).exitCode, 1);

        // A program that cannot start is reported as ProcessFailed with a non-empty message.
        result = QCoro::waitFor(runner.run(QStringLiteral("/nonexistent/reg.exe"), {}));
        QVERIFY(std::holds_alternative<ProcessFailed>(result));
        QVERIFY(!std::get<ProcessFailed>(result).error.isEmpty());

        // A 100 ms limit: sleep 5 runs past it, and the run ends as ProcessFailed with the message
        // below.
        QtProcessRunner impatient(std::chrono::milliseconds(100));
        result = QCoro::waitFor(impatient.run(QStringLiteral("sleep"), {QStringLiteral("5")}));
        QCOMPARE(std::get<ProcessFailed>(result).error, "the program did not end within 100 ms");
#endif
    }

    // --- the production preference store

    void settingsStoreKeepsStrings() {
        // A path with a comma, quotes, a semicolon and a non-ASCII letter must survive the ini
        // round trip unchanged.
        const QString kOddPath = QStringLiteral(R"(D:\Spiele, "Rennen"; Über\LMU)");
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("prefs.ini"));
        {
            SettingsPreferenceStore store(ini);
            // A fresh file has no stored folder, so the read gives nullopt.
            QCOMPARE(store.readString(LmuFolderLocator::kPreferenceKey), OptionalString());
            // Commas, quotes and semicolons mean something in an ini file; the text must come back as
            // written.
            store.writeString(LmuFolderLocator::kPreferenceKey, kOddPath);
            // A key written and then removed must read back as absent after reopening.
            store.writeString(QStringLiteral("kerbnote_agent_locale"), QStringLiteral("de"));
            store.remove(QStringLiteral("kerbnote_agent_locale"));
        }
        // The first store is destroyed at the end of the block above, so this store reads the file
        // anew.
        SettingsPreferenceStore reopened(ini);
        QCOMPARE(reopened.readString(LmuFolderLocator::kPreferenceKey), OptionalString(kOddPath));
        QCOMPARE(reopened.readString(QStringLiteral("kerbnote_agent_locale")), OptionalString());
    }
};

// Creates a QCoreApplication without a GUI and runs each slot of TestFolderLocator.
QTEST_GUILESS_MAIN(TestFolderLocator)
#include "tst_folder_locator.moc"
