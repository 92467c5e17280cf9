#include "support/fake_watcher_platform.h"
#include "support/test_support.h"
#include "watcher/results_watcher.h"
#include "wine_check.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kn;
using namespace std::chrono_literals;

namespace {

// Short enough to keep the suite quick, long enough for a loaded machine to
// deliver a burst's writes within it.
constexpr std::chrono::milliseconds kDebounce = 150ms;
// For tests that act on a waiting report before it fires.
constexpr std::chrono::milliseconds kLongDebounce = 400ms;

// Writes the way the game does: several writes with pauses, then close.
// The pauses run the event loop, so the watcher sees each write as it happens.
void writeInSteps(const QString& path, int steps = 4, int pauseMs = 40) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        qFatal("cannot write %s", qPrintable(path));
    for (int i = 0; i < steps; ++i) {
        file.write(QByteArray(2048, 'x'));
        file.flush();
        if (i + 1 < steps)
            QTest::qWait(pauseMs);
    }
    file.close();
}

// Reports a loss from inside start() and goes on using its own state
// afterwards, as a platform watch that meets an unwatchable subfolder does.
class LossDuringStartWatcher final : public FileSystemWatcher {
public:
    bool start(const QString& folder) override {
        emit eventsLost(WatchLoss::watchFailed, QStringLiteral("cannot watch a subfolder"));
        m_folder = folder;
        return true;
    }
    void stop() override { m_folder.clear(); }
    QString errorString() const override { return {}; }

private:
    QString m_folder;
};

#ifdef Q_OS_LINUX
// Folders below `base` whose full path is longer than PATH_MAX; made one
// level at a time, relative to the level above, as no full path may be used.
bool makeTreeDeeperThanPathMax(const QString& base) {
    const QByteArray name(200, 'd');
    int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY);
    for (qsizetype length = base.size(); fd >= 0 && length <= PATH_MAX; length += name.size() + 1) {
        const int next = ::mkdirat(fd, name.constData(), 0755) == 0
                             ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY)
                             : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
#endif

// The paths as reported: with "/" between names on Windows too.
QStringList reportedFiles(const QSignalSpy& spy) {
    QStringList files;
    for (const QList<QVariant>& arguments : spy)
        files << arguments.at(0).value<LmuResultFileEvent>().file;
    return files;
}

} // namespace

