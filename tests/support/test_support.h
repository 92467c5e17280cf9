#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

namespace kn::test {

// The folder of committed fixture files for a test area (tests/fixtures/<area>).
QString fixturePath(const QString& area, const QString& name = {});

// Collects every log line written while it lives, as "channel: text".
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Lines of one channel, text only.
    QStringList lines(const char* channel) const;
    bool contains(const QString& text) const;
};

// Runs a task to completion on a local event loop and returns its value or
// rethrows its exception (QCoro::waitFor alone does not carry exceptions out).
template <typename T> T runSync(QCoro::Task<T> task) {
    std::exception_ptr error;
    std::optional<T> value;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper());
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void runSync(QCoro::Task<> task) {
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper());
    if (error)
        std::rethrow_exception(error);
}

} // namespace kn::test
