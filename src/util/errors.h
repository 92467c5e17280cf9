#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace kn {

// A call made in the wrong state ("No active session"); carries an English message.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// A local file operation that failed and must reach the caller.
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The message of a caught exception, for a log line.
inline QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace kn
