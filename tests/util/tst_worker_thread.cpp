/*
 * Checks runOnWorkerThread, which runs a function on another thread under a time limit. The tests
 * pass the returned task to finish and inspect the outcome. They show that the caller's event loop
 * keeps running while it waits, that an exception in the worker reaches the caller, and that a
 * worker past its limit yields an empty optional and is left to end by itself.
 */
#include "support/async_support.h"
#include "util/worker_thread.h"

#include <QTest>
#include <QTimer>
#include <atomic>
#include <semaphore>
#include <stdexcept>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

class TestWorkerThread : public QObject {
    Q_OBJECT

private slots:
    void answersFromAnotherThreadWhileTheLoopRuns() {
        QThread* const caller = QThread::currentThread();
        std::binary_semaphore release(0);
        int ticks = 0;
        QTimer ticker;
        // The worker waits until the caller's loop has run a few times.
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (++ticks == 3)
                release.release();
        });
        ticker.start(5);
        const auto outcome = finish(runOnWorkerThread(
            [caller, &release] {
                release.acquire();
                return QThread::currentThread() != caller ? QStringLiteral("elsewhere")
                                                          : QStringLiteral("here");
            },
            10s));
        QVERIFY(outcome->done);
        QVERIFY(!outcome->error);
        QCOMPARE(*outcome->value, std::optional(QStringLiteral("elsewhere")));
        QVERIFY(ticks >= 3);
    }

    void rethrowsTheWorkersError() {
        const auto outcome =
            finish(runOnWorkerThread([]() -> int { throw std::runtime_error("disk full"); }, 10s));
        QVERIFY(outcome->errorIs<std::runtime_error>());
        QCOMPARE(outcome->errorText(), QStringLiteral("disk full"));
    }

    // A worker that overstays is let go; it still ends and cleans up after itself.
    void aWorkerPastTheTimeoutIsLetGo() {
        // Shared pointers keep the flag and the semaphore alive for the worker, which may outlive
        // the wait.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<std::binary_semaphore>(0);
        const auto outcome = finish(runOnWorkerThread(
            [ended, release] {
                release->acquire();
                ended->store(true);
                return 1;
            },
            20ms));
        QVERIFY(outcome->done);
        QVERIFY(!outcome->error);
        // A timeout gives an empty optional and no error.
        QCOMPARE(*outcome->value, std::optional<int>());
        // Released only after the timeout, so the worker ends after the caller has stopped waiting
        // for it.
        release->release();
        QTRY_VERIFY(ended->load());
        // Its thread object is deleted once it ends (checked by the leak checker).
        QTest::qWait(50);
    }
};

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_worker_thread.moc"
