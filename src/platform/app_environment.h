#pragma once

#include <QString>
#include <optional>

namespace kn {

// The running process as the operating system sees it.
class AppEnvironment {
public:
    virtual ~AppEnvironment() = default;
    // Resolved full path of the running executable.
    virtual QString executablePath() const = 0;
    // An environment variable; absent when unset.
    virtual std::optional<QString> environmentValue(const QString& name) const = 0;
};

class ProcessEnvironment final : public AppEnvironment {
public:
    QString executablePath() const override;
    std::optional<QString> environmentValue(const QString& name) const override;
};

} // namespace kn
