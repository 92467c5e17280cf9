#pragma once

#include <QCoro/QCoroThread>
#include <QObject>
#include <QThread>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kn {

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
    worker->start();
    if (!co_await qCoro(worker.get()).waitForFinished(timeout)) {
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