class TestResultsWatcher : public QObject {
    Q_OBJECT
private slots:
    void burstOfWritesGivesOneReportAfterTheLastWrite() {
        QTemporaryDir dir;
        ResultsWatcher watcher(dir.path(), createFileSystemWatcher, kLongDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();

        const QString file = dir.filePath(QStringLiteral("2024_05_01_14_30_00-00R1.xml"));
        // The writes span longer than the debounce; each one starts the wait again.
        writeInSteps(file, 10, 50);
        QElapsedTimer sinceClose;
        sinceClose.start();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QVERIFY2(sinceClose.elapsed() >= kLongDebounce.count() - 1,
                 qPrintable(QString::number(sinceClose.elapsed())));
        QCOMPARE(reportedFiles(spy), QStringList{file});
        QTest::qWait(int(2 * kLongDebounce.count()));
        QCOMPARE(spy.count(), 1);
    }

    // One run at the debounce the program uses.
    void realDebounce() {
        QTemporaryDir dir;
        ResultsWatcher watcher(dir.path());
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();

        const QString file = dir.filePath(QStringLiteral("race_R1.xml"));
        writeInSteps(file, 5, 150);
        QElapsedTimer sinceClose;
        sinceClose.start();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QVERIFY2(sinceClose.elapsed() >= ResultsWatcher::kDebounce.count() - 1,
                 qPrintable(QString::number(sinceClose.elapsed())));
        QTest::qWait(600);
        QCOMPARE(reportedFiles(spy), QStringList{file});
    }

    void twoFilesGiveTwoReports() {
        QTemporaryDir dir;
        ResultsWatcher watcher(dir.path(), createFileSystemWatcher, kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();

        const QString first = dir.filePath(QStringLiteral("a_R1.xml"));
        const QString second = dir.filePath(QStringLiteral("b_R1.xml"));
        writeInSteps(first, 2, 10);
        writeInSteps(second, 2, 10);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
        QStringList files = reportedFiles(spy);
        files.sort();
        QCOMPARE(files, (QStringList{first, second}));
    }

    void deletedOrEmptyFilesGiveNoReport() {
        QTemporaryDir dir;
        ResultsWatcher watcher(dir.path(), createFileSystemWatcher, kLongDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();

        QFile empty(dir.filePath(QStringLiteral("empty_R1.xml")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        const QString deleted = dir.filePath(QStringLiteral("deleted_R1.xml"));
        writeInSteps(deleted, 2, 10);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.pendingFiles().contains(deleted), 2000);
        QVERIFY(QFile::remove(deleted));

        QTRY_VERIFY_WITH_TIMEOUT(watcher.pendingFiles().isEmpty(), 5000);
        QTest::qWait(int(kLongDebounce.count()));
        QCOMPARE(spy.count(), 0);
    }

    void onlyRaceResultFilesAreReported() {
        QTemporaryDir dir;
        ResultsWatcher watcher(dir.path(), createFileSystemWatcher, kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();

        for (const char* name : {"2024_05_01_Q1.xml", "2024_05_01_P1.xml", "2024_05_01_R2.xml",
                                 "race_R1.xml.tmp", "notes.txt", "2024_05_01_R1.XML"})
            writeInSteps(dir.filePath(QLatin1String(name)), 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QTest::qWait(int(2 * kDebounce.count()));
        QCOMPARE(reportedFiles(spy), QStringList{dir.filePath(QStringLiteral("2024_05_01_R1.XML"))});
    }

    // Files already there belong to the backfill scan; a later write is news.
    void filesPresentAtStartAreNotReported() {
        QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("old_R1.xml"));
        writeInSteps(old, 1);
        ResultsWatcher watcher(dir.path(), createFileSystemWatcher, kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();
        QTest::qWait(int(3 * kDebounce.count()));
        QCOMPARE(spy.count(), 0);

        writeInSteps(old, 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(reportedFiles(spy), QStringList{old});
    }

    void resultFilesInNewSubfoldersAreReported() {
        if (kn::test::runningUnderWine())
            QSKIP("Wine 8 reports no change in the folders below a watched folder (Windows does)");
        QTemporaryDir dir;
        ResultsWatcher watcher(dir.path(), createFileSystemWatcher, kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();

        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("2024/May")));
        QTest::qWait(20);
        const QString file = dir.filePath(QStringLiteral("2024/May/race_R1.xml"));
        writeInSteps(file, 2, 10);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(reportedFiles(spy), QStringList{file});
    }

    void stopDropsWaitingReportsAndStartReusesTheStream() {
        QTemporaryDir dir;
        ResultsWatcher watcher(dir.path(), createFileSystemWatcher, kLongDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();

        const QString file = dir.filePath(QStringLiteral("a_R1.xml"));
        writeInSteps(file, 1);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.pendingFiles(), QStringList{file}, 2000);
        watcher.stop();
        QVERIFY(!watcher.isRunning());
        QVERIFY(watcher.pendingFiles().isEmpty());
        writeInSteps(dir.filePath(QStringLiteral("b_R1.xml")), 1);
        QTest::qWait(int(3 * kLongDebounce.count()));
        QCOMPARE(spy.count(), 0);

        watcher.start();
        const QString later = dir.filePath(QStringLiteral("c_R1.xml"));
        writeInSteps(later, 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(reportedFiles(spy), QStringList{later});
    }

    void secondStartChangesNothing() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("Le Mans Ultimate/UserData/Log/Results"));
        const QString results = dir.filePath(QStringLiteral("Le Mans Ultimate/UserData/Log/Results"));
        int created = 0;
        kn::test::LogCapture log;
        ResultsWatcher watcher(
            results,
            [&created] {
                ++created;
                return createFileSystemWatcher();
            },
            kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();
        writeInSteps(results + QStringLiteral("/a_R1.xml"), 1);
        watcher.start();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(created, 1);
        QCOMPARE(log.lines("kerbnote_agent.watcher"),
                 QStringList{QStringLiteral("watching \u2026\\Log\\Results")});
    }

    void folderThatCannotBeWatched() {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("UserData/Log/Results"));
        kn::test::LogCapture log;
        ResultsWatcher watcher(missing, createFileSystemWatcher, kDebounce);
        QSignalSpy lost(&watcher, &ResultsWatcher::eventsLost);
        watcher.start();
        QVERIFY(!watcher.isRunning());
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::watchFailed));
        const QStringList lines = log.lines("kerbnote_agent.watcher");
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("watching \u2026\\Log\\Results"));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("cannot watch \u2026\\Log\\Results: ")),
                 qPrintable(lines.at(1)));

        QDir().mkpath(missing);
        watcher.start();
        QVERIFY(watcher.isRunning());
    }

