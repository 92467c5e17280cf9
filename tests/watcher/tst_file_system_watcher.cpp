/*
 * Exercises the platform file watcher through its changed and eventsLost signals. Each test starts
 * a watcher on a temporary folder, changes files or folders, and polls a QSignalSpy until the
 * expected report appears or the timeout passes. Reports are compared as text, a kind and a native
 * path, built by the same helpers on both sides. The Linux-only tests cover folders moved in or
 * out, a removed or moved watched folder, a full kernel event queue, and file names that are not
 * valid UTF-8.
 */
#include "platform/file_system_watcher.h"
#include "support/test_support.h"
#include "wine_check.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace kn;

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Appends rather than truncates, so a second call on an existing file is a modification. A failed
// open or a short write aborts the whole test run.
void write(const QString& path, const QByteArray& bytes = "x") {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Every change reported so far, as "kind path".
QStringList changes(const QSignalSpy& spy) {
    // Built anew from the spy on each call, so the QTRY macros see reports that arrive while they
    // poll.
    QStringList list;
    for (const QList<QVariant>& arguments : spy)
        list << toString(arguments.at(0).value<FileChangeKind>()) + QLatin1Char(' ') +
                    arguments.at(1).toString();
    return list;
}

QString change(FileChangeKind kind, const QString& path) {
    return toString(kind) + QLatin1Char(' ') + native(path);
}

} // namespace

class TestFileSystemWatcher : public QObject {
    Q_OBJECT
private slots:
    void addModifyRemoveWithFullPaths() {
        QTemporaryDir dir;
        const auto watcher = createFileSystemWatcher();
        QSignalSpy spy(watcher.get(), &FileSystemWatcher::changed);
        // A trailing separator does not double in the reported paths.
        QVERIFY(watcher->start(native(dir.path() + QLatin1Char('/'))));

        const QString file = dir.filePath(QStringLiteral("race_R1.xml"));
        write(file);
        // Each step waits for its own report before the next change, so the reports can be told
        // apart.
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::added, file)), 3000);
        write(file);
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::modified, file)), 3000);
        QVERIFY(QFile::remove(file));
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::removed, file)), 3000);
        const QString renamed = dir.filePath(QStringLiteral("renamed_R1.xml"));
        write(file);
        // A rename within the watched folder must show up at least as an added file under the new
        // name.
        QVERIFY(QFile::rename(file, renamed));
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::added, renamed)), 3000);
    }

    void foldersBelowAreWatchedAlsoWhenCreatedLater() {
        if (kn::test::runningUnderWine())
            QSKIP("Wine 8 reports no change in the folders below a watched folder (Windows does)");
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("old/deep"));
        const auto watcher = createFileSystemWatcher();
        QSignalSpy spy(watcher.get(), &FileSystemWatcher::changed);
        QVERIFY(watcher->start(native(dir.path())));

        const QString inOld = dir.filePath(QStringLiteral("old/deep/a_R1.xml"));
        write(inOld);
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::added, inOld)), 3000);

        // Created in one go: the file may exist before the new folders are watched.
        QDir(dir.path()).mkpath(QStringLiteral("new/deeper"));
        const QString inNew = dir.filePath(QStringLiteral("new/deeper/b_R1.xml"));
        write(inNew);
        // The file may already exist when the new folders are watched, so this report requires the
        // watcher to look into folders it starts watching.
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::added, inNew)), 3000);
        write(inNew);
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::modified, inNew)), 3000);
    }

    void stopEndsTheReports() {
        QTemporaryDir dir;
        const auto watcher = createFileSystemWatcher();
        QSignalSpy spy(watcher.get(), &FileSystemWatcher::changed);
        QVERIFY(watcher->start(native(dir.path())));
        write(dir.filePath(QStringLiteral("a_R1.xml")));
        // The first file is written before stop, yet no report may arrive: stop also drops reports
        // not yet delivered.
        watcher->stop();
        write(dir.filePath(QStringLiteral("b_R1.xml")));
        // 200 ms of event loop gives any late report the time to arrive.
        QTest::qWait(200);
        QCOMPARE(spy.count(), 0);
    }

    void missingFolderCannotBeWatched() {
        QTemporaryDir dir;
        const auto watcher = createFileSystemWatcher();
        QVERIFY(!watcher->start(native(dir.filePath(QStringLiteral("missing")))));
        // A failed start leaves a reason to read.
        QVERIFY(!watcher->errorString().isEmpty());
    }

