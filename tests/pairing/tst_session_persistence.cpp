/*
 * Tests what lets a restart keep or drop a pairing. SessionStore keeps the refresh token under one
 * key of a credential store, and InstallSentinel writes and checks a marker file tied to the
 * installation. The store cases use an in-memory credential store. The sentinel cases use a fake
 * app environment (executable path and variables), a callable saying whether the app is packaged
 * and, in some cases, a callable giving a support folder. Location rules are checked through the
 * sentinel's underscore-prefixed members, while the file cases work in temporary folders and check
 * what mark and exists report and what lands on disk.
 */
#include "pairing/install_sentinel.h"
#include "pairing/session_store.h"
#include "support/async_support.h"
#include "support/fake_platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kn;
using namespace kn::test;

// Lets QTest tables hold optional strings, which are used for package family names and
// LOCALAPPDATA.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Windows paths are compared with one separator, since the folder is joined natively.
QString slashes(QString path) {
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as the text (missing), so a failed comparison shows that
    // rather than an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class TestSessionPersistence : public QObject {
    Q_OBJECT
private slots:
    // The token lives under the single key kerbnote_agent_refresh_token. A second write replaces
    // it instead of adding a key, and clear leaves the store empty.
    void sessionStoreUsesOneKey() {
        MemoryCredentialStore secure;
        const SessionStore store(secure);
        QVERIFY(!finish(store.readRefreshToken())->value->has_value());
        QVERIFY(!finish(store.writeRefreshToken(QStringLiteral("rt_1")))->error);
        QCOMPARE(secure.values, (QHash<QString, QString>{{"kerbnote_agent_refresh_token", "rt_1"}}));
        QVERIFY(!finish(store.writeRefreshToken(QStringLiteral("rt_2")))->error);
        QCOMPARE(finish(store.readRefreshToken())->value->value_or(QString()), QStringLiteral("rt_2"));
        QVERIFY(!finish(store.clear())->error);
        QVERIFY(secure.values.isEmpty());
        QVERIFY(!finish(store.clear())->error); // nothing stored: still fine
    }

    // A failing read reaches the caller as a CredentialStoreException, not as an absent token.
    void storeErrorsReachTheCaller() {
        MemoryCredentialStore secure;
        secure.failReads = true;
        const SessionStore store(secure);
        const auto outcome = finish(store.readRefreshToken());
        QVERIFY(outcome->errorIs<CredentialStoreException>());
    }

    void packageFamilyName_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<std::optional<QString>>("family");
        QTest::newRow("store package")
            << QStringLiteral(
                   "C:\\Program Files\\WindowsApps\\Example.Agent_1.0.7.0_x64__pub123\\app\\agent.exe")
            << std::optional<QString>(QStringLiteral("Example.Agent_pub123"));
        QTest::newRow("letter case ignored, kept in result")
            << QStringLiteral(
                   "C:\\PROGRAM FILES\\windowsAPPS\\KerbNote.Companion_2.0.0.0_neutral_~_AbC9\\x.exe")
            << std::optional<QString>(QStringLiteral("KerbNote.Companion_AbC9"));
        // Only four pieces, a path ending at WindowsApps, or a path with nothing after the package
        // folder: each yields no family.
        QTest::newRow("four pieces") << QStringLiteral(
                                            "C:\\Program Files\\WindowsApps\\Example_1.0_x64_pub\\a.exe")
                                     << std::optional<QString>();
        QTest::newRow("ends after windowsapps")
            << QStringLiteral("C:\\Program Files\\WindowsApps\\") << std::optional<QString>();
        QTest::newRow("no folder after package")
            << QStringLiteral("C:\\Program Files\\WindowsApps\\Example.Agent_1.0.7.0_x64__pub123")
            << std::optional<QString>();
        QTest::newRow("side-loaded") << QStringLiteral(
                                            "C:\\Users\\jane\\AppData\\Local\\Programs\\KerbNote\\agent.exe")
                                     << std::optional<QString>();
    }
    void packageFamilyName() {
        QFETCH(QString, executable);
        QFETCH(std::optional<QString>, family);
        QCOMPARE(InstallSentinel::_packageFamilyNameFromExePath(executable), family);
    }

    void markerDir_data() {
        QTest::addColumn<bool>("msix");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<std::optional<QString>>("localAppData");
        QTest::addColumn<QString>("folder");
        const QString packaged = QStringLiteral(
            "C:\\Program Files\\WindowsApps\\Example.Agent_1.0.7.0_x64__pub123\\app\\agent.exe");
        const QString local = QStringLiteral("C:\\Users\\jane\\AppData\\Local");
        // A packaged app with a family and LOCALAPPDATA uses
        // LOCALAPPDATA/Packages/<family>/LocalState. Without LOCALAPPDATA or a usable family it
        // falls back to the executable's folder, as every non-packaged install does.
        QTest::newRow("store package")
            << true << packaged << std::optional(local)
            << QStringLiteral("C:/Users/jane/AppData/Local/Packages/Example.Agent_pub123/"
                              "LocalState");
        QTest::newRow("store package without LOCALAPPDATA")
            << true << packaged << std::optional<QString>()
            << QStringLiteral("C:/Program Files/WindowsApps/Example.Agent_1.0.7.0_x64__pub123/app");
        QTest::newRow("store package, name unusable")
            << true << QStringLiteral("C:\\Program Files\\WindowsApps\\Example_1.0_x64_pub\\a.exe")
            << std::optional(local) << QStringLiteral("C:/Program Files/WindowsApps/Example_1.0_x64_pub");
        QTest::newRow("side-loaded") << false << QStringLiteral("C:\\Tools\\KerbNote\\agent.exe")
                                     << std::optional(local) << QStringLiteral("C:/Tools/KerbNote");
        QTest::newRow("linux") << false << QStringLiteral("/opt/kerbnote/bin/kerbnote-companion")
                               << std::optional<QString>() << QStringLiteral("/opt/kerbnote/bin");
    }
    void markerDir() {
        QFETCH(bool, msix);
        QFETCH(QString, executable);
        QFETCH(std::optional<QString>, localAppData);
        QFETCH(QString, folder);
        FakeAppEnvironment environment;
        environment.executable = executable;
        if (localAppData)
            environment.variables.insert(QStringLiteral("LOCALAPPDATA"), *localAppData);
        // The second argument answers whether the app is packaged, so the MSIX rows need no real
        // package and run on any system.
        const InstallSentinel sentinel(environment, [msix] { return msix; });
        QCOMPARE(slashes(sentinel._resolveMarkerDir()), folder);
    }

    // The marker of a side-loaded install sits next to the executable; marking twice keeps one file.
    void markNextToExecutable() {
        QTemporaryDir dir;
        FakeAppEnvironment environment;
        environment.executable = dir.filePath(QStringLiteral("bin/kerbnote-companion"));
        const InstallSentinel sentinel(environment, [] { return false; });
        QCOMPARE(*finish(sentinel.exists())->value, false);
        QVERIFY(!finish(sentinel.mark())->error);
        QVERIFY(!finish(sentinel.mark())->error);
        QCOMPARE(*finish(sentinel.exists())->value, true);
        const QDir bin(dir.filePath(QStringLiteral("bin")));
        // QDir::Hidden is needed because the marker's name starts with a dot. Exactly one entry
        // shows that marking twice keeps a single file.
        QCOMPARE(bin.entryList(QDir::Files | QDir::Hidden), QStringList{".session_marker"});
        QCOMPARE(readAll(bin.filePath(QStringLiteral(".session_marker"))), QByteArray("paired"));
    }

    // The package's own folder is made with its parents when it is missing.
    void markInPackageFolder() {
        QTemporaryDir dir;
        FakeAppEnvironment environment;
        environment.executable = QStringLiteral(
            "C:\\Program Files\\WindowsApps\\Example.Agent_1.0.7.0_x64__pub123\\app\\agent.exe");
        environment.variables.insert(QStringLiteral("LOCALAPPDATA"), dir.path());
        const InstallSentinel sentinel(environment, [] { return true; });
        QVERIFY(!finish(sentinel.mark())->error);
        // Packages, the family folder and LocalState are all created under the given LOCALAPPDATA.
        QCOMPARE(
            readAll(dir.filePath(QStringLiteral("Packages/Example.Agent_pub123/LocalState/.session_marker"))),
            QByteArray("paired"));
    }

    // File-system trouble never fails: the marker counts as missing.
    void fileSystemTroubleIsSwallowed() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FakeAppEnvironment environment;
        // The executable's "folder" is a file, so nothing can be created in it.
        environment.executable = dir.filePath(QStringLiteral("blocker/inner/agent"));
        const InstallSentinel sentinel(environment, [] { return false; });
        // mark reports success although nothing could be written, and exists then answers false
        // without an error.
        QVERIFY(!finish(sentinel.mark())->error);
        const auto exists = finish(sentinel.exists());
        QVERIFY(!exists->error);
        QCOMPARE(*exists->value, false);
    }

    // An install in a folder this user cannot write (under /usr, /opt or a managed
    // Program Files) keeps its marker in the support folder, so the next start
    // keeps the pairing. /proc stands for such a folder: not even root writes there.
    void markerOfUnwritableInstall() {
#ifndef Q_OS_LINUX
        QSKIP("needs a folder that not even an administrator can write");
#else
        QTemporaryDir support;
        FakeAppEnvironment environment;
        environment.executable = QStringLiteral("/proc/kerbnote-companion");
        // The third argument gives the support folder used when the executable's own folder cannot
        // be written.
        const InstallSentinel sentinel(
            environment, [] { return false; }, [&] { return support.path(); });
        QCOMPARE(*finish(sentinel.exists())->value, false);
        QVERIFY(!finish(sentinel.mark())->error);
        QVERIFY(!finish(sentinel.mark())->error);
        QCOMPARE(*finish(sentinel.exists())->value, true);
        // The kept marker sits in kFallbackFolderName under the support folder. Its file name is
        // not pinned here, only that exactly one such file holds the text paired.
        const QDir kept(support.filePath(InstallSentinel::kFallbackFolderName));
        const QStringList markers = kept.entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(markers.size(), 1);
        QCOMPARE(readAll(kept.filePath(markers.first())), QByteArray("paired"));

        // Another user (another support folder) has no marker for this install.
        QTemporaryDir otherSupport;
        const InstallSentinel other(
            environment, [] { return false; }, [&] { return otherSupport.path(); });
        QCOMPARE(*finish(other.exists())->value, false);
#endif
    }

    // A reinstall makes the program's folder anew at the same path: a marker kept in
    // the support folder for the removed folder does not count for the new one.
    void reinstallLosesTheKeptMarker() {
        QTemporaryDir dir;
        QTemporaryDir support;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        // The kept marker's file depends on which folder instance holds the install. Where no
        // creation time is recorded, a recreated folder may not be told apart from the removed
        // one, so the test is skipped.
        if (!QFileInfo(bin).birthTime().isValid())
            QSKIP("this file system records no creation time; a new folder may reuse the old one's number");
        FakeAppEnvironment environment;
        environment.executable = bin + QStringLiteral("/kerbnote-companion");
        const InstallSentinel sentinel(
            environment, [] { return false; }, [&] { return support.path(); });
        const std::optional<QString> kept = sentinel._fallbackMarkerFile();
        QVERIFY(kept);
        QCOMPARE(sentinel._fallbackMarkerFile(), kept); // stable while the install stays
        // The marker is written by hand at the kept path, so exists is judged against that file
        // alone.
        QVERIFY(QDir().mkpath(QFileInfo(*kept).absolutePath()));
        QFile marker(*kept);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QCOMPARE(*finish(sentinel.exists())->value, true);

        QVERIFY(QDir(bin).removeRecursively());
        // A short pause, so the recreated folder's creation time differs from the removed one's.
        QTest::qSleep(20);
        QVERIFY(QDir().mkpath(bin));
        // The old kept file is still in the support folder, yet exists now answers false for the
        // recreated folder.
        QCOMPARE(*finish(sentinel.exists())->value, false);
    }
};

QTEST_GUILESS_MAIN(TestSessionPersistence)
#include "tst_session_persistence.moc"
