#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

namespace kn {

// Raised inside a coroutine whose object was destroyed while it waited, so that
// it unwinds without touching the dead object.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("operation cancelled: its owner was destroyed") {}
};

// After a co_await in a member coroutine: stop when the object is gone.
template <typename T> void throwIfDestroyed(const QPointer<T>& self) {
    if (!self)
        throw OperationCancelled();
}

// One running operation that any number of coroutines can wait for. Every
// waiter receives the same outcome: a copy of the value, or the same error.
// Copies of a SharedTask refer to the same operation. The operation starts when
// the SharedTask is made and runs to its end even if nobody waits any more.
template <typename T = void> class SharedTask {
    struct State {
        bool done = false;
        std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;

        // Waiters are resumed in the order they began to wait.
        void finish() {
            done = true;
            std::vector<std::coroutine_handle<>> ready = std::move(waiters);
            waiters.clear();
            for (std::coroutine_handle<> waiter : ready)
                waiter.resume();
        }
        void forget(std::coroutine_handle<> waiter) { std::erase(waiters, waiter); }
    };

public:
    // No operation; `isValid()` is false and it must not be awaited.
    SharedTask() = default;
    explicit SharedTask(QCoro::Task<T> task) : m_state(std::make_shared<State>()) {
        drive(std::move(task), m_state);
    }

    bool isValid() const { return m_state != nullptr; }
    bool isDone() const { return m_state && m_state->done; }
    friend bool operator==(const SharedTask& a, const SharedTask& b) { return a.m_state == b.m_state; }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
            T await_resume() const { return SharedTask::outcome(*state); }
        };
        Q_ASSERT(m_state);
        return Awaiter{m_state};
    }

    // Waits at most `timeout`: true when the operation ended within it (its error,
    // if any, is raised), false when the time ran out first (it keeps running).
    QCoro::Task<bool> waitFor(std::chrono::milliseconds timeout) const {
        // Copyable: the timer is shared, so whichever copy the coroutine machinery keeps works.
        struct TimedAwaiter {
            std::shared_ptr<State> state;
            std::chrono::milliseconds timeout;
            std::shared_ptr<QTimer> timer;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> waiter) {
                state->waiters.push_back(waiter);
                timer = std::make_shared<QTimer>();
                timer->setSingleShot(true);
                QObject::connect(timer.get(), &QTimer::timeout, [state = state, waiter] {
                    state->forget(waiter);
                    waiter.resume();
                });
                timer->start(timeout);
            }
            bool await_resume() {
                if (timer)
                    timer->stop();
                if (!state->done)
                    return false;
                SharedTask::outcome(*state);
                return true;
            }
        };
        Q_ASSERT(m_state);
        // A named awaiter: GCC 12 destroys a temporary co_await operand twice.
        TimedAwaiter awaiter{m_state, timeout, nullptr};
        co_return co_await awaiter;
    }

private:
    static T outcome(const State& state) {
        if (state.error)
            std::rethrow_exception(state.error);
        if constexpr (!std::is_void_v<T>)
            return *state.value;
    }

    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                state->value.emplace(co_await task);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finish();
    }

    std::shared_ptr<State> m_state;
};

} // namespace kn
