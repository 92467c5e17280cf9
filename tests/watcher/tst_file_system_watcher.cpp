#include "platform/file_system_watcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kn;

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

void write(const QString& path, const QByteArray& bytes = "x") {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Every change reported so far, as "kind path".
QStringList changes(const QSignalSpy& spy) {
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
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::added, file)), 3000);
        write(file);
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::modified, file)), 3000);
        QVERIFY(QFile::remove(file));
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::removed, file)), 3000);
        const QString renamed = dir.filePath(QStringLiteral("renamed_R1.xml"));
        write(file);
        QVERIFY(QFile::rename(file, renamed));
        QTRY_VERIFY_WITH_TIMEOUT(changes(spy).contains(change(FileChangeKind::added, renamed)), 3000);
    }

    void foldersBelowAreWatchedAlsoWhenCreatedLater() {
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
        watcher->stop();
        write(dir.filePath(QStringLiteral("b_R1.xml")));
        QTest::qWait(200);
        QCOMPARE(spy.count(), 0);
    }

    void missingFolderCannotBeWatched() {
        QTemporaryDir dir;
        const auto watcher = createFileSystemWatcher();
        QVERIFY(!watcher->start(native(dir.filePath(QStringLiteral("missing")))));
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
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 3000);
        QCOMPARE(toString(lost.first().at(0).value<WatchLoss>()), toString(WatchLoss::folderRemoved));
        QVERIFY(!lost.first().at(1).toString().contains(dir.path()));
        QTest::qWait(100);
        QCOMPARE(lost.count(), 1);
    }
#endif
};

QTEST_GUILESS_MAIN(TestFileSystemWatcher)
#include "tst_file_system_watcher.moc"
