#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <utility>

namespace kn {

// Runs `work` on the shared thread pool and gives its result as a future that
// a coroutine on the UI thread can await. `work` must own everything it uses
// (capture by value): the caller may be gone when it ends. An exception in it
// reaches the awaiting side.
template <typename Work> auto runOffThread(Work work) -> QFuture<decltype(work())> {
    using Result = decltype(work());
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace kn
