#include "support/fake_watcher_platform.h"
#include "support/test_support.h"
#include "watcher/results_watcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
        QCOMPARE(lost.count(), 1);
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
        QCOMPARE(lost.count(), 1);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::overflow));
        QVERIFY(log.lines("kerbnote_agent.watcher")
                    .contains(QStringLiteral("changes may have been missed (WatchLoss.overflow): the inotify "
                                             "event queue overflowed")));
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
