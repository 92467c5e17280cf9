#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kn {

namespace detail {

// Awaits a thread's finished() signal or a timeout; true when the thread
// finished. Made before the thread starts, so that an early end is not missed;
// the signal is queued to the waiting thread, which the coroutine resumes on.
class ThreadEndWait {
public:
    ThreadEndWait(QThread* thread, std::chrono::milliseconds timeout)
        : m_state(std::make_shared<State>()), m_timer(new QTimer) {
        QObject::connect(
            thread, &QThread::finished, m_timer, [state = m_state] { state->end(true); },
            Qt::QueuedConnection);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [state = m_state] { state->end(false); });
        m_timer->setSingleShot(true);
        if (timeout.count() >= 0)
            m_timer->start(timeout);
    }
    // The coroutine may end, and this go, inside one of the timer's own calls.
    ~ThreadEndWait() { m_timer->deleteLater(); }
    ThreadEndWait(const ThreadEndWait&) = delete;
    ThreadEndWait& operator=(const ThreadEndWait&) = delete;

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
            bool await_resume() const noexcept { return state->finished; }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        bool done = false;
        bool finished = false;
        std::coroutine_handle<> waiter;
        void end(bool threadFinished) {
            if (done)
                return;
            done = true;
            finished = threadFinished;
            if (auto waiting = std::exchange(waiter, {}))
                waiting.resume();
        }
    };
    std::shared_ptr<State> m_state;
    QTimer* m_timer;
};

} // namespace detail

// Runs `work` (which returns a T) on a thread of its own and waits for it
// without holding up the caller's event loop: for blocking system calls (a
// file flushed to the disk, a WinRT call) asked for from the user interface.
// `work` must own everything it touches, since the caller may be gone by the
// time it ends. Its exception is rethrown to the caller. When it has not
// ended within `timeout`, the answer is absent and the worker is left to end
// on its own; its thread object goes with it. When `work` holds members with
// destructors (strings), make the task in a statement of its own before the
// co_await: GCC 12 destroys such temporaries of a co_await expression twice.
template <typename Work, typename T = std::invoke_result_t<Work&>>
QCoro::Task<std::optional<T>> runOnWorkerThread(Work work, std::chrono::milliseconds timeout) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    std::unique_ptr<QThread> worker(QThread::create([work = std::move(work), outcome]() mutable {
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
    }));
    detail::ThreadEndWait ended(worker.get(), timeout);
    worker->start();
    if (!co_await ended) {
        QThread* orphan = worker.release();
        QObject::connect(orphan, &QThread::finished, orphan, &QObject::deleteLater);
        // It may have ended between the wait and the connection.
        if (orphan->isFinished())
            orphan->deleteLater();
        co_return std::nullopt;
    }
    // The wait returns at once (finished() comes just before the thread's very
    // end). The object goes later: this coroutine resumed inside the delivery of
    // its finished() signal, which must not delete it under Qt's feet.
    worker->wait();
    worker.release()->deleteLater();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(outcome->value);
}

} // namespace kn
