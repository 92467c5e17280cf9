#include "platform/qt/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using namespace kn;

Q_DECLARE_METATYPE(kn::SingleInstance::Request)

namespace {

QString serverIn(const QTemporaryDir& dir) {
#if defined(Q_OS_WIN)
    return QStringLiteral("kn-test-") + QFileInfo(dir.path()).fileName();
#else
    return dir.filePath(QStringLiteral("companion.socket"));
#endif
}

// Runs contactPrimary on a thread of its own, while this thread's event loop lets the primary answer.
bool contactFromAnotherThread(SingleInstance& secondary, SingleInstance::Request request) {
    std::atomic<int> answer{-1};
    std::thread thread([&] { answer = secondary.contactPrimary(request, std::chrono::seconds(5)) ? 1 : 0; });
    const bool ended = QTest::qWaitFor([&] { return answer >= 0; }, 8000);
    thread.join();
    return ended && answer == 1;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondLaunchHandsOverToTheFirst_data() {
        QTest::addColumn<SingleInstance::Request>("request");
        QTest::addColumn<int>("shows");
        QTest::addColumn<int>("quits");
        QTest::newRow("plain start") << SingleInstance::Request::show << 1 << 0;
        QTest::newRow("start at sign-in") << SingleInstance::Request::hello << 0 << 0;
        QTest::newRow("--quit") << SingleInstance::Request::quit << 0 << 1;
    }
    void secondLaunchHandsOverToTheFirst() {
        QFETCH(SingleInstance::Request, request);
        QFETCH(int, shows);
        QFETCH(int, quits);
        QTemporaryDir dir;
        SingleInstance first(dir.path(), serverIn(dir));
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        QSignalSpy showSpy(&first, &SingleInstance::showRequested);
        QSignalSpy quitSpy(&first, &SingleInstance::quitRequested);

        SingleInstance second(dir.path(), serverIn(dir));
        QCOMPARE(second.claim(), SingleInstance::Role::secondary);
        QVERIFY(contactFromAnotherThread(second, request));
        QTRY_COMPARE(showSpy.size() + quitSpy.size(), shows + quits);
        QTest::qWait(20);
        QCOMPARE(showSpy.size(), shows);
        QCOMPARE(quitSpy.size(), quits);
    }

    // Windows drops a pipe's unread data when its server side hangs up, and an
    // ending process hangs up all of them: the running companion quits only once
    // the later launch has read its answer and hung up.
    void quitWaitsUntilTheAnswerIsRead() {
        QTemporaryDir dir;
        SingleInstance first(dir.path(), serverIn(dir));
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        QSignalSpy quits(&first, &SingleInstance::quitRequested);

        QLocalSocket later;
        later.connectToServer(serverIn(dir));
        QVERIFY(later.waitForConnected(2000));
        later.write("quit\n");
        QTRY_VERIFY(later.canReadLine());
        QCOMPARE(later.readLine().trimmed(), QByteArray("ok"));
        QTest::qWait(50);
        QCOMPARE(later.state(), QLocalSocket::ConnectedState);
        QCOMPARE(quits.size(), 0);
        later.disconnectFromServer();
        QTRY_COMPARE(quits.size(), 1);

        // A launch that never hangs up is not waited for long.
        QLocalSocket silent;
        silent.connectToServer(serverIn(dir));
        QVERIFY(silent.waitForConnected(2000));
        silent.write("quit\n");
        QTRY_VERIFY(silent.canReadLine());
        QTRY_COMPARE_WITH_TIMEOUT(quits.size(), 2, int(3 * SingleInstance::kQuitGrace.count()));
        QCOMPARE(silent.state(), QLocalSocket::ConnectedState);
    }

    void leftoversOfACrashDoNotBlock() {
        QTemporaryDir dir;
        {
            // A lock naming a process that no longer runs, and a socket file nobody listens on.
            QFile lock(dir.filePath(QStringLiteral("kerbnote-companion.lock")));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("999999999\ntst_single_instance\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        }
#if !defined(Q_OS_WIN)
        {
            QFile socket(serverIn(dir));
            QVERIFY(socket.open(QIODevice::WriteOnly));
        }
#endif
        SingleInstance instance(dir.path(), serverIn(dir));
        QCOMPARE(instance.claim(), SingleInstance::Role::primary);
        QSignalSpy shows(&instance, &SingleInstance::showRequested);
        SingleInstance second(dir.path(), serverIn(dir));
        QCOMPARE(second.claim(), SingleInstance::Role::secondary);
        QVERIFY(contactFromAnotherThread(second, SingleInstance::Request::show));
        QTRY_COMPARE(shows.size(), 1);
    }

    // A companion that ended without removing its lock, whose process number
    // this launch has been given again (Windows reuses them; Wine from its first
    // numbers after each start): the holder looks alive, yet it is this process.
    void lockUnderThisProcessNumberIsTakenOver() {
        QTemporaryDir dir;
        {
            QFile lock(dir.filePath(QStringLiteral("kerbnote-companion.lock")));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                       QCoreApplication::applicationName().toUtf8() + '\n' +
                       QSysInfo::machineHostName().toUtf8() + '\n');
        }
        SingleInstance instance(dir.path(), serverIn(dir));
        QCOMPARE(instance.claim(), SingleInstance::Role::primary);
        SingleInstance second(dir.path(), serverIn(dir));
        QCOMPARE(second.claim(), SingleInstance::Role::secondary);
        QVERIFY(contactFromAnotherThread(second, SingleInstance::Request::hello));
    }

    // A crash between creating the lock and writing it leaves an empty file:
    // it names no process, so it is taken over instead of blocking every start.
    void unnamedLockIsTakenOver_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a lock") << QByteArray("\n\n");
    }
    void unnamedLockIsTakenOver() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        {
            QFile lock(dir.filePath(QStringLiteral("kerbnote-companion.lock")));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(content);
        }
        SingleInstance instance(dir.path(), serverIn(dir));
        QCOMPARE(instance.claim(), SingleInstance::Role::primary);
        SingleInstance second(dir.path(), serverIn(dir));
        QCOMPARE(second.claim(), SingleInstance::Role::secondary);
        QVERIFY(contactFromAnotherThread(second, SingleInstance::Request::hello));
    }

    void releasedLockIsTakenAgain() {
        QTemporaryDir dir;
        {
            SingleInstance first(dir.path(), serverIn(dir));
            QCOMPARE(first.claim(), SingleInstance::Role::primary);
        }
        SingleInstance next(dir.path(), serverIn(dir));
        QCOMPARE(next.claim(), SingleInstance::Role::primary);
    }

    void silentPrimaryIsReported() {
        QTemporaryDir dir;
        // Someone holds the lock but never answers.
        QLockFile held(dir.filePath(QStringLiteral("kerbnote-companion.lock")));
        QVERIFY(held.tryLock(0));
        SingleInstance second(dir.path(), serverIn(dir));
        QCOMPARE(second.claim(), SingleInstance::Role::secondary);
        QVERIFY(!second.contactPrimary(SingleInstance::Request::show, std::chrono::milliseconds(300)));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
