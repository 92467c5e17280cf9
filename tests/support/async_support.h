#pragma once

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QString>
#include <QTest>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace kn::test {

// What became of a task started by capture(): its value or its error, once done.
template <typename T> struct TaskOutcome {
    bool done = false;
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
    std::exception_ptr error;

    bool failed() const { return done && error; }
    // what() of the error; empty without one.
    QString errorText() const {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("(not a std::exception)");
        }
    }
    // Whether the error is of type E.
    template <typename E> bool errorIs() const {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

namespace detail {
template <typename T> QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome->value.emplace(co_await task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
} // namespace detail

// Lets a task run on by itself and records its outcome, so that a test can start
// several at once and look at each when they are done.
template <typename T> std::shared_ptr<TaskOutcome<T>> capture(QCoro::Task<T> task) {
    auto outcome = std::make_shared<TaskOutcome<T>>();
    detail::store(std::move(task), outcome);
    return outcome;
}

// Runs the event loop until the outcome is done.
template <typename T>
bool waitDone(const std::shared_ptr<TaskOutcome<T>>& outcome,
              std::chrono::milliseconds timeout = std::chrono::milliseconds{10'000}) {
    return QTest::qWaitFor([&] { return outcome->done; }, int(timeout.count()));
}

// Runs a task to its end and returns its outcome.
template <typename T>
std::shared_ptr<TaskOutcome<T>>
finish(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::milliseconds{10'000}) {
    auto outcome = capture(std::move(task));
    waitDone(outcome, timeout);
    return outcome;
}

} // namespace kn::test
