/*
 * Tests SharedTask, a handle that lets several coroutines await one QCoro task. The tests check
 * that the operation runs once, that each waiter receives its value or its exception, that waiters
 * resume in the order they began waiting, and that a finished handle answers later awaiters at
 * once. Operation counts how often its coroutines start, so each test can assert a single run.
 * join and joinFor wrap the two ways of awaiting, a plain co_await and a bounded waitFor, in tasks
 * whose results capture turns into TaskOutcome objects that the tests poll.
 */
#include "support/async_support.h"
#include "util/shared_task.h"

#include <QCoro/QCoroTimer>
#include <QTest>
#include <stdexcept>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

namespace {

// An operation that counts its runs and ends after a short wait.
struct Operation {
    // Counts how many times either coroutine body has begun. The tests compare it with 1 to show
    // that sharing did not start the operation again.
    int runs = 0;
    QCoro::Task<int> valueAfter(std::chrono::milliseconds wait, int value) {
        ++runs;
        co_await QCoro::sleepFor(wait);
        co_return value;
    }
    QCoro::Task<int> failAfter(std::chrono::milliseconds wait) {
        ++runs;
        co_await QCoro::sleepFor(wait);
        // This message is what errorText later reports to every waiter.
        throw std::runtime_error("backend unreachable");
    }
};

// Takes SharedTask by value, so the handle lives in the coroutine frame for as long as it waits.
QCoro::Task<int> join(SharedTask<int> shared) {
    co_return co_await shared;
}

// Yields the bool from waitFor: true when the operation ended within the timeout, false when the
// wait gave up. A failed operation surfaces as an exception instead, as waitForReportsTheEnd
// shows.
QCoro::Task<bool> joinFor(SharedTask<int> shared, std::chrono::milliseconds timeout) {
    co_return co_await shared.waitFor(timeout);
}

} // namespace

class TestSharedTask : public QObject {
    Q_OBJECT
private slots:
    // Ten callers join one running operation: it runs once and every caller gets its outcome.
    void tenCallersShareOneOutcome_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("value") << false;
        QTest::newRow("error") << true;
    }
    void tenCallersShareOneOutcome() {
        QFETCH(bool, fails);
        Operation operation;
        // The operation ends 20 ms later, so all ten joins below register while it is still
        // running.
        const SharedTask<int> shared(fails ? operation.failAfter(20ms) : operation.valueAfter(20ms, 42));
        QList<std::shared_ptr<TaskOutcome<int>>> callers;
        for (int i = 0; i < 10; ++i)
            callers.append(capture(join(shared)));
        // Checked right after the joins, so the test is known to cover waiters that suspend, not
        // late callers.
        QVERIFY(!shared.isDone());
        QVERIFY(QTest::qWaitFor([&] { return shared.isDone(); }));
        QCOMPARE(operation.runs, 1);
        for (const auto& caller : callers) {
            QVERIFY(caller->done);
            if (fails) {
                QCOMPARE(caller->errorText(), QStringLiteral("backend unreachable"));
            } else {
                QVERIFY(!caller->error);
                QCOMPARE(*caller->value, 42);
            }
        }
    }

    // Waiters resume in the order they began to wait, after the operation ended.
    void waitersResumeInOrder() {
        Operation operation;
        const SharedTask<int> shared(operation.valueAfter(10ms, 1));
        QList<int> order;
        const auto waiter = [&](int id) -> QCoro::Task<> {
            co_await shared;
            order.append(id);
        };
        // Waiters are started in id order. The returned tasks are not kept; each waiter records
        // its id only after the shared task resumes it.
        for (int id = 0; id < 5; ++id)
            waiter(id);
        QVERIFY(QTest::qWaitFor([&] { return order.size() == 5; }));
        QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4}));
    }

    // A caller that arrives after the end gets the same outcome at once, without a new run.
    void lateCallerGetsStoredOutcome() {
        Operation operation;
        const SharedTask<int> shared(operation.valueAfter(0ms, 7));
        // Waits for the end before joining, so the late caller finds the outcome already stored.
        QVERIFY(QTest::qWaitFor([&] { return shared.isDone(); }));
        const auto late = capture(join(shared));
        QVERIFY(late->done); // no suspension needed
        QCOMPARE(*late->value, 7);
        QCOMPARE(operation.runs, 1);
    }

    void copiesReferToTheSameOperation() {
        Operation operation;
        const SharedTask<int> shared(operation.valueAfter(0ms, 1));
        const SharedTask<int> copy = shared;
        // Equality compares the shared operation, not the value. A copy is equal; a second handle
        // over an identical operation is not; a default-constructed handle holds no operation.
        QVERIFY(copy == shared);
        QVERIFY(!(SharedTask<int>(operation.valueAfter(0ms, 1)) == shared));
        QVERIFY(!SharedTask<int>().isValid());
        // Both operations, the shared one and the temporary from the comparison, must finish. The
        // run count of 2 shows the temporary also ran.
        QVERIFY(QTest::qWaitFor([&] { return operation.runs == 2 && shared.isDone(); }));
    }

    // A bounded wait gives up without stopping the operation; ending later must not
    // resume the waiter that already left.
    void waitForGivesUpAndLeaves() {
        Operation operation;
        // The 200 ms run far outlasts the impatient caller's 20 ms bound. The impatient wait must
        // therefore end first, with false, while the operation is still running.
        const SharedTask<int> shared(operation.valueAfter(200ms, 5));
        const auto impatient = capture(joinFor(shared, 20ms));
        const auto patient = capture(join(shared));
        QVERIFY(waitDone(impatient));
        QCOMPARE(*impatient->value, false);
        QVERIFY(!shared.isDone());
        // The patient caller still gets the value after the impatient one has left.
        QVERIFY(waitDone(patient));
        QCOMPARE(*patient->value, 5);
    }

    void waitForReportsTheEnd() {
        Operation operation;
        const SharedTask<int> ok(operation.valueAfter(10ms, 5));
        const auto inTime = capture(joinFor(ok, 5s));
        QVERIFY(waitDone(inTime));
        QCOMPARE(*inTime->value, true);

        // A failure within the bound is rethrown from waitFor rather than reported as false.
        const SharedTask<int> failing(operation.failAfter(10ms));
        const auto failed = capture(joinFor(failing, 5s));
        QVERIFY(waitDone(failed));
        QCOMPARE(failed->errorText(), QStringLiteral("backend unreachable"));
    }

    void voidOperation() {
        int runs = 0;
        const auto work = [&]() -> QCoro::Task<> {
            ++runs;
            co_await QCoro::sleepFor(5ms);
        };
        // SharedTask<> shares a task that yields no value; its waiters learn only that it ended or
        // threw.
        const SharedTask<> shared(work());
        const auto a = capture([](SharedTask<> s) -> QCoro::Task<> { co_await s; }(shared));
        const auto b = capture([](SharedTask<> s) -> QCoro::Task<> { co_await s; }(shared));
        QVERIFY(waitDone(a) && waitDone(b));
        QVERIFY(!a->error && !b->error);
        // Two waiters, one run.
        QCOMPARE(runs, 1);
    }
};

QTEST_GUILESS_MAIN(TestSharedTask)
#include "tst_shared_task.moc"