#ifdef Q_OS_LINUX
    void folderMovedInReportsItsFiles() {
        QTemporaryDir outside;
        QTemporaryDir dir;
        QDir(outside.path()).mkpath(QStringLiteral("batch/inner"));
        write(outside.filePath(QStringLiteral("batch/inner/a_R1.xml")));
        const auto watcher = createFileSystemWatcher();
        QSignalSpy spy(watcher.get(), &FileSystemWatcher::changed);
        QVERIFY(watcher->start(dir.path()));

        // The moved folder arrives whole, with its file already inside. The watcher must walk it
        // to report the file and must watch its subfolder to report the later write.
        QVERIFY(
            QDir().rename(outside.filePath(QStringLiteral("batch")), dir.filePath(QStringLiteral("batch"))));
        const QString moved = dir.filePath(QStringLiteral("batch/inner/a_R1.xml"));
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::added, moved)), 3000);
        write(moved);
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::modified, moved)), 3000);
    }

    void folderMovedOutIsNoLongerWatched() {
        QTemporaryDir outside;
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("sub"));
        const auto watcher = createFileSystemWatcher();
        QSignalSpy spy(watcher.get(), &FileSystemWatcher::changed);
        QVERIFY(watcher->start(dir.path()));

        QVERIFY(QDir().rename(dir.filePath(QStringLiteral("sub")), outside.filePath(QStringLiteral("sub"))));
        // The short wait lets the watcher process the move before the file is written.
        QTest::qWait(50);
        write(outside.filePath(QStringLiteral("sub/a_R1.xml")));
        QTest::qWait(200);
        QCOMPARE(spy.count(), 0);
    }

    void removedFolderReportsLostEvents() {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("Results"));
        QDir().mkpath(results);
        const auto watcher = createFileSystemWatcher();
        QSignalSpy lost(watcher.get(), &FileSystemWatcher::eventsLost);
        QVERIFY(watcher->start(results));
        QVERIFY(QDir(results).removeRecursively());
        // The removal is reported once, as lost events rather than as changes.
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 3000);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::folderRemoved));
        // The reported detail must not contain the temporary folder's full path.
        QVERIFY(!lost.first().at(1).toString().contains(dir.path()));
        QTest::qWait(100);
        // A further wait confirms the loss is not reported a second time.
        QCOMPARE(lost.count(), 1);
    }

    // The kernel follows the moved folder; its writes happen elsewhere now.
    void nothingIsReportedAfterTheFolderMovedAway() {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("Results"));
        const QString moved = dir.filePath(QStringLiteral("Moved"));
        QVERIFY(QDir().mkpath(results + QStringLiteral("/sub")));
        const auto watcher = createFileSystemWatcher();
        QSignalSpy spy(watcher.get(), &FileSystemWatcher::changed);
        QSignalSpy lost(watcher.get(), &FileSystemWatcher::eventsLost);
        QVERIFY(watcher->start(results));
        QVERIFY(QDir().rename(results, moved));
        // Both writes are queued in the kernel before the watcher reads anything.
        write(moved + QStringLiteral("/a_R1.xml"));
        write(moved + QStringLiteral("/sub/b_R1.xml"));
        // The move is reported as the folder being removed, even though both writes went into the
        // moved folder.
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 3000);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::folderRemoved));
        write(moved + QStringLiteral("/c_R1.xml"));
        QTest::qWait(200);
        // None of the three writes is reported, not even the two queued before the watcher learned
        // of the move.
        QCOMPARE(changes(spy), QStringList());
    }

    // Folders created while the kernel's queue overflowed are watched before
    // the loss is reported, so that files written in them later are reported.
    void foldersCreatedDuringAnOverflowAreWatched() {
        QTemporaryDir dir;
        const auto watcher = createFileSystemWatcher();
        QSignalSpy spy(watcher.get(), &FileSystemWatcher::changed);
        QSignalSpy lost(watcher.get(), &FileSystemWatcher::eventsLost);
        QVERIFY(watcher->start(dir.path()));
        // Two events per file, more than the kernel queues by default; the
        // event loop does not run meanwhile.
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limitFile.open(QIODevice::ReadOnly));
        const int limit = limitFile.readAll().trimmed().toInt();
        if (limit <= 0 || limit > 100'000)
            QSKIP("the kernel's inotify queue is unusually large");
        // Each file costs two events, so limit / 2 + 100 files overrun the queue by about 200
        // events. A limit of 1000 gives 600 files and 1200 events.
        for (int i = 0; i < limit / 2 + 100; ++i) {
            QFile file(dir.filePath(QStringLiteral("filler-%1.txt").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The folders are created after the overflow, so their creation events are among those
        // lost.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("late/deeper")));
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::overflow));

        const QString file = dir.filePath(QStringLiteral("late/deeper/a_R1.xml"));
        write(file);
        // This report shows the folders were found and watched although their creation events were
        // lost.
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::added, file)), 3000);
    }

    // A name that is not valid UTF-8 cannot be passed on as a path that opens
    // the file: it is logged once, with its bytes shown, and not reported.
    void undecodableNamesAreLoggedOnce() {
        QTemporaryDir dir;
        const auto watcher = createFileSystemWatcher();
        QSignalSpy spy(watcher.get(), &FileSystemWatcher::changed);
        kn::test::LogCapture log;
        QVERIFY(watcher->start(dir.path()));
        // The name is built from raw bytes, so it reaches the file system unconverted.
        const QByteArray raw = QFile::encodeName(dir.path()) + "/race-\xff\xfe-R1.xml";
        // The guard deletes the file by its raw name even when a check fails early.
        const auto removeRaw = qScopeGuard([&raw] { ::unlink(raw.constData()); });
        // Three writes give several events for the same name, so the single log line shows it is
        // logged once.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "x", 1), ssize_t(1));
            ::close(fd);
        }
        // A normal file written afterwards shows when the watcher has handled the earlier events.
        write(dir.filePath(QStringLiteral("after-R1.xml")));
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::added,
                                                              dir.filePath(QStringLiteral("after-R1.xml")))),
                                 3000);
        // No report may name the undecodable file.
        for (const QString& reported : changes(spy))
            QVERIFY2(reported.endsWith(QLatin1String("after-R1.xml")), qPrintable(reported));
        const QString dirName = QFileInfo(dir.path()).fileName();
        // The logged path is redacted to the folder's own name and the file name, with the invalid
        // bytes shown as \x escapes.
        QCOMPARE(log.lines("kerbnote_agent.watcher"),
                 QStringList{QStringLiteral("cannot read \u2026\\%1\\race-\\xff\\xfe-R1.xml: its name is not "
                                            "valid UTF-8; rename it to read it")
                                 .arg(dirName)});
    }
#endif
};

QTEST_GUILESS_MAIN(TestFileSystemWatcher)
#include "tst_file_system_watcher.moc"