    // The game may remove the folder or a user may rename it; once it is back,
    // its owner starts the watcher again and the races are reported again.
    void folderGoneStopsTheWatcherAndItCanStartAgain_data() {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("removed") << false;
        QTest::newRow("renamed") << true;
    }
    void folderGoneStopsTheWatcherAndItCanStartAgain() {
        QFETCH(bool, renamed);
        if (!renamed && kn::test::runningUnderWine())
            QSKIP("Wine 8 neither ends the folder's read nor tells its parent of a deleted folder while a "
                  "handle is open (Windows does)");
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("Results"));
        const QString moved = dir.filePath(QStringLiteral("Results.old"));
        QVERIFY(QDir().mkpath(results));
        ResultsWatcher watcher(results, createFileSystemWatcher, kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        QSignalSpy lost(&watcher, &ResultsWatcher::eventsLost);
        watcher.start();
        QVERIFY(renamed ? QDir().rename(results, moved) : QDir(results).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::folderRemoved));
        QVERIFY(!watcher.isRunning());

        // Writes in the moved folder are not reported under the old path.
        if (renamed) {
            writeInSteps(moved + QStringLiteral("/a_R1.xml"), 1);
            QTest::qWait(int(3 * kDebounce.count()));
            QCOMPARE(spy.count(), 0);
        }
        QVERIFY(QDir().mkpath(results));
        watcher.start();
        QVERIFY(watcher.isRunning());
        const QString file = results + QStringLiteral("/b_R1.xml");
        writeInSteps(file, 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(reportedFiles(spy), QStringList{file});
        QCOMPARE(lost.count(), 1);
    }

    // A loss found while the platform watch starts reaches listeners only
    // after start() has returned; a listener that stops the watcher then is safe.
    void listenerStopsOnALossFoundDuringStart() {
        QTemporaryDir dir;
        ResultsWatcher watcher(
            dir.path(), [] { return std::make_unique<LossDuringStartWatcher>(); }, kDebounce);
        QSignalSpy lost(&watcher, &ResultsWatcher::eventsLost);
        int stopsByListener = 0;
        connect(&watcher, &ResultsWatcher::eventsLost, &watcher, [&] {
            ++stopsByListener;
            watcher.stop();
        });
        watcher.start();
        QCOMPARE(lost.count(), 0);
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::watchFailed));
        QCOMPARE(stopsByListener, 1);
        QVERIFY(!watcher.isRunning());
    }

#ifdef Q_OS_LINUX
    // A subfolder that cannot be watched (here: its path is longer than the
    // system allows; the watch limit and a folder without permission fail the
    // same way) is a partial loss: it is reported once, and the folder and
    // the rest stay watched.
    void subfolderTooDeepToWatch() {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("Results"));
        QVERIFY(QDir().mkpath(results));
        const auto removeDeepTree = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), results});
        });
        QVERIFY(makeTreeDeeperThanPathMax(results));

        ResultsWatcher watcher(results, createFileSystemWatcher, kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        QSignalSpy lost(&watcher, &ResultsWatcher::eventsLost);
        kn::test::LogCapture log;
        watcher.start();
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::subfolderUnwatched));
        QVERIFY(watcher.isRunning());
        const QStringList lines = log.lines("kerbnote_agent.watcher");
        QVERIFY2(lines.size() == 2 &&
                     lines.at(1).startsWith(QStringLiteral(
                         "changes may have been missed (WatchLoss.subfolderUnwatched): cannot watch")),
                 qPrintable(lines.join(QLatin1Char('\n'))));

        const QString race = results + QStringLiteral("/a_R1.xml");
        writeInSteps(race, 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(reportedFiles(spy), QStringList{race});
        QCOMPARE(lost.count(), 1);
    }

