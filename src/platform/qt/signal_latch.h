#pragma once

#include <QObject>
#include <coroutine>
#include <memory>

namespace kn {

// An awaitable that completes on the first emission of a signal, also when the
// signal fired before the wait began or the sender was destroyed meanwhile.
// Connect it before starting the operation that emits. The waiting coroutine is
// resumed inside the emission, so the sender must be released with deleteLater().
class SignalLatch {
public:
    template <typename Sender, typename Signal>
    SignalLatch(Sender* sender, Signal signal) : m_state(std::make_shared<State>()) {
        m_fired = QObject::connect(
            sender, signal, sender, [state = m_state](auto&&...) { state->fire(); }, Qt::DirectConnection);
        m_destroyed = QObject::connect(
            sender, &QObject::destroyed, sender, [state = m_state] { state->fire(); }, Qt::DirectConnection);
    }
    ~SignalLatch() {
        QObject::disconnect(m_fired);
        QObject::disconnect(m_destroyed);
    }
    SignalLatch(const SignalLatch&) = delete;
    SignalLatch& operator=(const SignalLatch&) = delete;

    bool isFired() const { return m_state->fired; }

private:
    struct State;

public:
    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->fired; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
            void await_resume() const noexcept {}
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        bool fired = false;
        std::coroutine_handle<> waiter;
        void fire() {
            if (fired)
                return;
            fired = true;
            if (auto waiting = std::exchange(waiter, {}))
                waiting.resume();
        }
    };
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_fired;
    QMetaObject::Connection m_destroyed;
};

// Deleter for QObjects that may still be inside one of their own signal emissions.
struct DeleteLater {
    void operator()(QObject* object) const {
        if (object)
            object->deleteLater();
    }
};

} // namespace kn