#endif

    // A folder above the Results folder renamed (the game folder moved aside,
    // the game reinstalled at the old place): the watch would follow the moved
    // folder, so the path no longer leads to what is watched and the watch ends.
    void folderAboveRenamed() {
        QTemporaryDir dir;
        const QString game = dir.filePath(QStringLiteral("Le Mans Ultimate"));
        const QString results = game + QStringLiteral("/UserData/Log/Results");
        QVERIFY(QDir().mkpath(results));
        ResultsWatcher watcher(results, createFileSystemWatcher, kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        QSignalSpy lost(&watcher, &ResultsWatcher::eventsLost);
        watcher.start();
        const bool renamedAside = QDir().rename(game, dir.filePath(QStringLiteral("Le Mans Ultimate.old")));
#ifdef Q_OS_WIN
        // NTFS refuses to rename a folder while a file or folder below it is
        // open, and the watch holds the Results folder open.
        if (!renamedAside)
            QSKIP("this volume refuses to rename a folder above an open watch");
#endif
        QVERIFY(renamedAside);
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::folderRemoved));
        QVERIFY(!watcher.isRunning());
        writeInSteps(dir.filePath(QStringLiteral("Le Mans Ultimate.old/UserData/Log/Results/a_R1.xml")), 1);
        QTest::qWait(int(3 * kDebounce.count()));
        QCOMPARE(spy.count(), 0);

        // A folder above renamed and back, or a sibling renamed, changes nothing.
        QVERIFY(QDir().rename(dir.filePath(QStringLiteral("Le Mans Ultimate.old")), game));
        QVERIFY(QDir().mkpath(game + QStringLiteral("/UserData/Other")));
        watcher.start();
        QVERIFY(
            QDir().rename(game + QStringLiteral("/UserData/Other"), game + QStringLiteral("/UserData/Else")));
        const QString race = results + QStringLiteral("/b_R1.xml");
        writeInSteps(race, 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(reportedFiles(spy), QStringList{race});
        QCOMPARE(lost.count(), 1);
        QVERIFY(watcher.isRunning());
    }

    // --- on a scripted platform watcher

    void removeEventsAreIgnored() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a_R1.xml"));
        writeInSteps(file, 1);
        kn::test::FakeFileSystemWatcher* fake = nullptr;
        ResultsWatcher watcher(
            dir.path(),
            [&fake] {
                auto watch = std::make_unique<kn::test::FakeFileSystemWatcher>();
                fake = watch.get();
                return watch;
            },
            kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        watcher.start();
        QCOMPARE(fake->startedFolder, dir.path());

        fake->report(FileChangeKind::removed, file);
        QVERIFY(watcher.pendingFiles().isEmpty());
        fake->report(FileChangeKind::added, file);
        fake->report(FileChangeKind::removed, file); // a report that the file went: the timer runs on
        QCOMPARE(watcher.pendingFiles(), QStringList{file});
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    }

    void lostEventsAreLoggedAndForwarded() {
        QTemporaryDir dir;
        kn::test::FakeFileSystemWatcher* fake = nullptr;
        ResultsWatcher watcher(dir.path(), [&fake] {
            auto watch = std::make_unique<kn::test::FakeFileSystemWatcher>();
            fake = watch.get();
            return watch;
        });
        QSignalSpy lost(&watcher, &ResultsWatcher::eventsLost);
        kn::test::LogCapture log;
        watcher.start();
        fake->reportLoss(WatchLoss::overflow, QStringLiteral("the inotify event queue overflowed"));
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::overflow));
        QVERIFY(log.lines("kerbnote_agent.watcher")
                    .contains(QStringLiteral("changes may have been missed (WatchLoss.overflow): the inotify "
                                             "event queue overflowed")));
        // An overflow leaves the watch running.
        QVERIFY(watcher.isRunning());
        QVERIFY(fake->running);

        // A loss not yet delivered when the owner stops is not delivered at all.
        fake->reportLoss(WatchLoss::overflow, QStringLiteral("again"));
        watcher.stop();
        QTest::qWait(20);
        QCOMPARE(lost.count(), 1);
    }

    // A listener may stop the watcher from inside its handler.
    void stopFromAListener() {
        QTemporaryDir dir;
        ResultsWatcher watcher(dir.path(), createFileSystemWatcher, kDebounce);
        QSignalSpy spy(&watcher, &ResultsWatcher::events);
        connect(&watcher, &ResultsWatcher::events, &watcher, [&watcher] { watcher.stop(); });
        watcher.start();
        writeInSteps(dir.filePath(QStringLiteral("a_R1.xml")), 1);
        writeInSteps(dir.filePath(QStringLiteral("b_R1.xml")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QTest::qWait(int(3 * kDebounce.count()));
        QCOMPARE(spy.count(), 1);
        QVERIFY(!watcher.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestResultsWatcher)
#include "tst_results_watcher.moc"
